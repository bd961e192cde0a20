/* Wake-capable one-shot and periodic timers.
 *
 * A timer lives in a caller-owned slot (`pwr_timer_struct`): the caller
 * declares or allocates the slot, `pwr_timer_new` fills it, and every other
 * call takes the slot's address. The slot only carries an identifier, so a
 * stale or never-initialised slot is refused (-8) instead of being followed.
 * `pwr_timer_delete` releases the timer; the slot itself stays the caller's.
 *
 * All callbacks run on one service thread per process, which waits on a
 * timerfd of CLOCK_BOOTTIME (time spent in suspend counts, as it must for
 * timers that wake the device). Callbacks of different timers run one after
 * the other; a callback may start, stop or delete timers, its own included.
 *
 * Status results: 0 success; -9 null pointer; -8 unknown timer (slot not
 * filled by `pwr_timer_new` or already deleted); -10 argument out of range;
 * -11 bad argument; -4 out of memory; -1 the service could not be started. */
#ifndef PWR_TIMER_H
#define PWR_TIMER_H

#include "pwr_timer_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's timer slot. Zero-filled it names no timer. */
typedef struct pwr_timer_struct {
    uint32_t magic;
    uint32_t kind;
    uint64_t id;
} pwr_timer_struct;

typedef void (*pwr_timer_callback_t)(void *context);

/* Timer kinds the device knows (which clock may wake it); all behave alike
 * here since there is no suspend to wake from. 0..4 are accepted. */
enum {
    PWR_TIMER_KIND_MAX = 4,
};

/* Flags of pwr_timer_new. */
enum {
    PWR_TIMER_ONESHOT = 0,
    PWR_TIMER_PERIODIC = 1, /* runs every `ms` of pwr_timer_start until stopped */
};

/* Creates a disarmed timer and fills `slot`. */
PWR_TIMER_EXPORT int pwr_timer_new(pwr_timer_struct *slot, int kind, int flags, pwr_timer_callback_t callback,
                                   void *context);

/* Arms the timer to run its callback once after `ms` milliseconds (0: as
 * soon as possible); an armed timer is re-armed from now. A periodic timer
 * needs ms > 0. */
PWR_TIMER_EXPORT int pwr_timer_start(pwr_timer_struct *slot, uint64_t ms);

/* Disarms the timer. When it returns 0 the callback is not running (unless
 * the caller is that callback) and will not run again until a new start.
 * `flags` must be 0. */
PWR_TIMER_EXPORT int pwr_timer_stop_sync(pwr_timer_struct *slot, int flags);

/* Same guarantee as pwr_timer_stop_sync. */
PWR_TIMER_EXPORT int pwr_timer_stop(pwr_timer_struct *slot, int flags);

/* Stops (as pwr_timer_stop_sync) and forgets the timer; the slot is cleared. */
PWR_TIMER_EXPORT int pwr_timer_delete(pwr_timer_struct *slot);

#ifdef __cplusplus
}
#endif

#endif
