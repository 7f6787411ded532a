// kosound-check --mend: every mendable finding of a file, or the headroom in
// every file at once, mended in memory, measured again, then written.
#include "tools/analysis/mend.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "audio/wave_data.h"
#include "tools/common/sha256.h"
#include "tools/analysis/bank_files.h"
#include "tools/common/levels.h"

namespace kosound::analysis {

namespace {

using tools::dbfs;

std::size_t framesOf(double ms, std::uint32_t rate) {
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(ms * rate / 1000.0)));
}

// What a finding that is not mended needs instead.
const char* insteadOf(FindingKind kind) {
  if (kind == FindingKind::Clipping || kind == FindingKind::FlatTops)
    return "not mended: a gain or a filter would only hide the flattened crests; go back to the recording before "
           "the clipping and export it again below full scale (or Audacity's Effect > Clip Fix, then lower it)";
  if (kind == FindingKind::NotNumbers) return "not mended: the file is damaged; export it again from the editor";
  return "not mended";
}

using platform::FileIdentity;

// The findings about a sound's bytes, each way the bank plays the file
// (one finding a kind: the first way that has it).
std::vector<SoundIssue> issuesIn(const WaveData& wave, const BankMeasures& report, const std::string& name,
                                 double medianLevel) {
  const WaveFormat format = wave.format();
  std::vector<SoundIssue> out;
  for (const MeasuredFile& m : report.measured) {
    if (m.file != name) continue;
    const SoundAnalysis a =
        analyseSound(format, wave.sampleBytes.get(), static_cast<std::uint32_t>(wave.dataLength), m.use, m.intervalMs);
    for (SoundIssue& issue : soundIssues(a, medianLevel))
      if (std::none_of(out.begin(), out.end(), [&](const SoundIssue& o) { return o.kind == issue.kind; }))
        out.push_back(std::move(issue));
  }
  return out;
}

bool hasKind(const std::vector<SoundIssue>& issues, FindingKind kind) {
  return std::any_of(issues.begin(), issues.end(), [&](const SoundIssue& i) { return kind == i.kind; });
}

// What a gain that lowers an 8-bit sound costs it: its peak spans fewer of
// its 128 steps, and its quiet parts grow coarser; nothing for a louder
// one or another format.
std::string coarserBy(const WaveFormat& format, double peak, double gain) {
  if (format.bitsPerSample != 8 || !(gain < 1.0) || !(peak > 0)) return "";
  const double before = std::round(peak * 128.0), after = std::round(peak * gain * 128.0);
  if (!(after < before)) return "";
  char text[240];
  std::snprintf(text, sizeof text,
                "; an 8-bit sound, its peak now spans %.0f of its steps where it spanned %.0f (%.1f bits fewer): its "
                "quiet parts grow coarser (stored as 16-bit first, sox in.wav -b 16 out.wav, it keeps them)",
                after, before, std::log2(before / std::max(1.0, after)));
  return text;
}

double figureOf(const std::vector<SoundIssue>& issues, FindingKind kind, const char* name) {
  for (const SoundIssue& i : issues)
    if (i.kind == kind)
      for (const auto& [n, v] : i.figures)
        if (std::strcmp(n, name) == 0) return v;
  return 0.0;
}

// The first frame heard (above the head's level) of a sound after steps.
std::size_t firstHeard(const SampleView& view, const MendSteps& steps) {
  const MendedSound plain(view, steps);
  const double level = Thresholds::kHeadLevel * plain.peak();
  std::size_t first = 0;
  while (first < plain.frames()) {
    bool heard = false;
    for (unsigned c = 0; c < plain.channels(); ++c) heard |= std::fabs(plain.at(first, c)) > level;
    if (heard) break;
    ++first;
  }
  return first;
}

