// kosound-studio's session in the process, on the null device: what the page
// is answered before the frame loop has run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/wav_builder.h"
#include "tools/common/silenced_stdout.h"
#include "tools/demo_bank/demo_bank.h"
#include "tools/studio/session.h"

namespace kosound::testing {
namespace {

// The studio prints its address once the session has started: the first
// state the page asks for then holds every field, with no frame run yet.
TEST(StudioSession, TheStateHoldsEveryFieldOnceStartedBeforeAnyFrame) {
  ScopedWorkDir dir;
  std::string message;
  ASSERT_TRUE(tools::writeDemoBank(dir.path().string(), message)) << message;
  studio::StudioSession session(
      nullDeviceFactory(), [] { return 0u; }, "");
  {
    tools::SilencedStdout quiet;
    ASSERT_EQ(session.start(), 0);
  }
  const nlohmann::json state = nlohmann::json::parse(session.stateJson());
  for (const char* field : {"initialize", "frames", "voices", "history", "events", "vehicles", "profile", "requests",
                            "reloads", "checkedReload", "playback", "audition"})
    EXPECT_TRUE(state.contains(field)) << field << " missing: " << state.dump();
  EXPECT_EQ(state.value("frames", -1), 0);
  EXPECT_EQ(state.value("checkedReload", -1), 0) << "the first check is made before the page is served";
  EXPECT_FALSE(state["voices"].empty());
  session.finish();
}

}  // namespace
}  // namespace kosound::testing
