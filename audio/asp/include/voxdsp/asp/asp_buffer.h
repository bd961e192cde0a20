// The buffer descriptions a pipeline hands between its nodes and to the
// reference manager, and the commands it dispatches to its nodes.
#ifndef VOXDSP_ASP_ASP_BUFFER_H
#define VOXDSP_ASP_ASP_BUFFER_H

#include <cstdint>

#include "voxdsp/asp/asp_types.h"

namespace asp {

struct BufferHeader {
    uint32_t format = 0;
    uint32_t sample_depth = 0;  // bytes per sample
    uint32_t channel_count = 0;
    uint32_t sample_rate = 0;
};

// Interleaved samples; sample_count counts frames (samples per channel).
struct AspBuffer {
    BufferHeader header;
    int32_t sample_count = 0;
    void *buf = nullptr;
};

enum CmdId : int32_t {
    INVALID_CMD = 0,
    SET_DEVICE = 1,
    GET_DEVICES = 2,
    SET_EXT_REF_SYNC_STATUS = 3,
    NOTIFY_PLAYBACK_STATUS = 4,
    NOTIFY_ACTIVE_PLAYBACK_DEVICE = 5,
    SET_MIC_CALIBRATION = 6,
};

struct Command {
    CmdId id = INVALID_CMD;
    int32_t value = 0;
    const int32_t *calibration = nullptr;  // SET_MIC_CALIBRATION: one value per microphone
};

}  // namespace asp

#endif
