// Audio below the model's sample rate raised by an integer factor L with a
// polyphase FIR interpolation filter read from a Kaldi vector file; a
// half-band filter (h[2] = h[4] = ... = 0) takes the cheaper path when
// L = 2. Each payload is filtered on its own, without history.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ravix/primitives/audio_payload.h"
#include "ravix/processing/processor.h"
#include "ravix_export.h"

namespace ravix {

using AudioPayloadConstPtr = std::shared_ptr<const AudioPayload>;

class RAVIX_API AudioUpsampler : public Processor<AudioPayloadConstPtr, AudioPayloadConstPtr> {
 public:
  // "Upsampling coefficients filepath cannot be empty!" for an empty path,
  // "Failed to load upsampling coefficients file: <path>" for a file that
  // holds no coefficients.
  AudioUpsampler(std::shared_ptr<RecognitionContext> context, std::string coefficientsPath, uint32_t factor);
  // Coefficients given directly.
  AudioUpsampler(std::shared_ptr<RecognitionContext> context, std::vector<float> coefficients, uint32_t factor);

  uint32_t factor() const { return upsampleFactor_; }
  bool halfBand() const { return halfBand_; }
  // One channel's output: L samples per input sample, clipped to 16 bits.
  std::vector<int16_t> upsample(const std::vector<int16_t>& x) const;

 protected:
  void process(AudioPayloadConstPtr payload) override;

 private:
  void findHalfBand();

  std::string path_;
  uint32_t upsampleFactor_;
  bool halfBand_ = false;
  std::vector<float> h_;
};

}  // namespace ravix
