// The scenario parser: ramps, repeats, times and frames; recordings, and
// what the recorder writes read back exactly.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "recording/flight_recorder.h"
#include "tests/support/wav_builder.h"
#include "tools/replay/scenario.h"

namespace kosound::replay {
namespace {

Scenario parse(const std::string& text) {
  Scenario s;
  ScenarioError e;
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. After a
  // failure the caller goes on with whatever was parsed.
  EXPECT_TRUE(parseScenario(text, s, e)) << e.line << ": " << e.message;
  return s;
}

TEST(Scenario, RampsRepeatsAndOrder) {
  const Scenario s = parse(
      "fps 10\n"
      "1:00.5 SetOneTime 3   # minutes and seconds\n"
      "0..1 SetEngine 1 0 0.0..1.0\n"
      "2..3 every 0.5 SetAlarm 1\n"
      "0.5 SetVehicleName Scout\n");
  EXPECT_EQ(s.fps, 10.0);
  // The last call comes at 1:00.5, which is 60.5 s, and the flight runs 2 s past it. At 10 fps
  // that makes 625 frames.
  EXPECT_DOUBLE_EQ(s.end, 62.5);
  EXPECT_EQ(s.frames(), 625u);
  // The ramp gives 11 calls, one a frame from 0 to 1 s with both ends included; the repeat gives
  // 3, at 2, 2.5 and 3 s; the name and the one-time call give one each.
  ASSERT_EQ(s.calls.size(), 11u + 3u + 1u + 1u);
  // Calls are sorted by time: the one-time call is written first in the text and comes out last.
  EXPECT_EQ(s.calls.front().kind, CallKind::SetEngine);
  EXPECT_DOUBLE_EQ(s.calls.front().power, 0.0);
  EXPECT_DOUBLE_EQ(s.calls[5].power, 0.5);  // at 0.5 s, before the name given at 0.5 s (stable order)
  EXPECT_EQ(s.calls[6].kind, CallKind::SetVehicleName);
  EXPECT_EQ(s.calls[6].text, "Scout");
  // The name took index 6, so the ramp's eleventh call stands at 11 and not at 10.
  EXPECT_DOUBLE_EQ(s.calls[11].power, 1.0);
  EXPECT_EQ(s.calls[12].kind, CallKind::SetAlarm);
  EXPECT_DOUBLE_EQ(s.calls[14].time, 3.0);
  EXPECT_EQ(s.calls.back().kind, CallKind::SetOneTime);
  EXPECT_EQ(s.calls.back().ints[0], 3);
}

TEST(Scenario, EmptyScenarioLastsTwoSeconds) {
  const Scenario s = parse("# nothing\n");
  // With no calls and no fps line, 2 s at the default 60 fps.
  EXPECT_EQ(s.frames(), 120u);
  EXPECT_TRUE(s.calls.empty());
}

TEST(Scenario, RecordingIsItsLinesInOrderWithTheirTicks) {
  const Scenario s = parse(
      "# recorded\n"
      "@4294967290 SetVehicleName \"A #1\"  # after the name\n"
      "@4294967290 Initialize\n"
      "@4294967295 SetEngine 1 0 0x1.8p-1\n"
      "@10 KeepPlaying\n"
      "@10 SetVehicleName\n"
      "@26 KeepPlaying\n"
      "@26 Terminate\n"
      "@30 SetEngine 1 0 nan\n");
  // Nothing but the '@' ticks tells the parser that this is a recording; the first line is an
  // ordinary comment.
  EXPECT_TRUE(s.recorded);
  // A recording's frames are its KeepPlaying calls, not its length times a rate.
  EXPECT_EQ(s.frames(), 2u);
  ASSERT_EQ(s.calls.size(), 8u);
  EXPECT_EQ(s.calls[0].kind, CallKind::SetVehicleName) << "before Initialize, as recorded";
  // The '#' inside the quotes belongs to the name, while the one after them starts a comment.
  EXPECT_EQ(s.calls[0].text, "A #1");
  EXPECT_EQ(s.calls[1].kind, CallKind::Initialize);
  EXPECT_EQ(s.calls[2].power, 0.75);
  EXPECT_EQ(s.calls[3].tick, 10u);
  // Time counts from the first tick: 6 ms from 4294967290 to the wrap and 10 ms after it make 16
  // ms.
  EXPECT_DOUBLE_EQ(s.calls[3].time, 0.016) << "the tick counter wrapped past 2^32";
  // SetVehicleName with no argument stands for a null pointer; an empty name is written as "".
  EXPECT_TRUE(s.calls[4].nullName);
  EXPECT_EQ(s.calls[6].kind, CallKind::Terminate);
  EXPECT_TRUE(std::isnan(s.calls[7].power)) << "a call after Terminate";
  // The last call is at 6 + 30 = 36 ms, and the flight ends there: a recording gets no 2 s added.
  EXPECT_DOUBLE_EQ(s.end, 0.036);
}

// Compares doubles by representation, because == takes -0.0 and 0.0 for equal and would miss a
// lost sign.
std::uint64_t bits(double value) {
  std::uint64_t b;
  std::memcpy(&b, &value, sizeof b);
  return b;
}

TEST(Scenario, WhatTheRecorderWritesReadsBackExactly) {
  // Bytes that could break a line or its quoting: quotes, '#', line ends, a tab, backslashes,
  // outer spaces, and bytes outside printable ASCII.
  const char* const names[] = {
      "", "F-16 \"VIPER\"", "LINE\nBREAK\r\tTAB", "\xC9LAN \xFF #7 \x7F\x01", "back\\slash\\", "  spaced  "};
  // Values that a short or careless decimal would lose: both zeros, the smallest and the largest
  // subnormal, the ends of the finite range, the double just below 1, and the three that are not
  // finite numbers.
  const double powers[] = {0.1,
                           1.0 / 3,
                           -0.0,
                           0.0,
                           5e-324,
                           -2.2250738585072009e-308,
                           DBL_MAX,
                           -DBL_MAX,
                           1e-300,
                           0.999999999999999889,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  testing::ScopedWorkDir dir;
  {
    // The inner block ends the recorder's life before the file is read.
    FlightRecorder recorder;
    ASSERT_TRUE(recorder.start("flight.rec"));
    // The 6 names add 42 and the 13 powers 208, so the last tick is 4294967250, still 46 short of
    // the wrap.
    std::uint32_t tick = 4294967000u;
    for (const char* name : names) recorder.vehicleName(tick += 7, name);
    recorder.vehicleName(tick, nullptr);
    // The lowest 32-bit integer is written as a difference because 2147483648 does not fit an int
    // literal.
    for (double power : powers) recorder.engine(tick += 16, 2, -2147483647 - 1, power);
    recorder.call(tick, CallKind::SetOneTime, 2147483647);
    recorder.call(tick, CallKind::KeepPlaying);
  }
  std::ifstream in("flight.rec");
  std::stringstream text;
  text << in.rdbuf();
  const Scenario s = parse(text.str());
  ASSERT_TRUE(s.recorded);
  const std::size_t nameCount = std::size(names), powerCount = std::size(powers);
  ASSERT_EQ(s.calls.size(), nameCount + 1 + powerCount + 2) << text.str();
  for (std::size_t i = 0; i < nameCount; ++i) EXPECT_EQ(s.calls[i].text, names[i]) << i;
  EXPECT_TRUE(s.calls[nameCount].nullName);
  for (std::size_t i = 0; i < powerCount; ++i) {
    // Skips the names and the null name after them, so the powers begin at index 7.
    const Call& c = s.calls[nameCount + 1 + i];
    EXPECT_EQ(c.ints[1], -2147483647 - 1);
    // A NaN need only come back as some NaN; the other powers must match bit for bit.
    if (std::isnan(powers[i]))
      EXPECT_TRUE(std::isnan(c.power));
    else
      EXPECT_EQ(bits(c.power), bits(powers[i])) << recordedPower(powers[i]);
  }
  EXPECT_EQ(s.calls[nameCount + 1 + powerCount].ints[0], 2147483647);
  EXPECT_EQ(s.calls.back().tick, static_cast<std::uint32_t>(4294967000u + 7 * nameCount + 16 * powerCount));
  // Readable by hand: the shortest decimal, names in one line.
  EXPECT_EQ(recordedPower(0.1), "0.1");
  // The line break comes out as a backslash and an n, the quote gets a backslash, and the byte
  // above ASCII becomes \xC9.
  EXPECT_EQ(recordedName("LINE\nBREAK \"\xC9\""), "\"LINE\\nBREAK \\\"\\xC9\\\"\"");
}

TEST(Scenario, BadRecordingLinesSayWhereAndWhy) {
  struct Case {
    // A std::string and not a C string, so that the last case can carry a zero byte; its length of
    // 24 is given because the literal would otherwise end at that byte.
    std::string text;
    int line;
    const char* message;
  };
  // Ticks are compared across the wrap: @4294967295 after @0 counts as 1 ms back, not as 49 days
  // forward. The first call line settles whether the text is a recording, and a later line of the
  // other sort is refused.
  const Case cases[] = {
      {"@10 KeepPlaying\n@5 KeepPlaying\n", 2, "the tick counter goes back from @10 to @5 (5 ms back"},
      {"@0 KeepPlaying\n@4294967295 KeepPlaying\n", 2, "the tick counter goes back from @0 to @4294967295 (1 ms back"},
      {"@1 KeepPlaying\n2 KeepPlaying\n", 2, "'2' is not a tick"},
      {"1 KeepPlaying\n@2 KeepPlaying\n", 2, "'@2' is a tick, but this scenario's lines start with seconds"},
      {"@1 KeepPlaying\nfps 30\n", 2, "fps does not apply to a recording"},
      {"@4294967296 KeepPlaying\n", 1, "'@4294967296' is not a tick"},
      {"@1 SetEngine 1 0 0..1\n", 1, "a ramp 'a..b' does not apply to a recording"},
      {"@1 SetVehicleName \"OPEN\n", 1, "a quoted name is not closed"},
      {"@1 SetVehicleName \"A\\qB\"\n", 1, "unknown escape '\\q'"},
      {"@1 SetVehicleName \"\\x4\"\n", 1, "\\x takes two hexadecimal digits"},
      {"@1 SetVehicleName \"\\x00\"\n", 1, "\\x00 cannot be in a name"},
      {"@1 SetVehicleName A\"B\n", 1, "a quote inside a word"},
      {"@1 SetVehicleName \"A\"B\n", 1, "a quoted name runs into the next word"},
      {"@1 SetVehicleName \"A\" \"B\"\n", 1, "SetVehicleName takes 1 argument, not 2"},
      {"@1 SetEngine 1 0 \"0.5\"\n", 1, "argument \"0.5\" is quoted"},
      {"@1 \"KeepPlaying\"\n", 1, "a call is missing after the time"},
      {"@1 KeepPlaying\n@2 SetEng", 2, "unknown call 'SetEng'"},  // cut short
      {std::string("@1 SetVehicleName \"A\0B\"\n", 24), 1, "a zero byte in the line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Scenario s;
    ScenarioError e;
    EXPECT_FALSE(parseScenario(c.text, s, e));
    EXPECT_EQ(e.line, c.line);
    // Compares the start alone, since some messages go on past the text given here, as the two
    // about the tick counter do.
    EXPECT_EQ(e.message.rfind(c.message, 0), 0u) << e.message;
  }
}

}  // namespace
}  // namespace kosound::replay
