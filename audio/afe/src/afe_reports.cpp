// The reports: arbitration and spectral-feature JSON texts, latencies, the
// utterance and call diagnostics, the VoIP bypass parameters by identifier,
// and the report-side rows of the build.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "afe_control.h"
#include "afe_detectors.h"
#include "downlink_path.h"
#include "generic_afe.h"
#include "mic_path.h"
#include "playback_path.h"
#include "room_adaptation.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/conf_arbitration.h"

namespace voxdsp {
namespace {

enum ReportRow { kRowVad = 117, kRowEspFeatures = 118 };

constexpr const char *kArbitrationTag = "ASP_CMD_REQUEST_ARBITRATION_DATA_JSON";
constexpr const char *kFeaturesTag = "ASP_CMD_REQUEST_AUDIO_FEATURES";
constexpr int32_t kMaxVolume = 100;

float dbToLinear(float db) { return std::pow(10.0f, db / 20.0f); }

// The detector's name of a room mode; empty for a mode it has no name for.
const char *roomModeName(const RoomPositionDetector &room, int32_t mode) {
    for (const auto &entry : room.positionNames())
        if (entry.second == mode) return entry.first.c_str();
    return "";
}

// Appends formatted steps to a caller's buffer; the first step that fails
// or does not fit stops the writing, and the text stays terminated.
class BoundedWriter {
public:
    BoundedWriter(char *buffer, int32_t size, const char *tag, const char *errorSep)
        : buffer_(buffer), size_(size), tag_(tag), sep_(errorSep) {
        buffer_[0] = '\0';
    }

    __attribute__((format(printf, 2, 3))) bool step(const char *format, ...) {
        if (stopped_) return false;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer_ + used_, static_cast<size_t>(size_ - used_), format, args);
        va_end(args);
        if (n < 0) {
            vizivOraLog("%s, JSON write error. Returned %d%s\n", tag_, n, sep_);
            stopped_ = true;
            return false;
        }
        if (n >= size_ - used_) {
            vizivOraLog("%s, JSON buffer overflowed. Output Truncated. Returned %d%s\n", tag_, n, sep_);
            used_ = size_ - 1;
            stopped_ = true;
            return false;
        }
        used_ += n;
        return true;
    }

private:
    char *buffer_;
    int32_t size_;
    int32_t used_ = 0;
    const char *tag_;
    const char *sep_;
    bool stopped_ = false;
};

}  // namespace

bool GenericAFE::buildReportRow(int32_t row, JsonNode *node, bool *built) {
    if (!node) return true;
    AfeControl &c = controlState();
    switch (row) {
    case kRowVad: {
        ConfDeviceArbitration record;
        parseDeviceArbitration(node, &record);
        c.bestToListen.reset(new MultiChannelVad(1, m_frameLen));
        c.bestToAnswer.reset(new MultiChannelVad(1, m_frameLen));
        for (MultiChannelVad *vad : {c.bestToListen.get(), c.bestToAnswer.get()})
            vad->setOutputScales(dbToLinear(record.voiceGain_dB), dbToLinear(record.ambientGain_dB));
        c.arbitrationConfigured = true;
        c.oneMicChannel = record.oneMicChNum;
        if (micPath) micPath->oneMicChannel = record.oneMicChNum;
        c.reportGains = record.setupSystemGain;
        c.pgaGainDb = record.pgaGain_dB;
        c.adcGainDb = record.adcGain_dB;
        c.afeInputGainDb = record.afeInputGain_dB;
        c.afeOutputGainDb = record.afeOutputGain_dB;
        c.referenceAudioLevelDb = record.referenceAudioLevelOutputInDb;
        c.oneMicReferenceAudioLevelDb = record.referenceOneMicAudioLevelOutputInDb;
        break;
    }
    case kRowEspFeatures: {
        bool bypass = false;
        parseEspBypass(node, &bypass);
        c.features.reset(new EspFeatureExtraction(m_frameLen, bypass));
        break;
    }
    default:
        return true;
    }
    *built = true;
    return true;
}

void GenericAFE::finishReports() {
    controlState().diagnostics.reset(new DiagnosticsCollector(std::max(m_nBeams, 1)));
    buildArbitrationStage();
}

