/*
 * Applies gains, delays and channel mixing to frames of float samples. The two gain stages
 * multiply a linear factor by a fade ramp and clip where asked; one jumps to a new gain, the other
 * glides to it. The delay line passes each frame through a ring primed with zeros. The mixer forms
 * each output as a weighted sum of the inputs, fades to a new matrix over one frame, and gives
 * each output its own gliding gain.
 */
#include "voxdsp/gain_stages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

float dbToLinear(float db) { return std::pow(10.0f, db * 0.05f); }

// Channels lie capacity floats apart, not length. Each sample is read before its slot is written,
// so both frames may be the same.
void applyGains(const Frame<float> &input, Frame<float> &output, int32_t channels, int32_t length,
                const std::vector<float> &gains, bool clip) {
    for (int32_t c = 0; c < channels; ++c) {
        const float *in = input.data + c * input.capacity;
        float *out = output.data + c * output.capacity;
        for (int32_t i = 0; i < length; ++i) {
            float y = in[i] * gains[i];
            if (clip) y = std::min(std::max(y, kClipLow), kClipHigh);
            out[i] = y;
        }
    }
    output.length = input.length;
}

// One gain for the whole frame: the steady state of the gain stages.
void applyGain(const Frame<float> &input, Frame<float> &output, int32_t channels, int32_t length, float gain,
               bool clip) {
    for (int32_t c = 0; c < channels; ++c) {
        const float *in = input.data + c * input.capacity;
        float *out = output.data + c * output.capacity;
        if (clip) {
            for (int32_t i = 0; i < length; ++i) out[i] = std::min(std::max(in[i] * gain, kClipLow), kClipHigh);
        } else {
            for (int32_t i = 0; i < length; ++i) out[i] = in[i] * gain;
        }
    }
    output.length = input.length;
}

// A smoothed gain this close to its target has reached it (−120 dB apart).
constexpr float kSettled = 1e-6f;

}  // namespace

// Returns the value before the step, and zeroes the step at either end so that callers can
// recognise a resting ramp. From 0 with a step of 0.25 the results are 0, 0.25, 0.5, 0.75, then 1
// from there on.
float FadeRamp::next() {
    const float now = value;
    value += step;
    if (value >= 1.0f) {
        value = 1.0f;
        step = 0.0f;
    } else if (value <= 0.0f) {
        value = 0.0f;
        step = 0.0f;
    }
    return now;
}

GainStage::GainStage(int32_t channels, int32_t frameLength, bool clip)
    : channels_(channels), frameLength_(frameLength), clip_(clip), gains_(static_cast<size_t>(frameLength), 1.0f) {}

void GainStage::setGainDb(float db) {
    gainDb_ = db;
    linear_ = dbToLinear(db);
}

void GainStage::reset() {
    gainDb_ = 0.0f;
    linear_ = 1.0f;
}

void GainStage::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    if (ramp_.step == 0.0f) {
        applyGain(input, output, channels_, frameLength_, linear_ * ramp_.value, clip_);
        return;
    }
    for (int32_t i = 0; i < frameLength_; ++i) gains_[i] = linear_ * ramp_.next();
    applyGains(input, output, channels_, frameLength_, gains_, clip_);
}

SmoothedGain::SmoothedGain(int32_t channels, int32_t frameLength, bool clip, float alpha)
    : channels_(channels), frameLength_(frameLength), clip_(clip), alpha_(alpha),
      gains_(static_cast<size_t>(frameLength), 1.0f) {}

// Only the target moves here; process() brings current_ towards it sample by sample, while reset()
// sets both at once.
void SmoothedGain::setGainDb(float db) {
    gainDb_ = db;
    target_ = dbToLinear(db);
}

void SmoothedGain::reset() {
    gainDb_ = 0.0f;
    target_ = current_ = 1.0f;
}

void SmoothedGain::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    if (ramp_.step == 0.0f && current_ == target_) {
        applyGain(input, output, channels_, frameLength_, current_ * ramp_.value, clip_);
        return;
    }
    for (int32_t i = 0; i < frameLength_; ++i) {
        gains_[i] = current_ * ramp_.next();
        // With alpha 0.96 and a target of 0.5, a gain of 1 goes to 0.98, then to 0.9608.
        current_ = alpha_ * current_ + (1.0f - alpha_) * target_;
    }
    // Rounding could otherwise leave current_ just beside the target, and the exact comparison
    // above would never take the single-gain path.
    if (std::fabs(current_ - target_) <= kSettled * std::fabs(target_)) current_ = target_;
    applyGains(input, output, channels_, frameLength_, gains_, clip_);
}

// All or nothing: a block that does not fit leaves the ring as it was. A null pointer writes
// zeros, which is how reset() builds the delay.
bool DelayLine::Ring::push(const float *samples, int32_t count) {
    const int32_t size = static_cast<int32_t>(data.size());
    if (fill + count > size) return false;
    for (int32_t i = 0; i < count; ++i) {
        data[write] = samples ? samples[i] : 0.0f;
        write = write + 1 == size ? 0 : write + 1;
    }
    fill += count;
    return true;
}