// The steps that mend the findings, and what each does in words. A head is
// trimmed before an offset is taken off: the offset is measured on what is
// kept, so that silence at the head stays silence and is trimmed as such.
MendSteps planMend(const SampleView& view, std::uint32_t rate, const std::vector<SoundIssue>& mendable,
                   const BankMeasures& report, std::vector<std::string>& done, std::vector<FindingKind>& kinds) {
  MendSteps steps;
  char line[320];
  auto has = [&](FindingKind k) { return hasKind(mendable, k); };
  if (has(FindingKind::LateHead)) {
    // To just before the first sound, kept as a short fade-in; silence is
    // silence with or without the offset.
    const std::size_t fade = framesOf(MendLengths::kFadeInMs, rate);
    MendSteps centred;
    centred.dc = channelMeans(view);
    const std::size_t first = std::max(firstHeard(view, {}), has(FindingKind::Dc) ? firstHeard(view, centred) : 0);
    steps.trimFrames = first > fade ? first - fade : 0;
    steps.fadeInFrames = std::max(steps.fadeInFrames, std::min(fade, first));
    std::snprintf(line, sizeof line,
                  "late-head: %.0f ms of silence trimmed, the %.0f ms before its first sound kept as a fade-in",
                  1000.0 * static_cast<double>(steps.trimFrames) / rate,
                  1000.0 * static_cast<double>(std::min(fade, first)) / rate);
    done.push_back(line);
    kinds.push_back(FindingKind::LateHead);
  }
  if (has(FindingKind::Dc)) {
    steps.dc = channelMeans(view, steps.trimFrames);
    double mean = 0;
    for (double m : steps.dc) mean += m / static_cast<double>(steps.dc.size());
    std::snprintf(line, sizeof line, "dc: removed (a mean of %+.3f of full scale)", mean);
    done.insert(done.begin(), line);
    kinds.insert(kinds.begin(), FindingKind::Dc);
  }
  if (has(FindingKind::Loudness)) {
    const double wanted = figureOf(mendable, FindingKind::Loudness, "toMedianDb");
    const double peak = dbfs(MendedSound(view, steps).peak());
    const double most = Thresholds::kMendPeakDbfs - peak;
    const double gain = std::min(wanted, most);
    steps.gain = std::pow(10.0, gain / 20.0);
    if (gain < wanted)
      std::snprintf(line, sizeof line,
                    "loudness: a gain of %+.1f dB, not the %+.1f dB to the bank's median: its peak holds it back "
                    "(%.1f dBFS now, no more than %.0f dBFS)",
                    gain, wanted, peak + gain, Thresholds::kMendPeakDbfs);
    else
      std::snprintf(line, sizeof line, "loudness: a gain of %+.1f dB, to the bank's median (%.1f)", gain,
                    report.medianLevel);
    done.insert(done.begin() + (has(FindingKind::Dc) ? 1 : 0), line);
    kinds.insert(kinds.begin() + (has(FindingKind::Dc) ? 1 : 0), FindingKind::Loudness);
  }
  if (has(FindingKind::HardStart)) {
    steps.fadeInFrames = std::max(steps.fadeInFrames, framesOf(MendLengths::kFadeInMs, rate));
    std::snprintf(line, sizeof line, "hard-start: a fade-in of %.0f ms", MendLengths::kFadeInMs);
    done.push_back(line);
    kinds.push_back(FindingKind::HardStart);
  }
  for (FindingKind k : {FindingKind::SeamJump, FindingKind::SeamDip}) {
    if (!has(k)) continue;
    const double ms = k == FindingKind::SeamDip ? MendLengths::kDipCrossFadeMs : MendLengths::kSeamCrossFadeMs;
    // At most a third of the loop, so that most of it plays as it is.
    const std::size_t kept = view.frames() - std::min(steps.trimFrames, view.frames());
    steps.crossFadeFrames = std::max(steps.crossFadeFrames, std::min(framesOf(ms, rate), kept / 3));
    kinds.push_back(k);
  }
  if (steps.crossFadeFrames > 0) {
    const MendedSound sound(view, steps);
    std::snprintf(
        line, sizeof line, "%s: a cross-faded loop, its last %.0f ms faded into its head (%.3f s, was %.3f s)",
        has(FindingKind::SeamDip) ? (has(FindingKind::SeamJump) ? "seam-jump, seam-dip" : "seam-dip") : "seam-jump",
        1000.0 * static_cast<double>(std::min(steps.crossFadeFrames, sound.frames())) / rate,
        static_cast<double>(sound.frames()) / rate, static_cast<double>(view.frames()) / rate);
    done.push_back(line);
  }
  if (has(FindingKind::HardEnd)) {
    steps.fadeOutFrames = framesOf(MendLengths::kFadeOutMs, rate);
    // A timed gun's shot ends within its interval, where the next restarts it.
    steps.keepFrames = static_cast<std::size_t>(figureOf(mendable, FindingKind::HardEnd, "cutFrame"));
    if (steps.keepFrames > 0)
      std::snprintf(line, sizeof line, "hard-end: cut to its %.0f ms interval, with a fade-out of %.0f ms",
                    1000.0 * static_cast<double>(steps.keepFrames) / rate, MendLengths::kFadeOutMs);
    else
      std::snprintf(line, sizeof line, "hard-end: a fade-out of %.0f ms", MendLengths::kFadeOutMs);
    done.push_back(line);
    kinds.push_back(FindingKind::HardEnd);
  }
  // No mend takes a sound past its own peak, but a loudness gain or a
  // cross-fade may take one to the mend's peak (-1 dBFS); where it would go
  // further, the whole file is lowered by what it takes.
  const double own = MendedSound(view, {}).peak();
  const bool mayRise = steps.crossFadeFrames > 0 || (has(FindingKind::Loudness) && steps.gain > 1.0);
  const double ceiling = mayRise ? std::max(own, std::pow(10.0, Thresholds::kMendPeakDbfs / 20.0)) : own;
  const double reached = MendedSound(view, steps).peak();
  if (reached > ceiling && ceiling > 0) {
    steps.gain *= ceiling / reached;
    std::snprintf(line, sizeof line,
                  "the whole file lowered by %.1f dB, so that its peak stays at %.1f dBFS (the mend alone would take "
                  "it to %.1f dBFS)",
                  dbfs(reached / ceiling), dbfs(ceiling), dbfs(reached));
    done.push_back(line);
  }
  return steps;
}