void GenericAFE::wakewordStartDetected() { vizivOraLog("WW Start Detected \n"); }
void GenericAFE::wakewordEndDetected() { vizivOraLog("WW End Detected \n"); }

void GenericAFE::getArbitrationData(ArbitrationData *out) {
    if (out == nullptr) return;
    const MultiChannelVad *vad = controlState().bestToListen.get();
    if (!vad) {
        vizivOraLog("::getArbitrationData() VAD for Best to Listen not instantiated, check the .cfg file\n");
        return;
    }
    VadMetrics metrics;
    vad->getMetrics(&metrics);
    *out = ArbitrationData{metrics.reserved, metrics.speechLevel, metrics.noiseLevel};
    vizivOraLog("BtoL_wakewordEnergy=%d BtoL_ambientEnergy=%d\n", out->wakewordEnergy, out->ambientEnergy);
}

void GenericAFE::getArbitrationDataBestToAnswer(ArbitrationData *out) {
    if (out == nullptr) return;
    const MultiChannelVad *vad = controlState().bestToAnswer.get();
    if (!vad) {
        vizivOraLog("::getArbitrationData() VAD for Best to Answer not instantiated, check the .cfg file\n");
        return;
    }
    VadMetrics metrics;
    vad->getMetrics(&metrics);
    *out = ArbitrationData{metrics.reserved, metrics.speechLevel, metrics.noiseLevel};
    vizivOraLog("BtoA_wakewordEnergy=%d BtoA_ambientEnergy=%d\n", out->wakewordEnergy, out->ambientEnergy);
}

void GenericAFE::getArbitrationDataChecked(ArbitrationData *out) {
    if (out) getArbitrationData(out);
}

int32_t GenericAFE::getBestToListenSequence() {
    const MultiChannelVad *vad = controlState().bestToListen.get();
    if (!vad) return 0;
    VadMetrics metrics;
    vad->getMetrics(&metrics);
    return metrics.reserved;
}

int32_t GenericAFE::getBestToAnswerSequence() {
    const MultiChannelVad *vad = controlState().bestToAnswer.get();
    if (!vad) return 0;
    VadMetrics metrics;
    vad->getMetrics(&metrics);
    return metrics.reserved;
}

void GenericAFE::resetArbitration() {
    AfeControl &c = controlState();
    if (c.bestToListen) c.bestToListen->reset();
    if (c.bestToAnswer) c.bestToAnswer->reset();
    if (c.features) c.features->reset();
}

void GenericAFE::getArbitrationFeatures(ArbitrationFeatures *out) {
    if (out == nullptr) return;
    if (!controlState().arbitrationConfigured || !micPath || !micPath->aec) {
        *out = ArbitrationFeatures();
        return;
    }
    VadInfo info;
    setFlagValue(1, &info.valid);
    getVADInfo(&info);
    *out = info;
}

void GenericAFE::setSystemPGAGain(float gainDb) {
    AfeControl &c = controlState();
    vizivOraLog("ARBITRATION: Setting system PGA Gain from %0.2f to %0.2f reported by the system API \n",
                static_cast<double>(c.pgaGainDb), static_cast<double>(gainDb));
    c.pgaGainDb = gainDb;
}

void GenericAFE::setSystemADCGain(float gainDb) {
    AfeControl &c = controlState();
    vizivOraLog("ARBITRATION: Setting system ADC Gain from %0.2f to %0.2f reported by the system API \n",
                static_cast<double>(c.adcGainDb), static_cast<double>(gainDb));
    c.adcGainDb = gainDb;
}

