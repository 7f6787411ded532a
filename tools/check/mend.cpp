// kosound-check --mend and --restore.
#include "tools/check/mend.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "audio/wave_data.h"
#include "platform/regular_file.h"

namespace kosound::check {

namespace {

namespace fs = std::filesystem;

// Full scale, 1.0, gives 0 and 0.5 gives about -6.02. Zero would give minus infinity, so silence
// is put at -200 instead, which keeps the gain sums in mendBank finite.
double dbfs(double amplitude) { return amplitude > 0 ? 20.0 * std::log10(amplitude) : -200.0; }

// Rounded to the nearest frame, halves away from zero: 5 ms at 44100 Hz is 220.5 and gives 221.
// The floor of 1 means that a length asked for does not vanish at a low rate.
std::size_t framesOf(double ms, std::uint32_t rate) {
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(ms * rate / 1000.0)));
}

// "sound/gun.wav" or "gun.wav" as the bank's name of a file in sound/: one
// name, no folder, nothing that climbs out.
bool bankSoundName(const std::string& given, std::string& name, std::string& reason) {
  std::string rest = given;
  for (const char* prefix : {"sound/", "sound\\"})
    if (rest.rfind(prefix, 0) == 0) rest.erase(0, 6);
  // A separator left after the prefix is gone means a folder, so "sound/../x.wav" fails on the
  // slash in "../x.wav". The colon rules out drive forms such as "C:gun.wav". "originals" is
  // refused because under sound/ that name is the folder of kept files.
  if (rest.empty() || rest == "." || rest == ".." || rest == "originals" ||
      rest.find_first_of("/\\:") != std::string::npos) {
    reason = "not the name of a file in the bank's sound/ folder";
    return false;
  }
  name = "sound/" + rest;
  return true;
}

// The names given, as the bank's names; each one that is none is said and
// counted as a failure.
std::vector<std::string> bankSoundNames(const std::vector<std::string>& given, MendReport& out) {
  std::vector<std::string> names;
  for (const std::string& g : given) {
    std::string name, reason;
    if (bankSoundName(g, name, reason)) {
      // "gun.wav" and "sound/gun.wav" come out as the same name, so a file given both ways is
      // handled once.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      continue;
    }
    // The fields are in MendedFile's order: file, where, written, failed, kinds, lines. The failed
    // flag and the count are set separately, so an entry marked failed needs the increment beside
    // it.
    out.files.push_back({g, "", false, true, {}, {reason}});
    ++out.failures;
  }
  return names;
}

// Where a mend may write: the bank's own sound/ folder and the file in it,
// neither reached through a link, and the originals' folder, if it is there,
// a folder of its own.
bool writableInBank(const fs::path& bank, const std::string& file, bool mustExist, std::string& reason) {
  std::error_code error;
  // symlink_status looks at the entry itself; plain status would follow a link and report the
  // folder behind it. A failed query yields a status that is no directory, so the error code needs
  // no test of its own.
  const fs::file_status folder = fs::symlink_status(bank / "sound", error);
  if (fs::is_symlink(folder) || !fs::is_directory(folder)) {
    reason = "the bank's sound/ folder is a link or no folder: nothing in it is written";
    return false;
  }
  const fs::file_status status = fs::symlink_status(bank / file, error);
  if (fs::is_symlink(status)) {
    reason = "it is a link: the file it leads to is not written";
    return false;
  }
  // What exists has to be a regular file, while a missing one is accepted only when mustExist is
  // false. A mend passes true since it needs something to read; a restore passes false so that a
  // deleted sound can be put back.
  if (fs::exists(status) ? !fs::is_regular_file(status) : mustExist) {
    reason = "no regular file there";
    return false;
  }
  const fs::file_status originals = fs::symlink_status(bank / kOriginalsFolder, error);
  if (fs::exists(originals) && (fs::is_symlink(originals) || !fs::is_directory(originals))) {
    reason = std::string(kOriginalsFolder) + " is a link or no folder: the original cannot be kept there";
    return false;
  }
  return true;
}

