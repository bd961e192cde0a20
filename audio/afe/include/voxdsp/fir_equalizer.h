// Volume-dependent FIR equalisers of the playback chain: a direct FIR and a
// uniformly partitioned frequency-domain FIR ("FPEqualizerFIR"). Each holds
// one coefficient set per volume range and ramps from the old set to the new
// one over 50 blocks when the volume crosses a range boundary. What a block
// cannot filter (it was built unusable, or a frame lacks its channels) passes
// through as in bypass; channels past its own are passed too.
#ifndef VOXDSP_FIR_EQUALIZER_H
#define VOXDSP_FIR_EQUALIZER_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "voxdsp/afe_block.h"
#include "voxdsp/conf_detector_eq.h"
#include "voxdsp/filter_bank.h"
#include "voxdsp_export.h"

namespace voxdsp {

// The coefficient switching both forms share: current, target and mixed
// coefficient arrays (taps or spectra) and the 50-block ramp.
class VOXDSP_API FirCoefficientRamp {
public:
    static constexpr int32_t kRampLength = 50;

    void resize(size_t size, bool volumeDependent);
    // Under the owner's lock: the new target; a ramp in progress continues
    // from the coefficients reached.
    void setTarget(const float *values);
    // Under the owner's lock, once per block: the coefficients to use.
    const float *choose();
    bool ramping() const { return ramping_; }

private:
    std::vector<float> current_, target_, mixed_;
    int32_t position_ = 0;
    bool ramping_ = false;
    bool volumeDependent_ = false;
    bool switchPending_ = false;
};

// The behaviour both forms share: the sets, the thresholds and the volume.
class VOXDSP_API VolumeFirBlock : public AfeBlock {
public:
    virtual void setCoefficients(int32_t set) = 0;
    // Selects the set of the volume's range (the number of thresholds below it).
    void setVolume(int32_t volume);
    int32_t selectedSet() const { return selected_; }

protected:
    explicit VolumeFirBlock(const FirEqConfig &config);
    int32_t setCount() const { return static_cast<int32_t>(sets_.size()); }
    // True the first time only: a block that cannot filter says so once,
    // not at every frame.
    bool reportOnce();
    std::vector<std::vector<float>> sets_;
    std::vector<int32_t> thresholds_;
    int32_t currentVolume_ = 0;
    int32_t selected_ = 0;
    std::mutex lock_;

private:
    bool reported_ = false;
};

class VOXDSP_API FirEqualizer : public VolumeFirBlock {
public:
    FirEqualizer(int32_t frameLength, int32_t channels, const FirEqConfig &config);
    void process(const Frame<float> &input, Frame<float> &output) override;
    void reset() override;
    void setCoefficients(int32_t set) override;

private:
    int32_t n_, channels_, taps_;
    FirCoefficientRamp ramp_;
    std::vector<float> reversed_;
    std::vector<std::vector<float>> history_;
};

class VOXDSP_API FPEqualizerFIR : public VolumeFirBlock {
public:
    FPEqualizerFIR(int32_t frameLength, int32_t channels, const FirEqConfig &config, int32_t fftSize,
                   int32_t partitionLength);
    void process(const Frame<float> &input, Frame<float> &output) override;
    void reset() override;
    void setCoefficients(int32_t set) override;
    bool usable() const { return usable_; }

private:
    void transformSet(const std::vector<float> &taps, float *spectra);
    int32_t n_, channels_, k_, p_, m_, bins_;
    bool usable_ = false;
    FirCoefficientRamp ramp_;
    std::vector<float> spectra_, time_, spectrum_, sum_;
    std::vector<std::vector<float>> history_;
    FftPlanOwner forward_, inverse_;
};

}  // namespace voxdsp

#endif
