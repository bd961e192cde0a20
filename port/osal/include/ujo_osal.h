/* OS abstraction: atomic words, random bytes, mutexes, semaphores, threads,
 * time, timers, tagged allocation, message queues and memory pools for the
 * platform libraries. Calls return 0 on success or a negative status:
 * -1 failure, -2 a timed wait ran out, -4 out of memory, -9 null argument,
 * -11 invalid argument, -26 the object exists already.
 *
 * Clock: time, timers, delays and timed waits follow one clock. It is the
 * monotonic clock unless virtual time is on (ujoOsal_virtualTimeEnable, or
 * UJO_OSAL_VIRTUAL_TIME=1 in the environment at the first clock use); then
 * it moves only through ujoOsal_virtualTimeAdvance, which runs every timer
 * that falls due in deadline order on the timer thread and returns once
 * they have run. */
#ifndef UJO_OSAL_H
#define UJO_OSAL_H

#include "ujo_osal_export.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the word atomically. */
UJO_OSAL_EXPORT int32_t ujoAtomic_get(volatile int32_t *word);
/* Stores the value atomically, visible to other threads. */
UJO_OSAL_EXPORT void ujoAtomic_set(volatile int32_t *word, int32_t value);
/* Stores `value` when the word holds `expected`; 1 when swapped, 0 when not. */
UJO_OSAL_EXPORT int ujoAtomic_compareAndSet(volatile int32_t *word, int32_t expected, int32_t value);

/* Fills `buffer` with `length` random bytes from the kernel. `kind` selects
 * the quality; every kind is served from the kernel's generator. Returns 0,
 * or -9 for a null buffer, -13 when the kernel fails. */
UJO_OSAL_EXPORT int ujoRand_get(void *buffer, size_t length, int kind);

enum {
    UJO_OSAL_OK = 0,
    UJO_OSAL_FAIL = -1,
    UJO_OSAL_TIMEOUT = -2,
    UJO_OSAL_NO_MEMORY = -4,
    UJO_OSAL_NULL = -9,
    UJO_OSAL_INVALID = -11,
    UJO_OSAL_EXISTS = -26,
};

/* ---- mutexes and semaphores ---- */
typedef struct ujoMutex_s *ujoMutex_t;
typedef struct ujoSem_s *ujoSem_t;

/* `attributes` must be 0. */
UJO_OSAL_EXPORT int ujoMutex_new(int attributes, ujoMutex_t *mutex);
UJO_OSAL_EXPORT int ujoMutex_acquire(ujoMutex_t mutex);
UJO_OSAL_EXPORT int ujoMutex_release(ujoMutex_t mutex);
UJO_OSAL_EXPORT int ujoMutex_delete(ujoMutex_t mutex);

UJO_OSAL_EXPORT int ujoSem_new(uint32_t initial, ujoSem_t *sem);
UJO_OSAL_EXPORT int ujoSem_post(ujoSem_t sem);
/* Blocks without limit. */
UJO_OSAL_EXPORT int ujoSem_wait(ujoSem_t sem);
/* -2 when `timeout_ms` passed on the clock without a post. */
UJO_OSAL_EXPORT int ujoSem_waitTimeout(ujoSem_t sem, uint32_t timeout_ms);
UJO_OSAL_EXPORT int ujoSem_delete(ujoSem_t sem);

/* ---- threads ---- */
typedef struct ujoThread_s *ujoThread_t;
typedef void (*ujoThread_entry_t)(void *argument);

/* The platform's thread priorities, one entry per service. */
UJO_OSAL_EXPORT extern const uint32_t prio_config[16];

/* Starts `entry(argument)` at once on a thread named `name` (at most 15
 * characters are kept). A stack size below the system's minimum, or 0, takes
 * the default; the priority is recorded only. */
UJO_OSAL_EXPORT int ujoThread_new(ujoThread_entry_t entry, void *argument, const char *name, uint32_t flags,
                                  uint32_t stack_size, uint32_t priority, ujoThread_t *thread);
/* Waits for the end of the thread. */
UJO_OSAL_EXPORT int ujoThread_join(ujoThread_t thread);
/* Releases the handle; a thread not joined runs on detached. */
UJO_OSAL_EXPORT int ujoThread_delete(ujoThread_t thread);
/* Ends the calling thread (one started by ujoThread_new). */
UJO_OSAL_EXPORT void ujoThread_exit(int status);
/* Sleeps the caller for `ms` on the clock. */
UJO_OSAL_EXPORT int ujoThread_delay(uint32_t ms);

/* ---- time ---- */
typedef struct {
    int64_t seconds;
    int64_t microseconds;
} ujoTime_t;

typedef struct {
    int64_t seconds;
    int64_t nanoseconds;
} ujoTime_spec_t;

/* Wall-clock time (under virtual time: the wall clock when it was switched
 * on plus the virtual time since). */
