// Initialization: the device, the bank with its fallbacks, the afterburner
// primed at silence, the base rates and the configuration read last.
#include <gtest/gtest.h>

#include <set>

#include "audio/sound_bank.h"
#include "tests/support/plugin_fixture.h"

namespace kosound::testing {
namespace {

// Runs initialization against a recording device in a scratch folder, then checks the bank from
// two sides: the device's call log, and the names of the files behind the slots and pools. Slots
// hold plain buffer pointers, so the helpers look each one up by address in the recorder to learn
// which file it was made from. A test therefore lays out its files and any preset state first,
// calls init once or more, and only then reads slots, rates or the trace.
class SoundBankTest : public PluginFixture {
 protected:
  // Standard output is captured around the call so that the trace lines can be counted; each call
  // replaces the trace of the one before.
  Result init() {
    ::testing::internal::CaptureStdout();
    const Result r = kosound::initialize(state, nullptr);
    trace = ::testing::internal::GetCapturedStdout();
    return r;
  }
  RecordingBuffer* at(const SoundSlot& slot) { return slot ? recorder.byAddress(slot.get()) : nullptr; }
  // An empty slot reads as "-", so a failed load can be told from a fallback in one comparison.
  std::string nameAt(const SoundSlot& slot) { return slot ? at(slot)->name() : "-"; }
  std::vector<std::string> poolNames(int id) {
    std::vector<std::string> names;
    for (const auto& voice : state.oneTimePools[id]) names.push_back(nameAt(voice));
    return names;
  }
  std::string trace;
};

// The three device calls one successful load leaves in the log; a file that is missing leaves
// none.
Log loaded(const std::string& name, std::size_t bytes = 800) {
  return {"create " + name + " " + std::to_string(bytes) + " bytes", "lock " + name, "unlock " + name};
}

TEST_F(SoundBankTest, LoadsAndDeviceCallsInOrder) {
  writeFullBank();
  for (const char* missing : {"turboprop", "gun3", "blast4"})
    std::filesystem::remove(dir.path() / "sound" / (std::string(missing) + ".wav"));
  ASSERT_EQ(init(), kOk);

  Log expected{"device create", "cooperative 2"};
  auto add = [&](const Log& lines) { expected.insert(expected.end(), lines.begin(), lines.end()); };
  // The second prop9 stands in for turboprop and comes after ship: the fallback is loaded once the
  // engines' own files have been tried.
  for (const char* n : {"engine", "burner", "prop9", "helicopter", "car", "ship", "prop9"}) add(loaded(n));
  // The volume goes down before the play, so the priming pass is never heard.
  add({"volume burner -10000", "play burner once"});
  for (const char* n : {"engine", "burner", "prop9", "prop9", "helicopter", "car", "ship"})
    expected.push_back(std::string("format ") + n);
  for (const char* n : {"gun",       "gun2",      "gunww2", "cannon", "gun",      "stallhorn", "warning", "gearhorn",
                        "damage",    "missile",   "bang",   "blast",  "touchdwn", "hit",       "blast2",  "retractldg",
                        "extendldg", "bombsaway", "rocket", "flapup", "flapdown", "blast3",    "blast5",  "blast"})
    add(loaded(n));
  EXPECT_EQ(recorder.log(), expected);

  EXPECT_EQ(nameAt(state.engineSlots[kEngineTurboprop]), "prop9");
  // The same file but a second buffer, not a shared pointer.
  EXPECT_NE(state.engineSlots[kEngineTurboprop], state.engineSlots[kEnginePropeller]);
  EXPECT_EQ(nameAt(state.gunSlots[kGun3]), "gun");
  // The failed load keeps its null entry at the front and the fallback goes behind it, so code
  // that walks a pool must expect nulls.
  EXPECT_EQ(poolNames(kOneTimeBlast4), (std::vector<std::string>{"-", "blast"}));
  EXPECT_EQ(poolNames(kOneTimeBlast3), (std::vector<std::string>{"blast3"}));
  // Three trace lines per buffer made: 7 engines, 5 guns, 3 alarms, 15 pools, 1 second entry.
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 3 * 31);
}

TEST_F(SoundBankTest, WithoutSoundFolder) {
  dir.file("plugin/sndTarnwick.cfg", "JETMOVEAVE 7\n");
  ASSERT_EQ(init(), kOk);
  EXPECT_EQ(recorder.liveBuffers(), 0u);
  for (int i = 0; i < kOneTimePoolCount; ++i) {
    // Pool 0 stays empty. From blast3 on, both the own file and the fallback fail, which leaves
    // two nulls; the other pools try one file and hold one.
    const std::size_t entries = i == 0 ? 0 : (i >= kOneTimeBlast3 ? 2 : 1);
    EXPECT_EQ(state.oneTimePools[i].size(), entries) << "pool " << i;
  }
  // An engine slot with no buffer still gets a base rate, 8000.
  for (int i = 1; i < kEngineSlotCount; ++i) EXPECT_EQ(state.engineBaseFrequency[i], 8000u);
  EXPECT_EQ(state.jetAverageLength, 7) << "the configuration is still read";
  EXPECT_EQ(trace, "");
}

TEST_F(SoundBankTest, FallbacksAreLoadsOfTheirOwn) {
  dir.sound("prop9", 400, 11025);
  dir.sound("gun");
  dir.sound("blast");
  ASSERT_EQ(init(), kOk);
  std::set<const SoundBuffer*> distinct;
  for (int i = kEnginePropeller; i <= kEngineShip; ++i) {
    EXPECT_EQ(nameAt(state.engineSlots[i]), "prop9");
    distinct.insert(state.engineSlots[i].get());
    EXPECT_EQ(state.engineBaseFrequency[i], 11025u);
  }
  // The jet and the afterburner do not fall back to prop9.
  EXPECT_EQ(state.engineBaseFrequency[kEngineJet], 8000u);
  EXPECT_EQ(state.engineBaseFrequency[kEngineAfterburner], 8000u);
  for (int i = kGunStandard; i <= kGunCannon; ++i) {
    EXPECT_EQ(nameAt(state.gunSlots[i]), "gun");
    distinct.insert(state.gunSlots[i].get());
  }
  distinct.insert(state.oneTimePools[kOneTimeBlast].front().get());
  for (int i = kOneTimeBlast3; i <= kOneTimeBlast5; ++i) {
    EXPECT_EQ(poolNames(i), (std::vector<std::string>{"-", "blast"}));
    distinct.insert(state.oneTimePools[i][1].get());
  }
  EXPECT_EQ(distinct.size(), 5u + 5u + 4u);
  // A set would count one null as a distinct pointer, so the sum alone does not rule it out.
  EXPECT_EQ(distinct.count(nullptr), 0u);
}

TEST_F(SoundBankTest, OwnFilesWinOverFallbacks) {
  dir.sound("prop9", 400, 11025);
  dir.sound("turboprop", 400, 22050);
  dir.sound("gun2");
  dir.sound("blast4");
  ASSERT_EQ(init(), kOk);
  EXPECT_EQ(state.engineBaseFrequency[kEngineTurboprop], 22050u);
  EXPECT_EQ(nameAt(state.gunSlots[kGunStandard]), "-");
  EXPECT_EQ(nameAt(state.gunSlots[kGun2]), "gun2");
  // Only gun.wav stands in for other guns; gun2.wav being there does not help gun3.
  EXPECT_EQ(nameAt(state.gunSlots[kGun3]), "-");
  EXPECT_EQ(poolNames(kOneTimeBlast4), (std::vector<std::string>{"blast4"}));
  EXPECT_EQ(poolNames(kOneTimeBlast5), (std::vector<std::string>{"-", "-"}));
  EXPECT_EQ(poolNames(kOneTimeBlast), (std::vector<std::string>{"-"}));
}

TEST_F(SoundBankTest, DeviceCreationFailureReadsNoFile) {
  writeFullBank();
  dir.file("plugin/sndTarnwick.cfg", "JETMOVEAVE 7\n");
  // Values unlike the defaults, which must survive: a failed device returns before the requests
  // are cleared or the configuration is read.
  state.jetAverageLength = 33;
  state.requests.selectedAlarm = kAlarmWarning;
  recorder.createResult = static_cast<Result>(0x88780078u);
  EXPECT_EQ(init(), static_cast<Result>(0x88780078u));
  EXPECT_EQ(trace, "");
  EXPECT_EQ(state.jetAverageLength, 33);
  EXPECT_EQ(state.requests.selectedAlarm, kAlarmWarning);
  EXPECT_EQ(state.device, nullptr);
  // Not even null entries are added, unlike a bank whose files are missing.
  for (const auto& pool : state.oneTimePools) EXPECT_TRUE(pool.empty());
  EXPECT_EQ(recorder.log(), (Log{"device create failed"}));
}

TEST_F(SoundBankTest, SecondInitializationWithOrWithoutTerminateLeaksNothing) {
  writeFullBank();
  std::filesystem::remove(dir.path() / "sound" / "blast3.wav");
  ASSERT_EQ(init(), kOk);
  setOneTime(state, kOneTimeHit);
  setOneTime(state, kOneTimeHit);  // the pool grows to two voices
  // Less the extra hit voice, which belongs to play and not to the bank.
  const std::size_t firstBank = recorder.liveBuffers() - 1;
  // The first round replaces a bank that is still live, the second one that was terminated.
  for (bool terminateFirst : {false, true}) {
    SCOPED_TRACE(terminateFirst ? "after terminate" : "without terminate");
    if (terminateFirst) terminate(state);
    ASSERT_EQ(init(), kOk);
    EXPECT_EQ(recorder.devicesAlive, 1);
    EXPECT_EQ(recorder.liveBuffers(), firstBank);
    EXPECT_EQ(poolNames(kOneTimeHit), (std::vector<std::string>{"hit"}));
    // Still two entries: pools are rebuilt, not appended to.
    EXPECT_EQ(poolNames(kOneTimeBlast3), (std::vector<std::string>{"-", "blast"}));
  }
}

TEST_F(SoundBankTest, MasterSwitchOffStillPrimesTheAfterburner) {
  writeFullBank();
  setMasterSwitch(state, 0);
  ASSERT_EQ(init(), kOk);
  EXPECT_TRUE(buffer("burner").playing());
  EXPECT_FALSE(buffer("burner").looping());
  EXPECT_EQ(buffer("burner").volume(), -10000);
  // Initialization clears the requests but leaves the switch as the caller set it.
  EXPECT_EQ(state.masterSwitch, 0);
}

TEST_F(SoundBankTest, InitializationClearsTheRequests) {
  writeFullBank();
  state.requests = RequestState{};
  state.requests.engineType = kEngineShip;
  state.requests.enginePower = 0.3;
  state.requests.selectedGun = kGun2;
  state.requests.selectedAlarm = kAlarmGearHorn;
  ASSERT_EQ(init(), kOk);
  EXPECT_EQ(state.requests.engineType, kEngineNone);
  EXPECT_EQ(state.requests.enginePower, 0.0);
  EXPECT_EQ(state.requests.selectedGun, kGunNone);
  EXPECT_EQ(state.requests.selectedAlarm, kAlarmNone);
}

}  // namespace
}  // namespace kosound::testing
