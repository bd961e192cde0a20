/* Output GPIOs through the kernel's sysfs files ("/sys/class/gpio").
 * Each call returns 0 on success and -1 on failure (with an error line in
 * the device log). */
#ifndef BRACKD_GPIO_H
#define BRACKD_GPIO_H

#include "brackd-utility_export.h"

namespace util {

/* Exports the GPIO and makes it an output at the given level. A GPIO that
 * is already exported must already be an output; it is left as it is. */
BRACKD_UTILITY_EXPORT int gpio_export_output(unsigned gpio, int initialHigh);
/* Writes `value` (as decimal text) to the GPIO's value file. */
BRACKD_UTILITY_EXPORT int gpio_set_value(unsigned gpio, int value);
/* Drives the inverse of `level`, waits `usecs` microseconds, drives `level`. */
BRACKD_UTILITY_EXPORT int gpio_pulse(unsigned gpio, unsigned usecs, bool level);

}  // namespace util

#endif
