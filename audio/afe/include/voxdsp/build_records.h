// Dumps the build logs after reading its own records: the second-generation
// echo canceller, the fixed beam former, the AEC/ARA utilities, the group
// beam merger, the cross-talk canceller and the canceller stage settings of
// one reference slot.
#ifndef VOXDSP_BUILD_RECORDS_H
#define VOXDSP_BUILD_RECORDS_H

#include <cstdint>
#include <string>

#include "voxdsp/conf_arbitration.h"
#include "voxdsp/conf_canceller.h"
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

// The group beam merger's sizes and switching margin.
struct ConfGroupBeamMergerV2 {
    float m_groupMargin = 0.0f;
    int32_t m_numBeamGroups = 0;
    int32_t m_numBeamsInGroup = 0;
    int32_t m_numBeams = 0;
    int32_t m_groupFrameHoldThreshold = 0;
};

// The cross-talk canceller settings of the spatial audio record.
struct SpatialXTalkCancelerConfig {
    int32_t m_enable = 0;
    std::string m_filterType;
};

VOXDSP_API void printCancellerStageSettings(const CancellerStageSettings &settings);
VOXDSP_API void printSBBeamFormerV2(const ConfSBBeamFormerV2 &record);
VOXDSP_API void printAECARAUtilsV2(const ConfAECARAUtilsV2 &record);
VOXDSP_API void printAECV2(const ConfAEC_V2 &record);
VOXDSP_API void printGroupBeamMergerV2(const ConfGroupBeamMergerV2 &record);
VOXDSP_API void printSpatialXTalkCanceler(const SpatialXTalkCancelerConfig &record);

}  // namespace voxdsp

#endif
