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

#include "platform/regular_file.h"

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
    if (!parseNumber(text.substr(0, colon), minutes) || minutes < 0 || minutes != std::floor(minutes)) return false;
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

namespace {

// One argument of a call, read once: a name, or a number that may ramp.
struct Argument {
  ArgKind kind = ArgKind::Int;
  std::string name;    // a name
  Value value;         // an integer or a power, from..to over the line's time range
  bool exact = false;  // a power read as it stands (nan, inf, every digit): no ramp
  double power = 0.0;
};

// A line's call, before ramps and repeats are expanded.
struct Pending {
  double start = 0, stop = 0, step = 0;  // step 0: once; < 0: every frame
  CallKind kind = CallKind::KeepPlaying;
  bool nullName = false;  // SetVehicleName without a name
  std::vector<Argument> args;
  int line = 0;
  std::uint32_t tick = 0;
};

// Reads a scenario line by line: a line's tokens, its time, its call and
// arguments (each checked now, so that no bad line is found mid-flight),
// then every line's ramps and repeats expanded into calls.
class ScenarioReader {
 public:
  ScenarioReader(Scenario& out, ScenarioError& error) : out_(out), error_(error) {}

  bool read(const std::string& text) {
    out_ = Scenario{};
    std::istringstream in(text);
    std::string raw;
    while (std::getline(in, raw)) {
      ++number_;
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      if (!readLine(raw)) return false;
    }
    out_.recorded = timing_ == Timing::Ticks;
    return expand() && finish();
  }

 private:
  enum class Timing { Unknown, Seconds, Ticks };

  bool fail(const std::string& message) {
    error_.line = number_;
    error_.message = message;
    return false;
  }

  bool readLine(const std::string& raw) {
    const std::string why = tokenize(raw, tokens_);
    if (!why.empty()) return fail(why);
    if (tokens_.empty()) return true;
    if (tokens_[0].quoted) return fail("a line starts with a time, not a quoted name");
    const std::string& first = tokens_[0].text;
    const bool ticked = first[0] == '@';
    if (ticked && timing_ == Timing::Seconds)
      return fail("'" + first + "' is a tick, but this scenario's lines start with seconds: use one or the other");
    if (!ticked && timing_ == Timing::Ticks && first != "fps" && first != "end")
      return fail("'" + first + "' is not a tick: in a recording every line starts with @TICK");
    if (first == "fps" || first == "end") return readSetting();

    Pending p;
    p.line = number_;
    std::size_t at = 1;
    if (!readTime(p, at)) return false;
    if (!readCall(p, at)) return false;
    pending_.push_back(std::move(p));
    return true;
  }

  // fps N, end TIME.
  bool readSetting() {
    const std::string& key = tokens_[0].text;
    if (timing_ == Timing::Ticks)
      return fail(key +
                  " does not apply to a recording: its frames are its KeepPlaying lines and it ends "
                  "with its last line");
    timing_ = Timing::Seconds;
    const bool one = tokens_.size() == 2;
    if (key == "fps") {
      double fps = 0;
      if (!one || !parseNumber(tokens_[1].text, fps) || fps < 1 || fps > 1000)
        return fail("fps takes one number of frames per second, from 1 to 1000");
      out_.fps = fps;
      return true;
    }
    if (!one || !parseTime(tokens_[1].text, out_.end) || out_.end <= 0)
      return fail("end takes one time in seconds, above 0 and at most a day");
    endGiven_ = true;
    return true;
  }

