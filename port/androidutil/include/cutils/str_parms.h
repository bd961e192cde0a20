/* "key=value;key=value" texts as the audio platform passes them.
 *
 * Pairs are separated by ';', a key from its value by the first '='; a pair
 * without '=' is a key with an empty value; empty pairs are skipped. A later
 * pair replaces an earlier one of the same key. */
#ifndef PORT_ANDROIDUTIL_STR_PARMS_H
#define PORT_ANDROIDUTIL_STR_PARMS_H

#include <stddef.h>

#include "port_androidutil_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct str_parms;

/* A parsed copy of `text`, or null when text is null or memory runs out. */
PORT_ANDROIDUTIL_EXPORT struct str_parms *str_parms_create_str(const char *text);
PORT_ANDROIDUTIL_EXPORT void str_parms_destroy(struct str_parms *parms);
PORT_ANDROIDUTIL_EXPORT int str_parms_has_key(struct str_parms *parms, const char *key);
/* Copies the value (truncated, always terminated) into `out`; its length,
 * or -ENOENT when the key is absent. */
PORT_ANDROIDUTIL_EXPORT int str_parms_get_str(struct str_parms *parms, const char *key, char *out, int len);
/* The value as a whole decimal integer: 0, -ENOENT when absent, -EINVAL
 * when the value is not an integer or out of range. */
PORT_ANDROIDUTIL_EXPORT int str_parms_get_int(struct str_parms *parms, const char *key, int *out);

#ifdef __cplusplus
}
#endif

#endif
