// The keyword pipeline's assembly helpers: the decoder factory's JSON
// text, the publisher cast, frame models from explicit values, and the
// shared creation of the fingerprint sink.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "port/testing/temp_root.h"
#include "frontend_test_support.h"
#include "ravix/signalprocessing/keyword_pipeline_helpers.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

TEST(KeywordPipelineHelpers, FrameModelFromExplicitValues) {
  // Lengths go in as microseconds and the rate as Hz, but the rate is read back as samples per
  // millisecond: 16000 / 1000 = 16. That is why a rate has to be a multiple of 1000.
  const RavixFrameModel model(25000, 10000, 16000, 3, 2);
  EXPECT_EQ(model.frameLengthUsec(), 25000u);
  EXPECT_EQ(model.frameShiftUsec(), 10000u);
  EXPECT_EQ(model.modelSamplesPerMsec(), 16u);
  EXPECT_FALSE(model.fullResolution());
  EXPECT_EQ(model.lfrFrameCount(), 3u);
  EXPECT_EQ(model.timeReductionFactor(), 2u);
  // Pre-emphasis is not among the five constructor arguments, so this pins the value a model has
  // without one.
  EXPECT_EQ(model.preemphasisCoefficient(), 0.0f);

  struct Case {
    uint32_t rate;
    int32_t reduction;
    std::string error;
  };
  // 44100 leaves a remainder of 100 when divided by 1000. The last row breaks both rules at once,
  // and its expected text shows which check speaks.
  const std::vector<Case> refused{
      {44100, 1, "Ravix only supports sample rates (in Hz) evenly divisible by 1000. 44100 is an invalid model sample rate."},
      {16000, 0, "Time reduction factor must be positive integer but was zero."},
      // The rate is checked before the factor.
      {8001, 0, "8001 is an invalid model sample rate."}};
  // Contains lets a row give just a part of the message, as the 8001 row does.
  for (const auto& c : refused)
    EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { RavixFrameModel(25000, 10000, c.rate, 1, c.reduction); }),
                         c.error))
        << c.rate;
}

TEST(KeywordPipelineHelpers, FingerprintSinkFromTheFrameModel) {
  const RavixFrameModel pipeline(25000, 10000, 16000, 3, 4);
  // The window is given in milliseconds and replaces the pipeline's frame length, 40 becoming
  // 40000 usec. Shift and rate are taken over, while the pipeline's 3 stacked frames and reduction
  // of 4 both become 1.
  const auto model = fingerprintSinkFrameModel(40, pipeline);
  EXPECT_EQ(model.frameLengthUsec(), 40000u);
  EXPECT_EQ(model.frameShiftUsec(), 10000u);
  EXPECT_EQ(model.modelSamplesPerMsec(), 16u);
  EXPECT_EQ(model.lfrFrameCount(), 1u);
  EXPECT_EQ(model.timeReductionFactor(), 1u);

  auto sink = makeFingerprintSink(1000, model, 33, "fp.upload", 2000);
  ASSERT_TRUE(sink);
  // The 33 passed in gives masks of 32 bits, one fewer.
  EXPECT_EQ(sink->bitsPerBitmask, 32u);
  EXPECT_EQ(sink->uploadPropertyName, "fp.upload");
  EXPECT_EQ(sink->frameModel.frameLengthUsec(), 40000u);
  // (1000 - 40) / 10 + 1 whole frames in a second.
  EXPECT_EQ(sink->mMaxBitmaskSize, 97u);
  // The sink's own refusal passes through: a window shorter than a frame.
  EXPECT_THROW(makeFingerprintSink(30, model, 33, "fp.upload", 2000), std::runtime_error);

  EXPECT_TRUE(makeAudioMetadataDecoder(frontend_test::Context(), 16));
}

// Publishes texts; observes nothing the AED chain publishes.
class Texts : public Processor<int, std::string> {
 public:
  // The name given here is what the failed cast below reports at the end of its message.
  Texts() : Processor<int, std::string>("texts", nullptr) {}

