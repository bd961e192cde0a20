#include "voxdsp/matrix_mixers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr size_t kAlignment = 16;
constexpr int32_t kSetFloats = 20;

std::vector<float> floatsOf(const AlignedBuffer &buffer, int32_t count, float fallback) {
    std::vector<float> values(static_cast<size_t>(std::max(count, 0)), fallback);
    const int32_t have = buffer.data != nullptr ? std::min(buffer.count, count) : 0;
    for (int32_t i = 0; i < have; ++i) values[static_cast<size_t>(i)] = buffer[i];
    if (have < count) afeLog("MatrixMixer: %d of %d values given, the rest are %f\n", have, count, double(fallback));
    return values;
}

// Linear gains of a gain record: 10^(dB/20), negated where inverted.
std::vector<float> channelGains(const ConfGain &r, int32_t channels) {
    std::vector<float> gains = floatsOf(r.gainsDb, channels, 0.0f);
    for (int32_t c = 0; c < channels; ++c) {
        float g = static_cast<float>(std::pow(10.0, gains[static_cast<size_t>(c)] * 0.05));
        if (c < r.invert.count && r.invert.data != nullptr && r.invert[c] != 0) g = -g;
        gains[static_cast<size_t>(c)] = r.bypass ? 1.0f : g;
    }
    return gains;
}

std::unique_ptr<ParametricEQ> outputEq(const std::vector<std::unique_ptr<ConfParametricEQ>> &records, int32_t o,
                                       const std::vector<float> &matrix, int32_t inputs) {
    if (o >= static_cast<int32_t>(records.size()) || !records[static_cast<size_t>(o)]) return nullptr;
    std::unique_ptr<ParametricEQ> eq(new ParametricEQ(*records[static_cast<size_t>(o)]));
    // Inputs that this output does not use are not filtered.
    for (int32_t k = 0; k < inputs; ++k)
        if (matrix[static_cast<size_t>(o * inputs + k)] == 0.0f) eq->setChannelBypass(k, true);
    return eq;
}

// out[o] = Σ M[o][k] · x_k over the used inputs.
void mix(const Frame<float> &x, const float *row, int32_t inputs, int32_t n, float *out) {
    std::fill_n(out, n, 0.0f);
    for (int32_t k = 0; k < inputs; ++k) {
        const float m = row[k];
        if (m == 0.0f) continue;
        const float *in = x.data + k * x.capacity;
        if (m == 1.0f) {
            for (int32_t i = 0; i < n; ++i) out[i] += in[i];
        } else {
            for (int32_t i = 0; i < n; ++i) out[i] += m * in[i];
        }
    }
}

bool fits(const Frame<float> &input, const Frame<float> &output, int32_t inputs, int32_t outputs, int32_t n,
          const char *name) {
    if (input.interleaved == 0 && output.interleaved == 0 && input.channels >= inputs && output.channels >= outputs &&
        input.capacity >= n && output.capacity >= n)
        return true;
    afeLog("%s: frame of %d/%d channels and %d/%d samples does not fit %d inputs, %d outputs of %d\n", name,
           input.channels, output.channels, input.capacity, output.capacity, inputs, outputs, n);
    return false;
}

}  // namespace

MatrixMixer::MatrixMixer(const ConfMatrixMixer &r)
    : frameLength_(std::max(r.frameLength, 0)),
      inputs_(std::max(r.numInputChannels, 0)),
      outputs_(std::max(r.numOutputChannels, 0)),
      inputGains_(floatsOf(r.inputGains, inputs_, 1.0f)),
      matrix_(floatsOf(r.mixerGains, inputs_ * outputs_, 0.0f)),
      outputGains_(floatsOf(r.outputGains, outputs_, 1.0f)),
      scaled_(inputs_, frameLength_),
      equalised_(inputs_, frameLength_) {
    bypass = r.bypass;
    for (int32_t o = 0; o < outputs_; ++o) eqs_.push_back(outputEq(r.crossovers, o, matrix_, inputs_));
    ConfDelay delays;
    delays.frameLength = frameLength_;
    delays.numChannels = outputs_;
    delays.delays.resize(outputs_, kAlignment);
    for (int32_t o = 0; o < outputs_; ++o)
        delays.delays.ints()[o] =
            o < r.outputDelays.count && r.outputDelays.data != nullptr ? r.outputDelays.ints()[o] : 0;
    delay_.reset(new ChannelDelay(delays));
}

void MatrixMixer::reset() {
    for (auto &eq : eqs_)
        if (eq) eq->reset();
    delay_->reset();
}

void MatrixMixer::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    const int32_t n = frameLength_;
    if (!fits(input, output, inputs_, outputs_, n, "MatrixMixer")) return;
    for (int32_t k = 0; k < inputs_; ++k) {
        const float *in = input.data + k * input.capacity;
        float *x = scaled_.data + k * scaled_.capacity;
        const float g = inputGains_[static_cast<size_t>(k)];
        for (int32_t i = 0; i < n; ++i) x[i] = g == 1.0f ? in[i] : g * in[i];
    }
    for (int32_t o = 0; o < outputs_; ++o) {
        const Frame<float> *source = &scaled_;
        if (eqs_[static_cast<size_t>(o)]) {
            eqs_[static_cast<size_t>(o)]->process(scaled_, equalised_);
            source = &equalised_;
        }
        float *out = output.data + o * output.capacity;
        mix(*source, matrix_.data() + o * inputs_, inputs_, n, out);
        const float g = outputGains_[static_cast<size_t>(o)];
        if (g != 1.0f)
            for (int32_t i = 0; i < n; ++i) out[i] *= g;
    }
    delay_->process(output, output);
    output.length = n;
}