void GenericAFE::getArbitrationDataJSON(char *buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) {
        vizivOraLog("%s, JSON write error. Returned %d \n", kArbitrationTag, -1);
        return;
    }
    wakewordEndDetected();
    AfeControl &c = controlState();
    ArbitrationData listen, answer;
    getArbitrationData(&listen);
    if (c.oneMicMode) getArbitrationDataBestToAnswer(&answer);
    BoundedWriter w(buffer, size, kArbitrationTag, " ");
    bool ok = w.step("{\"sequenceID\":%d,\"voiceEnergy\":%d,\"ambientEnergy\":%d", listen.sequence,
                     listen.wakewordEnergy, listen.ambientEnergy);
    if (ok && c.oneMicMode)
        ok = w.step(",\"voiceEnergy_BToA\":%d,\"ambientEnergy_BToA\":%d", answer.wakewordEnergy, answer.ambientEnergy);
    if (ok && c.reportGains)
        ok = w.step(",\"PGA_Gain\":%0.2f,\"ADC_Gain\":%0.2f,\"AFE_Input_Gain\":%0.2f,\"AFE_Output_Gain\":%0.2f",
                    static_cast<double>(c.pgaGainDb), static_cast<double>(c.adcGainDb),
                    static_cast<double>(c.afeInputGainDb), static_cast<double>(c.afeOutputGainDb));
    if (ok && c.referenceAudioLevelDb < 0.0f)
        ok = w.step(",\"referenceAudioLevelOutputInDb\":%0.2f", static_cast<double>(c.referenceAudioLevelDb));
    if (ok) w.step("}");
    vizivOraLog("%s, %s \n", kArbitrationTag, buffer);
}

void GenericAFE::getAudioFeaturesJSON(char *buffer, int32_t size) {
    AfeControl &c = controlState();
    if (!c.features) {
        vizivOraLog("%s, JSON write error. m_EspFeatureExtraction has not been setup!\n", kFeaturesTag);
        return;
    }
    if (buffer == nullptr || size <= 0) {
        vizivOraLog("%s, JSON write error. Returned %d\n", kFeaturesTag, -1);
        return;
    }
    float values[EspFeatureExtraction::kBands] = {};
    int32_t count = 0;
    c.features->getFeatures(values, &count);
    count = std::min(std::max(count, 1), EspFeatureExtraction::kBands);
    BoundedWriter w(buffer, size, kFeaturesTag, "");
    bool ok = w.step("{\"configurations\":{\"referenceAudioLevelOutputInDb\":%0.2f,"
                     "\"oneMicReferenceAudioLevelOutputInDb\":%0.2f},",
                     static_cast<double>(c.referenceAudioLevelDb), static_cast<double>(c.oneMicReferenceAudioLevelDb));
    if (ok)
        ok = w.step(c.oneMicMode ? "\"payload\":{\"oneMicSpectralFeaturesInDb\":["
                                 : "\"payload\":{\"multiMicSpectralFeaturesInDb\":[");
    for (int32_t i = 0; ok && i < count - 1; ++i) ok = w.step("%0.2f,", static_cast<double>(values[i]));
    if (ok) w.step("%0.2f]}}", static_cast<double>(values[count - 1]));
    vizivOraLog("%s, %s\n", kFeaturesTag, buffer);
}

void GenericAFE::calculateMeanSquared(Frame<float> &in, Frame<float> &out) {
    if (in.length <= 0) {
        vizivOraLog("calculateMeanSquared: Frame length is 0, processing skipped.\n");
        return;
    }
    if (out.channels <= 0 || out.data == nullptr || in.data == nullptr) return;
    const float length = static_cast<float>(in.length);
    float largest = 0.0f;
    for (int32_t ch = 0; ch < in.channels; ++ch) {
        float sum = 0.0f;
        for (int32_t j = 0; j < in.length; ++j) sum += in.at(ch, j) * in.at(ch, j);
        largest = std::max(largest, sum);
        if (out.channels > 1 && ch < out.channels) out.at(ch, 0) = sum / length;
    }
    if (out.channels == 1) out.at(0, 0) = largest / length;
}

void GenericAFE::getPlaybackPowerMeanSquared(float, Frame<float> &out) {
    // Without the playback power analyser its frame stays empty.
    Frame<float> empty;
    calculateMeanSquared(empty, out);
}

// The playback signal power meter's RMS of the first `count` channels.
void GenericAFE::getPlaybackPowerInfo(float *values, int32_t count) {
    if (values == nullptr || count <= 0 || !playbackPath || !playbackPath->signalPower) return;
    if (count > playbackPath->outChannels) return;
    const PlaybackSignalPower &meter = *playbackPath->signalPower;
    for (int32_t c = 0; c < count; ++c) values[c] = meter.rms(c);
}

