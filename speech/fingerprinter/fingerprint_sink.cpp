/*
 * Sizes the bitmask buffer shared by the fingerprint producers and the matcher, converting lengths
 * in milliseconds into frame counts. The limits are checked while the members are being
 * initialised, so an unusable configuration is caught before the buffer gets its capacity.
 */
#include "ravix/fingerprinter/fingerprint_sink.h"

#include "ravix/util/located_error.h"

namespace ravix {

namespace {

constexpr uint32_t kUsecPerMsec = 1000;

// Whole frames that fit into `msec`.
uint32_t framesIn(const RavixRecognitionFrameModel& model, uint32_t msec) {
  bool inside = false;
  // The model returns a zero-based index, hence the + 1.
  return static_cast<uint32_t>(model.frameIndexForTimeMsec(msec, inside) + 1);
}

uint32_t checkedCapacity(uint32_t maxBitmaskLengthMsec, const RavixRecognitionFrameModel& frameModel) {
  const uint32_t fpFrameWidthMsec = frameModel.frameLengthUsec() / kUsecPerMsec;
  // At least one whole frame has to fit, otherwise the frame count would have no meaning.
  RAVIX_ASSERT(maxBitmaskLengthMsec >= fpFrameWidthMsec);
  RAVIX_ASSERT(fpFrameWidthMsec > 0);
  // Frame counts divide by the shift in whole milliseconds.
  RAVIX_ASSERT(frameModel.frameShiftUsec() >= kUsecPerMsec);
  const uint32_t mMaxBitmaskSize = framesIn(frameModel, maxBitmaskLengthMsec);
  RAVIX_ASSERT(mMaxBitmaskSize <= FingerprintSink::FRAME_DELTA_MAX);
  return mMaxBitmaskSize;
}

}  // namespace

FingerprintSink::FingerprintSink(uint32_t maxBitmaskLengthMsec, const RavixRecognitionFrameModel& frameModel,
                                 int featureBinCount, std::string uploadPropertyName, uint32_t uploadLengthMsec)
    : bitsPerBitmask(static_cast<uint32_t>(featureBinCount - 1)),
      frameModel(frameModel),
      mMaxBitmaskSize(checkedCapacity(maxBitmaskLengthMsec, frameModel)),
      uploadPropertyName(std::move(uploadPropertyName)),
      maxUploadFrames(uploadLengthMsec >= frameModel.frameLengthUsec() / kUsecPerMsec
                          ? framesIn(frameModel, uploadLengthMsec)
                          : 0) {
  bitmasks.set_capacity(mMaxBitmaskSize);
}

}  // namespace ravix
