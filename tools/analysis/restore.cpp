// kosound-check --restore and --restore --list: the newest kept original
// put back, checked against the record first, and the kept versions listed.
#include <algorithm>
#include <string>
#include <vector>

#include "tools/analysis/bank_files.h"
#include "tools/analysis/mend.h"
#include "tools/common/sha256.h"

namespace kosound::analysis {

using platform::FileIdentity;

namespace {

// One file put back from its newest kept version, under the bank's lock.
void restoreFile(MendingBank& bank, const std::string& name, bool named, MendedFile& restored) {
  auto fail = [&](const std::string& why) {
    restored.failed = true;
    restored.lines.push_back("not restored: " + why);
  };
  const std::string leaf = name.substr(6);
  std::vector<KeptVersion> versions;
  std::string reason;
  if (!bank.versions(leaf, versions, reason))
    return fail(reason + "; sound/" + printableName(leaf) + " is left as it is");
  if (versions.empty()) {
    restored.lines.push_back("no original kept in " + std::string(kOriginalsFolder));
    restored.failed = named;
    return;
  }
  const KeptVersion newest = versions.back();

  // The file in the bank now: it is what the last mend wrote, or a kept
  // version; anything else is the maker's and is kept before it goes.
  const FileIdentity there = bank.sound().look(leaf);
  FileIdentity was;
  std::vector<std::uint8_t> current;
  if (there.link) return fail("sound/" + printableName(leaf) + " is a link: the file it leads to is not written");
  if (there.exists && !there.regular) return fail("no regular file at sound/" + printableName(leaf));
  if (there.exists && !bank.readSettled(leaf, kSoundFileBytesMax, current, was, reason)) return fail(reason);
  // The newest version's bytes, checked again before they are moved in.
  std::vector<std::uint8_t> kept;
  FileIdentity keptId;
  if (!bank.readKept(newest, kept, keptId, reason))
    return fail(reason + "; sound/" + printableName(leaf) + " is left as it is");
  std::string keptFirst;
  if (there.exists && !bank.known(leaf, tools::sha256Hex(current.data(), current.size()))) {
    std::string keptName;
    if (!bank.keep(leaf, current, was, keptName, reason))
      return fail("sound/" + printableName(leaf) + " is not what the last mend wrote, and it could not be kept (" +
                  reason + ")");
    keptFirst = "sound/" + printableName(leaf) + " was not what the last mend wrote: kept first in " +
                std::string(kOriginalsFolder) + "/" + printableName(keptName);
    versions.push_back({keptName, "", 0, ""});
  }
  // A copy just kept first is recorded at once: the record names every
  // version there is, whatever happens next.
  if (!keptFirst.empty() && !bank.save(reason))
    return fail("the record of kept originals could not be written (" + reason + "): sound/" + printableName(leaf) +
                " is left as it is");
  if (!bank.restoreVersion(leaf, newest.file, was, there.exists, reason)) return fail(reason);
  restored.written = true;
  if (!keptFirst.empty()) restored.lines.push_back(keptFirst);
  restored.lines.push_back("restored from " + std::string(kOriginalsFolder) + "/" + printableName(newest.file) +
                           " (the kept copy moved into place");
  if (versions.size() > 1)
    restored.lines.back() += "; " + std::to_string(versions.size() - 1) + " kept still, see --restore --list";
  restored.lines.back() += ")";
}

}  // namespace

MendReport restoreBank(const MendOptions& options, const std::vector<std::string>& files) {
  MendReport out;
  MendingBank bank;
  std::string reason;
  if (!bank.enter(options.bank, false, options.waitMs, options.tool, reason)) {
    out.files.push_back({std::string(kOriginalsFolder), "", false, true, {}, {"not restored: " + reason}});
    ++out.failures;
    return out;
  }
  sayEntering(bank, files.empty(), out);
  std::vector<std::string> names;
  if (files.empty()) {
    for (const std::string& leaf : bank.keptFiles()) names.push_back("sound/" + leaf);
    if (names.empty() && bank.distrusted().empty())
      out.files.push_back({std::string(kOriginalsFolder), "", false, false, {}, {"no original kept"}});
  }
  for (const std::string& name : bankSoundNames(files, out)) names.push_back(name);
  for (const std::string& name : names) {
    MendedFile restored;
    restored.file = name;
    restoreFile(bank, name, !files.empty(), restored);
    if (restored.failed) ++out.failures;
    out.files.push_back(std::move(restored));
  }
  // The record once, for the whole run: a restore cut short before it is
  // written is read right by the next (a version gone whose bytes stand in
  // the bank was moved there).
  if (!bank.save(reason)) {
    out.files.push_back({std::string(kOriginalsFolder) + "/record.json",
                         "",
                         false,
                         true,
                         {},
                         {"the record of kept originals could not be written: " + reason}});
    ++out.failures;
  }
  bank.tidy();
  return out;
}

MendReport listKept(const MendOptions& options, const std::vector<std::string>& files) {
  MendReport out;
  out.listing = true;
  MendingBank bank;
  std::string reason;
  if (!bank.enter(options.bank, false, options.waitMs, options.tool, reason, true)) {
    out.files.push_back({std::string(kOriginalsFolder), "", false, true, {}, {reason}});
    ++out.failures;
    return out;
  }
  sayEntering(bank, files.empty(), out);
  std::vector<std::string> names;
  if (files.empty())
    for (const std::string& leaf : bank.keptFiles()) names.push_back("sound/" + leaf);
  for (const std::string& name : bankSoundNames(files, out)) names.push_back(name);
  if (names.empty() && (!files.empty() || bank.distrusted().empty()))
    out.files.push_back({std::string(kOriginalsFolder), "", false, false, {}, {"no original kept"}});
  for (const std::string& name : names) {
    MendedFile listed;
    listed.file = name;
    std::vector<KeptVersion> versions;
    if (!bank.versions(name.substr(6), versions, reason)) {
      listed.failed = true;
      listed.lines.push_back(reason);
      ++out.failures;
    } else if (versions.empty()) {
      listed.lines.push_back("no original kept");
    }
    if (!versions.empty()) ++out.listed;
    for (std::size_t i = 0; i < versions.size(); ++i)
      listed.lines.push_back(std::string(kOriginalsFolder) + "/" + printableName(versions[i].file) + "  " +
                             std::to_string(versions[i].bytes) + " bytes, kept " + versions[i].kept +
                             (i + 1 == versions.size() ? "  (the newest: --restore puts it back)" : ""));
    out.files.push_back(std::move(listed));
  }
  return out;
}

}  // namespace kosound::analysis
