// Writing a flight recording: fixed-size line buffers, std::to_chars for the
// numbers (locale-independent, shortest round trip), one flush per line.
#include "recording/flight_recorder.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kosound {

// A line being written: text gathers in a buffer on the stack and goes to the
// file when the buffer fills (only a long name fills it) and at the end.
class FlightRecorder::Line {
 public:
  explicit Line(FlightRecorder& recorder) : recorder_(recorder) {}
  // Ending the line in the destructor means every return path of a recording method, early ones
  // too, still writes a complete line.
  ~Line() {
    put('\n');
    drain();
  }
  void put(char c) {
    // Draining before the store keeps used_ within the buffer, so a name longer than 256 bytes
    // goes out in several blocks and loses nothing.
    if (used_ == sizeof text_) drain();
    text_[used_++] = c;
  }
  void put(const char* s) {
    while (*s) put(*s++);
  }
  template <typename Number>
  void number(Number value) {
    // A 32-bit integer takes at most 11 characters (-2147483648), which leaves room for the
    // terminator that to_chars does not write.
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    *result.ptr = '\0';
    put(digits);
  }
  void start(std::uint32_t tick, CallKind kind) {
    put('@');
    number(tick);
    put(' ');
    put(callName(kind));
  }

 private:
  void drain() {
    // write() looks at the last byte of its block, so an empty one must not reach it.
    if (used_ > 0) recorder_.write(text_, used_);
    used_ = 0;
  }
  FlightRecorder& recorder_;
  char text_[256];
  std::size_t used_ = 0;
};

namespace {

// Appends a power as the recording writes it.
template <typename Sink>
void putPower(Sink& out, double power) {
  // Gives every NaN one spelling, whatever its sign bit.
  if (std::isnan(power)) {
    out.put("nan");
    return;
  }
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, power);
  *result.ptr = '\0';
  out.put(digits);
}

template <typename Sink>
void putName(Sink& out, const char* name) {
  static const char kHex[] = "0123456789ABCDEF";
  out.put('"');
  // Read as unsigned: a signed char above 127 would turn negative and index outside kHex below.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    switch (*p) {
      case '"': out.put("\\\""); break;
      case '\\': out.put("\\\\"); break;
      case '\n': out.put("\\n"); break;
      case '\r': out.put("\\r"); break;
      case '\t': out.put("\\t"); break;
      default:
        if (*p < 0x20 || *p >= 0x7F) {
          out.put("\\x");
          // High digit first: byte 0xC9 gives kHex[12] and kHex[9], written \xC9.
          out.put(kHex[*p >> 4]);
          out.put(kHex[*p & 15]);
        } else {
          out.put(static_cast<char>(*p));
        }
    }
  }
  out.put('"');
}

// Has the same two put overloads as Line, so the text functions below run the very code that
// writes the file.
struct StringSink {
  std::string text;
  void put(char c) { text += c; }
  void put(const char* s) { text += s; }
};

}  // namespace

bool FlightRecorder::start(const char* path) {
  if (tried_) return on();
  // Set before the file is opened, so a failed open counts as the one try; stop() leaves it set
  // too.
  tried_ = true;
  file_ = std::fopen(path, "wb");
  if (file_ == nullptr) {
    std::fprintf(stderr, "kosound: cannot record to %s: %s; playing on without a recording\n", path,
                 std::strerror(errno));
    return false;
  }
  // Running out of memory here costs only the path in a later message. The copy comes before the
  // first note, whose write can already fail.
  try {
    path_ = path;  // for the message should a write fail
  } catch (...) {
  }
  note("KoSound flight recording: kosound-replay FILE --render OUT.wav plays it again");
  // Asked again because writing the note may have ended the recording.
  return on();
}

bool FlightRecorder::startFromEnvironment() {
  const char* path = std::getenv(kRecordVariable);
  if (path == nullptr || *path == '\0') return false;
  return start(path);
}

void FlightRecorder::stop() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

void FlightRecorder::write(const char* text, std::size_t length) {
  if (file_ == nullptr) return;
  // Only a line's last block ends in a newline, since names escape theirs and notes turn them into
  // spaces; earlier blocks of a long line are not flushed.
  if (std::fwrite(text, 1, length, file_) != length || (text[length - 1] == '\n' && std::fflush(file_) != 0))
    fail(std::strerror(errno));
}

// Needs an open file. Clearing file_ makes the remaining blocks of the same line, and all later
// calls, do nothing.
void FlightRecorder::fail(const char* what) {
  std::fprintf(stderr, "kosound: the recording to %s ended: %s; playing on\n", path_.c_str(), what);
  std::fclose(file_);
  file_ = nullptr;
}

void FlightRecorder::call(std::uint32_t tick, CallKind kind) {
  if (!on()) return;
  Line line(*this);
  line.start(tick, kind);
}

void FlightRecorder::call(std::uint32_t tick, CallKind kind, std::int32_t value) {
  if (!on()) return;
  Line line(*this);
  line.start(tick, kind);
  line.put(' ');
  line.number(value);
}

void FlightRecorder::engine(std::uint32_t tick, std::int32_t type, std::int32_t unused, double power) {
  if (!on()) return;
  Line line(*this);
  line.start(tick, CallKind::SetEngine);
  line.put(' ');
  line.number(type);
  line.put(' ');
  line.number(unused);
  line.put(' ');
  putPower(line, power);
}

void FlightRecorder::vehicleName(std::uint32_t tick, const char* name) {
  if (!on()) return;
  Line line(*this);
  line.start(tick, CallKind::SetVehicleName);
  // Text after the bare call name tells a null name from an empty one, which is written as "".
  if (name == nullptr) {
    line.put("  # a null pointer, which the plug-in ignores");
    return;
  }
  line.put(' ');
  putName(line, name);
}

void FlightRecorder::note(const char* text) {
  if (!on()) return;
  Line line(*this);
  line.put("# ");
  // One line whatever it holds (a device's name is the system's).
  for (const char* c = text; *c != '\0'; ++c) line.put(static_cast<unsigned char>(*c) < 0x20 ? ' ' : *c);
}

std::string recordedPower(double power) {
  StringSink out;
  putPower(out, power);
  return out.text;
}

std::string recordedName(const char* name) {
  StringSink out;
  putName(out, name);
  return out.text;
}

}  // namespace kosound
