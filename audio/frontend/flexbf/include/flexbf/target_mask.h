// Which of the 128 bins carry the talker in this block: a bin is a target
// when its SNR, its level above the tracked floor and the coherence between
// microphone 1 and the others all agree; a weak or sparse block has none.
#ifndef FLEXBF_TARGET_MASK_H
#define FLEXBF_TARGET_MASK_H

#include <cstdint>

#include "flexbf/complex_kernels.h"
#include "flexbf/step_tracker.h"
#include "voxdsp_export.h"

namespace flexbf {

// The spatial core's state that the target-bin decision reads and writes,
// with the engine's start values.
struct VOXDSP_API TargetMaskState {
    uint8_t adaptEnabled = 1;
    float snrGateDb = -30.0f;
    VectorStepTracker floorTracker;      // up 0.8068328, down −0.0896481, start −60
    VectorStepTracker coherenceTracker;  // up 0.059483137, down −0.0066092373, start −0.5
    float snrDb[128] = {};
    float presence[128] = {};
    TargetMaskState();
};

// covariance: element (i, j) of bin k at k + 128 i + 640 j; mask: 128 bytes.
VOXDSP_API void targetBinMask(TargetMaskState &core, const cfloat *covariance, uint8_t *mask, float frameSnrDb);

}  // namespace flexbf

#endif
