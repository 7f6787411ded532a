// DirectSound 8 behind the device interface. Every COM reference is owned by
// exactly one object and released in its destructor. Descriptions are checked
// against DirectSound's documented limits before they reach the platform, so
// that this back end refuses exactly what the others refuse whatever the
// DirectSound implementation (Windows' or Wine's) would let through.
#include "audio/directsound/directsound_device.h"

#include <windows.h>
#include <mmreg.h>
#include <dsound.h>

#include <cstring>

namespace kosound {

namespace {

template <typename T>
class ComRef {
 public:
  explicit ComRef(T* p = nullptr) : p_(p) {}
  ~ComRef() {
    if (p_) p_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T* get() const { return p_; }
  T** out() { return &p_; }
  T* release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_;
};

Result result(HRESULT hr) { return static_cast<Result>(hr); }

class DirectSoundBuffer final : public SoundBuffer {
 public:
  DirectSoundBuffer(IDirectSoundBuffer* buffer, const WaveFormat& format) : buffer_(buffer), format_(format) {}

  Result lock(std::uint32_t offset, std::uint32_t bytes, void** region1, std::uint32_t* length1, void** region2,
              std::uint32_t* length2, std::uint32_t flags) override {
    DWORD n1 = 0, n2 = 0;
    void* p2 = nullptr;
    const HRESULT hr = buffer_.get()->Lock(offset, bytes, region1, &n1, &p2, &n2, flags);
    if (length1) *length1 = n1;
    if (region2) *region2 = p2;
    if (length2) *length2 = n2;
    return result(hr);
  }
  Result unlock(void* region1, std::uint32_t length1, void* region2, std::uint32_t length2) override {
    const Result playable = refuseUnplayable(format_, region1, length1, region2, length2);
    const Result unlocked = result(buffer_.get()->Unlock(region1, length1, region2, length2));
    return playable != kOk ? playable : unlocked;
  }
  Result getFormat(std::uint8_t* out, std::uint32_t size) override {
    if (out == nullptr) return kErrInvalidParam;
    // The platform writes a WAVEFORMATEX; hand back the bytes asked for.
    alignas(8) std::uint8_t record[64] = {};
    DWORD written = 0;
    const HRESULT hr = buffer_.get()->GetFormat(reinterpret_cast<WAVEFORMATEX*>(record), sizeof record, &written);
    std::memcpy(out, record, size < sizeof record ? size : sizeof record);
    return result(hr);
  }
  Result getStatus(std::uint32_t* status) override {
    if (status == nullptr) return kErrInvalidParam;
    DWORD s = 0;
    const HRESULT hr = buffer_.get()->GetStatus(&s);
    // Only the bits the plug-in reads: the location bits of a deferred buffer
    // are DirectSound's business.
    *status = s & (kStatusPlaying | kStatusLooping);
    return result(hr);
  }
  Result play(std::uint32_t flags) override { return result(buffer_.get()->Play(0, 0, flags)); }
  Result setCurrentPosition(std::uint32_t position) override {
    return result(buffer_.get()->SetCurrentPosition(position));
  }
  Result stop() override { return result(buffer_.get()->Stop()); }
  Result setVolume(std::int32_t volume) override { return result(buffer_.get()->SetVolume(volume)); }
  Result getVolume(std::int32_t* volume) override {
    if (volume == nullptr) return kErrInvalidParam;
    LONG v = 0;
    const HRESULT hr = buffer_.get()->GetVolume(&v);
    if (SUCCEEDED(hr)) *volume = v;
    return result(hr);
  }
  Result setFrequency(std::uint32_t frequency) override { return result(buffer_.get()->SetFrequency(frequency)); }

  IDirectSoundBuffer* raw() const { return buffer_.get(); }
  const WaveFormat& format() const { return format_; }

 private:
  ComRef<IDirectSoundBuffer> buffer_;
  WaveFormat format_;  // as created: unlock refuses samples it cannot play
};

// What DirectSound answers once its device is gone. Measured under Wine
// (PulseAudio stopped): every call on a secondary buffer still succeeds and
// its play cursor stands still, while the primary buffer's
// GetCurrentPosition fails with AUDCLNT_E_DEVICE_INVALIDATED. Windows answers
// DSERR_NODRIVER from the device's calls once the device is removed. A lost
// primary (DSERR_BUFFERLOST, another application took it) is restored, and
// is no loss of the device.
constexpr HRESULT kDeviceInvalidated = static_cast<HRESULT>(0x88890004u);

class DirectSoundDevice final : public SoundDevice {
 public:
  explicit DirectSoundDevice(IDirectSound8* device) : device_(device) {}