// The microphone level gate's smoothed power of its loudest microphone, as
// an RMS amplitude.
float GenericAFE::getMicRMSLevel() {
    if (!micPath || !micPath->micGateEnabled || micPath->micEnergy.empty()) return 0.0f;
    const std::vector<float> &energy = micPath->micEnergy;
    return std::sqrt(std::max(*std::max_element(energy.begin(), energy.end()), 0.0f));
}

// The serial adaptive reference path's selector while that path exists,
// otherwise the microphone path's own.
const float *GenericAFE::getBeamSelectorState() {
    const MicPathExtras *x = micExtrasIfAny();
    const BeamSelector *selector = x && x->serialAra && x->araSelector ? x->araSelector.get() : nullptr;
    if (!selector && micPath) selector = micPath->beamSelector.get();
    if (!selector || selector->snrDb.empty()) return nullptr;
    return selector->snrDb.data();
}

const char *GenericAFE::getDebugInfo() {
    AfeControl &c = controlState();
    cJSON *object = cJSON_CreateObject();
    char *text = object ? cJSON_PrintUnformatted(object) : nullptr;
    c.debugText = text ? text : "{}";
    cJSON_free(text);
    cJSON_Delete(object);
    return c.debugText.c_str();
}

void GenericAFE::startAFEDiagnostics() {
    AfeControl &c = controlState();
    vizivOraLog("AFE Diagnostics started ");
    if (c.diagnostics) c.diagnostics->beginAfeDiagnostics();
    c.diagnosticsActive = true;
    if (detectors) detectors->diagnosticsRunning = true;
    tellMergerDiagnostics();
}

void GenericAFE::stopAFEDiagnostics() {
    AfeControl &c = controlState();
    vizivOraLog("AFE Diagnostics stopped");
    // The next utterance starts its values afresh.
    if (micPath) micPath->arbitrationValid = false;
    c.utterance = UtteranceValues();
    if (c.diagnostics) c.diagnostics->endAfeDiagnostics();
    c.diagnosticsActive = false;
    if (detectors) detectors->diagnosticsRunning = false;
    tellMergerDiagnostics();
}

// The aligned beam merger keeps its statistics while diagnostics run.
void GenericAFE::tellMergerDiagnostics() {
    if (!micPath || !micPath->alignedMerger) return;
    micPath->alignedMerger->setState(micPath->referencePresent ? 1 : 0, controlState().diagnosticsActive ? 1 : 0);
}

void GenericAFE::getAFEDiagnosticsData(tAFEDiagData *out) {
    if (out == nullptr) {
        vizivOraLog("%s: NULL pointer provide by ASP\n", "virtual void GenericAFE::getAFEDiagnosticsData(tAFEDiagData *)");
        return;
    }
    vizivOraLog("Getting AFEDiag Data\n");
    AfeControl &c = controlState();
    if (c.diagnostics) {
        AfeDiagValues v;
        c.diagnostics->fillAfeDiagData(&v);
        static_cast<AfeDiagValues &>(*out) = v;
    }
    logAfeDiagnostics(*out);
}

void GenericAFE::logAfeDiagnostics(const tAFEDiagData &d) {
    vizivOraLog("SNR at WW: %d dB\n", d.snrAtWakeWord);
    vizivOraLog("Music: %d\n", d.music);
    vizivOraLog("TTS: %d\n", d.tts);
    vizivOraLog("Alarm/Timer: %d\n", d.alarmTimer);
    vizivOraLog("Speaker volume: %d\n", d.speakerVolume);
    vizivOraLog("Beam change count: %d\n", d.beamChangeCount);
    vizivOraLog("AEC Divergence count : %d\n", d.aecDivergenceCount);
    vizivOraLog("Average ERLE: %d dB\n", d.averageErle);
    const MicPathExtras *x = micExtrasIfAny();
    const RoomPositionDetector *rooms[] = {roomPath ? roomPath->detector.get() : nullptr,
                                           x ? x->room.get() : nullptr};
    for (const RoomPositionDetector *room : rooms) {
        if (!room) continue;
        vizivOraLog("Room Detection: %s\n", roomModeName(*room, d.roomDetection));
        vizivOraLog("Room Detection Confidence: %d%%\n", d.roomDetectionConfidence);
    }
    if (x && x->decay) {
        vizivOraLog("Mic Decay Compensation: Num Mics: %d\n", d.micDecayNumMics);
        vizivOraLog("Mic Decay Compensation: Max Gain: %f dB\n", static_cast<double>(d.micDecayMaxGain) / 100.0);
    }
    for (int32_t i = 0; i < kDiagBeamSlots; ++i) {
        if (d.selectedBeam[i] == kDiagUnknown || d.selectedBeamResidency[i] == kDiagUnknown) continue;
        std::string line = "Selected Beam Number: " + std::to_string(d.selectedBeam[i]) +
                           " Residency: " + std::to_string(d.selectedBeamResidency[i]);
        if (d.dominantBeamSwitches[i] != kDiagUnknown) {
            line += " Dominant Beam Switch Count: " + std::to_string(d.dominantBeamSwitches[i]) +
                    " Merged Beams Average Weights:";
            for (float weight : d.mergedBeamWeights[i]) line += " " + std::to_string(weight);
        }
        vizivOraLog("%s\n", line.c_str());
    }
}