bool DelayLine::Ring::pop(float *samples, int32_t count) {
    if (fill < count) return false;
    const int32_t size = static_cast<int32_t>(data.size());
    for (int32_t i = 0; i < count; ++i) {
        samples[i] = data[read];
        read = read + 1 == size ? 0 : read + 1;
    }
    fill -= count;
    return true;
}

DelayLine::DelayLine(const DelayLineConfig &config) : config_(config) {
    rings_.resize(static_cast<size_t>(std::max(config.channels, 0)));
    // Between push and pop a ring holds delay + frameLength samples, which this size must cover.
    for (Ring &ring : rings_) ring.data.assign(static_cast<size_t>(config.frameLength + config.delay + 1), 0.0f);
    reset();
}

void DelayLine::reset() {
    for (Ring &ring : rings_) {
        std::fill(ring.data.begin(), ring.data.end(), 0.0f);
        ring.write = ring.read = ring.fill = 0;
        // The zeros hold the output back by the delay: with a delay of 3 and frames of 4, the
        // first frame out is 0, 0, 0, x0.
        ring.push(nullptr, config_.delay);
    }
}

void DelayLine::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    const int32_t n = config_.frameLength;
    for (int32_t c = 0; c < config_.channels; ++c) {
        Ring &ring = rings_[c];
        // Push comes first, because a delay shorter than the frame needs samples of this very
        // frame. It also lets input and output share memory.
        ring.push(input.data + c * input.capacity, n);
        ring.pop(output.data + c * output.capacity, n);
    }
    output.length = input.length;
}

MonoGenerator::MonoGenerator(int32_t inputs, int32_t outputs, int32_t frameLength)
    : inputs_(inputs), outputs_(outputs), frameLength_(frameLength),
      reciprocal_(frameLength > 0 ? 1.0f / static_cast<float>(frameLength) : 0.0f) {
    for (std::vector<float> &m : matrices_) {
        m.assign(static_cast<size_t>(inputs * outputs), 0.0f);
        // Rows are outputs and columns are inputs, so the diagonal passes input k to output k
        // until setMatrix() is called.
        for (int32_t k = 0; k < std::min(inputs, outputs); ++k) m[static_cast<size_t>(k * inputs + k)] = 1.0f;
    }
    for (int32_t o = 0; o < outputs; ++o) gains_.emplace_back(new SmoothedGain(1, frameLength, false, 0.96f));
}

void MonoGenerator::setMatrix(const float *matrix) {
    // Writing into the other buffer keeps the previous matrix as the starting point of the fade in
    // process().
    current_ ^= 1;
    std::memcpy(matrices_[current_].data(), matrix, matrices_[current_].size() * sizeof(float));
    changed_ = true;
}

bool MonoGenerator::setChannelGainDb(int32_t channel, float db) {
    if (channel < 0 || channel >= outputs_) {
        afeLog("Mixer: Channel specified is %u, should be in range [0,%u].\n", static_cast<unsigned>(channel),
               static_cast<unsigned>(outputs_ - 1));
        return false;
    }
    if (db > 0.0f) {
        afeLog("Mixer: Gain setting must be <= 0.0 (dB).\n");
        return false;
    }
    afeLog("Mixer: Setting gain for channel %u to %f dB\n", static_cast<unsigned>(channel), db);
    gains_[channel]->setGainDb(db);
    return true;
}

void MonoGenerator::resetGains() {
    for (auto &g : gains_) g->reset();
}

void MonoGenerator::reset() {
    // Drops a pending fade, so the next frame uses the current matrix from its first sample.
    changed_ = false;
    for (auto &g : gains_) g->settle();
}

void MonoGenerator::process(const Frame<float> &input, Frame<float> &output) {
    const std::vector<float> &now = matrices_[current_];
    const std::vector<float> &before = matrices_[current_ ^ 1];
    for (int32_t o = 0; o < outputs_; ++o) {
        float *out = output.data + o * output.capacity;
        // Each output is cleared before the inputs are summed into it, so the output must not
        // share memory with the input.
        std::memset(out, 0, static_cast<size_t>(frameLength_) * sizeof(float));
        for (int32_t k = 0; k < inputs_; ++k) {
            const float *in = input.data + k * input.capacity;
            const float c = now[static_cast<size_t>(o * inputs_ + k)];
            int32_t i = 0;
            if (changed_) {
                float g = before[static_cast<size_t>(o * inputs_ + k)];
                const float delta = (c - g) * reciprocal_;
                for (; i < frameLength_; ++i) {
                    // Stepping before use lets the last sample land on the new coefficient: from 0
                    // to 1 over 4 samples gives 0.25, 0.5, 0.75, 1.
                    g += delta;
                    out[i] += g * in[i];
                }
            }
            for (; i < frameLength_; ++i) out[i] += c * in[i];
        }
    }
    changed_ = false;
    for (int32_t o = 0; o < outputs_; ++o) {
        Frame<float> view = Frame<float>::view(output, o * output.capacity, frameLength_);
        view.channels = 1;
        gains_[o]->process(view, view);
    }
    output.length = input.length;
}

}  // namespace voxdsp
