/*
 * Computes a type II DCT of each channel's window by way of a real FFT and stores it as the
 * channel's feature. The constructor prepares the FFT, the buffer and the twiddle factors once.
 * processPayloadImpl reuses buffer_ for one channel after another, so calls on one object must not
 * overlap. The builder derives the window length from the frame settings.
 */
#include "ravix/signalprocessing/dct_feature_generator_processor.h"

#include <boost/make_shared.hpp>
#include <cmath>

#include "ravix/util/located_error.h"

namespace ravix {
namespace dct {
namespace {

constexpr float kPi = 3.14159265358979323846f;

// The smallest power of two not below n.
uint32_t RoundUpToPowerOfTwo(uint32_t n) {
  // Starting from n - 1 keeps an exact power: 512 becomes 511 and returns 512. For 400, the shifts
  // fill 399 up to 511, which returns 512. Zero wraps around and returns 0.
  uint32_t v = n - 1;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return v + 1;
}

}  // namespace

DCTFeatureGeneratorProcessor::DCTFeatureGeneratorProcessor(ContextPtr context, uint32_t windowSamples, DctType type)
    : FeatureGeneratorProcessor("DCTFeatureGeneratorProcessor", std::move(context)), type_(type), mN(windowSamples) {
  if (type_ != DCT_II) RAVIX_THROW_AT("Only DCT II is currently supported");
  const uint32_t length = lengthFactor_ * mN;
  fft_ = boost::make_shared<const FFT>(length);
  buffer_.Resize(static_cast<kaldi::MatrixIndexT>(length));
  twiddles_.reserve(mN);
  const float twoN = static_cast<float>(mN) + static_cast<float>(mN);
  for (uint32_t k = 0; k < mN; ++k) {
    // The factor for coefficient k is 2 * exp(-i * pi * k / 2N). It shifts FFT bin k by half a
    // sample, which makes the real part the DCT value.
    const float theta = (static_cast<float>(k) * -kPi) / twoN;
    twiddles_.push_back(std::complex<float>(2.0f, 0.0f) * std::complex<float>(std::cos(theta), std::sin(theta)));
  }
}

void DCTFeatureGeneratorProcessor::processPayloadImpl(const FramePayloadPtr& payload) {
  for (int32_t c = 0; c < payload->channelCount(); ++c) {
    // The window as a feature, else as the framer left it.
    primitives::FeatureVector window = payload->channelFeature(getFeatureType(), c);
    if (!window) window = payload->channelFrameData(getFeatureType(), c);
    if (!window) RAVIX_THROW_AT("frame " + std::to_string(payload->frameIndex()) + " has no window for channel " +
                                std::to_string(c));
    if (window->Dim() != static_cast<int32_t>(mN)) {
      RAVIX_THROW_AT("Window dimensions not equal to expected number of samples... expected = '" +
                     std::to_string(mN) + "', actual = '" + std::to_string(window->Dim()) + "'");
    }
    // Clearing supplies the zeros behind the window and removes the previous channel's transform,
    // which was done in place.
    buffer_.SetZero();
    buffer_.Range(0, static_cast<kaldi::MatrixIndexT>(mN)).CopyFromVec(*window);
    fft_->realTransform(&buffer_, true);
    auto y = boost::make_shared<kaldi::Vector<float>>(static_cast<kaldi::MatrixIndexT>(mN));
    for (uint32_t k = 0; k < mN; ++k) {
      // Bins lie in the buffer as pairs of real and imaginary part. For k = 0 the twiddle has no
      // imaginary part, so entry 1 does not affect the first coefficient.
      const std::complex<float> z(buffer_(static_cast<kaldi::MatrixIndexT>(2 * k)),
                                  buffer_(static_cast<kaldi::MatrixIndexT>(2 * k + 1)));
      (*y)(static_cast<kaldi::MatrixIndexT>(k)) = (z * twiddles_[k]).real();
    }
    payload->setChannelFeature(y, getFeatureType(), c);
  }
  publish(payload);
}

DCTFeatureGeneratorProcessorBuilder::DCTFeatureGeneratorProcessorBuilder(const FrameExtractorConfig& config,
                                                                         ContextPtr context)
    : config_(config), context_(std::move(context)) {
  if (!context_) RAVIX_THROW_AT("Attempted to create DCTFeatureGeneratorProcessorBuilder with null RecognitionContext");
}

boost::shared_ptr<DCTFeatureGeneratorProcessor> DCTFeatureGeneratorProcessorBuilder::build() const {
  // 16000 Hz and 25 ms give 400 samples, or 512 with rounding. The processor then refuses windows
  // of another length.
  uint32_t n = static_cast<uint32_t>(static_cast<double>(config_.mSampleRate) * 0.001 *
                                     static_cast<double>(config_.mFrameLengthMilli));
  if (config_.mRoundToPowerOfTwo) n = RoundUpToPowerOfTwo(n);
  return boost::make_shared<DCTFeatureGeneratorProcessor>(context_, n);
}

}  // namespace dct
}  // namespace ravix
