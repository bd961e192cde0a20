/* Types shared by the mixer client interface and its stream transport. */
#ifndef BLENDAPI_MIXERTYPES_H
#define BLENDAPI_MIXERTYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The callbacks of a stream's event thread; each gets userData first, and
 * a null one is skipped. */
typedef struct tMixerAsyncCallbacks {
    void *userData;
    void (*onEventBit1)(void *userData);        /* flag 0x02 */
    void (*onEventBit2)(void *userData);        /* flag 0x04 */
    void (*onEventBit3)(void *userData);        /* flag 0x08 */
    void (*onStop)(void *userData);             /* flag 0x01; the thread then ends */
    void (*onFirstAudioFrame)(void *userData, uint64_t renderTimestamp); /* flag 0x10 */
    void (*onEventBit5)(void *userData);        /* flag 0x20 */
} tMixerAsyncCallbacks;

#ifdef __cplusplus
}
#endif

#endif
