/*
 * Finds microphones that have become quieter than the others and derives a correcting gain for
 * each. process() smooths the power of each microphone and uses only frames whose loudest smoothed
 * power lies between a floor and a ceiling. After a run of such frames evaluatePeriod() compares
 * each microphone with the loudest ones, and after enough periods decideBuffer() turns the
 * collected differences into gains. Meanwhile recordQuietMaximum() adapts a second, lower ceiling
 * to the levels seen. The counters run down from their configured length.
 */
#include "voxdsp/mic_decay_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {
constexpr float kCeilingQuantile = 0.8f;
float powerOf(float dB) { return std::pow(10.0f, dB / 10.0f); }
}  // namespace

// The adaptive ceiling starts at half the fixed one, about 3 dB below it, until the first history
// is full.
MicDecayDetector::MicDecayDetector(const MicDecayDetectorConfig &config)
    : config_(config), noiseCeilingPower_(powerOf(config.m_noiseCeiling)),
      noiseCeilingLower_(0.5f * noiseCeilingPower_), noiseFloorPower_(powerOf(config.m_noiseFloor)),
      frameCounter_(config.m_framesPeriod), periodCounter_(config.m_framesPeriod),
      bufferCounter_(config.m_bufferPeriod), historyRemaining_(config.m_bufferPeriod) {
    const size_t n = static_cast<size_t>(std::max(config.m_numChannels, 0));
    gain_.assign(n, 1.0f);
    decay_.assign(n, 0.0f);
    framePower_.assign(n, 0.0f);
    smoothed_.assign(n, noiseFloorPower_);
    level_.assign(n, 0.0f);
    diff_.assign(n, 0.0f);
    accumDiff_.assign(n, 0.0f);
    accumCount_.assign(n, 0);
    order_.resize(n);
    history_.assign(static_cast<size_t>(std::max(config.m_bufferPeriod, 0)), 0.0f);
}

// Also restarts the period, so an evaluation needs m_framesPeriod accepted frames in a row.
void MicDecayDetector::restartSmoothing() {
    std::fill(smoothed_.begin(), smoothed_.end(), noiseFloorPower_);
    periodCounter_ = config_.m_framesPeriod;
}

// With hold set the frame is not measured at all; the gains and the differences collected so far
// are kept.
void MicDecayDetector::process(const Frame<float> &mic, bool hold) {
    if (hold) {
        frameCounter_ = config_.m_framesPeriod;
        restartSmoothing();
        return;
    }
    const float a = config_.m_noiseAdaptationFactor;
    const int32_t n = std::min(config_.m_frameLen, mic.length);
    currentMax_ = 0.0f;
    for (size_t i = 0; i < smoothed_.size() && static_cast<int32_t>(i) < mic.channels; ++i) {
        double sum = 0.0;
        for (int32_t j = 0; j < n; ++j) {
            const double x = mic.at(static_cast<int32_t>(i), j);
            sum += x * x;
        }
        framePower_[i] = n > 0 ? static_cast<float>(sum / n) : 0.0f;
        // The factor a is the share of the old value that stays: with 0.9 a new frame counts for a
        // tenth.
        smoothed_[i] = a * smoothed_[i] + (1.0f - a) * framePower_[i];
        currentMax_ = std::max(currentMax_, smoothed_[i]);
    }
    if (!(currentMax_ > noiseFloorPower_ && currentMax_ < noiseCeilingPower_)) {
        frameCounter_ = config_.m_framesPeriod;
        restartSmoothing();
        return;
    }
    // Must come before the test against the lower ceiling. If louder frames were turned away
    // first, the history would hold only values below that ceiling, and it could never rise again.
    recordQuietMaximum();
    if (currentMax_ > noiseCeilingLower_) {
        restartSmoothing();
        return;
    }
    if (--periodCounter_ > 0) return;
    periodCounter_ = config_.m_framesPeriod;
    evaluatePeriod();
    if (bufferCounter_ <= 0) decideBuffer();
}

