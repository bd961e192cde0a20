// Matrix mixers of the playback path: every output is a weighted sum of
// its own equalisation of the inputs. The second generation adds gains with
// polarity, per-pair filters and channel delays before and after the matrix.
#ifndef VOXDSP_MATRIX_MIXERS_H
#define VOXDSP_MATRIX_MIXERS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/afe_block.h"
#include "voxdsp/aligned_buffer.h"
#include "voxdsp/biquad_cascade.h"
#include "voxdsp/channel_delay.h"
#include "voxdsp/conf_mixer.h"
#include "voxdsp/parametric_eq.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API MatrixMixer : public AfeBlock {
public:
    explicit MatrixMixer(const ConfMatrixMixer &record);
    void process(const Frame<float> &input, Frame<float> &output) override;
    void reset() override;

private:
    int32_t frameLength_, inputs_, outputs_;
    std::vector<float> inputGains_, matrix_, outputGains_;
    std::vector<std::unique_ptr<ParametricEQ>> eqs_;
    std::unique_ptr<ChannelDelay> delay_;
    Frame<float> scaled_, equalised_;
};

class VOXDSP_API MatrixMixerV2 : public AfeBlock {
public:
    explicit MatrixMixerV2(const ConfMatrixMixerV2 &record);
    void process(const Frame<float> &input, Frame<float> &output) override;
    void reset() override;

private:
    struct PairFilter {
        AlignedFloatBuffer coefficients;
        std::unique_ptr<BiquadCascadeFilter> filter;
    };
    int32_t frameLength_, inputs_, outputs_;
    std::vector<float> inputGains_, outputGains_, matrix_;
    std::vector<std::unique_ptr<ParametricEQ>> eqs_;
    std::vector<std::unique_ptr<PairFilter>> pairs_;  // input + output × inputs
    std::vector<std::unique_ptr<ChannelDelay>> matrixDelays_;
    std::unique_ptr<ChannelDelay> outputDelay_;
    Frame<float> gained_, equalised_;
};

}  // namespace voxdsp

#endif
