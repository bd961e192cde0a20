/*
 * Keeps frame length, frame shift and sample rates in whole units and maps a time to a frame
 * index. The constructors fill the fields first and validate afterwards, so a bad rate or factor
 * ends in an exception and no object. The recognition variant adds the audio rate, which has to
 * divide the model rate.
 */
#include "ravix/util/ravix_frame_model.h"


#include "ravix/util/located_error.h"

namespace ravix {
namespace {
constexpr uint32_t kMsecPerSec = 1000;
constexpr uint32_t kUsecPerMsec = 1000;
}  // namespace

// Millisecond settings become whole microseconds by truncation: 10.0 gives 10000. A rate of 16000
// Hz is stored as 16 samples per millisecond.
RavixFrameModel::RavixFrameModel(const FrameExtractorConfig& config, uint32_t timeReductionFactor, uint32_t value)
    : frameShiftUsec_(static_cast<uint32_t>(config.mFrameShiftMilli * kUsecPerMsec)),
      frameLengthUsec_(static_cast<uint32_t>(config.mFrameLengthMilli * kUsecPerMsec)),
      modelSamplesPerMsec_(config.mSampleRate / kMsecPerSec),
      value_(value),
      lfrFrameCount_(static_cast<uint32_t>(config.mLfrFrameCount)),
      timeReductionFactor_(timeReductionFactor),
      preemphasis_(config.mPreemphasisCoefficient) {
  checkModelSampleRate(config.mSampleRate);
  checkSampleRate();
}

RavixFrameModel::RavixFrameModel(uint32_t frameLengthUsec, uint32_t frameShiftUsec, uint32_t sampleRateHz,
                                 int32_t lfrFrameCount, int32_t timeReductionFactor)
    : frameShiftUsec_(frameShiftUsec),
      frameLengthUsec_(frameLengthUsec),
      modelSamplesPerMsec_(sampleRateHz / kMsecPerSec),
      value_(0),
      lfrFrameCount_(static_cast<uint32_t>(lfrFrameCount)),
      timeReductionFactor_(static_cast<uint32_t>(timeReductionFactor)),
      preemphasis_(0.0f) {
  checkModelSampleRate(sampleRateHz);
  checkSampleRate();
}

// The rate is kept per millisecond, so a remainder would be lost: 11025 Hz would turn into 11
// samples.
void RavixFrameModel::checkModelSampleRate(uint32_t sampleRateHz) {
  if (sampleRateHz % kMsecPerSec != 0) {
    RAVIX_THROW_AT("Ravix only supports sample rates (in Hz) evenly divisible by " + std::to_string(kMsecPerSec) +
                   ". " + std::to_string(sampleRateHz) + " is an invalid model sample rate.");
  }
}

RavixFrameModel::~RavixFrameModel() = default;

// Tests the time reduction factor, not a rate; zero is refused.
void RavixFrameModel::checkSampleRate() const {
  if (timeReductionFactor_ == 0) RAVIX_THROW_AT("Time reduction factor must be positive integer but was zero.");
}

// With a length of 25 ms and a shift of 10 ms, 24 gives frame 0 with inside true, 45 gives frame 2
// with inside false, and 47 gives frame 2 with inside true. The shift must be at least 1 ms
// because it is the divisor.
uint64_t RavixFrameModel::frameIndexForTimeMsec(uint64_t timeMsec, bool& inside) const {
  const uint64_t lengthMs = frameLengthUsec_ / kUsecPerMsec;
  const uint64_t shiftMs = frameShiftUsec_ / kUsecPerMsec;
  if (timeMsec < lengthMs) {
    inside = true;
    return 0;
  }
  const int64_t past = static_cast<int64_t>(timeMsec - lengthMs);
  const int64_t shift = static_cast<int64_t>(shiftMs);
  inside = past % shift != 0;
  return static_cast<uint64_t>(past / shift);
}

RavixRecognitionFrameModel::RavixRecognitionFrameModel(const FrameExtractorConfig& config,
                                                       uint32_t audioSampleRateHz, uint32_t timeReductionFactor,
                                                       uint32_t value)
    : RavixFrameModel(config, timeReductionFactor, value), audioSamplesPerMsec_(audioSampleRateHz / kMsecPerSec) {
  // Zero means that no audio rate is given, as in makeDefaultFrameModel, and skips the check.
  if (audioSampleRateHz == 0) return;
  const bool wholeKhz = audioSampleRateHz % kMsecPerSec == 0;
  // For a 16000 Hz model, 8000 Hz passes, while 44100 Hz (not whole kHz) and 48000 Hz (16 % 48 is
  // 16) throw.
  if (!wholeKhz || audioSamplesPerMsec_ == 0 || modelSamplesPerMsec() % audioSamplesPerMsec_ != 0) {
    RAVIX_THROW_AT("Model sample rate " + std::to_string(modelSamplesPerMsec() * kMsecPerSec) +
                   " Hz is not an integer multiple of the audio sample rate " + std::to_string(audioSampleRateHz) +
                   " Hz");
  }
}

std::shared_ptr<const RavixRecognitionFrameModel> makeDefaultFrameModel() {
  const FrameExtractorConfig config(16000, 10.0f, 25.0f, 0.0f, false, "", false, 1, false, false);
  return std::make_shared<const RavixRecognitionFrameModel>(config, 0, 1, 0);
}

}  // namespace ravix
