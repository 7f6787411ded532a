// kosound-studio's flight (see the header).
#include "tools/studio/session.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "audio/sound_bank.h"
#include "audio/sound_buffer_loader.h"
#include "recording/flight_recorder.h"
#include "tools/check/check.h"
#include "tools/analysis/mend.h"
#include "tools/common/silenced_stdout.h"
#include "tools/studio/watched_device.h"

namespace kosound::studio {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr double kHistorySeconds = 30.0;
constexpr std::size_t kNameLimit = 255;

double decibelsOf(std::int32_t volume) { return volume / 100.0; }

json voice(SoundBuffer* buffer, const std::string& where, const std::string& file, BankTable table, int index) {
  json v = {{"where", where}, {"file", file}, {"loaded", buffer != nullptr}, {"table", tools::tableWord(table)},
            {"index", index}};
  if (buffer == nullptr) return v;
  std::uint32_t status = 0;
  buffer->getStatus(&status);
  std::int32_t volume = kVolumeMin;
  buffer->getVolume(&volume);
  v["playing"] = (status & kStatusPlaying) != 0;
  v["looping"] = (status & kStatusLooping) != 0;
  v["volumeDb"] = decibelsOf(volume);
  v["frequency"] = watchedFrequency(*buffer);
  return v;
}

bool intField(const json& body, const char* key, std::int32_t low, std::int32_t high, std::int32_t& out,
              std::string& reason) {
  if (!body.contains(key) || !body[key].is_number_integer()) {
    reason = std::string("\"") + key + "\" must be an integer";
    return false;
  }
  const auto value = body[key].get<std::int64_t>();
  if (value < low || value > high) {
    reason = std::string("\"") + key + "\" must be " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  out = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace

bool parseCall(const std::string& body, StudioCall& call, std::string& reason) {
  const json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    reason = "the body is not a JSON object";
    return false;
  }
  if (!parsed.contains("call") || !parsed["call"].is_string()) {
    reason = "\"call\" must name the call";
    return false;
  }
  const std::string name = parsed["call"].get<std::string>();
  call = StudioCall{};
  const CallSignature* signature = findCall(name);
  // The calls the page makes, with the field each takes and its range (the
  // page's own bounds, narrower than what the plug-in accepts).
  struct Field {
    CallKind kind;
    const char* field;
    std::int32_t low, high;
  };
  static const Field fields[] = {
      {CallKind::SetEngine, "type", 0, 7},
      {CallKind::SetVehicleName, "name", 0, 0},
      {CallKind::SetOneTime, "id", 1, 16},
      {CallKind::SetMachineGun, "on", 0, 1},
      {CallKind::SetAlarm, "id", 0, 3},
      {CallKind::SetMasterSwitch, "value", 0, 1},
      {CallKind::SetEnvironmentalSwitch, "value", 0, 1},
      {CallKind::SetOneTimeSwitch, "value", 0, 1},
      {CallKind::StopAll, nullptr, 0, 0},
  };
  const Field* f = nullptr;
  for (const Field& candidate : fields)
    if (signature != nullptr && candidate.kind == signature->kind) f = &candidate;
  if (f == nullptr) {
    reason = "unknown call \"" + name + "\"";
    return false;
  }
  call.kind = f->kind;
  if (call.kind == CallKind::SetVehicleName) {
    if (!parsed.contains("name") || !parsed["name"].is_string()) {
      reason = "\"name\" must be a string";
      return false;
    }
    call.name = parsed["name"].get<std::string>();
    if (call.name.size() > kNameLimit || call.name.find('\0') != std::string::npos) {
      reason = "\"name\" must be at most 255 bytes, without a zero byte";
      return false;
    }
    return true;
  }
  if (f->field != nullptr && !intField(parsed, f->field, f->low, f->high, call.value, reason)) return false;
  if (call.kind != CallKind::SetEngine) return true;
  if (!parsed.contains("power") || !parsed["power"].is_number()) {
    reason = "\"power\" must be a number";
    return false;
  }
  call.power = parsed["power"].get<double>();
  if (!std::isfinite(call.power) || call.power < 0.0 || call.power > 1.0) {
    reason = "\"power\" must be 0 to 1";
    return false;
  }
  return true;
}

StudioSession::StudioSession(DeviceFactory device, TickClock clock, const std::string& recording)
    : auditionFactory_(device), plugin_(watchedFactory(std::move(device)), std::move(clock)), recording_(recording) {
  if (!recording_.empty()) plugin_.calls.recorder.start(recording_.c_str());
}

StudioSession::~StudioSession() { finish(); }

std::int32_t StudioSession::start() {
  initializeResult_ = plugin_.load();
  recordSlotFiles();
  signature_ = bankSignature();
  pendingSignature_ = signature_;
  // The first check before the page is served (and before the studio prints
  // its address): the check's findings, no second initialize.
  askForCheck("");
  {
    tools::SilencedStdout quiet;
    storeCheck(check::runCheck(checkOptions_), 0);
  }
  checkWanted_ = false;
  if (!checker_.joinable()) checker_ = std::thread([this] { runChecks(); });
  publish(0.0);
  return initializeResult_;
}

void StudioSession::finish() {
  {
    std::lock_guard<std::mutex> lock(checkMutex_);
    checkStop_ = true;
  }
  checkWake_.notify_all();
  if (checker_.joinable()) checker_.join();
  auditionVoice_.reset();
  auditionDevice_.reset();
  if (plugin_.state.device) plugin_.calls.terminate();
  plugin_.calls.recorder.stop();
}

void StudioSession::post(const StudioCall& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (posted_.size() < 1024) posted_.push_back(call);
}

// The requests a reload applies again are noted, then the call is made.
void StudioSession::apply(const StudioCall& call) {
  switch (call.kind) {
    case CallKind::SetEngine:
      engineType_ = call.value;
      enginePower_ = call.power;
      break;
    case CallKind::SetVehicleName:
      vehicle_ = call.name;
      vehicleGiven_ = true;
      break;
    case CallKind::SetMachineGun: gun_ = call.value; break;
    case CallKind::SetAlarm: alarm_ = call.value; break;
    case CallKind::SetMasterSwitch: master_ = call.value; break;
    case CallKind::SetEnvironmentalSwitch: environmental_ = call.value; break;
    case CallKind::SetOneTimeSwitch: oneTime_ = call.value; break;
    case CallKind::StopAll:
      engineType_ = 0;
      enginePower_ = 0.0;
      gun_ = alarm_ = 0;
      break;
    case CallKind::SetOneTime: break;
    default: return;  // the page makes no other call
  }
  CallArguments arguments;
  arguments.ints[0] = call.value;
  arguments.power = call.power;
  arguments.name = call.name.c_str();
  makeCall(plugin_.calls, call.kind, arguments);
}

void StudioSession::reapplyRequests() {
  plugin_.calls.setMasterSwitch(master_);
  plugin_.calls.setEnvironmentalSwitch(environmental_);
  plugin_.calls.setOneTimeSwitch(oneTime_);
  if (vehicleGiven_) plugin_.calls.setVehicleName(vehicle_.c_str());
  if (engineType_ != 0) plugin_.calls.setEngine(engineType_, 0, enginePower_);
  plugin_.calls.setMachineGun(gun_);
  plugin_.calls.setAlarm(alarm_);
}

void StudioSession::postAudition(const Audition& a) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auditions_.size() < 64) auditions_.push_back(a);
}

