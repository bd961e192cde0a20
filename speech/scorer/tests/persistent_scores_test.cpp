// Persistent shelves: frames kept after their lazy scorer has moved on
// still answer their own scores; the component rule and the time-aligned
// scores event.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>

#include "ravix/scorer/kaldi_gmm_scorer.h"
#include "ravix/scorer/persistent_scores.h"
#include "scorer_test_support.h"

namespace ravix {
namespace scorer_test {
namespace {

// A diagonal-Gaussian scorer feeds ToPersistentScoresProcessor, and the frames that come out are
// checked against reference scores once the block holding both processors has ended. The second
// test calls the same processor directly on one frame with handmade shelves, adding shelves step
// by step: none gives an error, one per posterior type gives an event, and two of one type give a
// refusal.
class Keep : public ProcessorObserver<FramePtr> {
 public:
  std::vector<FramePtr> frames;

 protected:
  void process(FramePtr payload) override { frames.push_back(payload); }
};

class MetaDataRecorder : public MetaStreamSink {
 public:
  void add(const boost::shared_ptr<const MetaDataElement>& event) override { events.push_back(event); }
  std::vector<boost::shared_ptr<const MetaDataElement>> events;
};

TEST(PersistentScoresTest, KeptFramesOutliveTheirScorer) {
  auto model = boost::make_shared<KaldiAcousticModel>();
  std::ifstream in(RefFile("kaldi.txt"));
  bool binary = true;
  ASSERT_TRUE(kaldi::InitKaldiInputStream(in, &binary));
  model->Read(in, binary);
  const kaldi::Matrix<double> features = Ref("features");
  const kaldi::Matrix<double> want = Ref("flat_scores");
  auto context = makeDefaultRecognitionContext();
  auto keep = boost::make_shared<Keep>();
  {
    auto scorer = boost::make_shared<KaldiDiagGmmFeatureScorerProcessor>(
        context, boost::make_shared<ScoreShelf>(model, 1.0f));
    auto persistent = boost::make_shared<ToPersistentScoresProcessor>(context, false, primitives::FeatureTypeT());
    scorer->addObserver(persistent);
    persistent->addObserver(keep);
    // The checks run after this loop has taken the scorer through every row, so a shelf still
    // shared between frames would answer with the last row for all of them.
    for (int32_t t = 0; t < features.NumRows(); ++t) scorer->receive(Frame(t, features, t));
  }
  ASSERT_EQ(keep->frames.size(), static_cast<size_t>(features.NumRows()));
  for (int32_t t = 0; t < features.NumRows(); ++t) {
    const auto shelf = keep->frames[t]->scores(primitives::FeatureTypeT(), DECODING_SCORES);
    // Both lookups must return the same object: the general one has to find the persistent shelf,
    // not the scorer's own.
    EXPECT_EQ(shelf, keep->frames[t]->persistentScoreShelf(DECODING_SCORES));
    ASSERT_NE(shelf->data(), nullptr);
    // RelativeError divides by at least 1, so 1e-4 is an absolute bound for references below 1 in
    // size and a relative one above.
    for (int32_t p = 0; p < want.NumCols(); ++p) EXPECT_LE(RelativeError(shelf->getScore(p), want(t, p)), 1e-4);
  }
}

TEST(PersistentScoresTest, OneComponentPerPosteriorTypeAndTheTimeAlignedEvent) {
  auto context = makeDefaultRecognitionContext();
  auto sink = boost::make_shared<MetaDataRecorder>();
  context->setMetaStreamSink(sink);
  ToPersistentScoresProcessor processor(context, true, primitives::FeatureTypeT());
  auto frame = boost::make_shared<FramePayload>(4, 1);
  EXPECT_TRUE(Contains(ThrownText<std::out_of_range>([&] { processor.receive(frame); }), "map::at"));
  frame->addScoreShelf(boost::make_shared<SimpleScoreShelf>(std::vector<float>{1, 2}), primitives::FeatureTypeT(),
                       DECODING_SCORES, "a");
  // Components are counted per posterior type, so "a" here and the unnamed shelf there are one
  // each and the frame is accepted.
  frame->addScoreShelf(boost::make_shared<SimpleScoreShelf>(std::vector<float>{3}), primitives::FeatureTypeT(),
                       TIME_ALIGNMENT_SCORES, "");
  processor.receive(frame);
  ASSERT_EQ(sink->events.size(), 1u);
  const auto* aligned = dynamic_cast<const PerFrameTimeAlignedScoresData*>(sink->events[0].get());
  ASSERT_NE(aligned, nullptr);
  EXPECT_EQ(aligned->frameIndex, 4u);
  EXPECT_EQ(aligned->shelf->getScore(0), 3.0f);
  // The empty name finds the values {1, 2} that were added under "a".
  EXPECT_EQ(frame->scores(primitives::FeatureTypeT(), DECODING_SCORES, "")->getScore(1), 2.0f);
  // With "b" next to "a" there is no single decoding component left to keep, and the processor
  // throws instead of choosing.
  frame->addScoreShelf(boost::make_shared<SimpleScoreShelf>(std::vector<float>{5}), primitives::FeatureTypeT(),
                       DECODING_SCORES, "b");
  EXPECT_EQ(ThrownText<std::logic_error>([&] { processor.receive(frame); }),
            "Cannot set persistentScoreShelf when there's no output component or multiple output components");
}

}  // namespace
}  // namespace scorer_test
}  // namespace ravix
