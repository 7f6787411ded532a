// kosound-check's report in words, and a measured sound's line.
#include <cstdio>
#include <sstream>

#include "tools/check/check.h"
#include "tools/common/levels.h"

namespace kosound::check {

std::string measuredLine(const SoundAnalysis& a) {
  std::string line;
  char text[400];
  if (a.silent()) {
    std::snprintf(text, sizeof text, "silent (every sample 0), %llu at full scale",
                  static_cast<unsigned long long>(a.extremeSamples));
    line = text;
  } else {
    const std::string kind = a.loudnessMeasured ? "LUFS " + loudnessMethodWords(a)
                             : loudnessByR128()  ? "dBFS RMS (no loudness below 8000 Hz)"
                                                 : "dBFS RMS";
    std::snprintf(text, sizeof text, "peak %.1f dBFS, %llu at full scale, DC %+.3f, ", a.peakDbfs,
                  static_cast<unsigned long long>(a.extremeSamples), a.dcOffset);
    line = text;
    if (!tools::silentLevel(a.level()))
      std::snprintf(text, sizeof text, "%.1f %s", a.level(), kind.c_str());
    else
      std::snprintf(text, sizeof text, "too quiet for a loudness");
    line += text;
  }
  if (a.notNumbers > 0) line += "; " + std::to_string(a.notNumbers) + " samples no numbers";
  if (a.flatTops > 0) line += "; " + std::to_string(a.flatTops) + (a.flatTops == 1 ? " flat top" : " flat tops");
  if (a.holdFactor > 1)
    line += "; samples in runs of " + std::to_string(a.holdFactor) + " (made at " + std::to_string(a.heldRate) + " Hz)";
  if (a.loops) {
    if (a.usualStep > 0)
      std::snprintf(text, sizeof text, "; loop seam %.3f (%.1fx its usual step)", a.seamJump, a.seamJump / a.usualStep);
    else
      std::snprintf(text, sizeof text, "; loop seam %.3f (out of silence)", a.seamJump);
    line += text;
    if (a.turnMeasured) {
      std::snprintf(text, sizeof text, "; its turn %.1f dBFS, its quiet %.1f", a.turnDbfs, a.quietDbfs);
      line += text;
    }
  }
  if (a.once) {
    std::snprintf(text, sizeof text, "; starts after %.0f ms, with a step of %.3f", a.headSilenceMs, a.firstStep);
    line += text;
  }
  if (a.engine) {
    // Nothing above half the rate a voice plays at reaches the ear.
    std::snprintf(text, sizeof text, "; plays at %u to %u Hz (power 0 to 1), so its highest %u to %u Hz", a.lowestRate,
                  a.highestRate, a.lowestRate / 2, a.highestRate / 2);
    line += text;
  }
  return line;
}

// A pack's bytes as a terminal shows them safely: control characters (a zero
// byte, an escape sequence) as \xHH, everything else as it stands.
std::string visible(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      out += esc;
    } else {
      out += c;
    }
  }
  return out;
}

std::string formatText(const CheckReport& report) {
  std::ostringstream out;
  auto section = [&out](const char* title, const std::vector<Finding>& findings, bool withFile) {
    out << title << "\n";
    for (const Finding& f : findings) {
      if (f.status == "comment") continue;  // only in the JSON report
      out << (f.problem ? "  ! " : "    ") << visible(f.where);
      if (withFile && !f.subject.empty()) out << "  " << visible(f.subject);
      out << ": " << visible(f.text) << "\n";
    }
  };
  out << "playback\n    " << visible(report.playback) << "\n";
  section("sound bank", report.bank, true);
  section("configuration", report.config, false);
  if (!report.vehicle.empty()) section("vehicle", report.vehicle, false);
  if (!report.sounds.empty()) {
    out << "sounds\n";
    for (const SoundFinding& f : report.sounds) {
      if (f.kind == "headroom") continue;  // under headroom
      if (f.warning)
        out << "  ~ " << visible(f.text) << (f.mendable ? " [--mend]" : "") << "\n";
      else
        out << "    " << visible(f.where) << "  " << visible(f.file) << ": " << visible(f.text) << "\n";
    }
  }
  if (!report.headroomLine.empty()) {
    out << "headroom\n    " << visible(report.headroomLine) << "\n";
    for (const SoundFinding& f : report.sounds)
      if (f.kind == "headroom") out << "  ~ " << visible(f.text) << (f.mendable ? " [--mend]" : "") << "\n";
  }
  out << (report.problems ? std::to_string(report.problems) + " problem" + (report.problems == 1 ? "" : "s")
                          : std::string("no problems"));
  if (report.warnings)
    out << ", " << report.warnings << " finding" << (report.warnings == 1 ? "" : "s") << " about the sounds";
  out << "\n";
  return out.str();
}

}  // namespace kosound::check
