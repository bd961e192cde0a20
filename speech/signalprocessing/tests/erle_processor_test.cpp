// ERLE decisions: the flag's transitions from metadata records, the share
// of a wake word with the flag set against the threshold, shadow mode and
// the probabilistic leak, the metrics record; and on the python-marked
// audio through the metadata decoder.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "frontend_test_support.h"
#include "ravix/primitives/audio_payload.h"
#include "ravix/signalprocessing/audio_metadata_decoder.h"
#include "ravix/signalprocessing/erle_processor.h"
#include "ravix/testing/recording_logger.h"

namespace ravix {
namespace frontend_test {
namespace {

class Scripted : public ProbabilisticLeaker {
 public:
  explicit Scripted(bool answer) : answer_(answer) {}
  bool draw(float) override { return answer_; }

 private:
  bool answer_;
};

boost::shared_ptr<const ErleProcessorConfig> Config(uint8_t mode, float threshold = 1.0f) {
  auto c = boost::make_shared<ErleProcessorConfig>();
  c->enabled = mode;
  c->suppressThreshold = threshold;
  return c;
}

// A frame of 100 samples at `start` carrying ERLE records (index, flag).
FramePayloadPtr Records(int64_t start, const std::vector<std::pair<uint64_t, bool>>& flags, bool erle = true) {
  auto frame = boost::make_shared<FramePayload>(start / 100, 1);
  frame->setOriginalAudio(std::make_shared<const AudioPayload>(std::vector<int16_t>(100, 0), 1, start));
  for (const auto& f : flags) {
    auto r = boost::make_shared<AudioLSBMetadata>();
    r->sampleIndex = f.first;
    if (erle) r->erleFlag = f.second;
    r->version = erle ? 64 : 0;
    frame->lsbMetadata().push_back(r);
  }
  return frame;
}

TEST(ErleProcessor, SharesOfTheWakeWordAndDecisionsByMode) {
  struct Case {
    uint8_t mode;
    bool leak;  // the leaker's draw
    std::vector<std::pair<uint64_t, bool>> flags;
    float observed;
    ErleSuppressionDecisionType decision;
  };
  const Case cases[] = {
      {1, true, {{900, true}}, 1.0f, kErleSuppress},
      {2, true, {{900, true}}, 1.0f, kErleSuppressionNotApplied},
      {1, false, {{900, true}}, 1.0f, kErleSuppressionNotApplied},
      {1, true, {{1500, true}, {1750, false}}, 0.25f, kErleNoSuppression},
  };
  for (const Case& c : cases) {
    ErleProcessor erle(Config(c.mode), 16, boost::make_shared<Scripted>(c.leak));
    erle.receive(Records(900, c.flags));
    const auto decision = erle.getSuppressionDecision(1000, 2000);
    EXPECT_EQ(decision.first, c.decision) << int(c.mode) << " " << c.leak;
    ASSERT_TRUE(decision.second);
    EXPECT_FLOAT_EQ(decision.second->getMember("observed")->asFloat(), c.observed);
    EXPECT_EQ(decision.second->getMember("suppress_ww")->asInt(), c.observed >= 1.0f ? 1 : 0);
  }
  // The span 1500-1750: the transition active at 1000 is the first.
  ErleProcessor erle(Config(1), 16, boost::make_shared<Scripted>(true));
  erle.receive(Records(1400, {{1500, true}, {1750, false}}));
  const auto metrics = erle.getSuppressionDecision(1000, 2000).second;
  const auto transitions = metrics->getMember("transitions");
  EXPECT_EQ(transitions->getMember("first_transition_value")->asInt(), 0);
  std::vector<int64_t> relative;
  for (const auto& v : transitions->getMember("relative_transition_indices")->elements()) relative.push_back(v->asInt64());
  EXPECT_EQ(relative, (std::vector<int64_t>{-1000, 500, 750}));
}

TEST(ErleProcessor, TransitionsAndTheirChecks) {
  test_support::ScopedLogSink log;
  ErleProcessor erle(Config(1, 0.0f), 16, boost::make_shared<Scripted>(true));
  erle.receive(Records(500, {{600, true}}));
  EXPECT_TRUE(erle.currentFlag());
  // Backwards: ignored and logged, the flag stays.
  erle.receive(Records(600, {{550, false}}));
  EXPECT_TRUE(erle.currentFlag());
  EXPECT_TRUE(log.sink->has("ERLE event transition received with a sample index of: 550. Previous accepted ERLE event "
                            "has a start sample indexof: 600. Ignoring new event."));
  // A version without the flag warns once.
  erle.receive(Records(700, {{700, false}}, false));
  EXPECT_TRUE(log.sink->has("ERLE currently doesn't support AFE Metadata Version 0, so ERLE events will be skipped."));
  // A frame without records closes the span at its audio's start.
  erle.receive(Records(800, {}));
  EXPECT_FALSE(erle.currentFlag());
  EXPECT_FLOAT_EQ(erle.getSuppressionDecision(600, 1000).second->getMember("observed")->asFloat(), 0.5f);
  // Start equal to end: nothing observed; with threshold 0 that still suppresses.
  EXPECT_EQ(erle.getSuppressionDecision(700, 700).first, kErleSuppress);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { erle.getSuppressionDecision(10, 5); }),
                       "assertion \"wwEndSampleIdx >= wwStartSampleIdx\" failed"));
  ErleProcessor off(Config(0), 4);
  EXPECT_EQ(off.getSuppressionDecision(0, 10).first, kErleNoSuppression);
  EXPECT_FALSE(off.getSuppressionDecision(0, 10).second);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { ErleProcessor(Config(1, 1.5f), 4); }),
                       "assertion \"mConfig->suppressThreshold >= 0 && mConfig->suppressThreshold <= 1\" failed"));
}

TEST(ErleProcessor, OnAudioTheFrontEndMarked) {
  // The metadata decoder's records of the marked noise feed the processor.
  const std::string dir = port::testing::scriptOutput(
      FRONTEND_TEST_PYTHON, std::string(FRONTEND_TEST_DIR) + "/lsb_ref.py",
      {std::string(FRONTEND_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, FRONTEND_REF_CACHE);
  const auto m = ReadMatrix(dir, "lsb_audio");
  auto decoder = boost::make_shared<AudioMetadataDecoder>(Context(), 8);
  auto erle = boost::make_shared<ErleProcessor>(Config(1), 16, boost::make_shared<Scripted>(true));
  decoder->addObserver(erle);
  for (int32_t at = 0; at < m.NumCols(); at += 160) {
    std::vector<int16_t> samples;
    for (int32_t i = at; i < std::min(at + 160, m.NumCols()); ++i) samples.push_back(static_cast<int16_t>(m(0, i)));
    auto frame = boost::make_shared<FramePayload>(at / 160, 1);
    frame->setOriginalAudio(std::make_shared<const AudioPayload>(samples, 1, at));
    decoder->receive(frame);
  }
  // The flag is set from the first record (sample 300, found in the frame
  // at 320; the next record in the frame at 480) until the first frame
  // without a record, whose audio starts at 640.
  EXPECT_EQ(erle->getSuppressionDecision(300, 640).first, kErleSuppress);
  const auto later = erle->getSuppressionDecision(300, 980);
  EXPECT_EQ(later.first, kErleNoSuppression);
  EXPECT_FLOAT_EQ(later.second->getMember("observed")->asFloat(), 0.5f);
}

}  // namespace
}  // namespace frontend_test
}  // namespace ravix
