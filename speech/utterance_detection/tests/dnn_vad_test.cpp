// The DNN VAD on a torch-made recurrent network: posteriors and embeddings
// equal torch's, each on the frame the look-ahead delays it to; resets
// rebuild the state from the buffered frames; the builder's refusals.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>

#include "ravix/core/pipeline.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/utterance_detection/dnn_vad.h"
#include "ravix/utterance_detection/vad_detectors.h"
#include "uttdet_test_support.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;
using uttdet_test::Ref;
using uttdet_test::References;

// Serves one network file under the name "vad" and an empty pointer for any other name, which the
// refusal test uses to reach the builder's network assertion.
class ModelSet : public VadModelSource {
 public:
  explicit ModelSet(std::string file = "vad.onnx") : file_(std::move(file)) {}
  boost::shared_ptr<const inference::Network> getNetwork(const std::string& name) const override {
    if (name != "vad") return {};
    return inference::loadNetwork(References() + "/" + file_);
  }
  std::map<std::string, boost::optional<int32_t>> getInputMapping() const override {
    // Only "feats" is given an index; "aux" is listed with none, so the tests also cover an input
    // that has no mapping.
    return {{"aux", boost::none}, {"feats", 0}};
  }

 private:
  std::string file_;
};

// Without embeddings both embedding tags stay unset, and the test without delay then expects
// frames that carry posteriors only.
VadConfig DnnConfig(bool embeddings = true) {
  DnnVadConfig dnn;
  dnn.networkName = "vad";
  dnn.speechPosteriorTag = "posterior";
  if (embeddings) {
    dnn.endpointingEmbeddingTag = "ep";
    dnn.acousticEmbeddingTag = "ac";
  }
  dnn.recurrentInputs = {"h_in"};
  dnn.recurrentOutputs = {"h_out"};
  VadConfig config;
  config.mode = kVadModeDnn;
  config.dnnVadConfig = dnn;
  return config;
}

// Builds a new payload from row t of the reference input, so t must be a row of that table. Since
// each call makes its own object, a reset mark or result on one frame does not show up on another
// with the same index.
FramePayloadPtr Frame(int32_t t) {
  const auto frames = Ref("vad_frames");
  auto frame = boost::make_shared<FramePayload>(t, 1);
  auto v = boost::make_shared<kaldi::Vector<float>>(frames.NumCols());
  for (int32_t c = 0; c < frames.NumCols(); ++c) (*v)(c) = static_cast<float>(frames(t, c));
  frame->setChannelFeature(v, primitives::FeatureTypeT(), 0);
  return frame;
}

// Every frame's event, by frame, and the frames published.
struct VadRun {
  boost::shared_ptr<VadCollector> events = boost::make_shared<VadCollector>();
  boost::shared_ptr<uttdet_test::Sink> sink = boost::make_shared<uttdet_test::Sink>();
  boost::shared_ptr<VadProcessor> vad;
  ContextPtr context = contextOrDefault(nullptr);

  explicit VadRun(const VadConfig& config = DnnConfig(), int32_t delay = 2, const ModelSet& models = ModelSet()) {
    // The collector has to be the context's sink before frames flow, because the tests read events
    // from it by frame index while the observer keeps the published payloads.
    context->setMetaStreamSink(events);
    Pipeline pipeline;
    vad = buildVadProcessor(models, config, context, primitives::FeatureTypeT(), delay, &pipeline);
    // Modes that build nothing leave vad empty; returning here avoids adding an observer to a null
    // processor, and lets the test check for the empty pointer.
    if (!vad) return;
    EXPECT_EQ(pipeline.getProcessors().size(), 1u);
    vad->addObserver(sink);
  }
};

void ExpectRows(const std::vector<float>& got, const kaldi::Matrix<double>& want, int32_t row, const std::string& what) {
  // A wrong size ends this helper before got is indexed out of range, but the calling test carries
  // on.
  ASSERT_EQ(static_cast<int32_t>(got.size()), want.NumCols()) << what;
  for (int32_t c = 0; c < want.NumCols(); ++c) EXPECT_NEAR(got[c], want(row, c), 1e-5) << what << " column " << c;
}

std::vector<float> Values(const FramePayload::EmbeddingPtr& v) {
  // A missing embedding becomes an empty vector, so ExpectRows reports a size mismatch instead of
  // a null pointer being read.
  return v ? std::vector<float>(v->Data(), v->Data() + v->Dim()) : std::vector<float>();
}

