// Tells whether the room is acoustically quiet (state 1) or not (state 0),
// so that the device may enter its low-power listening mode: the variance
// of the high-passed first microphone's frame level, with a hangover; a
// second variant runs on the linear RMS. The service can be told of every
// state change and, periodically, of the time spent in each state.
#ifndef VOXDSP_LOW_POWER_SOUND_DETECTOR_H
#define VOXDSP_LOW_POWER_SOUND_DETECTOR_H

#include <cstdint>
#include <functional>

#include "voxdsp/conf_detector_eq.h"
#include "voxdsp/frame.h"
#include "voxdsp/parametric_eq.h"
#include "voxdsp_export.h"

namespace voxdsp {

// The usage record handed to the metric callback: six unsigned 32-bit
// counts of seconds, in this order.
struct LpmsdMetrics {
    uint32_t secondsState1 = 0;
    uint32_t secondsState0 = 0;
    uint32_t secondsV2State1 = 0;
    uint32_t secondsV2State0 = 0;
    uint32_t secondsEventOff = 0;
    uint32_t secondsEventOn = 0;
};
static_assert(sizeof(LpmsdMetrics) == 24, "six 32-bit counts");

using LpmsdCallback = std::function<void()>;

class VOXDSP_API LowPowerModeSoundDetector {
public:
    static constexpr float kSilentLevel = -90.0f;

    LowPowerModeSoundDetector(const LowPowerModeSoundDetectorConfig &config, const ConfParametricEQ &highPass,
                              int32_t frameLength, int32_t samplingRate);

    uint8_t process(const Frame<float> &mic);

    int registerMetricCallback(const LpmsdCallback &callback, LpmsdMetrics *result);
    int unregisterMetricCallback();
    int registerStateChangeCallback(const LpmsdCallback &callback, uint8_t *result);
    int unregisterStateChangeCallback();

    // The v2 state when v2 runs in shadow mode, else the state.
    uint8_t reportedState() const { return config_.enableV2 && config_.shadowModeV2 ? stateV2_ : state_; }
    uint8_t state() const { return state_; }
    uint8_t stateV2() const { return stateV2_; }
    bool debugEnabled() const { return config_.m_enableDebug; }

    void setMuted(bool flag) { muted_ = flag; }
    void setPlaybackPresent(bool flag) { playback_ = flag; }
    void setVoiceCallMode(bool flag) { voiceCall_ = flag; }
    void setDiagnosticsRunning(bool flag) { diagnostics_ = flag; }
    void setAcousticEventState(bool flag) { acousticEvent_ = flag; }

    float lastLevel() const { return level_; }
    uint32_t framesPerSecond() const { return fps_; }
    int32_t hangoverFrames() const { return hangoverFrames_; }
    int32_t metricPeriodFrames() const { return metricPeriod_; }

private:
    bool gated();
    void runLevelDetector(float energy);
    void runRmsDetector(float energy);
    void updateStatistics();
    void reportMetrics();

    LowPowerModeSoundDetectorConfig config_;
    int32_t frameLength_;
    uint32_t fps_;
    int32_t hangoverFrames_;
    int32_t metricPeriod_;
    Frame<float> work_;
    ParametricEQ highPass_;
    bool muted_ = false, playback_ = false, voiceCall_ = false, diagnostics_ = false, acousticEvent_ = false;
    float level_ = 0.0f;
    float mean_ = 0.0f, secondMoment_ = 0.0f;
    float meanV2_ = 0.0f, secondMomentV2_ = 0.0f;
    uint8_t state_ = 0, stateV2_ = 0, previous_ = 0;
    int32_t hangover_ = 0, hangoverV2_ = 0;
    uint32_t counts_[6] = {};
    int32_t metricCountdown_;
    LpmsdCallback metricCallback_;
    LpmsdMetrics *metricResult_ = nullptr;
    LpmsdCallback stateCallback_;
    uint8_t *stateResult_ = nullptr;
};

}  // namespace voxdsp

#endif
