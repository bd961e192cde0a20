#include "flexbf/reference_delay.h"

#include <cmath>
#include <cstring>

namespace flexbf {
namespace {

constexpr float kPowerUp = 6.0749053e-06f, kPowerDown = -1.2397766e-07f, kPowerStart = 1e-07f;
constexpr float kPeakUp = 0.0062920833f, kPeakDown = -0.00012840987f, kPeakStart = 10.0f;
constexpr float kDecay = 0.9967948f;
constexpr float kActivePower = 1e-07f;
constexpr float kMeanGuard = 1e-07f;
constexpr int kRun = 1024;

}  // namespace

ReferenceDelayAligner::ReferenceDelayAligner() {
    powerTracker.up = kPowerUp;
    powerTracker.down = kPowerDown;
    powerTracker.span = kPowerUp - kPowerDown;
    peakTracker.up = kPeakUp;
    peakTracker.down = kPeakDown;
    peakTracker.span = kPeakUp - kPeakDown;
}

void ReferenceDelayAligner::reset() {
    std::memset(response, 0, sizeof(response));
    std::memset(history, 0, sizeof(history));
    if (powerTracker.initialised == 1) powerTracker.est[0] = kPowerStart;
    if (peakTracker.initialised == 1) peakTracker.est[0] = kPeakStart;
}

// The events found in one block share their lag base, so they add into the
// same slice of the response: four events are added in one pass over the
// slice, so that it is loaded and stored once for four instead of once per
// event. Every element still gets its events' products added one after
// another, newest first.
void ReferenceDelayAligner::accumulateEvents(const float *window) {
    int k = 1;  // 1-based lag cursor; newer events come first and need smaller lags
    int e = static_cast<int>(eventCount) - 1;
    while (e >= 0) {
        // The event's lag base is (blocks since it was found − 1) × 512.
        while (1.0f - eventPositions[e] >= static_cast<float>(k)) k += kDelayBlock;
        if (k > kMaxLag) break;
        int first = e;  // the group: the older events with the same lag base
        while (first > 0 && !(1.0f - eventPositions[first - 1] >= static_cast<float>(k))) --first;
        const int width = kMaxLag + 1 - k < kDelayBlock ? kMaxLag + 1 - k : kDelayBlock;
        addGroup(window, first, e, response + k - 1, width);
        e = first - 1;
    }
}

void ReferenceDelayAligner::addGroup(const float *window, int first, int last, float *r, int width) const {
    const auto samples = [&](int event) { return window + static_cast<int>(eventOffsets[event]) - 1; };
    int e = last;
    for (; e - 3 >= first; e -= 4) {
        const float w0 = eventWeights[e], w1 = eventWeights[e - 1], w2 = eventWeights[e - 2], w3 = eventWeights[e - 3];
        const float *x0 = samples(e), *x1 = samples(e - 1), *x2 = samples(e - 2), *x3 = samples(e - 3);
        for (int i = 0; i < width; ++i) {
            float v = r[i];
            v += w0 * x0[i];
            v += w1 * x1[i];
            v += w2 * x2[i];
            v += w3 * x3[i];
            r[i] = v;
        }
    }
    for (; e >= first; --e) {
        const float weight = eventWeights[e];
        const float *x = samples(e);
        for (int i = 0; i < width; ++i) r[i] += weight * x[i];
    }
}

void ReferenceDelayAligner::ageAndPrune() {
    int kept = 0;
    for (int e = 0; e < static_cast<int>(eventCount); ++e) {
        const float position = eventPositions[e] - kDelayBlock;
        if (!(position > -static_cast<float>(kMaxLag))) continue;
        eventPositions[kept] = position;
        eventWeights[kept] = eventWeights[e];
        eventOffsets[kept] = eventOffsets[e];
        ++kept;
    }
    eventCount = static_cast<float>(kept);
}

int32_t ReferenceDelayAligner::addEvents(const float *ref, const bool *rising, const bool *active) {
    int count = static_cast<int>(eventCount);
    int32_t found = 0;
    for (int i = 0; i < kDelayBlock; ++i) {
        if (!rising[i] || !active[i]) continue;
        ++found;
        if (count >= kMaxEvents) continue;
        eventPositions[count] = eventOffsets[count] = static_cast<float>(i + 1);
        eventWeights[count] = ref[i];
        ++count;
    }
    eventCount = static_cast<float>(count);
    return found;
}

void ReferenceDelayAligner::trackPeak(ReferenceDelayReport *report) {
    int peakLag = 0;
    float peak = std::fabs(response[0]);
    int start = 0;
    while (start < kMaxLag && std::isnan(std::fabs(response[start]))) ++start;
    if (start < kMaxLag) {
        peakLag = start;
        peak = std::fabs(response[start]);
        for (int l = start + 1; l < kMaxLag; ++l) {
            const float a = std::fabs(response[l]);
            if (a > peak) {
                peak = a;
                peakLag = l;
            }
        }
    }
    float total = 0.0f;
    for (int s = 0; s < kMaxLag; s += kRun) {
        const int end = s + kRun < kMaxLag ? s + kRun : kMaxLag;
        float run = 0.0f;
        for (int l = s; l < end; ++l) run += std::fabs(response[l]);
        total += run;
    }
    const float mean = total / static_cast<float>(kMaxLag);
    float estimate, direction;
    peakTracker.stepScalar(peak / (mean + kMeanGuard), &estimate, &direction);
    if (direction == 1.0f) delay = static_cast<float>(peakLag);
    if (report) {
        report->peakLag = peakLag;
        report->peakValue = peak;
        report->peakTrackerEstimate = estimate;
    }
}

// The line is the last kMaxLag reference samples, oldest at `historyStart`,
// followed by this block: the block `d` samples late is read from it, then
// the block takes the place of the oldest samples (no copy of the line).
void ReferenceDelayAligner::delayed(const float *ref, int d, float *out) {
    for (int i = 0; i < kDelayBlock; ++i) {
        const int at = kMaxLag - d + i;
        out[i] = at < kMaxLag ? history[(historyStart + at) % kMaxLag] : ref[at - kMaxLag];
    }
    const int head = historyStart;
    const int firstRun = kMaxLag - head < kDelayBlock ? kMaxLag - head : kDelayBlock;
    std::memcpy(history + head, ref, sizeof(float) * static_cast<size_t>(firstRun));
    std::memcpy(history, ref + firstRun, sizeof(float) * static_cast<size_t>(kDelayBlock - firstRun));
    historyStart = (head + kDelayBlock) % kMaxLag;
}

void ReferenceDelayAligner::process(const float *ref, const float *mics, float *out, ReferenceDelayReport *report) {
    if (initialised != 1) {
        initialised = 1;
        powerTracker.startAt(kPowerStart);
        peakTracker.startAt(kPeakStart);
    }
    bool rising[kDelayBlock], active[kDelayBlock];
    for (int i = 0; i < kDelayBlock; ++i) {
        const float e = ref[i] * ref[i];
        float level, direction;
        powerTracker.stepScalar(e, &level, &direction);
        rising[i] = direction == 1.0f;
        active[i] = e > kActivePower;
    }
    for (float &r : response) r *= kDecay;
    float window[2 * kDelayBlock];
    std::memcpy(window, previousMic, sizeof(previousMic));
    std::memcpy(window + kDelayBlock, mics, sizeof(float) * kDelayBlock);
    std::memcpy(previousMic, mics, sizeof(previousMic));
    accumulateEvents(window);
    ageAndPrune();
    const int32_t added = addEvents(ref, rising, active);
    trackPeak(report);
    delayed(ref, static_cast<int>(delay), out);
    if (report) report->eventsAdded = added;
}

}  // namespace flexbf
