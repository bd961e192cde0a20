// What a change of playback device does beyond the playback chains: the
// call's echo canceller, suppressor and gain ramps start again, and the
// microphone path's echo cancellers take the device's reference count.
#include "mic_path.h"
#include "playback_path.h"
#include "voice_path.h"
#include "voxdsp/afe_log.h"

namespace voxdsp {

void VoicePath::restartForDevice() {
    if (aec) aec->resetCanceller();
    if (res) res->aggressive = true;
    if (micRamp) micRamp->reset();
    if (refRamp) refRamp->reset();
}

void restartCallForDevice(VoicePath &v) {
    if (v.aec) vizivOraLog("Resetting VoIP AEC\n");
    if (v.res) vizivOraLog("Setting VoIP RES to aggressive mode\n");
    if (v.micRamp) vizivOraLog("Resetting VoIP Mic GainRampUp\n");
    if (v.refRamp) vizivOraLog("Resetting VoIP Ref GainRampUp\n");
    // The voice thread owns the blocks: they restart before its next frame.
    v.deviceChangePending = true;
}

void setEchoReferences(MicPath &m, int32_t aecReferences, int32_t arbitrationReferences) {
    if (m.aec) {
        m.aec->setActiveReferenceCount(aecReferences);
        m.aec->requestFilterReset();
    }
    if (m.daAec) {
        m.daAec->setActiveReferenceCount(arbitrationReferences);
        m.daAec->requestFilterReset();
    }
}

}  // namespace voxdsp
