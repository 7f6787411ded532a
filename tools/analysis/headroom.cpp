// The bank's headroom, from a render of a flight through it.
#include "tools/analysis/headroom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/demo_bank/demo_bank.h"
#include "tools/replay/replay.h"
#include "tools/replay/scenario.h"
#include "tools/common/levels.h"

namespace kosound::analysis {

namespace {

constexpr std::size_t kNamedInText = 5;  // sounds a line names; the JSON has all

using tools::dbfs;

// "a, b and c"
std::string inWords(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i)
    out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return out;
}

// At most what rewriting the files that sound at the peak, at their own bit
// depth, adds to the mix, of full scale. An editor that lowers a file
// requantises it, with dither (sox's by default: triangular, of one step
// each way) and rounding: 1.5 steps at most a sample, which at 8 bits is
// 1.2 % of full scale. A voice scales its samples by 1.68 at most (a mono
// voice on a stereo output) and the resampler's filter sums a few of them;
// twice the file's error bounds its share of the mix. Float files are
// rewritten as they are.
double rewriteError(const BankMeasures& measures, const std::vector<replay::SoundedSlot>& slots) {
  double error = 0.0;
  for (const replay::SoundedSlot& slot : slots) {
    double most = 0.0;  // of the files the slot may play
    for (const MeasuredFile& m : measures.measured) {
      const bool plays =
          std::any_of(m.slots.begin(), m.slots.end(), [&](const tools::Slot& s) { return s.sameSelector(slot.slot); });
      if (plays && m.format.formatTag == kFormatPcm && m.format.bitsPerSample >= 8)
        most = std::max(most, 2.0 * 1.5 / std::ldexp(1.0, m.format.bitsPerSample - 1));
    }
    error += most;
  }
  return std::min(error, 0.5);
}

}  // namespace

