/* Wi-Fi manager client.
 *
 * Stand-in: the current connection is kept in port::path("/wifi/connection.json")
 * ({"ready":B,"bssid":"aa:bb:cc:dd:ee:ff","ssid":"...","auth":N,"frequency":N}),
 * read at every call; the command `ujo-wifimgr` changes it by hand.
 * Results: 0 success; -1 not ready or not connected; -2 bad arguments. */
#ifndef UJO_WIFIMGR_H
#define UJO_WIFIMGR_H

#include "ujo_wifimgr_export.h"
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UJO_WIFIMGR_AUTH_OPEN = 0,
    UJO_WIFIMGR_AUTH_WEP = 1,
    UJO_WIFIMGR_AUTH_WPA_PSK = 2,
    UJO_WIFIMGR_AUTH_WPA2_PSK = 3,
    UJO_WIFIMGR_AUTH_WPA_EAP = 4,
    UJO_WIFIMGR_AUTH_UNSPECIFIED = 6,
} ujoWifiMgr_authMode_t;

typedef struct {
    uint8_t bssid[6];
    uint8_t ssidLength;
    char ssid[33]; /* NUL-terminated */
    int32_t authMode;
    uint16_t frequency;
    int16_t rssi;
} ujoWifiMgr_connectionInfo_t;

UJO_WIFIMGR_EXPORT int ujoWifiMgr_init(void);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_deinit(void);
/* Non-zero when the manager can answer. */
UJO_WIFIMGR_EXPORT int ujoWifiMgr_isWifiReady(void);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_getConnectionInfo(ujoWifiMgr_connectionInfo_t *info);

/* The current connection as the device's 76-byte record, little-endian:
 * BSSID at 0 (6 bytes), SSID bytes at 6 (up to 32, NUL-padded), SSID
 * length at 38, security type (32-bit) at 40, frequency (16-bit) at 44,
 * signal (16-bit, signed) at 46, zeros after. */
#define UJO_WIFIMGR_CONNECTION_RECORD_SIZE 76
#define UJO_WIFIMGR_RECORD_BSSID 0
#define UJO_WIFIMGR_RECORD_SSID 6
#define UJO_WIFIMGR_RECORD_SSID_MAX 32
#define UJO_WIFIMGR_RECORD_SSID_LENGTH 38
#define UJO_WIFIMGR_RECORD_SECURITY 40
#define UJO_WIFIMGR_RECORD_FREQUENCY 44
#define UJO_WIFIMGR_RECORD_SIGNAL 46
UJO_WIFIMGR_EXPORT int ujoWifiMgr_getCurrentConnectionInfo(uint8_t record[UJO_WIFIMGR_CONNECTION_RECORD_SIZE]);

#ifdef __cplusplus
}
#endif

#endif
