// Back porches: the endpointer's estimate in audio frames, trailing
// non-speech phones with reserved phones, the VAD walk back from another
// estimate, and windowed non-speech counts of the DNN VAD.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>

#include "port/testing/temp_root.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/utterance_detection/ep_backporch_estimator.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// 10 ms frames, `lfr` frames per decoder frame.
std::shared_ptr<const RavixRecognitionFrameModel> Model(int32_t lfr) {
  const FrameExtractorConfig framing(16000, 10.0f, 25.0f, 0.97f, true, "povey", true, lfr, false, false);
  return std::make_shared<RavixRecognitionFrameModel>(framing, 16000, 1, 1);
}

// Phones: "a" 2 speech, "sil" 1 non-speech, "<blk>" 4 reserved.
boost::shared_ptr<const Id2phone> Phones(const std::string& dir) {
  std::ofstream(dir + "/phones.txt") << "sil 1\na 2\n<blk> 4\n";
  std::ofstream(dir + "/classes.txt") << "NONSPEECH_CLASS sil\nBLANK_CLASS <blk>\n";
  return boost::make_shared<Id2phone>(dir + "/phones.txt", dir + "/classes.txt", true);
}

TEST(EpBackPorch, TrailingNonSpeechPhones) {
  port::testing::TempRoot dir;
  EpBackPorchData data;
  data.frameModel = Model(3);
  data.phones = Phones(dir.path());
  data.hasPhoneAlignment = true;
  const int32_t s = 2, x = 1, r = 4;
  struct Case {
    std::vector<int32_t> phones;
    bool offset;
    int32_t offsetMs;
    uint32_t start, end;
    int32_t want;
  };
  const Case cases[] = {
      {{s, s, x, x}, false, 0, 0, 100, 6},
      {{s, r, r, x}, false, 0, 0, 100, 3},
      {{s, x, r, r}, false, 0, 0, 100, 9},
      {{x, x, x}, false, 0, 0, 100, 9},        // no speech phone: every phone counts
      {{s, x, x, x}, true, 40, 0, 100, 5},     // 9 less 40 ms
      {{s, x, x, x}, false, 0, 95, 100, 6},    // at most the utterance's frames
      {{s, x}, true, 100, 0, 100, 0},          // never below 0
  };
  for (const Case& c : cases) {
    auto estimator = makePhoneAlignmentOrEndpointerBackPorch(data, c.offset, c.offsetMs);
    EndOfUtteranceRecord record;
    record.phoneAlignment = c.phones;
    record.startFrame = c.start;
    record.endFrame = c.end;
    estimator->update(record);
    EXPECT_EQ(estimator->getBackPorch(), c.want) << c.phones.size() << " " << c.offsetMs;
    EXPECT_EQ(estimator->getUnassistedBackPorch(), c.want);
  }
}

TEST(EpBackPorch, TheEndpointersEstimateInAudioFrames) {
  EpBackPorchData data;
  data.frameModel = Model(3);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { makeEndpointerEstimatedBackPorch(data); }),
                       "assertion \"epBackPorchData.backporchCalculator\" failed"));
  data.backporchCalculator = boost::make_shared<EstimatedBackporchMetricsCalculator>();
  data.backporchCalculator->add(boost::make_shared<const EndOfUtteranceDiscoveryFrameMetricsEvent>(0, 7, 2, 0, 0, 4.9f));
  // No phone table: the endpointer's estimate.
  auto estimator = makePhoneAlignmentOrEndpointerBackPorch(data, false, 0);
  EndOfUtteranceRecord record;
  record.utteranceId = 7;
  estimator->update(record);
  EXPECT_EQ(estimator->getBackPorch(), 12);  // 4 decoder frames
  EXPECT_EQ(estimator->getUnassistedBackPorch(), -1);
  record.utteranceId = 8;
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { estimator->update(record); }),
                       "assertion \"it != mUttBackporchMap.end()\" failed"));
}

class Fixed : public EpBackPorchEstimator {
 public:
  Fixed(const EpBackPorchData& data, int32_t value) : EpBackPorchEstimator(data), value_(value) {}
  void update(const EndOfUtteranceRecord&) override { backPorch_ = value_; }

 private:
  int32_t value_;
};

TEST(EpBackPorch, VadWalkBackFromAnotherEstimate) {
  EpBackPorchData data;
  data.frameModel = Model(1);
  data.vadFeatureExtractor = makeUttdetVadFeatureExtractor(true, VoteFrameModel());
  for (uint64_t f = 0; f <= 495; ++f)
    if (f < 480 || f > 482)  // a gap of empty slots inside the non-speech
      data.vadFeatureExtractor->visit(VadDecisionForInUttFrames(f, f < 470));
  struct Case {
    int32_t inner;
    uint32_t start, end;
    bool limit;
    int32_t limitMs;
    int32_t want;
  };
  const Case cases[] = {
      {10, 0, 500, false, 0, 31},    // 490 back to speech at 469
      {10, 0, 500, true, 100, 17},   // the walk stops at 480: 483 is the last filled slot
      {10, 475, 500, false, 0, 10},  // the estimate falls before the utterance
      {600, 0, 500, false, 0, 600},  // the inner estimate already reaches before the start
      {30, 0, 500, false, 0, 31},    // from 470 to the speech at 469
      {40, 0, 500, false, 0, 40},    // the walk starts on speech: nothing added
  };
  for (const Case& c : cases) {
    VadAssistedBackPorch estimator(data, c.limit, c.limitMs, boost::make_shared<Fixed>(data, c.inner));
    EndOfUtteranceRecord record;
    record.startFrame = c.start;
    record.endFrame = c.end;
    estimator.update(record);
    EXPECT_EQ(estimator.getUnassistedBackPorch(), c.inner);
    EXPECT_EQ(estimator.getBackPorch(), c.want) << c.inner << " " << c.start;
  }
  VadAssistedBackPorch late(data, false, 0, boost::make_shared<Fixed>(data, 0));
  EndOfUtteranceRecord record;
  record.endFrame = 600;
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { late.update(record); }),
                       "Backward scan from [600] but event size is only [496]."));
}

TEST(EpBackPorch, QueueCountsOfTheDnnVadAlone) {
  EpBackPorchData data;
  data.frameModel = Model(3);
  VadQueueDetectionSpec spec;
  spec.window = 3;
  spec.count = 2;
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { VadQueueOnlyBackPorch(data, spec); }),
                       "EOS setting of vad_walkback type requires DNN VAD to be configured."));
  data.vadCollector = boost::make_shared<VadCollector>();
  EndOfUtteranceRecord record;
  record.endFrame = 19;
  {
    VadQueueOnlyBackPorch empty(data, spec);
    empty.update(record);
    EXPECT_EQ(empty.getBackPorch(), 0);
  }
  // Non-speech from frame 12: windows ending at 19 down to 13 hold two or
  // more, 7 frames, rounded up to whole LFR steps: 9.
  for (uint64_t f = 0; f < 20; ++f) data.vadCollector->visit(PerFrameDnnVadEvent(f, 0.5, f >= 12 ? 0.9 : 0.1));
  VadQueueOnlyBackPorch queue(data, spec);
  queue.update(record);
  EXPECT_EQ(queue.getBackPorch(), 9);
  EXPECT_EQ(queue.getUnassistedBackPorch(), -1);
  // Speech at the end: its positions keep the count reached before.
  record.endFrame = 15;
  record.startFrame = 10;
  queue.update(record);
  EXPECT_EQ(queue.getBackPorch(), 3);  // windows ending at 15, 14, 13
}

}  // namespace
}  // namespace ravix
