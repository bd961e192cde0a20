/* Device information HAL: read-only device facts by entry number.
 *
 * Stand-in: the table is the JSON object in port::path("/devinfo.json"),
 * entry number (as text) to value, read at every call; the command
 * `ujo-devinfo` changes it by hand. */
#ifndef UJOHAL_DEVICE_INFO_H
#define UJOHAL_DEVICE_INFO_H

#include "ujohal_device_info_export.h"
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UJOHAL_DEVICE_INFO_OS_VERSION = 0,
    UJOHAL_DEVICE_INFO_SOFTWARE_VERSION = 1,
    UJOHAL_DEVICE_INFO_DEVICE_NAME = 3,
    UJOHAL_DEVICE_INFO_BUILD_VARIANT = 4,
    UJOHAL_DEVICE_INFO_BUILD = 9,
    UJOHAL_DEVICE_INFO_SERIAL_NUMBER = 10,
    UJOHAL_DEVICE_INFO_DEVICE_TYPE = 11,
    UJOHAL_DEVICE_INFO_WIFI_MAC = 12,
    UJOHAL_DEVICE_INFO_MANUFACTURER = 15,
    UJOHAL_DEVICE_INFO_MODEL_NAME = 27,
    UJOHAL_DEVICE_INFO_MANUFACTURER_NAME = 28,
    UJOHAL_DEVICE_INFO_LOCALE = 50, /* factory locale, e.g. "en-US" */
} ujohal_device_info_entry_t;

/* Copies the value into `buffer` (`size` bytes), NUL-terminated when it
 * fits, cut to `size` bytes otherwise. Returns the bytes written (1 or
 * more); -1 for an unknown entry or a missing table, -2 for bad arguments. */
UJOHAL_DEVICE_INFO_EXPORT int ujoDeviceInfoDsHal_getEntry(ujohal_device_info_entry_t entry, char *buffer, size_t size);
/* The bytes the value needs, NUL included; -1 when unknown. */
UJOHAL_DEVICE_INFO_EXPORT int ujoDeviceInfoDsHal_getEntrySize(ujohal_device_info_entry_t entry);

#ifdef __cplusplus
}
#endif

#endif
