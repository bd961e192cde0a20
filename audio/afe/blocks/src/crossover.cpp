/*
 * Splits each channel into frequency bands with three low-pass/high-pass splits in a row, then
 * runs the two lowest bands through all-pass filters to match the phase of the later splits.
 * select() designs the sections for one crossover and packs them into four-lane coefficient blocks
 * that the vector kernels read. Filter memories are kept per channel and per stage between calls,
 * so coefficients can change while the signal runs on. A channel whose memories stop being finite
 * is cleared after its frame.
 */
#include "voxdsp/crossover.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dynamics_tuning.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/vector_kernels.h"

namespace voxdsp {
namespace {

constexpr size_t kAlignment = 16;
constexpr int32_t kLanes = 4;
constexpr int32_t kStageWords = 20;
constexpr int32_t kStageStateWords = 12;
constexpr int32_t kAllPassWords = 16;
constexpr int32_t kAllPassStateWords = 16;
constexpr double kPi = 3.14159265358979323846;
constexpr double kButterworthQ = 0.70710678118654752440;

constexpr int32_t kLowList[] = {70, 75, 80, 85, 90, 95, 100, 105, 110, 115};
constexpr int32_t kMiddleList[] = {150, 155, 160, 165, 170, 175, 180, 185,  190,  195,  200, 205,
                                   210, 215, 220, 225, 250, 275, 300, 325,  350,  375,  400, 425,
                                   450, 475, 500, 525, 550, 750, 875, 1000, 1250, 1500, 1750};
constexpr int32_t kHighList[] = {750,  875,  1000, 1250, 1500, 1750, 2000, 2250, 2500, 2750,
                                 3000, 3250, 3500, 3750, 4000, 4250, 4500, 4750, 5000, 7500};
// Indexed by kLow, kMiddle and kHigh; each value also appears in its own list above.
constexpr int32_t kDefaults[] = {75, 165, 2250};
constexpr int32_t kTableRates[] = {16000, 48000};
constexpr int32_t kConstructionRate = 48000;

// Compares exactly, so 75.0 is listed for the low split and 75.4 is not.
bool listed(int32_t which, float frequencyHz) {
    const auto has = [frequencyHz](const auto &list) {
        return std::any_of(std::begin(list), std::end(list),
                           [frequencyHz](int32_t f) { return static_cast<float>(f) == frequencyHz; });
    };
    switch (which) {
        case FilterBank::kLow:
            return has(kLowList);
        case FilterBank::kMiddle:
            return has(kMiddleList);
        default:
            return has(kHighList);
    }
}

bool tabulatedRate(int32_t rate) {
    return std::find(std::begin(kTableRates), std::end(kTableRates), rate) != std::end(kTableRates);
}

// The cookbook Butterworth sections of one crossover frequency.
struct Sections {
    CrossoverSection lowPass, highPass, allPass;
};

// Divides by a0 and fixes the order a1, a2, b0, b1, b2, on which storeStage() and storeAllPass()
// rely.
CrossoverSection normalised(double a0, double a1, double a2, double b0, double b1, double b2) {
    return {static_cast<float>(a1 / a0), static_cast<float>(a2 / a0), static_cast<float>(b0 / a0),
            static_cast<float>(b1 / a0), static_cast<float>(b2 / a0)};
}

// The three sections share one denominator. For 12000 Hz at 48000 Hz, w0 is a quarter turn, cosW
// is 0, alpha 0.707 and a0 1.707, so the low pass gets b0 = 0.5 / 1.707 = 0.293 and b1 = 0.586.
Sections design(int32_t frequencyHz, int32_t rate) {
    const double w0 = 2.0 * kPi * frequencyHz / rate;
    const double cosW = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * kButterworthQ);
    const double a0 = 1.0 + alpha, a1 = -2.0 * cosW, a2 = 1.0 - alpha;
    Sections s;
    s.lowPass = normalised(a0, a1, a2, (1.0 - cosW) / 2.0, 1.0 - cosW, (1.0 - cosW) / 2.0);
    s.highPass = normalised(a0, a1, a2, (1.0 + cosW) / 2.0, -(1.0 + cosW), (1.0 + cosW) / 2.0);
    // The numerator is the denominator reversed, which leaves the level untouched and turns only
    // the phase.
    s.allPass = normalised(a0, a1, a2, 1.0 - alpha, -2.0 * cosW, 1.0 + alpha);
    return s;
}

}  // namespace

