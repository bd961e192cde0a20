// Four-band crossover filter bank of the playback dynamics: three
// Linkwitz-Riley (two Butterworth sections each) crossovers split every
// channel into four time-aligned bands whose sum is an all-pass response of
// the input. Crossover frequencies come from fixed lists at 16 and 48 kHz.
#ifndef VOXDSP_CROSSOVER_H
#define VOXDSP_CROSSOVER_H

#include <array>
#include <cstdint>

#include "voxdsp/afe_block.h"
#include "voxdsp/aligned_buffer.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

// One second-order section: a1, a2, b0, b1, b2 of
// H(z) = (b0 + b1/z + b2/z²) / (1 + a1/z + a2/z²).
using CrossoverSection = std::array<float, 5>;

class VOXDSP_API FilterBank : public AfeBlock {
public:
    static constexpr uint32_t kMaxChannels = 5;
    static constexpr int32_t kBands = 4;
    enum Crossover : int32_t { kLow = 0, kMiddle = 1, kHigh = 2 };

    FilterBank(uint32_t numChannels, int32_t frameLength, int32_t samplingRate);

    // Selects the tabulated sections of `frequencyHz` for crossover `which`
    // (an unlisted frequency selects that crossover's default); only at 16
    // and 48 kHz. Any other `which` changes nothing.
    void setCrossover(float frequencyHz, int32_t which);

    // Input: numChannels channels; output: 4 × numChannels channels, band b
    // of input channel c in channel b × numChannels + c, three samples late.
    void process(const Frame<float> &input, Frame<float> &output) override;
    void reset() override;

    uint32_t numChannels() const { return numChannels_; }
    int32_t crossoverHz(int32_t which) const;
    const CrossoverSection &lowPass(int32_t which) const { return lowPass_[index(which)]; }
    const CrossoverSection &highPass(int32_t which) const { return highPass_[index(which)]; }
    // The all-pass of the middle or high crossover (a1, a2, b0, b1, b2).
    const CrossoverSection &allPass(int32_t which) const { return allPass_[index(which)]; }

private:
    static int32_t index(int32_t which) { return which < kLow || which > kHigh ? kLow : which; }
    void select(int32_t which, int32_t frequencyHz);
    void storeStage(int32_t which);
    void storeAllPass(int32_t which);
    void clearIfNotFinite(int32_t channel);

    uint32_t numChannels_;
    int32_t frameLength_;
    int32_t samplingRate_;
    int32_t crossover_[3] = {0, 0, 0};
    CrossoverSection lowPass_[3] = {};
    CrossoverSection highPass_[3] = {};
    CrossoverSection allPass_[3] = {};
    AlignedFloatBuffer stageCoefficients_[3];
    AlignedFloatBuffer allPassCoefficients_;
    AlignedFloatBuffer stageState_[3];
    AlignedFloatBuffer allPassState_;
};

}  // namespace voxdsp

#endif
