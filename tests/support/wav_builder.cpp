// Byte-exact WAV files and private working directories for tests.
#include "tests/support/wav_builder.h"

#include <algorithm>
#include <iterator>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kosound::testing {

namespace {

// Low byte first whatever the host's byte order, as RIFF stores its numbers: 0x1234 goes out as 34
// 12.
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Takes exactly four characters and no terminator, so a shorter id must be padded with spaces, as
// in "fmt ".
void putId(Bytes& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(id[i]));
}

}  // namespace

WavBuilder& WavBuilder::header(const char* tag, const char* form) {
  putId(bytes_, tag);
  // A placeholder that holds bytes 4 to 7 for riffSize() or bytes() to overwrite.
  put32(bytes_, 0);
  putId(bytes_, form);
  return *this;
}

// Overwrites in place, so header() must come first. From then on bytes() leaves the size alone,
// even when it disagrees with the content.
WavBuilder& WavBuilder::riffSize(std::uint32_t size) {
  for (int i = 0; i < 4; ++i) bytes_[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  patchSize_ = false;
  return *this;
}

WavBuilder& WavBuilder::format(const PcmSpec& s, std::uint32_t length, std::uint16_t cbSize) {
  putId(bytes_, "fmt ");
  put32(bytes_, length);
  Bytes payload;
  put16(payload, s.formatTag);
  put16(payload, s.channels);
  put32(payload, s.rate);
  // Bytes per second: 16-bit stereo at 44100 Hz has a block of 4 bytes, giving 176400.
  put32(payload, s.rate * s.blockAlign());
  put16(payload, s.blockAlign());
  put16(payload, s.bits);
  put16(payload, cbSize);
  // The payload is 18 bytes by now, so the default length of 16 cuts cbSize off again, 18 keeps
  // it, and 40 adds 22 zeros.
  payload.resize(length, 0);
  bytes_.insert(bytes_.end(), payload.begin(), payload.end());
  return *this;
}

WavBuilder& WavBuilder::chunk(const char* id, const Bytes& payload, bool pad) {
  putId(bytes_, id);
  put32(bytes_, static_cast<std::uint32_t>(payload.size()));
  bytes_.insert(bytes_.end(), payload.begin(), payload.end());
  // The pad byte is not counted in the declared size: 5 bytes of payload declare 5 and take up 6.
  if (pad && (payload.size() & 1)) bytes_.push_back(0);
  return *this;
}

// Neither checks length against the payload nor pads an odd one, so the next chunk follows
// directly.
WavBuilder& WavBuilder::chunkDeclaring(const char* id, std::uint32_t length, const Bytes& payload) {
  putId(bytes_, id);
  put32(bytes_, length);
  bytes_.insert(bytes_.end(), payload.begin(), payload.end());
  return *this;
}

WavBuilder& WavBuilder::raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

Bytes WavBuilder::bytes() const {
  // Patching a copy keeps the builder open for more chunks; each call works out the size afresh.
  // With 800 samples behind a 44-byte header it is 844 - 8 = 836.
  Bytes out = bytes_;
  if (patchSize_ && out.size() >= 8) {
    const auto size = static_cast<std::uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  return out;
}

Bytes taggedSamples(const std::string& tag, std::size_t length, std::uint8_t fill) {
  Bytes samples(tag.begin(), tag.end());
  samples.push_back(0);
  // Only ever grows: "jet" with length 8 gets four fill bytes after its NUL, while a tag longer
  // than length is kept whole.
  if (samples.size() < length) samples.resize(length, fill);
  return samples;
}

Bytes pcmWav(const PcmSpec& pcm, const Bytes& samples) {
  return WavBuilder().header().format(pcm).data(samples).bytes();
}

void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as empty bytes, not as an exception.
Bytes readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ScopedWorkDir::ScopedWorkDir() {
  // Taken before the switch below, since the destructor returns here. The working directory
  // belongs to the whole process, so nested instances must end in reverse order.
  previous_ = std::filesystem::current_path();
  std::string pattern = (std::filesystem::temp_directory_path() / "kosound-test-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
#ifdef _WIN32
  path_ = std::filesystem::temp_directory_path() /
          ("kosound-test-" + std::to_string(std::rand()) + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  std::filesystem::create_directories(path_);
#else
  // mkdtemp writes the chosen name over the X's, hence the mutable, NUL-terminated copy.
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
#endif
  std::filesystem::current_path(path_);
}

ScopedWorkDir::~ScopedWorkDir() {
  std::error_code ignored;
  // Leaves the directory before deleting it; the error codes keep a failed cleanup from throwing
  // out of the destructor.
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void ScopedWorkDir::sound(const std::string& name, std::size_t length, std::uint32_t rate) {
  PcmSpec pcm;
  pcm.rate = rate;
  writeBytes(path_ / "sound" / (name + ".wav"), pcmWav(pcm, taggedSamples(name, length)));
}

void ScopedWorkDir::file(const std::string& relative, const std::string& text) {
  writeBytes(path_ / relative, Bytes(text.begin(), text.end()));
}

Bytes exportedAgain(const Bytes& wav, double factor) {
  Bytes out = wav;
  const auto at = std::search(out.begin(), out.end(), std::begin("data"), std::end("data") - 1);
  for (auto i = at + 8; i + 1 < out.end(); i += 2) {
    // The cast brings the sign back: bytes 00 80 make 0x8000, which is -32768.
    const auto v = static_cast<std::int16_t>(*i | (*(i + 1) << 8));
    // Truncates toward zero: at factor 0.5, 101 becomes 50 and -101 becomes -50.
    const auto s = static_cast<std::int16_t>(v * factor);
    *i = static_cast<std::uint8_t>(s & 0xFF);
    *(i + 1) = static_cast<std::uint8_t>((s >> 8) & 0xFF);
  }
  return out;
}

}  // namespace kosound::testing
