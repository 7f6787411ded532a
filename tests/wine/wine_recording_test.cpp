// A flight recorded by KoSound.dll under Wine, driven by a Windows host of its
// own, read and rendered on Linux: the same calls as the host made, in order,
// the same counts by kind, the timed gun where the host's ticks put it. (The
// 32-bit DLLs fly it in the emulated machine: tests/vm/win32_vm_test.cpp.)
#include <gtest/gtest.h>

#include "tests/e2e/flight_check.h"

namespace kosound::testing {
namespace {

TEST(WineRecording, AFlightRecordedByTheDllRendersOnLinuxToTheSameCalls) {
  ScopedWorkDir dir;
  writeFlightBank(dir);
  std::filesystem::copy_file(KOSOUND_WIN_MODULE, dir.path() / "KoSound.dll");
  const ToolRun host = runTool(std::string("(KOSOUND_RECORD=flight.rec '") + KOSOUND_WINE_RUN + "' '" +
                               KOSOUND_WIN_FLIGHT_HOST + "' KoSound.dll host.log 2>err.txt)");
  ASSERT_EQ(host.status, 0) << host.output;
  EXPECT_NE(host.output.find("initialize 0x00000000"), std::string::npos) << host.output;
  checkRecordedFlight("flight.rec", "host.log", KOSOUND_REPLAY_PATH);
}

}  // namespace
}  // namespace kosound::testing
