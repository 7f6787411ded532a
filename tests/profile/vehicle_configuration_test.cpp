// The configuration reader over small texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "profile/vehicle_configuration.h"
#include "tests/support/wav_builder.h"

namespace kosound::testing {
namespace {

// Feeds small configuration texts to the reader and compares the resulting tables and jet average
// length with expected values. Each expectation is a flat list of type and name pairs, which a
// helper turns into the reader's own table form so that whole tables can be compared. The fixture
// writes the text to a file in a temporary work directory, reads it and keeps the tables between
// reads, so a test that needs a fresh start clears them itself. Further tests cover the limits on
// line and file size, paths that are no regular files, and the two number parsers on their own.
struct Expected {
  std::vector<std::pair<int, std::string>> engines;  // type, name
  std::vector<std::pair<int, std::string>> guns;
  std::map<std::string, std::int32_t> intervals;
  // The same 100 the fixture starts with, so a case that leaves it out expects the value to stay
  // untouched.
  std::int32_t jetAverageLength = 100;
};

// The pairs {6, "JEEP"} and {7, "BOAT"} become the name JEEP under engine type 6 and BOAT under 7.
VehicleProfileTables tablesOf(const Expected& e) {
  VehicleProfileTables t;
  for (const auto& [type, name] : e.engines) t.engineTypeVehicles[type].insert(name);
  for (const auto& [type, name] : e.guns) t.gunTypeVehicles[type].insert(name);
  t.gunIntervalByVehicle = e.intervals;
  return t;
}

class ConfigurationTest : public ::testing::Test {
 protected:
  // Replaces the file but not the tables: a second read adds to what the first one left.
  void read(const std::string& text) {
    dir.file("plugin/sndTarnwick.cfg", text);
    readVehicleConfiguration("plugin/sndTarnwick.cfg", tables, jetAverageLength);
  }
  // Whole tables are compared, so an entry too many fails as surely as a missing one.
  void expect(const Expected& e) {
    const VehicleProfileTables want = tablesOf(e);
    EXPECT_EQ(tables.engineTypeVehicles, want.engineTypeVehicles);
    EXPECT_EQ(tables.gunTypeVehicles, want.gunTypeVehicles);
    EXPECT_EQ(tables.gunIntervalByVehicle, want.gunIntervalByVehicle);
    EXPECT_EQ(jetAverageLength, e.jetAverageLength);
  }
  ScopedWorkDir dir;
  VehicleProfileTables tables;
  std::int32_t jetAverageLength = 100;
};

TEST_F(ConfigurationTest, Texts) {
  struct Case {
    const char* name;
    std::string text;
    Expected expected;
  };
  // An expectation lists engines, guns, intervals and jet length in that order, and parts left out
  // keep their defaults. MACHINEGUN GUN3 JEEP 0.5 thus gives gun type 3 and an interval of 500 ms.
  // The text with the NUL byte passes its length of 19, because a string built from the bare
  // literal would end at the NUL.
  const Case cases[] = {
      {"last line without LF", "ENGINETYPE SHIP BOAT", {{{7, "BOAT"}}}},
      {"CR LF reads as LF",
       "ENGINETYPE CAR JEEP\r\nMACHINEGUN GUN3 JEEP 0.5\r\n",
       {{{6, "JEEP"}}, {{3, "JEEP"}}, {{"JEEP", 500}}}},
      {"blank, tab-only and comment lines anywhere",
       "\n \t \n# a comment\nENGINETYPE CAR JEEP\n\t\n; another\nMACHINEGUN GUN2 JEEP\n\n",
       {{{6, "JEEP"}}, {{2, "JEEP"}}}},
      {"indentation and runs of blanks or tabs", "  \tENGINETYPE \t  HELICOPTER\t\tHUEY   \t\n", {{{5, "HUEY"}}}},
      {"lower-case and extended keywords are no keywords",
       "enginetype CAR JEEP\nENGINETYPES CAR JEEP\nENGINETYPE\tCAR\tJEEP\n",
       {{{6, "JEEP"}}}},
      {"engine word is case-sensitive, the name is upper-cased",
       "ENGINETYPE turboprop SCOUT\nENGINETYPE TURBOPROP scout\n",
       {{{4, "SCOUT"}}}},
      {"only a-z are upper-cased", "ENGINETYPE CAR \xe9t\xe9-1\n", {{{6, "\xe9T\xe9-1"}}}},
      {"a name may stand in two sets", "ENGINETYPE SHIP SCOUT\nENGINETYPE CAR SCOUT\n", {{{6, "SCOUT"}, {7, "SCOUT"}}}},
      {"unknown gun word still enters the interval", "MACHINEGUN GUN SCOUT 0.1\n", {{}, {}, {{"SCOUT", 100}}}},
      {"first interval wins",
       "MACHINEGUN CANNON SCOUT 0.25\nMACHINEGUN CANNON SCOUT 0.5\n",
       {{}, {{5, "SCOUT"}}, {{"SCOUT", 250}}}},
      {"abc gives 0 and blocks later intervals",
       "MACHINEGUN GUN3 SCOUT abc\nMACHINEGUN GUN3 SCOUT 0.3\n",
       {{}, {{3, "SCOUT"}}, {{"SCOUT", 0}}}},
      {"three-token MACHINEGUN enters no interval", "MACHINEGUN GUN2 SCOUT\n", {{}, {{2, "SCOUT"}}}},
      {"JETMOVEAVE last wins", "JETMOVEAVE 20\nJETMOVEAVE 50\n", {{}, {}, {}, 50}},
      {"JETMOVEAVE 1e3 gives 1", "JETMOVEAVE 1e3\n", {{}, {}, {}, 1}},
      {"JETMOVEAVE 30 frames gives 30", "JETMOVEAVE 30 frames\n", {{}, {}, {}, 30}},
      {"JETMOVEAVE abc gives 0", "JETMOVEAVE abc\n", {{}, {}, {}, 0}},
      {"too few tokens: ignored whole", "JETMOVEAVE\nENGINETYPE CAR\nMACHINEGUN GUN2\nMACHINEGUN\n", {}},
      {"0x1A ends the file", "JETMOVEAVE 5\n\x1aJETMOVEAVE 9\n", {{}, {}, {}, 5}},
      {"a lone CR is data", "ENGINETYPE CAR A\rB\n", {{{6, "A\rB"}}}},
      {"NUL bytes are data", std::string("ENGINETYPE CAR A\0B\n", 19), {{{6, std::string("A\0B", 3)}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader adds to the tables it is given, and a first interval blocks later ones, so names
    // left from the case before would spoil this one.
    tables = {};
    jetAverageLength = 100;
    read(c.text);
    expect(c.expected);
  }
}

TEST_F(ConfigurationTest, SecondReadAddsNothingAndMissingFileChangesNothing) {
  read("ENGINETYPE CAR JEEP\nMACHINEGUN CANNON JEEP 0.25\nJETMOVEAVE 7\n");
  const Expected once{{{6, "JEEP"}}, {{5, "JEEP"}}, {{"JEEP", 250}}, 7};
  expect(once);
  // The interval stays 250 although the text now says 0.5, because the first one wins across reads
  // too. The jet length stays 7, since no line sets it.
  read("ENGINETYPE CAR JEEP\nMACHINEGUN CANNON JEEP 0.5\n");
  expect(once);
  std::filesystem::remove("plugin/sndTarnwick.cfg");
  readVehicleConfiguration("plugin/sndTarnwick.cfg", tables, jetAverageLength);
  expect(once);
}

// The reader's bounds: a line of more than 1024 bytes (its line end not
// counted) is ignored whole and the next one read; after the first MiB the
// file is not read, the line it cuts included.
TEST_F(ConfigurationTest, LinesAndTheFileAreReadWithinBounds) {
  // The keyword text is 19 characters long, and trailing blanks are ignored. Padding therefore
  // changes the line's length only: 1024 bytes is the longest line read, 1025 the shortest
  // ignored.
  const std::string line1024 = "ENGINETYPE CAR JEEP" + std::string(1024 - 19, ' ');
  const std::string line1025 = "ENGINETYPE CAR TANK" + std::string(1025 - 19, ' ');
  struct Case {
    const char* name;
    std::string text;
    Expected expected;
    // The number, counted from 1, of the line the file's bound cuts, or 0 if the file was read to
    // its end. Lines ignored for their length do not count as cut.
    int cutAtLine;
  };
  // A comment line, LF included, that leaves `left` bytes of the bound.
  const auto fillTo = [](std::size_t left) { return std::string(kConfigurationBytesMax - left - 1, '#') + "\n"; };
  const std::string boat = "ENGINETYPE SHIP BOAT\n";  // 21 bytes
  const Case cases[] = {
      {"1024 bytes read, 1025 ignored",
       line1024 + "\n" + line1025 + "\nENGINETYPE SHIP BOAT\n",
       {{{6, "JEEP"}, {7, "BOAT"}}},
       0},
      {"a CR before the LF is not counted", line1024 + "\r\n", {{{6, "JEEP"}}}, 0},
      {"a long line, then a line", std::string(500000, 'x') + "\n" + boat, {{{7, "BOAT"}}}, 0},
      {"an endless line is cut by the file's bound", std::string(5000000, 'x') + "\n" + boat, {}, 1},
      {"the last line without LF is bounded too", boat + line1025, {{{7, "BOAT"}}}, 0},
      {"the line at the byte bound is cut and ignored",
       fillTo(21 + 5) + boat + "ENGINETYPE CAR JEEP\n",
       {{{7, "BOAT"}}},
       3},
      {"a file of exactly the bound is read whole", fillTo(21) + boat, {{{7, "BOAT"}}}, 0},
      {"one byte past the bound cuts the last line", fillTo(20) + boat, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tables = {};
    jetAverageLength = 100;
    dir.file("plugin/sndTarnwick.cfg", c.text);
    ConfigReport report;
    readVehicleConfiguration("plugin/sndTarnwick.cfg", tables, jetAverageLength, &report);
    expect(c.expected);
    EXPECT_EQ(report.cutAtLine, c.cutAtLine);
  }
}

// What is not a regular file is not read, and opening it never waits (a
// FIFO with no writer would hold an ordinary open for ever).
TEST_F(ConfigurationTest, NoRegularFileIsRead) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and devices of a POSIX file system";
#else
  // Nothing has written a file here yet, so the directory has to be made before the cases put
  // their objects in it.
  std::filesystem::create_directories("plugin");
  // The link to /dev/zero shows that the target's kind decides, not the link's; read as a file, it
  // would never end.
  const std::pair<std::function<void()>, platform::FileRefusal> cases[] = {
      {[] { ASSERT_EQ(::mkfifo("plugin/sndTarnwick.cfg", 0644), 0); }, platform::FileRefusal::NotRegular},
      {[] { std::filesystem::create_symlink("/dev/zero", "plugin/sndTarnwick.cfg"); },
       platform::FileRefusal::NotRegular},
      {[] { std::filesystem::create_directory("plugin/sndTarnwick.cfg"); }, platform::FileRefusal::Directory},
  };
  for (const auto& [make, refusal] : cases) {
    // Clears the object of the case before. For the symbolic link this removes the link and leaves
    // /dev/zero alone.
    std::filesystem::remove_all("plugin/sndTarnwick.cfg");
    make();
    ConfigReport report;
    readVehicleConfiguration("plugin/sndTarnwick.cfg", tables, jetAverageLength, &report);
    EXPECT_FALSE(report.opened);
    EXPECT_EQ(report.refusal, refusal);
    // The tables are not reset between cases, so an entry added by an earlier one would show here
    // as well.
    expect({});
  }
#endif
}

TEST(ConfigurationValues, IntervalsInSecondsToMilliseconds) {
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  const std::int32_t min = std::numeric_limits<std::int32_t>::min();
  // The product is cut toward zero: 0.0625 s is 62.5 ms and gives 62, and -0.0009 s gives 0.
  // Parsing stops at the first character that does not fit, so 3s is 3 seconds, 1e is 1 and 0x10
  // is 0. Words, nan and inf included, give 0, and values out of range stop at the nearest limit.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"0.25", 250},  {"2.5e-1", 250},
      {"0.0625", 62}, {"0.0009", 0},
      {"-0.0009", 0}, {"-0.5", -500},
      {"+1", 1000},   {"1.", 1000},
      {".5", 500},    {"1e", 1000},
      {"1e+", 1000},  {"3s", 3000},
      {"abc", 0},     {"nan", 0},
      {"inf", 0},     {"-inf", 0},
      {"0x10", 0},    {"1e30", max},
      {"-1e30", min}, {"1e999", max},
      {"1e-999", 0},  {"2147483.647", 2147483647},
      {"", 0},        {"-", 0},
  };
  for (const auto& [text, ms] : cases) EXPECT_EQ(parseIntervalMs(text), ms) << text;

  // Beyond a double's range, the number's magnitude decides: too small is 0,
  // too large saturates, whatever the exponent's sign says.
  const std::pair<std::string, std::int32_t> extremes[] = {
      {"0." + std::string(330, '0') + "1", 0},
      {"-0." + std::string(330, '0') + "1", 0},
      {"1" + std::string(390, '0'), max},
      {"-1" + std::string(390, '0'), min},
      {"1" + std::string(390, '0') + "e-10", max},
      {"0." + std::string(400, '0') + "1e80", 0},
      {"0.001e-400", 0},
      {"12345e400", max},
  };
  // A 1 with 390 zeros and e-10 is still 1e380, beyond a double, and saturates; 400 zeros after
  // the point, a 1 and e80 make 1e-321 and give 0. The message shows only the start and the length
  // of such long texts.
  for (const auto& [text, ms] : extremes)
    EXPECT_EQ(parseIntervalMs(text), ms) << text.substr(0, 12) << "... of " << text.size();
}

TEST(ConfigurationValues, IntegersSaturate) {
  // Digits are read up to the first other character, after an optional sign and leading white
  // space such as \v. The lowest value is written as -2147483647 - 1 because 2147483648 does not
  // fit an int of 32 bits.
  const std::pair<const char*, std::int32_t> cases[] = {{"100", 100},
                                                        {"+7", 7},
                                                        {"-3", -3},
                                                        {"12abc", 12},
                                                        {"abc", 0},
                                                        {"99999999999", std::numeric_limits<std::int32_t>::max()},
                                                        {"-99999999999", std::numeric_limits<std::int32_t>::min()},
                                                        {"-2147483648", -2147483647 - 1},
                                                        {"2147483647", 2147483647},
                                                        {"\v5", 5}};
  for (const auto& [text, value] : cases) EXPECT_EQ(parseConfigInteger(text), value) << text;
}

}  // namespace
}  // namespace kosound::testing
