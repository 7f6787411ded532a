// A flight's summary in words, as kosound-replay prints it.
#include <cstdio>
#include <sstream>

#include "tools/common/levels.h"
#include "tools/replay/replay.h"

namespace kosound::replay {

namespace {

// Used for counts of one or more: deviceInWords() answers zero losses and zero returns before it
// gets here.
std::string timesInWords(std::size_t n) { return n == 1 ? "once" : n == 2 ? "twice" : std::to_string(n) + " times"; }

}  // namespace

// The order of the tests matters: no losses ends the matter whatever returns holds, and equal
// counts are caught before the general case. Two losses and two returns read "went away twice and
// came back each time"; three and two read "went away 3 times and came back twice".
std::string deviceInWords(std::size_t losses, std::size_t returns) {
  if (losses == 0) return "never went away";
  const std::string went = "went away " + timesInWords(losses);
  if (returns == 0) return went + " and did not come back";
  if (returns == losses) return went + (losses == 1 ? " and came back" : " and came back each time");
  return went + " and came back " + timesInWords(returns);
}

// Every formatted piece goes through the one buffer, line, so it has to be streamed to out before
// the next snprintf overwrites it.
std::string formatSummary(const Summary& s, const ReplayOptions& options) {
  std::ostringstream out;
  char line[256];
  std::snprintf(line, sizeof line, "duration   %.2f s, %zu frames\n", s.seconds, s.frames);
  out << line << "calls     ";
  // The index doubles as the CallKind value, so s.calls is laid out in that enumeration's order.
  // Kinds with a count of zero are left out.
  for (int i = 0; i < kCallKinds; ++i)
    if (s.calls[i]) out << " " << callName(static_cast<CallKind>(i)) << " " << s.calls[i];
  out << "\n";
  if (s.namedBeforeInitialize.named) {
    const NamedEarly& e = s.namedBeforeInitialize;
    // The name as a reader sees it: printable, and no longer than a line.
    std::string name;
    for (const char c : e.name.substr(0, 64)) name += c >= 0x20 && c < 0x7f ? c : '?';
    // Tests the full length, not the shortened copy: 64 bytes print whole, 65 print as 64 and
    // "...". The result is at most 67 characters, which fits in line.
    if (e.name.size() > 64) name += "...";
    if (e.name.empty()) name = "a vehicle without a name";
    std::snprintf(line, sizeof line, "vehicle    %s", name.c_str());
    out << line << " was named before Initialize";
    std::snprintf(line, sizeof line, " (at %.2f s): its profile stayed the defaults' ", e.at);
    out << line;
    // A negative until means that no later name was given; 0 is a real time.
    if (e.until >= 0) {
      std::snprintf(line, sizeof line, "until another name was given at %.2f s", e.until);
      out << line;
    } else {
      out << "for the whole flight (its own engine, gun and interval never looked up)";
    }
    out << "; name the vehicle after Initialize\n";
  }
  // Searching backwards from position 0 can match only there, so rfind is a prefix test: "1.19.1"
  // passes, "1.21.0" gets the remark. An empty version drops the renderer line.
  if (s.rendered) {
    // The library the figures depend on: 1.19.x is the one they follow.
    if (!s.renderer.empty())
      out << "renderer   OpenAL Soft " << s.renderer << "'s loopback device"
          << (s.renderer.rfind("1.19.", 0) == 0 ? ""
                                                : " (the figures documented follow 1.19.1's mixing: these may differ)")
          << "\n";
    std::snprintf(line, sizeof line, "voices     at most %zu sounding at once\n", s.mostVoices);
    out << line;
    const char* before = s.limiter ? " before the output stage" : "";
    // Zero has no logarithm, so a peak of 0 is put in words instead of decibels.
    if (s.peak > 0)
      std::snprintf(line, sizeof line, "level      peak %.1f dBFS, %ld clipped samples%s", tools::dbfs(s.peak),
                    s.clipped, before);
    else
      std::snprintf(line, sizeof line, "level      silent, %ld clipped samples%s", s.clipped, before);
    out << line;
    if (s.notNumbers > 0) {
      std::snprintf(line, sizeof line, " (%ld of them no numbers: NaN or infinite, from a sound's own samples)",
                    s.notNumbers);
      out << line;
    }
    if (s.clipped > 0) out << ": DirectSound sends these to the device as they are, and there they clip";
    out << "\n";
    // Continues a line that ends in a colon: the pairs (gun, 3) and (alarm, 1) give " gun 3, alarm
    // 1", in the vector's order.
    auto listed = [&out](const std::vector<std::pair<std::string, long>>& sounds) {
      for (std::size_t i = 0; i < sounds.size(); ++i)
        out << (i ? ", " : " ") << sounds[i].first << " " << sounds[i].second;
    };
    if (!s.clippedWhile.empty()) {
      out << "clipping   while sounding:";
      listed(s.clippedWhile);
      out << "\n";
    }
    // A missing limiter is told apart from one that had nothing to do; both have no lowered frames
    // to show, so this test comes first.
    if (!s.limiter) {
      out << "limiter    none: this OpenAL Soft has no output stage for a render, so the output clips where the mix "
             "does\n";
    } else if (s.limitedFrames == 0) {
      out << "limiter    untouched: OpenAL Soft's output limiter, as on a Linux player's output, had nothing to "
             "lower\n";
    } else {
      // The 100.0 makes the division a floating one: 441 of 44100 frames print as 1.00 %. A render
      // without output frames prints 0 and doesn't divide by zero.
      std::snprintf(line, sizeof line,
                    "limiter    lowered %ld frames (%.2f %% of them), by %.1f dB at most: OpenAL Soft's output "
                    "limiter, as on a Linux player's output; while sounding:",
                    s.limitedFrames, s.outputFrames > 0 ? 100.0 * s.limitedFrames / s.outputFrames : 0.0,
                    s.limitedMostDb);
      out << line;
      listed(s.limitedWhile);
      out << "\n";
    }
    // What the file holds: samples past full scale (clipped as written),
    // samples at it, and its flat tops (runs of two or more at it).
    char runs[96] = "";
    // Without flat tops runs stays empty, and the %s below adds nothing to the line.
    if (s.outputFullScaleRuns > 0)
      std::snprintf(runs, sizeof runs, ", %ld flat tops 2 to %ld samples long", s.outputFullScaleRuns,
                    s.outputLongestRun);
    // The speed is flight time over wall time: 65 s rendered in 0.5 s reads 130x. An unmeasured
    // wall time of 0 reads 0x.
    std::snprintf(line, sizeof line,
                  "output     %s (44100 Hz stereo 16-bit, peak %.1f dBFS, %ld clipped samples, %ld at full scale%s), "
                  "rendered in %.2f s (%.0fx real time)\n",
                  options.output.c_str(), tools::dbfs(s.outputPeak), s.outputClipped, s.outputAtFullScale, runs,
                  s.wallSeconds, s.wallSeconds > 0 ? s.seconds / s.wallSeconds : 0.0);
    out << line;
  } else {
    std::snprintf(line, sizeof line, "played     live in %.2f s through %s\n", s.wallSeconds, options.module.c_str());
    out << line;
    out << "device     " << deviceInWords(s.deviceLosses, s.deviceReturns) << "\n";
    // Each note gets a line of its own under the same label as the count of losses.
    for (const std::string& note : s.deviceNotes) out << "device     " << note << "\n";
#ifdef _WIN32
    // DirectSound mixes, out of the tool's sight.
    out << "level      not measured live: DirectSound mixes; a render (--render) gives the mix as it sends it to "
           "its device\n";
#endif
  }
  return out.str();
}

}  // namespace kosound::replay
