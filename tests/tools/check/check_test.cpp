// kosound-check on small banks and configurations: the words and the exit status.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/tool_run.h"
#include "tests/support/wav_builder.h"
#include "tools/demo_bank/demo_bank.h"

namespace kosound::testing {
namespace {

// Runs the built tool and hands back its output and exit status. The path is quoted so that blanks
// in it do not split the command, while the arguments go in bare, so that one string can carry an
// option and its value.
ToolRun check(const std::string& arguments) {
  return runTool(std::string("'") + KOSOUND_CHECK_PATH + "' " + arguments);
}

// The report line of one slot or configuration line.
std::string lineOf(const std::string& output, const std::string& where) {
  std::size_t at = output.find(where);
  // The reply makes an expectation fail with readable words. It repeats where, so words that are
  // themselves part of where would be found in it and pass wrongly.
  if (at == std::string::npos) return "(no line for " + where + ")";
  // Steps back to the character after the preceding line end. On the first line rfind gives npos,
  // and npos + 1 wraps to 0, the start of the output.
  at = output.rfind('\n', at) + 1;
  // For "a\nbc gun\n" and "gun", the match at 5 moves back to 2, the line end is at 8, and the 6
  // characters "bc gun" come out. Without a closing line end the count is huge and substr stops at
  // the end of the output.
  return output.substr(at, output.find('\n', at) - at);
}

// Gives each test a freshly written demo bank. googletest builds a new fixture per test, so files
// that one test damages or removes are whole again in the next.
class CheckTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so no test goes on to judge a bank
  // that was only half written.
  void SetUp() override {
    std::string message;
    ASSERT_TRUE(tools::writeDemoBank(dir.path().string(), message)) << message;
  }
  // Puts bytes under a bank file's name, in place of the demo's own sound.
  void sound(const std::string& name, const Bytes& bytes) { writeBytes(dir.path() / "sound" / name, bytes); }
  ScopedWorkDir dir;
};

TEST_F(CheckTest, TheDemoBankLoadsWhole) {
  const ToolRun r = check("--vehicle FALCON");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("no problems"), std::string::npos);
  // The whole line is compared, its four leading blanks included: a line with a problem starts
  // with "  ! " instead.
  EXPECT_EQ(lineOf(r.output, "engine 4 (turboprop)"),
            "    engine 4 (turboprop)  sound/turboprop.wav: loaded: PCM 16-bit mono 22050 Hz, 1.000 s");
  // The 27 is a line number in the demo bank's configuration, so adding or removing a line above
  // it there means changing it here.
  EXPECT_NE(lineOf(r.output, "sndTarnwick.cfg:27").find("FALCON fires gun sound 5 (CANNON), single shots every 250 ms"),
            std::string::npos);
  EXPECT_NE(r.output.find("vehicle FALCON: gun: single shots every 250 ms"), std::string::npos);
  // The first bank a newcomer checks is a clean example: no finding, its
  // flight below full scale, and --warnings-fail passes.
  const ToolRun strict = check("--warnings-fail");
  EXPECT_EQ(strict.status, 0) << strict.output;
  // The line ends on both sides make the words a line of their own, so a closing line that goes on
  // to count warnings does not pass.
  EXPECT_NE(strict.output.find("\nno problems\n"), std::string::npos) << strict.output;
  // The comma and blank before the 0 keep a count such as 10 from matching.
  EXPECT_NE(strict.output.find(", 0 samples past full scale"), std::string::npos) << strict.output;
}

