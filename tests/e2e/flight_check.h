// Checks of a recorded flight against what its host did: the host's own log
// (flight_host.c), the recording read back, and the recording rendered by
// kosound-replay, whose summary counts and gun onsets must match the host.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/signal.h"
#include "tests/support/tool_run.h"
#include "tests/support/wav_builder.h"
#include "tools/common/wav_writer.h"
#include "tools/replay/scenario.h"

namespace kosound::testing {

// The bank flight_host flies on: 5 ms clicks for the gun and the hit, no
// engine (its calls are recorded, it sounds nothing), TIMED firing every 0.1 s.
inline void writeFlightBank(ScopedWorkDir& dir) {
  const Bytes click = sinePcm16(2000, 22050, 0.005, 0.8);
  for (const char* name : {"gun2.wav", "hit.wav"})
    writeBytes(dir.path() / "sound" / name, pcmWav(PcmSpec{1, 1, 22050, 16}, click));
  dir.file("plugin/sndTarnwick.cfg", "MACHINEGUN GUN2 TIMED 0.1\n");
}
constexpr std::uint32_t kFlightGunInterval = 100;

inline std::vector<std::string> readLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A recording's calls written as flight_host logs them.
inline std::vector<std::string> asHostLog(const replay::Scenario& scenario) {
  std::vector<std::string> lines;
  for (const replay::Call& c : scenario.calls) {
    const bool engine = c.kind == CallKind::SetEngine;
    const bool oneInt = !engine && c.kind != CallKind::SetVehicleName && c.kind != CallKind::Initialize &&
                        c.kind != CallKind::Terminate && c.kind != CallKind::StopAll && c.kind != CallKind::KeepPlaying;
    const double power = engine ? c.power : 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &power, sizeof bits);
    char head[128];
    std::snprintf(head, sizeof head, "%s %ld %ld %016" PRIx64 " ", callName(c.kind),
                  static_cast<long>(engine || oneInt ? c.ints[0] : 0), static_cast<long>(engine ? c.ints[1] : 0), bits);
    std::string line = head;
    if (c.kind != CallKind::SetVehicleName || c.nullName) {
      line += "-";
    } else if (c.text.empty()) {
      line += "=";
    } else {
      for (unsigned char byte : c.text) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        line += hex;
      }
    }
    lines.push_back(line);
  }
  return lines;
}

// The summary line kosound-replay prints for these calls.
inline std::string callsLine(const std::vector<std::string>& hostLog) {
  std::array<std::size_t, kCallKinds> counts{};
  for (const std::string& line : hostLog)
    for (int k = 0; k < kCallKinds; ++k)
      if (line.rfind(std::string(callName(static_cast<CallKind>(k))) + " ", 0) == 0) ++counts[k];
  std::string text = "calls     ";
  for (int k = 0; k < kCallKinds; ++k)
    if (counts[k]) text += " " + std::string(callName(static_cast<CallKind>(k))) + " " + std::to_string(counts[k]);
  return text;
}

// Where the host's timed gun and hit must sound, in seconds from the
// recording's first tick: a shot at each KeepPlaying that finds the gun
// requested and the interval gone by since the last shot.
inline std::vector<double> expectedOnsets(const replay::Scenario& scenario) {
  std::vector<double> times;
  bool running = false, gun = false;
  std::uint32_t last = 0;
  const std::uint32_t first = scenario.calls.empty() ? 0 : scenario.calls.front().tick;
  for (const replay::Call& c : scenario.calls) {
    const double at = static_cast<double>(static_cast<std::uint32_t>(c.tick - first)) / 1000.0;
    if (c.kind == CallKind::Initialize) running = true;
    if (c.kind == CallKind::Terminate) running = false;
    if (c.kind == CallKind::SetMachineGun) gun = c.ints[0] != 0;
    if (c.kind == CallKind::SetOneTime && running) times.push_back(at);
    if (c.kind == CallKind::KeepPlaying && running && gun &&
        static_cast<std::uint32_t>(c.tick - last) >= kFlightGunInterval) {
      times.push_back(at);
      last = c.tick;
    }
  }
  return times;
}

// The whole check, in the bank's directory (the working directory).
inline void checkRecordedFlight(const std::filesystem::path& recording, const std::filesystem::path& hostLogPath,
                                const std::string& replayTool) {
  replay::Scenario scenario;
  std::string message;
  ASSERT_TRUE(replay::loadScenario(recording.string(), scenario, message)) << message;
  ASSERT_TRUE(scenario.recorded);
  const std::vector<std::string> hostLog = readLines(hostLogPath);
  ASSERT_GT(hostLog.size(), 200u);
  EXPECT_EQ(asHostLog(scenario), hostLog) << "every call, in order, with its arguments";
  for (std::size_t i = 1; i < scenario.calls.size(); ++i)
    ASSERT_LT(static_cast<std::uint32_t>(scenario.calls[i].tick - scenario.calls[i - 1].tick), 10000u) << i;

  const ToolRun r = runTool("'" + replayTool + "' '" + recording.string() + "' --bank . --quiet --render flight.wav");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(callsLine(hostLog) + "\n"), std::string::npos) << r.output << callsLine(hostLog);
  tools::WavFormat format;
  std::vector<float> samples;
  ASSERT_TRUE(tools::readWavFloats("flight.wav", format, samples));
  const std::vector<double> heard = soundOnsets(channel(samples, 0), format.rate);
  const std::vector<double> expected = expectedOnsets(scenario);
  ASSERT_GE(expected.size(), 8u);
  ASSERT_EQ(heard.size(), expected.size());
  for (std::size_t i = 0; i < heard.size(); ++i) EXPECT_NEAR(heard[i], expected[i], 0.001) << i;
}

}  // namespace kosound::testing
