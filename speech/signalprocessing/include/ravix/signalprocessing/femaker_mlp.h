// Per-frame features from a small network run once per frame on the
// frame's samples (the MLP feature type).
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "TensilRt/matrix.h"
#include "ravix/inference/inference.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API FeatureMakerMlp : public FeatureGeneratorProcessor {
 public:
  // The network's single input and output give the input width and the
  // feature dimension; runtime errors propagate.
  FeatureMakerMlp(boost::shared_ptr<const inference::Network> network, ContextPtr context);
  int32_t getFeatureDimension() const override { return outputDimension_; }
  int32_t getInputDimension() const { return mInputFeature.NumCols(); }

 protected:
  // One channel, of as many samples as the network's input
  // ("assertion \"payload->getNumSamples(getFeatureType(), DEFAULT_AUDIO_CHANNEL_INDEX) == mInputFeature.NumCols()\" failed").
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  boost::shared_ptr<const inference::Network> network_;
  boost::shared_ptr<inference::Context> context_;
  TensilRt::kaldi::Matrix<float> mInputFeature;
  int32_t outputDimension_;
};

}  // namespace ravix
