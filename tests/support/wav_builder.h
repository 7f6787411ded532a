// Builds WAV files byte by byte, for tests that need exact (and broken) layouts,
// and a working directory of their own for tests that load "sound/...".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kosound::testing {

using Bytes = std::vector<std::uint8_t>;

struct PcmSpec {
  std::uint16_t formatTag = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 8000;
  std::uint16_t bits = 8;
  std::uint16_t blockAlign() const { return static_cast<std::uint16_t>(channels * bits / 8); }
};

class WavBuilder {
 public:
  // "RIFF", size (patched in bytes() unless riffSize is set), then "WAVE".
  WavBuilder& header(const char* tag = "RIFF", const char* form = "WAVE");
  WavBuilder& riffSize(std::uint32_t size);
  // A format chunk of length bytes: the 16 PCM bytes, then cbSize, then zeros.
  WavBuilder& format(const PcmSpec& pcm, std::uint32_t length = 16, std::uint16_t cbSize = 0);
  WavBuilder& chunk(const char* id, const Bytes& payload, bool pad = true);
  // A chunk header that declares length bytes, followed by payload as given.
  WavBuilder& chunkDeclaring(const char* id, std::uint32_t length, const Bytes& payload);
  WavBuilder& data(const Bytes& samples) { return chunk("data", samples); }
  WavBuilder& raw(const Bytes& bytes);
  Bytes bytes() const;

 private:
  Bytes bytes_;
  bool patchSize_ = true;
};

// The samples a tagged sound holds: the tag, a NUL, then silence up to length
// bytes, so that the recording device names its buffer after the tag.
Bytes taggedSamples(const std::string& tag, std::size_t length, std::uint8_t fill = 0x80);
// A canonical 44-byte-header file holding samples.
Bytes pcmWav(const PcmSpec& pcm, const Bytes& samples);

void writeBytes(const std::filesystem::path& path, const Bytes& bytes);
Bytes readBytes(const std::filesystem::path& path);
// A 16-bit file's samples scaled by factor, its chunks as they were: what an
// editor's new export of the same sound looks like.
Bytes exportedAgain(const Bytes& wav, double factor);

// A fresh temporary directory, made the working directory for the test's
// lifetime and removed afterwards.
class ScopedWorkDir {
 public:
  ScopedWorkDir();
  ~ScopedWorkDir();
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

  // Writes sound/<name>.wav as a tagged 8-bit mono sound named after the file.
  void sound(const std::string& name, std::size_t length = 800, std::uint32_t rate = 8000);
  void file(const std::string& relative, const std::string& text);

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

}  // namespace kosound::testing
