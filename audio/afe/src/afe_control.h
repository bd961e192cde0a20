// What the service sets and asks while frames flow: the device state the
// control operations keep, the values the reports read and the report-side
// blocks (arbitration VADs, spectral features, diagnostics collector).
#ifndef VOXDSP_AFE_CONTROL_H
#define VOXDSP_AFE_CONTROL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "voxdsp/afe_diagnostics_records.h"
#include "voxdsp/audio_front_end.h"
#include "voxdsp/diagnostics_collector.h"
#include "voxdsp/esp_features.h"
#include "voxdsp/filter_bank.h"
#include "voxdsp/frame.h"
#include "voxdsp/vad.h"

namespace voxdsp {

// Energies of one arbitration report.
struct ArbitrationData {
    int32_t sequence = 0;
    int32_t wakewordEnergy = 0;
    int32_t ambientEnergy = 0;
};

// The VoIP bypass parameters the service sets and reads by identifier.
enum VoipParamId : int32_t { kVoipTxAgc = 4, kVoipRxAgc = 8, kVoipTxNr = 16, kVoipRxNr = 32 };

// The microphone path's values of the running utterance that go to the
// diagnostics with every sub-block; an utterance's end starts them afresh.
struct UtteranceValues {
    static constexpr float kNoReferenceLevel = -1000.0f;
    static constexpr int32_t kNoBeam = 100;

    float referenceLevelDb = kNoReferenceLevel;
    int32_t subBlocks = 0;  // sub-blocks recorded in the utterance
    int32_t selectedBeam = kNoBeam;
};

struct AfeControl {
    static constexpr int32_t kUspdContent = 0;
    static constexpr int32_t kUspdMute = 3;
    static constexpr int32_t kUspdVolume = 4;
    static constexpr int32_t kOxaNone = 0xffff;
    static constexpr int32_t kAllChannels = -1;

    // Content and modes.
    int32_t playbackCount = 0;
    bool inPlayback = false, inMusic = false, inAlarm = false, inMusicAlarm = false, inTTS = false;
    bool utteranceActive = false;
    int32_t tapState = 0;
    int32_t inVoIP = 0;
    int32_t micMuted = 0;
    int32_t ndvcContentMode = 1;
    int32_t avlMode = 0, avlContentType = 0;
    bool musicAvl = false;
    int32_t volumeIndex = 0, actualVolumeDb = 0, ndvcVolume = 0;
    bool asrResHighVolume = false;  // the volume is at or above the ASR RES's threshold
    int32_t oxaMode = 0, oxaConfigState = 0;
    bool inTupleMode = false;
    int32_t voiceMessaging = 0;
    int32_t activeInputSource = 0;
    int32_t crossoverChannel = kAllChannels;  // the channel a content-less crossover entry sets
    std::vector<int32_t> araReferenceBeams;
    bool ndvcFreeze = false, ndvcFreezeChanged = false;
    AfeCallback ndvcFreezeCallback;
    int32_t *ndvcFreezeResult = nullptr;

    // Reports.
    float referenceAudioLevelDb = 0.0f, oneMicReferenceAudioLevelDb = 0.0f;
    bool oneMicMode = false, reportGains = false;
    float pgaGainDb = 0.0f, adcGainDb = 0.0f, afeInputGainDb = 0.0f, afeOutputGainDb = 0.0f;
    bool arbitrationConfigured = false;
    int32_t oneMicChannel = 0;
    std::unique_ptr<MultiChannelVad> bestToListen, bestToAnswer;
    std::unique_ptr<EspFeatureExtraction> features;
    std::unique_ptr<DiagnosticsCollector> diagnostics;
    bool diagnosticsActive = false;
    UtteranceValues utterance;
    // The arbitration measurement's own synthesis and frames.
    std::unique_ptr<SynthesisFront> arbitrationSynthesis;
    SBFrame arbitrationSB;
    Frame<float> arbitrationTime, arbitrationFrame;

    // Calls.
    int32_t voipDeviceType = 0;
    bool voipDiagnosticsRead = false;
    bool voipDiagnosticsMuted = false;  // a mute keeps the call's frames out of its diagnostics
    VoipDiagnosticsData voipRecord;
    int32_t internalSpeakerPlayback = 1;
    uint8_t rxNrBypass = 0;  // the receive-side noise reduction bypass
    int32_t diagnosticsVolume = 0;  // the volume the call diagnostics start from
    std::string debugText;
};

}  // namespace voxdsp

#endif
