// Finds microphones whose sensitivity has dropped: while the room is quiet,
// each microphone's smoothed noise power is compared with the two loudest,
// and a microphone that stays more than a threshold below them over a whole
// buffer of evaluation periods gets a compensating gain.
#ifndef VOXDSP_MIC_DECAY_DETECTOR_H
#define VOXDSP_MIC_DECAY_DETECTOR_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "voxdsp/conf_detector_eq.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API MicDecayDetector {
public:
    explicit MicDecayDetector(const MicDecayDetectorConfig &config);

    void process(const Frame<float> &mic, bool hold);
    void getGains(float *destination) const;
    float getMaxGain_dB() const;
    int32_t getNumCorrectedMics() const;

    float noiseCeilingLower() const { return noiseCeilingLower_; }
    float decay_dB(int32_t mic) const { return decay_[mic]; }
    float smoothedPower(int32_t mic) const { return smoothed_[mic]; }

private:
    void restartSmoothing();
    void recordQuietMaximum();
    void evaluatePeriod();
    void decideBuffer();

    MicDecayDetectorConfig config_;
    std::vector<float> gain_, decay_, framePower_, smoothed_, level_, diff_, accumDiff_;
    std::vector<int32_t> accumCount_, order_;
    std::vector<float> history_;
    float noiseCeilingPower_;
    float noiseCeilingLower_;
    float noiseFloorPower_;
    std::atomic<int32_t> frameCounter_;
    std::atomic<int32_t> periodCounter_;
    int32_t bufferCounter_;
    int32_t historyRemaining_;
    float periodMax_ = 0.0f;
    float currentMax_ = 0.0f;
    float referenceLevel_ = 0.0f;
    std::atomic<bool> decayDetected_{false};
    int32_t uncorrected_ = 0;
};

}  // namespace voxdsp

#endif
