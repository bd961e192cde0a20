/* The mixer client interface: every process's way to the mixer.
 *
 * A playback stream carries audio the process writes for the mixer to
 * play; a record stream audio the mixer captures for the process. Audio
 * moves in whole blocks inside shared memory: a get gives a block to fill
 * or read in place, its release hands it on. At most one block is held per
 * handle; the data path of a handle is used by one thread.
 *
 * Results: 0 success, -1 a failed buffer, query or callback call, -19 no
 * mixer or IPC handle, -22 invalid argument. Buffer calls also give a
 * status: 0, 2, 11, 14, 110 (timed out), 112 (the mixer hung up), 114. */
#ifndef BLENDAPI_MIXERAPI_H
#define BLENDAPI_MIXERAPI_H

#include "blendapi_export.h"

#include "blendapi/MixerTypes.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MipcHandleStruct MipcHandleStruct;

/* An open stream; freed by MixerClose. */
typedef void *tMixerHandle;

BLENDAPI_EXPORT tMixerHandle MixerOpenPlay(unsigned rate, unsigned channels, unsigned bits, const char *name);
BLENDAPI_EXPORT tMixerHandle MixerOpenPlayAdv(unsigned rate, unsigned channels, unsigned bits, unsigned mode,
                                              const char *name);
BLENDAPI_EXPORT void *MixerGetBufPlay(tMixerHandle h, int *status, int *size);
BLENDAPI_EXPORT void *MixerGetBufPlayTimed(tMixerHandle h, int *status, int *size, uint64_t timestamp);
BLENDAPI_EXPORT int MixerReleaseBufPlay(tMixerHandle h, uint32_t bytes);

BLENDAPI_EXPORT tMixerHandle MixerOpenRec(const char *name);
BLENDAPI_EXPORT tMixerHandle MixerOpenRecCh(const char *name, unsigned channels);
BLENDAPI_EXPORT void *MixerGetBufRec(tMixerHandle h, int *status, int *size);
BLENDAPI_EXPORT void *MixerGetBufRecTimed(tMixerHandle h, int *status, int *size, uint64_t *timestamp);
BLENDAPI_EXPORT int MixerReleaseBufRec(tMixerHandle h);

BLENDAPI_EXPORT void MixerClose(tMixerHandle h);

BLENDAPI_EXPORT uint32_t MixerGetNumBytes(tMixerHandle h);
BLENDAPI_EXPORT uint32_t MixerGetBufSize(tMixerHandle h);
BLENDAPI_EXPORT void MixerPause(tMixerHandle h);
BLENDAPI_EXPORT void MixerDrain(tMixerHandle h);
BLENDAPI_EXPORT void MixerFlush(tMixerHandle h);
BLENDAPI_EXPORT void MixerResume(tMixerHandle h);
BLENDAPI_EXPORT int MixerGetRate(tMixerHandle h);
BLENDAPI_EXPORT int MixerGetNumCh(tMixerHandle h);
BLENDAPI_EXPORT int MixerGetSampleSizeBits(tMixerHandle h);
BLENDAPI_EXPORT int MixerGetPlaybackOutputFormat(int *rate, int *channels, int *bytesPerSample);
BLENDAPI_EXPORT int MixerGetUnderflowMs(tMixerHandle h);

BLENDAPI_EXPORT int MixerSetupAsyncCallbacks(tMixerHandle h, const tMixerAsyncCallbacks *callbacks);
BLENDAPI_EXPORT void MixerStopAsyncCallbacks(tMixerHandle h);

BLENDAPI_EXPORT int MixerPlaybackEffectControl(tMixerHandle h, MipcHandleStruct *ipc, int effect, int op);
BLENDAPI_EXPORT int MixerLpmControl(tMixerHandle h, int control);
BLENDAPI_EXPORT const char *MixerGetStreamName(tMixerHandle h);
BLENDAPI_EXPORT int MixerMultiChannelAsrSetup(const int *channels, int count, bool asrOut, int refOut);

#ifdef __cplusplus
}
#endif

#endif
