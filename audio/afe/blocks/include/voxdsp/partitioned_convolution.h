// Symmetric two-channel FIR filtering by uniformly partitioned overlap-add
// convolution with a frequency-domain delay line: left out = left ∗ ipsi +
// right ∗ contra, right out = left ∗ contra + right ∗ ipsi. New filter pairs
// crossfade in over 50 blocks.
#ifndef VOXDSP_PARTITIONED_CONVOLUTION_H
#define VOXDSP_PARTITIONED_CONVOLUTION_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "voxdsp/afe_block.h"
#include "voxdsp/aligned_buffer.h"
#include "voxdsp/filter_bank.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

// One side's filters: impulse responses of one length, one volume
// threshold per response (ascending), the partition length.
struct ConvolutionFilters {
    bool bypass = false;
    std::vector<std::vector<float>> responses;
    std::vector<int32_t> thresholds;
    int32_t partitionLength = 0;
};

class VOXDSP_API PartitionedConvolution : public AfeBlock {
public:
    static constexpr int32_t kCrossfadeSteps = 50;

    PartitionedConvolution(int32_t channels, const ConvolutionFilters &ipsi, const ConvolutionFilters &contra);

    // Two channels; consumes up to P samples each and writes P.
    void process(const Frame<float> &input, Frame<float> &output) override;
    void reset() override {}
    virtual void clearSpare();
    // The filter-change hook of a volume change; nothing in this class.
    virtual void onFilterChange(const std::vector<float> &ipsi) { (void)ipsi; }
    virtual void setVolume(int32_t volume);
    // Prepares a new pair and crossfades to it (any thread).
    void setFilters(const std::vector<float> &ipsi, const std::vector<float> &contra);

    int32_t fftLength() const { return n_; }
    int32_t partitions() const { return g_; }
    int32_t partitionLength() const { return p_; }

private:
    void prepareSpectra(const std::vector<float> &ipsi, const std::vector<float> &contra);
    const vcplx *currentSpectra();
    void storeSpectrum(const float *packed, vcplx *row) const;
    void loadSpectrum(const vcplx *row, float *packed) const;

    int32_t channels_;
    int32_t p_ = 0, n_ = 0, half_ = 0, g_ = 0, m_ = 0;
    std::vector<vcplx> active_, next_, mix_;  // 2g rows of m blocks
    std::vector<vcplx> delayLine_;            // 2g rows of stride N/2
    int32_t stride_ = 0;
    int32_t position_ = 0;
    std::vector<vcplx> accumulator_;  // 2 rows of m
    std::vector<const vcplx *> rows_;  // per partition: x0, x1, ipsi, contra
    AlignedFloatBuffer time_, spectrum_, inverse_, overlap_, spare_[2];
    FftPlanOwner forward_, backward_;
    bool several_ = false, swapPending_ = false, crossfading_ = false;
    int32_t crossfade_ = 0;
    float weights_[kCrossfadeSteps + 1];
    int32_t volume_ = 0;
    std::vector<std::vector<float>> ipsiResponses_, contraResponses_;
    std::vector<int32_t> thresholds_;
    std::mutex lock_;
};

}  // namespace voxdsp

#endif
