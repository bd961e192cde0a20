// The control operations: the device state the service reports while frames
// flow, stored in the front end and pushed into the blocks that depend on it.
// A block that the configuration left out is skipped.
#include "afe_control.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "afe_detectors.h"
#include "downlink_path.h"
#include "generic_afe.h"
#include "mic_path.h"
#include "playback_path.h"
#include "voice_path.h"
#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

// Values kept in ndvcContentMode. Call and idle are the resting modes idleNdvcMode() picks from;
// speech and alarm replace them when TTS or an alarm starts with state 1.
constexpr int32_t kNdvcCall = 0, kNdvcIdle = 1, kNdvcSpeech = 2, kNdvcAlarm = 3;
// Values of the `type` argument of setTapDetectionState. 2 has no name here, so that type ends in
// the default branch, which logs an error and changes nothing.
constexpr int32_t kTapAlarm = 0, kTapMusicAlarm = 1, kTapAlarmDismissed = 3;
// These serve both as the request given to setOXALocalConfigReq and as the value it then stores in
// channelMode.
constexpr int32_t kChannelLeftToRight = 2, kChannelRightToLeft = 4;
// Answers of getNDVCFreezeStatus, also handed to the freeze callback: no gain module, last request
// froze, last request released, last request changed nothing.
constexpr int32_t kNdvcFreezeAbsent = 1, kNdvcFroze = 2, kNdvcUnfroze = 3, kNdvcUnchanged = 4;
// Index in 32-bit words, so the orientation starts at byte 4 × 4 = 16 of the motion record.
constexpr int32_t kMotionOrientationWord = 4;

