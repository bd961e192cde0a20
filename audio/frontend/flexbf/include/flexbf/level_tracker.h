// Per-bin level statistics of the FlexBF engine: three quantile-like levels
// in dB (low ≤ middle ≤ high) that chase each new power, the high one
// serving as the noise level. The input instance turns it into per-bin and
// frame SNRs, the output instance into a level 9 dB below it.
#ifndef FLEXBF_LEVEL_TRACKER_H
#define FLEXBF_LEVEL_TRACKER_H

#include <cstdint>

#include "voxdsp_export.h"

namespace flexbf {

struct VOXDSP_API LevelTracker {
    static constexpr int kBins = 128;
    int32_t initialised = 0;
    float low[kBins], middle[kBins], high[kBins];

    LevelTracker() { reset(); }
    // The engine's start levels: −50.833332, −32.5 and −14.166667 dB.
    void reset();
    // Input form: per-bin SNR in dB (10·log10 V, V = max(P − S, 1e-7)/S with
    // S = 10^(high/10)), the frame SNR 10·log10(Σ V·P / Σ P) and V·P per bin.
    void trackInput(const float *power, float *snrDb, float *frameSnrDb, float *weighted);
    // Output form: the high level minus 9 dB per bin.
    void trackOutput(const float *power, float *levelDb);

private:
    void update(const float *power);
};

}  // namespace flexbf

#endif