UJO_OSAL_EXPORT int ujoTime_time(ujoTime_t *out);
/* Clocks 0, 1 and 3 all read the monotonic (or virtual) clock; others -11. */
UJO_OSAL_EXPORT int ujoTime_clockTime(int clock, ujoTime_spec_t *out);

typedef struct ujoTime_timer_s *ujoTime_timer_t;
typedef void (*ujoTime_timerCallback_t)(void *argument);

/* Creates a timer into `*timer`; -26 when `*timer` already holds a live
 * timer (it is kept). Type 0 or 2 (wake-up); both use the clock. Flags 0:
 * one shot; 1: periodic, firing every period from its start until stopped. */
UJO_OSAL_EXPORT int ujoTime_timerNew(ujoTime_timer_t *timer, int type, uint32_t flags,
                                     ujoTime_timerCallback_t callback, void *argument);
/* Arms (or re-arms) the timer: the callback runs `period_ms` later (and
 * every `period_ms` after that for a periodic timer) on the timer thread. */
UJO_OSAL_EXPORT int ujoTime_timerStart(ujoTime_timer_t timer, uint32_t period_ms);
/* After stop or delete the callback does not run; a callback running on the
 * timer thread is waited for unless the caller is that callback. */
UJO_OSAL_EXPORT int ujoTime_timerStop(ujoTime_timer_t timer);
UJO_OSAL_EXPORT int ujoTime_timerDelete(ujoTime_timer_t timer);
/* 1 while armed, else 0. */
UJO_OSAL_EXPORT int ujoTime_timerIsRunning(ujoTime_timer_t timer);

/* ---- virtual time (tests) ---- */
UJO_OSAL_EXPORT int ujoOsal_virtualTimeEnable(int enabled);
UJO_OSAL_EXPORT int ujoOsal_virtualTimeIsEnabled(void);
/* Moves virtual time on by `ms`; -1 when virtual time is off. */
UJO_OSAL_EXPORT int ujoOsal_virtualTimeAdvance(uint64_t ms);
/* Timed waits and delays blocked on the clock now, and armed timers. */
UJO_OSAL_EXPORT int ujoOsal_virtualTimeWaiters(void);
UJO_OSAL_EXPORT int ujoOsal_armedTimers(void);

/* ---- tagged allocation ---- */
/* Null when exhausted (the tag's limit, when one is set, or the heap). */
UJO_OSAL_EXPORT void *ujoAlloc_alloc(uint32_t tag, uint32_t flags, size_t size);
UJO_OSAL_EXPORT void *ujoAlloc_calloc(uint32_t tag, uint32_t flags, size_t count, size_t size);
UJO_OSAL_EXPORT void ujoAlloc_free(uint32_t tag, uint32_t flags, void *pointer);
/* Bytes the tag holds now. */
UJO_OSAL_EXPORT size_t ujoAlloc_inUse(uint32_t tag);
/* Caps what the tag may hold (0 removes the cap); tags below 64. */
UJO_OSAL_EXPORT int ujoAlloc_setLimit(uint32_t tag, size_t bytes);

/* ---- message queues ---- */
typedef struct ujoMq_s *ujoMq_t;

/* Fixed-size messages; capacity buffer_size / message_size (the buffer is
 * the caller's room and is not written). */
UJO_OSAL_EXPORT int ujoMq_create(void *buffer, size_t buffer_size, size_t message_size, ujoMq_t *queue);
/* Copies the message; -2 when the queue stayed full for `timeout_ms`. */
UJO_OSAL_EXPORT int ujoMq_put(ujoMq_t queue, const void *message, uint32_t timeout_ms);
/* Blocks until a message arrives. */
UJO_OSAL_EXPORT int ujoMq_get(ujoMq_t queue, void *message);
/* -2 when none arrived within `timeout_ms`. */
UJO_OSAL_EXPORT int ujoMq_getTimeout(ujoMq_t queue, void *message, uint32_t timeout_ms);
UJO_OSAL_EXPORT int ujoMq_delete(ujoMq_t queue);

/* ---- memory pools ---- */
typedef struct ujoMp_s *ujoMp_t;

UJO_OSAL_EXPORT ujoMp_t ujoMp_init(size_t item_size, size_t item_count);
/* Null when the pool is exhausted. */
UJO_OSAL_EXPORT void *ujoMp_alloc(ujoMp_t pool);
/* -11 for an item not of this pool or already free. */
UJO_OSAL_EXPORT int ujoMp_free(ujoMp_t pool, void *item);
/* Items still out: -1 and the pool is kept. */
UJO_OSAL_EXPORT int ujoMp_destroy(ujoMp_t pool);
UJO_OSAL_EXPORT size_t ujoMp_available(ujoMp_t pool);

#ifdef __cplusplus
}
#endif

#endif
