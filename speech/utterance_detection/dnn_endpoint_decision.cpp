/*
 * Decides for each frame whether the utterance has ended by running a small network and comparing
 * its end posterior with a threshold for that frame. Both decisions build a one-row input from the
 * frame's embedding and share the step that dumps, evaluates and publishes. The first appends
 * pause features computed from the decoder reports. The second uses the embedding alone, but can
 * exchange extra tensors with the context before and after the network runs.
 */
#include <boost/make_shared.hpp>

#include "ravix/util/located_error.h"
#include "ravix/utterance_detection/endpoint_decisions.h"

namespace ravix {
namespace {

// Must match the number of columns that DnnEndpointDecision::decide adds after the embedding.
constexpr int32_t EP_DNN_INPUT_EXTRA_FEATURES_NUM = 4;

// Returns a reference rather than a copy, so the payload has to stay alive while the embedding is
// read.
const kaldi::Vector<float>& embeddingOf(const FramePayloadPtr& payload) {
  const auto& epEmbedding = payload->endpointingEmbedding();
  RAVIX_ASSERT(epEmbedding);
  return *epEmbedding;
}

// Runs the network on the row and publishes the end posterior, [0][1] of
// the output.
float evaluate(inference::Context& evaluator, const DnnEndpointIo& io, const kaldi::Matrix<float>& row,
               uint64_t frame) {
  // Dumped before the network runs, so the input is on record even if the evaluation fails.
  io.inputDump->appendMatrix(io.inputTag, row);
  inference::Matrix input(1, row.NumCols());
  // The network takes its own matrix type, so the row is copied value by value.
  for (int32_t c = 0; c < row.NumCols(); ++c) input(0, c) = row(0, c);
  evaluator.setInputCopy(io.inputTag, input);
  evaluator.propagate();
  const kaldi::Matrix<float> output = copyModelMatrix(evaluator, io.outputTag);
  io.outputDump->appendMatrix(io.outputTag, output);
  // Guards the read of column 1 below. Further rows or columns are allowed but not used for the
  // decision.
  RAVIX_ASSERT(output.NumRows() >= 1 && output.NumCols() >= 2);
  const float p = output(0, 1);
  // Metadata is optional, unlike the two dumps, which the constructors insist on.
  if (io.metadata) io.metadata->add(boost::make_shared<const PerFrameEpDnnPosteriors>(frame, p));
  return p;
}

}  // namespace

DnnEndpointDecision::DnnEndpointDecision(bool bypassArbitrator, boost::shared_ptr<EndpointFeaturesCollector> collector,
                                         boost::shared_ptr<EndPointFeaturesCalculator> calculator,
                                         bool usePseudoFinalFeature, const DnnEndpointIo& io,
                                         DynamicThreshold threshold)
    : FeatureEndpointDecision(bypassArbitrator, std::move(collector), std::move(calculator)),
      usePseudoFinalFeature_(usePseudoFinalFeature),
      io_(io),
      threshold_(std::move(threshold)) {
  const std::string& mDnnInputTag = io_.inputTag;
  const std::string& dnnOutputTag = io_.outputTag;
  const int32_t vadDnnEpEmbeddingOutputDim = io_.vadEpEmbeddingDim;
  const auto& inputDump = io_.inputDump;
  const auto& outputDump = io_.outputDump;
  RAVIX_ASSERT(!mDnnInputTag.empty());
  RAVIX_ASSERT(!dnnOutputTag.empty());
  RAVIX_ASSERT(io_.network);
  const auto& network = io_.network->dnnRt;
  // Catches a model that does not fit the row built in decide(): an embedding of 64 values needs a
  // network input of 68.
  RAVIX_ASSERT(vadDnnEpEmbeddingOutputDim + EP_DNN_INPUT_EXTRA_FEATURES_NUM == network.InputDim(mDnnInputTag));
  RAVIX_ASSERT(!!inputDump);
  RAVIX_ASSERT(!!outputDump);
  // Created once and reused for every frame; decide() does not reset it.
  evaluator_ = inference::mapRecurrentComponents(*io_.network, "DnnEndpointDecision", false, {}, {}, 1, true);
}

DecisionResult DnnEndpointDecision::decide(const FramePayloadPtr& payload) {
  const auto frame = static_cast<uint64_t>(payload->frameIndex());
  const SubunitReports reports = mEndpointFeaturesCollector->getEndpointFeatures(frame);
  // The selection and the pause features come from the same reports, so all of them describe the
  // same frame.
  const SubunitEndPointFeatures best = mFeaturesCalculator->selectBest(reports);
  const EndpointFeatures f = mFeaturesCalculator->calculate(reports);
  const kaldi::Vector<float>& embedding = embeddingOf(payload);
  // A negative posterior means it was not set. The check comes before the network runs, so such a
  // frame is neither dumped nor published.
  if (payload->nonSpeechPosterior() < 0)
    RAVIX_THROW_AT("DnnVadNonSpeechPosterior hasn't been set or set to negative!");
  const int32_t dim = embedding.Dim();
  // With a 64-value embedding the row has 68 columns: 0 to 63 hold the embedding, 64 the
  // non-speech posterior, 65 the best token's non-speech count, 66 the expected pause and 67 the
  // expected final pause. The order is part of the model's input, so it must not change on its
  // own.
  kaldi::Matrix<float> row(1, dim + EP_DNN_INPUT_EXTRA_FEATURES_NUM);
  for (int32_t i = 0; i < dim; ++i) row(0, i) = embedding(i);
  row(0, dim) = payload->nonSpeechPosterior();
  row(0, dim + 1) = static_cast<float>(best.bestTokNonSpeechCount);
  row(0, dim + 2) = f.expectedPauseDuration;
  // Both variants fill the same column, so the flag changes the meaning of the input but not its
  // width.
  row(0, dim + 3) = usePseudoFinalFeature_ ? f.expectedFinalPauseWithBestNSfinal : f.expectedFinalPauseDuration;
  const float p = evaluate(*evaluator_, io_, row, frame);
  // The comparison is strict: a posterior equal to the threshold continues the utterance.
  return p > threshold_.value(frame) ? kDecidedEnd : kDecidedContinue;
}

VadAssistedDnnEndpointDecision::VadAssistedDnnEndpointDecision(bool bypassArbitrator, const DnnEndpointIo& io,
                                                               DynamicThreshold threshold,
                                                               ContextPtr contextIn,
                                                               std::vector<inference::ConsumedTensor> frameInputs,
                                                               std::vector<inference::PublishedTensor> frameOutputs)
    : EndpointDecision(bypassArbitrator),
      io_(io),
      threshold_(std::move(threshold)),
      context_(std::move(contextIn)),
      frameInputs_(std::move(frameInputs)),
      frameOutputs_(std::move(frameOutputs)) {
  const std::string& mDnnInputTag = io_.inputTag;
  const std::string& mDnnOutputTag = io_.outputTag;
  const int32_t vadDnnEpEmbeddingOutputDim = io_.vadEpEmbeddingDim;
  const auto& inputDump = io_.inputDump;
  const auto& outputDump = io_.outputDump;
  const auto& recognitionContext = context_;
  RAVIX_ASSERT(!mDnnInputTag.empty());
  RAVIX_ASSERT(!mDnnOutputTag.empty());
  RAVIX_ASSERT(io_.network);
  const auto& network = io_.network->dnnRt;
  // No extra features are added here, so the network input is exactly as wide as the embedding.
  RAVIX_ASSERT(vadDnnEpEmbeddingOutputDim == network.InputDim(mDnnInputTag));
  RAVIX_ASSERT(!!inputDump);
  RAVIX_ASSERT(!!outputDump);
  RAVIX_ASSERT(!!recognitionContext);
  evaluator_ =
      inference::mapRecurrentComponents(*io_.network, "VadAssistedDnnEndpointDecision", false, {}, {}, 1, true);
}

DecisionResult VadAssistedDnnEndpointDecision::decide(const FramePayloadPtr& payload) {
  const auto frame = static_cast<uint64_t>(payload->frameIndex());
  const kaldi::Vector<float>& embedding = embeddingOf(payload);
  kaldi::Matrix<float> row(1, embedding.Dim());
  row.Row(0).CopyFromVec(embedding);
  const auto frameId = static_cast<int32_t>(frame);
  // These inputs must be in place before evaluate(), which propagates the network. With an empty
  // list the tensor provider is not asked for anything.
  if (!frameInputs_.empty())
    inference::setFrameLevelTensors(evaluator_, frameInputs_, context_->getTensorProvider(), frameId,
                                    "vad_assisted_ep_dnn");
  const float p = evaluate(*evaluator_, io_, row, frame);
  // Published only after evaluate(), when the outputs belong to this frame. If evaluate() throws,
  // nothing is published.
  if (!frameOutputs_.empty())
    inference::addFrameLevelTensors(evaluator_, frameOutputs_, context_->getTensorProvider(), frameId,
                                    "vad_assisted_ep_dnn");
  return p > threshold_.value(frame) ? kDecidedEnd : kDecidedContinue;
}

}  // namespace ravix
