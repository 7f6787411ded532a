// The demo bank with the faults a sound-pack maker's first bank often has,
// for the tests of the mends: the demo bank itself is a clean example.
#pragma once

#include <filesystem>
#include <string>

namespace kosound::testing {

// Writes the demo bank into dir, then puts in sound/gearhorn.wav a loop
// that clicks at its turn (a pulsing 300 Hz square that starts at full
// level out of the pause it ends with: a jump of 0.14 of full scale) and in
// sound/retractldg.wav a one-time sound that starts 40 ms late. False, with
// a message, when a file cannot be written.
bool writeFaultyDemoBank(const std::filesystem::path& dir, std::string& message);

}  // namespace kosound::testing
