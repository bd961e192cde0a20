// The multi-band compressor-limiter of the playback path: input gain, a
// fixed 60 Hz high-pass pre-filter, the four-band crossover, a compressor
// and a limiter per band, the band sum and a full-band limiter.
#ifndef VOXDSP_MBCL_H
#define VOXDSP_MBCL_H

#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/afe_block.h"
#include "voxdsp/aligned_buffer.h"
#include "voxdsp/conf_mbcl.h"
#include "voxdsp/crossover.h"
#include "voxdsp/frame.h"
#include "voxdsp/limiters.h"
#include "voxdsp/mch_compressor.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Three Butterworth 60 Hz high-pass sections (48 kHz coefficients at every
// rate), three samples late through the pipelined cascade.
class VOXDSP_API PreFilter {
public:
    PreFilter(int32_t numChannels, int32_t frameLength);
    void process(Frame<float> &frame);
    void reset();
    bool bypass = false;

private:
    int32_t numChannels_, frameLength_;
    AlignedFloatBuffer coefficients_;
    AlignedFloatBuffer state_;
};

class VOXDSP_API MultiBandCompLimiter : public AfeBlock {
public:
    static constexpr int32_t kBands = FilterBank::kBands;

    // `config` may be null: the block then keeps its construction values.
    MultiBandCompLimiter(const ConfMBCL *config, int32_t numChannels, int32_t frameLength, int32_t samplingRate);

    void applySettings(const ConfMBCL &config);
    void setLookAheadBypass48k(bool flag);
    void process(const Frame<float> &input, Frame<float> &output) override;
    void reset() override;

    bool bypassMBC = false;
    bool m_bypassLkAhdBuffer48kMBC = false;
    float inputGain() const { return inputGain_; }
    int32_t numChannels() const { return numChannels_; }
    const PreFilter &preFilter() const { return preFilter_; }
    const FilterBank &filterBank() const { return filterBank_; }
    const MchCompressor &bandCompressor(int32_t band) const { return *compressors_[band]; }
    const MchLimiter &bandLimiter(int32_t band) const { return *limiters_[band]; }
    const MchLimiter &fullBandLimiter() const { return fullBand_; }

private:
    int32_t numChannels_, frameLength_, samplingRate_;
    float inputGain_ = 1.0f;
    PreFilter preFilter_;
    FilterBank filterBank_;
    std::unique_ptr<MchCompressor> compressors_[kBands];
    std::unique_ptr<MchLimiter> limiters_[kBands];
    MchLimiter fullBand_;
    Frame<float> scaled_, crossover_, compressed_, limited_, sum_;
};

class VOXDSP_API MultiChannelMBCL : public AfeBlock {
public:
    // One one-channel compressor-limiter per record.
    MultiChannelMBCL(const std::vector<ConfMBCL> &configs, int32_t frameLength, int32_t samplingRate);
    void process(const Frame<float> &input, Frame<float> &output) override;
    void setBypass(bool flag) override;
    void reset() override;
    int32_t numChannels() const { return static_cast<int32_t>(channels_.size()); }
    MultiBandCompLimiter &channel(int32_t i) { return *channels_[i]; }

private:
    int32_t frameLength_;
    std::vector<std::unique_ptr<MultiBandCompLimiter>> channels_;
    Frame<float> work_, workOut_;
};

}  // namespace voxdsp

#endif
