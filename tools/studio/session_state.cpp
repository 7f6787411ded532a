// The state kosound-studio's page shows: every voice, the engine's last
// 30 s, the events, the vehicles, the profile, the requests, the check's
// progress and the audition, published ten times a second.
#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

#include "tools/studio/session.h"
#include "tools/studio/watched_device.h"

namespace kosound::studio {

namespace {

using nlohmann::json;

// Turns the plug-in's live state into the JSON text the page shows. The frame loop's publish
// gathers the parts from the builders below, then takes mutex_ to store the finished text in
// published_, and stateJson hands that text to the server's thread under the same lock. The
// builders read plugin_, the history and the events without a lock, so they belong on the frame
// loop's thread alone.
double decibelsOf(std::int32_t volume) { return volume / 100.0; }

// An empty slot still gives an entry, with "loaded" false and none of the keys from "playing" on,
// so a reader must test "loaded" first.
json voice(SoundBuffer* buffer, const std::string& where, const std::string& file, BankTable table, int index) {
  json v = {{"where", where},
            {"file", file},
            {"loaded", buffer != nullptr},
            {"table", tools::tableWord(table)},
            {"index", index}};
  if (buffer == nullptr) return v;
  // Status and volume start as stopped and kVolumeMin, so a call that fails without writing shows
  // a silent voice rather than a stray value.
  std::uint32_t status = 0;
  buffer->getStatus(&status);
  std::int32_t volume = kVolumeMin;
  buffer->getVolume(&volume);
  v["playing"] = (status & kStatusPlaying) != 0;
  v["looping"] = (status & kStatusLooping) != 0;
  v["volumeDb"] = decibelsOf(volume);
  // This is 0 for a buffer that the watched device did not make.
  v["frequency"] = watchedFrequency(*buffer);
  return v;
}

}  // namespace

json StudioSession::voicesJson() {
  json voices = json::array();
  for (int i = kEngineJet; i <= kEngineShip; ++i)
    voices.push_back(voice(plugin_.state.engineSlots[i].get(), std::string("engine ") + kEngineNames[i],
                           playingFile(BankTable::Engine, i, 0, kEngineFiles[i]), BankTable::Engine, i));
  for (int i = kGunStandard; i <= kGunCannon; ++i)
    voices.push_back(voice(plugin_.state.gunSlots[i].get(), std::string("gun ") + kGunNames[i],
                           playingFile(BankTable::Gun, i, 0, kGunFiles[i]), BankTable::Gun, i));
  for (int i = kAlarmStallHorn; i <= kAlarmGearHorn; ++i)
    voices.push_back(voice(plugin_.state.alarmSlots[i].get(), std::string("alarm ") + kAlarmNames[i],
                           playingFile(BankTable::Alarm, i, 0, kAlarmFiles[i]), BankTable::Alarm, i));
  for (int i = kOneTimeDamage; i <= kOneTimeBlast5; ++i) {
    const VoicePool& pool = plugin_.state.oneTimePools[i];
    const std::string first = playingFile(BankTable::OneTime, i, 0, kOneTimeFiles[i]);
    const std::string played = pooledFile(i);
    // The first buffer carries the slot's own file and plain name, the rest the pooled file and a
    // number: a pool of three gives "name", "name +1" and "name +2". An empty pool adds no entry
    // at all, unlike an empty engine, gun or alarm slot.
    for (std::size_t k = 0; k < pool.size(); ++k) {
      const std::string where = std::string(kOneTimeNames[i]) + (k == 0 ? "" : " +" + std::to_string(k));
      voices.push_back(voice(pool[k].get(), where, k == 0 ? first : played, BankTable::OneTime, i));
    }
  }
  return voices;
}

json StudioSession::historyJson(double seconds) const {
  json history = json::array();
  // The step counts samples, not time: at 60 frames a second 1800 samples give 300 points. It
  // starts at the oldest, so up to five of the newest are left out.
  for (std::size_t k = 0; k < history_.size(); k += 6) {  // ten points a second
    const Sample& s = history_[k];
    // Times are relative to now, so a sample from 12.5 published at 15.0 reads -2.5. The points
    // have no keys: the order of the five values is the format.
    history.push_back({std::round((s.t - seconds) * 100) / 100, s.frequency, s.volumeDb, s.jetDb, s.burnerDb});
  }
  return history;
}

json StudioSession::eventsJson(double seconds) const {
  json events = json::array();
  // The number in front keeps the pair an array; a list of pairs led by strings would become an
  // object.
  for (const Event& e : events_) events.push_back({std::round((e.t - seconds) * 100) / 100, e.what});
  return events;
}

// Every vehicle the configuration names, for the page's vehicle field.
json StudioSession::vehiclesJson() const {
  // The set names a vehicle once however many tables list it, and sorts the names.
  std::set<std::string> names;
  for (const auto& set : plugin_.state.profileTables.engineTypeVehicles) names.insert(set.begin(), set.end());
  for (const auto& set : plugin_.state.profileTables.gunTypeVehicles) names.insert(set.begin(), set.end());
  for (const auto& entry : plugin_.state.profileTables.gunIntervalByVehicle) names.insert(entry.first);
  return json(names);
}

json StudioSession::profileJson() const {
  const VehicleProfile& p = plugin_.state.profile;
  return {{"vehicle", p.lastVehicleNameWhole},
          {"engineType", p.vehicleEngineType},
          {"gunType", p.vehicleGunType},
          {"gunIntervalMs", p.gunRepeatInterval},
          {"jetAverageLength", plugin_.state.jetAverageLength}};
}

json StudioSession::requestsJson() const {
  return {{"engineType", plugin_.state.requests.engineType},
          {"enginePower", plugin_.state.requests.enginePower},
          {"gun", plugin_.state.requests.selectedGun},
          {"alarm", plugin_.state.requests.selectedAlarm},
          {"master", plugin_.state.masterSwitch},
          {"environmental", plugin_.state.environmentalSwitch},
          {"oneTime", plugin_.state.oneTimeSwitch}};
}

void StudioSession::publish(double seconds) {
  lastPublish_ = seconds;
  json out;
  out["initialize"] = initializeResult_;
  out["frames"] = frames_;
  out["voices"] = voicesJson();
  out["history"] = historyJson(seconds);
  out["events"] = eventsJson(seconds);
  out["vehicles"] = vehiclesJson();
  out["profile"] = profileJson();
  out["requests"] = requestsJson();
  out["reloads"] = reloads_;
  out["lastReload"] = lastReload_;
  // Taken once, so that the reload number and the playback come from the same answer of the check.
  const BankChecks::Checked checked = checks_.checked();
  out["checkedReload"] = checked.reload;
  out["playback"] = checked.playback;
  out["audition"] = audition_.json();

  // Locked only now, so the server's thread waits for the text to be written but not for the
  // voices to be read.
  std::lock_guard<std::mutex> lock(mutex_);
  // The loop's timing, which the lock guards.
  if (seconds - gapWindowStart_ >= 1.0) {
    // The page gets the worst gap of the last finished window, which stands until the next one
    // ends. A window begun at 10.0 and closed by a publish at 11.02 is followed by one begun at
    // 11.02.
    lastSecondWorstGap_ = worstGap_;
    worstGap_ = 0.0;
    gapWindowStart_ = seconds;
  }
  out["worstFrameGapMs"] = std::round(lastSecondWorstGap_ * 1000) / 1000;
  // File names may hold bytes that are not UTF-8; they are replaced here, where a plain dump would
  // throw.
  published_ = out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string namesJson() {
  // Counts from 0, so that a name's place in its array is its selector.
  auto list = [](const char* const* names, int count) {
    json out = json::array();
    for (int i = 0; i < count; ++i) out.push_back(names[i]);
    return out;
  };
  json out;
  out["engines"] = list(kEngineNames, kEngineSlotCount);
  out["guns"] = list(kGunNames, kGunSlotCount);
  out["alarms"] = list(kAlarmNames, kAlarmSlotCount);
  out["oneTimes"] = list(kOneTimeNames, kOneTimePoolCount);
  return out.dump();
}

std::string StudioSession::stateJson() const {
  // The copy is made before the lock is released. Until the first publish it is an empty object.
  std::lock_guard<std::mutex> lock(mutex_);
  return published_;
}

}  // namespace kosound::studio
