/*
 * Turns blocks of real samples into complex subbands and back with a windowed DFT filter bank, one
 * hop of samples per call. Analysis windows a sliding history, folds it to one FFT length and
 * transforms it; synthesis inverts the transform, windows its periodic extension and overlap-adds
 * the blocks. Each channel or beam has its own stage because history and overlap carry over
 * between calls, so frames must arrive in order. The banks move bins between the stages and the
 * grouped frame layout through one shared scratch buffer. The synthesis side then picks one beam
 * for output and crossfades when the choice changes.
 */
#include "voxdsp/filter_bank.h"

#include <cmath>
#include <cstring>

namespace voxdsp {
namespace {

constexpr size_t kAlignment = 16;

void copyWindow(AlignedFloatBuffer &to, const float *window, int32_t length) {
    to.resize(length, kAlignment);
    std::memcpy(to.floats(), window, static_cast<size_t>(length) * sizeof(float));
}

void zero(AlignedFloatBuffer &buffer) {
    std::memset(buffer.floats(), 0, static_cast<size_t>(buffer.count) * sizeof(float));
}

}  // namespace

// The length must be at least hop, and a multiple of fftSize because analyse folds whole branches
// only. The window is copied, so the caller's array need not outlive the constructor.
SubbandAnalysis::SubbandAnalysis(int32_t fftSizeIn, int32_t hopIn, int32_t lengthIn, const float *window)
    : fftSize(fftSizeIn), hop(hopIn), length(lengthIn), plan_(fftPlanCreate(fftSizeIn, 1)) {
    copyWindow(window_, window, length);
    history_.resize(length, kAlignment);
    fftIn_.resize(fftSize, kAlignment);
    fftOut_.resize(fftSize + 2, kAlignment);
}

void SubbandAnalysis::analyse(const float *samples, float *bins) {
    float *history = history_.floats();
    // Source and destination overlap whenever length exceeds twice the hop, hence memmove. The
    // newest samples end up last.
    std::memmove(history, history + hop, static_cast<size_t>(length - hop) * sizeof(float));
    std::memcpy(history + length - hop, samples, static_cast<size_t>(hop) * sizeof(float));
    const float *window = window_.floats();
    float *in = fftIn_.floats();
    // Polyphase sum, branch by branch so the inner loop runs over contiguous
    // samples; it lands reversed in the FFT input.
    float *u = fftOut_.floats();
    // With fftSize 128 and length 384 there are 3 branches, and u[5] sums the windowed samples 5,
    // 133 and 261.
    const int32_t branches = length / fftSize;
    for (int32_t n = 0; n < fftSize; ++n) u[n] = history[n] * window[n];
    for (int32_t m = 1; m < branches; ++m) {
        const float *h = history + m * fftSize;
        const float *w = window + m * fftSize;
        for (int32_t n = 0; n < fftSize; ++n) u[n] += h[n] * w[n];
    }
    // u borrows the transform's output buffer, so it must be copied out before the transform runs.
    // Together with the conjugation below, the reversal makes bin k the sum of
    // u[n]·e^(−2πik(n+1)/fftSize).
    for (int32_t n = 0; n < fftSize; ++n) in[fftSize - 1 - n] = u[n];
    float *out = fftOut_.floats();
    fftRealExecute(in, out, plan_.get());
    // The transform also yields a bin at fftSize / 2, which is dropped here; synthesis puts zero
    // in its place.
    for (int32_t k = 0; k < fftSize / 2; ++k) {
        bins[2 * k] = out[2 * k];
        bins[2 * k + 1] = -out[2 * k + 1];
    }
}

// Only the history outlives a call; the other work buffers are rewritten by each analyse.
void SubbandAnalysis::reset() { zero(history_); }

SubbandSynthesis::SubbandSynthesis(int32_t fftSizeIn, int32_t hopIn, int32_t lengthIn, const float *window)
    : fftSize(fftSizeIn), hop(hopIn), length(lengthIn), plan_(fftPlanCreate(fftSizeIn, -1)) {
    copyWindow(window_, window, length);
    overlap_.resize(length - hop, kAlignment);
    spectrum_.resize(fftSize + 2, kAlignment);
    time_.resize(fftSize, kAlignment);
    block_.resize(hop, kAlignment);
}

void SubbandSynthesis::synthesise(const float *bins, float *samples) {
    float *spectrum = spectrum_.floats();
    // The inverse transform takes its Nyquist value from slot fftSize and ignores slot 1, the
    // imaginary part of bin 0.
    std::memcpy(spectrum, bins, static_cast<size_t>(fftSize) * sizeof(float));
    spectrum[fftSize] = 0.0f;  // no Nyquist band
    spectrum[fftSize + 1] = 0.0f;
    float *y = time_.floats();
    fftRealExecute(spectrum, y, plan_.get());
    const float *window = window_.floats();
    float *overlap = overlap_.floats();
    const int32_t blocks = length / hop;
    const float gain = 2.0f * static_cast<float>(hop);
    // z of block i, sample j: y at (i·H + j) mod N times window[i·H + j],
    // formed for one block at a time into `z` (the index wraps at most once
    // per step, so no division per sample).
    float *z = block_.floats();
    auto block = [&](int32_t i) {
        const int32_t t = i * hop;
        int32_t index = t % fftSize;
        const float *w = window + t;
        for (int32_t j = 0; j < hop; ++j) {
            z[j] = y[index] * w[j];
            if (++index == fftSize) index = 0;
        }
    };
    block(0);
    // Block 0 must be used up before the next block overwrites z. With a single block the overlap
    // is empty and must not be read.
    for (int32_t j = 0; j < hop; ++j) samples[j] = (z[j] + (blocks > 1 ? overlap[j] : 0.0f)) * gain;
    // Adds the remaining blocks while moving the overlap one hop forward. With 4 blocks, slot 0
    // becomes z1 + slot 1, slot 1 becomes z2 + slot 2, and slot 2 becomes z3. Ascending order
    // matters, as each step reads the slot that the next one overwrites.
    for (int32_t i = 1; i < blocks; ++i) {
        float *o = overlap + (i - 1) * hop;
        block(i);
        if (i < blocks - 1) {
            for (int32_t j = 0; j < hop; ++j) o[j] = z[j] + o[j + hop];
        } else {
            for (int32_t j = 0; j < hop; ++j) o[j] = z[j];
        }
    }
}

void SubbandSynthesis::reset() { zero(overlap_); }

AnalysisBank::AnalysisBank(int32_t channels, const ConfDFTFilterBank &record) {
    for (int32_t c = 0; c < channels; ++c)
        stages_.emplace_back(new SubbandAnalysis(record.m_fftLen, record.m_deciRate, record.m_filterLen,
                                                 record.m_filterPtr));
    bins_.resize(record.m_fftLen, kAlignment);
}

void AnalysisBank::process(const Frame<float> &input, Frame<vcplx> &output) {
    float *bins = bins_.floats();
    for (size_t c = 0; c < stages_.size(); ++c) {
        const int32_t channel = static_cast<int32_t>(c);
        stages_[c]->analyse(input.data + channel * input.capacity, bins);
        const int32_t count = stages_[c]->fftSize / 2;
        for (int32_t k = 0; k < count; ++k) {
            vcplx &group = output.at(channel, k / kBinsPerVcplx);
            group.re[k % kBinsPerVcplx] = bins[2 * k];
            group.im[k % kBinsPerVcplx] = bins[2 * k + 1];
        }
    }
}

void AnalysisBank::reset() {
    for (auto &stage : stages_) stage->reset();
}

SynthesisFront::SynthesisFront(int32_t beams, const ConfDFTFilterBank &record, int32_t fadeFrames)
    : beams_(beams), hop_(record.m_deciRate), fadeFrames_(fadeFrames), time_(beams, record.m_deciRate) {
    for (int32_t b = 0; b < beams; ++b)
        stages_.emplace_back(new SubbandSynthesis(record.m_fftLen, record.m_deciRate, record.m_filterLen,
                                                  record.m_filterPtr));
    bins_.resize(record.m_fftLen, kAlignment);
    const int32_t entries = fadeFrames * hop_;
    // Keeps at least one entry when there is no fade.
    fadeTable_.resize(entries > 0 ? entries : 1, kAlignment);
    // From 1.0 down to −60 dB along an S-curve in decibels.
    for (int32_t t = 0; t < entries; ++t) {
        const float s = static_cast<float>(t) / static_cast<float>(entries);
        // The value is a power of ten, not decibels: s = 0 gives 3 and weight 1.0, s = 0.5 gives
        // 1.5 and about 0.032, and s near 1 approaches 0 and 0.001.
        const float db = 3.0f * (0.5f - 2.0f * (s - 0.5f) * (1.0f - std::fabs(s - 0.5f)));
        fadeTable_[t] = std::pow(10.0f, db) * 0.001f;
    }
}

void SynthesisFront::synthesiseAll(const Frame<vcplx> &subbands, Frame<float> &timeFrame) {
    float *bins = bins_.floats();
    for (int32_t c = 0; c < beams_; ++c) {
        const int32_t count = stages_[c]->fftSize / 2;
        for (int32_t k = 0; k < count; ++k) {
            const vcplx &group = subbands.at(c, k / kBinsPerVcplx);
            bins[2 * k] = group.re[k % kBinsPerVcplx];
            bins[2 * k + 1] = group.im[k % kBinsPerVcplx];
        }
        stages_[c]->synthesise(bins, timeFrame.data + c * timeFrame.capacity);
    }
}

// Every beam is synthesised on each call, even unheard ones, so that their overlaps are current
// when a switch happens.
void SynthesisFront::selectOutput(const Frame<vcplx> &subbands, int32_t beam, Frame<float> &output) {
    synthesiseAll(subbands, time_);
    // Requests during a fade are ignored; one still standing on the first call after it starts a
    // new fade. A beam out of range keeps the current one.
    if (fadeLeft_ == 0 && beam != current_ && beam >= 0 && beam < beams_ && fadeFrames_ > 0) {
        previous_ = current_;
        current_ = beam;
        fadeLeft_ = fadeFrames_;
    } else if (fadeLeft_ == 0 && beam >= 0 && beam < beams_) {
        current_ = beam;
    }
    float *out = output.data;
    const float *now = time_.data + current_ * time_.capacity;
    if (fadeLeft_ == 0) {
        std::memcpy(out, now, static_cast<size_t>(hop_) * sizeof(float));
        return;
    }
    const float *old = time_.data + previous_ * time_.capacity;
    // With 3 fade frames, fadeLeft_ runs 3, 2, 1 and picks table blocks 0, 1, 2; the fourth call
    // outputs the new beam alone.
    const float *w = fadeTable_.floats() + (fadeFrames_ - fadeLeft_) * hop_;
    for (int32_t i = 0; i < hop_; ++i) out[i] = old[i] * w[i] + now[i] * (1.0f - w[i]);
    --fadeLeft_;
}

void SynthesisFront::reset() {
    for (auto &stage : stages_) stage->reset();
    current_ = previous_ = 0;
    fadeLeft_ = 0;
}

}  // namespace voxdsp
