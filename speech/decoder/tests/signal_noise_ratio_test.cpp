// The SNR calculator beside numpy and on its edge values; the VAD-based SNR
// stage over the two collectors it reads.
#include "ravix/decoder/signal_noise_ratio_calculator.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <limits>
#include <random>
#include <sstream>

#include "port/testing/child.h"
#include "ravix/decoder/vad_based_snr.h"
#include "ravix/testing/chain_recorders.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::ScopedLogSink;
using test_support::ThrownText;
// The expected answer when the calculator finds no noise power or no frames; its negative stands
// for no speech power. Tests compare it with EXPECT_EQ, so the exact float is required, with no
// tolerance.
constexpr float kLargest = std::numeric_limits<float>::max();

// Nine significant digits are enough for a float to survive the trip through text, so Python
// starts from the same values as the C++ side. An empty vector gives an empty string and thus an
// empty input line.
std::string joined(const std::vector<float>& values) {
  std::ostringstream out;
  out.precision(9);
  for (float v : values) out << v << ' ';
  return out.str();
}

// numpy's SNR of the same frames, in float64.
std::string numpySnr(const std::vector<float>& posteriors, const std::vector<float>& energies) {
  // The script reads two lines from its standard input, posteriors first and energies second;
  // swapping them would still run but give another ratio.
  const auto result = port::testing::runProgram("/usr/bin/python3", {SNR_REFERENCE, "snr"},
                                                joined(posteriors) + "\n" + joined(energies) + "\n", true);
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns void.
  // A failed run therefore still returns its first output line to the caller.
  EXPECT_EQ(result.code, 0) << result.output;
  // Only the first output line is the answer. If there is no newline, find gives npos and substr
  // keeps the whole text.
  return result.output.substr(0, result.output.find('\n'));
}

// The fixed seed keeps the frames the same from run to run. A single frame, a few and many are
// tried, and the tolerance of 2e-3 leaves room for the difference between float and float64 sums.
TEST(CalculateSnrTest, AgreesWithNumpyOnRandomFrames) {
  std::mt19937 random(17);
  std::uniform_real_distribution<float> posterior(0.0f, 1.0f);
  std::uniform_real_distribution<float> energy(-20.0f, 90.0f);
  for (size_t frames : {1u, 7u, 250u}) {
    std::vector<float> p(frames), e(frames);
    for (size_t i = 0; i < frames; ++i) {
      p[i] = posterior(random);
      e[i] = energy(random);
    }
    const boost::optional<float> snr = calculateSnr(p, e);
    // The result is an optional, so the test must stop here if it is empty; the next line
    // dereferences it.
    ASSERT_TRUE(snr);
    EXPECT_NEAR(*snr, std::stod(numpySnr(p, e)), 2e-3) << frames << " frames";
  }
}

// Each frame counts for speech by its posterior p and for noise by 1 - p. All ones leave no noise
// weight, all zeros no speech weight, and equal halves over equal energies give the same power on
// both sides, hence 0. With no frames both powers are missing, and the no-noise answer wins: the
// result is the positive limit.
TEST(CalculateSnrTest, EdgeValues) {
  struct Case {
    std::vector<float> posteriors, energies;
    float expected;
    const char* what;
  };
  const std::vector<Case> cases = {
      {{1, 1, 1}, {10, 20, 30}, kLargest, "all speech: no noise power"},
      {{0, 0}, {10, 40}, -kLargest, "all noise: no speech power"},
      {{0.5f, 0.5f}, {10, 10}, 0.0f, "equal halves"},
      {{}, {}, kLargest, "no frames"},
  };
  for (const Case& c : cases) {
    const boost::optional<float> snr = calculateSnr(c.posteriors, c.energies);
    ASSERT_TRUE(snr) << c.what;
    EXPECT_EQ(*snr, c.expected) << c.what;
  }
  // For the one-sided cases the reference prints a word instead of a number, so these are compared
  // as text and must not go through std::stod.
  EXPECT_EQ(numpySnr({1, 1}, {3, 4}), "max");
  EXPECT_EQ(numpySnr({0, 0}, {3, 4}), "-max");
}