void GenericAFE::startVoIPDiagnostics() {
    AfeControl &c = controlState();
    vizivOraLog("AFE VoIP Diagnostics started \n");
    if (c.diagnosticsVolume > kMaxVolume || c.diagnosticsVolume < 0) {
        vizivOraLog("VoIP Diagnostics: Warning!!! speaker volume out of range \n");
        c.diagnosticsVolume = 0;
        if (c.diagnostics) c.diagnostics->setSpeakerVolume(0);
    }
    c.voipDeviceType = static_cast<int32_t>(context.deviceFlags);
    c.internalSpeakerPlayback = context.deviceFlags <= 1 ? 1 : 0;
    c.voipRecord = VoipDiagnosticsData();
    if (c.diagnostics) c.diagnostics->beginVoipDiagnostics();
}

void GenericAFE::stopVoIPDiagnostics() {
    AfeControl &c = controlState();
    vizivOraLog("AFE VoIP Diagnostics stopped \n");
    if (c.diagnostics) c.diagnostics->endVoipDiagnostics();
}

void GenericAFE::readVoipDiagnostics() {
    AfeControl &c = controlState();
    if (c.voipDiagnosticsRead) return;
    c.voipDiagnosticsRead = true;
    vizivOraLog("VoIP Diagnostics: Getting Data (internal speaker playback) \n");
    VoipDiagValues v;
    if (c.diagnostics) c.diagnostics->fillVoipDiagData(&v);
    const int32_t words[VoipDiagnosticsData::kWords] = {
        c.internalSpeakerPlayback, v.callDuration, v.volume, v.volumeDuration, v.volumeErle,
        v.bypassFlags, v.firstCallAfterBoot, v.nearEndSnr, v.farEndSnr, v.txSnrAfterNr,
        v.rxSnrAfterNr, v.micClipping, v.playbackClipping, v.singleTalkDuration, 0};
    std::copy(std::begin(words), std::end(words), c.voipRecord.words);
}

void GenericAFE::getVoIPDiagnosticsData(VoipDiagnosticsData *out) {
    if (out == nullptr) return;
    readVoipDiagnostics();
    *out = controlState().voipRecord;
}