struct Mending {
  MendingBank& bank;
  const BankMeasures& report;
  std::optional<FindingKind> kind;  // none: every mendable kind
  MendReport& out;
  double headroomDb = 0.0;  // kind "headroom": every file lowered by this much
};

// A file's mend, made in memory and measured, before anything is written.
struct Prepared {
  std::string leaf;
  std::vector<std::uint8_t> bytes, result;
  FileIdentity was;
  std::vector<KeptVersion> versions;
  WaveData after;
  long held = 0;
  std::vector<std::string> done;
};

// Reads one file of the bank, under the bank's lock, and makes its mend:
// false with the reason said when there is nothing to write, or it may not
// be written (mended.failed tells which).
bool prepareFile(Mending& m, const std::string& name, MendedFile& mended, Prepared& p) {
  auto fail = [&](const std::string& why) {
    mended.failed = true;
    mended.lines.push_back("not written: " + why);
    ++m.out.failures;
    return false;
  };
  p.leaf = name.substr(6);
  const FileIdentity there = m.bank.sound().look(p.leaf);
  if (there.link) return fail("it is a link: the file it leads to is not written");
  if (!there.regular) return fail("no regular file there");
  std::string reason;
  if (!m.bank.readSettled(p.leaf, kSoundFileBytesMax, p.bytes, p.was, reason)) return fail(reason);
  WaveData wave;
  if (!wave.readWaveBytes(p.bytes.data(), p.bytes.size())) return fail("it does not read");

  // What is to mend is what the file holds now: another mend may have been
  // first, or the file saved again since the check.
  const bool headroom = m.kind == FindingKind::Headroom;
  const std::vector<SoundIssue> before = issuesIn(wave, m.report, name, m.report.medianLevel);
  std::vector<SoundIssue> mendable;
  // What the file's last mend left (it is what that mend wrote) is not
  // mended again.
  const std::vector<std::string> left = m.bank.leftByLastMend(p.leaf, tools::sha256Hex(p.bytes.data(), p.bytes.size()));
  bool leftOnly = false;
  for (const SoundIssue& issue : before) {
    if (!issue.mendable || (m.kind && m.kind != issue.kind)) continue;
    if (std::find(left.begin(), left.end(), kindName(issue.kind)) != left.end()) {
      leftOnly = true;
      continue;
    }
    mendable.push_back(issue);
  }
  if (mendable.empty() && leftOnly && !headroom) {
    mended.lines.push_back(
        "not mended again: this is what its last mend left (kosound-check --restore puts its "
        "original back)");
    return false;
  }
  if (mendable.empty() && !headroom) {
    mended.lines.push_back(!m.kind ? "nothing to mend now (mended since the check?)"
                                   : "no " + kindName(m.kind) + " to mend now (mended since the check?)");
    return false;
  }
  if (!m.bank.versions(p.leaf, p.versions, reason)) return fail(reason);

  const WaveFormat format = wave.format();
  const SampleView view(format, wave.sampleBytes.get(), static_cast<std::uint32_t>(wave.dataLength));
  MendSteps steps;
  if (headroom) {
    steps.gain = std::pow(10.0, -m.headroomDb / 20.0);
    char line[160];
    // At least one figure that is not zero: a gain under 0.05 dB is still one.
    std::snprintf(line, sizeof line,
                  m.headroomDb < 0.095 ? "headroom: lowered by %.2f dB, as every file of the bank is"
                                       : "headroom: lowered by %.1f dB, as every file of the bank is",
                  m.headroomDb);
    p.done.push_back(line + coarserBy(format, MendedSound(view, {}).peak(), steps.gain));
    mended.kinds.push_back(FindingKind::Headroom);
  } else {
    steps = planMend(view, format.samplesPerSec, mendable, m.report, p.done, mended.kinds);
    for (std::string& line : p.done)
      if (line.rfind("loudness: ", 0) == 0) line += coarserBy(format, MendedSound(view, {}).peak(), steps.gain);
  }
  // Measured again before it is written: a mend that would leave a new kind
  // of finding is not written. Lowered with the whole bank, a sound stands
  // against a median lowered as much. What a gain makes of a small offset
  // or of a quiet first or last sample (an offset, a hard start or end) is
  // mended with it, once.
  for (bool again = true;; again = false) {
    p.result.clear();
    p.held = encodeMendedWave(format, MendedSound(view, steps), p.result);
    if (!p.after.readWaveBytes(p.result.data(), p.result.size())) return fail("the mended sound does not read");
    const std::vector<SoundIssue> now =
        issuesIn(p.after, m.report, name, m.report.medianLevel - (headroom ? m.headroomDb : 0.0));
    std::vector<SoundIssue> fresh;
    // Clipping lowered is the same fault, found as flat tops: no new one.
    for (const SoundIssue& issue : now)
      if (!hasKind(before, issue.kind) &&
          !(issue.kind == FindingKind::FlatTops && hasKind(before, FindingKind::Clipping)))
        fresh.push_back(issue);
    if (fresh.empty()) return true;
    const bool withIt = std::all_of(fresh.begin(), fresh.end(), [](const SoundIssue& issue) {
      return issue.kind == FindingKind::Dc || issue.kind == FindingKind::HardStart ||
             issue.kind == FindingKind::HardEnd;
    });
    if (!again || headroom || !withIt || !hasKind(mendable, FindingKind::Loudness)) {
      mended.kinds.clear();
      return fail(std::string("the mend would leave a new finding in it, ") + kindName(fresh.front().kind) + ": " +
                  fresh.front().text);
    }
    mendable.insert(mendable.end(), fresh.begin(), fresh.end());
    p.done.clear();
    mended.kinds.clear();
    steps = planMend(view, format.samplesPerSec, mendable, m.report, p.done, mended.kinds);
    std::string made;
    for (const SoundIssue& issue : fresh) made += std::string(made.empty() ? "" : ", ") + kindName(issue.kind);
    for (std::string& line : p.done)
      if (line.rfind("loudness: ", 0) == 0)
        line += coarserBy(format, MendedSound(view, {}).peak(), steps.gain) + "; with it " + made +
                ", which the gain alone would have made findings";
  }
}

