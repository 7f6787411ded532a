// The demo bank: every sound of the bank made procedurally, in varied formats
// (8 and 16 bit, mono and stereo, 11025 to 44100 Hz), and a commented
// configuration file, so that the demo and the tests need no recorded audio.
#pragma once

#include <string>
#include <vector>

namespace kosound::tools {

struct DemoSound {
  std::string file;  // "sound/engine.wav"
  std::string description;
};

// Writes DIR/sound/*.wav and DIR/plugin/sndTarnwick.cfg; false, with a
// message, when a file cannot be written.
bool writeDemoBank(const std::string& directory, std::string& message, std::vector<DemoSound>* written = nullptr);

// The configuration file the demo bank comes with.
const char* demoConfiguration();

// The demo flight (examples/demo-flight.scenario): a minute that plays every
// sound of the bank, as a scenario's text.
const char* demoFlight();

}  // namespace kosound::tools
