// Recording a flight and playing it again: the replay of a recording makes
// the device calls the recorded flight made, a recording renders to the same
// audio as the scenario it recorded, the built module records what a host of
// its own did, and an unusable recording file costs the flight nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/e2e/flight_check.h"
#include "tests/support/plugin_fixture.h"
#include "tools/common/silenced_stdout.h"
#include "tools/replay/host.h"

namespace kosound::testing {
namespace {

namespace fs = std::filesystem;
using replay::Call;

// A seeded random host: every export, arguments in and out of range, names of
// any bytes, powers of any bits, the tick counter advancing unevenly and
// wrapping past 2^32, calls before Initialize and after Terminate.
std::vector<Call> randomFlight(unsigned seed, std::size_t steps) {
  std::mt19937 rng(seed);
  auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(rng); };
  // Starts 7296 ms short of 2^32. A step adds about 10 ms on average, so a flight of 4000 steps
  // wraps the counter well before it ends.
  std::uint32_t tick = 4294960000u;
  std::vector<Call> calls;
  // Stamps the call with the current tick. The pointer returned goes into `calls` and dies at the
  // next push_back, so `name` and `engine` fill in their call before anything else is added.
  auto add = [&](CallKind kind, std::int32_t a = 0, std::int32_t b = 0) {
    Call c;
    c.kind = kind;
    c.ints[0] = a;
    c.ints[1] = b;
    c.tick = tick;
    calls.push_back(c);
    return &calls.back();
  };
  auto name = [&] {
    Call* c = add(CallKind::SetVehicleName);
    switch (pick(0, 4)) {
      case 0: c->text = "TIMED"; break;
      case 1: c->text = ""; break;
      // A null name keeps an empty text, so the flag alone tells it from the empty name above.
      case 2: c->nullName = true; break;
      default:
        // Zero is left out of the range: a byte of 0 would end a C string early.
        for (int n = pick(1, 40); n > 0; --n) c->text += static_cast<char>(pick(1, 255));
    }
  };
  auto engine = [&] {
    Call* c = add(CallKind::SetEngine, pick(-1, 8), static_cast<std::int32_t>(rng()));
    if (pick(0, 1)) {
      c->power = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    } else {
      // Any 64 bits make a power here, so NaNs, infinities, subnormals and values far outside 0..1
      // turn up as well. The memcpy keeps the bits as drawn, where a cast would convert the
      // integer's value.
      const std::uint64_t bits = (static_cast<std::uint64_t>(rng()) << 32) | rng();
      std::memcpy(&c->power, &bits, sizeof bits);
    }
  };
  name();
  add(CallKind::SetMasterSwitch, 1);
  add(CallKind::SetEnvironmentalSwitch, 1);
  add(CallKind::SetOneTimeSwitch, 1);
  add(CallKind::Initialize);
  for (std::size_t i = 0; i < steps; ++i) {
    const int r = pick(0, 99);
    if (r < 40) {
      // The step may be 0, which gives two frames at one tick. Calls other than KeepPlaying do not
      // move the tick and share that of the frame before them.
      tick += static_cast<std::uint32_t>(pick(0, 40));
      add(CallKind::KeepPlaying);
    } else if (r < 55) {
      engine();
    } else if (r < 62) {
      add(CallKind::SetMachineGun, pick(0, 1));
    } else if (r < 68) {
      add(CallKind::SetAlarm, pick(-1, 4));
    } else if (r < 76) {
      add(CallKind::SetOneTime, pick(0, 17));
    } else if (r < 80) {
      name();
    } else if (r < 83) {
      // Relies on the switch kinds standing next to each other in CallKind. The argument is 1 in
      // 28 draws of 30 (9/10 + 1/10 * 1/3), so the switches seldom change and the flight goes on
      // making device calls.
      add(static_cast<CallKind>(
              pick(static_cast<int>(CallKind::SetMasterSwitch), static_cast<int>(CallKind::SetOneTimeSwitch))),
          pick(0, 9) ? 1 : pick(0, 2));
    } else if (r < 84) {
      add(CallKind::StopAll);
    } else if (r < 85) {
      // The pair stays together so that the steps after it act on an initialized plug-in again.
      add(CallKind::Terminate);
      add(CallKind::Initialize);
    } else {
      tick += 16;
      add(CallKind::KeepPlaying);
    }
  }
  add(CallKind::Terminate);
  engine();
  add(CallKind::KeepPlaying);
  return calls;
}

class RecordingTest : public PluginFixture {
 protected:
  // Makes the calls on a state of its own, each at its tick, and returns the
  // device calls they made; records them into `recording` when given.
  Log fly(const std::vector<Call>& calls, const char* recording = nullptr) {
    Recorder device;
    std::uint32_t now = 0;
    // The host's clock reads `now` by reference, so `now` is declared first and outlives the host.
    replay::StateHost host(device.factory(), [&now] { return now; });
    if (recording != nullptr) {
      // Starts before the first call, so the file also holds what comes ahead of Initialize.
      EXPECT_TRUE(host.plugin.calls.recorder.start(recording));
    }
    tools::SilencedStdout quiet;
    for (const Call& c : calls) {
      // Set before the call is made, because the host may read its clock during it.
      now = c.tick;
      replay::perform(host, c);
    }
    // The result is built before the locals are destroyed, so nothing the host does to the device
    // as it goes away is in the log.
    return device.log();
  }
  static std::string tool() { return KOSOUND_REPLAY_PATH; }
};

TEST_F(RecordingTest, ReplayMakesTheDeviceCallsTheRecordedFlightMade) {
  writeFullBank();
  // Gives the name TIMED, which `randomFlight` draws one time in five, a gun profile of its own.
  dir.file("plugin/sndTarnwick.cfg", "MACHINEGUN GUN2 TIMED 0.1\n");
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const std::vector<Call> calls = randomFlight(seed, 4000);
    const Log live = fly(calls, "flight.rec");
    // The same calls flown without a recorder must give the same log.
    EXPECT_EQ(fly(calls), live) << "recording changes nothing the plug-in does";
    replay::Scenario recorded;
    std::string message;
    ASSERT_TRUE(replay::loadScenario("flight.rec", recorded, message)) << message;
    // One recorded line for one call made: a call dropped or written twice shows here, before the
    // logs are compared.
    ASSERT_EQ(recorded.calls.size(), calls.size());
    const Log again = fly(recorded.calls);
    // Keeps the test from passing on an almost silent flight, where two near-empty logs would
    // agree.
    ASSERT_GT(live.size(), 5000u);
    ASSERT_EQ(again.size(), live.size());
    // Compared one by one so that a failure names the first device call that differs instead of
    // printing two logs of thousands.
    for (std::size_t i = 0; i < live.size(); ++i) ASSERT_EQ(again[i], live[i]) << "device call " << i;
  }
}

