// One-time sound events: played at once from the event's voice pool, growing
// the pool by a duplicate of its master when every voice is busy and the event
// may overlap; blasts are chosen and attenuated at random.
#include "playback/frame_sections.h"
#include "playback/playback.h"

namespace kosound {

namespace {

bool droppedWhileSounding(std::int32_t id) {
  switch (id) {
    case kOneTimeTouchdown:
    case kOneTimeBlast2:
    case kOneTimeGearRetracting:
    case kOneTimeGearExtending:
    case kOneTimeFlapsUp:
    case kOneTimeFlapsDown: return true;
    default: return false;
  }
}

bool isRandomBlast(std::int32_t id) {
  return id == kOneTimeBlast || id == kOneTimeBlast3 || id == kOneTimeBlast4 || id == kOneTimeBlast5;
}

}  // namespace

void setOneTime(PluginState& state, std::int32_t id) {
  if (id < kOneTimeDamage || id > kOneTimeBlast5) return;
  if (!switchOn(state.masterSwitch) || !switchOn(state.oneTimeSwitch)) return;

  if (id == kOneTimeBlast) {
    static constexpr std::int32_t kBlasts[4] = {kOneTimeBlast, kOneTimeBlast3, kOneTimeBlast4, kOneTimeBlast5};
    id = kBlasts[(state.random.next() / 16) % 4];
  }

  VoicePool& pool = state.oneTimePools[id];
  SoundBuffer* chosen = nullptr;
  for (SoundSlot& voice : pool) {
    if (!voice) continue;
    if ((queryStatus(*voice) & kStatusPlaying) == 0) {
      chosen = voice.get();
      break;
    }
  }

  if (chosen == nullptr) {
    if (droppedWhileSounding(id)) return;
    if (pool.empty() || !pool.front() || !state.device) return;
    BufferPtr duplicate;
    state.device->duplicateSoundBuffer(*pool.front(), &duplicate);
    if (!duplicate) return;
    pool.push_back(std::move(duplicate));
    chosen = pool.back().get();
  }

  if (isRandomBlast(id)) chosen->setVolume(-((state.random.next() / 16) % 1000));
  chosen->play(kPlayOnce);
}

}  // namespace kosound
