// kosound-demo-bank DIR: writes the demo bank into DIR/sound/ and its
// configuration into DIR/plugin/sndTarnwick.cfg.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/demo_bank/demo_bank.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: kosound-demo-bank DIR\n");
    return 2;
  }
  std::string message;
  std::vector<kosound::tools::DemoSound> written;
  if (!kosound::tools::writeDemoBank(argv[1], message, &written)) {
    std::fprintf(stderr, "kosound-demo-bank: %s\n", message.c_str());
    return 1;
  }
  std::printf("wrote %zu sounds and plugin/sndTarnwick.cfg into %s\n", written.size(), argv[1]);
  return 0;
}