void StudioSession::frame(double seconds) {
  std::vector<StudioCall> due;
  std::vector<Audition> auditions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    due.swap(posted_);
    auditions.swap(auditions_);
  }
  for (const Audition& a : auditions) audition(a);
  for (const StudioCall& call : due) {
    apply(call);
    if (call.kind == CallKind::SetOneTime) events_.push_back({seconds, kOneTimeNames[call.value]});
    if (call.kind == CallKind::SetMachineGun) events_.push_back({seconds, call.value ? "gun on" : "gun off"});
  }
  // A host keeps telling the engine's power, frame by frame; the jet's
  // moving average follows it so.
  if (engineType_ != 0) plugin_.calls.setEngine(engineType_, 0, enginePower_);
  plugin_.calls.keepPlaying();
  ++frames_;

  auto db = [](SoundBuffer* b) {
    std::int32_t v = kVolumeMin;
    std::uint32_t s = 0;
    if (b == nullptr || b->getStatus(&s) != kOk || !(s & kStatusPlaying) || b->getVolume(&v) != kOk) return -100.0;
    return decibelsOf(v);
  };
  Sample sample{seconds, 0.0, -100.0, db(plugin_.state.engineSlots[kEngineJet].get()),
                db(plugin_.state.engineSlots[kEngineAfterburner].get())};
  const std::int32_t type = plugin_.state.requests.engineType;
  if (type >= kEngineJet && type <= kEngineShip && plugin_.state.engineSlots[type]) {
    SoundBuffer& engine = *plugin_.state.engineSlots[type];
    sample.frequency = watchedFrequency(engine);
    sample.volumeDb = db(&engine);
  }
  history_.push_back(sample);
  while (!history_.empty() && history_.front().t < seconds - kHistorySeconds) history_.pop_front();
  while (!events_.empty() && events_.front().t < seconds - kHistorySeconds) events_.pop_front();

  watchBank(seconds);
  if (lastPublish_ < 0 || seconds - lastPublish_ >= 0.1) publish(seconds);
}

