// Shared value types of the audio signal processing service: status codes,
// pipeline types, sample formats and reference sync states.
#ifndef VOXDSP_ASP_ASP_TYPES_H
#define VOXDSP_ASP_ASP_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t asp_status_t;
enum {
    ASP_STATUS_OK = 0,
    ASP_STATUS_NOT_INIT = -1,      /* not initialised or configuration not loaded */
    ASP_STATUS_NO_MEMORY = -12,    /* a component not created or a file not written */
    ASP_STATUS_INVALID = -22,      /* invalid argument */
    ASP_STATUS_TOO_LONG = -36,     /* text too long for the reply */
    ASP_STATUS_NOT_HANDLED = -38,  /* not handled or not implemented */
    ASP_STATUS_NO_DATA = -61       /* no such data */
};

typedef int32_t asp_pipeline_type_t;
enum {
    ASP_PIPELINE_INVALID = -1,
    ASP_PIPELINE_ASR = 0,
    ASP_PIPELINE_VOICE = 1,
    ASP_PIPELINE_MIC = 2,
    ASP_PIPELINE_SPEAKER = 3,
    ASP_PIPELINE_A2DP = 4,
    ASP_PIPELINE_HDMI = 5,
    ASP_PIPELINE_SWWREF = 6,
    ASP_PIPELINE_ERB = 7,
    ASP_PIPELINE_COMPOSITE = 8,
    ASP_PIPELINE_ASR_CUSTOM = 9,
    ASP_PIPELINE_LINEIN = 10,
    ASP_PIPELINE_INTERLEAVED_N = 11,
    ASP_PIPELINE_LINEOUT = 12,
    ASP_PIPELINE_TAP_DETECT = 13,
    ASP_PIPELINE_ROOM_ADAPTATION = 14,
    ASP_PIPELINE_TQX_SSL = 17,
    ASP_PIPELINE_USPD_BASEBAND = 19,
    ASP_PIPELINE_TABLE_SIZE = 22   /* tables indexed by type hold types 0 to 21 */
};

typedef int32_t asp_audio_format_t;
enum {
    ASP_AUDIO_FORMAT_INVALID = 0,
    ASP_AUDIO_FORMAT_PCM_16_BIT = 1,
    ASP_AUDIO_FORMAT_PCM_8_BIT = 2,
    ASP_AUDIO_FORMAT_PCM_32_BIT = 3,
    ASP_AUDIO_FORMAT_PCM_8_24_BIT = 4,
    ASP_AUDIO_FORMAT_PCM_FLOAT = 5,
    ASP_AUDIO_FORMAT_PCM_24_BIT_PACKED = 6
};

typedef int32_t asp_ref_sync_status_t;
enum {
    ASP_REF_SYNC_NONE = 0,
    ASP_REF_SYNC_WAITING = 1,
    ASP_REF_SYNC_LOCKED = 2,
    ASP_REF_SYNC_ACQUIRED = 3
};

/* Bytes per sample of a format; 0 for any value outside the table. */
static inline int32_t asp_audio_format_bytes(asp_audio_format_t format) {
    switch (format) {
        case ASP_AUDIO_FORMAT_PCM_16_BIT: return 2;
        case ASP_AUDIO_FORMAT_PCM_8_BIT: return 1;
        case ASP_AUDIO_FORMAT_PCM_32_BIT:
        case ASP_AUDIO_FORMAT_PCM_8_24_BIT:
        case ASP_AUDIO_FORMAT_PCM_FLOAT: return 4;
        case ASP_AUDIO_FORMAT_PCM_24_BIT_PACKED: return 3;
        default: return 0;
    }
}

#ifdef __cplusplus
}
#endif

#endif