  // @TICK, a time, or a time range with an optional "every PERIOD"; at is
  // left on the call's name.
  bool readTime(Pending& p, std::size_t& at) {
    const std::string& first = tokens_[0].text;
    if (first[0] == '@') {
      std::uint32_t tick = 0;
      if (!parseTick(first, tick))
        return fail("'" + first + "' is not a tick: @ and the tick counter in milliseconds, 0 to 4294967295");
      if (timing_ == Timing::Ticks) {
        const std::uint32_t step = tick - lastTick_;  // the counter wraps past 2^32
        // Read as the 32-bit counter it is: a step of more than half its
        // range forward is the shorter way back.
        if (step > 0x7FFFFFFFu)
          return fail("the tick counter goes back from @" + std::to_string(lastTick_) + " to " + first + " (" +
                      std::to_string(0u - step) +
                      " ms back, read the short way round the 32-bit counter, which wraps): a recording lists its "
                      "calls in the order the host made them");
        elapsedMs_ += step;
        if (static_cast<double>(elapsedMs_) / 1000.0 > kLongest) return fail("the recording runs longer than a day");
      }
      timing_ = Timing::Ticks;
      lastTick_ = tick;
      p.tick = tick;
      p.start = p.stop = static_cast<double>(elapsedMs_) / 1000.0;
      return true;
    }
    timing_ = Timing::Seconds;
    const std::size_t range = first.find("..");
    if (range == std::string::npos) {
      if (!parseTime(first, p.start))
        return fail("'" + first +
                    "' is not a time: a line starts with seconds (12.5), minutes:seconds (1:02.5), "
                    "a range (2..6), fps, end, or in a recording @TICK");
      p.stop = p.start;
      return true;
    }
    if (!parseTime(first.substr(0, range), p.start) || !parseTime(first.substr(range + 2), p.stop))
      return fail("'" + first + "' is not a time range such as 2..6 or 1:00..1:30");
    if (p.stop < p.start) return fail("the time range '" + first + "' ends before it starts");
    p.step = -1;
    if (tokens_.size() > 1 && tokens_[1].text == "every") {
      if (tokens_.size() < 3 || !parseNumber(tokens_[2].text, p.step) || p.step < 0.001)
        return fail("every takes a period in seconds of at least 0.001");
      at = 3;
    }
    return true;
  }

  // The call's name and its arguments, each read once, by the call table.
  bool readCall(Pending& p, std::size_t at) {
    if (at >= tokens_.size()) return fail("a call is missing after the time");
    if (tokens_[at].quoted) return fail("a call is missing after the time: a quoted name comes after SetVehicleName");
    const CallSignature* signature = findCall(tokens_[at].text);
    if (signature == nullptr) {
      std::string known;
      for (const CallSignature& s : kCallTable) known += std::string(known.empty() ? "" : ", ") + s.name;
      return fail("unknown call '" + tokens_[at].text + "' (calls: " + known + ")");
    }
    p.kind = signature->kind;
    const std::size_t given = tokens_.size() - at - 1;
    p.nullName = signature->kind == CallKind::SetVehicleName && given == 0;
    if (static_cast<int>(given) != signature->arity && !p.nullName)
      return fail(std::string(signature->name) + " takes " + std::to_string(signature->arity) + " argument" +
                  (signature->arity == 1 ? "" : "s") + ", not " + std::to_string(given));
    const bool ranged = p.step < 0 || p.step > 0;
    for (std::size_t i = 0; i < given; ++i) {
      Argument a;
      a.kind = signature->args[i];
      if (!readArgument(tokens_[at + 1 + i], ranged, a)) return false;
      p.args.push_back(std::move(a));
    }
    return true;
  }

  bool readArgument(const Token& token, bool ranged, Argument& a) {
    const std::string& arg = token.text;
    if (a.kind == ArgKind::Name) {
      a.name = arg;
      return true;
    }
    if (token.quoted) return fail("argument \"" + arg + "\" is quoted: only a vehicle name is");
    if (a.kind == ArgKind::Power && parsePower(arg, a.power)) {
      a.exact = true;
      return true;
    }
    if (!parseValue(arg, a.value)) return fail("argument '" + arg + "' is not a number");
    if (a.value.ramp && !ranged)
      return fail(timing_ == Timing::Ticks ? "a ramp 'a..b' does not apply to a recording: it lists every call"
                                           : "a ramp 'a..b' needs a time range such as 2..6");
    if (a.kind == ArgKind::Int) {
      std::int32_t from = 0, to = 0;
      const std::size_t dots = arg.find("..");
      const bool ok = dots == std::string::npos
                          ? parseInt(arg, from)
                          : parseInt(arg.substr(0, dots), from) && parseInt(arg.substr(dots + 2), to);
      if (!ok) return fail("argument '" + arg + "' is not a 32-bit integer");
    }
    return true;
  }

  // The calls a line makes: one, or one a step over its time range.
  std::size_t callsOf(const Pending& p) const {
    if (p.step == 0) return 1;
    const double step = p.step < 0 ? 1.0 / out_.fps : p.step;
    const double count = std::floor((p.stop - p.start) / step + 1e-9) + 1;
    return count < static_cast<double>(kMostCalls) ? static_cast<std::size_t>(count) : kMostCalls + 1;
  }