// The warning appears once the posterior sum reaches the frame count times 1.0001. Every block
// opens its own sink, since the message logged by the first case would otherwise make the check
// for silence in the second one fail.
TEST(CalculateSnrTest, PosteriorSumWarningOnlyBeyondTolerance) {
  {
    ScopedLogSink log;
    EXPECT_EQ(*calculateSnr({}, {}), kLargest);
    EXPECT_TRUE(log.sink->has("Sum of posterior 0.000000 exceeds decode frame number 0.")) << "0 >= 0 x 1.0001";
  }
  {
    ScopedLogSink log;
    // 1.00001 per frame: above the frame count, below its 1.0001 multiple.
    calculateSnr({1.00001f, 1.00001f}, {10, 20});
    // The sum is about 2.00002, which lies between 2 frames and the limit of 2.0002.
    EXPECT_FALSE(log.sink->has("Sum of posterior"));
  }
  {
    ScopedLogSink log;
    calculateSnr({1.5f, 1.5f}, {10, 20});
    EXPECT_TRUE(log.sink->has("Sum of posterior 3.000000 exceeds decode frame number 2."));
  }
  {
    ScopedLogSink log;
    // A posterior above 1 gives its frame a negative noise share.
    EXPECT_FALSE(calculateSnr({1.5f, 0.0f}, {30, 0})) << "the ratio of a negative noise power is no number";
    // The powers are 10^(30/10) = 1000 and 10^0 = 1. Signal is 1.5 x 1000 / 1.5 = 1000; noise is
    // (-0.5 x 1000 + 1 x 1) / (2 - 1.5) = -499 / 0.5 = -998. The posterior sum of 1.5 stays below
    // the frame count, so the sum check does not catch this input.
    EXPECT_TRUE(log.sink->has("Got negative value for energies, noise is  -998.000000 and signal is 1000.000000."));
  }
}

// Infinite energies make both the speech and the noise power infinite, and infinity over infinity
// is NaN. The caller gets an empty optional instead of a NaN it would have to test for.
TEST(CalculateSnrTest, NanRatioGivesNoValue) {
  ScopedLogSink log;
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(calculateSnr({0.5f, 0.5f}, {inf, inf}));
  EXPECT_TRUE(log.sink->has("Got nan in snr."));
}

// The expected text holds the position of the assertion in the calculator, so moving that line
// there means changing the number here.
TEST(CalculateSnrTest, UnequalLengthsFailTheAssertion) {
  EXPECT_EQ(ThrownText<std::runtime_error>([] { calculateSnr({0.5f}, {}); }),
            "assertion \"perFrameSpeechPosteriors.size() == perFrameDbEnergies.size()\" failed at "
            "decoder/signal_noise_ratio_calculator:31");
}

// Events may arrive out of frame order: 100 is added before 7. Ranges are half open, so 0 to 100
// leaves out frame 100.
TEST(DnnVadEventCollectorTest, SlotsByFrameAndDuplicates) {
  DnnVadEventCollector collector;
  collector.add(boost::make_shared<PerFrameDnnVadEvent>(100, 0.75, 0.25));
  EXPECT_TRUE(collector.eventsInRange(0, 100).empty()) << "frames 0 to 99 stay empty";
  collector.add(boost::make_shared<PerFrameDnnVadEvent>(7, 0.5, 0.5));
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { collector.add(boost::make_shared<PerFrameDnnVadEvent>(7, 1, 0)); }),
            "PerFrameDnnVadEvent at frame '7' has already been collected.");
  // The range may run past the last collected frame. Only frames that hold an event are returned,
  // in ascending order whatever the order of adding.
  const auto events = collector.eventsInRange(0, 1000);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->frameIndex, 7u);
  EXPECT_EQ(events[0]->speechPosterior, 0.5) << "the first event of a frame is kept";
  EXPECT_EQ(events[1]->frameIndex, 100u);
  EXPECT_TRUE(collector.eventsInRange(101, 200).empty());
  // A range whose end lies before its start is answered with nothing, not with an error.
  EXPECT_TRUE(collector.eventsInRange(8, 3).empty());
}

// The same half-open rule as for the VAD collector: 3 to 9 includes 3 and leaves out 9, and the
// gap at 4 is skipped.
TEST(EnergyCollectorTest, RangeQuery) {
  EnergyCollector collector;
  for (uint64_t frame : {2u, 3u, 5u, 9u}) collector.add(boost::make_shared<PerFrameEnergy>(frame, std::vector<float>{1.0f * frame}));
  const auto range = collector.eventsInRange(3, 9);
  ASSERT_EQ(range.size(), 2u);
  EXPECT_EQ(range[0].frameIndex, 3u);
  EXPECT_EQ(range[1].frameIndex, 5u);
  EXPECT_EQ(collector.eventsInRange(0, 100).size(), 4u);
  EXPECT_TRUE(collector.eventsInRange(10, 20).empty());
  EXPECT_TRUE(collector.eventsInRange(9, 3).empty());
}

