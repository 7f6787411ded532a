// The page's view of one sound (see the header).
#include "tools/studio/sound_view.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "audio/wave_data.h"
#include "tools/analysis/mend.h"
#include "tools/analysis/sound_analysis.h"
#include "tools/common/numbers.h"

namespace kosound::studio {

namespace {

using nlohmann::json;

// Four decimals keep the JSON short: 0.123456 becomes 0.1235. The widening to double comes first,
// since a float's nearest value to 0.1235 would be written with a long tail of digits.
double rounded(float v) { return std::round(static_cast<double>(v) * 10000.0) / 10000.0; }

}  // namespace

bool parseWaveQuery(const std::function<std::string(const char*)>& value, WaveQuery& query, std::string& reason) {
  query = WaveQuery{};
  if (!tools::parseSlot(value("table"), value("index"), query.slot, reason)) return false;
  const std::string from = value("from"), to = value("to"), columns = value("columns");
  if (!from.empty() && (!tools::finiteNumber(from, query.from) || query.from < 0)) {
    reason = "\"from\" must be a number of seconds, 0 or more";
    return false;
  }
  if (!to.empty() && (!tools::finiteNumber(to, query.to) || query.to <= query.from)) {
    reason = "\"to\" must be a number of seconds after \"from\"";
    return false;
  }
  long n = query.columns;
  if (!columns.empty() && !tools::wholeNumber(columns, 1, kMostColumns, n)) {
    reason = "\"columns\" must be 1 to " + std::to_string(kMostColumns);
    return false;
  }
  query.columns = static_cast<int>(n);
  const std::string original = value("original");
  if (!original.empty() && original != "0" && original != "1") {
    reason = "\"original\" must be 0 or 1";
    return false;
  }
  query.original = original == "1";
  return true;
}

namespace {

// The file, as the device would take it: false, and why, where it cannot be
// read or the device refuses it. Only what the device plays is shown: its
// samples mean what they say (a 24-bit file is no 16-bit one, a rate of 0 no
// length), and the rate bounds the seam's arrays.
bool readPlayable(const std::string& file, WaveData& wave, std::string& reason) {
  WaveReadReport read;
  if (!wave.readWaveFile(file.c_str(), &read)) {
    reason = file + ": " +
             (read.problem == WaveProblem::CannotOpen ? platform::describeFileRefusal(read.fileRefusal)
                                                      : describeWaveProblem(read.problem));
    return false;
  }
  const WaveFormat format = wave.format();
  const FormatProblem problem = checkFormat(format);
  if (problem != FormatProblem::None || !rateInRange(format.samplesPerSec)) {
    reason = file + ": the device refuses it (" +
             (problem != FormatProblem::None ? std::string(describeFormatProblem(problem))
                                             : "a rate of " + std::to_string(format.samplesPerSec) + " per second") +
             "), so nothing of it plays";
    return false;
  }
  return true;
}

// The frames from first to last, a column the min and max of its frames
// over every channel, into view.
void addColumns(const analysis::SampleView& s, std::size_t first, std::size_t last, int wanted, json& view) {
  // A column that holds samples that are no numbers (NaN, infinite, or past
  // what a device plays) is named, with how many, so that the page marks it rather than drawing it
  // as silence.
  json lows = json::array(), highs = json::array(), notNumbers = json::array();
  std::size_t notNumberSamples = 0;
  const std::size_t span = last > first ? last - first : 0;
  const std::size_t columns = std::min<std::size_t>(static_cast<std::size_t>(wanted), std::max<std::size_t>(span, 1));
  for (std::size_t c = 0; c < columns && span > 0; ++c) {
    const std::size_t a = first + span * c / columns, b = std::max(a + 1, first + span * (c + 1) / columns);
    float low = 1.0f, high = -1.0f;
    std::size_t odd = 0;
    for (std::size_t i = a * s.channels(); i < b * s.channels(); ++i) {
      if (s.notNumber(i)) {
        ++odd;
        continue;
      }
      const float v = s.at(i);
      low = std::min(low, v);
      high = std::max(high, v);
    }
    if (low > high) low = high = 0.0f;  // nothing but samples that are no numbers
    lows.push_back(rounded(low));
    highs.push_back(rounded(high));
    if (odd > 0) notNumbers.push_back(c);
    notNumberSamples += odd;
  }
  view["min"] = std::move(lows);
  view["max"] = std::move(highs);
  view["notNumbers"] = {{"columns", std::move(notNumbers)}, {"samples", notNumberSamples}};
}

// A loop's seam: its last and first milliseconds as one channel, and the
// level across its turn where the loop is long enough to tell, into view.
void addSeam(const WaveFormat& format, const analysis::SampleView& s, json& view) {
  const double rate = format.samplesPerSec;
  const std::size_t frames = s.frames();
  const std::size_t n = std::min(frames, static_cast<std::size_t>(std::lround(kSeamMs / 1000.0 * rate)));
  auto mono = [&](std::size_t frame) {
    float sum = 0.0f;
    for (unsigned ch = 0; ch < s.channels(); ++ch) sum += s.at(frame * s.channels() + ch);
    return rounded(sum / static_cast<float>(s.channels()));
  };
  json end = json::array(), start = json::array();
  for (std::size_t i = frames - n; i < frames; ++i) end.push_back(mono(i));
  for (std::size_t i = 0; i < n; ++i) start.push_back(mono(i));
  view["seam"] = {{"ms", kSeamMs}, {"end", std::move(end)}, {"start", std::move(start)}};
  // The level across the turn, as a listener hears it, where the loop is
  // long enough to tell.
  const analysis::TurnLevels turn = analysis::turnLevels(format, s);
  if (turn.measured) {
    auto levels = [](const std::vector<double>& dbfs) {
      json out = json::array();
      for (double v : dbfs) out.push_back(std::round(v * 10) / 10);
      return out;
    };
    view["turn"] = {{"windowMs", analysis::Thresholds::kLevelWindowMs},
                    {"end", levels(turn.end)},
                    {"start", levels(turn.start)},
                    {"quietDbfs", std::round(turn.quietDbfs * 10) / 10},
                    {"dipDb", analysis::Thresholds::kSeamDipDb},
                    {"pauseDbfs", analysis::Thresholds::kPauseDbfs}};
  }
}

}  // namespace

bool waveViewJson(const std::string& file, const WaveQuery& query, bool loops, std::string& out, std::string& reason) {
  WaveData wave;
  if (!readPlayable(file, wave, reason)) return false;
  const WaveFormat format = wave.format();
  const analysis::SampleView s(format, wave.sampleBytes.get(), static_cast<std::uint32_t>(wave.dataLength));
  const double rate = format.samplesPerSec;
  const std::size_t frames = s.frames();
  const double seconds = static_cast<double>(frames) / rate;
  const double from = std::min(query.from, seconds);
  const double to = query.to < 0 ? seconds : std::min(query.to, seconds);
  json view = {{"file", file},
               {"rate", format.samplesPerSec},
               {"channels", s.channels()},
               {"bits", format.bitsPerSample},
               {"frames", frames},
               {"seconds", seconds},
               {"from", from},
               {"to", to}};
  addColumns(s, static_cast<std::size_t>(std::floor(from * rate)),
             std::min(frames, static_cast<std::size_t>(std::ceil(to * rate))), query.columns, view);
  view["loops"] = loops;
  if (loops && frames > 0) addSeam(format, s, view);
  out = view.dump(-1, ' ', false, json::error_handler_t::replace);
  return true;
}

namespace {

// A body's slot: {"table":"alarm","index":2}.
bool slotOf(const json& body, tools::Slot& slot, std::string& reason) {
  const json& table = body.contains("table") ? body["table"] : json();
  const json& index = body.contains("index") ? body["index"] : json();
  if (!table.is_string() || !index.is_number_integer()) {
    reason = "\"table\" must be a string and \"index\" an integer";
    return false;
  }
  return tools::parseSlot(table.get<std::string>(), std::to_string(index.get<std::int64_t>()), slot, reason);
}

}  // namespace

bool parseAudition(const std::string& body, Audition& audition, std::string& reason) {
  audition = Audition{};
  const json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    reason = "the body is not a JSON object";
    return false;
  }
  if (parsed.contains("stop")) {
    if (!parsed["stop"].is_boolean() || !parsed["stop"].get<bool>()) {
      reason = "\"stop\" must be true";
      return false;
    }
    audition.stop = true;
    return true;
  }
  if (!slotOf(parsed, audition.slot, reason)) return false;
  if (!parsed.contains("rate") || !parsed["rate"].is_number_integer() ||
      parsed["rate"].get<std::int64_t>() < kFrequencyMin || parsed["rate"].get<std::int64_t>() > kFrequencyMax) {
    reason = "\"rate\" must be " + std::to_string(kFrequencyMin) + " to " + std::to_string(kFrequencyMax) + " (Hz)";
    return false;
  }
  audition.rate = static_cast<std::uint32_t>(parsed["rate"].get<std::int64_t>());
  if (!parsed.contains("loop") || !parsed["loop"].is_boolean()) {
    reason = "\"loop\" must be true or false";
    return false;
  }
  audition.loop = parsed["loop"].get<bool>();
  if (parsed.contains("original")) {
    if (!parsed["original"].is_boolean()) {
      reason = "\"original\" must be true or false";
      return false;
    }
    audition.original = parsed["original"].get<bool>();
  }
  return true;
}

bool parseMendAsk(const std::string& body, bool restore, MendAsk& ask, std::string& reason) {
  ask = MendAsk{};
  const json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    reason = "the body is not a JSON object";
    return false;
  }
  const json& kind = parsed.contains("kind") ? parsed["kind"] : json();
  // The headroom is mended in every file of the bank at once: no slot.
  const std::optional<analysis::FindingKind> named =
      kind.is_string() ? analysis::kindNamed(kind.get<std::string>()) : std::nullopt;
  if (!restore && named == analysis::FindingKind::Headroom) {
    ask.kind = named;
    return true;
  }
  // Every kept original put back at once: the way back from a headroom mend.
  if (restore && parsed.contains("all")) {
    if (parsed["all"] != true) {
      reason = "\"all\" must be true";
      return false;
    }
    ask.wholeBank = true;
    return true;
  }
  if (!slotOf(parsed, ask.slot, reason)) return false;
  if (restore) return true;
  if (!named || !analysis::mendable(*named)) {
    reason = "\"kind\" must be a finding a mend mends: " + analysis::kindNames(true);
    return false;
  }
  ask.kind = named;
  return true;
}

std::string originalOf(const std::string& file) { return analysis::newestOriginal(".", file); }

}  // namespace kosound::studio
