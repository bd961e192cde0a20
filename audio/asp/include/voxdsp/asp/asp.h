/* The audio signal processing service as an audio host loads it. */
#ifndef VOXDSP_ASP_ASP_H
#define VOXDSP_ASP_ASP_H

#include <stdint.h>
#include <time.h>

#include "voxdsp/asp/aa_module.h"
#include "voxdsp/asp/asp_types.h"
#include "voxdsp_export.h"

#ifdef __cplusplus
#include "voxdsp/asp/asp_manager.h"
extern "C" {
#else
/* C callers see these structs only as incomplete types and can hold nothing but pointers to them.
   C++ callers get the definitions from asp_manager.h instead. */
typedef struct asp_pipeline_t asp_pipeline_t;
typedef struct asp_info_t asp_info_t;
typedef struct asp_init_info_t asp_init_info_t;
typedef void (*asp_event_callback_t)(void *user, int32_t what, int32_t arg_size, const void *arg);
#endif

/* Groups the input, reference and output of one asp_process_3p call. Each buffer is paired with a
   pointer to its sample count, the same form asp_process takes its counts in. */
typedef struct asp_process_3p_t {
    const void *in_buf;
    int32_t *in_sample_count;
    const void *ref_buf;
    int32_t *ref_sample_count;
    void *out_buf;
    int32_t *out_sample_count;
} asp_process_3p_t;

#ifdef __cplusplus
using asp_pipeline_handle = asp::asp_pipeline_t;
#else
/* Gives both languages one handle name, since the C++ type lives in namespace asp and C cannot
   name it there. */
typedef asp_pipeline_t asp_pipeline_handle;
#endif

VOXDSP_API int32_t asp_init(void);
/* The info struct is incomplete in C, so a C caller cannot build one from this header alone. */
VOXDSP_API int32_t asp_parameterized_init(const asp_init_info_t *info);
VOXDSP_API void asp_deinit(void);
VOXDSP_API asp_pipeline_handle *asp_create_pipeline(asp_pipeline_type_t type, asp_audio_format_t in_format,
                                                    int32_t in_channels, int32_t in_rate,
                                                    asp_audio_format_t out_format, int32_t out_channels,
                                                    int32_t out_rate);
VOXDSP_API int32_t asp_destroy_pipeline(asp_pipeline_handle *pipeline);
VOXDSP_API int32_t asp_set_device(asp_pipeline_handle *pipeline, uint32_t device);
VOXDSP_API int32_t asp_command(asp_pipeline_handle *pipeline, int32_t cmd_code, uint32_t cmd_size,
                               const void *cmd_data, uint32_t *reply_size, void *reply_data);
VOXDSP_API int32_t asp_process(asp_pipeline_handle *pipeline, const void *in_buf, int32_t *in_sample_count,
                               void *out_buf, int32_t *out_sample_count, int32_t delay, struct timespec timestamp);
/* Takes the arguments of asp_process plus an info record. */
VOXDSP_API int32_t asp_process_ext(asp_pipeline_handle *pipeline, const void *in_buf, int32_t *in_sample_count,
                                   void *out_buf, int32_t *out_sample_count, int32_t delay,
                                   struct timespec timestamp, asp_info_t *info);
/* Unlike asp_process, this call carries the reference signal alongside the input. */
VOXDSP_API int32_t asp_process_3p(asp_pipeline_handle *pipeline, const asp_process_3p_t *ports, int32_t delay,
                                  struct timespec timestamp);
VOXDSP_API int32_t asp_set_ext_ref_sync_status(asp_pipeline_handle *pipeline, asp_ref_sync_status_t status);
/* The user pointer is the first argument of the callback type, which lets a host reach its own
   state without globals. */
VOXDSP_API int32_t asp_set_event_callback(asp_event_callback_t callback, void *user);
VOXDSP_API int32_t asp_set_strevo_callback(asp_event_callback_t callback, void *user);
/* Takes the function pointer alone, so registrations that differ only in their user pointer cannot
   be told apart here. */
VOXDSP_API int32_t asp_unset_event_callback(asp_event_callback_t callback);
VOXDSP_API int32_t asp_unset_strevo_callback(asp_event_callback_t callback);

#ifdef __cplusplus
}
#endif

#endif
