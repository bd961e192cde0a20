// First stage of the FlexBF block step: estimates how late the loudspeaker
// reference reaches microphone 1 (up to one second) from a sparse
// cross-correlation built at reference events, and returns the reference
// block delayed by the current estimate.
#ifndef FLEXBF_REFERENCE_DELAY_H
#define FLEXBF_REFERENCE_DELAY_H

#include <cstdint>

#include "flexbf/step_tracker.h"
#include "voxdsp_export.h"

namespace flexbf {

constexpr int kMaxLag = 16000;
constexpr int kMaxEvents = 1280;
constexpr int kDelayBlock = 512;

// What one block found, for diagnostics only.
struct ReferenceDelayReport {
    int32_t peakLag = 0;
    float peakValue = 0.0f;
    float peakTrackerEstimate = 0.0f;
    int32_t eventsAdded = 0;
};

struct VOXDSP_API ReferenceDelayAligner {
    int32_t initialised = 0;
    float response[kMaxLag] = {};
    ScalarStepTracker powerTracker;
    ScalarStepTracker peakTracker;
    // The last kMaxLag reference samples, a ring whose oldest is at
    // historyStart.
    float history[kMaxLag] = {};
    int32_t historyStart = 0;
    float eventCount = 0;
    float eventPositions[kMaxEvents] = {};
    float eventWeights[kMaxEvents] = {};
    float eventOffsets[kMaxEvents] = {};
    float previousMic[kDelayBlock] = {};
    float delay = 0;

    ReferenceDelayAligner();
    // ref: 512 samples; mics: 4 × 512 (only microphone 1 is used); out: 512.
    void process(const float *ref, const float *mics, float *out, ReferenceDelayReport *report = nullptr);
    void reset();

private:
    void accumulateEvents(const float *window);
    // Adds events first..last (oldest first) into `width` lags from `r`.
    void addGroup(const float *window, int first, int last, float *r, int width) const;
    void ageAndPrune();
    int32_t addEvents(const float *ref, const bool *rising, const bool *active);
    void trackPeak(ReferenceDelayReport *report);
    void delayed(const float *ref, int d, float *out);
};

}  // namespace flexbf

#endif
