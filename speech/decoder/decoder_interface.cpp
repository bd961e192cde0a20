/*
 * Converts between front-end frames, decoded frames and milliseconds, and holds the basic parts
 * shared by decoders. One decoded frame spans lfrFrameCount times timeReductionFactor front-end
 * frames, and the millisecond functions build on the two frame conversions.
 */
#include "ravix/decoder/decoder_interface.h"

#include <cmath>
#include <utility>

#include "ravix/util/located_error.h"

namespace ravix {
namespace {

constexpr uint32_t kUsecPerMsec = 1000;

uint64_t framesPerDecodedFrame(const RavixFrameModel& model) {
  const uint32_t mLfrFrameCount = model.lfrFrameCount();
  RAVIX_ASSERT(mLfrFrameCount != 0);
  return static_cast<uint64_t>(mLfrFrameCount) * model.timeReductionFactor();
}

}  // namespace

// Returns the smallest front-end count that yields this many decoded frames: full spans for all
// but the last, plus one. With a span of 6, 3 decoded frames give 13. Zero is handled first
// because the unsigned subtraction would wrap.
uint64_t decodedToFrontEndFrames(const RavixFrameModel& model, uint64_t decodedFrames) {
  if (decodedFrames == 0) return 0;
  const uint64_t span = static_cast<uint64_t>(model.lfrFrameCount()) * model.timeReductionFactor();
  return (decodedFrames - 1) * span + 1;
}

// Rounds up, so a partly filled span counts as a decoded frame: 13 frames with span 6 give 3.
uint64_t frontEndToDecodedFrames(const RavixFrameModel& model, uint64_t frontEndFrames) {
  const float perDecoded = static_cast<float>(framesPerDecodedFrame(model));
  const float decoded = std::ceil(static_cast<float>(frontEndFrames) / perDecoded);
  return decoded <= 0.0f ? 0 : static_cast<uint64_t>(decoded);
}

// Drops an incomplete front-end frame before rounding up. At a 10000 usec shift, 95 ms is 9
// frames, or 2 decoded frames with span 6.
uint64_t msecToDecodedFrames(const RavixFrameModel& model, uint32_t msec) {
  const uint32_t shiftMsec = model.frameShiftUsec() / kUsecPerMsec;
  return frontEndToDecodedFrames(model, msec / shiftMsec);
}

// Based on the smallest front-end count, so 3 decoded frames with span 6 and a 10 ms shift give
// 130 ms, not 180.
uint64_t decodedFramesToMsec(const RavixFrameModel& model, uint64_t decodedFrames) {
  return decodedToFrontEndFrames(model, decodedFrames) * (model.frameShiftUsec() / kUsecPerMsec);
}

DecoderInterface::~DecoderInterface() = default;

DecoderCommonImpl::DecoderCommonImpl(boost::shared_ptr<const kaldi::TransitionModel> transitionModel,
                                     const RavixRecognitionFrameModel& frameModel)
    : mTransitionModel(std::move(transitionModel)), mFrameModel(frameModel) {}

SingleDecoder::SingleDecoder(const SingleDecoderConfig& config, const DecoderSettingsRecord& settings,
                             std::shared_ptr<RecognitionContext> context,
                             boost::shared_ptr<const kaldi::TransitionModel> transitionModel,
                             const RavixRecognitionFrameModel& frameModel)
    : DecoderCommonImpl(std::move(transitionModel), frameModel),
      mConfig(config),
      mSettings(settings),
      mRecognitionContext(std::move(context)) {}

int SingleDecoder::averageActiveTokensPerFrame() {
  // Avoids dividing by zero before the first frame of an utterance is decoded.
  if (mFramesDecodedCurrentUtterance == 0) return 0;
  return static_cast<int>(mActiveTokenSum / mFramesDecodedCurrentUtterance);
}

}  // namespace ravix