// Channels are capped at kMaxChannels, the number the filter memories are sized for. The
// coefficient blocks must have their size before select() writes to them, and the memories before
// reset() clears them.
FilterBank::FilterBank(uint32_t numChannels, int32_t frameLength, int32_t samplingRate)
    : numChannels_(std::min(numChannels, kMaxChannels)),
      frameLength_(std::max(frameLength, 0)),
      samplingRate_(samplingRate) {
    afeLog("FilterBank()\n");
    for (auto &block : stageCoefficients_) block.resize(kStageWords, kAlignment);
    allPassCoefficients_.resize(kAllPassWords, kAlignment);
    // Lanes 0, 1 and 3 filter; lane 2 (the middle all-pass of band 1)
    // passes its input; lane 1 adds the sample that aligns band 0.
    const float enable[kLanes] = {1.0f, 1.0f, 0.0f, 1.0f};
    const float extraDelay[kLanes] = {0.0f, 1.0f, 0.0f, 0.0f};
    std::memcpy(allPassCoefficients_.floats() + 2 * kLanes, enable, sizeof(enable));
    std::memcpy(allPassCoefficients_.floats() + 3 * kLanes, extraDelay, sizeof(extraDelay));
    // The construction always starts from the 48 kHz sections.
    const int32_t rate = samplingRate_;
    // select() designs for samplingRate_, so the member is swapped for the loop and put back
    // afterwards.
    samplingRate_ = kConstructionRate;
    for (int32_t which = kLow; which <= kHigh; ++which) select(which, kDefaults[which]);
    samplingRate_ = rate;
    for (auto &state : stageState_) state.resize(kStageStateWords * kMaxChannels, kAlignment);
    allPassState_.resize(kAllPassStateWords * kMaxChannels, kAlignment);
    reset();
}

int32_t FilterBank::crossoverHz(int32_t which) const {
    if (which < kLow || which > kHigh) return 0;
    return crossover_[which];
}

// Does nothing for an unknown split or a rate outside kTableRates. A frequency that is not listed
// selects the default: 120 Hz for the low split gives 75 Hz. The filter memories are kept.
void FilterBank::setCrossover(float frequencyHz, int32_t which) {
    if (which < kLow || which > kHigh) return;
    if (!tabulatedRate(samplingRate_)) return;
    select(which, listed(which, frequencyHz) ? static_cast<int32_t>(frequencyHz) : kDefaults[which]);
}

void FilterBank::select(int32_t which, int32_t frequencyHz) {
    const Sections s = design(frequencyHz, samplingRate_);
    crossover_[which] = frequencyHz;
    lowPass_[which] = s.lowPass;
    highPass_[which] = s.highPass;
    allPass_[which] = s.allPass;
    storeStage(which);
    // The low split comes first, so no lower band has to be matched to its phase.
    if (which != kLow) storeAllPass(which);
}

// Word by word, lanes 0 and 1 take the low pass and lanes 2 and 3 the high pass. Squared
// Butterworth low and high passes add up to the all-pass of the same frequency, which is why
// allPass_ can align the bands that skip a split.
void FilterBank::storeStage(int32_t which) {
    float *block = stageCoefficients_[which].floats();
    for (int32_t word = 0; word < 5; ++word) {
        block[word * kLanes + 0] = lowPass_[which][word];
        block[word * kLanes + 1] = lowPass_[which][word];
        block[word * kLanes + 2] = highPass_[which][word];
        block[word * kLanes + 3] = highPass_[which][word];
    }
}

void FilterBank::storeAllPass(int32_t which) {
    // Lanes 0 and 2 hold the middle all-pass, lanes 1 and 3 the high one.
    const int32_t lane = which == kMiddle ? 0 : 1;
    float *block = allPassCoefficients_.floats();
    // Two coefficients describe the all-pass, because after normalising b0 equals a2, b1 equals a1
    // and b2 is 1. Only the first two rows are written, so the enable and delay rows set by the
    // constructor stay.
    block[lane] = block[lane + 2] = allPass_[which][1];
    block[kLanes + lane] = block[kLanes + lane + 2] = allPass_[which][0];
}

