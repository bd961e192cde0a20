// The "Crossover" block of multi-driver devices: per output channel two
// identical second-order sections (a fourth-order low- or high-pass) set at
// run time, followed by a smoothed gain taken from a per-stream-type table
// of volume-dependent offsets.
#ifndef VOXDSP_CROSSOVER_GAIN_H
#define VOXDSP_CROSSOVER_GAIN_H

#include <cstdint>
#include <memory>

#include "voxdsp/afe_block.h"
#include "voxdsp/conf_equaliser.h"
#include "voxdsp/gain_stages.h"
#include "voxdsp/parametric_eq.h"
#include "voxdsp_export.h"

namespace voxdsp {

// The service's 388-byte table: a count, then up to three configurations
// of a stream type and 31 gains (dB) for the volume steps.
struct VolumeGainOffsets {
    static constexpr int32_t kMaxConfigs = 3;
    static constexpr int32_t kSteps = 31;
    int32_t numConfigs = 0;
    struct Config {
        int32_t streamType = 0;
        float gains[kSteps] = {};
    } configs[kMaxConfigs];
};

class VOXDSP_API CrossoverGainBlock : public AfeBlock {
public:
    enum FilterType : int32_t { kLowPass = 0, kHighPass = 1, kFilterBypass = 7 };
    static constexpr int32_t kStreamSlots = 8;

    CrossoverGainBlock(int32_t channels, int32_t sections, int32_t frameLength, int32_t samplingRate);

    void process(const Frame<float> &input, Frame<float> &output) override;
    void reset() override;
    void setCrossoverConfig(int32_t freq, int32_t type, int32_t order, int32_t channelType);
    void setVolumeGainOffsets(const VolumeGainOffsets &table);
    void setVolumeIndex(int32_t index, int32_t streamType);
    void resetGainSmoothing();

    bool crossoverBypass() const { return crossoverBypass_; }
    float gainDb() const { return gainDb_; }
    const DesignedBiquadCascade &cascade() const { return *cascade_; }
    const BiquadDefinition &definition(int32_t n, int32_t channel) { return cascade_->definition(n, channel); }

private:
    float lookUp(int32_t index, int32_t streamType) const;
    void applyGain(float db);

    int32_t channels_, sections_, frameLength_, samplingRate_;
    ConfParametricEQ record_;
    std::unique_ptr<DesignedBiquadCascade> cascade_;
    SmoothedGain gain_;
    VolumeGainOffsets table_;
    bool crossoverBypass_ = false;
    float gainDb_ = 0.0f;
    int32_t volumeIndex_[kStreamSlots] = {};
};

}  // namespace voxdsp

#endif
