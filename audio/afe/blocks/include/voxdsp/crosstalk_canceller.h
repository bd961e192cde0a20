// The crosstalk canceller of the spatial audio chain: a 2×2 matrix of
// ipsilateral and contralateral filters (left out = ipsi(left) +
// contra(right), right out = contra(left) + ipsi(right)), as biquad
// cascades or as a partitioned FIR convolution, with one filter pair per
// spatial EQ index.
#ifndef VOXDSP_CROSSTALK_CANCELLER_H
#define VOXDSP_CROSSTALK_CANCELLER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/afe_block.h"
#include "voxdsp/aligned_buffer.h"
#include "voxdsp/biquad_cascade.h"
#include "voxdsp/partitioned_convolution.h"
#include "voxdsp_export.h"

namespace voxdsp {

struct CrossTalkConfig {
    bool iir = true;  // "Filter type" "IIR"; anything else is "FD FIR"
    int32_t frameLength = 0;
    // Per EQ index: IIR sets of 20 × k floats (a1 a2 b0 b1 b2 × 4 lanes), or FIR responses.
    std::vector<std::vector<float>> ipsi, contra;
};

class VOXDSP_API CrossTalkCanceller : public AfeBlock {
public:
    explicit CrossTalkCanceller(const CrossTalkConfig &config);
    void process(const Frame<float> &input, Frame<float> &output) override;
    void reset() override;
    void setEQIndex(int32_t index);

private:
    struct Sets {
        std::vector<AlignedFloatBuffer> ipsi, contra;
    };
    bool iir_;
    int32_t frameLength_;
    int32_t sets_ = 0;
    size_t count_ = 0;
    Sets coefficients_;
    std::unique_ptr<BiquadCascadeFilter> ipsiLeft_, ipsiRight_, contraLeft_, contraRight_;
    std::unique_ptr<PartitionedConvolution> convolution_;
    std::vector<std::vector<float>> firIpsi_, firContra_;
    Frame<float> crossed_;
};

}  // namespace voxdsp

#endif
