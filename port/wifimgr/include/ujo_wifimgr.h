/* Wi-Fi manager client.
 *
 * Stand-in: the current connection is kept in port::path("/wifi/connection.json")
 * ({"ready":B,"bssid":"aa:bb:cc:dd:ee:ff","ssid":"...","auth":N,"frequency":N}),
 * read at every call; the command `ujo-wifimgr` changes it by hand.
 * The saved networks are kept in port::path("/wifi/profiles.json"):
 * {"profiles":[{"ssid":"...","security":N},...],"saves":N,"enableAll":N,
 *  "connectStatus":N,"listStatus":N,"connects":[{"ssid":"...","security":N},...]}:
 * connect records the request and answers "connectStatus" (0 when absent;
 * the connected event is the platform's, module 13 group 2 event 2 with
 * the 76-byte connection record below); removeProfile drops the first
 * matching profile; saveConfig and enableAllNetworks count their calls; a
 * non-zero "listStatus" is what getConfiguredProfiles answers.
 * Results: 0 success; -1 not ready, not connected or not found; -2 bad
 * arguments; -3 the file cannot be written. */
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

/* A saved network as the device's 404-byte record, zero-filled: SSID
 * bytes at 0 (up to 32), SSID length at 32, security type (32-bit,
 * little-endian) at 208. The list of saved networks: a 16-bit count, two
 * bytes of padding, then up to 32 records. */
#define UJO_WIFIMGR_PROFILE_RECORD_SIZE 404
#define UJO_WIFIMGR_PROFILE_SSID 0
#define UJO_WIFIMGR_PROFILE_SSID_MAX 32
#define UJO_WIFIMGR_PROFILE_SSID_LENGTH 32
#define UJO_WIFIMGR_PROFILE_SECURITY 208
#define UJO_WIFIMGR_PROFILE_LIST_MAX 32
#define UJO_WIFIMGR_PROFILE_LIST_RECORDS 4
#define UJO_WIFIMGR_PROFILE_LIST_SIZE \
    (UJO_WIFIMGR_PROFILE_LIST_RECORDS + UJO_WIFIMGR_PROFILE_LIST_MAX * UJO_WIFIMGR_PROFILE_RECORD_SIZE)
/* The platform's module and its connected event. */
#define UJO_WIFIMGR_EVENT_MODULE 13
#define UJO_WIFIMGR_EVENT_GROUP 2
#define UJO_WIFIMGR_EVENT_CONNECTED 2
UJO_WIFIMGR_EXPORT int ujoWifiMgr_getConfiguredProfiles(uint8_t list[UJO_WIFIMGR_PROFILE_LIST_SIZE]);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_connect(const uint8_t record[UJO_WIFIMGR_PROFILE_RECORD_SIZE], int32_t security);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_removeProfile(const uint8_t record[UJO_WIFIMGR_PROFILE_RECORD_SIZE],
                                                int32_t security);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_saveConfig(void);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_enableAllNetworks(void);

/* The owner-check field of a profile record (32-bit at 216): the
 * profile's "ownerCheck" in the file, 1 when absent. */
#define UJO_WIFIMGR_PROFILE_OWNER_CHECK 216

/* A saved network changed: told to every registered callback, by value.
 * Actions: 0 saved, 1 removed, 2 updated. */
typedef struct {
    uint8_t ssid[32];
    uint8_t ssidLength;
    int32_t security;
    int32_t action;
} ujoWifiMgr_profileUpdate_t;
typedef void (*ujoWifiMgr_profileUpdatedCb_t)(ujoWifiMgr_profileUpdate_t update, void *context);
/* -2 for a missing callback or one registered already. */
UJO_WIFIMGR_EXPORT int ujoWifiMgr_registerProfileUpdatedEvent(ujoWifiMgr_profileUpdatedCb_t callback, void *context);
/* -1 for a callback not registered. */
UJO_WIFIMGR_EXPORT int ujoWifiMgr_deregisterProfileUpdatedEvent(ujoWifiMgr_profileUpdatedCb_t callback);
/* What the platform does when a network is saved, removed or changed
 * (removeProfile tells action 1 itself): tells the registered callbacks. */
UJO_WIFIMGR_EXPORT void ujoWifiMgrControl_profileUpdated(const char *ssid, int32_t security, int32_t action);

#ifdef __cplusplus
}
#endif

#endif