void StudioSession::noteFrameGap(double gapMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  worstGap_ = std::max(worstGap_, std::fabs(gapMs));
}

// A file is taken when it has stood still for one look: one caught
// half-written changes again by the next look, and is tried again then.
void StudioSession::watchBank(double seconds) {
  if (seconds - lastWatch_ < 0.5) return;
  lastWatch_ = seconds;
  const std::string now = bankSignature();
  if (now != pendingSignature_) {
    pendingSignature_ = now;
    return;
  }
  if (now == signature_) return;
  // What changed, by name.
  std::set<std::string> before, after;
  std::istringstream a(signature_), b(now);
  for (std::string line; std::getline(a, line);) before.insert(line);
  for (std::string line; std::getline(b, line);) after.insert(line);
  std::set<std::string> changed;
  for (const std::string& line : before)
    if (!after.count(line)) changed.insert(line.substr(0, line.find('\t')));
  for (const std::string& line : after)
    if (!before.count(line)) changed.insert(line.substr(0, line.find('\t')));
  std::string why;
  for (const std::string& name : changed) why += (why.empty() ? "" : ", ") + name;
  signature_ = now;
  initializeResult_ = plugin_.load();
  recordSlotFiles();
  reapplyRequests();
  ++reloads_;
  askForCheck(why);
}

// Asks the check's thread for a report on the bank as it is now; a reload
// while it checks asks again, and the latest ask is what it checks next.
void StudioSession::askForCheck(const std::string& why) {
  lastReload_ = why;
  {
    std::lock_guard<std::mutex> lock(checkMutex_);
    checkOptions_ = check::CheckOptions{};
    checkOptions_.bank = ".";
    // The headroom's render runs on the check's thread: its trace lines go
    // where the studio's do, never redirected from that thread.
    checkOptions_.quietRender = false;
    // What the flight loaded, handed on: the check loads the bank no second
    // time (the headroom's render loads it into its renderer, a device of
    // its own).
    if (initializeResult_ == 0) checkOptions_.loaded = std::make_shared<const BankReport>(plugin_.loads);
    if (vehicleGiven_) {
      checkOptions_.vehicle = vehicle_;
      checkOptions_.vehicleGiven = true;
    }
    checkFor_ = reloads_;
    checkWanted_ = true;
  }
  checkWake_.notify_all();
}

void StudioSession::runChecks() {
  std::unique_lock<std::mutex> lock(checkMutex_);
  for (;;) {
    checkWake_.wait(lock, [this] { return checkWanted_ || checkStop_; });
    if (checkStop_) return;
    checkWanted_ = false;
    const check::CheckOptions options = checkOptions_;
    const std::uint64_t reload = checkFor_;
    lock.unlock();
    // The plug-in's trace lines go where the studio's standard output goes
    // while its frames run (the null device).
    const check::CheckReport report = check::runCheck(options);
    storeCheck(report, reload);
    lock.lock();
  }
}

void StudioSession::storeCheck(const check::CheckReport& report, std::uint64_t reload) {
  // The page lists no comment lines: they are left out of its report, which
  // a configuration of thousands of them would otherwise fill.
  check::CheckReport shown = report;
  shown.config.erase(std::remove_if(shown.config.begin(), shown.config.end(),
                                    [](const check::Finding& f) { return f.status == check::LineStatus::Comment; }),
                     shown.config.end());
  std::string text = check::formatJson(shown);
  std::lock_guard<std::mutex> lock(checkMutex_);
  checkText_ = std::move(text);
  playback_ = report.playback;
  checkedReload_ = static_cast<std::int64_t>(reload);
}