// Copies from into to through a file beside to, renamed into place whole.
bool copyWhole(const fs::path& from, const fs::path& to, std::string& reason) {
  // Beside the target, so the move into place stays within one folder. The copying step does not
  // open the target, and if it fails the old file is still whole.
  const fs::path partial = to.string() + ".partial";
  std::error_code error;
  // copy_file without options refuses an existing target, so a leftover from an interrupted run
  // would otherwise block the next copy.
  fs::remove(partial, error);  // a link left there goes, not what it leads to
  if (!fs::copy_file(from, partial, error)) {
    reason = "cannot copy to " + partial.generic_string() + ": " + error.message();
    fs::remove(partial, error);
    return false;
  }
  if (!platform::replaceFile(partial.string().c_str(), to.string().c_str())) {
    reason = "cannot move " + partial.generic_string() + " into place";
    fs::remove(partial, error);
    return false;
  }
  return true;
}

// Compares in blocks of 64 KiB without loading either file whole. A file that does not open counts
// as different, which makes restoreBank hold on to its kept copy.
bool sameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> p(1 << 16), q(1 << 16);
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
    // A short block means the end was reached, and equality needs both files to end in the same
    // block. With 70,000 bytes the second read gets 4,464 from each and ends it; with exactly
    // 65,536 it takes a further read of nothing.
    if (x.gcount() == 0 || !x || !y) return !x && !y && x.gcount() == y.gcount();
  }
}

// What a finding that is not mended needs instead.
const char* insteadOf(const std::string& kind) {
  if (kind == "clipping" || kind == "flat-tops")
    return "not mended: a gain or a filter would only hide the flattened crests; go back to the recording before "
           "the clipping and export it again below full scale (or Audacity's Effect > Clip Fix, then lower it)";
  if (kind == "not-numbers") return "not mended: the file is damaged; export it again from the editor";
  return "not mended";
}

}  // namespace

// Compares the text itself, exactly and with case, so an empty kind is not mendable.
bool mendableKind(const std::string& kind) {
  return std::find(std::begin(kMendableKinds), std::end(kMendableKinds), kind) != std::end(kMendableKinds);
}

