// The frame stacker factory of the transform processor builders: which
// configurations become stackers, in which order, which one publishes, the
// dimensions they are given; and the ASR builder's acoustic-event check.
#include <gtest/gtest.h>

#include "frontend_test_support.h"
#include "ravix/config/config_set.h"
#include "ravix/signalprocessing/node_feature_extractor_wrapper.h"
#include "ravix/signalprocessing/transform_processor_builders.h"

namespace ravix {
namespace frontend_test {
namespace {

using primitives::FeatureKind;
using primitives::FeatureTypeT;

// The factory on its own, over collected configurations.
class StackerFactory : public TransformProcessorBuilder {
 public:
  using TransformProcessorBuilder::addFrameStackerConfig;
  using TransformProcessorBuilder::TransformProcessorBuilder;
  // Runs the stacker step alone, so a test sees just the processors that the added configurations
  // lead to.
  void build() override { buildFrameStackers(); }
};

// The default dimension, 7, is none of the dimensions the tests expect, so a stacker that kept it
// where another should replace it would be noticed.
FrameStackerConfig Stacking(int32_t left, int32_t right, const FeatureTypeT& type, int32_t dimension = 7) {
  FrameStackerConfig config = makeFrameStackerRecord(left, right, dimension);
  config.featureType = type;
  return config;
}

// The configuration set, pipeline and output list are new for each test but shared by the
// factories within one. The members are initialised before the constructor body runs, so set_
// exists when the schema is registered.
class FrameStackerFactory : public ::testing::Test {
 protected:
  FrameStackerFactory() { set_->registerSchema(); }
  // The source may be null, which stands for a builder with nothing in front of it. The pipeline
  // is read at the call, so a test that wants a fresh one must replace pipeline_ first.
  std::unique_ptr<StackerFactory> Factory(boost::shared_ptr<ProcessorBase> source) {
    return std::make_unique<StackerFactory>(pipeline_, Context(), set_, std::move(source), false, outputs_);
  }
  // Returns the processors in pipeline order. One that is not a FrameStacker becomes a null entry
  // instead of being skipped, so the size counts the whole pipeline.
  std::vector<boost::shared_ptr<FrameStacker>> Stackers() const {
    std::vector<boost::shared_ptr<FrameStacker>> stackers;
    for (const auto& p : pipeline_->getProcessors()) stackers.push_back(boost::dynamic_pointer_cast<FrameStacker>(p));
    return stackers;
  }
  // The type is reset to the default after creation, so the source counts as the primary feature
  // while the bin count still sets its dimension.
  boost::shared_ptr<NodeFeatureExtractorWrapperProcessor> Lfbe(int32_t bins) {
    FilterbankSettings settings;
    settings.numBins = bins;
    auto wrapper = createNodeFeatureExtractorWrapper(Context(), FeatureTypeT(FeatureKind::LFBE, bins, false), 0,
                                                     settings, StftSettings());
    wrapper->setFeatureType(FeatureTypeT());
    return wrapper;
  }

