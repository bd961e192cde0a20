// What a change of playback device does beyond the playback chains: the
// call's echo canceller, suppressor and gain ramps start again, and the
// microphone path's echo cancellers take the device's reference count, and
// the call's suppressor is tuned for the device.
#include "mic_path.h"
#include "playback_path.h"
#include "voice_path.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/config_file.h"
#include "voxdsp/json_mode_config.h"

namespace voxdsp {
namespace {

// The marker member the mode's tuning is presented under, as the build's.
constexpr const char *kModeTuningNode = "BUFFERNODE";

}  // namespace

void VoicePath::restartForDevice() {
    if (aec) aec->resetCanceller();
    if (res) res->aggressive = true;
    if (micRamp) micRamp->reset();
    if (refRamp) refRamp->reset();
}

void VoicePath::takeSuppressorUpdate() {
    std::unique_ptr<ResConfig> update;
    {
        std::lock_guard<std::mutex> hold(resUpdateLock);
        update = std::move(resUpdate);
    }
    // The suppressor copies what it keeps of the record.
    if (update && res) res->applySettings(*update);
}

void reconfigureSuppressor(VoicePath *v, const std::string &directory, const std::string &fileName,
                           int32_t type, int32_t mode) {
    vizivOraLog("Initiating mode change to cfg mode %d\n", mode);
    AfeConfigParser parser;
    JsonNode *module = nullptr;
    if (v && v->res && parser.parse(directory.c_str(), fileName.c_str())) {
        parser.locateDefinitionNodes();
        module = parser.findModule("Voice", "ResidualEchoSuppressor", 0);
    }
    if (module) {
        vizivOraLog("Updating RES config for device type 0x%08x, cfg mode %d\n", static_cast<unsigned>(type), mode);
        std::unique_ptr<ResConfig> record(new ResConfig());
        const char *typeName = nullptr;
        JSONModeConfig(kModeTuningNode).parseResidualEchoSuppressorForMode(mode, module, record.get(), &typeName);
        {
            std::lock_guard<std::mutex> hold(v->resUpdateLock);
            v->resUpdate = std::move(record);
        }
        v->resUpdatePending = true;
    } else {
        vizivOraLog("getPathAlgoDefinitionNode returns Null\n");
    }
    vizivOraLog("Completed mode change to cfg mode %d\n", mode);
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