void FilterBank::reset() {
    for (auto &state : stageState_) std::fill_n(state.floats(), state.count, 0.0f);
    std::fill_n(allPassState_.floats(), allPassState_.count, 0.0f);
}

void FilterBank::process(const Frame<float> &input, Frame<float> &output) {
    const int32_t channels = static_cast<int32_t>(numChannels_);
    if (input.interleaved != 0 || output.interleaved != 0 || input.channels < channels ||
        output.channels < kBands * channels) {
        afeLog("FilterBank: frame of %d/%d channels, %d/%d needed\n", input.channels, output.channels, channels,
               kBands * channels);
        return;
    }
    // The shortest of the three bounds the loop, so neither frame is read or written past its
    // capacity.
    const int32_t count = std::min({frameLength_, input.capacity, output.capacity});
    output.length = count;
    // Outputs are grouped by band, then channel: with 2 channels, band 1 of channel 0 is output
    // channel 2.
    const auto band = [&](int32_t b, int32_t c) { return output.data + (b * channels + c) * output.capacity; };
    for (int32_t c = 0; c < channels; ++c) {
        const float *in = input.data + c * input.capacity;
        // In bypass band 0 carries the full signal and the others are silent, so the bands still
        // add up to the input. memmove allows band 0 to overlap the input.
        if (bypass) {
            std::memmove(band(0, c), in, static_cast<size_t>(count) * sizeof(float));
            for (int32_t b = 1; b < kBands; ++b) std::fill_n(band(b, c), count, 0.0f);
            continue;
        }
        // The first high part waits in band 3's channel until stage 2 reads it.
        neonBiquad2X2F32_DF2T(in, band(0, c), band(3, c), stageCoefficients_[kLow].floats(),
                              stageState_[kLow].floats() + kStageStateWords * c, count);
        // Takes what lies above the low crossover from band 3, puts band 1 in its place and leaves
        // the rest in band 2.
        neonBiquad2X2F32_DF2T(band(3, c), band(1, c), band(2, c), stageCoefficients_[kMiddle].floats(),
                              stageState_[kMiddle].floats() + kStageStateWords * c, count);
        // Band 2 is both source and result here, and band 3 gets its final content.
        neonBiquad2X2F32_DF2T(band(2, c), band(2, c), band(3, c), stageCoefficients_[kHigh].floats(),
                              stageState_[kHigh].floats() + kStageStateWords * c, count);
        // Has to come last, once bands 0 and 1 are complete. Band 0 missed the middle and high
        // splits and gets both all-passes; band 1 missed only the high one.
        neonAllpass2X2F32_DF2T(band(0, c), band(1, c), band(0, c), band(1, c), allPassCoefficients_.floats(),
                               allPassState_.floats() + kAllPassStateWords * c, count);
        clearIfNotFinite(c);
    }
}

// A NaN or infinite sample leaves the recursive sections' memories non-finite
// for ever: that channel's sections start again from silence, so the bands
// are finite from the next frame on.
void FilterBank::clearIfNotFinite(int32_t c) {
    // A bad sample passes from one stage to the next within a frame, so the channel's four
    // memories are checked together and cleared together.
    float *memories[] = {stageState_[kLow].floats() + kStageStateWords * c,
                         stageState_[kMiddle].floats() + kStageStateWords * c,
                         stageState_[kHigh].floats() + kStageStateWords * c};
    float *allPass = allPassState_.floats() + kAllPassStateWords * c;
    bool finite = dynamics::allFinite(allPass, kAllPassStateWords);
    for (const float *stage : memories) finite = finite && dynamics::allFinite(stage, kStageStateWords);
    if (finite) return;
    for (float *stage : memories) std::fill_n(stage, kStageStateWords, 0.0f);
    std::fill_n(allPass, kAllPassStateWords, 0.0f);
}

}  // namespace voxdsp
