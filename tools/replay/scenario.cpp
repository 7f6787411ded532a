// The scenario parser: every line is checked before anything plays.
#include "tools/replay/scenario.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace kosound::replay {

namespace {

constexpr double kLongest = 24 * 3600.0;  // a day of flight at most

struct Token {
  std::string text;
  bool quoted = false;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a line into words and quoted strings, up to a '#' outside quotes.
// Returns an empty message, or why the line cannot be split.
std::string tokenize(const std::string& line, std::vector<Token>& tokens) {
  tokens.clear();
  // A name reaches the plug-in as a C string: it would end at a zero byte.
  if (line.find('\0') != std::string::npos) return "a zero byte in the line (write \\xHH escapes in a quoted name)";
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  while (i < n) {
    if (space(line[i])) {
      ++i;
      continue;
    }
    if (line[i] == '#') break;
    Token token;
    if (line[i] != '"') {
      while (i < n && !space(line[i]) && line[i] != '#') {
        if (line[i] == '"') return "a quote inside a word: quote the whole name";
        token.text += line[i++];
      }
      tokens.push_back(std::move(token));
      continue;
    }
    token.quoted = true;
    ++i;
    for (;;) {
      if (i >= n) return "a quoted name is not closed";
      const char c = line[i++];
      if (c == '"') break;
      if (c != '\\') {
        token.text += c;
        continue;
      }
      if (i >= n) return "a quoted name is not closed";
      const char e = line[i++];
      switch (e) {
        case '"': token.text += '"'; break;
        case '\\': token.text += '\\'; break;
        case 'n': token.text += '\n'; break;
        case 'r': token.text += '\r'; break;
        case 't': token.text += '\t'; break;
        case 'x': {
          const int high = i < n ? hexDigit(line[i]) : -1;
          const int low = i + 1 < n ? hexDigit(line[i + 1]) : -1;
          if (high < 0 || low < 0) return "\\x takes two hexadecimal digits, as in \\xC9";
          if (high == 0 && low == 0) return "\\x00 cannot be in a name: a name ends at its first zero byte";
          token.text += static_cast<char>(high * 16 + low);
          i += 2;
          break;
        }
        default:
          return std::string("unknown escape '\\") + e + "' in a quoted name (escapes: \\\" \\\\ \\n \\r \\t \\xHH)";
      }
    }
    if (i < n && !space(line[i]) && line[i] != '#') return "a quoted name runs into the next word";
    tokens.push_back(std::move(token));
  }
  return {};
}

bool parseNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  value = std::strtod(begin, &end);
  // A number too small for a double reads as the nearest one (ERANGE).
  return end == begin + text.size() && (errno == 0 || errno == ERANGE) && std::isfinite(value);
}

bool parseTime(const std::string& text, double& seconds) {
  const std::size_t colon = text.find(':');
  double minutes = 0.0;
  std::string rest = text;
  if (colon != std::string::npos) {
    if (!parseNumber(text.substr(0, colon), minutes) || minutes < 0 || minutes != std::floor(minutes))
      return false;
    rest = text.substr(colon + 1);
  }
  if (!parseNumber(rest, seconds) || seconds < 0) return false;
  seconds += minutes * 60.0;
  return seconds <= kLongest;
}

bool parseInt(const std::string& text, std::int32_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max())
    return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

// A power: a number, or nan, inf, -inf as a recording writes a host's.
bool parsePower(const std::string& text, double& value) {
  if (text == "nan") {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (text == "inf" || text == "-inf") {
    value = text[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  return parseNumber(text, value);
}

bool parseTick(const std::string& text, std::uint32_t& tick) {
  if (text.size() < 2 || text[0] != '@' || text[1] < '0' || text[1] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str() + 1, &end, 10);
  if (*end != '\0' || errno != 0 || v > 0xFFFFFFFFull) return false;
  tick = static_cast<std::uint32_t>(v);
  return true;
}

// An argument that may be a ramp "a..b".
struct Value {
  double from = 0.0, to = 0.0;
  bool ramp = false;
};

bool parseValue(const std::string& text, Value& v) {
  const std::size_t dots = text.find("..");
  if (dots == std::string::npos) {
    if (!parseNumber(text, v.from)) return false;
    v.to = v.from;
    return true;
  }
  v.ramp = true;
  return parseNumber(text.substr(0, dots), v.from) && parseNumber(text.substr(dots + 2), v.to);
}

}  // namespace

std::size_t Scenario::frames() const {
  if (!recorded) return static_cast<std::size_t>(std::ceil(end * fps - 1e-9));
  return static_cast<std::size_t>(
      std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.kind == CallKind::KeepPlaying; }));
}

bool parseScenario(const std::string& text, Scenario& out, ScenarioError& error) {
  out = Scenario{};
  bool endGiven = false;
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  struct Pending {
    double start, stop, step;  // step 0: once; < 0: every frame
    CallSignature signature;
    std::vector<Token> args;
    int line;
    std::uint32_t tick;
  };
  std::vector<Pending> pending;
  auto fail = [&](const std::string& message) {
    error.line = number;
    error.message = message;
    return false;
  };
  enum class Timing { Unknown, Seconds, Ticks } timing = Timing::Unknown;
  std::uint32_t lastTick = 0;
  std::uint64_t elapsedMs = 0;  // a recording: from its first tick
  std::vector<Token> tokens;

  while (std::getline(in, raw)) {
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string why = tokenize(raw, tokens);
    if (!why.empty()) return fail(why);
    if (tokens.empty()) continue;
    std::vector<std::string> t;
    for (const Token& token : tokens) t.push_back(token.text);
    if (tokens[0].quoted) return fail("a line starts with a time, not a quoted name");

    const bool ticked = t[0][0] == '@';
    if (ticked && timing == Timing::Seconds)
      return fail("'" + t[0] + "' is a tick, but this scenario's lines start with seconds: use one or the other");
    if (!ticked && timing == Timing::Ticks && t[0] != "fps" && t[0] != "end")
      return fail("'" + t[0] + "' is not a tick: in a recording every line starts with @TICK");
    if (t[0] == "fps" || t[0] == "end") {
      if (timing == Timing::Ticks)
        return fail(t[0] + " does not apply to a recording: its frames are its KeepPlaying lines and it ends "
                           "with its last line");
      timing = Timing::Seconds;
    }

    if (t[0] == "fps") {
      double fps = 0;
      if (t.size() != 2 || !parseNumber(t[1], fps) || fps < 1 || fps > 1000)
        return fail("fps takes one number of frames per second, from 1 to 1000");
      out.fps = fps;
      continue;
    }
    if (t[0] == "end") {
      if (t.size() != 2 || !parseTime(t[1], out.end) || out.end <= 0)
        return fail("end takes one time in seconds, above 0 and at most a day");
      endGiven = true;
      continue;
    }

    Pending p{0, 0, 0, kCallTable[0], {}, number, 0};
    const std::size_t range = ticked ? std::string::npos : t[0].find("..");
    std::size_t at = 1;
    std::uint32_t tick = 0;
    if (ticked) {
      if (!parseTick(t[0], tick))
        return fail("'" + t[0] + "' is not a tick: @ and the tick counter in milliseconds, 0 to 4294967295");
      if (timing == Timing::Ticks) {
        const std::uint32_t step = tick - lastTick;  // the counter wraps past 2^32
        if (step > 0x7FFFFFFFu)
          return fail("the tick counter goes back from @" + std::to_string(lastTick) + " to " + t[0] +
                      ": a recording lists its calls in the order the host made them");
        elapsedMs += step;
        if (static_cast<double>(elapsedMs) / 1000.0 > kLongest) return fail("the recording runs longer than a day");
      }
      timing = Timing::Ticks;
      lastTick = tick;
      p.start = p.stop = static_cast<double>(elapsedMs) / 1000.0;
    } else if (range != std::string::npos) {
      timing = Timing::Seconds;
      if (!parseTime(t[0].substr(0, range), p.start) || !parseTime(t[0].substr(range + 2), p.stop))
        return fail("'" + t[0] + "' is not a time range such as 2..6 or 1:00..1:30");
      if (p.stop < p.start) return fail("the time range '" + t[0] + "' ends before it starts");
      p.step = -1;
      if (t.size() > 1 && t[1] == "every") {
        if (t.size() < 3 || !parseNumber(t[2], p.step) || p.step < 0.001)
          return fail("every takes a period in seconds of at least 0.001");
        at = 3;
      }
    } else if (!parseTime(t[0], p.start)) {
      return fail("'" + t[0] + "' is not a time: a line starts with seconds (12.5), minutes:seconds (1:02.5), "
                  "a range (2..6), fps, end, or in a recording @TICK");
    } else {
      timing = Timing::Seconds;
      p.stop = p.start;
    }
    if (at >= t.size()) return fail("a call is missing after the time");
    if (tokens[at].quoted) return fail("a call is missing after the time: a quoted name comes after SetVehicleName");
    const std::string& name = t[at];
    const CallSignature* signature = findCall(name);
    if (signature == nullptr) {
      std::string known;
      for (const CallSignature& s : kCallTable) known += std::string(known.empty() ? "" : ", ") + s.name;
      return fail("unknown call '" + name + "' (calls: " + known + ")");
    }
    p.signature = *signature;
    p.args.assign(tokens.begin() + static_cast<long>(at) + 1, tokens.end());
    const bool nullName = signature->kind == CallKind::SetVehicleName && p.args.empty();
    if (static_cast<int>(p.args.size()) != signature->arity && !nullName)
      return fail(std::string(signature->name) + " takes " + std::to_string(signature->arity) + " argument" +
                  (signature->arity == 1 ? "" : "s") + ", not " + std::to_string(p.args.size()));
    // Check the arguments now, so that no bad line is found mid-flight.
    for (std::size_t i = 0; i < p.args.size(); ++i) {
      if (signature->args[i] == ArgKind::Name) continue;
      const std::string& arg = p.args[i].text;
      if (p.args[i].quoted) return fail("argument \"" + arg + "\" is quoted: only a vehicle name is");
      const bool isPower = signature->args[i] == ArgKind::Power;
      double power = 0;
      if (isPower && parsePower(arg, power)) continue;
      Value v;
      if (!parseValue(arg, v)) return fail("argument '" + arg + "' is not a number");
      if (v.ramp && p.step >= 0 && range == std::string::npos)
        return fail(ticked ? "a ramp 'a..b' does not apply to a recording: it lists every call"
                           : "a ramp 'a..b' needs a time range such as 2..6");
      if (!isPower) {
        std::int32_t a = 0, b = 0;
        const std::size_t dots = arg.find("..");
        const bool ok = dots == std::string::npos
                            ? parseInt(arg, a)
                            : parseInt(arg.substr(0, dots), a) && parseInt(arg.substr(dots + 2), b);
        if (!ok) return fail("argument '" + arg + "' is not a 32-bit integer");
      }
    }
    p.tick = tick;
    pending.push_back(std::move(p));
  }
  out.recorded = timing == Timing::Ticks;

  double last = 0.0;
  for (const Pending& p : pending) {
    const double frame = 1.0 / out.fps;
    std::vector<double> times;
    if (p.step == 0) {
      times.push_back(p.start);
    } else {
      const double step = p.step < 0 ? frame : p.step;
      const auto count = static_cast<std::size_t>(std::floor((p.stop - p.start) / step + 1e-9)) + 1;
      if (count > 10'000'000) {
        number = p.line;
        return fail("this line expands to more than ten million calls");
      }
      for (std::size_t i = 0; i < count; ++i) times.push_back(p.start + static_cast<double>(i) * step);
    }
    for (double time : times) {
      const double span = p.stop - p.start;
      const double f = span > 0 ? (time - p.start) / span : 0.0;
      Call c;
      c.time = time;
      c.kind = p.signature.kind;
      c.line = p.line;
      c.tick = p.tick;
      c.nullName = c.kind == CallKind::SetVehicleName && p.args.empty();
      int ints = 0;
      for (std::size_t i = 0; i < p.args.size(); ++i) {
        const ArgKind kind = p.signature.args[i];
        if (kind == ArgKind::Name) {
          c.text = p.args[i].text;
          continue;
        }
        if (kind == ArgKind::Power && parsePower(p.args[i].text, c.power)) continue;
        Value v;
        parseValue(p.args[i].text, v);
        const double value = v.from + (v.to - v.from) * f;
        if (kind == ArgKind::Power)
          c.power = value;
        else if (ints < 2)
          c.ints[ints++] = static_cast<std::int32_t>(std::lround(value));
      }
      out.calls.push_back(std::move(c));
      last = std::max(last, time);
    }
  }
  // A recording is in its own order already, and its times never go back.
  if (!out.recorded)
    std::stable_sort(out.calls.begin(), out.calls.end(),
                     [](const Call& a, const Call& b) { return a.time < b.time; });
  if (out.recorded) {
    out.end = last;
    return true;
  }
  if (!endGiven) out.end = last + 2.0;
  if (!out.calls.empty() && out.calls.back().time > out.end + 1e-9) {
    number = out.calls.back().line;
    char end[32];
    std::snprintf(end, sizeof end, "%g", out.end);
    return fail(std::string("this call comes after the end of the flight (end ") + end + " s)");
  }
  return true;
}

bool loadScenario(const std::string& path, Scenario& out, std::string& message) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    message = path + ": cannot be read";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  ScenarioError error;
  if (!parseScenario(text.str(), out, error)) {
    message = path + ":" + std::to_string(error.line) + ": " + error.message;
    return false;
  }
  return true;
}

}  // namespace kosound::replay
