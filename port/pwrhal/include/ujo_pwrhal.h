/* Power HAL of the speaker's board: applies power policies, powers the
 * device down, and reports what it did through one registered callback.
 *
 * This build is the recording HAL of a development machine: every call is
 * appended as one line to the record file (device path "/data/pwrhal/calls",
 * redirected under PORT_ROOT), nothing is powered down, and each applied
 * policy is announced with a notification of mode 2 on the HAL's own
 * thread. Scripted behaviour comes from the environment:
 *   UJO_PWRHAL_REBOOT_FAILS=n  the first n reboots are answered with a
 *                              mode 0 notification (reboot not done)
 *   UJO_PWRHAL_STATUS=s        every call returns s (a refusal)
 * Calls return 0 or a negative status (-9 null argument, -25 not
 * initialised). */
#ifndef UJO_PWRHAL_H
#define UJO_PWRHAL_H

#include "ujo_pwrhal_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Notification modes. */
enum {
    UJO_PWRHAL_MODE_REBOOT_FAILED = 0,
    UJO_PWRHAL_MODE_POWER_NOTICE = 1,
    UJO_PWRHAL_MODE_POLICY_APPLIED = 2,
};

/* HAL policy types of setPolicy. */
enum {
    UJO_PWRHAL_POLICY_IDLE = 0,
    UJO_PWRHAL_POLICY_STANDBY = 1,
    UJO_PWRHAL_POLICY_ACTIVE = 2,
};

/* What the callback receives: mode, type (the policy type for mode 2),
 * and data valid during the call (may be null). */
typedef struct {
    uint32_t mode;
    uint32_t type;
    const void *data;
} ujoPwrHal_notification_t;

typedef void (*ujoPwrHal_callback_t)(const ujoPwrHal_notification_t *notification);

UJO_PWRHAL_EXPORT int ujoPwrHal_init(void);
/* One callback per process; a later registration replaces it. */
UJO_PWRHAL_EXPORT int ujoPowerHalRegisterCallback(ujoPwrHal_callback_t callback);
/* `value` is the board's policy value (a number or a text, opaque here). */
UJO_PWRHAL_EXPORT int ujoPwrHal_setPolicy(uint32_t type, const void *value, uint32_t flags);
/* `reboot` 1 reboots, 0 shuts down; `type` is the power-down type. */
UJO_PWRHAL_EXPORT int ujoPwrHal_powerDown(uint32_t reboot, uint32_t type, const char *reason);

/* Development hook: delivers a notification through the registered
 * callback on the HAL's thread and returns once it ran; -25 without one. */
UJO_PWRHAL_EXPORT int ujoPwrHal_notify(uint32_t mode, uint32_t type);

#ifdef __cplusplus
}
#endif

#endif
