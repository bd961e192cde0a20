// Multichannel cascades of four-section biquad sets, run with the pipelined
// four-lane kernel: each set delays its cascade by three samples. Used for
// high-pass filters, IIR equalisers and the resamplers' anti-alias filters.
#ifndef VOXDSP_BIQUAD_CASCADE_H
#define VOXDSP_BIQUAD_CASCADE_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "voxdsp/afe_block.h"
#include "voxdsp/aligned_buffer.h"
#include "voxdsp/conf_equaliser.h"
#include "voxdsp_export.h"

namespace voxdsp {

constexpr int32_t kBiquadStateFloats = 12;
constexpr int32_t kSectionsPerSet = 4;

class VOXDSP_API BiquadCascadeFilter : public AfeBlock {
public:
    // numSets four-section sets per channel; `coefficients` holds numSets × 20
    // floats per channel (or once for all with commonCoefficients) and must
    // outlive the filter. `bypassFlag` starts the whole block bypassed.
    BiquadCascadeFilter(int32_t frameLength, int32_t numChannels, int32_t numSets, const float *coefficients,
                        bool commonCoefficients, bool bypassFlag = false);

    // Under the lock, channel by channel: the first set from the input, the
    // following in place on the output; a bypassed channel is copied.
    void process(const Frame<float> &input, Frame<float> &output) override;
    void reset() override;

    // Accepted for sets = 1 (common) or sets = numChannels; else ignored.
    bool setCoefficients(const float *coefficients, int32_t sets);
    void setCoefficientPointer(const float *coefficients);
    void setChannelBypass(int32_t channel, bool flag);

    // The state: numChannels × numSets × 12 floats.
    float *getStateView(int32_t *size);
    int32_t coefficientsPerChannel() const { return numSets * kBiquadSetFloats; }

    int32_t frameLength;
    int32_t numChannels;
    int32_t numSets;

protected:
    // For owners that rewrite coefficients between frames.
    std::mutex &lock() { return lock_; }

private:
    const float *channelCoefficients(int32_t channel) const;
    float *channelState(int32_t channel);

    const float *coefficients_;
    bool commonCoefficients_;
    AlignedFloatBuffer state_;
    std::vector<uint8_t> channelBypass_;
    std::mutex lock_;
};

}  // namespace voxdsp

#endif
