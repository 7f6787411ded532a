/*
 * Finds changes in the bank by comparing its signature, a sorted text of file lines, between
 * looks. pending_ holds what the last look saw and signature_ what was last reported; a change is
 * reported when two looks in a row agree on it.
 */
#include "tools/studio/bank_watch.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <vector>

#include "audio/sound_bank.h"

namespace kosound::studio {

namespace fs = std::filesystem;

BankWatch::BankWatch() : signature_(bankSignature()), pending_(signature_) {}

// With A reported, a look that sees B only notes it; the next reports it if it sees B again, but
// waits once more if it sees C.
std::optional<std::string> BankWatch::changed(double seconds) {
  if (seconds - lastLook_ < 0.5) return std::nullopt;
  lastLook_ = seconds;
  const std::string now = bankSignature();
  if (now != pending_) {
    pending_ = now;
    return std::nullopt;
  }
  if (now == signature_) return std::nullopt;
  // What changed, by name.
  std::set<std::string> before, after;
  std::istringstream a(signature_), b(now);
  for (std::string line; std::getline(a, line);) before.insert(line);
  for (std::string line; std::getline(b, line);) after.insert(line);
  std::set<std::string> names;
  // A rewritten file differs in both sets, yet the set of names lists it once.
  for (const std::string& line : before)
    if (!after.count(line)) names.insert(line.substr(0, line.find('\t')));
  for (const std::string& line : after)
    if (!before.count(line)) names.insert(line.substr(0, line.find('\t')));
  std::string why;
  for (const std::string& name : names) why += (why.empty() ? "" : ", ") + name;
  signature_ = now;
  return why;
}

std::string bankSignature() {
  std::vector<std::string> lines;
  std::error_code error;
  auto add = [&](const fs::path& path) {
    // A file that can't be read gets no line, so a deletion shows as a change.
    const auto size = fs::file_size(path, error);
    if (error) return;
    const auto time = fs::last_write_time(path, error);
    if (error) return;
    lines.push_back(path.generic_string() + "\t" + std::to_string(size) + "\t" +
                    std::to_string(time.time_since_epoch().count()));
  };
  for (fs::directory_iterator it("sound", error), end; !error && it != end; it.increment(error))
    if (it->is_regular_file(error)) add(it->path());
  add(kConfigurationFile);
  // Directory order is unspecified; unsorted, an unchanged bank could look changed.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace kosound::studio
