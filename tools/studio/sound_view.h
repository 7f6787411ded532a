// The page's view of one sound of the bank: asked for by its slot (never by
// a path), read with the plug-in's own reader, shown as its min/max envelope
// over a stretch of its length and, where the slot loops, its seam close up;
// and the audition the page asks for (one file alone, once or looping, at a
// rate of its choosing).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "audio/sound_bank.h"
#include "tools/analysis/finding_kind.h"
#include "tools/common/slot.h"

namespace kosound::studio {

constexpr int kMostColumns = 2000;  // of an envelope, in one answer
constexpr double kSeamMs = 5.0;     // either side of a loop's seam

struct WaveQuery {
  tools::Slot slot;
  double from = 0.0, to = -1.0;  // seconds; to < 0: the whole sound
  int columns = 800;
  bool original = false;  // the original a mend kept of the slot's file
};
// A query from its text values (table, index, from, to, columns, and
// original=1).
bool parseWaveQuery(const std::function<std::string(const char*)>& value, WaveQuery& query, std::string& reason);

// The view of a file of the bank as JSON: its format and length, the min and
// max of every column of from..to (all channels), and for a slot that loops
// the last and first kSeamMs of it (channels averaged). False with a reason
// when the file does not read.
bool waveViewJson(const std::string& file, const WaveQuery& query, bool loops, std::string& out, std::string& reason);

struct Audition {
  bool stop = false;
  tools::Slot slot;
  std::uint32_t rate = 0;  // Hz, kFrequencyMin to kFrequencyMax (a buffer's rates)
  bool loop = false;
  bool original = false;  // the original a mend kept, in place of the file
};
// {"stop":true} or {"table":"alarm","index":2,"rate":11025,"loop":true},
// with "original":true for the kept original (A/B).
bool parseAudition(const std::string& body, Audition& audition, std::string& reason);

// A mend asked for, of the file a slot plays: {"table":"alarm","index":2,
// "kind":"seam-dip"} (a kind --mend mends), or {"table":...,"index":...}
// to restore it.
struct MendAsk {
  tools::Slot slot;
  std::optional<analysis::FindingKind> kind;  // a restore has none
  bool wholeBank = false;  // a restore of every kept original ({"all": true}), as kosound-check --restore
};
bool parseMendAsk(const std::string& body, bool restore, MendAsk& ask, std::string& reason);

// The newest kept original of a bank's file ("sound/gun.wav":
// "sound/originals/gun.wav", or "sound/originals/gun~2.wav" once a new
// export was kept), or empty where none is kept.
std::string originalOf(const std::string& file);

}  // namespace kosound::studio