// Spoils the bank's files each in a way of its own, then runs the tool once and looks up each
// slot's line. The files do not depend on each other, except that gun 2 falls back on the file of
// gun 1.
TEST_F(CheckTest, EachReasonASoundDoesNotLoad) {
  const PcmSpec pcm{1, 1, 8000, 16};
  // 400 bytes of 16-bit mono are 200 samples, which at 8000 a second last the 0.025 s expected of
  // gun 3.
  const Bytes samples(400, 0);
  sound("engine.wav", WavBuilder().header().chunk("LIST", Bytes(6, 1)).format(pcm).data(samples).bytes());
  sound("burner.wav", WavBuilder().header().format(pcm, 40, 22).data(samples).bytes());
  sound("prop9.wav", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 't', 'h', 'e', 'r', 'e', '!', '!', '!', '!', '!'});
  sound("car.wav", WavBuilder().header().format(PcmSpec{1, 3, 8000, 16}).data(samples).bytes());
  // The LIST chunk follows the format chunk here, so the refusal is for the absent data and not
  // for the order of chunks, as with engine.wav.
  sound("ship.wav", WavBuilder().header().format(pcm).chunk("LIST", Bytes(8, 0)).bytes());
  sound("gun2.wav", pcmWav(pcm, {}));
  // The data chunk declares 1000 bytes and holds 400, hence the 600 missing. The sound still
  // loads, yet counts as a problem.
  sound("gun3.wav", WavBuilder().header().format(pcm).chunkDeclaring("data", 1000, samples).bytes());
  // 0x80000000 is 2147483648, one more than a signed 32-bit number holds, so the report has to
  // print the rate as unsigned.
  sound("gunww2.wav", pcmWav(PcmSpec{1, 1, 0x80000000u, 16}, samples));
  std::filesystem::remove(dir.path() / "sound" / "stallhorn.wav");
  // Takes away gun 1's own file and gun 2's fallback together, so the line of gun 2 has to give
  // both reasons.
  std::filesystem::remove(dir.path() / "sound" / "gun.wav");
  std::filesystem::remove(dir.path() / "sound" / "warning.wav");
  // The file has to go first, because a directory cannot be created where a file of that name
  // stands.
  std::filesystem::create_directory(dir.path() / "sound" / "warning.wav");

  const ToolRun r = check("");
  EXPECT_EQ(r.status, 1);
  struct Case {
    const char* where;
    const char* words;
  };
  // The turboprop's file is left alone, as the row that shows a good slot is not marked along with
  // the bad ones.
  const Case cases[] = {
      {"engine 1 (jet)", "refused: a chunk stands before the format chunk"},
      {"engine 2 (afterburner)",
       "refused: format chunk of 40 bytes, WAVE_FORMAT_EXTENSIBLE is not supported, save as plain PCM"},
      {"engine 3 (propeller)", "refused: not a WAVE file"},
      {"engine 6 (car)", "refused: a format the device refuses: channels other than 1 or 2"},
      {"engine 7 (ship)", "refused: no data chunk"},
      {"gun 1", "missing: no file"},
      {"gun 2", "refused: 0 bytes of samples; fallback sound/gun.wav missing: no file"},
      {"gun 3", "loaded: PCM 16-bit mono 8000 Hz, 0.025 s; truncated, 600 bytes missing"},
      {"gun 4", "refused: a sample rate of 2147483648 per second, outside the 100 to 200000 that DirectSound plays"},
      {"alarm 1 (stall horn)", "missing: no file"},
      {"alarm 2 (warning)", "missing: a directory stands where the file should be"},
      {"engine 4 (turboprop)", "loaded"},
  };
  for (const Case& c : cases) {
    const std::string line = lineOf(r.output, c.where);
    EXPECT_NE(line.find(c.words), std::string::npos) << line;
    // rfind from position 0 matches only at the start of the line. Only the row whose words are
    // exactly "loaded" must lack the mark; gun 3, whose words merely begin so, must have it.
    EXPECT_EQ(line.rfind("  ! ", 0) == 0, std::string(c.words) != "loaded") << line;
  }
}

// A slot whose own file is missing still plays if its fallback loads, so the status stays 0. The
// gun 2 case above is the opposite: there the fallback is missing too.
TEST_F(CheckTest, MissingWithAFallbackIsNoProblem) {
  std::filesystem::remove(dir.path() / "sound" / "turboprop.wav");
  std::filesystem::remove(dir.path() / "sound" / "blast4.wav");
  const ToolRun r = check("");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(lineOf(r.output, "engine 4 (turboprop)").find("missing: no file; fallback sound/prop9.wav loaded"),
            std::string::npos);
  EXPECT_NE(lineOf(r.output, "one-time 15 (blast 4)").find("second entry sound/blast.wav loaded"), std::string::npos);
}

