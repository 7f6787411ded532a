// A headroom mend of a bank that dies at once after its K-th file is swapped
// in, as a SIGKILL or a power cut would leave it: for the tests of what the
// next run of a tool does with such a bank.
//   mend_cut_short BANK K
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "tools/analysis/mend.h"
#include "tools/check/check.h"
#include "tools/common/silenced_stdout.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mend_cut_short BANK K\n");
    return 2;
  }
  const int cutAfter = std::atoi(argv[2]);
  static int swapped = 0;
  static int limit = 0;
  limit = cutAfter;
  kosound::analysis::mendMoments().afterSwap = [](const std::string&) {
    if (++swapped == limit) _exit(9);
  };
  kosound::check::CheckOptions options;
  options.bank = argv[1];
  kosound::analysis::MendReport report;
  {
    kosound::tools::SilencedStdout quiet;
    report =
        kosound::analysis::mendBank(kosound::check::mendOptions(options), {}, kosound::analysis::FindingKind::Headroom);
  }
  std::fputs(kosound::analysis::formatMend(report).c_str(), stdout);
  return 0;  // never cut: fewer files than K were swapped
}
