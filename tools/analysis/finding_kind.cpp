/*
 * Finds and lists kinds by scanning kFindingKinds, whose order is checked at compile time.
 */
#include "tools/analysis/finding_kind.h"

namespace kosound::analysis {

namespace {
// kindName and mendable index the table by the enum's value, so a misplaced row would answer for
// another kind.
constexpr bool everyKindInItsPlace() {
  int i = 0;
  for (const FindingKindName& k : kFindingKinds)
    if (static_cast<int>(k.kind) != i++) return false;
  // Catches rows missing at the end; Headroom must stay the last enumerator.
  return i == static_cast<int>(FindingKind::Headroom) + 1;
}
static_assert(everyKindInItsPlace(), "kFindingKinds: every kind once, in the enum's order");
}  // namespace

std::optional<FindingKind> kindNamed(const std::string& name) {
  // The match is exact, letter case included.
  for (const FindingKindName& k : kFindingKinds)
    if (name == k.name) return k.kind;
  return std::nullopt;
}

std::string kindNames(bool mendableOnly) {
  std::string out;
  for (const FindingKindName& k : kFindingKinds) {
    if (mendableOnly && !k.mendable) continue;
    out += (out.empty() ? "" : ", ") + std::string(k.name);
  }
  return out;
}

}  // namespace kosound::analysis
