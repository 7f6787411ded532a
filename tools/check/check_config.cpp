// kosound-check's configuration: every line through the plug-in's own
// reader, and what it does or why it does nothing.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

#include "profile/vehicle_configuration.h"
#include "state/power_history.h"
#include "tools/check/check_parts.h"

namespace kosound::check {

namespace {

namespace fs = std::filesystem;

std::string joinWords(const ConfigWord (&words)[4]) {
  std::string s;
  for (const ConfigWord& w : words) s += std::string(s.empty() ? "" : ", ") + w.word;
  return s;
}

int editDistance(const std::string& a, const std::string& b) {
  std::vector<int> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const int up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// Whether an integer token reads whole (an optional sign and digits), or only
// its leading digits count ("1e99", "12abc", "1.5").
bool readsWhole(const std::string& token) {
  std::size_t i = token.empty() || (token[0] != '+' && token[0] != '-') ? 0 : 1;
  if (i == token.size()) return false;
  for (; i < token.size(); ++i)
    if (token[i] < '0' || token[i] > '9') return false;
  return true;
}

}  // namespace

const char* engineName(int type) { return kEngineNames[type]; }

namespace {

// The lines of one configuration file explained as the plug-in's reader
// gives them, one line kind a function; none is kept: a long file's report
// costs only its findings, and a run of comment lines is one.
class ConfigExplainer {
 public:
  ConfigExplainer(const std::string& path, CheckReport& report) : path_(path), report_(report) {}

  void line(const ConfigLine& line) {
    noteBinary(line);
    noteUtf16(line);
    if (line.kind == ConfigLineKind::NoToken) return;
    Finding f;
    f.where = path_ + ":" + std::to_string(line.number);
    for (const std::string& t : line.tokens) f.subject += (f.subject.empty() ? "" : " ") + t;
    switch (line.kind) {
      case ConfigLineKind::NoToken: return;
      case ConfigLineKind::TooLong: tooLong(line, f); break;
      case ConfigLineKind::NotKeyword: notKeyword(line, f); break;
      case ConfigLineKind::TooFewTokens: tooFewTokens(line, f); break;
      case ConfigLineKind::JetAverage: jetAverage(line, f); break;
      case ConfigLineKind::EngineType: engineType(line, f); break;
      case ConfigLineKind::EngineWordUnknown: engineWordUnknown(line, f); break;
      case ConfigLineKind::MachineGun: machineGun(line, f); break;
      case ConfigLineKind::GunWordUnknown: gunWordUnknown(line, f); break;
    }
    if (line.tokens.size() > 2 && line.tokens[2] != line.name && !line.name.empty() &&
        (line.kind == ConfigLineKind::EngineType || line.kind == ConfigLineKind::MachineGun))
      f.text += " (the name is read as " + line.name + ")";
    add(line, std::move(f));
  }

  // What the file as a whole does: not read at all, not text, cut at the
  // most the plug-in reads, a name in two sets of one table.
  void notRead(const ConfigReport& config, bool given) {
    const bool missing = config.refusal == platform::FileRefusal::Missing;
    Finding f{path_, "", "", given || !missing,
              missing ? (given ? LineStatus::Missing : LineStatus::Note) : LineStatus::Refused};
    f.text = missing ? "no configuration file"
                     : std::string("the configuration is not read: ") + platform::describeFileRefusal(config.refusal);
    f.text += ": every vehicle keeps the host's engine sound and the standard gun, looping";
    if (f.problem) ++report_.problems;
    report_.config.push_back(f);
  }
  void notText() {
    if (binaryLines_ == 0 || utf16_) return;
    Finding f{path_, "", "", true, LineStatus::Ignored};
    f.text = "the file is not text: " + std::to_string(binaryLines_) +
             (binaryLines_ == 1 ? " line holds" : " lines hold") +
             " bytes no text file holds (control bytes), the first at line " + std::to_string(firstBinaryLine_) +
             "; the plug-in reads only what lines it finds keywords on: is this the configuration file?";
    ++report_.problems;
    report_.config.insert(report_.config.begin(), f);
  }
  void cut(const ConfigReport& config) {
    if (config.cutAtLine <= 0) return;
    Finding f{path_, "", "", true, LineStatus::Ignored};
    f.text = "the file is " + std::to_string(config.fileSize) + " bytes, more than the " +
             std::to_string(kConfigurationBytesMax) + " the plug-in reads: line " + std::to_string(config.cutAtLine) +
             " (cut there) and every line after it are ignored";
    ++report_.problems;
    report_.config.push_back(f);
  }
  // A name in two sets of one table: the lowest type wins.
  void namesInTwoSets() {
    for (const auto* sets : {&engineSets_, &gunSets_}) {
      for (const auto& [name, types] : *sets) {
        std::set<int> distinct(types.begin(), types.end());
        if (distinct.size() < 2) continue;
        const bool engine = sets == &engineSets_;
        Finding f{path_, name, "", true, LineStatus::Ignored};
        std::string all;
        for (int t : distinct) all += (all.empty() ? "" : ", ") + std::to_string(t);
        f.text = name + " stands in " + (engine ? "engine" : "gun") + " types " + all + "; type " +
                 std::to_string(*distinct.begin()) + " wins, the others do nothing";
        ++report_.problems;
        report_.config.push_back(f);
      }
    }
  }