// Checks the bank once, and that one report decides which files are mended, for what and by how
// much. For each file the findings become a MendSteps, the original is kept, the file is written
// and then measured again. A file that fails is noted and the loop goes on to the next, so one bad
// file does not stop the others.
MendReport mendBank(const CheckOptions& options, const std::vector<std::string>& files, const std::string& kind) {
  MendReport out;
  CheckOptions checking = options;
  checking.vehicleGiven = false;
  checking.headroom = false;  // a mend is of files; the flight's render tells nothing of them
  const CheckReport report = runCheck(checking);
  const fs::path bank = options.bank;

  // The files to mend: those named, or every file with a finding.
  std::vector<std::string> names;
  // A named file has to be among the measured ones: the figures for its mend and the later
  // measurement both come from this report.
  for (const std::string& name : bankSoundNames(files, out)) {
    const bool played = std::any_of(report.measured.begin(), report.measured.end(),
                                    [&](const MeasuredFile& m) { return m.file == name; });
    if (played) {
      names.push_back(name);
      continue;
    }
    out.files.push_back({name, "", false, true, {}, {"no sound the bank plays (kosound-check lists them)"}});
    ++out.failures;
  }
  // This tests what was given, not what was accepted. If all the given names were refused, names
  // is empty too, and testing that instead would turn a typing error into a mend of the whole
  // bank. A file with several findings is entered once.
  if (files.empty())
    for (const SoundFinding& f : report.sounds)
      if (f.warning && (kind.empty() || f.kind == kind) && std::find(names.begin(), names.end(), f.file) == names.end())
        names.push_back(f.file);

  for (const std::string& name : names) {
    MendedFile mended;
    mended.file = name;
    // These point into report.sounds, which is const and outlives the loop, so they stay valid.
    std::vector<const SoundFinding*> mendable;
    for (const SoundFinding& f : report.sounds) {
      if (!f.warning || f.file != name || (!kind.empty() && f.kind != kind)) continue;
      mended.where = f.where;
      if (f.mendable)
        mendable.push_back(&f);
      else
        mended.lines.push_back(f.kind + ": " + insteadOf(f.kind));
    }
    for (const MeasuredFile& m : report.measured)
      if (m.file == name && mended.where.empty()) mended.where = m.where;
    // Having nothing to mend is not a failure: the entry gets its line, but the count stays as it
    // is.
    if (mendable.empty()) {
      if (mended.lines.empty()) mended.lines.push_back(kind.empty() ? "nothing to mend" : "no " + kind + " to mend");
      out.files.push_back(std::move(mended));
      continue;
    }
    // Adds the finished entry to the report, so each caller in the loop has to continue at once;
    // going on would add the file a second time.
    auto fail = [&](const std::string& why) {
      mended.failed = true;
      mended.lines.push_back("not written: " + why);
      ++out.failures;
      out.files.push_back(mended);
    };
    std::string reason;
    if (!writableInBank(bank, name, true, reason)) {
      fail(reason);
      continue;
    }
    WaveData wave;
    const fs::path path = bank / name;
    if (!wave.readWaveFile(path.string().c_str())) {
      fail("it does not read");
      continue;
    }
    const WaveFormat format = readWaveFormat(wave.formatBlock, wave.formatLength);
    // The view is given a raw pointer into wave's buffer, so wave has to stay alive until the
    // mended sound is written.
    const SampleView view(format, wave.sampleBytes.get(), static_cast<std::uint32_t>(wave.dataLength));
    const std::uint32_t rate = format.samplesPerSec;
    MendSteps steps;
    auto has = [&](const char* k) {
      return std::any_of(mendable.begin(), mendable.end(), [&](const SoundFinding* f) { return f->kind == k; });
    };
    // A figure that is missing reads as 0, which for toMedianDb means that no change of level is
    // wanted.
    auto figure = [&](const char* k, const char* name) {
      for (const SoundFinding* f : mendable)
        if (f->kind == k && f->figures.contains(name)) return f->figures[name].get<double>();
      return 0.0;
    };
    char line[320];
    std::vector<std::string> done;
    if (has("dc")) {
      steps.dc = channelMeans(view);
      // This average is for the message only; steps.dc keeps one mean per channel. Stereo offsets
      // of +0.02 and -0.02 print as +0.000 although each channel has its own removed.
      double mean = 0;
      for (double m : steps.dc) mean += m / static_cast<double>(steps.dc.size());
      std::snprintf(line, sizeof line, "dc: removed (a mean of %+.3f of full scale)", mean);
      done.push_back(line);
      mended.kinds.push_back("dc");
    }
    if (has("loudness")) {
      const double wanted = figure("loudness", "toMedianDb");
      // Measured with the offset already in steps, so the dc step has to come first. Samples from
      // -0.5 to 0.7 around a mean of 0.1 peak at 0.6 once centred, which leaves more room for gain
      // than 0.7 would.
      const double peak = dbfs(MendedSound(view, steps).peak());
      // The room left below the ceiling. Were the ceiling -1 dBFS, a peak of -4 dBFS would leave 3
      // dB, so a wanted +5 becomes +3, a factor of about 1.41. A wanted -2 is below that bound and
      // is taken as it is.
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
      done.push_back(line);
      mended.kinds.push_back("loudness");
    }
    if (has("late-head")) {
      // To just before the first sound, kept as a short fade-in.
      const std::size_t fade = framesOf(MendLengths::kFadeInMs, rate);
      std::size_t first = 0;
      // Built from the steps so far, so the offset is gone and the gain applied before the head is
      // judged. A constant offset above kHeadLevel would otherwise count as sound from the first
      // frame, and nothing would be trimmed.
      const MendedSound plain(view, steps);
      while (first < plain.frames()) {
        bool heard = false;
        // One channel above the level is enough, so a sound that begins on the right only is not
        // cut into. If no frame reaches the level, first ends at the frame count.
        for (unsigned c = 0; c < plain.channels(); ++c) heard |= std::fabs(plain.at(first, c)) > Thresholds::kHeadLevel;
        if (heard) break;
        ++first;
      }
      // With a fade of 221 frames and the first sound at frame 4410, 4189 frames are trimmed and
      // 221 kept. With the first sound at frame 100 nothing is trimmed, and the test keeps the
      // unsigned subtraction from wrapping.
      steps.trimFrames = first > fade ? first - fade : 0;
      steps.fadeInFrames = std::max(steps.fadeInFrames, std::min(fade, first));
      std::snprintf(line, sizeof line, "late-head: %.0f ms of silence trimmed, the %.0f ms before its first sound kept as a fade-in",
                    1000.0 * static_cast<double>(steps.trimFrames) / rate,
                    1000.0 * static_cast<double>(std::min(fade, first)) / rate);
      done.push_back(line);
      mended.kinds.push_back("late-head");
    }
    if (has("hard-start")) {
      // late-head may have set a fade already, shortened when the sound came early; the longer of
      // the two stands, so the steps do not add up.
      steps.fadeInFrames = std::max(steps.fadeInFrames, framesOf(MendLengths::kFadeInMs, rate));
      std::snprintf(line, sizeof line, "hard-start: a fade-in of %.0f ms", MendLengths::kFadeInMs);
      done.push_back(line);
      mended.kinds.push_back("hard-start");
    }
    for (const char* k : {"seam-jump", "seam-dip"}) {
      if (!has(k)) continue;
      const double ms = std::string(k) == "seam-dip" ? MendLengths::kDipCrossFadeMs : MendLengths::kSeamCrossFadeMs;
      // At most a third of the loop, so that most of it plays as it is.
      const std::size_t kept = view.frames() - std::min(steps.trimFrames, view.frames());
      // The length is bounded by what remains after trimming: with 3000 frames left it is 1000 at
      // most. When both seam findings are present the longer fade serves both, whichever comes
      // first. The inner min above keeps the subtraction from wrapping if the trim reaches the
      // whole sound.
      steps.crossFadeFrames = std::max(steps.crossFadeFrames, std::min(framesOf(ms, rate), kept / 3));
      mended.kinds.push_back(k);
    }
    // Built once all the steps are settled; the earlier MendedSound objects saw only part of them
    // and served for measuring.
    const MendedSound sound(view, steps);
    if (steps.crossFadeFrames > 0) {
      std::snprintf(line, sizeof line,
                    "%s: a cross-faded loop, its last %.0f ms faded into its head (%.3f s, was %.3f s)",
                    has("seam-dip") ? (has("seam-jump") ? "seam-jump, seam-dip" : "seam-dip") : "seam-jump",
                    1000.0 * static_cast<double>(std::min(steps.crossFadeFrames, sound.frames())) / rate,
                    static_cast<double>(sound.frames()) / rate, static_cast<double>(view.frames()) / rate);
      done.push_back(line);
    }

    // The original first, once: a later mend keeps the first one.
    const fs::path kept = bank / kOriginalsFolder / name.substr(6);
    const std::string keptName = std::string(kOriginalsFolder) + "/" + name.substr(6);
    std::string keptLine = "the original kept in " + keptName;
    std::error_code error;
    // On a second mend the file in the bank is the result of the first, and copying it here would
    // overwrite the maker's sound with a mended one.
    if (fs::exists(fs::symlink_status(kept, error))) {
      keptLine = "its original was kept already, in " + keptName + " (left as it is)";
    } else {
      fs::create_directory(bank / kOriginalsFolder, error);
      // Asked again because the originals' folder may only now exist. The result of
      // create_directory is not looked at: if the folder could not be made, the copy into it fails
      // and gives the reason.
      if (!writableInBank(bank, name, true, reason) || !copyWhole(path, kept, reason)) {
        fail("its original could not be kept: " + reason);
        continue;
      }
    }
    // Below zero means that the write failed, with the cause in reason; otherwise it is the number
    // of samples held at full scale. The original is in place by now, so from here on --restore
    // has something to put back.
    const long held = writeMendedWave(path.string(), format, sound, reason);
    if (held < 0) {
      fail(reason);
      continue;
    }
    mended.written = true;
    for (const std::string& d : done) mended.lines.push_back("mended " + d);
    mended.lines.push_back(keptLine);
    if (held > 0)
      mended.lines.push_back(std::to_string(held) + " samples held at full scale by the mend");

    // Measured again, each way the bank plays it.
    WaveData after;
    if (!after.readWaveFile(path.string().c_str())) {
      fail("the mended file does not read");
      continue;
    }
    const WaveFormat afterFormat = readWaveFormat(after.formatBlock, after.formatLength);
    // A file can be measured under more than one use, and each use gets its own "now" line.
    for (const MeasuredFile& m : report.measured) {
      if (m.file != name) continue;
      const SoundAnalysis a = analyseSound(afterFormat, after.sampleBytes.get(),
                                           static_cast<std::uint32_t>(after.dataLength), m.use);
      mended.lines.push_back("now: " + measuredLine(a));
      // Judged against the bank's median from before the mend, the same one the gain aimed at.
      // Only kinds this mend worked on are reported as still there.
      for (const SoundIssue& issue : soundIssues(a, report.medianLevel))
        if (std::find(mended.kinds.begin(), mended.kinds.end(), issue.kind) != mended.kinds.end())
          mended.lines.push_back(std::string("still: ") + issue.text);
    }
    out.files.push_back(std::move(mended));
  }
  return out;
}

