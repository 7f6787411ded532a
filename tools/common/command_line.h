// A tool's command line, read one way for every tool: its options, each
// taking a value or none, its other words where it takes them, and --help,
// -h and --version for all. A usage error exits 2 with the usage, an option
// that refuses its value exits 2 with its own words.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kosound::tools {

class CommandLine {
 public:
  // tool: the name its messages start with; usage: prints the usage to
  // standard error; unknownWord: what an unknown option is called in the
  // message ("argument", "option").
  CommandLine(std::string tool, std::function<void()> usage, std::string unknownWord = "argument");

  // What an option or a word does when it is read: false when it refuses
  // (having said why, and printed the usage where it should).
  using Then = std::function<bool()>;
  using ThenValue = std::function<bool(const std::string&)>;
  void flag(const char* name, Then then);
  void value(const char* name, ThenValue then);
  // A word that is no option; what it does returns Taken, Unknown (the
  // tool takes no such word here) or Refused (said why).
  enum class Word { Taken, Unknown, Refused };
  void words(std::function<Word(const std::string&)> then);

  // Reads the command line: nothing when the tool is to run, else the exit
  // status (0 after --help or --version).
  std::optional<int> read(int argc, char** argv, const char* version) const;

  // Says "tool: what" on standard error, for an option's own refusal.
  void say(const std::string& what) const;
  void usage() const { usage_(); }

 private:
  struct Option {
    std::string name;
    Then flag;
    ThenValue value;
  };
  std::string tool_;
  std::function<void()> usage_;
  std::string unknownWord_;
  std::vector<Option> options_;
  std::function<Word(const std::string&)> words_;
};

}  // namespace kosound::tools