TEST(DnnVad, PosteriorsAndEmbeddingsBesideTorchOnTheDelayedFrames) {
  VadRun run;
  ASSERT_TRUE(run.vad);
  EXPECT_EQ(run.vad->getName(), "vad");
  // A reset mark while the line fills changes nothing.
  auto early = Frame(1);
  for (int32_t t = 0; t < 12; ++t) {
    auto frame = t == 1 ? early : Frame(t);
    if (t == 1) frame->markFeatureForReset(primitives::FeatureTypeT());
    run.vad->receive(frame);
    // Published at once, its results two frames later.
    ASSERT_EQ(run.sink->frames.size(), static_cast<size_t>(t + 1));
    // The sink holds the same payload objects the VAD fills in later, so -1 here means "no result
    // yet". With a delay of 2, receiving frame 5 puts the result on frame 3.
    EXPECT_EQ(run.sink->frames.back()->nonSpeechPosterior(), -1.0f);
    if (t >= 2) EXPECT_NE(run.sink->frames[t - 2]->nonSpeechPosterior(), -1.0f) << t;
  }
  // After frame 11 the results reach only as far as frame 9. Frames 10 and 11 get theirs when the
  // session end empties the delay line.
  EXPECT_THROW(run.events->getEvent(10), std::runtime_error);
  run.vad->receiveSessionEnd();
  EXPECT_EQ(run.vad->delayedFrames(), 0u);
  const auto posterior = Ref("vad_posterior");
  const auto ep = Ref("vad_ep");
  const auto ac = Ref("vad_ac");
  for (int32_t t = 0; t < 12; ++t) {
    const PerFrameDnnVadEvent e = run.events->getEvent(t);
    const std::string what = "frame " + std::to_string(t);
    // Column 0 of the reference is non-speech and column 1 is speech.
    EXPECT_NEAR(e.nonSpeechPosterior, posterior(t, 0), 1e-5) << what;
    EXPECT_NEAR(e.speechPosterior, posterior(t, 1), 1e-5) << what;
    const auto& frame = run.sink->frames[t];
    EXPECT_NEAR(frame->nonSpeechPosterior(), posterior(t, 0), 1e-5) << what;
    ExpectRows(Values(frame->endpointingEmbedding()), ep, t, what + " endpointing");
    ExpectRows(Values(frame->acousticEmbedding()), ac, t, what + " acoustic");
  }
  // The end of stream reset the network: a second stream starts afresh.
  run.context->setMetaStreamSink(boost::make_shared<VadCollector>());
  // A new collector keeps these events apart from the first stream's, whose indices they repeat.
  // The sink already holds 12 frames, so entry 12 is the new stream's frame 0, and its result
  // arrives with frame 2. Matching row 0 shows that no state was carried over.
  for (int32_t t = 0; t < 3; ++t) run.vad->receive(Frame(t));
  EXPECT_NEAR(run.sink->frames[12]->nonSpeechPosterior(), posterior(0, 0), 1e-5);
}

TEST(DnnVad, AResetMarkRebuildsTheStateFromTheBufferedFrames) {
  test_support::ScopedLogSink log;
  VadRun run;
  for (int32_t t = 0; t < 12; ++t) {
    auto frame = Frame(t);
    // With a delay of 2, the frame being judged when frame 7 arrives is frame 5, hence the two
    // numbers in the log text below.
    if (t == 7) frame->markFeatureForReset(primitives::FeatureTypeT());
    run.vad->receive(frame);
  }
  run.vad->receiveSessionEnd();
  EXPECT_TRUE(log.sink->has("Resetting the network before delayed frame [5] for current frame [7]."));
  const auto straight = Ref("vad_posterior");
  const auto reset = Ref("vad_reset_posterior");
  for (int32_t t = 0; t < 12; ++t) {
    EXPECT_NEAR(run.events->getEvent(t).nonSpeechPosterior, reset(t, 0), 1e-5) << t;
  }
  // The reset is seen from frame 5 on (its result comes with frame 7).
  EXPECT_NEAR(reset(4, 0), straight(4, 0), 1e-6);
  // Compares the two references with each other: they must differ by more than the 1e-5 tolerance
  // used above, or the loop would pass even if the mark were ignored.
  EXPECT_GT(std::fabs(reset(5, 0) - straight(5, 0)), 1e-4);
}

TEST(DnnVad, NoDelayAttachesToTheCurrentFrameAndEmbeddingsAreOptional) {
  // With no delay the result is on the frame as soon as receive returns, so no session end is
  // needed.
  VadRun run(DnnConfig(false), 0);
  run.vad->receive(Frame(0));
  ASSERT_EQ(run.sink->frames.size(), 1u);
  EXPECT_NE(run.sink->frames[0]->nonSpeechPosterior(), -1.0f);
  EXPECT_FALSE(run.sink->frames[0]->endpointingEmbedding());
  EXPECT_FALSE(run.sink->frames[0]->acousticEmbedding());
  EXPECT_NO_THROW(run.events->getEvent(0));
}

TEST(DnnVad, RefusalsAndModesThatBuildNothing) {
  for (int32_t mode : {kVadModeEnergy, kVadModeNone}) {
    // The DNN settings are filled in on purpose: the mode alone must decide that nothing is built.
    VadConfig config = DnnConfig();
    config.mode = mode;
    EXPECT_FALSE(VadRun(config).vad) << mode;
  }
  VadConfig noDnn;
  noDnn.mode = kVadModeDnn;
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { VadRun run(noDnn); }), "assertion \"dnnVadConfig\" failed"));
  VadConfig unknown = DnnConfig();
  unknown.dnnVadConfig->networkName = "other";
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { VadRun run(unknown); }), "assertion \"network\" failed"));
  VadConfig noTag = DnnConfig();
  noTag.dnnVadConfig->speechPosteriorTag.clear();
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { VadRun run(noTag); }),
                       "assertion \"!speechPosteriorTag.empty()\" failed"));
  // Three posterior columns: the frame is lost, nothing published.
  VadRun three(DnnConfig(), 2, ModelSet("vad3.onnx"));
  // The refusal comes with the first frame, before any delayed result is due, and the exception
  // leaves the sink empty although frames are otherwise published at once.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { three.vad->receive(Frame(0)); }),
                       "VAD DNN speech posterior must have output dimensionality of 2"));
  EXPECT_TRUE(three.sink->frames.empty());
  // A frame without the input feature.
  VadRun run;
  // Building succeeds here; it is receiving a frame with no channel feature that throws.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>(
                           [&] { run.vad->receive(boost::make_shared<FramePayload>(0, 1)); }),
                       "failed"));
}

}  // namespace
}  // namespace ravix