 private:
  static void ignored(Finding& f, std::string text) {
    f.status = LineStatus::Ignored;
    f.problem = true;
    f.text = std::move(text);
  }

  // Lines with bytes no text file holds (control bytes but tab and the line
  // ends): a file that is not text at all, said once.
  void noteBinary(const ConfigLine& line) {
    const bool binary = std::any_of(line.tokens.begin(), line.tokens.end(), [](const std::string& t) {
      return std::any_of(t.begin(), t.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t' && b != '\r') || b == 0x7F;
      });
    });
    if (binary && binaryLines_++ == 0) firstBinaryLine_ = line.number;
  }

  // A text editor's encodings that the plug-in, reading bytes, cannot see
  // through: said once, at the top.
  void noteUtf16(const ConfigLine& line) {
    if (line.number != 1 || line.tokens.empty() ||
        (line.tokens[0].rfind("\xFF\xFE", 0) != 0 && line.tokens[0].rfind("\xFE\xFF", 0) != 0))
      return;
    utf16_ = true;
    report_.config.push_back({path_, "",
                              "the file is UTF-16 (it starts with a UTF-16 byte-order mark): the plug-in "
                              "reads bytes, so none of its lines means anything to it; save it as plain "
                              "text (ASCII or UTF-8)",
                              true, LineStatus::Ignored});
    ++report_.problems;
  }

  void tooLong(const ConfigLine& line, Finding& f) {
    ignored(f, "a line of " + std::to_string(line.length) + " bytes, longer than the " +
                   std::to_string(kConfigLineBytesMax) + " the plug-in reads: ignored whole");
  }

  void notKeyword(const ConfigLine& line, Finding& f) {
    const std::string& keyword = line.tokens[0];
    // What the keyword would be without a byte-order mark or the zero
    // bytes of UTF-16, which the plug-in reads as part of the word.
    std::string bare = keyword;
    const bool bom = line.number == 1 && bare.rfind("\xEF\xBB\xBF", 0) == 0;
    if (bom) bare.erase(0, 3);
    const bool zeros = bare.find('\0') != std::string::npos;
    bare.erase(std::remove(bare.begin(), bare.end(), '\0'), bare.end());
    const std::string near = nearestKeyword(keyword);
    if ((bom || zeros) && !nearestKeyword(bare).empty()) {
      ignored(f, bom ? "the line starts with a UTF-8 byte-order mark, which the plug-in reads as part of the first "
                       "word, so it finds no keyword: the line is ignored; save the file as UTF-8 without a "
                       "signature (BOM)"
                     : "the line holds zero bytes (a UTF-16 file?), which the plug-in reads as part of the word, "
                       "so it finds no keyword: the line is ignored; save the file as plain text");
    } else if (near.empty()) {
      f.status = LineStatus::Comment;
      f.text = "no keyword: a comment";
    } else {
      ignored(f, "unknown keyword '" + keyword + "', the line is ignored (did you mean " + near + "?)");
    }
  }

  void tooFewTokens(const ConfigLine& line, Finding& f) {
    const std::string& keyword = line.tokens[0];
    ignored(f, "too few words: " + keyword +
                   (keyword == "JETMOVEAVE" ? " takes a number" : " takes a word and a vehicle name") +
                   ", the line is ignored");
  }

  void jetAverage(const ConfigLine& line, Finding& f) {
    f.text = "the jet power is averaged over the last " + std::to_string(line.jetAverageLength) + " requests";
    // The line takes, but not as written: a problem, so that it is seen.
    if (line.jetAverageLength > static_cast<std::int32_t>(PowerHistory::kMaxValues)) {
      f.problem = true;
      f.text = "the jet power is averaged over the last " + std::to_string(PowerHistory::kMaxValues) +
               " requests, the most the plug-in keeps (" + line.tokens[1] + " asked)";
    }
    if (!readsWhole(line.tokens[1])) {
      f.problem = true;
      f.text += " ('" + line.tokens[1] + "' reads as " + std::to_string(line.jetAverageLength) +
                ": only its leading digits count)";
    }
    if (line.jetAverageLength <= 0)
      ignored(f,
              "JETMOVEAVE of " + std::to_string(line.jetAverageLength) +
                  (line.jetAverageLength == 0 ? ": no average, each jet request is used as it comes"
                                              : ": negative, read as a huge count (the average is capped at 65536)"));
  }

