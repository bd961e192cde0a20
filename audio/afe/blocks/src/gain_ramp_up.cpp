/*
 * Raises the gain of a signal from near silence to unity after a start or a reset, with an
 * optional delay first. The constructor turns two configurations into parameter sets and reset()
 * loads one of them. process() counts down the delay, then the ramp, while rebuildGains() supplies
 * one gain per sample. Once the ramp is over, frames are copied unchanged until the next reset().
 */
#include "voxdsp/gain_ramp_up.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr float kTarget = 1.0f;
constexpr float kFloorDb = -90.0f;
constexpr double kRiseFactor = -2.2;

}  // namespace

GainRampUp::GainRampUp(const GainRampUpConfig &config, int32_t channels, int32_t frameLength, int32_t samplingRate)
    : m_channels(std::max(channels, 0)),
      m_frameLength(std::max(frameLength, 0)),
      m_rate(samplingRate),
      m_gains(static_cast<size_t>(std::max(frameLength, 0)), 0.0f) {
    m_normal = makeSet(config.m_rampMode, config.m_alphaTimeMs, config.m_gainInitdB, config.m_delayCounter);
    m_reboot =
        makeSet(config.rebootRampMode, config.rebootAlphaTimeMs, config.m_rebootGainInitdB, config.rebootDelayCounter);
    reset();
}

// Durations become whole frames, rounded down: 128 samples at 16000 Hz last 8 ms, so a delay of
// 100 ms gives 12 frames.
GainRampUp::RampSet GainRampUp::makeSet(int32_t mode, float timeMs, float gainDb, float delayMs) const {
    RampSet set;
    set.mode = mode;
    const double frameMs = m_rate > 0 ? static_cast<double>(m_frameLength) / m_rate * 1000.0 : 0.0;
    set.delayFrames = frameMs > 0 ? static_cast<int32_t>(delayMs / frameMs) : 0;
    // Only a configured gain below −90 dB is taken as it stands.
    set.initialGain = static_cast<float>(std::pow(10.0, (gainDb < kFloorDb ? gainDb : kFloorDb) * 0.05));
    const double seconds = timeMs / 1000.0;
    // After rate · seconds steps the distance left to unity is exp(−2.2), about 0.11 of the
    // initial one.
    set.alpha = m_rate > 0 && seconds > 0 ? static_cast<float>(1.0 - std::exp((kRiseFactor / m_rate) / seconds)) : 1.0f;
    const int32_t nominal = frameMs > 0 ? static_cast<int32_t>(timeMs / frameMs) : 0;
    set.rampFrames = 2 * nominal;
    set.linearStep = nominal > 0 && m_frameLength > 0
                         ? (kTarget - set.initialGain) / static_cast<float>(m_frameLength * nominal)
                         : kTarget;
    return set;
}

void GainRampUp::reset() {
    // process() clears m_firstCall, so a reset that follows it loads the normal set.
    if (m_firstCall) {
        m_active = m_reboot;
        afeLog("Skipping GainRampUp Reset for first call after reboot and using Reboot Gain Ramp parameters\n");
    } else {
        m_active = m_normal;
        afeLog("GainRampUp Reset \n");
    }
    m_rampFrames = m_active.rampFrames;
    m_delayFrames = m_active.delayFrames;
    m_gain = m_active.initialGain;
    std::fill(m_gains.begin(), m_gains.end(), m_gain);
}

void GainRampUp::rebuildGains() {
    if (m_gains.empty()) return;
    // Each frame starts on the gain the last one ended with: from 0.5 with a linear step of 0.1,
    // four samples get 0.5, 0.6, 0.7 and 0.8, and the next frame begins at 0.8.
    m_gains[0] = m_gain;
    for (size_t j = 1; j < m_gains.size(); ++j) {
        const float previous = m_gains[j - 1];
        m_gains[j] = m_active.mode == kLinear ? std::min(previous + m_active.linearStep, kTarget)
                                              : (1.0f - m_active.alpha) * previous + m_active.alpha * kTarget;
    }
    m_gain = m_gains.back();
}

void GainRampUp::process(const Frame<float> &in, Frame<float> &out) {
    m_firstCall = false;
    const int32_t channels = std::min({m_channels, in.channels, out.channels});
    const int32_t length = std::min({m_frameLength, in.capacity, out.capacity});
    if (bypass || m_rampFrames <= 0) {
        if (&in != &out)
            for (int32_t c = 0; c < channels; ++c)
                for (int32_t j = 0; j < length; ++j) out.at(c, j) = in.at(c, j);
        return;
    }
    // During the delay m_gains still holds the initial gain that reset() filled in.
    if (m_delayFrames > 0) {
        --m_delayFrames;
    } else {
        --m_rampFrames;
        if (m_gain < kTarget) rebuildGains();
        // Ends the ramp early. This frame is still multiplied by m_gains; the next one is copied.
        if (m_gain >= kTarget) m_rampFrames = 0;
    }
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t j = 0; j < length; ++j) out.at(c, j) = in.at(c, j) * m_gains[j];
}

}  // namespace voxdsp
