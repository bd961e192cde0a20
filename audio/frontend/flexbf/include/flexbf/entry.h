// The entry of the FlexBF block into the process-wide engine: builds it on
// first use, forwards reset requests and the enable setting, and runs one
// block. Only the block's processing thread calls these.
#ifndef FLEXBF_ENTRY_H
#define FLEXBF_ENTRY_H

#include <cstdint>

#include "voxdsp_export.h"

namespace flexbf {

// Forgets that the engine was built: the next entry call constructs it anew.
VOXDSP_API void flexBfEntryInit();
// mics: 4 × 512 samples; ref: 512; enable: the spatial core's adaptation
// switch; reset 1 restarts the delay aligner of a running engine; out: 512
// samples; mask: the 128-bin echo gain mask.
VOXDSP_API void flexBfEntry(const float *mics, const float *ref, uint8_t enable, int32_t reset, float *out,
                            float *mask);
// The engine is no longer used; the next entry call constructs it anew.
VOXDSP_API void flexBfCoreShutdown();

}  // namespace flexbf

#endif
