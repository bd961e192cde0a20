// One description of all the client audio a run of records covered,
// flattened down to the client buffers.
#pragma once

#include <memory>
#include <vector>

#include "ravix/primitives/audio_payload.h"
#include "ravix_export.h"

namespace ravix {

RAVIX_API void collectClientBufferInfos(const AudioBufferInfo::ConstPtr& description,
                                        std::vector<AudioBufferInfo::ConstPtr>& list);
RAVIX_API int64_t startOffsetOf(const AudioBufferInfo::ConstPtr& description);
// A payload without samples over the client buffers of the records.
RAVIX_API std::shared_ptr<AudioPayload> combineAudioPayloads(const std::vector<AudioBufferInfo::ConstPtr>& records);

}  // namespace ravix