  void engineType(const ConfigLine& line, Finding& f) {
    f.text = line.name + " plays the " + engineName(line.type) + " engine sound (" + std::to_string(line.type) + ")";
    engineSets_[line.name].push_back(line.type);
    if (line.alreadyInSet) f.text += " (already said above)";
  }

  void engineWordUnknown(const ConfigLine& line, Finding& f) {
    ignored(f, "'" + line.tokens[1] + "' is no engine word (words: " + joinWords(kEngineWords) +
                   "; case matters), the line does nothing");
  }

  void machineGun(const ConfigLine& line, Finding& f) {
    f.text = line.name + " fires gun sound " + std::to_string(line.type) + " (" + line.tokens[1] + ")";
    gunSets_[line.name].push_back(line.type);
    if (line.hasInterval)
      interval(line, f);
    else
      f.text += ", looping while it fires";
  }

  void gunWordUnknown(const ConfigLine& line, Finding& f) {
    ignored(f, "'" + line.tokens[1] + "' is no gun word (words: " + joinWords(kGunWords) +
                   "; case matters): " + line.name + " keeps the standard gun");
    if (line.hasInterval) interval(line, f);
  }

  // A MACHINEGUN line's interval: the first read for a name counts.
  void interval(const ConfigLine& line, Finding& f) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%d ms", line.intervalMs);
    if (!line.intervalKept) {
      f.problem = true;
      f.text += "; the interval " + line.tokens[3] + " is ignored: the first one read for " + line.name + " (line " +
                std::to_string(firstInterval_[line.name]) + ") stays";
      return;
    }
    firstInterval_[line.name] = line.number;
    if (line.intervalMs == 0) {
      f.problem = true;
      f.text += "; the interval '" + line.tokens[3] + "' reads as 0 ms: the gun loops, and no later interval for " +
                line.name + " counts";
    } else if (line.intervalMs < 0) {
      f.problem = true;
      f.text += "; the interval " + line.tokens[3] + " is negative (" + seconds +
                "): read as a wait of about 49 days, the gun fires once";
    } else if (line.intervalMs == std::numeric_limits<std::int32_t>::max()) {
      f.problem = true;
      f.text += "; the interval " + line.tokens[3] +
                " s is more than an interval holds: read as 2147483647 ms (about 24.9 days), the gun fires once";
    } else {
      f.text += std::string(", single shots every ") + seconds;
    }
  }

  // A line's finding into the report; a comment right after a comment
  // joins its run.
  void add(const ConfigLine& line, Finding&& f) {
    if (f.status == LineStatus::Comment && !report_.config.empty() &&
        report_.config.back().status == LineStatus::Comment && commentRunEnd_ == line.number - 1) {
      Finding& run = report_.config.back();
      run.where = path_ + ":" + std::to_string(commentRunStart_) + "-" + std::to_string(line.number);
      run.subject = std::to_string(line.number - commentRunStart_ + 1) + " lines";
      run.text = "no keyword: comments";
      commentRunEnd_ = line.number;
      return;
    }
    if (f.status == LineStatus::Comment) commentRunStart_ = commentRunEnd_ = line.number;
    if (f.problem) ++report_.problems;
    report_.config.push_back(std::move(f));
  }

  const std::string& path_;
  CheckReport& report_;
  std::map<std::string, std::vector<int>> engineSets_, gunSets_;  // which sets hold each name
  std::map<std::string, int> firstInterval_;
  int commentRunStart_ = 0, commentRunEnd_ = 0;
  int binaryLines_ = 0, firstBinaryLine_ = 0;
  bool utf16_ = false;
};

}  // namespace

void checkConfig(const CheckOptions& options, CheckReport& report, VehicleProfileTables& tables,
                 std::int32_t& jetAverageLength) {
  const std::string path =
      options.configGiven ? options.config
                          : (fs::path(options.bank) / kConfigurationFile).make_preferred().string();  // one separator
  ConfigExplainer explain(path, report);
  ConfigReport config;
  config.onLine = [&](ConfigLine&& line) { explain.line(line); };
  readVehicleConfiguration(path.c_str(), tables, jetAverageLength, &config);
  if (!config.opened) return explain.notRead(config, options.configGiven);
  explain.notText();
  explain.cut(config);
  explain.namesInTwoSets();
}

std::string nearestKeyword(const std::string& token) {
  static const char* const keywords[] = {"JETMOVEAVE", "ENGINETYPE", "MACHINEGUN"};
  std::string upper = token;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  for (const char* k : keywords)
    if (editDistance(upper, k) <= 2) return k;
  return {};
}

}  // namespace kosound::check
