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

struct CallSpec {
  const char* name;
  CallKind kind;
  int arguments;  // after the name
};

const CallSpec kCalls[kCallKinds] = {
    {"Initialize", CallKind::Initialize, 0},
    {"Terminate", CallKind::Terminate, 0},
    {"StopAll", CallKind::StopAll, 0},
    {"KeepPlaying", CallKind::KeepPlaying, 0},
    {"SetVehicleName", CallKind::SetVehicleName, 1},
    {"SetEngine", CallKind::SetEngine, 3},
    {"SetOneTime", CallKind::SetOneTime, 1},
    {"SetMachineGun", CallKind::SetMachineGun, 1},
    {"SetAlarm", CallKind::SetAlarm, 1},
    {"SetMasterSwitch", CallKind::SetMasterSwitch, 1},
    {"SetEnvironmentalSwitch", CallKind::SetEnvironmentalSwitch, 1},
    {"SetOneTimeSwitch", CallKind::SetOneTimeSwitch, 1},
};

constexpr double kLongest = 24 * 3600.0;  // a day of flight at most

std::vector<std::string> split(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> tokens;
  std::string token;
  while (in >> token) tokens.push_back(token);
  return tokens;
}

bool parseNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  value = std::strtod(begin, &end);
  return end == begin + text.size() && errno == 0 && std::isfinite(value);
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

const char* callName(CallKind kind) { return kCalls[static_cast<int>(kind)].name; }

std::size_t Scenario::frames() const { return static_cast<std::size_t>(std::ceil(end * fps - 1e-9)); }

bool parseScenario(const std::string& text, Scenario& out, ScenarioError& error) {
  out = Scenario{};
  bool endGiven = false;
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  struct Pending {
    double start, stop, step;  // step 0: once; < 0: every frame
    CallSpec signature;
    std::vector<std::string> args;
    int line;
  };
  std::vector<Pending> pending;
  auto fail = [&](const std::string& message) {
    error.line = number;
    error.message = message;
    return false;
  };

  while (std::getline(in, raw)) {
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::size_t hash = raw.find('#');
    std::vector<std::string> t = split(hash == std::string::npos ? raw : raw.substr(0, hash));
    if (t.empty()) continue;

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

    Pending p{0, 0, 0, kCalls[0], {}, number};
    const std::size_t range = t[0].find("..");
    std::size_t at = 1;
    if (range != std::string::npos) {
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
                  "a range (2..6), fps or end");
    } else {
      p.stop = p.start;
    }
    if (at >= t.size()) return fail("a call is missing after the time");
    const std::string& name = t[at];
    const CallSpec* signature = nullptr;
    for (const CallSpec& s : kCalls)
      if (name == s.name) signature = &s;
    if (signature == nullptr) {
      std::string known;
      for (const CallSpec& s : kCalls) known += std::string(known.empty() ? "" : ", ") + s.name;
      return fail("unknown call '" + name + "' (calls: " + known + ")");
    }
    p.signature = *signature;
    p.args.assign(t.begin() + static_cast<long>(at) + 1, t.end());
    if (static_cast<int>(p.args.size()) != signature->arguments)
      return fail(std::string(signature->name) + " takes " + std::to_string(signature->arguments) + " argument" +
                  (signature->arguments == 1 ? "" : "s") + ", not " + std::to_string(p.args.size()));
    // Check the arguments now, so that no bad line is found mid-flight.
    for (std::size_t i = 0; i < p.args.size(); ++i) {
      if (signature->kind == CallKind::SetVehicleName) continue;
      Value v;
      if (!parseValue(p.args[i], v)) return fail("argument '" + p.args[i] + "' is not a number");
      const bool isPower = signature->kind == CallKind::SetEngine && i == 2;
      if (v.ramp && p.step >= 0 && range == std::string::npos)
        return fail("a ramp 'a..b' needs a time range such as 2..6");
      if (!isPower) {
        std::int32_t a = 0, b = 0;
        const std::size_t dots = p.args[i].find("..");
        const bool ok = dots == std::string::npos
                            ? parseInt(p.args[i], a)
                            : parseInt(p.args[i].substr(0, dots), a) && parseInt(p.args[i].substr(dots + 2), b);
        if (!ok) return fail("argument '" + p.args[i] + "' is not a 32-bit integer");
      }
    }
    pending.push_back(std::move(p));
  }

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
      int ints = 0;
      for (std::size_t i = 0; i < p.args.size(); ++i) {
        if (c.kind == CallKind::SetVehicleName) {
          c.text = p.args[i];
          continue;
        }
        Value v;
        parseValue(p.args[i], v);
        const double value = v.from + (v.to - v.from) * f;
        if (c.kind == CallKind::SetEngine && i == 2)
          c.power = value;
        else if (ints < 2)
          c.ints[ints++] = static_cast<std::int32_t>(std::lround(value));
      }
      out.calls.push_back(std::move(c));
      last = std::max(last, time);
    }
  }
  std::stable_sort(out.calls.begin(), out.calls.end(),
                   [](const Call& a, const Call& b) { return a.time < b.time; });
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