MatrixMixerV2::MatrixMixerV2(const ConfMatrixMixerV2 &r)
    : frameLength_(std::max(r.frameLength, 0)),
      inputs_(std::max(r.numInputChannels, 0)),
      outputs_(std::max(r.numOutputChannels, 0)),
      inputGains_(channelGains(r.inputGain, inputs_)),
      outputGains_(channelGains(r.outputGain, outputs_)),
      matrix_(floatsOf(r.mixerGains, inputs_ * outputs_, 0.0f)),
      gained_(inputs_, frameLength_),
      equalised_(inputs_, frameLength_) {
    bypass = r.bypass;
    for (int32_t o = 0; o < outputs_; ++o) {
        eqs_.push_back(outputEq(r.crossovers, o, matrix_, inputs_));
        for (int32_t k = 0; k < inputs_; ++k) {
            const size_t index = static_cast<size_t>(k + o * inputs_);
            std::unique_ptr<PairFilter> pair;
            if (index < r.biquads.size() && r.biquads[index].count >= kSetFloats) {
                const AlignedBuffer &list = r.biquads[index];
                const int32_t sets = list.count / kSetFloats;
                pair.reset(new PairFilter);
                pair->coefficients.resize(sets * kSetFloats, kAlignment);
                std::memcpy(pair->coefficients.data, list.data, static_cast<size_t>(sets * kSetFloats) * sizeof(float));
                pair->filter.reset(
                    new BiquadCascadeFilter(frameLength_, 1, sets, pair->coefficients.floats(), true, false));
            }
            pairs_.push_back(std::move(pair));
        }
        if (o < static_cast<int32_t>(r.matrixDelays.size()) && r.matrixDelays[static_cast<size_t>(o)].numChannels > 0) {
            ConfDelay d;
            d.bypass = r.matrixDelays[static_cast<size_t>(o)].bypass;
            d.frameLength = frameLength_;
            d.numChannels = std::min(r.matrixDelays[static_cast<size_t>(o)].numChannels, inputs_);
            const AlignedBuffer &source = r.matrixDelays[static_cast<size_t>(o)].delays;
            d.delays.resize(d.numChannels, kAlignment);
            for (int32_t k = 0; k < d.numChannels; ++k)
                d.delays.ints()[k] = k < source.count && source.data != nullptr ? source.ints()[k] : 0;
            matrixDelays_.emplace_back(new ChannelDelay(d));
        } else {
            matrixDelays_.emplace_back(nullptr);
        }
    }
    ConfDelay out;
    out.bypass = r.outputDelay.bypass;
    out.frameLength = frameLength_;
    out.numChannels = outputs_;
    out.delays.resize(outputs_, kAlignment);
    for (int32_t o = 0; o < outputs_; ++o)
        out.delays.ints()[o] =
            o < r.outputDelay.delays.count && r.outputDelay.delays.data != nullptr ? r.outputDelay.delays.ints()[o] : 0;
    outputDelay_.reset(new ChannelDelay(out));
}

void MatrixMixerV2::reset() {
    for (auto &eq : eqs_)
        if (eq) eq->reset();
    for (auto &pair : pairs_)
        if (pair) pair->filter->reset();
    for (auto &delay : matrixDelays_)
        if (delay) delay->reset();
    outputDelay_->reset();
    std::fill_n(gained_.data, gained_.total, 0.0f);
    std::fill_n(equalised_.data, equalised_.total, 0.0f);
}

void MatrixMixerV2::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    const int32_t n = frameLength_;
    if (!fits(input, output, inputs_, outputs_, n, "MatrixMixerV2")) return;
    for (int32_t k = 0; k < inputs_; ++k) {
        const float *in = input.data + k * input.capacity;
        float *x = gained_.data + k * gained_.capacity;
        const float g = inputGains_[static_cast<size_t>(k)];
        for (int32_t i = 0; i < n; ++i) x[i] = g * in[i];
    }
    for (int32_t o = 0; o < outputs_; ++o) {
        if (eqs_[static_cast<size_t>(o)])
            eqs_[static_cast<size_t>(o)]->process(gained_, equalised_);
        else
            std::memcpy(equalised_.data, gained_.data, static_cast<size_t>(gained_.total) * sizeof(float));
        for (int32_t k = 0; k < inputs_; ++k) {
            PairFilter *pair = pairs_[static_cast<size_t>(k + o * inputs_)].get();
            if (pair == nullptr) continue;
            Frame<float> channel = channelView(equalised_, k);
            pair->filter->process(channel, channel);
        }
        if (matrixDelays_[static_cast<size_t>(o)])
            matrixDelays_[static_cast<size_t>(o)]->process(equalised_, equalised_);
        mix(equalised_, matrix_.data() + o * inputs_, inputs_, n, output.data + o * output.capacity);
    }
    for (int32_t o = 0; o < outputs_; ++o) {
        float *out = output.data + o * output.capacity;
        const float g = outputGains_[static_cast<size_t>(o)];
        for (int32_t i = 0; i < n; ++i) out[i] *= g;
    }
    outputDelay_->process(output, output);
    output.length = n;
}

}  // namespace voxdsp
