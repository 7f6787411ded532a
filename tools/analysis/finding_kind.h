// The kinds of finding about a sound or the bank's mix, with the names the
// reports, the JSON, --fail-on and the page give them, in one table.
#pragma once

#include <optional>
#include <string>

namespace kosound::analysis {

enum class FindingKind {
  NotNumbers,
  Clipping,
  FlatTops,
  HeldSamples,
  Dc,
  Loudness,
  SeamJump,
  SeamDip,
  HardStart,
  HardEnd,
  LateHead,
  Headroom,  // the bank's mix, not one sound
};

struct FindingKindName {
  FindingKind kind;
  const char* name;  // stable for scripts
  bool mendable;     // a kind --mend mends (where the finding says it can)
};
// Every kind, in the order the help lists them, the bank's headroom last.
constexpr FindingKindName kFindingKinds[] = {
    {FindingKind::NotNumbers, "not-numbers", false},
    {FindingKind::Clipping, "clipping", false},
    {FindingKind::FlatTops, "flat-tops", false},
    {FindingKind::HeldSamples, "held-samples", false},
    {FindingKind::Dc, "dc", true},
    {FindingKind::Loudness, "loudness", true},
    {FindingKind::SeamJump, "seam-jump", true},
    {FindingKind::SeamDip, "seam-dip", true},
    {FindingKind::HardStart, "hard-start", true},
    {FindingKind::HardEnd, "hard-end", true},
    {FindingKind::LateHead, "late-head", true},
    {FindingKind::Headroom, "headroom", true},
};

constexpr const char* kindName(FindingKind kind) { return kFindingKinds[static_cast<int>(kind)].name; }
inline std::string kindName(std::optional<FindingKind> kind) { return kind ? kindName(*kind) : ""; }
constexpr bool mendable(FindingKind kind) { return kFindingKinds[static_cast<int>(kind)].mendable; }
// A kind from its name; nullopt for a name no kind has.
std::optional<FindingKind> kindNamed(const std::string& name);
// The kinds by name, as a refusal lists them: "dc, loudness, ...".
std::string kindNames(bool mendableOnly);

}  // namespace kosound::analysis
