/* Mesh OS layer: heap, queues, semaphores, threads, clock, timers, power
 * resource, SHA-256, logs and counter metrics for the BLE mesh manager and
 * the mesh stand-ins.
 *
 * Results: 0 success, -1 failure (bad argument or no resource), -2 a timed
 * wait that ran out.
 *
 * Virtual time: with virtual time on (blemeshOsal_virtualTimeEnable, or the
 * environment variable BLEMESH_VIRTUAL_TIME=1 read at the first clock use),
 * clock 0, the timers and the timed waits follow a clock that moves only when
 * blemeshOsal_virtualTimeAdvance is called. Advancing runs every timer that
 * falls due, in deadline order, on the timer thread, and returns once they
 * have run; a timed wait whose deadline has passed returns -2. */
#ifndef BLEMESH_OSAL_H
#define BLEMESH_OSAL_H

#include <stddef.h>
#include <stdint.h>

#include "blemesh_osal_export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    BLEMESH_OSAL_OK = 0,
    BLEMESH_OSAL_FAIL = -1,
    BLEMESH_OSAL_TIMEOUT = -2,
};

/* A timed wait of this many milliseconds never runs out. */
#define BLEMESH_OSAL_WAIT_FOREVER 0xFFFFFFFFu

/* Log levels of blemeshOsal_log. */
enum {
    BLEMESH_OSAL_LOG_DEBUG = 0,
    BLEMESH_OSAL_LOG_INFO = 1,
    BLEMESH_OSAL_LOG_WARNING = 2,
    BLEMESH_OSAL_LOG_ERROR = 3,
};

/* Objects live in caller storage; the layer keeps its state behind `impl`.
 * A zero-filled object is "not created". */
typedef struct blemeshOsal_queue { void *impl; } blemeshOsal_queue_t;
typedef struct blemeshOsal_semaphore { void *impl; } blemeshOsal_semaphore_t;
typedef struct blemeshOsal_thread { void *impl; } blemeshOsal_thread_t;
typedef struct blemeshOsal_timer { void *impl; uint32_t id; } blemeshOsal_timer_t;

typedef struct blemeshOsal_timespec {
    int64_t tv_sec;
    int64_t tv_nsec;
} blemeshOsal_timespec_t;

typedef void *(*blemeshOsal_threadEntry_t)(void *argument);
typedef void (*blemeshOsal_timerCallback_t)(void *user_data);

BLEMESH_OSAL_API int blemeshOsal_log(const char *tag, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

BLEMESH_OSAL_API void *blemeshOsal_heapMalloc(size_t size);
BLEMESH_OSAL_API void *blemeshOsal_heapCalloc(size_t count, size_t size);
BLEMESH_OSAL_API void blemeshOsal_heapFree(void *pointer);

/* Pushes from any thread; pop fails (-1) on an empty queue. */
BLEMESH_OSAL_API int blemeshOsal_queueInit(blemeshOsal_queue_t *queue);
BLEMESH_OSAL_API int blemeshOsal_queueDeinit(blemeshOsal_queue_t *queue);
BLEMESH_OSAL_API int blemeshOsal_queuePush(blemeshOsal_queue_t *queue, void *item);
BLEMESH_OSAL_API int blemeshOsal_queuePop(blemeshOsal_queue_t *queue, void **item);
BLEMESH_OSAL_API int blemeshOsal_queueSize(blemeshOsal_queue_t *queue, uint32_t *count);
/* 1 when empty (or not created), 0 otherwise. */
BLEMESH_OSAL_API int blemeshOsal_queueIsEmpty(blemeshOsal_queue_t *queue);

BLEMESH_OSAL_API int blemeshOsal_semaphoreCreate(blemeshOsal_semaphore_t *semaphore, uint32_t initial);
BLEMESH_OSAL_API int blemeshOsal_semaphorePost(blemeshOsal_semaphore_t *semaphore);
BLEMESH_OSAL_API int blemeshOsal_semaphoreTimedWait(blemeshOsal_semaphore_t *semaphore, uint32_t ms);
BLEMESH_OSAL_API int blemeshOsal_semaphoreDelete(blemeshOsal_semaphore_t *semaphore);

BLEMESH_OSAL_API int blemeshOsal_threadCreate(blemeshOsal_thread_t *thread, blemeshOsal_threadEntry_t entry,
                                              void *argument);
BLEMESH_OSAL_API int blemeshOsal_threadJoin(blemeshOsal_thread_t *thread);

/* Clock 0 is the monotonic clock (or the virtual one); other ids fail. */
BLEMESH_OSAL_API int blemeshOsal_timeClockTime(int clock_id, blemeshOsal_timespec_t *out);

/* `clock_id` must be 0. Callbacks run on the layer's timer thread. Starting a
 * running timer restarts it; a recurrent timer needs a period above 0. Stop
 * and delete, called from another thread, return after a callback of that
 * timer in progress has finished. */
BLEMESH_OSAL_API int blemeshOsal_timeTimerCreate(blemeshOsal_timer_t *timer, int clock_id, int recurrent,
                                                 blemeshOsal_timerCallback_t callback, void *user_data);
BLEMESH_OSAL_API int blemeshOsal_timeTimerStart(blemeshOsal_timer_t *timer, uint32_t ms);
BLEMESH_OSAL_API int blemeshOsal_timeTimerStop(blemeshOsal_timer_t *timer);
BLEMESH_OSAL_API int blemeshOsal_timeTimerDelete(blemeshOsal_timer_t *timer);
BLEMESH_OSAL_API int blemeshOsal_timeTimerIsRunning(blemeshOsal_timer_t *timer);

/* The power resource is a count of holders; release below zero fails. */
BLEMESH_OSAL_API int blemeshOsal_lpmInit(void);
BLEMESH_OSAL_API int blemeshOsal_lpmDeinit(void);
BLEMESH_OSAL_API int blemeshOsal_lpmPowerResAcquire(void);
BLEMESH_OSAL_API int blemeshOsal_lpmPowerResRelease(void);
/* How many holds are taken now (for tests and tools). */
BLEMESH_OSAL_API int blemeshOsal_lpmHeldCount(void);

BLEMESH_OSAL_API int blemeshOsal_cryptoSHA256(const uint8_t *data, size_t length, uint8_t out[32]);

/* One counter metric in the platform metrics pipeline. */
BLEMESH_OSAL_API int blemeshOsal_logTaviraMetricCount(const char *program, const char *source, const char *component,
                                                      const char *key, const char *name, double count,
                                                      const char *unit, const char *dimension);

/* Virtual time (see above). It starts at the monotonic clock's reading when
 * switched on; switching it off again is for tests only. */
BLEMESH_OSAL_API int blemeshOsal_virtualTimeEnable(int enabled);
BLEMESH_OSAL_API int blemeshOsal_virtualTimeIsEnabled(void);
/* Moves virtual time on by `ms`; -1 when virtual time is off. */
BLEMESH_OSAL_API int blemeshOsal_virtualTimeAdvance(uint64_t ms);
/* How many timed waits are blocked on virtual time now (for tests that must
 * know a waiter is in place before they advance). A wait stops counting
 * within the advance that reaches its deadline, before its caller returns. */
BLEMESH_OSAL_API int blemeshOsal_virtualTimeWaiters(void);

#ifdef __cplusplus
}
#endif

#endif
