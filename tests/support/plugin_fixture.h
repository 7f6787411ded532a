// A PluginState of the test's own on a recording device and a manual clock,
// in a private working directory that a test fills with sound files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/sound_bank.h"
#include "playback/playback.h"
#include "profile/vehicle_profile.h"
#include "tests/support/recording_device.h"
#include "tests/support/wav_builder.h"

namespace kosound::testing {

// Every file of the bank, by the tag its samples carry (the file's stem).
inline const std::vector<std::string>& bankSoundNames() {
  static const std::vector<std::string> names = {
      "engine",    "burner", "prop9",  "turboprop", "helicopter", "car",     "ship",       "gun",
      "gun2",      "gun3",   "gunww2", "cannon",    "stallhorn",  "warning", "gearhorn",   "damage",
      "missile",   "bang",   "blast",  "touchdwn",  "hit",        "blast2",  "retractldg", "extendldg",
      "bombsaway", "rocket", "flapup", "flapdown",  "blast3",     "blast4",  "blast5"};
  return names;
}

class PluginFixture : public ::testing::Test {
 protected:
  // Writes every file of the bank, each `length` bytes of 8-bit mono at 8000 Hz
  // (800 bytes: 100 ms).
  void writeFullBank(std::size_t length = 800) {
    for (const std::string& name : bankSoundNames()) dir.sound(name, length);
  }
  // Initializes (which must succeed) and forgets the calls it made.
  void initialize() {
    ASSERT_EQ(kosound::initialize(state, nullptr), kOk);
    recorder.clearLog();
  }
  RecordingBuffer& buffer(const std::string& name) {
    RecordingBuffer* b = recorder.find(name);
    if (b == nullptr) throw std::runtime_error("no buffer " + name);
    return *b;
  }
  // Runs one update and returns the calls it made.
  std::vector<std::string> update() {
    recorder.clearLog();
    keepPlaying(state);
    return recorder.log();
  }

  ScopedWorkDir dir;
  Recorder recorder;
  ManualClock clock;
  PluginState state{recorder.factory(), clock.clock()};
};

using Log = std::vector<std::string>;

}  // namespace kosound::testing