void GenericAFE::logVoipDiagnostics() {
    readVoipDiagnostics();
    const int32_t *w = controlState().voipRecord.words;
    vizivOraLog("VoIPDiag - Internal speaker playback? %d  \n", w[0]);
    vizivOraLog("VoIPDiag - TxRxAGCNR bypass? %d  \n", w[5]);
    vizivOraLog("VoIPDiag - First call after boot-up/reboot?  %d \n", w[6]);
    vizivOraLog("VoIPDiag:  $$$$$ Tx path data \n");
    vizivOraLog("VoIPDiag - Mostly Volume: %d lasts for %d seconds\n", w[2], w[3]);
    vizivOraLog("VoIPDiag - ERLE for the volume: %d  dB \n", w[4]);
    vizivOraLog("VoIPDiag - Near-End Single Talk accumulates to: %d seconds \n", w[13]);
    vizivOraLog("VoIPDiag - Near-End Active Speech SNR: %d dB \n", w[7]);
    vizivOraLog("VoIPDiag - Tx Active Speech SNR after NR: %d dB \n", w[9]);
    vizivOraLog("VoIPDiag - Percentage of time when mic amplitude is above -6dBFS: %d percentX1000 \n", w[11]);
    vizivOraLog("VoIPDiag:  $$$$$ Rx path data \n");
    vizivOraLog("VoIPDiag - Call duration (internal speaker): %d seconds \n", w[1]);
    vizivOraLog("VoIPDiag - Far end Active Speech SNR: %d dB \n", w[8]);
    vizivOraLog("VoIPDiag - Rx Active Speech SNR after NR: %d dB \n", w[10]);
    vizivOraLog("VoIPDiag - Percentage of time when playback amplitude is above -6dBFS: %d percentX1000 \n", w[12]);
    vizivOraLog("VoIP Diagnostics: End of data \n");
}

// Only the receive-side noise reduction flag lives in the front end itself;
// the other identifiers belong to the call blocks.
int GenericAFE::setVOIPParam(int32_t paramId, const uint8_t *value) {
    if (value == nullptr) return 0;
    vizivOraLog("Setting ParamID %d to the value of %d, or %f\n", paramId, *value, static_cast<double>(*value));
    AfeControl &c = controlState();
    switch (paramId) {
    case kVoipTxAgc:
    case kVoipTxNr:
        return setTxBypass(paramId, *value != 0);
    case kVoipRxAgc:
        return setRxAgcBypass(*value != 0);
    case kVoipRxNr:
        vizivOraLog("@@ Set Rx NR bypass to %d\n", *value);
        c.rxNrBypass = *value;
        return 1;
    default:
        return 0;
    }
}

int GenericAFE::getVOIPParam(int32_t paramId, uint8_t *out) {
    if (out == nullptr) return 0;
    const AfeControl &c = controlState();
    switch (paramId) {
    case kVoipTxAgc:
    case kVoipTxNr:
        return getTxBypass(paramId, out);
    case kVoipRxAgc:
        return getRxAgcBypass(out);
    case kVoipRxNr:
        *out = c.rxNrBypass;
        vizivOraLog("Getting Rx NR bypass with the value of %d\n", *out);
        return 1;
    default:
        return 0;
    }
}

// The downlink runs its blocks under the playback lock, between sub-blocks.
std::unique_lock<std::mutex> GenericAFE::downlinkLock() {
    if (!playbackPath) return std::unique_lock<std::mutex>();
    return std::unique_lock<std::mutex>(playbackPath->playbackLock);
}

// The receive-side AGC bypass; the noise reduction's lives in the front end.
int GenericAFE::setRxAgcBypass(bool bypass) {
    if (!downlinkPath || !downlinkPath->agc) return 0;
    vizivOraLog("@@ Set Rx AGC bypass to %d\n", bypass ? 1 : 0);
    std::unique_lock<std::mutex> hold = downlinkLock();
    downlinkPath->agc->setBypass(bypass);
    return 1;
}

int GenericAFE::getRxAgcBypass(uint8_t *out) {
    if (!downlinkPath || !downlinkPath->agc) return 0;
    *out = downlinkPath->agc->getBypass() ? 1 : 0;
    vizivOraLog("Getting Rx AGC bypass with the value of %d\n", *out);
    return 1;
}

// After a call the downlink's bypasses return to the configuration's values.
void GenericAFE::restoreRxBypasses() {
    if (!downlinkPath) return;
    DownlinkPath &d = *downlinkPath;
    if (d.agc) {
        vizivOraLog("Reset Rx AGC bypass to the value specified in cfg %d\n", d.configuredRxAgcBypass ? 1 : 0);
        std::unique_lock<std::mutex> hold = downlinkLock();
        d.agc->setBypass(d.configuredRxAgcBypass);
    }
    if (d.nr || d.fullbandNr) {
        vizivOraLog("Reset Rx NR bypass to the value specified in cfg %d\n", d.nrBypass ? 1 : 0);
        controlState().rxNrBypass = d.nrBypass ? 1 : 0;
    }
}

}  // namespace voxdsp
