// The audio device and its buffers, as the playback code sees them.
//
// Every back end (the recording device of the tests, OpenAL Soft, DirectSound 8)
// implements these two interfaces and behaves the way DirectSound 8 does:
//  - stop keeps the play position; play resumes from it; a buffer that played
//    once to its end starts again at its beginning;
//  - play on a playing buffer changes only the looping flag, it does not restart;
//  - set-volume outside kVolumeMin..kVolumeMax and set-frequency outside
//    kFrequencyMin..kFrequencyMax (0 meaning the buffer's own rate) are refused
//    and change nothing;
//  - a duplicate shares the samples but has its own position, volume, rate and
//    state;
//  - get-format returns the format the buffer was created with.
// Results are HRESULT-like: 0 is success, anything else a failure. The playback
// code examines only the results the plug-in relies on; the rest may be ignored.
// Release is RAII: destroying a BufferPtr or DevicePtr releases it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kosound {

using Result = std::int32_t;

constexpr Result kOk = 0;
// Failure codes, with DirectSound's values so that a host sees the same numbers
// from every back end.
constexpr Result kErrInvalidParam = static_cast<Result>(0x80070057u);
constexpr Result kErrOutOfMemory = static_cast<Result>(0x8007000Eu);
constexpr Result kErrBadFormat = static_cast<Result>(0x88780064u);
constexpr Result kErrInvalidCall = static_cast<Result>(0x88780032u);
constexpr Result kErrNoDriver = static_cast<Result>(0x88780078u);
constexpr Result kErrGeneric = static_cast<Result>(0x80004005u);

// Status bits of SoundBuffer::getStatus.
constexpr std::uint32_t kStatusPlaying = 0x1;
constexpr std::uint32_t kStatusLooping = 0x4;

// Flags of SoundBuffer::play.
constexpr std::uint32_t kPlayOnce = 0;
constexpr std::uint32_t kPlayLooping = 0x1;

// Cooperative level the plug-in asks for.
constexpr std::uint32_t kCooperativePriority = 2;

// Flags of the buffer description.
constexpr std::uint32_t kBufferCtrlFrequency = 0x20;
constexpr std::uint32_t kBufferCtrlVolume = 0x80;
constexpr std::uint32_t kBufferLocDefer = 0x40000;

// Flag of SoundBuffer::lock: lock the whole buffer, offset and size ignored.
constexpr std::uint32_t kLockEntireBuffer = 2;

constexpr std::int32_t kVolumeMin = -10000;  // silent, hundredths of a decibel
constexpr std::int32_t kVolumeMax = 0;       // full
constexpr std::uint32_t kFrequencyOriginal = 0;
constexpr std::uint32_t kFrequencyMin = 100;
constexpr std::uint32_t kFrequencyMax = 200000;

// The ranges DirectSound accepts; a value outside is refused and changes nothing.
inline bool rateInRange(std::uint32_t rate) { return rate >= kFrequencyMin && rate <= kFrequencyMax; }
inline bool volumeInRange(std::int32_t volume) { return volume >= kVolumeMin && volume <= kVolumeMax; }
inline bool frequencyInRange(std::uint32_t frequency) {
  return frequency == kFrequencyOriginal || (frequency >= kFrequencyMin && frequency <= kFrequencyMax);
}

// Smallest and largest buffers DirectSound creates.
constexpr std::uint32_t kBufferBytesMin = 4;
constexpr std::uint32_t kBufferBytesMax = 0x0FFFFFFF;

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatIeeeFloat = 3;

// The WAVEFORMATEX record, field for field (18 bytes on the wire). The device
// reads it from the raw bytes of a format chunk, so it is never assumed aligned:
// readWaveFormat and writeWaveFormat convert.
struct WaveFormat {
  std::uint16_t formatTag = 0;
  std::uint16_t channels = 0;
  std::uint32_t samplesPerSec = 0;
  std::uint32_t avgBytesPerSec = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint16_t cbSize = 0;
};
constexpr std::uint32_t kWaveFormatBytes = 18;

// Reads the first min(length, 18) bytes of a little-endian WAVEFORMATEX; fields
// beyond length are 0.
WaveFormat readWaveFormat(const std::uint8_t* bytes, std::uint32_t length);
// Writes the record as 18 little-endian bytes.
void writeWaveFormat(const WaveFormat& format, std::uint8_t out[kWaveFormatBytes]);

// Why a format is refused: 0 when DirectSound would create a buffer for it.
enum class FormatProblem { None, Tag, Channels, Rate, Bits, BlockAlign };
FormatProblem checkFormat(const WaveFormat& format);
const char* describeFormatProblem(FormatProblem problem);

// The buffer description handed to SoundDevice::createSoundBuffer (DSBUFFERDESC).
struct BufferDescription {
  std::uint32_t size = 36;
  std::uint32_t flags = 0;
  std::uint32_t bufferBytes = 0;
  std::uint32_t reserved = 0;
  // The format as raw WAVEFORMATEX bytes; formatBytes says how many of them
  // the caller vouches for (the device reads at most that many).
  const std::uint8_t* format = nullptr;
  std::uint32_t formatBytes = 0;
};