  bool reopensBesideItself() override { return false; }

  bool connected() override {
    if (primary_.get() == nullptr) {
      // Asked for once; a device that gives none cannot be watched.
      if (primaryTried_) return true;
      primaryTried_ = true;
      DSBUFFERDESC description;
      std::memset(&description, 0, sizeof description);
      description.dwSize = sizeof(DSBUFFERDESC);
      description.dwFlags = DSBCAPS_PRIMARYBUFFER;
      const HRESULT hr = device_.get()->CreateSoundBuffer(&description, primary_.out(), nullptr);
      if (hr == DSERR_NODRIVER || hr == kDeviceInvalidated) return false;
      if (FAILED(hr)) return true;
    }
    DWORD play = 0, write = 0;
    HRESULT hr = primary_.get()->GetCurrentPosition(&play, &write);
    if (hr == DSERR_BUFFERLOST && SUCCEEDED(primary_.get()->Restore()))
      hr = primary_.get()->GetCurrentPosition(&play, &write);
    return SUCCEEDED(hr);
  }

  Result setCooperativeLevel(void* window, std::uint32_t level) override {
    return result(device_.get()->SetCooperativeLevel(static_cast<HWND>(window), level));
  }

  Result createSoundBuffer(const BufferDescription& d, BufferPtr* out) override {
    if (out == nullptr) return kErrInvalidParam;
    *out = nullptr;
    WaveFormat format;
    const Result valid = validateDescription(d, &format, nullptr);
    if (valid != kOk) return valid;
    DSBUFFERDESC description;
    std::memset(&description, 0, sizeof description);
    description.dwSize = sizeof(DSBUFFERDESC);
    description.dwFlags = d.flags;
    description.dwBufferBytes = d.bufferBytes;
    description.dwReserved = d.reserved;
    // WAVEFORMATEX is byte-packed, so the format chunk's bytes serve as they are.
    description.lpwfxFormat = reinterpret_cast<WAVEFORMATEX*>(const_cast<std::uint8_t*>(d.format));
    description.guid3DAlgorithm = GUID_NULL;
    ComRef<IDirectSoundBuffer> buffer;
    const HRESULT hr = device_.get()->CreateSoundBuffer(&description, buffer.out(), nullptr);
    if (FAILED(hr) || buffer.get() == nullptr) return FAILED(hr) ? result(hr) : kErrGeneric;
    *out = std::make_unique<DirectSoundBuffer>(buffer.release(), format);
    return kOk;
  }

  Result duplicateSoundBuffer(SoundBuffer& original, BufferPtr* out) override {
    if (out == nullptr) return kErrInvalidParam;
    *out = nullptr;
    auto* source = dynamic_cast<DirectSoundBuffer*>(&original);
    if (source == nullptr) return kErrInvalidParam;
    ComRef<IDirectSoundBuffer> copy;
    const HRESULT hr = device_.get()->DuplicateSoundBuffer(source->raw(), copy.out());
    if (copy.get() == nullptr) return FAILED(hr) ? result(hr) : kErrGeneric;
    *out = std::make_unique<DirectSoundBuffer>(copy.release(), source->format());
    return result(hr);
  }

 private:
  ComRef<IDirectSound8> device_;
  // Declared after the device, so that it is released first.
  ComRef<IDirectSoundBuffer> primary_;
  bool primaryTried_ = false;
};

}  // namespace

bool directSoundPlayCursor(SoundBuffer& buffer, std::uint32_t* bytes) {
  auto* ds = dynamic_cast<DirectSoundBuffer*>(&buffer);
  DWORD play = 0, write = 0;
  if (ds == nullptr || FAILED(ds->raw()->GetCurrentPosition(&play, &write))) return false;
  *bytes = play;
  return true;
}

DeviceFactory directSoundDeviceFactory() {
  return [](DevicePtr* out) -> Result {
    ComRef<IDirectSound8> device;
    const HRESULT hr = DirectSoundCreate8(nullptr, device.out(), nullptr);
    if (FAILED(hr) || device.get() == nullptr) return FAILED(hr) ? result(hr) : kErrNoDriver;
    *out = std::make_unique<DirectSoundDevice>(device.release());
    return kOk;
  };
}

}  // namespace kosound
