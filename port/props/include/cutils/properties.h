/* System properties: small named text values shared by every process.
 *
 * Each property is a file in the property folder (device path
 * "/data/property", redirected by PORT_ROOT), replaced atomically on write,
 * so a write is at once visible to other processes and a reader never sees
 * half a value. Values survive restarts of the processes. */
#ifndef PORT_CUTILS_PROPERTIES_H
#define PORT_CUTILS_PROPERTIES_H

#include "port_props_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX 92
#define PROPERTY_VALUE_MAX 92

/* Copies the value (or `default_value` when the property is unset or empty)
 * into `value`, which holds PROPERTY_VALUE_MAX bytes. Returns the length. */
PORT_PROPS_EXPORT int property_get(const char *key, char *value, const char *default_value);

/* Sets the value; an empty value clears the property. Returns 0, or -1 for
 * a bad name (empty, PROPERTY_KEY_MAX or longer, starting with ".",
 * characters other than letters, digits and "._-:@"), a value of PROPERTY_VALUE_MAX or longer,
 * or a failed write. */
PORT_PROPS_EXPORT int property_set(const char *key, const char *value);

/* "1", "y", "yes", "on", "true" are true; "0", "n", "no", "off", "false"
 * are false; anything else gives the default. */
PORT_PROPS_EXPORT int8_t property_get_bool(const char *key, int8_t default_value);

/* The value as a decimal integer, or the default when unset, not a number
 * or out of range. */
PORT_PROPS_EXPORT int32_t property_get_int32(const char *key, int32_t default_value);

#ifdef __cplusplus
}
#endif

#endif
