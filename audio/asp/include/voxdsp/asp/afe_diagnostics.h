// The front end's diagnostics records turned into the metrics records,
// field by field (never by reinterpreting memory).
#ifndef VOXDSP_ASP_AFE_DIAGNOSTICS_H
#define VOXDSP_ASP_AFE_DIAGNOSTICS_H

#include <cstdint>

#include "voxdsp/afe_diagnostics_records.h"
#include "voxdsp/asp/audio_metrics.h"
#include "voxdsp_export.h"

namespace asp {

// One field of the VoIP metrics record and the front-end word it comes from.
struct VoipWordField {
    int32_t word;
    int32_t VoipDiagnosticsRecord::*field;
    const char *name;
};

// The thirteen 32-bit fields of the VoIP metrics record, in record order.
VOXDSP_API const VoipWordField *voipWordFields(int32_t *count);

// An utterance record with every value "not available" (-1000), the state
// a front end without a collector leaves it in.
VOXDSP_API voxdsp::tAFEDiagData notAvailableAfeDiagData();

VOXDSP_API AsrDiagnosticsRecord asrRecordOf(const voxdsp::tAFEDiagData &data);
VOXDSP_API VoipDiagnosticsRecord voipRecordOf(const voxdsp::VoipDiagnosticsData &data);

}  // namespace asp

#endif