TEST_F(RecordingTest, ARecordingRendersAsTheScenarioItRecorded) {
  writeFlightBank(dir);
  dir.file("flight.scenario",
           "end 3\n0..2 SetEngine 1 0 0.1..0.9\n0.2..2 every 0.15 SetOneTime 6\n"
           "0 SetVehicleName TIMED\n0.5 SetMachineGun 1\n1.7 SetMachineGun 0\n2.5 StopAll\n");
  const ToolRun a = runTool("'" + tool() + "' flight.scenario --bank . --quiet --render a.wav --record flight.rec");
  ASSERT_EQ(a.status, 0) << a.output;
  const ToolRun b = runTool("'" + tool() + "' flight.rec --bank . --quiet --render b.wav");
  ASSERT_EQ(b.status, 0) << b.output;
  // Cuts the summary off before its output line, which differs between the runs, as one writes
  // a.wav and the other b.wav. Without such a line, find gives npos and the whole text is kept.
  const auto summary = [](const std::string& output) { return output.substr(0, output.find("output")); };
  EXPECT_EQ(summary(b.output), summary(a.output));
  const Bytes wav = readBytes(dir.path() / "a.wav");
  // Three seconds of 44100 Hz stereo 16-bit are 3 * 44100 * 4 = 529200 bytes, so a render cut
  // short fails here rather than matching another cut short alike.
  ASSERT_GT(wav.size(), 500000u);
  EXPECT_EQ(readBytes(dir.path() / "b.wav"), wav) << "byte for byte";
  EXPECT_EQ(runTool("'" + tool() + "' flight.rec --bank . --render c.wav --record flight.rec").status, 2)
      << "a recording never writes over the flight it plays";
}

TEST_F(RecordingTest, TheModuleRecordsWhatItsHostDid) {
  writeFlightBank(dir);
  // The variable is set for this one command, and the subshell sends standard error to err.txt,
  // apart from the output checked below.
  const ToolRun host =
      runTool("(KOSOUND_RECORD=flight.rec '" KOSOUND_FLIGHT_HOST "' '" KOSOUND_MODULE_PATH "' host.log 2>err.txt)");
  ASSERT_EQ(host.status, 0) << host.output;
  EXPECT_NE(host.output.find("initialize 0x00000000"), std::string::npos) << host.output;
  // The message is evaluated on failure alone, so front() is not reached when the file is empty.
  EXPECT_TRUE(readLines("err.txt").empty()) << readLines("err.txt").front();
  checkRecordedFlight("flight.rec", "host.log", tool());
}

TEST_F(RecordingTest, AnUnusableRecordingFileIsReportedOnceAndTheFlightPlaysOn) {
  writeFlightBank(dir);
  // A directory cannot be opened for writing, which makes the first case below fail at its start.
  fs::create_directories("a-directory");
  const ToolRun plain = runTool("'" KOSOUND_FLIGHT_HOST "' '" KOSOUND_MODULE_PATH "' plain.log");
  ASSERT_EQ(plain.status, 0) << plain.output;
  struct Case {
    const char* path;
    const char* message;
  };
  // The first two paths fail when the file is opened. /dev/full opens and then refuses the data
  // written to it, hence the other wording: that recording began and ended. The system's own
  // reason follows the colon and is not compared.
  const Case cases[] = {
      {"a-directory", "kosound: cannot record to a-directory: "},
      {"no/such/folder/flight.rec", "kosound: cannot record to no/such/folder/flight.rec: "},
      {"/dev/full", "kosound: the recording to /dev/full ended: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ToolRun r = runTool(std::string("(KOSOUND_RECORD=") + c.path +
                              " '" KOSOUND_FLIGHT_HOST "' '" KOSOUND_MODULE_PATH "' host.log 2>err.txt)");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'),
              std::count(plain.output.begin(), plain.output.end(), '\n'))
        << "standard output holds the trace lines and the host's own, as without a recording";
    const std::vector<std::string> errors = readLines("err.txt");
    // Exactly one line, however many calls came after the failure; it also guards errors[0] below.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(c.message, 0), 0u) << errors[0];
    // The host's log must match that of the run without a recording.
    EXPECT_EQ(readLines("host.log"), readLines("plain.log"));
  }
}

}  // namespace
}  // namespace kosound::testing