// The maker's file kept, unless it is kept already or is what the last mend
// wrote: what was done in words, or false with the reason.
bool keepOriginal(Mending& m, Prepared& p, std::string& keptLine, std::string& reason) {
  const std::string& leaf = p.leaf;
  const std::string sha = tools::sha256Hex(p.bytes.data(), p.bytes.size());
  if (m.bank.known(leaf, sha)) {
    keptLine = "its original is kept already, in " + std::string(kOriginalsFolder) + "/" +
               printableName(p.versions.empty() ? leaf : p.versions.back().file);
  } else {
    std::string keptName;
    if (!m.bank.keep(leaf, p.bytes, p.was, keptName, reason)) return false;
    keptLine = p.versions.empty()
                   ? "the original kept in " + std::string(kOriginalsFolder) + "/" + printableName(keptName)
                   : "the file was not what the last mend wrote (a new export?): kept in " +
                         std::string(kOriginalsFolder) + "/" + printableName(keptName) + ", beside the " +
                         std::to_string(p.versions.size()) + " kept before";
  }
  return true;
}

// What a mend measures now, said on its file's lines.
void sayMeasuredAgain(Mending& m, const std::string& name, Prepared& p, MendedFile& mended) {
  const WaveFormat afterFormat = p.after.format();
  for (const MeasuredFile& measured : m.report.measured) {
    if (measured.file != name) continue;
    const SoundAnalysis a =
        analyseSound(afterFormat, p.after.sampleBytes.get(), static_cast<std::uint32_t>(p.after.dataLength),
                     measured.use, measured.intervalMs);
    mended.lines.push_back("now: " + measuredLine(a));
    for (const SoundIssue& issue : soundIssues(a, m.report.medianLevel))
      if (std::find(mended.kinds.begin(), mended.kinds.end(), issue.kind) != mended.kinds.end())
        mended.lines.push_back(std::string("still: ") + issue.text);
  }
}