namespace {

// The flight rendered as the replay renders it; false, and why, where it
// cannot be read or rendered.
bool renderFlight(const HeadroomFlight& options, replay::Summary& s, std::string& why) {
  replay::Scenario scenario;
  if (options.flight.empty()) {
    replay::ScenarioError error;
    if (!replay::parseScenario(tools::demoFlight(), scenario, error)) {
      why = error.message;
      return false;
    }
  } else {
    std::string message;
    if (!replay::loadScenario(options.flight, scenario, message)) {
      why = message;
      return false;
    }
  }
  replay::ReplayOptions render;
  render.bank = options.bank;
  render.quiet = options.quietRender;
  if (replay::renderScenario(scenario, render, s) != 0) {
    why = s.failure;
    return false;
  }
  return true;
}

// The render's figures, in the report's JSON and its line.
void writeHeadroomFigures(const std::string& flightName, const replay::Summary& s, BankMeasures& report) {
  const double peakDb = dbfs(s.peak);
  nlohmann::ordered_json clipped = nlohmann::ordered_json::array();
  for (const auto& [sound, samples] : s.clippedWhile) clipped.push_back({{"sound", sound}, {"samples", samples}});
  nlohmann::ordered_json atPeak = nlohmann::ordered_json::array();
  for (const replay::SoundedSlot& slot : s.peakWhile)
    atPeak.push_back({{"table", tools::tableWord(slot.slot.table)}, {"index", slot.slot.index}, {"sound", slot.name}});
  const double limitedPercent = s.outputFrames > 0 ? 100.0 * static_cast<double>(s.limitedFrames) / s.outputFrames : 0;
  report.headroom["rendered"] = true;
  report.headroom["renderer"] = "OpenAL Soft " + s.renderer;  // the library its figures depend on
  // A recording whose host named its vehicle before Initialize: what the
  // flight played is the defaults' profile.
  if (s.namedBeforeInitialize.named)
    report.headroom["namedBeforeInitialize"] = {{"name", s.namedBeforeInitialize.name},
                                                {"at", s.namedBeforeInitialize.at},
                                                {"until", s.namedBeforeInitialize.until}};
  report.headroom["seconds"] = s.seconds;
  report.headroom["peakDbfs"] = peakDb;
  report.headroom["samplesOverFullScale"] = s.clipped;
  report.headroom["clippedWhile"] = clipped;
  report.headroom["atPeak"] = atPeak;
  report.headroom["limiter"] = s.limiter ? nlohmann::ordered_json{{"frames", s.limitedFrames},
                                                                  {"percent", limitedPercent},
                                                                  {"mostDb", s.limitedMostDb}}
                                         : nlohmann::ordered_json();
  char line[512];
  std::snprintf(line, sizeof line, "%s, %.2f s: the mix's peak %+.1f dBFS, %ld samples past full scale",
                flightName.c_str(), s.seconds, peakDb, s.clipped);
  report.headroomLine = line;
  if (s.limiter) {
    std::snprintf(line, sizeof line, "; OpenAL Soft's limiter lowered %.2f %% of its frames, by %.1f dB at most",
                  limitedPercent, s.limitedMostDb);
    report.headroomLine += line;
  }
  report.headroom["line"] = report.headroomLine;
}

// The mix past full scale through DirectSound, as a finding: by how much to
// lower every file, and the files that sound at its peak.
SoundFinding headroomFinding(const std::string& flightName, const replay::Summary& s, const BankMeasures& report) {
  const double peakDb = dbfs(s.peak);
  std::vector<std::string> peakNames;
  for (const replay::SoundedSlot& slot : s.peakWhile) peakNames.push_back(slot.name);
  char line[512];
  // Every file of the bank lowered by the peak's excess brings the whole
  // flight's mix below full scale at once (the mix is the sum of its voices,
  // each the file's samples scaled), and keeps the bank's balance, where
  // lowering only the files at the peak moves the peak to another moment.
  // A little more leaves room for what rewriting the files adds: the
  // figure, rounded up to a tenth of a decibel.
  const double roomDb = -dbfs(1.0 - rewriteError(report, s.peakWhile));
  const double lowerBy = std::ceil((peakDb + roomDb) * 10.0 - 1e-9) / 10.0;
  std::vector<std::string> most;
  for (std::size_t i = 0; i < s.clippedWhile.size() && i < kNamedInText; ++i)
    most.push_back(s.clippedWhile[i].first + " " + std::to_string(s.clippedWhile[i].second));
  if (s.clippedWhile.size() > kNamedInText)
    most.push_back(std::to_string(s.clippedWhile.size() - kNamedInText) + " more");
  std::string text = flightName + " sends " + std::to_string(s.clipped) +
                     " samples over full scale through DirectSound, which clip on a Windows player's output (peak ";
  std::snprintf(line, sizeof line, "%+.1f dBFS", peakDb);
  text += line;
  text += "); the sounds sounding then, most first: ";
  for (std::size_t i = 0; i < most.size(); ++i) text += (i ? ", " : "") + most[i];
  std::snprintf(line, sizeof line,
                "lower every file of the bank by %.1f dB, one gain for all so that their balance stays (sox in.wav "
                "out.wav gain -%.1f); kosound-check --mend --kind headroom does it in one step",
                lowerBy, lowerBy);
  text += ". At its peak " + inWords(peakNames) + (peakNames.size() == 1 ? " sounds" : " sound") + ": " + line;
  SoundFinding f;
  f.kind = FindingKind::Headroom;
  f.where = "headroom";
  f.text = text;
  f.figures = {{"samplesOverFullScale", s.clipped}, {"peakDbfs", peakDb}, {"lowerByDb", lowerBy}};
  f.mendable = true;
  for (const replay::SoundedSlot& slot : s.peakWhile) {
    for (const MeasuredFile& m : report.measured)
      for (const tools::Slot& played : m.slots)
        if (played.sameSelector(slot.slot) && std::find(f.files.begin(), f.files.end(), m.file) == f.files.end())
          f.files.push_back(m.file);
    f.slots.push_back(slot.slot);
    f.slotNames.push_back(slot.name);
  }
  return f;
}

}  // namespace

bool measureHeadroom(const HeadroomFlight& options, BankMeasures& report) {
  const std::string flightName = options.flight.empty() ? "the demo flight" : options.flight;
  report.headroom = {{"flight", flightName}, {"rendered", false}};
  replay::Summary s;
  std::string why;
  if (!renderFlight(options, s, why)) {
    report.headroom["why"] = why;
    report.headroomLine = flightName + ": not rendered: " + why;
    report.headroom["line"] = report.headroomLine;
    return false;
  }
  writeHeadroomFigures(flightName, s, report);
  if (s.clipped > 0) report.mix.push_back(headroomFinding(flightName, s, report));
  return true;
}

}  // namespace kosound::analysis
