/* Key-value store of the device.
 *
 * Values are byte strings (NULs allowed) kept under text keys; every
 * process sees the same store. One file per key in the folder
 * port::path("/data/kv"); a write replaces the whole value atomically (a
 * reader sees the old or the new value, never a mix) and is flushed to disk
 * before it returns. Keys may hold any bytes but NUL: file names are the key
 * with every byte outside [A-Za-z0-9._,+=@-] and a leading "." written as
 * %XX, so no key can name a file outside the folder. Files are readable by
 * the owning user only, since values include credentials.
 *
 * Results: sizes and counts are >= 0; -8 missing key; -9 null argument;
 * -10 key too long (its file name over 250 bytes) or value over 1 MiB;
 * -11 empty key; -13 read or write failure; -18 the value does not fit the
 * buffer (nothing copied). */
#ifndef UJOHAL_KV_STORAGE_H
#define UJOHAL_KV_STORAGE_H

#include "ujohal_kv_storage_export.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UJO_KV_MAX_VALUE_SIZE (1024 * 1024)

/* Copies the value into `buffer` and returns its length. When room is left
 * a NUL follows the value (not counted), so text values can be used as C
 * strings. */
UJOHAL_KV_STORAGE_EXPORT int ujoKeyValueDsHal_get(const char *key, void *buffer, size_t size);

/* Stores `length` bytes of `data` (null only with length 0) under `key`,
 * replacing any earlier value. 0 on success. */
UJOHAL_KV_STORAGE_EXPORT int ujoKeyValueDsHal_set(const char *key, const void *data, size_t length);

/* Removes the key; 0 on success, -8 when it was not there. */
UJOHAL_KV_STORAGE_EXPORT int ujoKeyValueDsHal_remove(const char *key);

/* Erases a key group: the key `group` itself and every key that starts
 * with `group` followed by ".". Returns the number of keys removed (0 when
 * there were none), -9 null, -11 empty group, -13 when one could not be
 * removed (the others still are). */
UJOHAL_KV_STORAGE_EXPORT int ujoKeyValueDsHal_eraseGroup(const char *group);

/* The length of the stored value, -8 when the key is missing. */
UJOHAL_KV_STORAGE_EXPORT int ujoKeyValueDsHal_getValueSize(const char *key);

#ifdef __cplusplus
}
#endif

#endif
