// Stage events of a frame that passes one stage more than once: each
// repeat of (stage, flag, counter index) for the same frame is named apart.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "ravix/primitives/frame_payload.h"
#include "ravix_export.h"

namespace ravix {

class RecognitionContext;

// The frame's repeat count of (name, flag) at the index, then counted up.
RAVIX_API uint8_t nextStageEventRepeat(FramePayload& payload, const std::string& name, int flag, size_t index);

// With the context's metrics on, the stage event of the frame (start 1:
// the stage starts on it, 0: it ends), named "<stage>_<n>_" for the n-th
// repeat (n > 0); with metrics off nothing is made or counted.
RAVIX_API void emitRepeatedStageMetricsEvent(const std::shared_ptr<RecognitionContext>& context,
                                             const boost::shared_ptr<FramePayload>& payload, int start,
                                             const std::string& stage, int32_t counterIndex);

}  // namespace ravix
