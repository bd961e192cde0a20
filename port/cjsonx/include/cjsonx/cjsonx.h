/* Convenience calls that the platform's cJSON build adds to the cJSON
 * library: a whole file parsed into a tree, and typed member lookups that
 * tell whether a member of that type exists. */
#ifndef PORT_CJSONX_H
#define PORT_CJSONX_H

#include <cjson/cJSON.h>
#include <stdbool.h>

#include "cjsonx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of cJSON_Parse_File. */
#define CJSONX_REQUIRE_END 1 /* text after the value is an error */

/* Parses the whole file at `path`; null when it cannot be read, is empty or
 * is not JSON. The caller frees the tree with cJSON_Delete. */
CJSONX_EXPORT cJSON *cJSON_Parse_File(const char *path, int flags);

/* The string member `key` of `object`, or null when `object` is not an
 * object or has no string member of that name. `found` (may be null) tells
 * which. The text belongs to the tree. */
CJSONX_EXPORT const char *cJSON_GetStringItem(const cJSON *object, const char *key, bool *found);

/* The boolean member `key`; false and *found false when there is none. */
CJSONX_EXPORT bool cJSON_GetBoolItem(const cJSON *object, const char *key, bool *found);

/* The number member `key`; 0 and *found false when there is none. */
CJSONX_EXPORT double cJSON_GetDoubleItem(const cJSON *object, const char *key, bool *found);

/* The number member `key` as an int (a fraction cut off, out-of-range
 * values saturated); 0 and *found false when there is none. */
CJSONX_EXPORT int cJSON_GetIntItem(const cJSON *object, const char *key, bool *found);

#ifdef __cplusplus
}
#endif

#endif
