/*
 * Keeps a tool's options and words as callbacks and runs them in the order their arguments stand,
 * until one settles the exit status. The tool registers its options and its word handler first,
 * then calls read, which gives no value when the tool should go on and a status when it should
 * stop. Callbacks run while later arguments are still unread, so what they did stays done even
 * when a later argument ends in status 2.
 */
#include "tools/common/command_line.h"

#include <cstdio>
#include <string>
#include <utility>

namespace kosound::tools {

CommandLine::CommandLine(std::string tool, std::function<void()> usage, std::string unknownWord)
    : tool_(std::move(tool)), usage_(std::move(usage)), unknownWord_(std::move(unknownWord)) {}

// The null value handler is what marks an option as standing alone: read tests it to choose its
// branch.
void CommandLine::flag(const char* name, Then then) { options_.push_back({name, std::move(then), nullptr}); }

void CommandLine::value(const char* name, ThenValue then) { options_.push_back({name, nullptr, std::move(then)}); }

void CommandLine::words(std::function<Word(const std::string&)> then) { words_ = std::move(then); }

void CommandLine::say(const std::string& what) const { std::fprintf(stderr, "%s: %s\n", tool_.c_str(), what.c_str()); }

std::optional<int> CommandLine::read(int argc, char** argv, const char* version) const {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const Option* option = nullptr;
    // The scan runs to the end, so of two options with one name the later registered wins.
    for (const Option& o : options_)
      if (o.name == arg) option = &o;
    if (option != nullptr && option->value) {
      if (i + 1 >= argc) return usage_(), 2;
      if (!option->value(argv[++i])) return 2;
      continue;
    }
    if (option != nullptr) {
      if (!option->flag()) return 2;
      continue;
    }
    if (arg == "--help" || arg == "-h") return usage_(), 0;
    if (arg == "--version") {
      std::printf("%s %s\n", tool_.c_str(), version);
      // The library a render's figures depend on, as the build took it.
      const std::string openAl = KOSOUND_OPENAL_BUILT;
      if (!openAl.empty())
        std::printf("renders on OpenAL Soft %s%s\n", openAl.c_str(),
                    openAl.rfind("1.19.", 0) == 0 ? ", the reference its figures follow"
                                                  : ", not 1.19.x, the reference its figures follow: they may differ");
      return 0;
    }
    // An argument that starts with a dash, even a lone "-", is Unknown without reaching the word
    // handler.
    const Word word = (!arg.empty() && arg[0] == '-') || !words_ ? Word::Unknown : words_(arg);
    if (word == Word::Refused) return 2;
    if (word == Word::Unknown) {
      say("unknown " + unknownWord_ + " " + arg);
      usage_();
      return 2;
    }
  }
  return std::nullopt;
}

}  // namespace kosound::tools
