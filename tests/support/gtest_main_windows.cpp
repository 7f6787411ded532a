// The Windows builds' test main. GoogleTest's own printer also hands every
// failure and skip to OutputDebugStringA, which on Windows raises an exception
// for a debugger to catch; under Wine on QEMU's user-mode emulator that
// exception's dispatch is what kills the 32-bit process, right after the
// first failure or skip. This printer writes the same lines to standard
// output and nothing else.
#include <gtest/gtest.h>

#include <cstdio>

namespace {

class PlainPrinter final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& info) override {
    std::printf("[ RUN      ] %s.%s\n", info.test_suite_name(), info.name());
    std::fflush(stdout);
  }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    const char* kind = result.skipped() ? "Skipped" : result.failed() ? "Failure" : "Success";
    if (result.file_name() != nullptr)
      std::printf("%s:%d: %s\n%s\n", result.file_name(), result.line_number(), kind, result.message());
    else
      std::printf("%s\n%s\n", kind, result.message());
    std::fflush(stdout);
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    const ::testing::TestResult& r = *info.result();
    const char* tag = r.Skipped() ? "[  SKIPPED ]" : r.Failed() ? "[  FAILED  ]" : "[       OK ]";
    std::printf("%s %s.%s (%lld ms)\n", tag, info.test_suite_name(), info.name(),
                static_cast<long long>(r.elapsed_time()));
    std::fflush(stdout);
  }
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    std::printf("[==========] %d tests ran.\n", unit.test_to_run_count());
    std::printf("[  PASSED  ] %d tests.\n", unit.successful_test_count());
    if (unit.skipped_test_count() > 0) std::printf("[  SKIPPED ] %d tests.\n", unit.skipped_test_count());
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
      const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
      for (int j = 0; j < suite.total_test_count(); ++j) {
        const ::testing::TestInfo& info = *suite.GetTestInfo(j);
        if (info.should_run() && info.result()->Failed())
          std::printf("[  FAILED  ] %s.%s\n", suite.name(), info.name());
      }
    }
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  delete listeners.Release(listeners.default_result_printer());
  listeners.Append(new PlainPrinter);
  return RUN_ALL_TESTS();
}
