/*
 * Combines the last windowSize feature frames into one vector per call, either as a plain sum or
 * weighted by a raised Hann shape. Both generators push the new frame, drop the oldest once the
 * window is exceeded, and return an empty pointer until the window is full. Each result is a newly
 * allocated vector, so a caller may change it in place without disturbing the window.
 */
#include <boost/make_shared.hpp>
#include <cmath>

#include "ravix/fingerprinter/fingerprint_generator.h"
#include "ravix/util/located_error.h"

namespace ravix {

FingerprinterWindowConfig::~FingerprinterWindowConfig() = default;
FingerprintFeatureGenerator::~FingerprintFeatureGenerator() = default;

FingerprintFeatureGenerator::FingerprintFeatureGenerator(uint32_t binCount, int32_t windowSize)
    : mBinNum(static_cast<int32_t>(binCount)), mWindowSize(static_cast<size_t>(windowSize)) {
  // The cast to size_t above turns a negative size into a huge one; this check rejects it before
  // it is used.
  RAVIX_ASSERT(windowSize > 0);
}

void FingerprintFeatureGenerator::checkDimension(const BandVector& frontendFrameFeatures) const {
  RAVIX_ASSERT(frontendFrameFeatures);
  RAVIX_ASSERT(frontendFrameFeatures->Dim() == mBinNum);
}

UniformWindowFeatureGenerator::UniformWindowFeatureGenerator(uint32_t binCount, int32_t windowSize)
    : FingerprintFeatureGenerator(binCount, windowSize), sum_(binCount, 0.0f) {}

BandVector UniformWindowFeatureGenerator::generate(const BandVector& frame) {
  checkDimension(frame);
  for (int32_t b = 0; b < mBinNum; ++b) sum_[static_cast<size_t>(b)] += (*frame)(b);
  mFrameBuffer.push_back(frame);
  if (mFrameBuffer.size() > mWindowSize) {
    const BandVector& oldest = mFrameBuffer.front();
    // Keeps the sum current without adding up the whole window again: with size 3 and values 1, 2,
    // 3, 4 it goes from 6 to 10 to 9. The buffer holds pointers, so a frame must not change while
    // it is in the window, or more or less would be subtracted than was added.
    for (int32_t b = 0; b < mBinNum; ++b) sum_[static_cast<size_t>(b)] -= (*oldest)(b);
    mFrameBuffer.pop_front();
  }
  if (mFrameBuffer.size() < mWindowSize) return {};
  RAVIX_ASSERT(mFrameBuffer.size() == mWindowSize);
  auto out = boost::make_shared<kaldi::Vector<float>>(mBinNum);
  for (int32_t b = 0; b < mBinNum; ++b) (*out)(b) = sum_[static_cast<size_t>(b)];
  return out;
}

void UniformWindowFeatureGenerator::reset() {
  FingerprintFeatureGenerator::reset();
  // The running sum has to match the buffered frames, so both start over together.
  std::fill(sum_.begin(), sum_.end(), 0.0f);
}

PoveyWindowFeatureGenerator::PoveyWindowFeatureGenerator(uint32_t binCount, int32_t windowSize, float exponent)
    : FingerprintFeatureGenerator(binCount, windowSize) {
  if (mWindowSize == 1) {
    // The raised Hann shape has no width over one frame: the frame counts whole.
    weights_.push_back(1.0f);
    return;
  }
  const double denominator = static_cast<double>(mWindowSize - 1);
  // Five frames with exponent 1 get the weights 0, 0.5, 1, 0.5 and 0.
  for (size_t i = 0; i < mWindowSize; ++i)
    weights_.push_back(static_cast<float>(
        std::pow(0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / denominator), static_cast<double>(exponent))));
}

BandVector PoveyWindowFeatureGenerator::generate(const BandVector& frame) {
  checkDimension(frame);
  mFrameBuffer.push_back(frame);
  if (mFrameBuffer.size() > mWindowSize) mFrameBuffer.pop_front();
  RAVIX_ASSERT(mFrameBuffer.size() <= mWindowSize);
  if (mFrameBuffer.size() < mWindowSize) return {};
  auto out = boost::make_shared<kaldi::Vector<float>>(mBinNum);
  // Weights belong to positions, not frames, so they shift with each new frame and the sum is
  // rebuilt in full. A new kaldi vector starts at zero, which the += relies on.
  for (size_t j = 0; j < mFrameBuffer.size(); ++j)
    for (int32_t b = 0; b < mBinNum; ++b)
      (*out)(b) += weights_[j] * (*mFrameBuffer[j])(b);
  return out;
}

}  // namespace ravix