// Without names it restores whatever the originals' folder holds; with names, only those. Each
// file passes a chain of checks in which the first that fails gives the reason, and the copy is
// made only when all have passed.
MendReport restoreBank(const CheckOptions& options, const std::vector<std::string>& files) {
  MendReport out;
  const fs::path bank = options.bank;
  const fs::path originals = bank / kOriginalsFolder;
  std::vector<std::string> names;
  std::error_code error;
  if (files.empty()) {
    const fs::file_status folder = fs::symlink_status(originals, error);
    if (fs::is_directory(folder) && !fs::is_symlink(folder))
      for (fs::directory_iterator it(originals, error), end; !error && it != end; it.increment(error)) {
        const std::string leaf = it->path().filename().string();
        // copyWhole leaves such a file when it is cut off midway, so "gun.wav.partial" may be
        // incomplete and is no original. The size test keeps the subtraction from wrapping on
        // short names.
        if (leaf.size() > 8 && leaf.compare(leaf.size() - 8, 8, ".partial") == 0) continue;
        names.push_back("sound/" + leaf);
      }
    // Directory order is unspecified; sorting gives the report the same order each time.
    std::sort(names.begin(), names.end());
    if (names.empty()) out.files.push_back({std::string(kOriginalsFolder), "", false, false, {}, {"no original kept"}});
  }
  for (const std::string& name : bankSoundNames(files, out)) names.push_back(name);
  for (const std::string& name : names) {
    MendedFile restored;
    restored.file = name;
    const fs::path kept = originals / name.substr(6), path = bank / name;
    std::string reason;
    const fs::file_status keptStatus = fs::symlink_status(kept, error);
    if (!fs::exists(keptStatus)) {
      restored.lines.push_back("no original kept in " + std::string(kOriginalsFolder));
      // A missing original is a failure only for a file asked for by name. In a restore of
      // everything the names come from the folder itself, so one that is gone has merely
      // disappeared since the listing.
      restored.failed = !files.empty();
    } else if (fs::is_symlink(keptStatus) || !fs::is_regular_file(keptStatus)) {
      restored.failed = true;
      restored.lines.push_back("not restored: its kept original is a link or no regular file");
    } else if (!writableInBank(bank, name, false, reason)) {
      restored.failed = true;
      restored.lines.push_back("not restored: " + reason);
    } else if (!copyWhole(kept, path, reason)) {
      restored.failed = true;
      restored.lines.push_back("not restored: " + reason);
    } else {
      restored.written = true;
      restored.lines.push_back("restored from " + std::string(kOriginalsFolder) + "/" + name.substr(6));
      // The kept copy goes only when the file is it again.
      if (sameBytes(kept, path) && fs::remove(kept, error)) restored.lines.back() += " (the kept copy let go)";
    }
    if (restored.failed) ++out.failures;
    out.files.push_back(std::move(restored));
  }
  // If the folder is not there, is_empty sets the error and nothing is removed. remove deletes a
  // directory only when it is empty, so a file that arrives between the two calls is not lost.
  if (fs::is_empty(originals, error) && !error) fs::remove(originals, error);
  return out;
}

// A failed file is marked with "! ", and the last line counts the two outcomes apart: one file
// written and two failures give "1 file written, 2 not". A file with nothing to mend is listed but
// is in neither count.
std::string formatMend(const MendReport& report) {
  std::string out;
  for (const MendedFile& f : report.files) {
    out += (f.failed ? "! " : "") + f.file + (f.where.empty() ? "" : " (" + f.where + ")") + "\n";
    for (const std::string& line : f.lines) out += "    " + line + "\n";
  }
  int written = 0;
  for (const MendedFile& f : report.files) written += f.written ? 1 : 0;
  out += std::to_string(written) + (written == 1 ? " file" : " files") + " written";
  if (report.failures) out += ", " + std::to_string(report.failures) + " not";
  return out + "\n";
}

// ordered_json keeps keys in the order written here. Starting from array() makes an empty report
// give [] rather than null.
nlohmann::ordered_json mendJson(const MendReport& report) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const MendedFile& f : report.files)
    files.push_back({{"file", f.file}, {"where", f.where}, {"written", f.written}, {"failed", f.failed},
                     {"kinds", f.kinds}, {"lines", f.lines}});
  return {{"files", files}, {"failures", report.failures}};
}

}  // namespace kosound::check