std::string StudioSession::checkJson() const {
  std::lock_guard<std::mutex> lock(checkMutex_);
  return checkText_;
}

std::string StudioSession::bankSignature() const {
  std::vector<std::string> lines;
  std::error_code error;
  auto add = [&](const fs::path& path) {
    const auto size = fs::file_size(path, error);
    if (error) return;
    const auto time = fs::last_write_time(path, error);
    if (error) return;
    lines.push_back(path.generic_string() + "\t" + std::to_string(size) + "\t" +
                    std::to_string(time.time_since_epoch().count()));
  };
  for (fs::directory_iterator it("sound", error), end; !error && it != end; it.increment(error))
    if (it->is_regular_file(error)) add(it->path());
  add(kConfigurationFile);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// The file that plays in a slot, as the bank reported it: its own, or the
// fallback loaded in its place; its own name where nothing loaded.
std::string StudioSession::playingFile(BankTable table, int index, int entry, const char* own) const {
  for (const BankLoad& load : plugin_.loads.loads)
    if (load.table == table && load.index == index && load.entry == entry && load.loaded) return load.file;
  return own;
}

void StudioSession::recordSlotFiles() {
  std::map<std::pair<int, int>, std::string> files;
  auto note = [&](BankTable table, int count, const char* const* own) {
    for (int i = 1; i < count; ++i) files[{static_cast<int>(table), i}] = playingFile(table, i, 0, own[i]);
  };
  note(BankTable::Engine, kEngineSlotCount, kEngineFiles);
  note(BankTable::Gun, kGunSlotCount, kGunFiles);
  note(BankTable::Alarm, kAlarmSlotCount, kAlarmFiles);
  note(BankTable::OneTime, kOneTimePoolCount, kOneTimeFiles);
  for (int i = 1; i < kOneTimePoolCount; ++i) files[{static_cast<int>(BankTable::OneTime), i}] = pooledFile(i);
  std::lock_guard<std::mutex> lock(mutex_);
  slotFiles_ = std::move(files);
}

// The file a pool's voices play: its first entry, or, where that did not
// load, the second (blasts 3 to 5 take sound/blast.wav).
std::string StudioSession::pooledFile(int i) const {
  const VoicePool& pool = plugin_.state.oneTimePools[i];
  const std::string first = playingFile(BankTable::OneTime, i, 0, kOneTimeFiles[i]);
  return pool.empty() || pool.front() ? first : playingFile(BankTable::OneTime, i, 1, first.c_str());
}

std::string StudioSession::slotFile(const tools::Slot& slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = slotFiles_.find({static_cast<int>(slot.table), slot.index});
  return it != slotFiles_.end() ? it->second : std::string();
}

bool StudioSession::soundJson(const WaveQuery& query, std::string& out, std::string& reason) const {
  const std::string file = slotFile(query.slot);
  if (file.empty()) {
    reason = "that slot holds no sound";
    return false;
  }
  // Whether a mend kept its original (a file of its own, reached through
  // no link), for the page's Restore and A/B, and the original's view.
  const std::string original = originalOf(file);
  const bool kept = !original.empty();
  if (query.original && !kept) {
    reason = file + ": no original kept";
    return false;
  }
  if (!waveViewJson(query.original ? original : file, query, query.slot.table != BankTable::OneTime, out,
                    reason))
    return false;
  json view = json::parse(out);
  view["original"] = kept;
  out = view.dump();
  return true;
}

bool StudioSession::mendJson(const MendAsk& ask, bool restore, std::string& out, std::string& reason) const {
  check::CheckOptions options;
  options.bank = ".";
  options.tool = "kosound-studio";
  const analysis::MendOptions mending = check::mendOptions(options);
  if (!restore && ask.kind == analysis::FindingKind::Headroom) {
    out = analysis::mendJson(analysis::mendBank(mending, {}, ask.kind))
              .dump(-1, ' ', false, json::error_handler_t::replace);
    return true;
  }
  const std::string file = slotFile(ask.slot);
  if (file.empty()) {
    reason = "that slot holds no sound";
    return false;
  }
  const analysis::MendReport report = restore ? analysis::restoreBank(mending, {file})
                                              : analysis::mendBank(mending, {file}, ask.kind);
  out = analysis::mendJson(report).dump(-1, ' ', false, json::error_handler_t::replace);
  return true;
}

// One file alone on a voice of its own, on a device of its own: the
// plug-in's voices and requests are left as they are.
void StudioSession::audition(const Audition& a) {
  auditionError_.clear();
  if (a.stop) {
    if (auditionVoice_) auditionVoice_->stop();
    return;
  }
  const std::string played = slotFile(a.slot);
  if (played.empty()) {
    auditionError_ = "that slot holds no sound";
    return;
  }
  const std::string file = a.original ? originalOf(played) : played;
  if (file.empty()) {
    auditionError_ = played + ": no original kept";
    return;
  }
  if (!auditionDevice_) {
    DevicePtr device;
    if (auditionFactory_(&device) != kOk || !device) {
      auditionError_ = "no sound device to audition on";
      return;
    }
    device->setCooperativeLevel(nullptr, kCooperativePriority);
    auditionDevice_ = std::move(device);
  }
  // The slider moves the rate of the voice that plays; another file, or
  // another way of playing it, starts it afresh.
  const bool same = auditionVoice_ && file == auditionFile_ && a.loop == auditionLoop_;
  std::uint32_t status = 0;
  if (same && auditionVoice_->getStatus(&status) == kOk && (status & kStatusPlaying)) {
    auditionVoice_->setFrequency(a.rate);
    auditionRate_ = a.rate;
    return;
  }
  if (!same) {
    auditionVoice_.reset();
    tools::SilencedStdout quiet;  // the loader's trace lines
    auditionVoice_ = loadSoundBuffer(*auditionDevice_, file.c_str());
  }
  if (!auditionVoice_) {
    auditionError_ = file + " does not load";
    return;
  }
  auditionFile_ = file;
  auditionOriginal_ = a.original;
  auditionLoop_ = a.loop;
  auditionRate_ = a.rate;
  auditionVoice_->setFrequency(a.rate);
  auditionVoice_->setCurrentPosition(0);
  auditionVoice_->play(a.loop ? kPlayLooping : 0);
}

json StudioSession::auditionJson() {
  std::uint32_t status = 0;
  const bool playing = auditionVoice_ && auditionVoice_->getStatus(&status) == kOk && (status & kStatusPlaying);
  return {{"file", auditionFile_}, {"rate", auditionRate_},    {"loop", auditionLoop_},
          {"playing", playing},     {"error", auditionError_}, {"original", auditionOriginal_}};
}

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
    for (std::size_t k = 0; k < pool.size(); ++k) {
      const std::string where = std::string(kOneTimeNames[i]) + (k == 0 ? "" : " +" + std::to_string(k));
      voices.push_back(voice(pool[k].get(), where, k == 0 ? first : played, BankTable::OneTime, i));
    }
  }
  return voices;
}