// Writes a prepared mend: the maker's file kept first, then the mend in its
// place; then what it measures now.
void commitFile(Mending& m, const std::string& name, Prepared& p, MendedFile& mended) {
  auto fail = [&](const std::string& why) {
    mended.failed = true;
    mended.lines.push_back("not written: " + why);
    ++m.out.failures;
  };
  const std::string& leaf = p.leaf;
  std::string reason, keptLine;
  if (!keepOriginal(m, p, keptLine, reason)) return fail("its original could not be kept: " + reason);
  if (!m.bank.replace(leaf, p.result, p.was, true, reason)) {
    std::string unsaid;
    m.bank.save(unsaid);  // the copy just kept stays recorded
    return fail(reason);
  }
  std::vector<std::string> kinds;
  for (FindingKind k : mended.kinds) kinds.push_back(kindName(k));
  m.bank.setMended(leaf, tools::sha256Hex(p.result.data(), p.result.size()), kinds);
  mended.written = true;
  for (const std::string& d : p.done) mended.lines.push_back("mended " + d);
  mended.lines.push_back(keptLine);
  if (p.held > 0) mended.lines.push_back(std::to_string(p.held) + " samples held at full scale by the mend");
  if (!m.bank.save(reason)) {
    mended.failed = true;
    ++m.out.failures;
    mended.lines.push_back("the record of kept originals could not be written (" + reason +
                           "): the next mend keeps this file again");
  }
  sayMeasuredAgain(m, name, p, mended);
}

// One file of the bank mended, under the bank's lock.
void mendFile(Mending& m, const std::string& name, MendedFile& mended) {
  Prepared p;
  if (prepareFile(m, name, mended, p)) commitFile(m, name, p, mended);
}

