// The front end's detector operations and their rows of the build.
#include "afe_detectors.h"

#include <algorithm>
#include <cstdlib>

#include "generic_afe.h"
#include "mic_path.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/denormals.h"

namespace voxdsp {
namespace {

std::vector<int32_t> indexList(const AlignedBuffer &buffer, int32_t count) {
    std::vector<int32_t> list;
    for (int32_t i = 0; i < count && i < buffer.count; ++i) list.push_back(buffer.ints()[i]);
    return list;
}

}  // namespace

AfeDetectors &GenericAFE::detectorState() {
    if (!detectors) detectors.reset(new AfeDetectors());
    return *detectors;
}

bool GenericAFE::buildTapRow(JsonNode *node, bool *built) {
    AfeDetectors &d = detectorState();
    if (numMics == 1 && node)
        vizivOraLog("WARNING: Number of Mics specified (%d) does not support Tap Detector operation.\n", numMics);
    if (numMics <= 1 || !node) {
        vizivOraLog("Tap Detect: Tap detection is disabled in AFE config.\n");
        return true;
    }
    vizivOraLog("Tap Detect: Tap detection is enabled in AFE config.\n");
    const char *type = nullptr;
    readTapDetector(parser, node, &d.tapRecord, numMics, micRate, m_deciRate, &type);
    const std::string name = type ? type : "";
    JsonNode *bankNode = parser.findModule("ASR", "TapFilterBank", 0);
    if (bankNode) {
        readDftFilterBank(parser, bankNode, &d.tapBank, &d.tapSynthesis, &d.tapBankCoefficients);
        requireFilterBankStorage(d.tapBank, std::max(numMics, 1));
    }
    std::unique_ptr<TapDetector> detector;
    if (name == kDnnTapDetector) {
        if (!bankNode) {
            vizivOraLog("Tap Detect: Filterbank definition is missing. Using ASR's filterbank settings for Tap "
                        "Detector \n");
            d.tapBank = micPath->filterBank;
        }
        detector.reset(new DnnTapDetector(d.tapRecord, d.tapNetwork, &d.tapBank));
    } else if (name == kIldTapDetector) {
        if (!bankNode) vizivOraLog("Tap Detect: ERROR! ILD Filterbank definition is missing.\n");
        detector.reset(new IldTapDetector(d.tapRecord, TapFftSetup{d.tapBank.m_fftLen, d.tapBank.m_deciRate}));
    } else {
        vizivOraLog("Invalid Tap Detector type specified in AFE.cfg\n");
        std::exit(0);
    }
    d.tap.reset(new TapPath(std::move(detector), m_frameLen, indexList(d.tapRecord.tapMicIndexes, d.tapRecord.numTapMics),
                            indexList(d.tapRecord.coherenceMicIndexes, d.tapRecord.numCoherenceMics),
                            d.tapRecord.tapAecMode));
    d.tap->configure(true, d.tapRecord.separateNotification, d.tapRecord.detectionVersion != 0.0f ? 1 : 0,
                     d.tapRecord.onlyInAlarmMode);
    *built = true;
    return true;
}

bool GenericAFE::buildLowPowerRow(JsonNode *node, bool *built) {
    if (!node) return true;
    AfeDetectors &d = detectorState();
    vizivOraLog("Getting Low Power Mode Sound Detector (LPMSD) configuration\n");
    d.lpmsdHighPass.frameLength = m_frameLen;
    d.lpmsdHighPass.numChannels = 1;
    d.lpmsdHighPass.samplingRate = processingRate;
    readLowPowerSoundDetector(parser, node, &d.lpmsdRecord, &d.lpmsdHighPass);
    d.lpmsdHighPass.frameLength = m_frameLen;
    d.lpmsdHighPass.numChannels = 1;
    d.lpmsd.reset(new LowPowerModeSoundDetector(d.lpmsdRecord, d.lpmsdHighPass, m_frameLen, processingRate));
    *built = true;
    return true;
}

// Before the microphone path: the low-power state of the frame, then taps
// taken before echo cancellation.
void GenericAFE::runDetectorsBeforePath(const Frame<float> &mic, const Frame<float> &ref) {
    if (!detectors) return;
    AfeDetectors &d = *detectors;
    if (d.lpmsd) {
        d.lpmsd->setDiagnosticsRunning(d.diagnosticsRunning);
        const int32_t state = d.lpmsd->process(mic);
        d.lpmsdMonitor.update(state, d.frames, d.lpmsd->debugEnabled(), d.diagnosticsRunning);
    }
    ++d.frames;
    if (d.tap && d.tap->mode() != kTapOnAecOutput) d.tap->process(mic, &ref);
}

void GenericAFE::runDetectorsOnAecOutput(const Frame<float> &aecOut) {
    if (detectors && detectors->tap && detectors->tap->mode() == kTapOnAecOutput) detectors->tap->process(aecOut, nullptr);
}

int32_t GenericAFE::processTapDetection(Frame<float> &mic) {
    const ScopedFlushDenormals flushDenormals;
    if (!detectors || !detectors->tap) return 0;
    return detectors->tap->processMicOnly(mic);
}

int GenericAFE::registerTapDetectionCallback(const AfeCallback &callback, int32_t *result) {
    if (!detectors || !detectors->tap) return 0;
    return detectors->tap->registerCallback(callback, result);
}

int GenericAFE::unregisterTapDetectionCallback() {
    if (!detectors || !detectors->tap) return 0;
    return detectors->tap->unregisterCallback();
}

void GenericAFE::getTapDetectionResult(TapDetectionResult *out) {
    if (out == nullptr) return;
    if (!detectors || !detectors->tap) {
        out->words[0] = -1;
        return;
    }
    detectors->tap->getResult(out);
}

void GenericAFE::setTapDetectorHold(int32_t flag) {
    if (!detectors || !detectors->tap || !detectors->tap->enabled()) return;
    detectors->tap->setHold(0, flag != 0);
    detectors->tapHold[0] = flag != 0;
}

void GenericAFE::setTapDetectorHold2(int32_t flag) {
    if (!detectors || !detectors->tap || !detectors->tap->enabled()) return;
    detectors->tap->setHold(1, flag != 0);
    detectors->tapHold[1] = flag != 0;
}

int GenericAFE::callTapDetector(int32_t, int32_t) {
    if (!detectors || !detectors->tap || !detectors->tap->enabled()) {
        vizivOraLog("Tap Detector API called, but module not present.\n");
        return 0;
    }
    // Neither detector defines an operation of its own for this entry.
    return 0;
}

int GenericAFE::registerLPMSDCallback(const AfeCallback &callback, int32_t value) {
    if (!detectors || !detectors->lpmsd) return 0;
    AfeDetectors &d = *detectors;
    LpmsdCallback forward;
    if (callback) forward = [callback, &d] { callback(d.lpmsdState); };
    (void)value;
    return d.lpmsd->registerStateChangeCallback(forward, &d.lpmsdState);
}

int GenericAFE::unregisterLPMSDCallback() {
    if (!detectors || !detectors->lpmsd) return 0;
    return detectors->lpmsd->unregisterStateChangeCallback();
}

int GenericAFE::registerLPMSDCallback2(const AfeCallback &callback, int32_t value) {
    if (!detectors || !detectors->lpmsd) return 0;
    AfeDetectors &d = *detectors;
    LpmsdCallback forward;
    if (callback) forward = [callback, value] { callback(value); };
    return d.lpmsd->registerMetricCallback(forward, &d.lpmsdMetrics);
}

int GenericAFE::unregisterLPMSDCallback2() {
    if (!detectors || !detectors->lpmsd) return 0;
    return detectors->lpmsd->unregisterMetricCallback();
}

int32_t GenericAFE::getLPMSDDetection() {
    if (!detectors || !detectors->lpmsd) return 0;
    return detectors->lpmsd->reportedState();
}

int GenericAFE::registerRoomDetectionCallback(const AfeCallback &callback, int32_t *result) {
    if (!callback || result == nullptr) {
        vizivOraLog("Register Room Detection Callback: Invalid inputs");
        return 0;
    }
    AfeDetectors &d = detectorState();
    d.roomCallback = callback;
    d.roomResult = result;
    return 1;
}

int GenericAFE::unregisterRoomDetectionCallback() {
    AfeDetectors &d = detectorState();
    d.roomCallback = nullptr;
    d.roomResult = nullptr;
    return 1;
}

int GenericAFE::notifyRoomMode(int32_t mode) {
    AfeDetectors &d = detectorState();
    if (mode == d.roomEqIndex || !d.roomCallback || d.roomResult == nullptr) return 0;
    vizivOraLog("New Room Mode Detected. Executing roomDetection callback\n");
    *d.roomResult = mode;
    d.roomCallback(mode);
    return 1;
}

int GenericAFE::uspdRegisterCallback(const AfeCallback &) { return 0; }
int GenericAFE::uspdRegisterCallback2(const AfeCallback &) { return 0; }

int GenericAFE::uspdQuery() {
    return detectors && detectors->uspdRequested ? 0 : AfeDetectors::kUspdNotRequested;
}

int GenericAFE::uspdSetParameter(int32_t, int32_t) {
    return detectors && detectors->uspdRequested ? AfeDetectors::kUspdUnavailable : AfeDetectors::kUspdNotRequested;
}

int GenericAFE::uspdSetParameter2(int32_t, int32_t) {
    return detectors && detectors->uspdRequested ? AfeDetectors::kUspdUnavailable : AfeDetectors::kUspdNotRequested;
}

int GenericAFE::getBasebandFrame(...) {
    if (!detectors || !detectors->uspdRequested) return AfeDetectors::kUspdNotRequested;
    vizivOraLog("[getBasebandFrame] HAS_USPD not defined\n");
    return AfeDetectors::kUspdUnavailable;
}

}  // namespace voxdsp