// Tests fill the two collectors first and then send one payload through the stage, which reads
// both collectors and writes its result into that payload.
class VadBasedSnrTest : public ::testing::Test {
 protected:
  // The recorder must be attached before a payload is sent, because run() checks what it received.
  void SetUp() override { snr->addObserver(published); }
  // With withEnergy false the frame has a VAD event but no energy partner, and the energy argument
  // is ignored.
  void addFrame(uint64_t frame, double posterior, float energy, bool withEnergy = true) {
    vad->add(boost::make_shared<PerFrameDnnVadEvent>(frame, posterior, 1.0 - posterior));
    if (withEnergy) energies->add(boost::make_shared<PerFrameEnergy>(frame, std::vector<float>{energy}));
  }
  // The two numbers fix the utterance: it starts at lastFrame - frames + 1, so run(13, 4) covers
  // frames 10 to 13. The returned pointer is the payload that was sent, which lets a test read
  // what the stage stored in it. The count of one assumes a single call per test.
  LargeVocabResultPayloadPtr run(uint64_t lastFrame, uint64_t frames) {
    auto payload = boost::make_shared<LargeVocabResultPayload>();
    payload->lastFrameIndex = lastFrame;
    payload->numAudioFramesCurrentUtterance = frames;
    snr->receive(payload);
    EXPECT_EQ(published->received.size(), 1u) << "every payload is published";
    return payload;
  }

  std::shared_ptr<RecognitionContext> context = makeDefaultRecognitionContext();
  std::shared_ptr<DnnVadEventCollector> vad = std::make_shared<DnnVadEventCollector>();
  std::shared_ptr<EnergyCollector> energies = std::make_shared<EnergyCollector>();
  // Members are initialised in the order they are declared, so the context and both collectors
  // must stay above this line.
  std::shared_ptr<VadBasedSnr> snr = std::make_shared<VadBasedSnr>(context, vad, energies);
  boost::shared_ptr<test_support::PublishedRecorder<LargeVocabResultPayloadPtr>> published =
      boost::make_shared<test_support::PublishedRecorder<LargeVocabResultPayloadPtr>>();
};

TEST_F(VadBasedSnrTest, UtteranceFramesOnly) {
  addFrame(3, 0.1, 50.0f);  // before the utterance
  const std::vector<float> posteriors = {0.2f, 0.9f, 0.8f, 0.1f};
  const std::vector<float> dbs = {20.0f, 60.0f, 55.0f, 25.0f};
  for (size_t i = 0; i < posteriors.size(); ++i) addFrame(10 + i, posteriors[i], dbs[i]);
  addFrame(14, 1.0, 90.0f);  // after it
  const auto payload = run(13, 4);
  ASSERT_TRUE(payload->taggedValue);
  EXPECT_EQ(payload->taggedValue->second, "2.0");
  // The stage must give what the calculator gives for the four inner frames alone; letting in
  // frame 3 or 14 would shift the ratio.
  EXPECT_FLOAT_EQ(payload->taggedValue->first, *calculateSnr(posteriors, dbs));
  EXPECT_NEAR(payload->taggedValue->first, std::stod(numpySnr(posteriors, dbs)), 1e-3);
  EXPECT_EQ(snr->getName(), "VadBasedSnr");
}

// Frames 41 to 50 hold no events, so the calculator gets empty input. It answers with the largest
// float and logs its 0 >= 0 sum warning, and the stage stores that answer like any other.
TEST_F(VadBasedSnrTest, NoVadEventsStoresTheLargestFloat) {
  ScopedLogSink log;
  const auto payload = run(50, 10);
  ASSERT_TRUE(payload->taggedValue);
  EXPECT_EQ(payload->taggedValue->first, kLargest);
  EXPECT_EQ(payload->taggedValue->second, "2.0");
  EXPECT_TRUE(log.sink->has("Sum of posterior 0.000000 exceeds decode frame number 0."));
}

// Frames 6 and 8 are complete, yet the one gap at 7 drops the whole value. The payload is still
// passed on, as run() checks.
TEST_F(VadBasedSnrTest, MissingEnergyLeavesNoRecord) {
  ScopedLogSink log;
  addFrame(6, 0.5, 10.0f);
  addFrame(7, 0.5, 0.0f, false);
  addFrame(8, 0.5, 10.0f);
  const auto payload = run(8, 3);
  EXPECT_FALSE(payload->taggedValue);
  EXPECT_TRUE(log.sink->has("Missing energy event for frame 7, unable to compute SNR."));
}

TEST_F(VadBasedSnrTest, RefusedEnergiesLeaveNoRecord) {
  ScopedLogSink log;
  // addFrame() gives each energy event one channel, so the event with an empty vector is built by
  // hand.
  vad->add(boost::make_shared<PerFrameDnnVadEvent>(4, 0.5, 0.5));
  energies->add(boost::make_shared<PerFrameEnergy>(4, std::vector<float>{}));  // no channel to select
  const auto payload = run(4, 1);
  EXPECT_FALSE(payload->taggedValue);
  EXPECT_TRUE(log.sink->has("Unable to compute SNR: Energy vector is not large enough (0)"));
}

}  // namespace
}  // namespace ravix