TEST_F(CheckTest, EachReasonAConfigurationLineDoesNotTake) {
  dir.file("my.cfg",
           "# a comment\n"
           "ENGINETYPES CAR JEEP\n"
           "enginetype CAR JEEP\n"
           "ENGINETYPE turboprop SCOUT\n"
           "MACHINEGUN cannon SCOUT\n"
           "MACHINEGUN GUN2\n"
           "MACHINEGUN GUN3 SCOUT abc\n"
           "MACHINEGUN GUN3 SCOUT 0.2\n"
           "MACHINEGUN CANNON BOAT -0.5\n"
           "ENGINETYPE CAR BOAT\n"
           "ENGINETYPE SHIP boat\n"
           "JETMOVEAVE 0\n"
           "JETMOVEAVE -4\n");
  const ToolRun r = check("--config my.cfg");
  EXPECT_EQ(r.status, 1);
  const std::pair<const char*, const char*> cases[] = {
      {"my.cfg:2:", "unknown keyword 'ENGINETYPES', the line is ignored (did you mean ENGINETYPE?)"},
      {"my.cfg:3:", "unknown keyword 'enginetype', the line is ignored (did you mean ENGINETYPE?)"},
      {"my.cfg:4:", "'turboprop' is no engine word (words: TURBOPROP, HELICOPTER, CAR, SHIP; case matters)"},
      {"my.cfg:5:", "'cannon' is no gun word (words: GUN2, GUN3, GUNWW2, CANNON; case matters)"},
      {"my.cfg:6:", "too few words: MACHINEGUN takes a word and a vehicle name, the line is ignored"},
      {"my.cfg:7:", "the interval 'abc' reads as 0 ms"},
      {"my.cfg:8:", "the interval 0.2 is ignored: the first one read for SCOUT (line 7) stays"},
      {"my.cfg:9:", "the interval -0.5 is negative"},
      {"my.cfg:11:", "BOAT plays the ship engine sound (7) (the name is read as BOAT)"},
      {"my.cfg:12:", "JETMOVEAVE of 0"},
      {"my.cfg:13:", "JETMOVEAVE of -4: negative"},
      {"my.cfg: BOAT", "BOAT stands in engine types 6, 7; type 6 wins"},
  };
  for (const auto& [where, words] : cases) {
    const std::string line = lineOf(r.output, where);
    EXPECT_NE(line.find(words), std::string::npos) << line;
  }
  EXPECT_EQ(r.output.find("my.cfg:1:"), std::string::npos) << "comments are not listed";
  // The status is 1, as for a problem found, and not the 2 of a command line that cannot be read.
  EXPECT_EQ(check("--config missing.cfg").status, 1) << "a configuration asked for must exist";
}

// Lines that used to pass in silence or be explained as something they do
// not do: each said as what the plug-in makes of it.
TEST_F(CheckTest, WhatAConfigurationLineReallyDoes) {
  struct Case {
    const char* name;
    // A std::string with its length given, since a plain C string would end at the first zero byte
    // of the UTF-16 texts. Their literals are split before the 5 because "\05" would be read as
    // one octal character.
    std::string text;
    const char* where;
    const char* words;
  };
  const Case cases[] = {
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBFJETMOVEAVE 5\n",
       "my.cfg:1:", "starts with a UTF-8 byte-order mark, which the plug-in reads as part of the first word"},
      {"UTF-16",
       std::string("\xFF\xFEJ\0E\0T\0M\0O\0V\0E\0A\0V\0E\0 \0"
                   "5\0\n\0",
                   26),
       "my.cfg: the file is UTF-16", "none of its lines means anything to it"},
      {"UTF-16 without a mark",
       std::string("J\0E\0T\0M\0O\0V\0E\0A\0V\0E\0 \0"
                   "5\0\n\0",
                   24),
       "my.cfg:1:", "the line holds zero bytes (a UTF-16 file?)"},
      {"an average longer than the plug-in keeps", "JETMOVEAVE 2147483648\n",
       "my.cfg:1:", "averaged over the last 65536 requests, the most the plug-in keeps (2147483648 asked)"},
      {"an average of leading digits", "JETMOVEAVE 1e99\n",
       "my.cfg:1:", "over the last 1 requests ('1e99' reads as 1: only its leading digits count)"},
      {"an interval past what an interval holds", "MACHINEGUN GUN2 SCOUT 1e99\n",
       "my.cfg:1:", "read as 2147483647 ms (about 24.9 days), the gun fires once"},
      {"a line too long", "ENGINETYPE CAR " + std::string(2000, 'J') + "\n",
       "my.cfg:1:", "a line of 2015 bytes, longer than the 1024 the plug-in reads: ignored whole"},
      {"a file too long", std::string(2 * 1024 * 1024 - 1, '#') + "\n",
       "my.cfg:", "more than the 1048576 the plug-in reads: line 1 (cut there) and every line after it are ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.file("my.cfg", c.text);
    const ToolRun r = check("--config my.cfg");
    EXPECT_EQ(r.status, 1);
    // Only the start of the output goes into the failure message, as one case's file is 2 MiB
    // long.
    EXPECT_NE(lineOf(r.output, c.where).find(c.words), std::string::npos) << r.output.substr(0, 4000);
  }
}