// Builds the word byte by byte, so the source needs no alignment and the host's byte order does
// not matter: 01 02 00 00 gives 1 + 2 × 256 = 513.
uint32_t readLe32(const uint8_t *bytes) {
    // Each byte is widened to unsigned before its shift; a top byte of 0x80 or more would
    // otherwise be shifted into the sign bit of an int.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

// Creates the state on first use, so callers get a usable reference even before anything was
// reported. Creation takes no lock here.
AfeControl &GenericAFE::controlState() {
    if (!control) control.reset(new AfeControl());
    return *control;
}

// Folds the five content flags into the single 0 or 1 sent as kUspdContent. A voice call does not
// count as content. The setters update their flag first and call this afterwards, otherwise the
// old state would be sent.
int32_t GenericAFE::contentActive() {
    const AfeControl &c = controlState();
    return (c.inPlayback || c.inAlarm || c.inMusic || c.inMusicAlarm || c.inTTS) ? 1 : 0;
}

// The mode to fall back to when speech or an alarm ends: during a call that is the call mode (0),
// otherwise idle (1).
int32_t GenericAFE::idleNdvcMode() { return controlState().inVoIP != 0 ? kNdvcCall : kNdvcIdle; }

// Gives the tap path only while it exists and is enabled; the detectors keep ownership. Callers
// must check for null and then ask externallyControlled(), which decides whether the alarm setters
// or setTapDetectionState may drive it.
TapPath *GenericAFE::freeTapPath() {
    if (!detectors || !detectors->tap || !detectors->tap->enabled()) return nullptr;
    return detectors->tap.get();
}

// Counts overlapping playbacks: state 1 adds one, other values take one away. After 1, 1, 0 the
// count is 1 and playback is still on; one more 0 switches it off.
void GenericAFE::setInPlayback(int32_t state) {
    AfeControl &c = controlState();
    vizivOraLog("setInPlayback : %d\n", state);
    if (state == 1) {
        ++c.playbackCount;
        c.inPlayback = true;
    } else if (--c.playbackCount <= 0) {
        // A surplus stop must not leave the count negative. From −1, two starts and one stop would
        // give 0 and report silence although one playback is still running.
        c.playbackCount = 0;
        c.inPlayback = false;
    }
    uspdSetParameter(AfeControl::kUspdContent, contentActive());
    vizivOraLog("setInPlayback : counter %d, inPlayback %d\n", c.playbackCount, c.inPlayback ? 1 : 0);
}

void GenericAFE::setInMusic(int32_t state) {
    AfeControl &c = controlState();
    vizivOraLog("In Music : %d\n", state);
    c.inMusic = state != 0;
    if (c.diagnostics) c.diagnostics->setMusic(static_cast<uint8_t>(state));
    uspdSetParameter(AfeControl::kUspdContent, contentActive());
}

// A repeated state leaves the content mode, the leveller and the diagnostics alone; the playback
// path and the content parameter are refreshed on each call.
void GenericAFE::setInTTS(int32_t state) {
    AfeControl &c = controlState();
    vizivOraLog("In TTS : %d\n", state);
    if ((state != 0) != c.inTTS) {
        c.ndvcContentMode = state == 1 ? kNdvcSpeech : idleNdvcMode();
        // Stored before updateAvl(), which reads the flag from the control state to tell the
        // leveller about speech.
        c.inTTS = state != 0;
        updateAvl();
        if (c.diagnostics) c.diagnostics->setTtsState(state);
    }
    // Takes the raw state rather than the flag, and sits outside the change check so that a move
    // between two non-zero states still arrives.
    if (playbackPath) playbackPath->inTTS = state;
    uspdSetParameter(AfeControl::kUspdContent, contentActive());
}

// Acts on changes only, apart from the content parameter. A change moves the NDVC content mode,
// the leveller, the diagnostics, the tap detector and the echo canceller's adaptation together.
void GenericAFE::setInAlarm(int32_t state) {
    AfeControl &c = controlState();
    vizivOraLog("In Alarm : %d\n", state);
    if ((state != 0) != c.inAlarm) {
        c.ndvcContentMode = state == 1 ? kNdvcAlarm : idleNdvcMode();
        c.inAlarm = state != 0;
        updateAvl();
        if (c.diagnostics) c.diagnostics->setAlarmTimer(static_cast<uint8_t>(state));
        TapPath *tap = freeTapPath();
        // An externally controlled tap detector takes its alarm state from setTapDetectionState
        // instead, so the two routes do not overwrite each other.
        if (tap && !tap->externallyControlled()) {
            vizivOraLog("Set tap detection Tap Version %d in_Alarm state %d", tap->version(), state);
            tap->setAlarm(state != 0);
        }
        if (micPath && micPath->aec) {
            // The echo path is not learnt while the alarm sounds.
            vizivOraLog("Alarm : set AEC adaptation %d", state == 0 ? 1 : 0);
            micPath->aec->setAdapt(state == 0);
        }
    }
    uspdSetParameter(AfeControl::kUspdContent, contentActive());
}

void GenericAFE::setInAlarmForward(int32_t state) { setInAlarm(state); }

// Unlike setInAlarm this has no change check, and it leaves the NDVC content mode, the leveller
// and the echo canceller's adaptation as they are.
void GenericAFE::setInMusicAlarm(int32_t state) {
    AfeControl &c = controlState();
    vizivOraLog("In Music Alarm : %d\n", state);
    c.inMusicAlarm = state != 0;
    TapPath *tap = freeTapPath();
    if (tap && !tap->externallyControlled()) {
        vizivOraLog("Set tap detection Tap Version %d in_MusicAlarm state %d", tap->version(), state);
        tap->setMusicAlarm(state != 0);
    }
    uspdSetParameter(AfeControl::kUspdContent, contentActive());
}

// The counterpart of the tap handling in setInAlarm and setInMusicAlarm: it works only on an
// externally controlled detector, where those two stand back.
void GenericAFE::setTapDetectionState(int32_t state, int32_t type) {
    vizivOraLog("setTapDetectionState : %d  type: %d\n", state, type);
    TapPath *tap = freeTapPath();
    if (!tap || !tap->externallyControlled()) return;
    AfeControl &c = controlState();
    switch (type) {
    // A dismissal ignores `state`: it clears the music alarm and the external state and returns
    // before the shared tail, which would store `state` again.
    case kTapAlarmDismissed:
        vizivOraLog("setTapDetectionState : Alarm dismissed");
        tap->setMusicAlarm(false);
        tap->setExternalState(false);
        c.tapState = 0;
        return;
    case kTapMusicAlarm:
        vizivOraLog("setTapDetectionState : Tap version %d. in_MusicAlarm state %d", tap->version(), state);
        tap->setMusicAlarm(state != 0);
        break;
    case kTapAlarm:
        vizivOraLog("setTapDetectionState : Tap version %d. in_Alarm state %d", tap->version(), state);
        tap->setAlarm(state != 0);
        break;
    default:
        vizivOraLog("Error : Wrong tap detector type used : %d", type);
        return;
    }
    // Reached by the alarm and music alarm types only; the other branches have returned.
    tap->setExternalState(state != 0);
    c.tapState = state;
}

void GenericAFE::setUtteranceStart() {
    vizivOraLog("Utterance start detected \n");
    controlState().utteranceActive = true;
}

void GenericAFE::setUtteranceEnd() {
    vizivOraLog("Utterance end detected \n");
    controlState().utteranceActive = false;
}

// Spreads the mute state over the microphone path, the call's learning blocks and the detector.
// Muting takes hold at once, while unmuting may leave outputs silent until their stay-muted
// counters run out.
void GenericAFE::setMicMuted(int32_t state) {
    AfeControl &c = controlState();
    vizivOraLog("setMicMuted : %d\n", state);
    c.micMuted = state;
    uspdSetParameter(AfeControl::kUspdMute, state);
    if (micPath) {
        // Both outputs stay silent for their configured time after the unmute;
        // the microphone path counts down only while unmuted.
        MicPath &p = *micPath;
        if (state != 0) {
            // Loaded when muting, not when unmuting, so the full hold time is already in place
            // when the first unmuted frame arrives.
            p.asrStayMuted = m_frames2MuteASRAfterUnmute;
            p.voipStayMuted = m_frames2MuteVoIPAfterUnmute;
            // What the muted microphones hear is neither echo nor noise to learn;
            // the ASR's stay-muted release lets the residual cancellers go.
            if (p.rrc) p.rrc->setFreeze(true);
            if (p.tupleRrc) p.tupleRrc->setFreeze(true);
        } else if (c.inVoIP == 0) {
            // Without a call there is no uplink to keep silent, so its hold is dropped at once.
            // During a call the counter keeps its value and runs down.
            p.voipStayMuted = 0;
        }
        p.muted = state;
    }
    // Unmuting within a call deliberately releases nothing here: learning stays held until the
    // stay-muted release or the end of the call.
    if (state != 0) holdVoipLearning(true);
    else if (c.inVoIP == 0) holdVoipLearning(false);
    // Read after the counters were set above. On an unmute with ASR hold frames left, the detector
    // is therefore still told that it is muted.
    const bool stayMuted = micPath && micPath->asrStayMuted != 0;
    if (detectors && detectors->lpmsd) detectors->lpmsd->setMuted(state != 0 || stayMuted);
}

// The call's echo canceller and noise reductor stop learning, and its
// diagnostics stop counting, while the microphones are muted; the release
// (unmuting outside a call, the call's end, the stay-muted release) lets
// them go on.
void GenericAFE::holdVoipLearning(bool hold) {
    // Tests the pointer instead of using controlState(), so a release does not create the control
    // state.
    if (control) control->voipDiagnosticsMuted = hold;
    if (!voicePath) return;
    VoicePath &v = *voicePath;
    // The senses are opposite: holding means adaptation off for the canceller, but SNR hold on for
    // the two noise reduction blocks below.
    if (v.aec) v.aec->setAdapt(!hold);
    if (v.nrEstimator) v.nrEstimator->setSnrHold(hold);
    if (v.nrApplier) v.nrApplier->setSnrHold(hold);
}

void GenericAFE::setInVOIPMode(int32_t state) {
    AfeControl &c = controlState();
    vizivOraLog("setInVOIPMode : %d\n", state);
    // Compared with the previous state, so a repeated 1 does not reset the uplink blocks or
    // restart the diagnostics in the middle of a call.
    if (state != c.inVoIP) {
        if (state == 1) {
            // A new call starts its uplink blocks afresh on the first voice frame.
            if (voicePath) voicePath->resetPending = true;
            startVoIPDiagnostics();
            c.voipDiagnosticsRead = false;
            c.ndvcContentMode = kNdvcCall;
        } else {
            c.ndvcContentMode = kNdvcIdle;
            // Leaving a call lifts the NDVC freeze, but only where the downlink has a gain
            // control.
            if (downlinkPath && downlinkPath->agc) setNDVCFreezeState(0);
        }
    }
    // Stored only now because the comparison above needs the old value.
    c.inVoIP = state;
    // An unmute during the call left the uplink silent and held until now.
    if (state == 0 && c.micMuted == 0) {
        if (micPath) micPath->voipStayMuted = 0;
        holdVoipLearning(false);
    }
    // Tests the state, not the change, so a repeated 0 also restores the bypasses and logs the
    // diagnostics again.
    if (c.inVoIP == 0) {
        restoreTxBypasses();
        restoreRxBypasses();
        stopVoIPDiagnostics();
        logVoipDiagnostics();
    }
    if (detectors && detectors->lpmsd) detectors->lpmsd->setVoiceCallMode(state != 0);
    if (playbackPath) playbackPath->inCall = state;
}

void GenericAFE::inVoiceMessaging(int32_t state) {
    vizivOraLog("inVoiceMessaging received voiceMessagingState=%d", state);
    controlState().voiceMessaging = state;
    // The serial reference cancellers do not learn while a message is recorded.
    MicPathExtras *x = micExtrasIfAny();
    // The messaging state has already been stored, so it is kept even when the extra blocks are
    // absent.
    if (!x) return;
    if (x->serialAra) x->serialAra->setEnabled(state == 0);
    if (x->serialAraExt) x->serialAraExt->setEnabled(state == 0);
}

void GenericAFE::setActiveInputSource(int32_t source) {
    vizivOraLog("setActiveInputSource received activeInputSource=%d", source);
    if (micPath && micPath->aic) micPath->aic->setActiveInputSource(source);
    AfeControl &c = controlState();
    // The canceller block above receives the source in either case; the control state keeps it
    // only when arbitration is configured.
    if (c.arbitrationConfigured) c.activeInputSource = source;
}

void GenericAFE::setAcousticEventDetectorState(int32_t state) {
    vizivOraLog("%s: state : %d\n", "setAcousticEventDetectorState", state);
    if (detectors && detectors->lpmsd) detectors->lpmsd->setAcousticEventState(state != 0);
}

// Parses the text and prints it back on one line, for the log only; nothing is kept. Text that is
// not valid JSON gives no tree and logs an empty string.
void GenericAFE::setWakewordMetadata(const char *metadata) {
    if (metadata == nullptr) return;
    cJSON *tree = cJSON_Parse(metadata);
    char *text = tree ? cJSON_PrintUnformatted(tree) : nullptr;
    vizivOraLog("WakeWord Meta Data: %s", text ? text : "");
    // The printed text comes from cJSON's allocator and must go back through cJSON_free, the tree
    // through cJSON_Delete. Both wait until the log call has read the text.
    cJSON_free(text);
    cJSON_Delete(tree);
}

// Entry point for a volume change. The index is stored first because updateAvl() reads it from
// there; the blocks that depend on volume follow, most of them through applySpeakerVolume().
void GenericAFE::setSpeakerVolumeIndex(int32_t volume) {
    AfeControl &c = controlState();
    vizivOraLog("setSpeakerVolumeIndex : %d\n", volume);
    c.volumeIndex = volume;
    if (micPath) micPath->volume = volume;
    if (Ndvc *ndvc = ndvcBlock()) ndvc->setVolume(volume);
    updateAvl();
    if (c.diagnostics) {
        c.diagnostics->setSpeakerVolume(volume);
        c.diagnosticsVolume = volume;
        vizivOraLog("m_AFEDiagInfoVoIP.speakerVolume set to %d \n", volume);
    }
    applySpeakerVolume(volume);
}

// Pushes a volume into the blocks without storing it as the current index. Returns 1 only when the
// wake-word echo suppressor exists and the volume reaches its threshold.
int GenericAFE::applySpeakerVolume(int32_t volume) {
    uspdSetParameter(AfeControl::kUspdVolume, volume);
    if (playbackPath) {
        // The volume-dependent playback blocks change between frames, not inside one.
        PlaybackPath &p = *playbackPath;
        std::lock_guard<std::mutex> hold(p.playbackLock);
        if (p.firEq) p.firEq->setVolume(volume);
        if (p.crossover) p.crossover->setVolumeIndex(volume, 0);
        if (p.userEq) p.userEq->setVolumeIndex(volume);
        selectVolumeEqSet(p, volume);
    }
    // A separate block on purpose: the playback lock was released at the end of the one above. The
    // downlink uses the same std::mutex, which a thread must not lock twice, so nesting the two
    // would deadlock.
    if (downlinkPath && playbackPath) {
        std::lock_guard<std::mutex> hold(playbackPath->playbackLock);
        downlinkPath->applyVolume(volume);
    }
    // The call's suppressor follows the loudspeaker's volume.
    if (voicePath && voicePath->res) voicePath->res->volumeIndex = volume;
    if (micPath && micPath->lcb) {
        // The canceller is only worth running when the speaker is loud.
        MicPath &m = *micPath;
        // The threshold itself counts as loud: with a threshold of 5, volume 5 enables the
        // canceller and volume 4 disables it.
        m.lcbEnabled = volume >= m.lcbRecord.m_processVolumeThresh;
        vizivOraLog(m.lcbEnabled ? "LCB: LCB Process Enabled\n" : "LCB: LCB Process Disabled\n");
    }
    // The wake-word echo suppression is meant for loud playback.
    const MicPathExtras *x = micExtrasIfAny();
    // Without the suppressor the stored high-volume flag stays untouched.
    if (!x || !x->res) return 0;
    AfeControl &c = controlState();
    c.asrResHighVolume = volume >= x->resEnableAboveVolume;
    return c.asrResHighVolume ? 1 : 0;
}

void GenericAFE::setSpeakerActualVolume_dB(int32_t volumeDb) {
    vizivOraLog("setSpeakerActualVolume_dB : %d\n", volumeDb);
    controlState().actualVolumeDb = volumeDb;
}

// A non-null result also proves that playbackPath exists, which is why callers take its lock
// without another check.
AutomaticVolumeLeveling::Leveller *GenericAFE::avlBlock() { return playbackPath ? playbackPath->avl.get() : nullptr; }

// The leveller follows the content, the speech and alarm states and the volume.
void GenericAFE::updateAvl() {
    AutomaticVolumeLeveling::Leveller *avl = avlBlock();
    if (!avl) return;
    const AfeControl &c = controlState();
    // Taken here, so callers must not already hold the playback lock when they call updateAvl().
    std::lock_guard<std::mutex> hold(playbackPath->playbackLock);
    avl->setSpeaker(c.avlContentType, c.inTTS ? 1 : 0, c.volumeIndex, c.inAlarm ? 1 : 0);
}

void GenericAFE::setInAVLMode(int32_t mode) {
    vizivOraLog("setInAVLMode : %d\n", mode);
    controlState().avlMode = mode;
    if (AutomaticVolumeLeveling::Leveller *avl = avlBlock()) {
        // Held only inside this block. updateAvl() below locks the same mutex again, and would
        // deadlock if this guard were still alive.
        std::lock_guard<std::mutex> hold(playbackPath->playbackLock);
        avl->setAVLMode(mode != 0);
    }
    updateAvl();
}

// Shared by the set and force entry points, which differ only in their log line. The type is
// stored first so that updateAvl() passes on the same value.
void GenericAFE::applyAvlContentType(int32_t contentType) {
    controlState().avlContentType = contentType;
    if (AutomaticVolumeLeveling::Leveller *avl = avlBlock()) {
        std::lock_guard<std::mutex> hold(playbackPath->playbackLock);
        avl->setContentType(contentType);
    }
    updateAvl();
}

void GenericAFE::setAVLContentType(int32_t contentType) {
    vizivOraLog("AVL content type : %d\n", contentType);
    applyAvlContentType(contentType);
}

void GenericAFE::forceAVLcontentType(int32_t contentType) {
    vizivOraLog("GenericAFE::forceAVLcontentType(): AVL content type: %d\n", contentType);
    applyAvlContentType(contentType);
}

// Switches the leveller's music handling by writing its field directly, hence under the playback
// lock; the full update follows once that lock is free.
void GenericAFE::setMusicAVLOnOff(int32_t on) {
    vizivOraLog("Music AVL ON/OFF state: %d\n", on);
    controlState().musicAvl = on != 0;
    if (AutomaticVolumeLeveling::Leveller *avl = avlBlock()) {
        std::lock_guard<std::mutex> hold(playbackPath->playbackLock);
        avl->enabledForMusic = on != 0;
    }
    updateAvl();
}

int32_t GenericAFE::getAVLLatencySamples() {
    AutomaticVolumeLeveling::Leveller *avl = avlBlock();
    return avl ? avl->getLatency() : 0;
}

// Only logged. The leveller's content type arrives through setAVLContentType or
// forceAVLcontentType.
int GenericAFE::setAudioContentType(int32_t contentType) {
    vizivOraLog("Audio content type : %d\n", contentType);
    return 0;
}

// The NDVC block belongs to the microphone path, while the gain modules tested by
// hasNdvcGainModule() sit in the playback and downlink paths. One can exist without the other.
Ndvc *GenericAFE::ndvcBlock() { return micPath ? micPath->ndvc.get() : nullptr; }

void GenericAFE::setNDVCMode(int32_t mode) {
    Ndvc *ndvc = ndvcBlock();
    if (!ndvc) {
        vizivOraLog("NDVC module not initialized, cannot set NDVC bypass state to: %d\n", mode);
        return;
    }
    vizivOraLog("Setting NDVC mode to: %d\n", mode);
    // The sense is bypass: a non-zero mode takes NDVC out, 0 puts it back to work.
    ndvc->setBypass(mode != 0);
}

// Returns the block's own answer, or −1 when there is no NDVC block.
int32_t GenericAFE::setNDVCMaxVolume(int32_t requestedMax, int32_t range) {
    Ndvc *ndvc = ndvcBlock();
    if (!ndvc) {
        vizivOraLog("NDVC module not initialized, cannot set NDVC max volume to: %d\n", requestedMax);
        return -1;
    }
    vizivOraLog("Setting NDVC max volume to: %d\n", requestedMax);
    return ndvc->setMaxVolume(requestedMax, range);
}

int GenericAFE::registerNDVCCallback(const NdvcMetricsCallback &callback, NdvcDiagnostics *record) {
    Ndvc *ndvc = ndvcBlock();
    return ndvc ? ndvc->registerMetricsCallback(callback, record) : 0;
}

int GenericAFE::unregisterNDVCCallback() {
    if (Ndvc *ndvc = ndvcBlock()) ndvc->unregisterMetricsCallback();
    return 0;
}

bool GenericAFE::hasNdvcGainModule() const {
    return (playbackPath && playbackPath->ndvcGain) || (downlinkPath && downlinkPath->ndvcGain);
}

// Describes the latest freeze request handled through the control state. Reading does not clear
// the change flag, so repeated queries give the same answer until the next request.
int32_t GenericAFE::getNDVCFreezeStatus() {
    // Without either gain module there is nothing to freeze.
    if (!hasNdvcGainModule()) return kNdvcFreezeAbsent;
    const AfeControl &c = controlState();
    if (!c.ndvcFreezeChanged) return kNdvcUnchanged;
    return c.ndvcFreeze ? kNdvcFroze : kNdvcUnfroze;
}

// The NDVC block freezes itself; without it the service is told, through the
// freeze callback, to hold the volume it steers.
void GenericAFE::setNDVCFreezeState(int32_t state) {
    if (Ndvc *ndvc = ndvcBlock()) {
        ndvc->freeze = state != 0;
        return;
    }
    if (!hasNdvcGainModule()) return;
    AfeControl &c = controlState();
    const bool freeze = state != 0;
    // Must be worked out before the new state is stored. Starting unfrozen, the requests 1, 1, 0
    // give the statuses 2, 4, 3, and the callback runs for the first and third only.
    c.ndvcFreezeChanged = freeze != c.ndvcFreeze;
    c.ndvcFreeze = freeze;
    if (c.ndvcFreezeChanged) notifyNDVCFreeze();
}

// Returns 1 when a callback was run and 0 when none is registered. The callback runs on the
// caller's thread, before setNDVCFreezeState returns.
int GenericAFE::notifyNDVCFreeze() {
    AfeControl &c = controlState();
    if (!c.ndvcFreezeCallback || c.ndvcFreezeResult == nullptr) return 0;
    // Written to the registered result before the callback runs, so the callback finds the same
    // status there as in its argument.
    const int32_t status = getNDVCFreezeStatus();
    *c.ndvcFreezeResult = status;
    c.ndvcFreezeCallback(status);
    return 1;
}

// Only the pointer to `result` is kept, so it must stay valid until the callback is unregistered
// or replaced. Registering does not report the current status.
int GenericAFE::registerNDVCFreezeCallback(const AfeCallback &callback, int32_t *result) {
    if (!callback || result == nullptr) {
        vizivOraLog("Register ndvc freeze Callback: Invalid inputs");
        return 0;
    }
    AfeControl &c = controlState();
    c.ndvcFreezeCallback = callback;
    c.ndvcFreezeResult = result;
    return 1;
}

// Clearing both members makes notifyNDVCFreeze() return early, so the old result pointer is no
// longer written.
int GenericAFE::unregisterNDVCFreezeCallback() {
    AfeControl &c = controlState();
    c.ndvcFreezeCallback = nullptr;
    c.ndvcFreezeResult = nullptr;
    return 1;
}

void GenericAFE::setOXAMode(int32_t mode) {
    vizivOraLog("OXA MODE : %d\n", mode);
    controlState().oxaMode = mode;
}

// oxaConfigState is 0 for none, 1 for a cluster, and 2 or 3 for the two channel directions set by
// setOXALocalConfigReq.
void GenericAFE::setOXAClusterConfig(int32_t cluster) {
    AfeControl &c = controlState();
    // kOxaNone resets from whatever state is set, but a cluster is accepted only from state 0.
    // With state 2, a new cluster is logged and otherwise ignored, so the local channel choice
    // survives.
    if (cluster == AfeControl::kOxaNone || c.oxaConfigState == 0) {
        c.oxaConfigState = cluster != AfeControl::kOxaNone ? 1 : 0;
        channelMode = defaultChannelMode;
    }
    vizivOraLog("%s: set OXA cluster config to %d ", "setOXAClusterConfig", cluster);
}

// A channel direction switches tuple mode on and kOxaNone returns to the default channel mode.
// Other requests change none of the stored values.
void GenericAFE::setOXALocalConfigReq(int32_t request) {
    AfeControl &c = controlState();
    if (request == kChannelLeftToRight) {
        c.oxaConfigState = 2;
        channelMode = kChannelLeftToRight;
        c.inTupleMode = true;
    } else if (request == kChannelRightToLeft) {
        c.oxaConfigState = 3;
        channelMode = kChannelRightToLeft;
        c.inTupleMode = true;
    } else if (request == AfeControl::kOxaNone) {
        c.oxaConfigState = 0;
        channelMode = defaultChannelMode;
        c.inTupleMode = false;
    }
    // Sent on each call with the stored flag, so an unrecognised request merely repeats the
    // present mode.
    if (playbackPath && playbackPath->spatial) playbackPath->spatial->setTupleMode(c.inTupleMode ? 1 : 0);
    vizivOraLog("%s: set OXA local request config to %d \t OXA Mode: %d \t Playback Mode: %d inTupleMode: %d \n",
                "setOXALocalConfigReq", request, c.oxaConfigState, channelMode.load(), c.inTupleMode ? 1 : 0);
}

void GenericAFE::getOXALocalConfigInfo(int32_t *mode) {
    if (mode == nullptr) return;
    *mode = channelMode;
    vizivOraLog("%s: set OXA config to %d ", "getOXALocalConfigInfo", channelMode.load());
}

void GenericAFE::setRoomEQ(int32_t index) {
    vizivOraLog("Set Room EQ called from external interface \n");
    selectRoomEQ(index);
}

void GenericAFE::setAraReferenceBeam(const int32_t *beams, int32_t count) {
    AfeControl &c = controlState();
    // The reference channels of the adaptive reference canceller, when configured.
    const int32_t configured = micPath && micPath->ara && micPath->refBeamSelector ? micPath->araReferences : 0;
    // Without the canceller or its beam selector the configured number is 0, so only an empty list
    // is accepted. A null array is allowed for a count of 0 alone.
    if (count != configured || (count > 0 && beams == nullptr)) {
        // A count the canceller cannot take is refused, but the process keeps
        // running: a volume change asks for the beams.
        vizivOraLog("Error: setAraReferenceBeam mismatch in number of refs");
        return;
    }
    // Copies the indices, so the caller's array need not outlive the call; a count of 0 empties
    // the list.
    c.araReferenceBeams.assign(beams, beams + count);
    std::string line = "setAraReferenceBeam received refbeam index=";
    for (int32_t b : c.araReferenceBeams) line += std::to_string(b) + " ";
    vizivOraLog("%s\n", line.c_str());
}

// The service's 28-byte motion record: seven 32-bit words (two position
// values, two further values, the orientation, two flags), little-endian
// like the device that sends it. Only the position and the orientation are
// taken; the words are kept as they came.
void GenericAFE::setMotionInfo(const uint8_t *motion) {
    if (motion == nullptr) {
        vizivOraLog("Motion object from ASP is null, exit setMotionInfo");
        return;
    }
    if (!micPath || !micPath->extras || !micPath->extras->motionConfigured) {
        vizivOraLog("m_motion object is not created properly, exit setMotionInfo");
        return;
    }
    MotionState &m = micPath->extras->motionState;
    // The caller must supply at least 20 readable bytes: the words at offsets 0, 4 and 16 are
    // read.
    const uint32_t position0 = readLe32(motion), position1 = readLe32(motion + 4);
    const uint32_t orientation = readLe32(motion + 4 * kMotionOrientationWord);
    // A first word of 0 means no new position: with words 0 and 7 the stored pair stays as it was,
    // and the 7 is dropped.
    m.positionChanged = position0 != 0;
    if (m.positionChanged) {
        m.position[0] = position0;
        m.position[1] = position1;
    }
    // Compared before the new value is stored; in the other order the change would never show.
    // Unlike the position, an orientation of 0 is a normal value and is stored.
    m.orientationChanged = orientation != m.orientation;
    m.orientation = orientation;
}

}  // namespace voxdsp
