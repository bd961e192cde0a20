/*
 * Follows levels over time in three independent ways: an envelope with separate rise and fall
 * speeds, a minimum over a sliding window, and a feature value compared with its own background
 * level. State carries over between calls, so a signal may be split into calls of different
 * lengths without changing the result. The feature tracker takes one value per update; its ratio
 * is then steered by a vote from the caller and reuses the value that the update stored, so the
 * update has to come first.
 */
#include "flexbf/activity_trackers.h"

#include <algorithm>
#include <cfloat>

namespace voxdsp {
namespace {
// Warm-up ends after 124 counted updates, because the counter starts at 1 and has to exceed this
// value.
constexpr int32_t kWarmFrames = 124;
constexpr int32_t kMinimumRefresh = 124;
}  // namespace

void EnvelopeFollower::init(double rise, double fall, double hold, int32_t holdCount) {
    riseCoefficient_ = rise;
    fallCoefficient_ = fall;
    holdCoefficient_ = hold;
    holdCount_ = holdCount;
    state_ = 0;
    runLength_ = 0;
}

void EnvelopeFollower::setState(double value, int32_t runLength) {
    state_ = value;
    runLength_ = runLength;
}

// Counts consecutive rising samples, and the sample that reaches holdCount_ uses the hold
// coefficient and restarts the count. With a hold count of 3, samples 3, 6 and 9 of an unbroken
// rise use it. An equal or lower sample breaks the run and takes the fall coefficient.
void EnvelopeFollower::processRiseHold(const double *in, double *out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const double x = in[i];
        const bool rising = x > state_;
        runLength_ = rising ? runLength_ + 1 : 0;
        double c = riseCoefficient_;
        if (runLength_ >= holdCount_) {
            c = holdCoefficient_;
            runLength_ = 0;
        }
        state_ = rising ? c * x + (1 - c) * state_ : fallCoefficient_ * x + (1 - fallCoefficient_) * state_;
        out[i] = state_;
    }
}

// The mirror case: the hold coefficient replaces the fall coefficient at every holdCount_-th
// consecutive falling sample, while rises use one fixed speed.
void EnvelopeFollower::processFallHold(const double *in, double *out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const double x = in[i];
        const bool falling = x < state_;
        runLength_ = falling ? runLength_ + 1 : 0;
        double c = fallCoefficient_;
        if (runLength_ >= holdCount_) {
            c = holdCoefficient_;
            runLength_ = 0;
        }
        state_ = x > state_ ? riseCoefficient_ * x + (1 - riseCoefficient_) * state_ : c * x + (1 - c) * state_;
        out[i] = state_;
    }
}

void MinimumTracker::init(int32_t windowLength, int32_t subWindowCount) {
    windowLength_ = windowLength;
    subWindowCount_ = std::max(subWindowCount, 1);  // step 1 reads the first sub-window
    subMinima_.assign(static_cast<size_t>(subWindowCount_), 0.0);
    subPositions_.assign(static_cast<size_t>(subWindowCount_), 0);
    // The largest double lets the first ordinary sample become the minimum.
    minimum_ = DBL_MAX;
    age_ = current_ = position_ = 0;
    // Integer division: a window of 10 in 3 sub-windows gives a length of 3.
    subWindowLength_ = windowLength / subWindowCount_;
}

void MinimumTracker::destroy() {
    subMinima_.clear();
    subPositions_.clear();
}

// Keeps the current minimum with its age, plus a ring of sub-window minima as successors. The ring
// avoids storing or rescanning the whole window when the minimum expires.
void MinimumTracker::process(const double *in, double *out, int32_t n) {
    const int32_t u = subWindowCount_, v = subWindowLength_;
    for (int32_t i = 0; i < n; ++i) {
        const double x = in[i];
        // The minimum has left the window, so the smallest sub-window minimum takes over; on a tie
        // the lower index wins.
        if (age_ > windowLength_) {
            int32_t best = 0;
            minimum_ = subMinima_[0];
            for (int32_t j = 1; j < u; ++j)
                if (minimum_ > subMinima_[j]) {
                    minimum_ = subMinima_[j];
                    best = j;
                }
            // The ring distance wraps: with 4 sub-windows, best 3 and current 1, the successor
            // lies 4 - 3 + 1 = 2 sub-windows back.
            if (current_ < best)
                age_ = v * (u - best + current_) - subPositions_[best];
            else if (current_ > best)
                age_ = v * (current_ - best) - subPositions_[best];
            else
                age_ = age_ + v + 1 - subPositions_[best];
            age_ = age_ + subPositions_[current_] + 1;
        }
        // A lower sample outlives everything before it, so the ring is discarded and refilled from
        // here. An equal sample does not restart the age.
        if (x < minimum_) {
            minimum_ = x;
            age_ = 0;
            std::fill(subMinima_.begin(), subMinima_.end(), 0.0);
            std::fill(subPositions_.begin(), subPositions_.end(), 0);
            current_ = position_ = 0;
        } else {
            ++age_;
        }
        // Entering the next slot overwrites the oldest sub-window, and this sample becomes its
        // first minimum.
        if (position_ > v) {
            current_ = current_ == u - 1 ? 0 : current_ + 1;
            subMinima_[current_] = x;
            subPositions_[current_] = 0;
            position_ = 0;
        }
        // The first sample after a new minimum must replace the cleared 0.0 outright; a positive
        // sample would not pass the comparison below and the zero would remain as a false minimum.
        if (age_ == 1) {
            subMinima_[current_] = x;
            subPositions_[current_] = 0;
        } else if (x < subMinima_[current_]) {
            subMinima_[current_] = x;
            subPositions_[current_] = position_;
        }
        ++position_;
        out[i] = minimum_;
    }
}

