// Two sub-band blocks of the call uplink: the adaptive feedback reducer,
// which finds sub-bands whose envelope stands far above their neighbours
// (howling) and attenuates them for a while, and the comfort noise
// generator, which replaces values below a noise floor with noise of that
// floor's magnitude so that suppression leaves no holes.
#ifndef VOXDSP_FEEDBACK_CNG_H
#define VOXDSP_FEEDBACK_CNG_H

#include <cstdint>
#include <vector>

#include "voxdsp/conf_dynamics.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

// The record with its defaults (half group 16, envelope difference 6,
// minimum amplitude 0.1, 31 frames, attack 1, decay 0.0625, attenuation 0.05).
VOXDSP_API AfrConfig defaultAfrConfig();

class VOXDSP_API AdaptiveFeedbackReducer {
public:
    AdaptiveFeedbackReducer(const AfrConfig &config, int32_t subbands);
    void reset();
    // Works on channel 0 of both frames (the same layout); frame B follows
    // frame A's detection. Nothing happens while bypassed.
    void process(SBFrame &frameA, SBFrame &frameB);

    bool bypass;
    int32_t subbands() const { return bands_; }
    int32_t counter(int32_t band) const { return counters_[static_cast<size_t>(band)]; }
    double envelope(int32_t band) const { return envelopes_[static_cast<size_t>(band)]; }

private:
    // First index of the full window around band k.
    int32_t windowStart(int32_t k) const;
    void neighbourSums();

    int32_t bands_;
    int32_t half_;
    int32_t width_;
    float maxEnvDiff_, minEnvAmpl_;
    int32_t rampDown_;
    std::vector<float> attack_, decay_, attenuation_;
    std::vector<double> envelopes_;
    std::vector<int32_t> counters_;
    std::vector<double> neighbours_;
    double minEnvelope_ = 0.0, maxEnvelope_ = 0.0;
};

class VOXDSP_API ComfortNoiseGenerator {
public:
    static constexpr uint32_t kSeed = 0x027535BEu;

    // The built-in object: not bypassed, one channel of 128 bands.
    ComfortNoiseGenerator();
    explicit ComfortNoiseGenerator(const CngConfig &config);
    // floor[channel][band] magnitudes; in and out of the same layout (may be
    // the same frame).
    void process(const SBFrame &in, SBFrame &out, const float *const *floor);
    void reset();

    bool bypass;
    int32_t channels;
    int32_t bands;

private:
    bool realAxis_ = true;
    uint32_t state_ = kSeed;
};

// The comfort noise types the call path knows; any other one is a
// configuration error that ends the process ("Error: CNG type not
// supported!\n", exit status 0).
VOXDSP_API ComfortNoiseGenerator makeComfortNoiseGenerator(const char *typeName, const CngConfig &config);

}  // namespace voxdsp

#endif