// Checks a description as DirectSound does: size 36, a format of PCM 8/16-bit
// or IEEE float 32-bit with 1 or 2 channels at 100 to 200000 samples per
// second, 4 to 0x0FFFFFFF bytes. On success gives the format and the size
// rounded up to whole frames.
Result validateDescription(const BufferDescription& description, WaveFormat* format, std::uint32_t* roundedBytes);

// Lock on a back end's own copy of the samples: the whole buffer with
// kLockEntireBuffer, else bytes from offset, wrapping to the start as the
// second region.
Result lockSamples(std::uint8_t* data, std::uint32_t size, std::uint32_t offset, std::uint32_t bytes, void** region1,
                   std::uint32_t* length1, void** region2, std::uint32_t* length2, std::uint32_t flags);

// The largest float sample a buffer may hold: 2^16, +96 dBFS, beyond even
// integer samples written as floats unscaled. Past it, or NaN or infinite,
// a sample is no sound a device can play: mixed, it turns whatever sounds
// with it into a full-scale burst.
constexpr float kFloatSampleMost = 65536.0f;
bool playableFloat(float sample);

// What unlock does with the samples written into a lock, on every back end
// alike: kOk, or kErrBadFormat for float samples of which one is no sound
// (playableFloat), after writing silence over both regions, so that even a
// caller that ignores the result hears nothing of them.
Result refuseUnplayable(const WaveFormat& format, void* region1, std::uint32_t length1, void* region2,
                        std::uint32_t length2);

// Threads (docs/threads.md): a device and its buffers are called by one
// thread at a time, their owner's: the host's for a device in use, an
// opening's for a device it is still making (audio/recovery/opening.h),
// which it hands over whole. Each function below is [owner thread]; a back
// end's own threads (a stream's render loop) never call these.
class SoundBuffer {
 public:
  virtual ~SoundBuffer() = default;  // [owner thread] releases the buffer

  // Lock with kLockEntireBuffer gives the whole buffer as the first region;
  // the second region is null with length 0.
  virtual Result lock(std::uint32_t offset, std::uint32_t bytes, void** region1, std::uint32_t* length1, void** region2,
                      std::uint32_t* length2, std::uint32_t flags) = 0;
  virtual Result unlock(void* region1, std::uint32_t length1, void* region2, std::uint32_t length2) = 0;
  // Copies at most size bytes of the creation format into out.
  virtual Result getFormat(std::uint8_t* out, std::uint32_t size) = 0;
  virtual Result getStatus(std::uint32_t* status) = 0;
  virtual Result play(std::uint32_t flags) = 0;
  virtual Result setCurrentPosition(std::uint32_t position) = 0;
  virtual Result stop() = 0;
  virtual Result setVolume(std::int32_t volume) = 0;
  virtual Result getVolume(std::int32_t* volume) = 0;
  virtual Result setFrequency(std::uint32_t frequency) = 0;
};

using BufferPtr = std::unique_ptr<SoundBuffer>;

class SoundDevice {
 public:
  virtual ~SoundDevice() = default;  // [owner thread] releases the device

  virtual Result setCooperativeLevel(void* window, std::uint32_t level) = 0;
  virtual Result createSoundBuffer(const BufferDescription& description, BufferPtr* out) = 0;
  virtual Result duplicateSoundBuffer(SoundBuffer& original, BufferPtr* out) = 0;

  // Whether the device still plays: false once the output it plays on went
  // away (a headset unplugged, the audio server stopped). A device that cannot
  // be lost says true. Asked a few times a second, so it must be cheap.
  // [owner thread]
  virtual bool connected() { return true; }
  // Whether a new device of this back end can open while this one lives. Not
  // so for DirectSound under Wine, whose PulseAudio driver reconnects only
  // once every stream of the lost server is closed: the samples are then
  // kept aside and the old device released before a new one is opened.
  virtual bool reopensBesideItself() { return true; }
  // What the device has to tell since it was last asked, or nothing: where
  // it plays, once it does; a buffer it had to grow. Asked with connected(),
  // so it must be as cheap, and never waits. [owner thread]
  virtual std::string news() { return {}; }
};

using DevicePtr = std::unique_ptr<SoundDevice>;

// A device that hands its buffers' making to another it holds, and says for
// itself whether it plays: the base of a back end that mixes on one device
// and plays elsewhere.
class ForwardingDevice : public SoundDevice {
 public:
  explicit ForwardingDevice(DevicePtr inner) : inner_(std::move(inner)) {}
  Result setCooperativeLevel(void* window, std::uint32_t level) override {
    return inner_->setCooperativeLevel(window, level);
  }
  Result createSoundBuffer(const BufferDescription& description, BufferPtr* out) override {
    return inner_->createSoundBuffer(description, out);
  }
  Result duplicateSoundBuffer(SoundBuffer& original, BufferPtr* out) override {
    return inner_->duplicateSoundBuffer(original, out);
  }

 protected:
  DevicePtr inner_;
};

// Creates the device on the default output: 0 and a device, or a failure code.
// [any thread]: the host's at Initialize, an opening's when the device went
// away; the device it makes is the calling thread's to own.
using DeviceFactory = std::function<Result(DevicePtr* out)>;

// The tick counter: milliseconds as an unsigned 32-bit count that wraps.
using TickClock = std::function<std::uint32_t()>;

// The null back end: keeps every buffer's samples and state, mixes nothing and
// never advances. Always compiled in; kosound-check creates its buffers here.
DeviceFactory nullDeviceFactory();

}  // namespace kosound
