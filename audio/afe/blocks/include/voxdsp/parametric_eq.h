// Parametric equalisers: biquad sections designed from (type, Fc, Q, gain)
// definitions and run as cascades of four-section sets per channel.
#ifndef VOXDSP_PARAMETRIC_EQ_H
#define VOXDSP_PARAMETRIC_EQ_H

#include <cstdint>
#include <vector>

#include "voxdsp/afe_block.h"
#include "voxdsp/biquad_cascade.h"
#include "voxdsp/conf_equaliser.h"
#include "voxdsp_export.h"

namespace voxdsp {

struct BiquadCoefficients {
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// Designs one section for H(z) = (b0 + b1/z + b2/z²) / (1 + a1/z + a2/z²).
// An unknown type leaves `out` untouched; Fc ≥ Fs/2 gives pass-through.
VOXDSP_API void designBiquad(int32_t type, float fc, float fs, float q, float gainDb, BiquadCoefficients *out);

// Stores a section as biquad `n` of a sequence of four-section sets.
VOXDSP_API void storeBiquad(float *sets, int32_t n, const BiquadCoefficients &c);

class VOXDSP_API DesignedBiquadCascade : public BiquadCascadeFilter {
public:
    // Designs numSets × 4 sections per coefficient sequence (one sequence
    // with common coefficients, else one per channel); sequence s starts at
    // definition s × definitionsPerSequence. Missing definitions pass through.
    DesignedBiquadCascade(int32_t frameLength, int32_t numChannels, int32_t numSets, float samplingRate,
                          const std::vector<BiquadDefinition> &definitions, int32_t definitionsPerSequence,
                          bool commonCoefficients);

    // Redesigns biquad n of `channel` (of the common sequence when common)
    // from its kept definition.
    void redesignBiquad(int32_t n, int32_t channel);
    // Replaces the kept definitions (definitionsPerSequence per sequence)
    // and redesigns every section.
    void redesign(const std::vector<BiquadDefinition> &definitions, int32_t definitionsPerSequence);
    BiquadDefinition &definition(int32_t n, int32_t channel);

    const float *coefficients() const { return storage_.floats(); }
    int32_t numBiquads() const { return numBiquads_; }

private:
    int32_t sequenceOf(int32_t channel) const { return common_ ? 0 : channel; }
    void design(int32_t n, int32_t sequence);

    bool common_;
    int32_t sequences_;
    int32_t numBiquads_;
    float samplingRate_;
    std::vector<BiquadDefinition> definitions_;
    AlignedFloatBuffer storage_;
};

class VOXDSP_API ParametricEQ : public AfeBlock {
public:
    explicit ParametricEQ(const ConfParametricEQ &record);
    void process(const Frame<float> &input, Frame<float> &output) override;
    void reset() override;
    void setChannelBypass(int32_t channel, bool flag);
    void redesign(const ConfParametricEQ &record);
    DesignedBiquadCascade &cascade() { return cascade_; }

private:
    DesignedBiquadCascade cascade_;
};

}  // namespace voxdsp

#endif
