// kosound-check's configuration: every line through the plug-in's own
// reader, and what it does or why it does nothing.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>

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

void checkConfig(const CheckOptions& options, CheckReport& report, VehicleProfileTables& tables,
                 std::int32_t& jetAverageLength) {
  const std::string path =
      options.configGiven ? options.config : (fs::path(options.bank) / kConfigurationFile).string();
  // The lines are explained as they are read, none kept: a long file's
  // report costs only its findings, and a run of comment lines is one.
  ConfigReport config;
  std::map<std::string, std::vector<int>> engineSets, gunSets;  // which sets hold each name
  std::map<std::string, int> firstInterval;
  int commentRunStart = 0, commentRunEnd = 0;
  // Lines with bytes no text file holds (control bytes but tab and the line
  // ends): a file that is not text at all, said once.
  int binaryLines = 0, firstBinaryLine = 0;
  bool utf16 = false;
  config.onLine = [&](ConfigLine&& line) {
    const bool binary = std::any_of(line.tokens.begin(), line.tokens.end(), [](const std::string& t) {
      return std::any_of(t.begin(), t.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t' && b != '\r') || b == 0x7F;
      });
    });
    if (binary && binaryLines++ == 0) firstBinaryLine = line.number;
    // A text editor's encodings that the plug-in, reading bytes, cannot see
    // through: said once, at the top.
    if (line.number == 1 && !line.tokens.empty() &&
        (line.tokens[0].rfind("\xFF\xFE", 0) == 0 || line.tokens[0].rfind("\xFE\xFF", 0) == 0)) {
      utf16 = true;
      report.config.push_back({path, "", "the file is UTF-16 (it starts with a UTF-16 byte-order mark): the plug-in "
                                        "reads bytes, so none of its lines means anything to it; save it as plain text "
                                        "(ASCII or UTF-8)", true, "ignored"});
      ++report.problems;
    }
    Finding f;
    f.where = path + ":" + std::to_string(line.number);
    for (const std::string& t : line.tokens) f.subject += (f.subject.empty() ? "" : " ") + t;
    f.status = "takes";
    const std::string keyword = line.tokens.empty() ? "" : line.tokens[0];
    switch (line.kind) {
      case ConfigLineKind::NoToken: return;
      case ConfigLineKind::TooLong:
        f.status = "ignored";
        f.problem = true;
        f.text = "a line of " + std::to_string(line.length) + " bytes, longer than the " +
                 std::to_string(kConfigLineBytesMax) + " the plug-in reads: ignored whole";
        break;
      case ConfigLineKind::NotKeyword: {
        // What the keyword would be without a byte-order mark or the zero
        // bytes of UTF-16, which the plug-in reads as part of the word.
        std::string bare = keyword;
        const bool bom = line.number == 1 && bare.rfind("\xEF\xBB\xBF", 0) == 0;
        if (bom) bare.erase(0, 3);
        const bool zeros = bare.find('\0') != std::string::npos;
        bare.erase(std::remove(bare.begin(), bare.end(), '\0'), bare.end());
        const std::string near = nearestKeyword(keyword);
        if ((bom || zeros) && !nearestKeyword(bare).empty()) {
          f.status = "ignored";
          f.problem = true;
          f.text = bom ? "the line starts with a UTF-8 byte-order mark, which the plug-in reads as part of the first "
                         "word, so it finds no keyword: the line is ignored; save the file as UTF-8 without a "
                         "signature (BOM)"
                       : "the line holds zero bytes (a UTF-16 file?), which the plug-in reads as part of the word, "
                         "so it finds no keyword: the line is ignored; save the file as plain text";
        } else if (near.empty()) {
          f.status = "comment";
          f.text = "no keyword: a comment";
        } else {
          f.status = "ignored";
          f.problem = true;
          f.text = "unknown keyword '" + keyword + "', the line is ignored (did you mean " + near + "?)";
        }
        break;
      }
      case ConfigLineKind::TooFewTokens:
        f.status = "ignored";
        f.problem = true;
        f.text = "too few words: " + keyword +
                 (keyword == "JETMOVEAVE" ? " takes a number" : " takes a word and a vehicle name") +
                 ", the line is ignored";
        break;
      case ConfigLineKind::JetAverage:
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
        if (line.jetAverageLength <= 0) {
          f.problem = true;
          f.status = "ignored";
          f.text = "JETMOVEAVE of " + std::to_string(line.jetAverageLength) +
                   (line.jetAverageLength == 0 ? ": no average, each jet request is used as it comes"
                                               : ": negative, read as a huge count (the average is capped at 65536)");
        }
        break;
      case ConfigLineKind::EngineType:
        f.text = line.name + " plays the " + engineName(line.type) + " engine sound (" + std::to_string(line.type) + ")";
        engineSets[line.name].push_back(line.type);
        if (line.alreadyInSet) f.text += " (already said above)";
        break;
      case ConfigLineKind::EngineWordUnknown:
        f.status = "ignored";
        f.problem = true;
        f.text = "'" + line.tokens[1] + "' is no engine word (words: " + joinWords(kEngineWords) +
                 "; case matters), the line does nothing";
        break;
      case ConfigLineKind::MachineGun:
      case ConfigLineKind::GunWordUnknown:
        if (line.kind == ConfigLineKind::MachineGun) {
          f.text = line.name + " fires gun sound " + std::to_string(line.type) + " (" + line.tokens[1] + ")";
          gunSets[line.name].push_back(line.type);
        } else {
          f.status = "ignored";
          f.problem = true;
          f.text = "'" + line.tokens[1] + "' is no gun word (words: " + joinWords(kGunWords) +
                   "; case matters): " + line.name + " keeps the standard gun";
        }
        if (line.hasInterval) {
          char seconds[64];
          std::snprintf(seconds, sizeof seconds, "%d ms", line.intervalMs);
          if (!line.intervalKept) {
            f.problem = true;
            f.text += "; the interval " + line.tokens[3] + " is ignored: the first one read for " + line.name +
                      " (line " + std::to_string(firstInterval[line.name]) + ") stays";
          } else {
            firstInterval[line.name] = line.number;
            if (line.intervalMs == 0) {
              f.problem = true;
              f.text += "; the interval '" + line.tokens[3] +
                        "' reads as 0 ms: the gun loops, and no later interval for " + line.name + " counts";
            } else if (line.intervalMs < 0) {
              f.problem = true;
              f.text += "; the interval " + line.tokens[3] + " is negative (" + seconds +
                        "): read as a wait of about 49 days, the gun fires once";
            } else if (line.intervalMs == std::numeric_limits<std::int32_t>::max()) {
              f.problem = true;
              f.text += "; the interval " + line.tokens[3] +
                        " s is more than an interval holds: read as 2147483647 ms (about 24.9 days), the gun fires "
                        "once";
            } else {
              f.text += std::string(", single shots every ") + seconds;
            }
          }
        } else if (line.kind == ConfigLineKind::MachineGun) {
          f.text += ", looping while it fires";
        }
        break;
    }
    if (line.tokens.size() > 2 && line.tokens[2] != line.name && !line.name.empty() &&
        (line.kind == ConfigLineKind::EngineType || line.kind == ConfigLineKind::MachineGun))
      f.text += " (the name is read as " + line.name + ")";
    if (f.status == "comment" && !report.config.empty() && report.config.back().status == "comment" &&
        commentRunEnd == line.number - 1) {
      Finding& run = report.config.back();
      run.where = path + ":" + std::to_string(commentRunStart) + "-" + std::to_string(line.number);
      run.subject = std::to_string(line.number - commentRunStart + 1) + " lines";
      run.text = "no keyword: comments";
      commentRunEnd = line.number;
      return;
    }
    if (f.status == "comment") commentRunStart = commentRunEnd = line.number;
    if (f.problem) ++report.problems;
    report.config.push_back(std::move(f));
  };
  readVehicleConfiguration(path.c_str(), tables, jetAverageLength, &config);
  if (!config.opened) {
    const bool missing = config.refusal == platform::FileRefusal::Missing;
    Finding f{path, "", "", options.configGiven || !missing, missing ? (options.configGiven ? "missing" : "note") : "refused"};
    f.text = missing ? "no configuration file"
                     : std::string("the configuration is not read: ") + platform::describeFileRefusal(config.refusal);
    f.text += ": every vehicle keeps the host's engine sound and the standard gun, looping";
    if (f.problem) ++report.problems;
    report.config.push_back(f);
    return;
  }
  if (binaryLines > 0 && !utf16) {
    Finding f{path, "", "", true, "ignored"};
    f.text = "the file is not text: " + std::to_string(binaryLines) + (binaryLines == 1 ? " line holds" : " lines hold") +
             " bytes no text file holds (control bytes), the first at line " + std::to_string(firstBinaryLine) +
             "; the plug-in reads only what lines it finds keywords on: is this the configuration file?";
    ++report.problems;
    report.config.insert(report.config.begin(), f);
  }
  if (config.cutAtLine > 0) {
    Finding f{path, "", "", true, "ignored"};
    f.text = "the file is " + std::to_string(config.fileSize) + " bytes, more than the " +
             std::to_string(kConfigurationBytesMax) + " the plug-in reads: line " + std::to_string(config.cutAtLine) +
             " (cut there) and every line after it are ignored";
    ++report.problems;
    report.config.push_back(f);
  }
  // A name in two sets of one table: the lowest type wins.
  for (const auto* sets : {&engineSets, &gunSets}) {
    for (const auto& [name, types] : *sets) {
      std::set<int> distinct(types.begin(), types.end());
      if (distinct.size() < 2) continue;
      const bool engine = sets == &engineSets;
      Finding f{path, name, "", true, "ignored"};
      std::string all;
      for (int t : distinct) all += (all.empty() ? "" : ", ") + std::to_string(t);
      f.text = name + " stands in " + (engine ? "engine" : "gun") + " types " + all + "; type " +
               std::to_string(*distinct.begin()) + " wins, the others do nothing";
      ++report.problems;
      report.config.push_back(f);
    }
  }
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