json StudioSession::historyJson(double seconds) const {
  json history = json::array();
  for (std::size_t k = 0; k < history_.size(); k += 6) {  // ten points a second
    const Sample& s = history_[k];
    history.push_back({std::round((s.t - seconds) * 100) / 100, s.frequency, s.volumeDb, s.jetDb, s.burnerDb});
  }
  return history;
}

json StudioSession::eventsJson(double seconds) const {
  json events = json::array();
  for (const Event& e : events_) events.push_back({std::round((e.t - seconds) * 100) / 100, e.what});
  return events;
}

// Every vehicle the configuration names, for the page's vehicle field.
json StudioSession::vehiclesJson() const {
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
  {
    std::lock_guard<std::mutex> lock(checkMutex_);
    out["checkedReload"] = checkedReload_;
    out["playback"] = playback_;
  }
  out["audition"] = auditionJson();

  std::lock_guard<std::mutex> lock(mutex_);
  // The loop's timing, which the lock guards.
  if (seconds - gapWindowStart_ >= 1.0) {
    lastSecondWorstGap_ = worstGap_;
    worstGap_ = 0.0;
    gapWindowStart_ = seconds;
  }
  out["worstFrameGapMs"] = std::round(lastSecondWorstGap_ * 1000) / 1000;
  published_ = out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string namesJson() {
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
  std::lock_guard<std::mutex> lock(mutex_);
  return published_;
}

std::string StudioSession::recordingText() const {
  std::ifstream in(recording_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kosound::studio
