// The two diagnostics records the front end fills for the service: the
// utterance record of `getAFEDiagnosticsData` and the call record of
// `getVoIPDiagnosticsData`.
#ifndef VOXDSP_AFE_DIAGNOSTICS_RECORDS_H
#define VOXDSP_AFE_DIAGNOSTICS_RECORDS_H

#include <cstdint>

#include "voxdsp/diagnostics_collector.h"

namespace voxdsp {

// The utterance diagnostics as the service reads them: the collector's record.
struct tAFEDiagData : AfeDiagValues {};

// Fifteen words of a call's diagnostics, in report order.
struct VoipDiagnosticsData {
    static constexpr int32_t kWords = 15;
    int32_t words[kWords] = {};
};

}  // namespace voxdsp

#endif