  boost::shared_ptr<ConfigSet> set_ = boost::make_shared<ConfigSet>();
  PipelinePtr pipeline_ = boost::make_shared<Pipeline>();
  TransformList outputs_;
};

TEST_F(FrameStackerFactory, OrderPublishingAndDimensions) {
  auto factory = Factory(Lfbe(40));
  const FeatureTypeT adaptation(FeatureKind::ADAPTATION);
  const FeatureTypeT speakerId(FeatureKind::SPEAKER_ID, 0, false);
  // Configurations go in with right contexts 4, 1, 2 and 0. The last shares its type with the
  // second and adds no context, so three stackers remain, built in the order 1, 2, 4.
  factory->addFrameStackerConfig(Stacking(4, 4, FeatureTypeT()));
  factory->addFrameStackerConfig(Stacking(2, 1, adaptation, 13));
  factory->addFrameStackerConfig(Stacking(3, 2, speakerId));
  // Equal types of which one stacks nothing build one stacker.
  factory->addFrameStackerConfig(Stacking(0, 0, adaptation));
  factory->build();
  const auto stackers = Stackers();
  ASSERT_EQ(stackers.size(), 3u);
  // Ascending right context; only the last publishes its own frames.
  EXPECT_EQ(stackers[0]->getName(), "ADAPTATION_FrameStacker");
  EXPECT_EQ(stackers[1]->getName(), "SPEAKER_ID_FrameStacker");
  EXPECT_EQ(stackers[2]->getName(), "FrameStacker");
  EXPECT_FALSE(stackers[0]->waitsForCompleteFrame());
  EXPECT_FALSE(stackers[1]->waitsForCompleteFrame());
  EXPECT_TRUE(stackers[2]->waitsForCompleteFrame());
  // The primary and the speaker-id stackers take the source's dimension.
  EXPECT_EQ(stackers[2]->getInputDimension(), 40);
  // Both were configured with 7, which the source's 40 replaces; the adaptation stacker keeps its
  // own 13.
  EXPECT_EQ(stackers[1]->getInputDimension(), 40);
  EXPECT_EQ(stackers[0]->getInputDimension(), 13);
  // Only the publishing stacker enters the output list; the two before it stay internal to the
  // pipeline.
  ASSERT_EQ(outputs_.size(), 1u);
  EXPECT_EQ(outputs_[0], stackers[2]);
}

TEST_F(FrameStackerFactory, RefusalsAndTheAcousticEventStacker) {
  auto twice = Factory(nullptr);
  // Two configurations of one type that both add context conflict. Adding them succeeds; the clash
  // is raised by build, unlike the (0, 0) duplicate, which is accepted.
  twice->addFrameStackerConfig(Stacking(1, 1, FeatureTypeT()));
  twice->addFrameStackerConfig(Stacking(2, 2, FeatureTypeT()));
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { twice->build(); }),
                         "Error: Can't double stack with feature type: DEFAULT at "));

  const FeatureTypeT aed(FeatureKind::ACOUSTIC_EVENT);
  auto orphan = Factory(nullptr);
  // An acoustic-event stacker depends on the primary configuration, so on its own it cannot be
  // built.
  orphan->addFrameStackerConfig(Stacking(1, 1, aed));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { orphan->build(); }), "assertion \"!!primaryConfig\" failed"));

  // Without a source: F is DEFAULT, nothing is written but the AED
  // stacker, which takes the primary configuration's dimension.
  pipeline_ = boost::make_shared<Pipeline>();
  // The pipeline was replaced just before, so the count below cannot include anything from the two
  // refused builds.
  auto none = Factory(nullptr);
  EXPECT_EQ(none->getFeatureType(), FeatureTypeT());
  none->addFrameStackerConfig(Stacking(2, 2, FeatureTypeT(), 11));
  // The dimension of 0 is filled with the primary's 11. Right context 1 comes before 2, so this
  // stacker is first although it was added second.
  none->addFrameStackerConfig(Stacking(1, 1, aed, 0));
  none->build();
  const auto stackers = Stackers();
  ASSERT_EQ(stackers.size(), 2u);
  EXPECT_EQ(stackers[0]->getName(), "ACOUSTIC_EVENT_FrameStacker");
  EXPECT_EQ(stackers[0]->getInputDimension(), 11);
  EXPECT_EQ(stackers[1]->getInputDimension(), 11);
}

TEST_F(FrameStackerFactory, AcousticEventsOnlyFromDefaultOrTwentyBinFilterBanks) {
  RecognizerConfig recognizer;
  recognizer.acousticEventFrameStackerConfig =
      boost::make_shared<FrameStackerConfig>(Stacking(1, 1, FeatureTypeT(FeatureKind::ACOUSTIC_EVENT)));
  std::string key = "fe.cep.use_energy";
  std::string value = "0";
  set_->setParamFromText(key, value, false, "");
  auto maker = Lfbe(40);
  // Lfbe left the type at the default, which the check accepts, so the 40-bin type has to be put
  // back for the refusal to be reached.
  maker->setFeatureType(FeatureTypeT(FeatureKind::LFBE, 40, false));
  // Construction succeeds even with the unsupported source; the check runs in build. The message
  // ends in "at " and more text, so only its start is compared.
  AsrTransformProcessorBuilder builder(pipeline_, Context({0}, recognizer), set_, maker, false, outputs_);
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { builder.build(); }),
                         " AcousticEvent detection need to be extracted from either FeatureTypes::DEFAULT or "
                         "FeatureTypes::LFBE. Currently, we don't support other tpes to be constructed for acoustic "
                         "event detection, such as: LFBE_40 at "));
}

}  // namespace
}  // namespace frontend_test
}  // namespace ravix
