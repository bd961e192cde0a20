// How samples map to feature frames and time for one recognition.
#pragma once

#include <memory>
#include <cstdint>

#include "ravix/util/frame_extractor_config.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API RavixFrameModel {
 public:
  RavixFrameModel(const FrameExtractorConfig& config, uint32_t timeReductionFactor, uint32_t value);
  // From explicit values: not full resolution, no pre-emphasis. Refuses a
  // sample rate not divisible by 1000 and a time reduction factor of 0.
  RavixFrameModel(uint32_t frameLengthUsec, uint32_t frameShiftUsec, uint32_t sampleRateHz, int32_t lfrFrameCount,
                  int32_t timeReductionFactor);
  virtual ~RavixFrameModel();

  uint32_t frameShiftUsec() const { return frameShiftUsec_; }
  uint32_t frameLengthUsec() const { return frameLengthUsec_; }
  uint32_t modelSamplesPerMsec() const { return modelSamplesPerMsec_; }
  uint32_t lfrFrameCount() const { return lfrFrameCount_; }
  uint32_t timeReductionFactor() const { return timeReductionFactor_; }
  float preemphasisCoefficient() const { return preemphasis_; }
  bool fullResolution() const { return value_ != 0; }

  // Index of the last frame that ends at or before the time; the flag is set
  // when the time falls inside a frame rather than on a frame end.
  uint64_t frameIndexForTimeMsec(uint64_t timeMsec, bool& inside) const;

 private:
  void checkSampleRate() const;
  static void checkModelSampleRate(uint32_t sampleRateHz);

  uint32_t frameShiftUsec_;
  uint32_t frameLengthUsec_;
  uint32_t modelSamplesPerMsec_;
  uint32_t value_;
  uint32_t lfrFrameCount_;
  uint32_t timeReductionFactor_;
  float preemphasis_;
};

class RAVIX_API RavixRecognitionFrameModel : public RavixFrameModel {
 public:
  RavixRecognitionFrameModel(const FrameExtractorConfig& config, uint32_t audioSampleRateHz,
                             uint32_t timeReductionFactor, uint32_t value);
  // A model whose audio arrives at the model's own rate.
  explicit RavixRecognitionFrameModel(const RavixFrameModel& model) : RavixFrameModel(model), audioSamplesPerMsec_(0) {}
  uint32_t audioSamplesPerMsec() const { return audioSamplesPerMsec_; }

 private:
  uint32_t audioSamplesPerMsec_;
};

// 16 kHz, 10 ms shift, 25 ms frames: the model of stand-alone contexts.
RAVIX_API std::shared_ptr<const RavixRecognitionFrameModel> makeDefaultFrameModel();

}  // namespace ravix
