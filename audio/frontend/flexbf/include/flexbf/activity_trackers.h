// Double-precision activity building blocks of the front end's detectors:
// an envelope follower with a hold rule on rising or falling runs, a
// sliding-window minimum kept with sub-window minima, and the frame-level
// feature tracker that learns a reference level and decides "active".
#ifndef FLEXBF_ACTIVITY_TRACKERS_H
#define FLEXBF_ACTIVITY_TRACKERS_H

#include <cstdint>
#include <vector>

#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API EnvelopeFollower {
public:
    void init(double rise, double fall, double hold, int32_t holdCount);
    void setState(double value, int32_t runLength);
    double state() const { return state_; }
    // The hold coefficient replaces the rise coefficient on the sample that
    // completes a run of holdCount rising samples.
    void processRiseHold(const double *in, double *out, int32_t n);
    // Mirror image: the hold coefficient replaces the fall coefficient.
    void processFallHold(const double *in, double *out, int32_t n);

private:
    double riseCoefficient_ = 0, fallCoefficient_ = 0, holdCoefficient_ = 0;
    int32_t holdCount_ = 0;
    double state_ = 0;
    double runLength_ = 0;
};

class VOXDSP_API MinimumTracker {
public:
    // L samples of validity, U sub-windows (U ≥ 1).
    void init(int32_t windowLength, int32_t subWindowCount);
    void setMinimum(double value) { minimum_ = value; }
    double minimum() const { return minimum_; }
    // out[i] = the minimum after sample i.
    void process(const double *in, double *out, int32_t n);
    void destroy();

private:
    int32_t windowLength_ = 0, subWindowCount_ = 0, subWindowLength_ = 0;
    double minimum_ = 0;
    int32_t age_ = 0;
    std::vector<double> subMinima_;
    std::vector<int32_t> subPositions_;
    int32_t current_ = 0, position_ = 0;
};

class VOXDSP_API FeatureTracker {
public:
    FeatureTracker() { reset(); }
    void reset();
    void setRatioThreshold(float value) { ratioThreshold_ = value; }
    void update(float x);
    void updateRatio(float vote);
    bool decision() const { return decision_ != 0; }
    float ratio() const { return ratio_; }
    float activeAverage() const { return activeAverage_; }
    float level() const { return level_; }
    float warmAverage() const { return warmAverage_; }
    float fast() const { return fast_; }
    float slow() const { return slow_; }
    float minimum() const { return minimum_; }
    uint16_t decisionBits() const { return decisionBits_; }

private:
    uint16_t decisionBits_ = 0;
    float history_[16] = {};
    float delayedAverage_ = 0;
    float minimum_ = 0, slow_ = 0, fast_ = 0, input_ = 0;
    float activeAverage_ = 0, inactiveAverage_ = 0, ratio_ = 0;
    float heldFast_ = 0, ratioThreshold_ = 0, warmAverage_ = 0, activeLevel_ = 0, level_ = 0;
    int32_t warmCount_ = 1, minimumCount_ = 0;
    uint8_t decision_ = 0, first_ = 1;
};

}  // namespace voxdsp

#endif
