/* Power resources (wake locks).
 *
 * The device stays awake while any process holds an acquisition of one of
 * its resources. A resource is opened under a component name; each
 * `pwr_res_acquire` adds one acquisition, which lasts until a matching
 * `pwr_res_release` (time-out 0) or ends by itself after the time-out.
 * `pwr_res_release` ends one acquisition: an untimed one when there is one,
 * else the timed one that would end first. `pwr_res_close` ends all of them.
 *
 * This machine does not suspend, so acquisitions are only counted. They can
 * be observed from this process (`pwr_res_get_refcount`,
 * `pwr_port_process_refcount`) and from any process: while a process has
 * open resources it keeps a state file "<pid>.json" in the folder
 * port::path("/data/power"), rewritten atomically on every change:
 *   {"pid":N,"resources":[{"name":"...","flags":N,"untimed":N,
 *                          "timed_remaining_ms":[N,...],"refcount":N},...]}
 * `pwr_port_system_refcount` sums the files of live processes. Failing to
 * write the file never fails a call. A call makes the folder as needed, but
 * a timed acquisition ending by itself rewrites the file only in a folder
 * that is still there, so that a state folder removed by its owner is not
 * brought back by a timer.
 *
 * Flags: four 2-bit fields, each a mode 0, 1 or 2 (bits above 7 and mode 3
 * are refused). Their meaning belongs to the device's power policy; here
 * they are recorded only.
 *
 * Status results: 0 success; -9 null or unknown handle; -11 bad argument;
 * -1 nothing to release. Any thread may call. */
#ifndef PWRSVC_H
#define PWRSVC_H

#include "pwrsvc_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pwr_res pwr_res;

/* Opens a resource named `name` (1 to 127 bytes). Null on bad arguments. */
PWRSVC_EXPORT pwr_res *pwr_res_open(const char *name, uint32_t flags);

/* Ends every acquisition of the resource and frees the handle. */
PWRSVC_EXPORT int pwr_res_close(pwr_res *handle);

/* Adds one acquisition: until release when `timeout_ms` is 0, otherwise
 * ending by itself after `timeout_ms` milliseconds. */
PWRSVC_EXPORT int pwr_res_acquire(pwr_res *handle, uint32_t timeout_ms);

/* Ends one acquisition; -1 when the resource holds none. */
PWRSVC_EXPORT int pwr_res_release(pwr_res *handle);

/* Number of acquisitions outstanding on the resource (timed ones included
 * until they end); -9 for a bad handle. */
PWRSVC_EXPORT int pwr_res_get_refcount(pwr_res *handle);

/* Milliseconds since the device last resumed. Without suspend that is the
 * time since boot (CLOCK_BOOTTIME). */
PWRSVC_EXPORT uint64_t pwr_time_since_last_resume_ms(void);

/* Milliseconds since the device's last partial wake, or -9 for a bad
 * handle. When `out` is given, up to `count` entries receive the times since
 * the most recent partial wakes, newest first; entries for wakes that never
 * happened are 0. Without suspend the only wake is the boot. */
PWRSVC_EXPORT int64_t pwr_time_since_last_partial_ms(pwr_res *handle, unsigned *out, unsigned count);

/* Stand-in extras for tests and tools. */

/* Acquisitions outstanding on all resources of this process. */
PWRSVC_EXPORT int pwr_port_process_refcount(void);

/* Acquisitions outstanding in every live process that keeps a state file
 * (this one included); -1 when the folder cannot be read. */
PWRSVC_EXPORT int pwr_port_system_refcount(void);

#ifdef __cplusplus
}
#endif

#endif
