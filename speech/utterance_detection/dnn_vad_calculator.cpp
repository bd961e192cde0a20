/*
 * Runs the voice activity network on one frame and hands back its outputs, keyed by output kind.
 * Each network input gets the features of its mapped channel, or zeros if it has none, and then
 * the network is propagated once. The speech posterior is required, and other outputs are returned
 * only if they have a tag. The evaluator is kept between frames until resetNetwork() resets its
 * state.
 */
#include <boost/make_shared.hpp>

#include "ravix/util/located_error.h"
#include "ravix/utterance_detection/dnn_vad.h"

namespace ravix {
namespace {

constexpr int32_t kPosteriorColumns = 2;

}  // namespace

VadCalculator::~VadCalculator() = default;

DnnVadCalculator::DnnVadCalculator(boost::shared_ptr<const inference::Network> network,
                                   boost::shared_ptr<inference::Context> evaluator,
                                   std::map<std::string, boost::optional<int32_t>> componentToChannelMap,
                                   std::vector<std::string> outputTags,
                                   const primitives::FeatureTypeT& inputFeatureType, ContextPtr context,
                                   boost::shared_ptr<VectorDump> inDump, boost::shared_ptr<VectorDump> outDump)
    : mNetwork(std::move(network)),
      mEvaluator(std::move(evaluator)),
      mComponentToChannelMap(std::move(componentToChannelMap)),
      mOutputTags(std::move(outputTags)),
      mInputFeatureType(inputFeatureType),
      mContext(std::move(context)),
      mEpVadInDump(std::move(inDump)),
      mEpVadOutDump(std::move(outDump)) {
  // Pads a short list with empty tags, so that every output kind can be looked up by index.
  // Entries past the acoustic embedding are dropped.
  mOutputTags.resize(eAcousticEmbedding + 1);
  const std::string& speechPosteriorTag = mOutputTags[eSpeechPosterior];
  RAVIX_ASSERT(!mComponentToChannelMap.empty());
  RAVIX_ASSERT(!speechPosteriorTag.empty());
  RAVIX_ASSERT(mContext);
  RAVIX_ASSERT(!!mEpVadInDump);
  RAVIX_ASSERT(!!mEpVadOutDump);
  RAVIX_ASSERT(mEvaluator);
}

void DnnVadCalculator::calculate(VadOutputMap& outputFeatureMap, const FramePayloadPtr& payload) {
  // Channel 0 sets the feature width for all inputs, so it must be present even if no component is
  // mapped to it.
  const auto first = payload->channelFeature(mInputFeatureType, 0);
  RAVIX_ASSERT(first);
  kaldi::Matrix<float> inputFeatsKaldiMatrix(1, first->Dim());
  // One matrix serves all components in turn. With "a" on channel 1 and "b" on none, "a" gets that
  // channel's features and "b" gets zeros of the same width.
  for (const auto& entry : mComponentToChannelMap) {
    if (entry.second) {
      const auto feature = payload->channelFeature(mInputFeatureType, *entry.second);
      RAVIX_ASSERT(feature);
      RAVIX_ASSERT(feature->Dim() == inputFeatsKaldiMatrix.NumCols());
      inputFeatsKaldiMatrix.Row(0).CopyFromVec(*feature);
    } else {
      // Also wipes what the previous component left in the shared matrix.
      inputFeatsKaldiMatrix.SetZero();
    }
    inference::Matrix input(1, inputFeatsKaldiMatrix.NumCols());
    for (int32_t c = 0; c < input.NumCols(); ++c) input(0, c) = inputFeatsKaldiMatrix(0, c);
    mEvaluator->setInputCopy(entry.first, input);
    mEpVadInDump->appendMatrix(entry.first, inputFeatsKaldiMatrix);
  }
  // Runs after the loop because all inputs must be set first.
  mEvaluator->propagate();
  outputFeatureMap.clear();
  for (size_t i = 0; i < mOutputTags.size(); ++i) {
    // An empty tag means the output is not wanted, so its key stays out of the map.
    if (mOutputTags[i].empty()) continue;
    auto output = boost::make_shared<kaldi::Matrix<float>>(copyModelMatrix(*mEvaluator, mOutputTags[i]));
    if (i == eSpeechPosterior) {
      // Checked before the dump and before the result is stored, so a posterior of the wrong width
      // goes no further.
      if (output->NumCols() != kPosteriorColumns)
        RAVIX_THROW_AT("VAD DNN speech posterior must have output dimensionality of 2");
      mEpVadOutDump->appendMatrix(mOutputTags[i], *output);
    }
    outputFeatureMap[static_cast<int>(i)] = output;
  }
  RAVIX_ASSERT(outputFeatureMap[eSpeechPosterior]);
}

void DnnVadCalculator::resetNetwork() { mEvaluator->resetState(); }

}  // namespace ravix
