// kosound-check's report in words.
#include <cstdio>
#include <sstream>

#include "tools/check/check.h"

namespace kosound::check {

// A pack's bytes as a terminal shows them safely: control characters (a zero
// byte, an escape sequence) as \xHH, everything else as it stands.
std::string visible(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass the test for being
    // below 0x20, so UTF-8 text would be escaped.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      // Room for the backslash, the x, two hex digits and the closing zero: byte 0x1B becomes
      // \x1B.
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      out += esc;
    } else {
      out += c;
    }
  }
  return out;
}

// Writes the sections in a fixed order and ends with a line of totals. Strings taken from the
// report go through visible() first, so a line break inside one shows as \x0A and cannot start a
// false line.
std::string formatText(const CheckReport& report) {
  std::ostringstream out;
  auto section = [&out](const char* title, const std::vector<Finding>& findings, bool withFile) {
    out << title << "\n";
    for (const Finding& f : findings) {
      if (f.status == LineStatus::Comment) continue;  // only in the JSON report
      // Both prefixes are four characters wide, so marked and unmarked lines stay aligned.
      out << (f.problem ? "  ! " : "    ") << visible(f.where);
      if (withFile && !f.subject.empty()) out << "  " << visible(f.subject);
      out << ": " << visible(f.text) << "\n";
    }
  };
  out << "playback\n    " << visible(report.playback) << "\n";
  section("sound bank", report.bank, true);
  section("configuration", report.config, false);
  // The bank and configuration titles are printed even with nothing under them; this one needs at
  // least one finding.
  if (!report.vehicle.empty()) section("vehicle", report.vehicle, false);
  auto finding = [&out](const analysis::SoundFinding& f) {
    out << "  ~ " << visible(f.text) << (f.mendable ? " [--mend]" : "") << "\n";
  };
  const analysis::BankMeasures& measures = report.measures;
  if (!measures.measured.empty() || !measures.mix.empty()) {
    out << "sounds\n";
    for (const analysis::MeasuredFile& m : measures.measured) {
      out << "    " << visible(m.where) << "  " << visible(m.file) << ": "
          << visible(analysis::measuredLine(m.analysis)) << "\n";
      for (const analysis::SoundFinding& f : m.findings) finding(f);
    }
  }
  if (!measures.headroomLine.empty()) {
    out << "headroom\n    " << visible(measures.headroomLine) << "\n";
    for (const analysis::SoundFinding& f : measures.mix) finding(f);
    // The library the figures depend on.
    const auto renderer = measures.headroom.find("renderer");
    // The headroom figures are JSON, so the key may be absent or hold another type;
    // get<std::string>() throws on anything but a string.
    if (renderer != measures.headroom.end() && renderer->is_string())
      out << "    rendered on " << visible(renderer->get<std::string>()) << "'s loopback device\n";
    const auto early = measures.headroom.find("namedBeforeInitialize");
    if (early != measures.headroom.end() && early->is_object() && (*early)["name"].is_string()) {
      // -1 stands for no later name: a missing time that reads as null gives "for the whole
      // flight", while 0 or more gives "until another name was given".
      const double until = (*early)["until"].is_number() ? (*early)["until"].get<double>() : -1.0;
      // Cut to 64 bytes before escaping, so the cut cannot split a \xHH; escaped, the name may
      // take up to 256 characters.
      out << "    " << visible((*early)["name"].get<std::string>().substr(0, 64))
          << " was named before Initialize: its profile stayed the defaults' "
          << (until >= 0 ? "until another name was given" : "for the whole flight")
          << "; name the vehicle after Initialize\n";
    }
  }
  // 0 gives "no problems", 1 gives "1 problem", 3 gives "3 problems".
  out << (report.problems ? std::to_string(report.problems) + " problem" + (report.problems == 1 ? "" : "s")
                          : std::string("no problems"));
  // Continues the same line, as in "2 problems, 1 finding about the sounds"; with no warnings the
  // total of problems stands alone.
  if (report.warnings)
    out << ", " << report.warnings << " finding" << (report.warnings == 1 ? "" : "s") << " about the sounds";
  out << "\n";
  return out.str();
}

}  // namespace kosound::check
