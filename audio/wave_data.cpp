// The WAV reader.
//
// Layout accepted: "RIFF" size, then at offset 8 the eight bytes "WAVEfmt "
// (letters folded, so any case), the format chunk, then any chunks (fact, LIST,
// cue, ...) which are skipped, up to the "data" chunk. The RIFF tag and size
// are not checked: writers get them wrong and the samples are still good; nor
// is a pad byte that a writer left out after a chunk of odd length.
#include "audio/wave_data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "audio/device/sound_device.h"

namespace kosound {

static_assert(kWaveBytesMax == kBufferBytesMax, "a file holds at most what a buffer takes");

namespace {

// A bounded cursor over an open regular file, or over bytes already in
// memory: every read reports a short read, and the bytes left are known, so
// that no length from the file is trusted blindly.
class FileCursor {
 public:
  FileCursor(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  FileCursor(const std::uint8_t* bytes, std::size_t size) : memory_(bytes), size_(size) {}
  ~FileCursor() {
    if (file_) std::fclose(file_);
  }
  FileCursor(const FileCursor&) = delete;
  FileCursor& operator=(const FileCursor&) = delete;

  std::uint64_t remaining() const { return size_ > position_ ? size_ - position_ : 0; }
  std::uint64_t position() const { return position_; }

  bool read(void* out, std::size_t bytes) {
    if (bytes > remaining()) return false;
    if (memory_) {
      std::memcpy(out, memory_ + position_, bytes);
      position_ += bytes;
      return true;
    }
    std::size_t got = std::fread(out, 1, bytes, file_);
    position_ += got;
    return got == bytes;
  }

  bool read32(std::uint32_t* value) {
    std::uint8_t b[4];
    if (!read(b, 4)) return false;
    *value = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
             (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
  }

  bool skip(std::uint64_t bytes) {
    if (bytes > remaining()) return false;
    if (file_ && !platform::seekFile(file_, position_ + bytes)) return false;
    position_ += bytes;
    return true;
  }

  // After a chunk of odd length: its pad byte, unless the writer left it out
  // and the next chunk's id starts right here.
  bool skipPad() {
    std::uint8_t next[5];
    const std::uint64_t at = position_;
    if (remaining() >= 5 && read(next, 5)) {
      auto printable = [](const std::uint8_t* id) {
        for (int i = 0; i < 4; ++i)
          if (id[i] < 0x20 || id[i] > 0x7E) return false;
        return true;
      };
      // A pad byte is zero, and no chunk id starts with one.
      const bool padLeftOut = std::memcmp(next + 1, "data", 4) != 0 &&
                              (std::memcmp(next, "data", 4) == 0 || (next[0] != 0 && printable(next)));
      if (file_ && !platform::seekFile(file_, at)) return false;
      position_ = at;
      if (padLeftOut) return true;
    }
    return skip(1);
  }

 private:
  std::FILE* file_ = nullptr;
  const std::uint8_t* memory_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

bool fail(WaveReadReport* report, WaveProblem problem) {
  if (report) report->problem = problem;
  return false;
}

}  // namespace

const char* describeWaveProblem(WaveProblem problem) {
  switch (problem) {
    case WaveProblem::None: return "loaded";
    case WaveProblem::CannotOpen: return "no file (missing or unreadable)";
    case WaveProblem::NotWave: return "not a WAVE file";
    case WaveProblem::ChunkBeforeFormat: return "a chunk stands before the format chunk";
    case WaveProblem::HeaderTruncated: return "the file ends inside its header";
    case WaveProblem::FormatTooShort: return "format chunk shorter than 16 bytes";
    case WaveProblem::FormatTooLong: return "format chunk longer than 20 bytes";
    case WaveProblem::NoDataChunk: return "no data chunk";
    case WaveProblem::TooLarge: return "more samples than a sound buffer takes";
    case WaveProblem::BankFull: return "more samples than the bank has room for";
    case WaveProblem::OutOfMemory: return "not enough memory for the samples";
  }
  return "unknown problem";
}

bool WaveData::readWaveFile(const char* fileName, WaveReadReport* report, std::uint32_t limit) {
  return readWaveFile(fileName, report, limit, SamplePlace{});
}

bool WaveData::readWaveFile(const char* fileName, WaveReadReport* report, std::uint32_t limit,
                            const SamplePlace& place) {
  if (report) *report = WaveReadReport{};
  const platform::RegularFile opened = platform::openRegularFile(fileName);
  if (opened.file == nullptr) {
    if (report) report->fileRefusal = opened.refusal;
    return fail(report, WaveProblem::CannotOpen);
  }
  if (report) report->fileSize = opened.size;
  FileCursor in(opened.file, opened.size);
  return read(in, report, limit, place ? &place : nullptr);
}

bool WaveData::readWaveBytes(const std::uint8_t* bytes, std::size_t size, WaveReadReport* report, std::uint32_t limit) {
  if (report) *report = WaveReadReport{};
  if (report) report->fileSize = size;
  FileCursor in(bytes, size);
  return read(in, report, limit);
}

template <typename Cursor>
bool WaveData::read(Cursor& in, WaveReadReport* report, std::uint32_t limit, const SamplePlace* place) {
  std::uint8_t scratch[8];
  if (!in.read(scratch, 4)) return fail(report, WaveProblem::HeaderTruncated);  // RIFF tag
  std::uint32_t riffSize = 0;
  if (!in.read32(&riffSize)) return fail(report, WaveProblem::HeaderTruncated);
  if (!in.read(scratch, 8)) return fail(report, WaveProblem::HeaderTruncated);
  for (auto& b : scratch)
    if (b >= 'a' && b <= 'z') b = static_cast<std::uint8_t>(b - 32);
  if (std::memcmp(scratch, "WAVEFMT ", 8) != 0) {
    return fail(report, std::memcmp(scratch, "WAVE", 4) == 0 ? WaveProblem::ChunkBeforeFormat : WaveProblem::NotWave);
  }

  std::uint32_t declaredFormat = 0;
  if (!in.read32(&declaredFormat)) return fail(report, WaveProblem::HeaderTruncated);
  if (report) report->formatLength = declaredFormat;
  if (declaredFormat < 16 || declaredFormat > kFormatBlockBytes) {
    std::uint8_t tag[2];
    if (report && in.read(tag, 2)) report->formatTag = static_cast<std::uint16_t>(tag[0] | tag[1] << 8);
    return fail(report, declaredFormat < 16 ? WaveProblem::FormatTooShort : WaveProblem::FormatTooLong);
  }
  std::uint8_t block[kFormatBlockBytes] = {};
  if (!in.read(block, declaredFormat)) return fail(report, WaveProblem::HeaderTruncated);
  if (report) report->formatTag = static_cast<std::uint16_t>(block[0] | block[1] << 8);
  formatLength = declaredFormat;
  std::memcpy(formatBlock, block, sizeof block);
  // RIFF pads every chunk of odd length to an even size.
  if ((declaredFormat & 1) && !in.skipPad()) return fail(report, WaveProblem::NoDataChunk);

  // Walk the chunks after the format chunk up to "data".
  std::uint32_t declaredData = 0;
  for (;;) {
    char id[4];
    std::uint32_t length = 0;
    if (!in.read(id, 4) || !in.read32(&length)) {
      return fail(report, in.remaining() == 0 ? WaveProblem::NoDataChunk : WaveProblem::HeaderTruncated);
    }
    if (std::memcmp(id, "data", 4) == 0) {
      declaredData = length;
      break;
    }
    if (!in.skip(length) || ((length & 1) && !in.skipPad())) return fail(report, WaveProblem::NoDataChunk);
  }
  if (report) report->declaredDataLength = declaredData;

  // Keep what the file holds, in whole frames; what no sound buffer could
  // take is refused before a byte of it is read.
  std::uint64_t present = std::min<std::uint64_t>(declaredData, in.remaining());
  if (present > kBufferBytesMax) return fail(report, WaveProblem::TooLarge);
  // A sparse file's holes are zeros, as the file says: read whole, within
  // the same bounds as any file (a buffer's most, the room the bank has).
  if (present > limit) return fail(report, WaveProblem::BankFull);
  const std::uint16_t blockAlign = static_cast<std::uint16_t>(formatBlock[12] | formatBlock[13] << 8);
  if (present < declaredData && blockAlign != 0) present -= present % blockAlign;
  if (report) report->missingBytes = declaredData - present;

  if (place != nullptr) {
    dataLength = static_cast<std::int32_t>(present);
    void* to = (*place)(*this);
    if (to == nullptr) return false;
    if (!in.read(to, static_cast<std::size_t>(present))) return fail(report, WaveProblem::HeaderTruncated);
    return true;
  }
  std::unique_ptr<std::uint8_t[]> samples(new (std::nothrow) std::uint8_t[present]);
  if (!samples) return fail(report, WaveProblem::OutOfMemory);
  if (!in.read(samples.get(), static_cast<std::size_t>(present))) return fail(report, WaveProblem::HeaderTruncated);
  sampleBytes = std::move(samples);
  dataLength = static_cast<std::int32_t>(present);
  return true;
}

}  // namespace kosound
