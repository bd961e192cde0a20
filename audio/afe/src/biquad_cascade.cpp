/*
 * Runs a cascade of numSets biquad sections over each channel of a frame, keeping filter history
 * in state_ between calls. Process picks each channel's coefficients and state by offset and hands
 * channels to the vector kernels in pairs where it can. The coefficients stay in the caller's
 * memory, and lock_ keeps a swap or a reset from landing in the middle of a filtered block.
 */
#include "voxdsp/biquad_cascade.h"

#include <cstring>

#include "voxdsp/vector_kernels.h"

namespace voxdsp {
namespace {
constexpr size_t kStateAlignment = 16;
}

BiquadCascadeFilter::BiquadCascadeFilter(int32_t frameLengthIn, int32_t numChannelsIn, int32_t numSetsIn,
                                         const float *coefficients, bool commonCoefficients, bool bypassFlag)
    : frameLength(frameLengthIn), numChannels(numChannelsIn), numSets(numSetsIn), coefficients_(coefficients),
      commonCoefficients_(commonCoefficients), channelBypass_(static_cast<size_t>(numChannelsIn > 0 ? numChannelsIn : 0), 0) {
    bypass = bypassFlag;
    // One block of history per channel and section, laid out channel after channel; channelState
    // relies on this order.
    state_.resize(numChannels * numSets * kBiquadStateFloats, kStateAlignment);
}

void BiquadCascadeFilter::process(const Frame<float> &input, Frame<float> &output) {
    // A bypassed block leaves state_ alone, so filtering later resumes from the history it had
    // before.
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    std::lock_guard<std::mutex> hold(lock_);
    // Filtered channels go two at a time, so that a channel's odd last set
    // runs beside the next one's.
    int32_t waiting = -1;
    // With three filtered channels, 0 waits, 1 runs with it, and 2 is left for the single kernel
    // after the loop. If channel 1 is bypassed, it is copied at once and 2 pairs with 0.
    for (int32_t c = 0; c < numChannels; ++c) {
        const float *in = input.data + c * input.capacity;
        float *out = output.data + c * output.capacity;
        if (channelBypass_[c] || numSets == 0) {
            // Input and output may share memory: an identical pointer needs no copy, and memmove
            // copes with partial overlap.
            if (in != out) std::memmove(out, in, static_cast<size_t>(frameLength) * sizeof(float));
            continue;
        }
        if (waiting < 0) {
            waiting = c;
            continue;
        }
        biquadSetCascadePair(input.data + waiting * input.capacity, output.data + waiting * output.capacity,
                             channelCoefficients(waiting), channelState(waiting), in, out, channelCoefficients(c),
                             channelState(c), numSets, frameLength);
        waiting = -1;
    }
    if (waiting >= 0)
        biquadSetCascade(input.data + waiting * input.capacity, output.data + waiting * output.capacity,
                         channelCoefficients(waiting), channelState(waiting), numSets, frameLength);
}

// A common set gives every channel offset 0; otherwise channel 2 starts two
// coefficientsPerChannel() blocks in.
const float *BiquadCascadeFilter::channelCoefficients(int32_t channel) const {
    return coefficients_ + (commonCoefficients_ ? 0 : channel * coefficientsPerChannel());
}

float *BiquadCascadeFilter::channelState(int32_t channel) {
    return state_.floats() + channel * numSets * kBiquadStateFloats;
}

void BiquadCascadeFilter::reset() {
    std::lock_guard<std::mutex> hold(lock_);
    std::memset(state_.floats(), 0, static_cast<size_t>(state_.count) * sizeof(float));
}

// Accepts one shared set or exactly one per channel; other counts return false and leave the old
// coefficients in use. The array is not copied, so it must outlive its use here. History is kept
// across the swap.
bool BiquadCascadeFilter::setCoefficients(const float *coefficients, int32_t sets) {
    if (sets != 1 && sets != numChannels) return false;
    std::lock_guard<std::mutex> hold(lock_);
    coefficients_ = coefficients;
    commonCoefficients_ = sets == 1;
    return true;
}

// Keeps the current shared or per-channel layout, so the new array must be arranged like the one
// it replaces.
void BiquadCascadeFilter::setCoefficientPointer(const float *coefficients) {
    std::lock_guard<std::mutex> hold(lock_);
    coefficients_ = coefficients;
}

void BiquadCascadeFilter::setChannelBypass(int32_t channel, bool flag) {
    if (channel < 0 || channel >= numChannels) return;
    channelBypass_[channel] = flag ? 1 : 0;
}

// Hands out the live state, not a copy; size is optional and counts floats.
float *BiquadCascadeFilter::getStateView(int32_t *size) {
    if (size) *size = state_.count;
    return state_.floats();
}

}  // namespace voxdsp