// The headroom mended in one step: every file the bank plays lowered by the
// one gain the finding gives, so that their balance stays; all of them, or
// none when one cannot be (a link, a file changed, a new finding in one, a
// full disk, a kill): the bank swaps them in as one step that the next tool
// finishes or rolls back (MendingBank::swapHeadroom). The bank is held
// before it is measured, so that a mend cut short is put right first and
// never lowered again on top.
MendReport mendHeadroom(const MendOptions& options, const std::vector<std::string>& files) {
  MendReport out;
  if (!files.empty()) {
    out.files.push_back({"headroom",
                         "",
                         false,
                         true,
                         {},
                         {"not written: the headroom is mended in every file of the bank at once, so that their "
                          "balance stays: name no file"}});
    ++out.failures;
    return out;
  }
  MendingBank bank;
  std::string reason;
  if (!bank.enter(options.bank, true, options.waitMs, options.tool, reason)) {
    out.files.push_back(
        {"headroom", "", false, true, {}, {"not written: " + (reason.empty() ? "the bank cannot be held" : reason)}});
    ++out.failures;
    return out;
  }
  sayEntering(bank, false, out);
  const BankMeasures report = options.measure(true);
  const SoundFinding* finding = nullptr;
  for (const SoundFinding& f : report.mix)
    if (f.kind == FindingKind::Headroom) finding = &f;
  if (finding == nullptr) {
    out.files.push_back({"headroom",
                         "",
                         false,
                         false,
                         {},
                         {"no headroom to mend: " +
                          (report.headroomLine.empty() ? std::string("no flight rendered") : report.headroomLine)}});
    bank.tidy();
    return out;
  }
  std::vector<std::string> names;
  for (const MeasuredFile& measured : report.measured)
    if (std::find(names.begin(), names.end(), measured.file) == names.end()) names.push_back(measured.file);

  Mending m{bank, report, FindingKind::Headroom, out, finding->figures.value("lowerByDb", 0.0)};
  std::vector<Prepared> prepared(names.size());
  std::vector<MendedFile> mended(names.size());
  std::vector<std::string> keptLines(names.size());
  bool all = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    mended[i].file = names[i];
    for (const MeasuredFile& measured : report.measured)
      if (measured.file == names[i] && mended[i].where.empty()) mended[i].where = measured.where;
    if (!prepareFile(m, names[i], mended[i], prepared[i])) all = all && !mended[i].failed;
  }
  // The makers' files kept first (a kept copy is a true version, and stays
  // recorded whatever follows), then every file lowered at once.
  std::string why;
  for (std::size_t i = 0; all && i < names.size(); ++i)
    if (!keepOriginal(m, prepared[i], keptLines[i], why)) {
      all = false;
      mended[i].failed = true;
      mended[i].lines.push_back("not written: its original could not be kept: " + why);
      ++out.failures;
    }
  if (all) {
    std::vector<HeadroomFile> swap;
    for (Prepared& p : prepared) swap.push_back({p.leaf, p.bytes, p.result, p.was});
    if (!bank.swapHeadroom(m.headroomDb, swap, why)) {
      all = false;
      out.files.push_back({"headroom", "", false, true, {}, {"not written: " + why}});
      ++out.failures;
    } else if (!why.empty()) {
      out.files.push_back({"headroom", "", false, true, {}, {why}});
      ++out.failures;
    }
  } else {
    std::string unsaid;
    bank.save(unsaid);  // the copies kept stay recorded
  }
  if (all) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      mended[i].written = true;
      for (const std::string& d : prepared[i].done) mended[i].lines.push_back("mended " + d);
      mended[i].lines.push_back(keptLines[i]);
      if (prepared[i].held > 0)
        mended[i].lines.push_back(std::to_string(prepared[i].held) + " samples held at full scale by the mend");
    }
  } else {
    for (MendedFile& f : mended)
      if (!f.failed) {
        f.kinds.clear();
        f.lines.push_back("not written: the bank is lowered as a whole or not at all, so that its balance stays");
      }
  }
  bank.tidy();
  for (MendedFile& f : mended) out.files.push_back(std::move(f));
  if (!all) return out;
  // The flight again, through the lowered bank.
  const BankMeasures now = options.measure(true);
  std::vector<std::string> lines = {"now: " + now.headroomLine};
  for (const SoundFinding& f : now.mix)
    if (f.kind == FindingKind::Headroom) lines.push_back("still: " + f.text);
  out.files.push_back({"headroom", "", false, false, {FindingKind::Headroom}, lines});
  return out;
}

}  // namespace

