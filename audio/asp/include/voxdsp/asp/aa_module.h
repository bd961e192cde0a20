/* The stand-alone module interface: one automatic volume leveller, built
 * from "StandAloneAAModules.cfg", for hosts that run it outside a pipeline.
 *
 * Results: 0 success; 1 the modules file could not be loaded; 3 the module
 * could not be created; 5 the block refused a parameter (or the handle is
 * null). One module handle is used by one thread at a time. */
#ifndef VOXDSP_ASP_AA_MODULE_H
#define VOXDSP_ASP_AA_MODULE_H

#include <stdint.h>

#include "voxdsp_export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    AA_MODULE_OK = 0,
    AA_MODULE_CONFIG_NOT_LOADED = 1,
    AA_MODULE_CREATE_FAILED = 3,
    AA_MODULE_PARAM_FAILED = 5,
};

/* The three values handed to the block at creation. */
typedef struct AAModuleASP_CreateParams {
    int32_t num_channels;
    int32_t sampling_rate;
    int32_t frame_length; /* samples per channel of one frame */
} AAModuleASP_CreateParams;

typedef struct AAModuleASP_Module *AAModuleASP_Handle;

VOXDSP_API int32_t AAModuleASP_GetVersion(float *version);
/* Parses "/vendor/etc/audio-algorithms/StandAloneAAModules.cfg"; a second
 * call replaces the document (modules already created keep their settings). */
VOXDSP_API int32_t AAModuleASP_LoadConfig(void);
/* `reserved` must be null. The handle is written only on success. */
VOXDSP_API int32_t AAModuleASP_Create(void *reserved, const AAModuleASP_CreateParams *params,
                                      AAModuleASP_Handle *handle);
/* `extra` is not read. */
VOXDSP_API int32_t AAModuleASP_GetParam(AAModuleASP_Handle handle, int32_t id, void *value, void *extra);
/* `size` must not be null (the block reads its presence, not its value). */
VOXDSP_API int32_t AAModuleASP_SetParam(AAModuleASP_Handle handle, int32_t id, const void *value, const void *size);
/* One frame: num_channels blocks of frame_length floats, channel after channel. */
VOXDSP_API int32_t AAModuleASP_Process(AAModuleASP_Handle handle, const float *input, float *output);
VOXDSP_API int32_t AAModuleASP_Reset(AAModuleASP_Handle handle);
VOXDSP_API int32_t AAModuleASP_Destroy(AAModuleASP_Handle handle);

#ifdef __cplusplus
}
#endif

#endif