// The text report is whole and safe to print whatever bytes a line holds (a
// zero byte, a terminal's escape sequence); the JSON keeps UTF-8 names as
// they were written.
TEST_F(CheckTest, EveryByteOfAConfigurationReported) {
  // The 19 counts the zero byte and the line end, which keeps both in the string. The last literal
  // is split after \xA9 because the C of CLAIR is a hexadecimal digit and would be taken into the
  // escape.
  dir.file("my.cfg", std::string("ENGINETYPE CAR A\0B\n", 19) +
                         "ENGINETYPE \x1b[2J JEEP\nENGINETYPE SHIP \xC3\xA9"
                         "CLAIR\n");
  const ToolRun text = check("--config my.cfg");
  EXPECT_NE(lineOf(text.output, "my.cfg:1:").find("A\\x00B plays the car engine sound"), std::string::npos);
  EXPECT_NE(lineOf(text.output, "my.cfg:2:").find("'\\x1B[2J' is no engine word"), std::string::npos);
  EXPECT_EQ(text.output.find('\x1b'), std::string::npos);
  EXPECT_NE(text.output.find("problem"), std::string::npos) << "the closing count is there";
  dir.file("report.json", check("--config my.cfg --json").output);
  // Python reads the report back and its exit status carries the answer. The name is written as an
  // escape that Python itself decodes, so the command line stays plain ASCII.
  EXPECT_EQ(shell("python3 -c \"import json,sys; d=json.load(open('report.json', encoding='utf-8')); "
                  "sys.exit(0 if any('\\u00e9CLAIR' in x['text'] for x in d['config']) else 1)\""),
            0);
}

TEST_F(CheckTest, VehicleProfileAsThePluginResolvesIt) {
  // Without --config the tool reads this file, so here it takes the place of the demo's
  // configuration. The 0.125 is in seconds, hence the 125 ms below.
  dir.file("plugin/sndTarnwick.cfg", "ENGINETYPE HELICOPTER HUEY\nMACHINEGUN GUN3 HUEY 0.125\n");
  ToolRun r = check("--vehicle HUEY");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("engine: always helicopter (5), whatever the host asks"), std::string::npos);
  EXPECT_NE(r.output.find("gun sound: 3"), std::string::npos);
  EXPECT_NE(r.output.find("single shots every 125 ms"), std::string::npos);
  EXPECT_EQ(r.output.find("no line of the configuration names"), std::string::npos) << r.output;
  // A name no line gives flies with the defaults, and is said to.
  r = check("--vehicle NOBODY");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("no line of the configuration names NOBODY: it flies with the defaults' profile"),
            std::string::npos)
      << r.output;
  // A vehicle name is looked up as typed, so huey does not get the lines given for HUEY. Unlike
  // the unknown NOBODY, this counts as a problem.
  r = check("--vehicle huey");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("engine: as the host asks (no override)"), std::string::npos);
  EXPECT_NE(r.output.find("the name has lower-case letters"), std::string::npos);
}

TEST_F(CheckTest, JsonCarriesTheSameReport) {
  std::filesystem::remove(dir.path() / "sound" / "gun.wav");
  const ToolRun r = check("--json");
  EXPECT_EQ(r.status, 1);
  dir.file("report.json", r.output);
  // Exactly one problem is expected, because the other guns have files of their own and do not
  // need gun.wav. A report that is not JSON, or has no gun 1, makes Python fail and so fails the
  // test as well.
  ASSERT_EQ(shell("python3 -c \"import json,sys; d=json.load(open('report.json')); "
                  "g=[x for x in d['bank'] if x['where']=='gun 1'][0]; "
                  "sys.exit(0 if d['problems']==1 and g['status']=='missing' and g['problem'] else 1)\""),
            0)
      << r.output;
}

TEST_F(CheckTest, UsageErrors) {
  // Status 2 is for a command line that cannot be understood, such as an unknown option or one
  // without its value. A well-formed one that names an absent bank gives 1.
  EXPECT_EQ(check("--bogus").status, 2);
  EXPECT_EQ(check("--bank").status, 2);
  const ToolRun r = check("--bank no-such-directory");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("no such directory"), std::string::npos);
  // The render's reason on the report, in the check's own words.
  EXPECT_NE(r.output.find("the demo flight: not rendered: no-such-directory: no such bank directory"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("kosound-replay"), std::string::npos) << r.output;
}

// A file of bytes that no text holds, as the configuration: said to be no
// text, once, and a problem.
TEST_F(CheckTest, AConfigurationThatIsNoTextIsSaidToBeNone) {
  Bytes noise(3000);
  std::uint32_t seed = 7;
  // A fixed seed gives the same 3000 bytes on every run. The top byte is taken because the low
  // bits of such a generator repeat after a few steps.
  for (auto& b : noise) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  writeBytes(dir.path() / "plugin" / "sndTarnwick.cfg", noise);
  const ToolRun r = check("--no-flight");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("sndTarnwick.cfg: the file is not text: "), std::string::npos) << r.output;
}

}  // namespace
}  // namespace kosound::testing