  // Every line's calls, at their times, each argument where its ramp is;
  // the whole scenario's count is checked before any is made.
  bool expand() {
    std::size_t total = 0;
    for (const Pending& p : pending_) {
      total += callsOf(p);
      if (total > kMostCalls) {
        number_ = p.line;
        return fail(
            "the scenario expands to more than ten million calls in all by this line: make its repeats "
            "sparser or its ranges shorter");
      }
    }
    out_.calls.reserve(total);
    for (const Pending& p : pending_) {
      const std::size_t count = callsOf(p);
      const double step = p.step < 0 ? 1.0 / out_.fps : p.step;
      for (std::size_t i = 0; i < count; ++i) {
        const double time = p.step == 0 ? p.start : p.start + static_cast<double>(i) * step;
        const double span = p.stop - p.start;
        const double f = span > 0 ? (time - p.start) / span : 0.0;
        out_.calls.push_back(callAt(p, time, f));
        last_ = std::max(last_, time);
      }
    }
    return true;
  }

  static Call callAt(const Pending& p, double time, double f) {
    Call c;
    c.time = time;
    c.kind = p.kind;
    c.line = p.line;
    c.tick = p.tick;
    c.nullName = p.nullName;
    int ints = 0;
    for (const Argument& a : p.args) {
      const double value = a.value.from + (a.value.to - a.value.from) * f;
      if (a.kind == ArgKind::Name)
        c.text = a.name;
      else if (a.kind == ArgKind::Power)
        c.power = a.exact ? a.power : value;
      else if (ints < 2)
        c.ints[ints++] = static_cast<std::int32_t>(std::lround(value));
    }
    return c;
  }

  // The calls in time order and the flight's end.
  bool finish() {
    // A recording is in its own order already, and its times never go back.
    if (out_.recorded) {
      out_.end = last_;
      return true;
    }
    std::stable_sort(out_.calls.begin(), out_.calls.end(),
                     [](const Call& a, const Call& b) { return a.time < b.time; });
    if (!endGiven_) out_.end = last_ + 2.0;
    if (!out_.calls.empty() && out_.calls.back().time > out_.end + 1e-9) {
      number_ = out_.calls.back().line;
      char end[32];
      std::snprintf(end, sizeof end, "%g", out_.end);
      return fail(std::string("this call comes after the end of the flight (end ") + end + " s)");
    }
    return true;
  }

  Scenario& out_;
  ScenarioError& error_;
  int number_ = 0;
  std::vector<Token> tokens_;
  std::vector<Pending> pending_;
  Timing timing_ = Timing::Unknown;
  bool endGiven_ = false;
  std::uint32_t lastTick_ = 0;
  std::uint64_t elapsedMs_ = 0;  // a recording: from its first tick
  double last_ = 0.0;
};

}  // namespace

bool parseScenario(const std::string& text, Scenario& out, ScenarioError& error) {
  return ScenarioReader(out, error).read(text);
}

bool loadScenario(const std::string& path, Scenario& out, std::string& message) {
  // Read as the plug-in reads a pack's file: a regular file only, opened
  // without waiting (a FIFO or a device is refused, never waited on), its
  // size known and bounded before a byte is read.
  const platform::RegularFile opened = platform::openRegularFile(path.c_str());
  if (opened.file == nullptr) {
    message = path + ": cannot be read: " + platform::describeFileRefusal(opened.refusal);
    return false;
  }
  if (opened.size > kMostScenarioBytes) {
    std::fclose(opened.file);
    message = path + ": " + std::to_string(opened.size) + " bytes, more than the " +
              std::to_string(kMostScenarioBytes / (1024 * 1024)) + " MiB a scenario or a recording holds";
    return false;
  }
  std::string text(static_cast<std::size_t>(opened.size), '\0');
  const std::size_t got = std::fread(text.data(), 1, text.size(), opened.file);
  std::fclose(opened.file);
  if (got != text.size()) {
    message = path + ": cannot be read: it ends before its size";
    return false;
  }
  // A file with nothing but blanks and comments is no flight (nor is a
  // system file that says it holds nothing, as /proc's do).
  bool said = false;
  for (std::size_t at = 0; at < text.size() && !said;) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::size_t first = text.find_first_not_of(" \t\r", at);
    said = first < end && text[first] != '#';
    at = end + 1;
  }
  if (!said) {
    message = path + ": holds no flight (no line but blanks and comments), nothing to render";
    return false;
  }
  ScenarioError error;
  if (!parseScenario(text, out, error)) {
    message = path + ":" + std::to_string(error.line) + ": " + error.message;
    return false;
  }
  return true;
}

}  // namespace kosound::replay
