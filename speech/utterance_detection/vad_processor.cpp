#include <boost/make_shared.hpp>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/utterance_detection/dnn_vad.h"
#include "ravix/utterance_detection/vad_detectors.h"

namespace ravix {
namespace {

const char* const kEpEmbeddingDump = "ep_embedding";
const char* const kAcousticEmbeddingDump = "acoustic_embedding";

boost::shared_ptr<kaldi::Vector<float>> firstRow(const kaldi::Matrix<float>& matrix) {
  auto row = boost::make_shared<kaldi::Vector<float>>(matrix.NumCols());
  row->CopyFromVec(matrix.Row(0));
  return row;
}

}  // namespace

VadProcessor::VadProcessor(boost::shared_ptr<VadCalculator> calculator, ContextPtr context, int32_t delay,
                           const primitives::FeatureTypeT& inputFeatureType,
                           boost::shared_ptr<VectorDump> epEmbeddingDump,
                           boost::shared_ptr<VectorDump> acousticEmbeddingDump)
    : FrontendProcessor("vad", std::move(context)),
      mCalculator(std::move(calculator)),
      mDelay(static_cast<size_t>(delay)),
      mInputFeatureType(inputFeatureType),
      mEpEmbeddingDump(std::move(epEmbeddingDump)),
      mAcousticEmbeddingDump(std::move(acousticEmbeddingDump)) {
  RAVIX_ASSERT(mCalculator);
  RAVIX_ASSERT(delay >= 0);
  if (!mEpEmbeddingDump) mEpEmbeddingDump = boost::make_shared<VectorDump>(false);
  if (!mAcousticEmbeddingDump) mAcousticEmbeddingDump = boost::make_shared<VectorDump>(false);
}

void VadProcessor::processPayloadImpl(const FramePayloadPtr& payload) {
  run(payload);
  publish(payload);
}

void VadProcessor::run(const FramePayloadPtr& payload) {
  if (payload->isResetRequested(mInputFeatureType) && mDelayLine.size() == mDelay) {
    const int64_t frame = payload->frameIndex();
    util::logMessage(util::LOG_INFO, "Resetting the network before delayed frame [" + std::to_string(frame - static_cast<int64_t>(mDelay)) +
                     "] for current frame [" + std::to_string(frame) + "].");
    mCalculator->resetNetwork();
    VadOutputMap discarded;
    for (const auto& buffered : mDelayLine) mCalculator->calculate(discarded, buffered);
  }
  mCalculator->calculate(mOutputs, payload);
  const size_t held = mDelayLine.size();
  mDelayLine.push_back(payload);
  if (held != mDelay) return;
  const FramePayloadPtr delayed = mDelayLine.front();
  mDelayLine.pop_front();
  attach(delayed);
}

void VadProcessor::attach(const FramePayloadPtr& delayed) {
  const kaldi::Matrix<float>& posterior = *mOutputs.at(eSpeechPosterior);
  const float p0 = posterior(0, 0);
  const float p1 = posterior(0, 1);
  getContext()->add(boost::shared_ptr<const FrameLevelMetaDataEvent>(
      new PerFrameDnnVadEvent(static_cast<uint64_t>(delayed->frameIndex()), p1, p0)));
  delayed->setNonSpeechPosterior(p0);
  const auto ep = mOutputs.find(eEndpointingEmbedding);
  if (ep != mOutputs.end() && ep->second) {
    auto embedding = firstRow(*ep->second);
    delayed->setEndpointingEmbedding(embedding);
    mEpEmbeddingDump->appendVector(kEpEmbeddingDump, *embedding);
  }
  const auto acoustic = mOutputs.find(eAcousticEmbedding);
  if (acoustic != mOutputs.end() && acoustic->second) {
    auto embedding = firstRow(*acoustic->second);
    delayed->setAcousticEmbedding(embedding);
    mAcousticEmbeddingDump->appendVector(kAcousticEmbeddingDump, *embedding);
  }
}

void VadProcessor::onSessionEnd() {
  if (!mDelayLine.empty()) {
    const FramePayloadPtr newest = mDelayLine.back();
    for (size_t i = 0; i < mDelay; ++i) run(newest);
    mDelayLine.clear();
  }
  mCalculator->resetNetwork();
}

}  // namespace ravix
