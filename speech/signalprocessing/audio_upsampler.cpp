/*
 * Raises the sample rate by a whole factor with an FIR filter whose coefficients come from a file
 * or the caller. Construction settles whether the filter allows the shorter half-band loop;
 * process then runs each channel through upsample and publishes a new payload. No samples are kept
 * between payloads, so the filter starts each one as if zeros came before it.
 */
#include "ravix/signalprocessing/audio_upsampler.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix/system/kaldi_files.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

constexpr uint32_t kHalfBandFactor = 2;

std::vector<float> ReadCoefficients(const std::string& path) {
  if (path.empty()) throw std::runtime_error("Upsampling coefficients filepath cannot be empty!");
  kaldi::Vector<float> coefficients;
  try {
    coefficients = readKaldiVectorFile(path);
  } catch (const std::exception&) {
    throw std::runtime_error("Failed to load upsampling coefficients file: " + path);
  }
  if (coefficients.Dim() == 0) throw std::runtime_error("Failed to load upsampling coefficients file: " + path);
  return std::vector<float>(coefficients.Data(), coefficients.Data() + coefficients.Dim());
}

// One accumulation step, in single precision, truncated toward zero.
int32_t Accumulate(int32_t acc, float h, int16_t x) {
  // The sum is cut to an integer after each step, so it differs from a sum converted once at the
  // end: two steps of 0.5 * 1 give 0, not 1.
  return static_cast<int32_t>(static_cast<float>(acc) + h * static_cast<float>(x));
}

int16_t Clipped(int32_t value) {
  if (value > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
  if (value < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
  return static_cast<int16_t>(value);
}

}  // namespace

// h_ is read through path_, since the argument has been moved away, so path_ must be declared
// before h_ in the class.
AudioUpsampler::AudioUpsampler(std::shared_ptr<RecognitionContext> context, std::string coefficientsPath,
                               uint32_t factor)
    : Processor("AudioUpsampler", contextOrDefault(std::move(context))),
      path_(std::move(coefficientsPath)),
      upsampleFactor_(factor),
      h_(ReadCoefficients(path_)) {
  findHalfBand();
}

AudioUpsampler::AudioUpsampler(std::shared_ptr<RecognitionContext> context, std::vector<float> coefficients,
                               uint32_t factor)
    : Processor("AudioUpsampler", contextOrDefault(std::move(context))),
      upsampleFactor_(factor),
      h_(std::move(coefficients)) {
  if (h_.empty()) throw std::runtime_error("Failed to load upsampling coefficients file: ");
  findHalfBand();
}

// h_[0] is left out of the test because the shorter loop uses it by itself; the other even
// coefficients must be exactly zero.
void AudioUpsampler::findHalfBand() {
  halfBand_ = true;
  for (size_t i = 2; i < h_.size(); i += 2) {
    if (h_[i] != 0.0f) halfBand_ = false;
  }
}

// Output j * L + k is the sum of h_[k + m * L] * x[j - m], clipped to 16 bits. With factor 2, h_ =
// {1, 0.5, 0, 0.5} and x = {100, 200}, the result is 100, 50, 200, 150.
std::vector<int16_t> AudioUpsampler::upsample(const std::vector<int16_t>& x) const {
  const int64_t n = static_cast<int64_t>(x.size());
  const int64_t taps = static_cast<int64_t>(h_.size());
  const int64_t L = upsampleFactor_;
  std::vector<int16_t> y;
  y.reserve(static_cast<size_t>(n * L));
  if (upsampleFactor_ == kHalfBandFactor && halfBand_) {
    for (int64_t j = 0; j < n; ++j) {
      y.push_back(Clipped(static_cast<int32_t>(h_[0] * static_cast<float>(x[static_cast<size_t>(j)]))));
      int32_t acc = 0;
      // taps / 2 counts the odd coefficients, 2 for both 4 and 5 taps.
      for (int64_t m = 0; m < taps / 2 && j - m >= 0; ++m) {
        acc = Accumulate(acc, h_[static_cast<size_t>(2 * m + 1)], x[static_cast<size_t>(j - m)]);
      }
      y.push_back(Clipped(acc));
    }
    RAVIX_ASSERT(x.size() * 2 == y.size());
    return y;
  }
  for (int64_t j = 0; j < n; ++j) {
    for (int64_t k = 0; k < L; ++k) {
      int32_t acc = 0;
      for (int64_t m = 0; j - m >= 0 && k + m * L < taps; ++m) {
        acc = Accumulate(acc, h_[static_cast<size_t>(k + m * L)], x[static_cast<size_t>(j - m)]);
      }
      y.push_back(Clipped(acc));
    }
  }
  const uint32_t upsampleFactor = upsampleFactor_;
  RAVIX_ASSERT(x.size() * upsampleFactor == y.size());
  return y;
}

void AudioUpsampler::process(AudioPayloadConstPtr payload) {
  std::vector<int16_t> samples;
  const int32_t channels = payload->channelCount();
  for (int32_t c = 0; c < channels; ++c) {
    const std::vector<int16_t> y = upsample(payload->getChannel(c));
    // Channels are laid one after the other, not interleaved.
    samples.insert(samples.end(), y.begin(), y.end());
  }
  // The start index counts output samples, so 160 becomes 320 at factor 2.
  const int64_t start = payload->bufferInfo()->getStartIndex() * static_cast<int64_t>(upsampleFactor_);
  publish(std::make_shared<const AudioPayload>(samples, channels, start));
}

}  // namespace ravix
