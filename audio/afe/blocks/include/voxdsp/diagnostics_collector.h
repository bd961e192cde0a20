// Gathers the front end's diagnostics of one utterance (SNR at the wake
// word, ERLE, beam selection and merging statistics, states) and of one
// voice call (volume states, SNRs, clipping, bypasses, durations).
#ifndef VOXDSP_DIAGNOSTICS_COLLECTOR_H
#define VOXDSP_DIAGNOSTICS_COLLECTOR_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "voxdsp_export.h"

namespace voxdsp {

constexpr int32_t kDiagBeamSlots = 8;
constexpr int32_t kDiagUnknown = -1000;
constexpr int32_t kVoipNoValue = -200;

// The utterance diagnostics, in report order.
struct AfeDiagValues {
    int32_t snrAtWakeWord = 0, music = 0, tts = 0, alarmTimer = 0, speakerVolume = 0;
    int32_t beamChangeCount = 0, aecDivergenceCount = 0, averageErle = 0;
    int32_t roomDetection = 0, roomDetectionConfidence = 0, micDecayNumMics = 0, micDecayMaxGain = 0;
    int16_t selectedBeam[kDiagBeamSlots] = {};
    int16_t selectedBeamResidency[kDiagBeamSlots] = {};
    int16_t dominantBeamSwitches[kDiagBeamSlots] = {};
    float mergedBeamWeights[kDiagBeamSlots][3] = {};
};

// The call diagnostics the collector provides (the report's first value,
// internal speaker playback, comes from the front end).
struct VoipDiagValues {
    int32_t callDuration = 0, volume = 0, volumeDuration = 0, volumeErle = 0, bypassFlags = 0;
    int32_t firstCallAfterBoot = 0;
    int32_t nearEndSnr = 0, farEndSnr = 0, txSnrAfterNr = 0, rxSnrAfterNr = 0;
    int32_t micClipping = 0, playbackClipping = 0, singleTalkDuration = 0;
};

struct VoipTxFrame {
    bool valid = false;
    int32_t frameLength = 0, sampleRate = 0;
    int32_t volume = 0;
    const float *mic = nullptr;  // the checked microphone channel
    int32_t micSamples = 0;
    float nearEndSnr = kVoipNoValue, txSnrAfterNr = kVoipNoValue, erle = kVoipNoValue;
    bool txAgcBypass = false, txNrBypass = false;
    float doubleTalk = 0.0f;
};

struct VoipRxFrame {
    bool valid = false;
    int32_t frameLength = 0, sampleRate = 0;
    float farEndSnr = kVoipNoValue, rxSnrAfterNr = kVoipNoValue;
    bool rxAgcBypass = false, rxNrBypass = false;
};

class VOXDSP_API DiagnosticsCollector {
public:
    static constexpr int32_t kErleFrames = 512;
    static constexpr int32_t kMinimumValues = 200;

    explicit DiagnosticsCollector(int32_t numBeams);

    // The utterance side is recorded by the microphone path's thread and
    // started, ended and read by the service's command thread.
    void beginAfeDiagnostics();
    void endAfeDiagnostics();
    bool started() const;
    void setTtsState(int32_t tts);
    void setMusic(uint8_t v) { music_ = v; }
    void setAlarmTimer(uint8_t v) { alarmTimer_ = v; }
    void setSpeakerVolume(int32_t v) { speakerVolume_ = v; }
    void setRoomDetection(int32_t mode, int32_t confidence) {
        roomDetection_ = mode;
        roomConfidence_ = confidence;
    }
    void setMicDecay(int32_t numMics, float maxGainDb) {
        micDecayNumMics_ = numMics;
        micDecayMaxGain_ = maxGainDb;
    }

    // wwEnergy, noiseEnergy: a and b; flags: low byte reference active,
    // high byte merge statistics on; weights: the three merge weights.
    void recordUtteranceFrame(float wwEnergy, float noiseEnergy, int32_t beam, bool divergence, float erle,
                              int32_t flags, const float weights[3]);
    void fillAfeDiagData(AfeDiagValues *out);
    int32_t erleAverage() const { return erleAverage_; }
    int32_t numBeams() const { return numBeams_; }

    void beginVoipDiagnostics();
    void endVoipDiagnostics() { voipEnabled_ = false; }
    void recordVoipTx(const VoipTxFrame &frame);
    void recordVoipRx(const VoipRxFrame &frame);
    void recordVoipPlayback(bool valid, const float *samples, int32_t count);
    // 0 ("no data") when no call frame was recorded.
    int fillVoipDiagData(VoipDiagValues *out);

private:
    struct VolumeRun {
        int32_t state, frames, erle;
    };
    struct Sum {
        double sum = 0.0;
        int32_t count = 0;
        void add(float v) {
            if (v == kVoipNoValue) return;
            sum += v;
            ++count;
        }
        int32_t average() const { return count > kMinimumValues ? static_cast<int32_t>(sum / count) : kVoipNoValue; }
    };
    void clearUtterance();
    void clearStates();
    void clearCall();
    void closeVolumeRun();

    int32_t numBeams_;
    mutable std::mutex utteranceLock_;
    bool started_ = false, inUtterance_ = false, firstUtteranceFrame_ = false;
    int32_t currentBeam_ = 100, previousBeam_ = 100;
    int32_t beamChanges_ = 0, runLength_ = 0;
    int32_t selectedBeam_[kDiagBeamSlots], residency_[kDiagBeamSlots];
    bool mergeStats_ = false;
    int32_t dominantSwitches_[kDiagBeamSlots];
    int32_t dominantIndex_ = kDiagUnknown;
    float weightSums_[kDiagBeamSlots][3];
    bool snrTaken_ = false;
    int32_t snrAtWakeWord_ = 0, aecDivergence_ = 0;
    uint8_t music_ = 0, tts_ = 0, alarmTimer_ = 0;
    int32_t speakerVolume_ = 0;
    int32_t erleCount_ = 0;
    double erleSum_ = 0.0;
    int32_t erleAverage_ = kDiagUnknown, averageErle_ = kDiagUnknown;
    int32_t roomDetection_ = kDiagUnknown, roomConfidence_ = kDiagUnknown, micDecayNumMics_ = kDiagUnknown;
    float micDecayMaxGain_ = static_cast<float>(kDiagUnknown);

    bool voipEnabled_ = false, hasData_ = false, firstCallAfterBoot_ = true;
    bool txSeen_ = false, rxSeen_ = false;
    int32_t txRate_ = 16000, rxRate_ = 16000;
    float txFrameSeconds_ = 0.008f, rxFrameSeconds_ = 0.008f;
    std::vector<VolumeRun> runs_;
    int32_t runFrames_ = 0, runState_ = -1;
    Sum runErle_;
    Sum nearEnd_, farEnd_, txSnr_, rxSnr_;
    double micClipSum_ = 0.0, playbackClipSum_ = 0.0;
    int32_t micClipFrames_ = 0, playbackClipFrames_ = 0;
    int64_t rxFrames_ = 0, singleTalkFrames_ = 0;
    int32_t flags_ = 0;
};

}  // namespace voxdsp

#endif
