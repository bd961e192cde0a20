// The fixed sub-band beam former of module "FBF_V2": each beam is a sum over
// microphones of a short FIR per sub-band over the microphone's recent
// sub-band frames, with two coefficient sets (normal noise, diffuse noise).
#ifndef VOXDSP_FIXED_BEAMFORMER_H
#define VOXDSP_FIXED_BEAMFORMER_H

#include <cstdint>
#include <vector>

#include "voxdsp/conf_arbitration.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API FBF_V2 {
public:
    // The coefficient arrays of the record hold, per set, (re, im) pairs in
    // the order beam, microphone, band, tap (tap fastest); `normalFloats` and
    // `diffusedFloats` are their lengths. A shorter array is logged and the
    // missing taps are zero; nothing is read past it.
    FBF_V2(const ConfSBBeamFormerV2 &record, int32_t numBands, int32_t normalFloats, int32_t diffusedFloats);

    void reset();
    void setMode(bool playing, bool flagA, bool flagB, bool flagC, int32_t deviceType);
    // microphones: K channels, beams: B channels, group-major sub-band frames.
    void process(const Frame<vcplx> &microphones, Frame<vcplx> &beams);

    // Set by the AFE before every frame: 1 selects the first (normal-noise) set.
    bool alternateSet = false;
    int32_t mode() const { return mode_; }

private:
    void relay(const float *source, int32_t floats, std::vector<vcplx> &set, const char *name);
    size_t tapIndex(int32_t beam, int32_t mic, int32_t group) const;

    int32_t taps_, mics_, beams_, groups_;
    std::vector<vcplx> history_;  // per (mic, group): taps_ entries, newest first
    std::vector<vcplx> normal_, diffused_;
    bool playing_ = false, flagA_ = false, flagB_ = false, flagC_ = false;
    int32_t mode_ = 0;
};

}  // namespace voxdsp

#endif
