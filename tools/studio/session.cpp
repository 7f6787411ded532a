// kosound-studio's flight (see the header).
#include "tools/studio/session.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

#include "tools/analysis/mend.h"
#include "tools/check/check.h"
#include "tools/studio/watched_device.h"

namespace kosound::studio {

namespace {

using nlohmann::json;

constexpr double kHistorySeconds = 30.0;

// Volumes come in hundredths of a decibel: -650 gives -6.5. Dividing by 100.0 rather than 100
// keeps the fraction.
double decibelsOf(std::int32_t volume) { return volume / 100.0; }

}  // namespace

StudioSession::StudioSession(DeviceFactory device, TickClock clock, const std::string& recording)
    : audition_(device), plugin_(watchedFactory(std::move(device)), std::move(clock)), recording_(recording) {
  if (!recording_.empty()) plugin_.calls.recorder.start(recording_.c_str());
}

StudioSession::~StudioSession() { finish(); }

std::int32_t StudioSession::start() {
  load();
  watch_.emplace();
  // The first check before the page is served (and before the studio prints
  // its address), of what the flight loaded: no second initialize.
  checks_.start(checkOptions());
  // What the page shows from the first answer on, before the first frame.
  publish(0.0);
  return initializeResult_;
}

void StudioSession::finish() {
  checks_.stop();
  audition_.release();
  if (plugin_.state.device) plugin_.calls.terminate();
  plugin_.calls.recorder.stop();
}

void StudioSession::load() {
  initializeResult_ = plugin_.load();
  recordSlotFiles();
}

// A check of the bank as it is now, with what the flight loaded.
check::CheckOptions StudioSession::checkOptions() const {
  check::CheckOptions options;
  options.bank = ".";
  // The headroom's render runs on the check's thread: its trace lines go
  // where the studio's do, never redirected from that thread.
  options.quietRender = false;
  if (requests_.vehicleGiven()) {
    options.vehicle = requests_.vehicle();
    options.vehicleGiven = true;
  }
  // What the flight loaded, handed on: the check loads the bank no second
  // time (the headroom's render loads it into its renderer, a device of its
  // own).
  if (initializeResult_ == 0) options.loaded = std::make_shared<const BankReport>(plugin_.loads);
  return options;
}

// Queues a call for the next frame(), so that the plug-in is driven from the thread that runs the
// frames. Once 1024 calls wait, further ones are dropped and the caller is not told.
void StudioSession::post(const StudioCall& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (posted_.size() < 1024) posted_.push_back(call);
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
    requests_.make(plugin_.calls, call);
    if (call.kind == CallKind::SetOneTime) events_.push_back({seconds, kOneTimeNames[call.value]});
    if (call.kind == CallKind::SetMachineGun) events_.push_back({seconds, call.value ? "gun on" : "gun off"});
  }
  // A host keeps telling the engine's power, frame by frame; the jet's
  // moving average follows it so.
  requests_.tellEngine(plugin_.calls);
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

  if (const std::optional<std::string> changed = watch_->changed(seconds)) {
    load();
    requests_.makeAgain(plugin_.calls);
    ++reloads_;
    lastReload_ = *changed;
    checks_.ask(checkOptions(), reloads_);
  }
  if (lastPublish_ < 0 || seconds - lastPublish_ >= 0.1) publish(seconds);
}

// The sign is dropped: a frame 3 ms early counts as much as one 3 ms late. publish() takes the
// worst value and clears it about once a second.
void StudioSession::noteFrameGap(double gapMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  worstGap_ = std::max(worstGap_, std::fabs(gapMs));
}

// The slot's file (or its kept original) on the audition's own voice.
void StudioSession::audition(const Audition& a) {
  if (a.stop) return audition_.stop();
  const std::string played = slotFile(a.slot);
  if (played.empty()) return audition_.refuse("that slot holds no sound");
  const std::string file = a.original ? originalOf(played) : played;
  if (file.empty()) return audition_.refuse(played + ": no original kept");
  audition_.play(a, file);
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
  if (!waveViewJson(query.original ? original : file, query, query.slot.table != BankTable::OneTime, out, reason))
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
  if ((!restore && ask.kind == analysis::FindingKind::Headroom) || (restore && ask.wholeBank)) {
    const analysis::MendReport report =
        restore ? analysis::restoreBank(mending, {}) : analysis::mendBank(mending, {}, ask.kind);
    out = analysis::mendJson(report).dump(-1, ' ', false, json::error_handler_t::replace);
    return true;
  }
  const std::string file = slotFile(ask.slot);
  if (file.empty()) {
    reason = "that slot holds no sound";
    return false;
  }
  const analysis::MendReport report =
      restore ? analysis::restoreBank(mending, {file}) : analysis::mendBank(mending, {file}, ask.kind);
  out = analysis::mendJson(report).dump(-1, ' ', false, json::error_handler_t::replace);
  return true;
}

// Reads the file as it is on disk at this moment, in binary so that its bytes are not altered. A
// file that cannot be opened gives an empty string.
std::string StudioSession::recordingText() const {
  std::ifstream in(recording_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kosound::studio