 protected:
  void process(int) override {}
};

TEST(KeywordPipelineHelpers, PublisherCastSharesOwnership) {
  // Held by its base type, so the cast has to find the publisher side at run time.
  boost::shared_ptr<ProcessorBase> base = boost::make_shared<Texts>();
  auto publisher = castToProcessorPublisher<std::string>(base);
  ASSERT_TRUE(publisher);
  // Two owners, base and publisher, share one count; a cast that made a separate owner would leave
  // this at 1 and delete the object twice.
  EXPECT_EQ(base.use_count(), 2);
  // The two pointers have different static types and may differ in address, so the publisher is
  // cast back to the base before comparing.
  EXPECT_EQ(dynamic_cast<ProcessorBase*>(publisher.get()), base.get());
  // Texts takes int and publishes std::string. Asking for an int publisher must fail, which shows
  // that the cast looks at the output type and not at the input type.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { castToProcessorPublisher<int>(base); }),
            "Failed dynamic cast to ProcessorPublisher type: texts");
  // The refused cast leaves no extra reference behind.
  EXPECT_EQ(base.use_count(), 2);
}

TEST(KeywordPipelineHelpers, KeywordDecoderFromItsSettings) {
  // Spotting configuration without spotters.
  port::testing::TempRoot root{"kwhelp"};
  // Each temporary stream closes at the end of its statement, so the files are complete on disk
  // before the factory is given their paths.
  std::ofstream(root.path() + "/words.txt") << "<eps> 0\n";
  std::ofstream(root.path() + "/orchestra.json")
      << R"({"object_type_name": "keyword-spotter-orchestra-config", "object_type_version": 2,
             "word-symbol-table": {"filename": "words.txt"}, "keyword-orchestra": {"keyword-spotters": []}})";
  std::ofstream(root.path() + "/machine.json")
      << R"({"object_type_name": "keyword-spotter-machine-config", "object_type_version": 1,
             "initial": "idle", "idle": {}})";
  SearchConfig search;
  // An arbitrary count, set so that the decoder's copy of the search settings can be recognised
  // below.
  search.count = 7;
  search.keywordSpotter.configFilepath = root.path() + "/orchestra.json";
  search.keywordSpotter.opConfigFilepath = root.path() + "/machine.json";
  auto shared = boost::make_shared<KeywordDecoderSharedData>();
  RavixKeywordDecoderFactory factory(search, shared);
  auto context = frontend_test::Context();

  const DecoderSettings noText;
  DecoderSettings withText;
  withText.configuration = "{\"threshold\": 3}";
  struct Case {
    const DecoderSettings* settings;
    size_t members;
  };
  // Null settings and settings without text both lead to an empty JSON object, not to a null
  // configuration; the text with a threshold gives one member.
  for (const Case& c : std::vector<Case>{{nullptr, 0}, {&noText, 0}, {&withText, 1}}) {
    auto made = factory.createDecoder(context, c.settings);
    // The factory returns a more general decoder type, so the cast is needed to reach the
    // configuration and the other accessors.
    auto decoder = boost::dynamic_pointer_cast<RavixKeywordDecoder>(made);
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->configuration()->isObject());
    EXPECT_EQ(decoder->configuration()->size(), c.members);
    EXPECT_EQ(decoder->context(), context);
    EXPECT_EQ(decoder->searchConfig().count, 7u);
    EXPECT_EQ(decoder->frameModel().frameShiftUsec(), context->getFrameModel().frameShiftUsec());
    // Pointer equality: decoders from one factory hold the very shared data the factory was given,
    // not a copy.
    EXPECT_EQ(decoder->shared(), shared);
  }
  DecoderSettings broken;
  // The text is cut off after the colon. The loop above has already built decoders from the same
  // search files, so the exception comes from this text, which must not be taken for an empty
  // configuration.
  broken.configuration = "{\"threshold\": ";
  EXPECT_THROW(factory.createDecoder(context, &broken), std::exception);
}

}  // namespace
}  // namespace ravix
