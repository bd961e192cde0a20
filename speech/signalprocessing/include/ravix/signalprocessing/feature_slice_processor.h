// Keeps one contiguous band [start, end) of every channel's feature vector
// (the watermark band of the DCT bins) and drops the rest.
#pragma once

#include <cstdint>

#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API FeatureSliceProcessor : public FeatureTransformProcessor {
 public:
  // Runs on a stand-alone one-channel context of its own; refuses
  // start >= end and bounds past the input size.
  FeatureSliceProcessor(uint32_t inputSize, uint32_t startIndex, uint32_t endIndex);

  int32_t getInputDimension() const override { return static_cast<int32_t>(mInputSize); }
  int32_t getOutputDimension() const override { return static_cast<int32_t>(endIndex_ - startIndex_); }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  uint32_t mInputSize;
  uint32_t startIndex_;
  uint32_t endIndex_;
};

}  // namespace ravix
