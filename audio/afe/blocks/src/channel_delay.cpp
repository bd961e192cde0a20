/*
 * Delays each channel by its own whole number of samples through a ring buffer, and chains such a
 * delay behind a biquad cascade. A ring starts with as many zeros as its delay; process() writes a
 * full frame and then reads one, so the fill level returns to the delay after each call.
 */
#include "voxdsp/channel_delay.h"

#include <algorithm>

#include "voxdsp/afe_log.h"

namespace voxdsp {

ChannelDelay::ChannelDelay(const ConfDelay &r)
    : frameLength_(std::max(r.frameLength, 0)), channels_(std::max(r.numChannels, 0)) {
    bypass = r.bypass;
    for (int32_t c = 0; c < channels_; ++c) {
        // Channels without an entry in the list get no delay.
        int32_t d = c < r.delays.count && r.delays.data != nullptr ? r.delays.ints()[c] : 0;
        if (d < 0) {
            afeLog("ChannelDelay: channel %d delay %d is negative, 0 used\n", c, d);
            d = 0;
        }
        delays_.push_back(d);
        Ring ring;
        // The extra slot is needed because process() tests fill + n < size strictly. With delay 3
        // and frames of 4 the size is 8, and 3 + 4 < 8 lets the frame in.
        ring.data.assign(static_cast<size_t>(frameLength_ + d + 1), 0.0f);
        ring.write = ring.fill = d;  // d zeros ahead of the first sample
        rings_.push_back(std::move(ring));
    }
}

// Clears the samples but not the positions: the distance between write and read is the delay and
// has to stay.
void ChannelDelay::reset() {
    for (Ring &ring : rings_) std::fill(ring.data.begin(), ring.data.end(), 0.0f);
}

void ChannelDelay::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    const int32_t n = frameLength_;
    if (input.interleaved != 0 || output.interleaved != 0 || input.channels < channels_ ||
        output.channels < channels_ || input.capacity < n || output.capacity < n) {
        afeLog("ChannelDelay: frame of %d/%d channels and %d/%d samples does not fit %d channels of %d\n",
               input.channels, output.channels, input.capacity, output.capacity, channels_, n);
        return;
    }
    for (int32_t c = 0; c < channels_; ++c) {
        Ring &ring = rings_[static_cast<size_t>(c)];
        const int32_t size = static_cast<int32_t>(ring.data.size());
        const float *in = input.data + c * input.capacity;
        float *out = output.data + c * output.capacity;
        if (ring.fill + n < size) {
            // The whole input frame is stored before any output is written, so input and output
            // may be the same memory, as EqWithChannelDelay::process() needs.
            for (int32_t i = 0; i < n; ++i) {
                ring.data[static_cast<size_t>(ring.write)] = in[i];
                if (++ring.write == size) ring.write = 0;
            }
            ring.fill += n;
        }
        if (ring.fill >= n) {
            for (int32_t i = 0; i < n; ++i) {
                out[i] = ring.data[static_cast<size_t>(ring.read)];
                if (++ring.read == size) ring.read = 0;
            }
            ring.fill -= n;
        }
    }
    output.length = input.length;
}

// The delay starts with the bypass flag of its own configuration; a later setBypass() gives both
// parts the same flag.
EqWithChannelDelay::EqWithChannelDelay(const ConfBiquad &r)
    : cascade_(r.frameLength, r.numChannels, r.nSets, r.coefficients, r.commonCoefficients, r.bypass), delay_(r.delay) {
    bypass = r.bypass;
}

void EqWithChannelDelay::setBypass(bool flag) {
    AfeBlock::setBypass(flag);
    cascade_.setBypass(flag);
    delay_.setBypass(flag);
}

void EqWithChannelDelay::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    cascade_.process(input, output);
    // Works in place on the cascade's result.
    delay_.process(output, output);
}

void EqWithChannelDelay::reset() {
    cascade_.reset();
    delay_.reset();
}

}  // namespace voxdsp
