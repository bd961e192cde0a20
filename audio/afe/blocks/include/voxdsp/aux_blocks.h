// Small blocks that other blocks own: the decimate-by-8 low-pass of the
// reference delay estimator, the voice-call AGC's envelope follower, the
// reference/target beam selector of the adaptive reference canceller and the
// small dense network of room detection.
#ifndef VOXDSP_AUX_BLOCKS_H
#define VOXDSP_AUX_BLOCKS_H

#include <cstdint>
#include <utility>
#include <vector>

#include "flexbf/activity_trackers.h"
#include "voxdsp/conf_filterbank_beam.h"
#include "voxdsp/conf_room_res.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Five second-order sections, then one output for every eight inputs.
class VOXDSP_API DecimatorBy8 {
public:
    static constexpr int32_t kSections = 5;
    static constexpr int32_t kFactor = 8;
    DecimatorBy8() { reset(); }
    void reset();
    // Returns the number of outputs written (one per input index ≡ 0 mod 8
    // counted across calls).
    int32_t process(const float *in, int32_t count, float *out);

private:
    float state_[2 * kSections];
    int32_t phase_ = 0;
};

// The voice-call AGC's follower: after `hold` consecutive steps below the
// level it releases with the second coefficient until the input rises again.
// (The echo cancellers' envelope follower switches for one sample only.)
class VOXDSP_API HoldEnvelopeFollower {
public:
    HoldEnvelopeFollower(float attack, float release1, float release2, int32_t hold);
    void reset();
    float step(float x);
    float level() const { return level_; }

private:
    float attack_, release1_, release2_;
    int32_t hold_;
    float level_ = 0.0f;
    float coefficient_;
    int32_t counter_ = 0;
};

// Picks the reference beams (the two strongest, with hysteresis by votes and
// a 3 dB margin) and the target beams (the weakest) from beam energies.
class VOXDSP_API RefTarBS {
public:
    explicit RefTarBS(const ConfRefTarBeamSelector &record);
    void update(const float *energies);
    void reset();
    const std::vector<int32_t> &references() const { return publishedRefs_; }
    const std::vector<int32_t> &targets() const { return publishedTargets_; }

private:
    void revise(int32_t p, int32_t s);
    void refillTargets();

    int32_t beams_, refCount_, tarCount_, votesNeeded_;
    float alpha_;
    std::vector<float> energy_;
    std::vector<std::pair<float, int32_t>> ranking_;
    std::vector<int32_t> votes_;
    std::vector<int32_t> refs_, targets_, publishedRefs_, publishedTargets_;
};

// Per reference of a sub-band canceller: marks samples where the fast
// envelope stands a factor above the tracked minimum of the slow one (or a
// floor), and reports the fast envelope against its slowly decaying peak.
class VOXDSP_API ReferenceActivityDetector {
public:
    struct FollowerSettings {
        double attack, release, secondRelease;
        int32_t holdCount;
    };
    ReferenceActivityDetector(double activityFactor, double initialLevel, double floor, const FollowerSettings &fast,
                              const FollowerSettings &slow, int32_t windowLength, int32_t subWindows);
    // flags[i] = 1 for active samples; *ratio = fast level / peak after the last one.
    void update(const double *values, uint8_t *flags, double *ratio, int32_t count);

private:
    double factor_, floor_, peak_ = 0.0;
    EnvelopeFollower fast_, slow_;
    MinimumTracker minimum_;
};

// The layer buffers of runDenseNetwork, kept by a caller on the audio
// thread so that only its first run allocates them.
struct DenseNetworkScratch {
    std::vector<float> x, y;
};

// Sizes `scratch` for `network` (done at construction, off the audio thread).
VOXDSP_API void reserveDenseNetwork(const RadDnnConfig &network, DenseNetworkScratch &scratch);

// Runs the network's layers; 0 when the counts differ from the network's.
VOXDSP_API int runDenseNetwork(const RadDnnConfig &network, const float *input, int32_t inputCount, float *output,
                               int32_t outputCount, DenseNetworkScratch &scratch);
VOXDSP_API int runDenseNetwork(const RadDnnConfig &network, const float *input, int32_t inputCount, float *output,
                               int32_t outputCount);

}  // namespace voxdsp

#endif