// Also zeroes ratioThreshold_. Until it is set again, the decision after warm-up amounts to fast_
// > 0.
void FeatureTracker::reset() {
    heldFast_ = 0;
    minimumCount_ = 0;
    decision_ = 0;
    warmCount_ = 1;
    minimum_ = slow_ = fast_ = input_ = activeAverage_ = inactiveAverage_ = ratio_ = ratioThreshold_ = 0;
    warmAverage_ = activeLevel_ = level_ = 0;
    first_ = 1;
    decisionBits_ = 0;
    std::fill(history_, history_ + 16, 0.0f);
}

void FeatureTracker::update(float x) {
    input_ = x;
    if (first_ == 1) {
        // Seeding with the first value spares the averages a slow climb from zero.
        slow_ = minimum_ = fast_ = x;
        first_ = 0;
    } else {
        fast_ = 0.88255394f * fast_ + 0.117446065f * x;
        // Rises cover 64 % of the distance per update, falls only 0.4 %.
        slow_ = x > slow_ ? 0.36f * slow_ + 0.64f * x : 0.996f * slow_ + 0.004000008f * x;
        if (fast_ < minimum_) {
            minimum_ = 0.6671289f * fast_ + 0.33287108f * minimum_;
            heldFast_ = fast_;
            minimumCount_ = 0;
        } else {
            // After 125 updates without a new minimum, the next one pulls level_ two thirds of the
            // way to the fast average held at the last minimum.
            if (minimumCount_ > kMinimumRefresh) {
                minimumCount_ = 0;
                level_ = 0.6671289f * heldFast_ + 0.33287108f * level_;
            } else {
                ++minimumCount_;
            }
            minimum_ = 0.9964862f * minimum_ + 0.003513813f * fast_;
        }
        if (warmCount_ > kWarmFrames) {
            decision_ = fast_ > ratioThreshold_ * level_;
        } else {
            // Only updates whose input lies below the fast average count, so a steadily rising
            // input does not advance the warm-up. Meanwhile level_ is overwritten, which cancels
            // the refresh above.
            if (fast_ > x) ++warmCount_;
            warmAverage_ = 0.995f * warmAverage_ + 0.004999995f * x;
            activeLevel_ = 2.0f * warmAverage_;
            level_ = warmAverage_;
            decision_ = 0;
        }
    }
    float sum = 0.0f;
    for (int i = 0; i < 15; ++i) history_[i] = history_[i + 1];
    // After the shift, and before x is stored, slots 4 to 11 hold the inputs from 11 to 4 updates
    // ago.
    for (int i = 4; i < 12; ++i) sum += history_[i];
    delayedAverage_ = sum / 8.0f;
    history_[15] = x;
    // Bit 0 stays clear after the shift, so the 16 bits hold the latest 15 decisions. level_
    // adapts only when all of them were inactive, a stretch that covers every input in the delayed
    // average.
    decisionBits_ = static_cast<uint16_t>((decisionBits_ | (decision_ == 1 ? 1u : 0u)) << 1);
    if (decisionBits_ == 0) level_ = 0.995f * level_ + 0.004999995f * delayedAverage_;
}

// A clear vote moves one average by 20 % of the distance; a vote from 0.3 up to 0.6 moves both by
// 1 %, so doubtful input hardly changes the ratio.
void FeatureTracker::updateRatio(float vote) {
    const float u = input_;
    if (vote >= 0.6f) {
        activeAverage_ = 0.8f * activeAverage_ + 0.19999999f * u;
    } else if (vote >= 0.3f) {
        activeAverage_ = 0.99f * activeAverage_ + 0.00999999f * u;
        inactiveAverage_ = 0.99f * inactiveAverage_ + 0.00999999f * u;
    } else {
        inactiveAverage_ = 0.8f * inactiveAverage_ + 0.19999999f * u;
    }
    // Without any inactive level the ratio is tiny rather than a division by zero.
    ratio_ = inactiveAverage_ > 0.0f ? activeAverage_ / inactiveAverage_ : 1e-6f;
}

}  // namespace voxdsp