// Stores the highest power of each m_framesPeriod frames, filling the history from its end down to
// index 0.
void MicDecayDetector::recordQuietMaximum() {
    periodMax_ = std::max(periodMax_, currentMax_);
    if (--frameCounter_ > 0) return;
    frameCounter_ = config_.m_framesPeriod;
    if (history_.empty()) return;
    --historyRemaining_;
    history_[static_cast<size_t>(historyRemaining_)] = periodMax_;
    periodMax_ = 0.0f;
    if (historyRemaining_ > 0) return;
    historyRemaining_ = config_.m_bufferPeriod;
    // Sorting may destroy the order in time, because the whole history is refilled before its next
    // use. With 10 entries the index is 8, the second largest.
    std::sort(history_.begin(), history_.end());
    noiseCeilingLower_ = history_[static_cast<size_t>(static_cast<float>(config_.m_bufferPeriod) * kCeilingQuantile)];
    afeLog("\nnoiseCeilingLower = %.2f dB.\n", static_cast<double>(10.0f * std::log10(noiseCeilingLower_)));
}

// Counts the period even without microphones, so that the buffer still runs out.
void MicDecayDetector::evaluatePeriod() {
    --bufferCounter_;
    const size_t n = smoothed_.size();
    if (n == 0) return;
    for (size_t i = 0; i < n; ++i) level_[i] = 10.0f * std::log10(smoothed_[i]);
    std::iota(order_.begin(), order_.end(), 0);
    // Loudest first; of two equal powers the later microphone comes first.
    std::sort(order_.begin(), order_.end(), [this](int32_t x, int32_t y) {
        if (smoothed_[x] != smoothed_[y]) return smoothed_[x] > smoothed_[y];
        return x > y;
    });
    // The mean of the two loudest keeps the reference from resting on one microphone. Levels of
    // -40, -42 and -50 dB give -41, and the third microphone differs by -9 dB.
    referenceLevel_ = n >= 2 ? 0.5f * (level_[order_[0]] + level_[order_[1]]) : level_[order_[0]];
    for (size_t i = 0; i < n; ++i) {
        diff_[i] = level_[i] - referenceLevel_;
        if (diff_[i] < config_.m_diffThreshold) {
            ++accumCount_[i];
            accumDiff_[i] += diff_[i];
        }
    }
}

// A microphone is corrected only if it fell below the threshold in more than m_accumThreshold
// periods. The gain undoes its mean difference over those periods: -6 dB gives about 2. Sums and
// counts start afresh for the next buffer.
void MicDecayDetector::decideBuffer() {
    bufferCounter_ = config_.m_bufferPeriod;
    uncorrected_ = 0;
    for (size_t i = 0; i < gain_.size(); ++i) {
        if (accumCount_[i] > config_.m_accumThreshold) {
            decayDetected_ = true;
            decay_[i] = accumDiff_[i] / static_cast<float>(accumCount_[i]);
            gain_[i] = 1.0f / std::pow(10.0f, decay_[i] / 20.0f);
        } else {
            gain_[i] = 1.0f;
            ++uncorrected_;
        }
        accumDiff_[i] = 0.0f;
        accumCount_[i] = 0;
    }
    if (uncorrected_ == static_cast<int32_t>(gain_.size())) {
        decayDetected_ = false;
        return;
    }
    char line[kAfeLogBufferSize];
    int used = std::snprintf(line, sizeof line, "\nMic decay detected. ");
    // snprintf returns the length it wanted to write, so used can pass the end of the line. The
    // loop must stop then, or the remaining size would wrap around to a huge number.
    for (size_t i = 0; i < gain_.size() && used > 0 && used < static_cast<int>(sizeof line); ++i) {
        if (decay_[i] < config_.m_diffThreshold)
            used += std::snprintf(line + used, sizeof line - static_cast<size_t>(used), "Mic %d: %.2f dB. ",
                                  static_cast<int>(i), static_cast<double>(decay_[i]));
    }
    afeLog("%s\n", line);
}

// The destination needs room for one float per configured microphone; null is ignored.
void MicDecayDetector::getGains(float *destination) const {
    if (destination != nullptr) std::copy(gain_.begin(), gain_.end(), destination);
}

// Returns minus infinity if there are no microphones, and 0 dB if none is corrected.
float MicDecayDetector::getMaxGain_dB() const {
    float best = -INFINITY;
    for (float g : gain_) best = std::max(best, 20.0f * std::log10(g));
    return best;
}

int32_t MicDecayDetector::getNumCorrectedMics() const {
    if (!decayDetected_) return 0;
    // The exact comparison works because decideBuffer() stores exactly 1.0f for an uncorrected
    // microphone.
    return static_cast<int32_t>(std::count_if(gain_.begin(), gain_.end(), [](float g) { return g != 1.0f; }));
}

}  // namespace voxdsp
