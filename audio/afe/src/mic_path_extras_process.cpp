// The further steps of one microphone sub-block and frame: microphone decay
// compensation, the RES input copy, room detection, the beams while no
// reference plays, and the arbitration VADs and spectral features.
#include <algorithm>
#include <cmath>

#include "afe_control.h"
#include "afe_detectors.h"
#include "generic_afe.h"
#include "mic_path.h"
#include "mic_path_extras.h"
#include "playback_path.h"
#include "voxdsp/afe_log.h"

namespace voxdsp {

using namespace micpath;

namespace {


}  // namespace

MicPathExtras *GenericAFE::micExtrasIfAny() const { return micPath ? micPath->extras.get() : nullptr; }

// The decay detector watches the microphones while no reference plays and
// lifts the ones that lost sensitivity.
void GenericAFE::compensateMicDecay() {
    MicPathExtras *x = micExtrasIfAny();
    if (!x || !x->decay) return;
    MicPath &p = *micPath;
    x->decay->process(p.micWork, p.referencePresent);
    const int32_t corrected = x->decay->getNumCorrectedMics();
    if (corrected <= 0) return;
    x->decay->getGains(x->decayGains.data());
    for (int32_t c = 0; c < p.micWork.channels && c < static_cast<int32_t>(x->decayGains.size()); ++c)
        for (int32_t j = 0; j < p.micWork.capacity; ++j) p.micWork.at(c, j) *= x->decayGains[c];
    if (control && control->diagnostics) control->diagnostics->setMicDecay(corrected, x->decay->getMaxGain_dB());
}

void GenericAFE::copyToRes() {
    MicPathExtras *x = micExtrasIfAny();
    if (!x || !x->res) return;
    const SBFrame &mic = micPath->micSB;
    for (int32_t c = 0; c < mic.channels && c < x->resIn.channels; ++c) copySubbandChannel(mic, c, x->resIn, c);
}

bool GenericAFE::callActive() const { return playbackPath && playbackPath->inCall.load() != 0; }

bool GenericAFE::diagnosticsRunning() const { return control && control->diagnosticsActive; }

bool GenericAFE::utteranceRunning() const { return control && control->utteranceActive; }

bool GenericAFE::ttsPlaying() const { return control && control->inTTS; }

bool GenericAFE::alarmSounding() const { return control && control->inAlarm; }

bool GenericAFE::voiceMessagingOn() const { return control && control->voiceMessaging != 0; }

// Room detection in the microphone path: while the reference plays, with
// no diagnostics and no call, the detector sees the path's sub-bands with
// its microphone in channel 0.
void GenericAFE::detectRoomInPath() {
    MicPathExtras *x = micExtrasIfAny();
    if (!x || !x->room) return;
    MicPath &p = *micPath;
    if (!p.referencePresent || diagnosticsRunning() || callActive()) return;
    std::copy(p.micSB.data, p.micSB.data + std::min(p.micSB.total, x->roomMicSB.total), x->roomMicSB.data);
    copySubbandChannel(p.micSB, x->roomMicChannel, x->roomMicSB, 0);
    std::copy(p.refSB.data, p.refSB.data + std::min(p.refSB.total, x->roomRefSB.total), x->roomRefSB.data);
    x->room->process(x->roomMicSB, x->roomRefSB);
    reportRoomMode(*x->room, x->lastRoomMode);
}

// A room mode the detector settled on goes to the service, the room
// equaliser, spatial audio and the diagnostics; an unchanged one once only.
void GenericAFE::reportRoomMode(const RoomPositionDetector &room, int32_t &lastMode) {
    const int32_t mode = room.position();
    if (control && control->diagnostics) control->diagnostics->setRoomDetection(mode, room.confidence());
    if (mode == lastMode) return;
    lastMode = mode;
    notifyRoomMode(mode);
    selectRoomEQ(mode);
    if (playbackPath && playbackPath->spatial) setSpatialAudioProcessingEQ(mode, 0, 0);
}

// The second ABF's beams while no reference plays, the beam with the best
// ratio to its null beams most often selected.
bool GenericAFE::formNonPlaybackBeams() {
    MicPathExtras *x = micExtrasIfAny();
    MicPath &p = *micPath;
    if (!x || !x->abf2 || !x->sirUsable || p.referencePresent) return false;
    x->abf2->setAdapt(true);
    x->abf2->process(p.micSB, p.beamSB);
    measureBeams();
    std::copy(p.beamLevels.begin(), p.beamLevels.begin() + std::min<size_t>(p.beamLevels.size(), x->sirEnergies.size()),
              x->sirEnergies.begin());
    x->sir->selectBeams(x->sirEnergies.data(), x->sirTable.data(), x->sirRecord.m_enableSIR, false);
    selectedBeam = std::min(std::max(x->sir->selected()[0], 0), p.numBeams - 1);
    return true;
}

// The arbitration VADs and the spectral features over the frame's output
// (the one-microphone signal where arbitration listens to one microphone).
void GenericAFE::runArbitrationBlocks(const Frame<float> &out) {
    if (!control) return;
    AfeControl &c = *control;
    MicPath &p = *micPath;
    if (c.bestToListen) c.bestToListen->process(out);
    const bool oneMic = p.oneMicMode && c.bestToAnswer;
    if (oneMic) c.bestToAnswer->process(p.oneMic);
    if (c.features) c.features->process(oneMic ? p.oneMic : out);
}

}  // namespace voxdsp
