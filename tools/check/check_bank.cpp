// kosound-check's bank: every slot through the plug-in's own
// initialization on the null device (which refuses what DirectSound
// refuses), and why a file did not load, in words.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "audio/sound_bank.h"
#include "tools/check/check_parts.h"
#include "tools/analysis/kept_originals.h"
#include "tools/analysis/sound_analysis.h"
#include "tools/common/bank_directory.h"
#include "tools/common/in_process_plugin.h"
#include "tools/common/slot.h"

namespace kosound::check {

namespace {

std::string describeFormat(const WaveFormat& f, std::int32_t bytes) {
  char line[160];
  const char* kind = f.formatTag == kFormatIeeeFloat ? "float" : "PCM";
  // The length from the frames and the rate: the byte rate a header states
  // is not what a device plays by (it may say 0).
  const double frameRate = static_cast<double>(f.blockAlign) * f.samplesPerSec;
  const double seconds = frameRate > 0 ? static_cast<double>(bytes) / frameRate : 0.0;
  std::snprintf(line, sizeof line, "%s %u-bit %s %u Hz, %.3f s", kind, f.bitsPerSample,
                f.channels == 1   ? "mono"
                : f.channels == 2 ? "stereo"
                                  : "multichannel",
                f.samplesPerSec, seconds);
  return line;
}

// Why a load gave no buffer (or gave one with samples missing), in words.
std::string whyRefused(const LoadReport& r, bool& missing) {
  missing = false;
  char text[256];
  if (r.failedAt == LoadStage::Reader) {
    const WaveReadReport& w = r.wave;
    switch (w.problem) {
      case WaveProblem::CannotOpen:
        // A folder in the file's place, or nothing, is a missing sound whose
        // fallback plays; what cannot be read is refused.
        missing = w.fileRefusal == platform::FileRefusal::Missing || w.fileRefusal == platform::FileRefusal::Directory;
        return platform::describeFileRefusal(w.fileRefusal);
      case WaveProblem::NotWave: return "not a WAVE file (no \"WAVEfmt \" at byte 8)";
      case WaveProblem::ChunkBeforeFormat:
        return "a chunk stands before the format chunk; the plug-in needs \"fmt \" right after \"WAVE\"";
      case WaveProblem::HeaderTruncated: return "truncated inside its header";
      case WaveProblem::FormatTooShort:
        std::snprintf(text, sizeof text, "format chunk of %u bytes, fewer than the 16 of PCM", w.formatLength);
        return text;
      case WaveProblem::FormatTooLong:
        if (w.formatTag == 0xFFFE || w.formatLength == 40)
          std::snprintf(text, sizeof text,
                        "format chunk of %u bytes, WAVE_FORMAT_EXTENSIBLE is not supported, save as plain PCM "
                        "(sox in.wav -b 16 out.wav)",
                        w.formatLength);
        else
          std::snprintf(text, sizeof text,
                        "format chunk of %u bytes, more than the 20 the plug-in reads; save as plain PCM",
                        w.formatLength);
        return text;
      case WaveProblem::NoDataChunk: return "no data chunk";
      case WaveProblem::TooLarge:
        std::snprintf(text, sizeof text,
                      "%llu bytes of samples, more than the %u a sound buffer takes; shorten it or lower its rate",
                      static_cast<unsigned long long>(std::min<std::uint64_t>(w.declaredDataLength, w.fileSize)),
                      static_cast<unsigned>(kBufferBytesMax));
        return text;
      case WaveProblem::BankFull:
        std::snprintf(text, sizeof text,
                      "%llu bytes of samples, more than the bank has room for: the plug-in holds at most %llu bytes "
                      "of samples for all its files together (1 GiB), and the files loaded before it took the rest",
                      static_cast<unsigned long long>(std::min<std::uint64_t>(w.declaredDataLength, w.fileSize)),
                      static_cast<unsigned long long>(kBankBytesMax));
        return text;
      case WaveProblem::OutOfMemory: return "not enough memory for its samples";
      case WaveProblem::None: break;
    }
    return "unreadable";
  }
  if (r.failedAt == LoadStage::Create) {
    if (r.dataLength <= 0) return "0 bytes of samples";
    return "";  // the format is explained by the caller, which has it
  }
  if (r.failedAt == LoadStage::Upload && r.deviceResult == kErrBadFormat)
    return "float samples that are no numbers (NaN, infinite or past +96 dBFS), which can only play as noise "
           "(export it again from the editor)";
  if (r.failedAt == LoadStage::Upload) {
    char text[96];
    std::snprintf(text, sizeof text, "the device refused its samples (0x%08X)", static_cast<unsigned>(r.deviceResult));
    return text;
  }
  return "the device could not lock the buffer";
}

// What one load came to, in words; problem when it gave no usable sound.
std::string describeLoad(const BankLoad& load, bool& problem, bool& missing) {
  problem = false;
  missing = false;
  if (load.loaded) {
    const WaveFormat& f = load.load.format;
    std::string text = "loaded: " + describeFormat(f, load.load.dataLength);
    if (load.load.wave.missingBytes > 0) {
      text += "; truncated, " + std::to_string(load.load.wave.missingBytes) + " bytes missing";
      problem = true;
    }
    return text;
  }
  problem = true;
  std::string why = whyRefused(load.load, missing);
  if (why.empty()) {
    const WaveFormat& f = load.load.format;
    const FormatProblem p = checkFormat(f);
    if (p != FormatProblem::None)
      why = std::string("a format the device refuses: ") + describeFormatProblem(p) + " (tag " +
            std::to_string(f.formatTag) + ", " + std::to_string(f.channels) + " channels, " +
            std::to_string(f.bitsPerSample) + " bits, block align " + std::to_string(f.blockAlign) + ")";
    else if (!rateInRange(f.samplesPerSec))
      why = "a sample rate of " + std::to_string(f.samplesPerSec) +
            " per second, outside the 100 to 200000 that DirectSound plays; resample it (sox in.wav -r 44100 out.wav)";
    else
      why = "the device refuses a buffer of " + std::to_string(load.load.dataLength) + " bytes";
  }
  return (missing ? "missing: " : "refused: ") + why;
}

}  // namespace

void checkBank(const CheckOptions& options, CheckReport& report, BankReport& loads) {
  BankReport bank;
  if (options.loaded) {
    bank = *options.loaded;
  } else {
    const tools::BankDirectory entered(options.bank);
    if (!entered.ok()) {
      report.bank.push_back({"bank", options.bank, "no such directory", true, LineStatus::Refused});
      ++report.problems;
      return;
    }
    tools::InProcessPlugin plugin(nullDeviceFactory(), [] { return 0u; });
    plugin.load();
    // The buffers are let go before the files are measured, one at a time.
    plugin.calls.terminate();
    bank = std::move(plugin.loads);
  }

  // Group the loads by slot: a fallback or second entry belongs to the slot
  // whose own file came first.
  for (std::size_t i = 0; i < bank.loads.size(); ++i) {
    const BankLoad& own = bank.loads[i];
    if (own.fallback) continue;
    Finding f;
    f.where = tools::slotName({own.table, own.index, own.entry});
    f.subject = own.file;
    bool problem = false, missing = false;
    f.text = describeLoad(own, problem, missing);
    f.status = own.loaded ? LineStatus::Loaded : missing ? LineStatus::Missing : LineStatus::Refused;
    // Its fallback, if one was tried.
    const BankLoad* fallback = nullptr;
    for (const BankLoad& other : bank.loads)
      if (other.fallback && other.table == own.table && other.index == own.index) fallback = &other;
    if (fallback != nullptr) {
      bool fbProblem = false, fbMissing = false;
      const std::string fbText = describeLoad(*fallback, fbProblem, fbMissing);
      const bool second = own.table == BankTable::OneTime;
      f.text += std::string("; ") + (second ? "second entry " : "fallback ") + fallback->file + " " + fbText;
      if (fallback->loaded) {
        f.status = LineStatus::Fallback;
        problem = !missing;  // a refused file is a problem even when the fallback plays
      }
    }
    f.problem = problem;
    if (problem) ++report.problems;
    report.bank.push_back(std::move(f));
  }
  // A headroom mend cut short may leave the files out of balance: said, as
  // a problem, until a mend or a restore puts it right.
  const std::string unfinished = analysis::unfinishedMend(options.bank);
  if (!unfinished.empty()) {
    report.bank.push_back(
        {"bank", std::string(analysis::kOriginalsFolder) + "/record.json", unfinished, true, LineStatus::Note});
    ++report.problems;
  }
  loads = std::move(bank);
}

}  // namespace kosound::check