MendReport mendBank(const MendOptions& options, const std::vector<std::string>& files,
                    std::optional<FindingKind> kind) {
  if (kind == FindingKind::Headroom) return mendHeadroom(options, files);
  MendReport out;
  // A mend is of files; the flight's render tells nothing of them.
  const BankMeasures report = options.measure(false);

  // The files to mend: those named, or every file with a finding.
  std::vector<std::string> names;
  for (const std::string& name : bankSoundNames(files, out)) {
    if (report.plays(name)) {
      names.push_back(name);
      continue;
    }
    out.files.push_back({name, "", false, true, {}, {"no sound the bank plays (kosound-check lists them)"}});
    ++out.failures;
  }
  if (files.empty())
    for (const SoundFinding* f : report.findings())
      if ((!kind || f->kind == kind) && std::find(names.begin(), names.end(), f->file) == names.end())
        names.push_back(f->file);

  MendingBank bank;
  bool entered = false;
  std::string bankReason;
  Mending mending{bank, report, kind, out};
  for (const std::string& name : names) {
    MendedFile mended;
    mended.file = name;
    bool anyMendable = false;
    for (const SoundFinding* f : report.findings()) {
      if (f->file != name || (kind && f->kind != kind)) continue;
      mended.where = f->where;
      if (f->mendable)
        anyMendable = true;
      else if (f->leftByMend)
        mended.lines.push_back(kindName(f->kind) + std::string(": not mended again: this is what its last mend left "
                                                               "(kosound-check --restore puts its original back)"));
      else
        mended.lines.push_back(kindName(f->kind) + std::string(": ") + insteadOf(f->kind));
    }
    for (const MeasuredFile& m : report.measured)
      if (m.file == name && mended.where.empty()) mended.where = m.where;
    if (!anyMendable) {
      if (mended.lines.empty()) mended.lines.push_back(!kind ? "nothing to mend" : "no " + kindName(kind) + " to mend");
      out.files.push_back(std::move(mended));
      continue;
    }
    // A link or no regular file is refused before anything is made (and
    // again under the lock, in case one is made meanwhile).
    {
      std::string why;
      const platform::HeldFolder sound = platform::HeldFolder::open(options.bank, why).child("sound", false, why);
      const FileIdentity there = sound.look(name.substr(6));
      if (sound.held() && (there.link || !there.regular)) {
        mended.failed = true;
        mended.lines.push_back(there.link ? "not written: it is a link: the file it leads to is not written"
                                          : "not written: no regular file there");
        ++out.failures;
        out.files.push_back(std::move(mended));
        continue;
      }
    }
    // The bank is held, and locked, once a file is to be written.
    if (!entered) {
      entered = true;
      if (bank.enter(options.bank, true, options.waitMs, options.tool, bankReason)) {
        bankReason.clear();
        sayEntering(bank, false, out);
      } else if (bankReason.empty())
        bankReason = "the bank cannot be held";
    }
    if (!bankReason.empty()) {
      mended.failed = true;
      mended.lines.push_back("not written: " + bankReason);
      ++out.failures;
    } else {
      mendFile(mending, name, mended);
    }
    out.files.push_back(std::move(mended));
  }
  bank.tidy();  // a folder made for nothing goes
  return out;
}

std::string formatMend(const MendReport& report) {
  std::string out;
  for (const MendedFile& f : report.files) {
    out += (f.failed ? "! " : "") + printableName(f.file) + (f.where.empty() ? "" : " (" + f.where + ")") + "\n";
    for (const std::string& line : f.lines) out += "    " + line + "\n";
  }
  if (report.listing) {
    out += std::to_string(report.listed) + (report.listed == 1 ? " file" : " files") + " with kept versions";
    if (report.failures) out += ", " + std::to_string(report.failures) + " not to be trusted";
    return out + "\n";
  }
  int written = 0;
  for (const MendedFile& f : report.files) written += f.written ? 1 : 0;
  out += std::to_string(written) + (written == 1 ? " file" : " files") + " written";
  if (report.failures) out += ", " + std::to_string(report.failures) + " not";
  return out + "\n";
}

nlohmann::ordered_json mendJson(const MendReport& report) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const MendedFile& f : report.files) {
    std::vector<std::string> kinds;
    for (FindingKind k : f.kinds) kinds.push_back(kindName(k));
    files.push_back({{"file", f.file},
                     {"where", f.where},
                     {"written", f.written},
                     {"failed", f.failed},
                     {"kinds", kinds},
                     {"lines", f.lines}});
  }
  return {{"files", files}, {"failures", report.failures}};
}

}  // namespace kosound::analysis
