// Dumps the build logs after reading its own records: the fixed beam
// former's record, the AEC/ARA utilities record and the canceller stage
// settings of one reference slot.
#ifndef VOXDSP_BUILD_RECORDS_H
#define VOXDSP_BUILD_RECORDS_H

#include <cstdint>

#include "voxdsp/conf_arbitration.h"
#include "voxdsp_export.h"

namespace voxdsp {

// One reference slot's canceller stage settings.
struct CancellerStageSettings {
    uint8_t cancel = 0;
    uint8_t adapt = 0;
    int32_t stepSizeType = 0;
    int32_t adaptBandLo = 0;
    int32_t adaptBandHi = 0;
    float leakyFactor = 0.0f;
};

VOXDSP_API void printCancellerStageSettings(const CancellerStageSettings &settings);
VOXDSP_API void printSBBeamFormerV2(const ConfSBBeamFormerV2 &record);
VOXDSP_API void printAECARAUtilsV2(const ConfAECARAUtilsV2 &record);

}  // namespace voxdsp

#endif
