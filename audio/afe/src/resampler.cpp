#include "voxdsp/resampler.h"

#include <cstring>

#include "voxdsp/afe_log.h"
#include "voxdsp/biquad_cascade.h"
#include "voxdsp/vector_kernels.h"

namespace voxdsp {
namespace {
constexpr size_t kAlignment = 16;
}

Resampler::Resampler(int32_t inputLengthIn, int32_t numChannelsIn, int32_t factorIn, const float *coefficients,
                     bool sharedCoefficients)
    : inputLength(inputLengthIn), numChannels(numChannelsIn), factor(factorIn), coefficients_(coefficients),
      sharedCoefficients_(sharedCoefficients) {
    state_.resize(numChannels * kBiquadStateFloats, kAlignment);
    scratch_.resize(inputLength, kAlignment);
}

const float *Resampler::coefficientsOf(int32_t channel) const {
    return coefficients_ + (sharedCoefficients_ ? 0 : channel * kBiquadSetFloats);
}

float *Resampler::stateOf(int32_t channel) { return state_.floats() + channel * kBiquadStateFloats; }

void Resampler::downsampleChannel(const float *in, float *out, int32_t channel) {
    float *scratch = scratch_.floats();
    neonBiquad1X4F32_DF2T(in, scratch, coefficientsOf(channel), stateOf(channel), inputLength);
    const int32_t outputLength = inputLength / factor;
    for (int32_t k = 0; k < outputLength; ++k) out[k] = scratch[k * factor];
}

void Resampler::downsample(const Frame<float> &input, Frame<float> &output) {
    for (int32_t c = 0; c < numChannels; ++c)
        downsampleChannel(input.data + c * input.capacity, output.data + c * output.capacity, c);
}

void Resampler::downsampleSelected(const Frame<float> &input, Frame<float> &output, const int32_t *channelList) {
    for (int32_t c = 0; c < numChannels; ++c)
        downsampleChannel(input.data + channelList[c] * input.capacity, output.data + c * output.capacity, c);
}

void Resampler::upsample(const Frame<float> &input, Frame<float> &output) {
    const int32_t outputLength = inputLength * factor;
    const float gain = static_cast<float>(factor);
    for (int32_t c = 0; c < numChannels; ++c) {
        const float *in = input.data + c * input.capacity;
        float *out = output.data + c * output.capacity;
        std::memset(out, 0, static_cast<size_t>(outputLength) * sizeof(float));
        for (int32_t j = 0; j < inputLength; ++j) out[j * factor] = in[j];
        neonBiquad1X4F32_DF2T(out, out, coefficientsOf(c), stateOf(c), outputLength);
        for (int32_t k = 0; k < outputLength; ++k) out[k] *= gain;
    }
}

void Resampler::reset() { std::memset(state_.floats(), 0, static_cast<size_t>(state_.count) * sizeof(float)); }

bool monoMixingMatrix(float *gains, int32_t speakers, int32_t channels) {
    if (speakers > 0 && channels > 0) std::memset(gains, 0, static_cast<size_t>(speakers) * channels * sizeof(float));
    const float share = channels > 0 ? 1.0f / static_cast<float>(channels) : 0.0f;
    switch (speakers) {
        case 1:
            for (int32_t k = 0; k < channels; ++k) gains[k] = share;
            return true;
        case 2:
            gains[0] = 1.0f;
            if (channels > 1) gains[channels + 1] = 1.0f;
            return true;
        case 3:
            for (int32_t k = 0; k < channels; ++k) gains[2 * channels + k] = share;
            return true;
        default:
            afeLog("Mono mixer set up for 0 or >3 speakers\n");
            return false;
    }
}

}  // namespace voxdsp
