// kosound-studio: flies a sound bank by hand in the browser. The plug-in's
// own code plays on the default output device, a host's frame loop runs here
// at 60 frames a second, and a page on 127.0.0.1 sends the host's calls and
// shows every voice.
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "audio/recovery/recovering_device.h"
#include "platform/tick_clock.h"
#include "include/kosound/kosound.h"
#include "tools/common/command_line.h"
#include "tools/common/silenced_stdout.h"
#include "tools/common/private_folder.h"
#include "tools/studio/server.h"
#include "tools/studio/session.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include "audio/directsound/directsound_device.h"
#else
#include <spawn.h>
#include <sys/wait.h>
#include "audio/openal/openal_device.h"
#include "audio/pulse/default_sink.h"
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;

// The session's recording, removed however the studio ends.
volatile std::sig_atomic_t stopping = 0;
void onSignal(int) { stopping = 1; }

void usage() {
  std::fprintf(stderr,
               "usage: kosound-studio --bank DIR [--port N] [--listen ADDRESS] [--no-device] [--open]\n"
               "  --bank DIR        the directory holding sound/ and plugin/sndTarnwick.cfg\n"
               "  --port N          the port of the page (default: any free one)\n"
               "  --listen ADDRESS  serve on another address than 127.0.0.1 (anyone who can reach it and\n"
               "                    has the token can drive the studio)\n"
               "  --no-device       play on no sound device (everything is still shown)\n"
               "  --open            open the page in the default browser\n"
               "  --seconds S       stop after S seconds (default: run until interrupted)\n"
               "  --version         print the version\n");
}

// Starts the default browser on the page, without a shell.
void openBrowser(const std::string& url) {
#ifdef _WIN32
  ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
#else
  pid_t pid = 0;
  char program[] = "xdg-open";
  std::string argument = url;
  char* argv[] = {program, argument.data(), nullptr};
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "kosound-studio: no browser to open (xdg-open); open the address above\n");
    return;
  }
  int status = 0;
  waitpid(pid, &status, 0);
#endif
}

struct StudioOptions {
  std::string bank;
  kosound::studio::ServerOptions server;
  bool noDevice = false, open = false;
  double seconds = 0.0;  // 0: until interrupted (--seconds takes a finite number above 0)
};

// The command line; false with the exit status when the studio should not run.
bool readOptions(int argc, char** argv, StudioOptions& o, int& status) {
  kosound::tools::CommandLine line("kosound-studio", usage);
  line.value("--bank", [&](const std::string& v) {
    o.bank = v;
    return true;
  });
  line.value("--port", [&](const std::string& text) {
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || port < 0 || port > 65535)
      return line.say("--port " + text + " is no port"), false;
    o.server.port = static_cast<std::uint16_t>(port);
    return true;
  });
  line.value("--listen", [&](const std::string& v) {
    o.server.address = v;
    return true;
  });
  line.value("--seconds", [&](const std::string& text) {
    char* end = nullptr;
    o.seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(o.seconds) || o.seconds <= 0)
      return line.say("--seconds " + text + " is no number of seconds above 0"), false;
    return true;
  });
  line.flag("--no-device", [&] { return o.noDevice = true; });
  line.flag("--open", [&] { return o.open = true; });
  if (const auto exit = line.read(argc, argv, KOSOUND_VERSION)) {
    status = *exit;
    return false;
  }
  status = 2;
  if (o.bank.empty()) return usage(), false;
  return true;
}

// The plug-in on the platform's back end on the default device, recovering
// as the module's does; on none when asked, or when no device opens.
std::unique_ptr<kosound::studio::StudioSession> startSession(bool noDevice, const std::string& recording) {
  using namespace kosound;
  DeviceFactory backend;
#ifdef _WIN32
  backend = noDevice ? nullDeviceFactory() : directSoundDeviceFactory();
#else
  if (noDevice) setenv("ALSOFT_DRIVERS", "null", 1);  // OpenAL Soft's null output
  backend = openAlDeviceFactory(SampleStorage::Mapped, {}, pulseDefaultSinkQuestion());
#endif
  auto session = std::make_unique<studio::StudioSession>(recoveringDeviceFactory(backend, systemTickCount),
                                                         systemTickCount, recording);
  const std::int32_t started = session->start();
  if (started == 0) return session;
  std::fprintf(stderr, "kosound-studio: no sound device opened (0x%08X): playing on no device\n",
               static_cast<unsigned>(started));
  session.reset();
  session = std::make_unique<studio::StudioSession>(nullDeviceFactory(), systemTickCount, recording);
  session->start();
  return session;
}

// A host's frame loop: 60 frames a second until interrupted or seconds pass.
void runFrames(kosound::studio::StudioSession& session, double seconds) {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  using clock = std::chrono::steady_clock;
  const auto begin = clock::now();
  const auto period = std::chrono::duration<double>(1.0 / 60.0);
  auto due = begin;
  auto last = begin - std::chrono::duration_cast<clock::duration>(period);
  while (!stopping) {
    const auto now = clock::now();
    const double elapsed = std::chrono::duration<double>(now - begin).count();
    if (seconds > 0 && elapsed >= seconds) break;
    session.noteFrameGap(std::chrono::duration<double, std::milli>(now - last - period).count());
    last = now;
    session.frame(elapsed);
    due += std::chrono::duration_cast<clock::duration>(period);
    if (due < clock::now()) due = clock::now();  // fell behind: no catching up in a burst
    std::this_thread::sleep_until(due);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kosound;
  StudioOptions o;
  int status = 0;
  if (!readOptions(argc, argv, o, status)) return status;
  std::error_code error;
  fs::current_path(o.bank, error);
  if (error) {
    std::fprintf(stderr, "kosound-studio: cannot work in %s: %s\n", o.bank.c_str(), error.message().c_str());
    return 2;
  }
  if (o.server.address != "127.0.0.1")
    std::fprintf(stderr,
                 "kosound-studio: warning: serving on %s, not only on this machine: whoever reaches it with the "
                 "token can drive the studio\n",
                 o.server.address.c_str());

  // The session's recording in a folder of this run's own.
  std::string scratchReason;
  const tools::PrivateFolder scratch("kosound-studio-", scratchReason);
  if (!scratch.held()) {
    std::fprintf(stderr, "kosound-studio: %s\n", scratchReason.c_str());
    return 2;
  }
  std::unique_ptr<studio::StudioSession> session = startSession(o.noDevice, scratch.file("session.rec").string());

  o.server.token = studio::newToken();
  std::unique_ptr<studio::StudioServer> http;
  try {
    http = std::make_unique<studio::StudioServer>(o.server, *session);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kosound-studio: %s\n", e.what());
    return 1;
  }
  const std::string url =
      "http://" + o.server.address + ":" + std::to_string(http->port()) + "/?token=" + o.server.token;
  std::printf("kosound-studio %s: open %s\n", KOSOUND_VERSION, url.c_str());
  std::fflush(stdout);
  if (o.open) openBrowser(url);

  {
    // The plug-in's trace lines, from the frames and the check's thread,
    // while the frames run: one redirection for the whole run, since two
    // threads that redirected in turn could leave it redirected for good.
    tools::SilencedStdout quiet;
    runFrames(*session, o.seconds);
    http.reset();
    session->finish();
  }
  return 0;
}
