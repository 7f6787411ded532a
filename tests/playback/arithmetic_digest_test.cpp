// The same numbers on every build. The engine's pitch and volume, the
// cross-fade and the configuration's intervals are swept over fine tables and
// folded into digests that every build must reproduce exactly: Linux x86_64,
// Windows x86_64 and Windows i686 in both calling conventions, and under each
// x87 precision a host may have set. A build whose arithmetic drifts (x87
// registers, another libm's log10) changes a digest somewhere in the tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "profile/vehicle_configuration.h"
#include "tests/support/fpu_control.h"
#include "tests/support/plugin_fixture.h"

namespace kosound::testing {
namespace {

// FNV-1a over the bytes of each value, least significant first.
class Digest {
 public:
  void add(std::int64_t value) {
    const auto v = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
      hash_ ^= (v >> (8 * i)) & 0xFF;
      hash_ *= 0x100000001B3ull;
    }
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

struct Digests {
  std::uint64_t engine;     // frequency and volume, power 0..1 by 1/1024, five base rates
  std::uint64_t crossFade;  // jet volume against a playing afterburner, on a grid
  std::uint64_t intervals;  // decimal texts 0.0005 .. 1000 s to milliseconds
};

// Worked out on Linux x86_64 (IEEE double, glibc); every build must agree.
constexpr Digests kExpected{0x6a7a1ce922704e64ull, 0x8fd8f738c837533eull, 0x891117d530cf69e3ull};

class ArithmeticDigestTest : public PluginFixture {
 protected:
  void SetUp() override {
    writeFullBank();
    initialize();
  }

  // Runs one update with the jet at this power and returns the jet's
  // frequency and volume as the update left them.
  std::pair<std::int64_t, std::int64_t> jetAt(double power) {
    state.requests.engineType = kEngineJet;
    state.requests.enginePower = power;
    keepPlaying(state);
    RecordingBuffer& jet = buffer("engine");
    return {jet.frequency(), jet.volume()};
  }

  Digests sweep() {
    Digests out{};
    RecordingBuffer& burner = buffer("burner");

    Digest engine;
    burner.setState(false, false);
    for (std::uint32_t base : {801u, 8000u, 11025u, 22050u, 44100u}) {
      state.engineBaseFrequency[kEngineJet] = base;
      for (int i = 0; i <= 1024; ++i) {
        const auto [frequency, volume] = jetAt(i / 1024.0);
        engine.add(frequency);
        engine.add(volume);
      }
    }
    out.engine = engine.value();

    Digest crossFade;
    state.engineBaseFrequency[kEngineJet] = 22050;
    for (int i = 0; i <= 64; ++i) {
      for (std::int32_t companion = kVolumeMin; companion <= kVolumeMax; companion += 20) {
        burner.setState(true, true);
        burner.setVolumeDirect(companion);
        crossFade.add(jetAt(i / 64.0).second);
      }
    }
    out.crossFade = crossFade.value();

    // Every tenth of a millisecond up to 2 s, then every 7 ms up to 1000 s,
    // written as a user writes them: "0.0005", "12.3450", "999.9990".
    Digest intervals;
    auto text = [](std::uint64_t tenThousandths) {
      std::string fraction = std::to_string(tenThousandths % 10000);
      fraction.insert(0, 4 - fraction.size(), '0');
      return std::to_string(tenThousandths / 10000) + "." + fraction;
    };
    for (std::uint64_t n = 5; n <= 20000; ++n) intervals.add(parseIntervalMs(text(n)));
    for (std::uint64_t n = 20000; n <= 10000000; n += 70) intervals.add(parseIntervalMs(text(n)));
    out.intervals = intervals.value();
    return out;
  }

  static void expectDigests(const Digests& got) {
    EXPECT_EQ(got.engine, kExpected.engine) << std::hex << "engine digest 0x" << got.engine;
    EXPECT_EQ(got.crossFade, kExpected.crossFade) << std::hex << "cross-fade digest 0x" << got.crossFade;
    EXPECT_EQ(got.intervals, kExpected.intervals) << std::hex << "interval digest 0x" << got.intervals;
  }
};

TEST_F(ArithmeticDigestTest, EveryBuildComputesTheSameNumbers) { expectDigests(sweep()); }

TEST_F(ArithmeticDigestTest, TheHostsX87PrecisionChangesNothing) {
  if (!kHaveX87) GTEST_SKIP() << "no x87 on this processor";
  for (X87Precision precision : {X87Precision::Double, X87Precision::Extended, X87Precision::Single}) {
    SCOPED_TRACE(static_cast<int>(precision));
    ScopedX87Precision scoped(precision);
    expectDigests(sweep());
  }
}

}  // namespace
}  // namespace kosound::testing
