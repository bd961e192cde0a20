// The unnormalised type-II DCT of every analysis window, one output per
// sample: y[k] = 2 sum_n x[n] cos(pi k (2n + 1) / 2N), through a real FFT of
// the window zero-padded to 2N and one complex rotation per output.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/signalprocessing/fft.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix/util/frame_extractor_config.h"
#include "ravix_export.h"

namespace ravix {
namespace dct {

enum DctType : int32_t { DCT_II = 2 };

class RAVIX_API DCTFeatureGeneratorProcessor : public FeatureGeneratorProcessor {
 public:
  // "Only DCT II is currently supported" for another type.
  DCTFeatureGeneratorProcessor(ContextPtr context, uint32_t windowSamples, DctType type = DCT_II);
  int32_t getFeatureDimension() const override { return static_cast<int32_t>(mN); }
  const FFT& fft() const { return *fft_; }

 protected:
  // "Window dimensions not equal to expected number of samples... expected
  // = '<N>', actual = '<d>'" for a window of another length.
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  DctType type_;
  uint32_t lengthFactor_ = 2;
  kaldi::Vector<float> buffer_;
  std::vector<std::complex<float>> twiddles_;
  uint32_t mN;
  boost::shared_ptr<const FFT> fft_;
};

class RAVIX_API DCTFeatureGeneratorProcessorBuilder {
 public:
  // "Attempted to create DCTFeatureGeneratorProcessorBuilder with null RecognitionContext"
  DCTFeatureGeneratorProcessorBuilder(const FrameExtractorConfig& config, ContextPtr context);
  // N = sample rate x 0.001 x frame length, rounded up to a power of two
  // when the configuration rounds.
  boost::shared_ptr<DCTFeatureGeneratorProcessor> build() const;

 private:
  FrameExtractorConfig config_;
  ContextPtr context_;
};

}  // namespace dct
}  // namespace ravix
