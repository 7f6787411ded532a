// The studio's watch of its bank: the files of sound/ and the
// configuration, by name, size and time, looked at twice a second.
#pragma once

#include <optional>
#include <string>

namespace kosound::studio {

class BankWatch {
 public:
  // The bank that is the working directory, as it stands now.
  BankWatch();
  // Looked at (at most twice a second): what changed since the bank was
  // last taken, by name ("sound/gun.wav, plugin/sndTarnwick.cfg"), once it
  // has stood still for one look (a file caught half-written changes again
  // by the next look, and is taken then); nothing when nothing did.
  std::optional<std::string> changed(double seconds);

 private:
  std::string signature_, pending_;
  double lastLook_ = 0.0;
};

// The bank's files, a line each: name, size, time of writing.
std::string bankSignature();

}  // namespace kosound::studio
