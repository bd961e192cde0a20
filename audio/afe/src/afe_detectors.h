// The detectors the front end drives from its microphone path: the tap
// path, the low-power sound detector with its state log, the room-detection
// callback and the answers of the absent ultrasonic presence detection.
#ifndef VOXDSP_AFE_DETECTORS_H
#define VOXDSP_AFE_DETECTORS_H

#include <cstdint>
#include <memory>

#include "voxdsp/afe_detection.h"
#include "voxdsp/audio_front_end.h"
#include "voxdsp/conf_detector_eq.h"
#include "voxdsp/conf_filterbank_beam.h"
#include "voxdsp/low_power_sound_detector.h"

namespace voxdsp {

struct AfeDetectors {
    static constexpr int kUspdNotRequested = -126;
    static constexpr int kUspdUnavailable = -127;

    // Taps.
    TapDetectorConfig tapRecord;
    RadDnnConfig tapNetwork;  // the DNN detector's model (none is shipped)
    ConfDFTFilterBank tapBank, tapSynthesis;
    AlignedBuffer tapBankCoefficients;
    std::unique_ptr<TapPath> tap;
    bool tapHold[2] = {false, false};

    // The low-power sound detector: its records, the AFE-side result storage
    // and the service's callbacks.
    LowPowerModeSoundDetectorConfig lpmsdRecord;
    ConfParametricEQ lpmsdHighPass;
    std::unique_ptr<LowPowerModeSoundDetector> lpmsd;
    LowPowerStateMonitor lpmsdMonitor;
    uint8_t lpmsdState = 0;
    LpmsdMetrics lpmsdMetrics;
    int64_t frames = 0;
    bool diagnosticsRunning = false;

    // Room detection.
    AfeCallback roomCallback;
    int32_t *roomResult = nullptr;
    int32_t roomEqIndex = 0;

    // Whether ultrasonic presence detection was asked for. This front end has
    // none and no configuration of it asks for one, so the flag stays clear
    // and every USPD entry answers "not requested".
    bool uspdRequested = false;
};

}  // namespace voxdsp

#endif
