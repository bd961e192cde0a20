// Per-channel integer delays, alone or after a biquad cascade equaliser
// (drivers and content channels equalised and time-aligned in one block).
#ifndef VOXDSP_CHANNEL_DELAY_H
#define VOXDSP_CHANNEL_DELAY_H

#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/afe_block.h"
#include "voxdsp/biquad_cascade.h"
#include "voxdsp/conf_equaliser.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API ChannelDelay : public AfeBlock {
public:
    explicit ChannelDelay(const ConfDelay &record);
    // May run in place.
    void process(const Frame<float> &input, Frame<float> &output) override;
    // Clears every ring; the delays stay.
    void reset() override;
    int32_t delay(int32_t channel) const { return delays_[static_cast<size_t>(channel)]; }

private:
    struct Ring {
        std::vector<float> data;
        int32_t write = 0, read = 0, fill = 0;
    };
    int32_t frameLength_, channels_;
    std::vector<int32_t> delays_;
    std::vector<Ring> rings_;
};

class VOXDSP_API EqWithChannelDelay : public AfeBlock {
public:
    explicit EqWithChannelDelay(const ConfBiquad &record);
    void process(const Frame<float> &input, Frame<float> &output) override;
    void setBypass(bool flag) override;
    void reset() override;

private:
    BiquadCascadeFilter cascade_;
    ChannelDelay delay_;
};

}  // namespace voxdsp

#endif
