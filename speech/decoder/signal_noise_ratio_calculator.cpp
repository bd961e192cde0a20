/*
 * Estimates a signal-to-noise ratio in decibels from a speech posterior and an energy for each
 * frame. Each frame's power is split between speech and noise by its posterior, the two shares are
 * averaged over their total weights, and the ratio is put on a log scale.
 */
#include "ravix/decoder/signal_noise_ratio_calculator.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

const char* const kSignalNoiseRatioCalculatorSource = "decoder/signal_noise_ratio_calculator";
constexpr int kLengthCheckLine = 31;
// Rounding may carry the posterior sum a little above the frame count.
constexpr float kPosteriorSumTolerance = 1.0001f;

// The messages carry printf-formatted numbers.
template <typename... Values>
std::string formatted(const char* format, Values... values) {
  // Longer messages are cut to 255 characters by snprintf.
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

}  // namespace

boost::optional<float> calculateSnr(const std::vector<float>& perFrameSpeechPosteriors,
                                    const std::vector<float>& perFrameDbEnergies) {
  if (perFrameSpeechPosteriors.size() != perFrameDbEnergies.size()) {
    throwRuntimeErrorAt("assertion \"perFrameSpeechPosteriors.size() == perFrameDbEnergies.size()\" failed",
                        kSignalNoiseRatioCalculatorSource, kLengthCheckLine);
  }
  float posteriorSum = 0.0f;
  float speechEnergy = 0.0f;
  float noiseEnergy = 0.0f;
  for (size_t i = 0; i < perFrameSpeechPosteriors.size(); ++i) {
    const float posterior = perFrameSpeechPosteriors[i];
    // Averaging has to happen on linear power, so decibels are converted first: 30 dB becomes 1000
    // and 10 dB becomes 10. With posteriors 1 and 0 for these frames, signal is 1000, noise is 10
    // and the result 20 dB.
    const float power = powf(10.0f, perFrameDbEnergies[i] / 10.0f);
    posteriorSum += posterior;
    speechEnergy += posterior * power;
    noiseEnergy += power - posterior * power;
  }
  const float frames = static_cast<float>(perFrameSpeechPosteriors.size());
  if (posteriorSum >= frames * kPosteriorSumTolerance) {
    util::logMessage(util::LOG_WARN, formatted("Sum of posterior %f exceeds decode frame number %d.",
                                               static_cast<double>(posteriorSum), static_cast<int>(frames)));
  }
  const float noiseWeight = frames - posteriorSum;
  const float noise = noiseWeight > 0.0f ? noiseEnergy / noiseWeight : 0.0f;
  const float signal = posteriorSum > 0.0f ? speechEnergy / posteriorSum : 0.0f;
  if (noise < 0.0f || signal < 0.0f) {
    util::logMessage(util::LOG_ERROR,
                     formatted("Got negative value for energies, noise is  %f and signal is %f.",
                               static_cast<double>(noise), static_cast<double>(signal)));
  }
  constexpr float kLargest = std::numeric_limits<float>::max();
  // Noise is tested first, so input with neither noise nor signal, empty vectors included, gives
  // the largest float. Both exits also keep zero out of the division and the logarithm.
  if (noise == 0.0f) return kLargest;
  if (signal == 0.0f) return -kLargest;
  const float snr = 10.0f * log10f(signal / noise);
  // A ratio below zero has no logarithm and ends here with no value.
  if (std::isnan(snr)) {
    util::logMessage(util::LOG_ERROR, "Got nan in snr.");
    return boost::none;
  }
  return snr;
}

}  // namespace ravix
