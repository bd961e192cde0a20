/* Wi-Fi manager client.
 *
 * Two implementations: the stand-in below (`ujo_wifimgr`) and the client
 * of the network service (`libujo_netclient`, described further down).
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

/* The current link's statistics as two records, zeroed and then filled:
 * the first (16 bytes) is all zeros in this stand-in; the second (32
 * bytes) holds the RSSI in dBm (signed 8 bits) at 20 and the signal level
 * in bars at 26, from the connection file's "rssi" and "bars" (0 when
 * absent). -1 without a connection, -2 for a missing record. */
#define UJO_WIFIMGR_STATISTICS_SIZE 16
#define UJO_WIFIMGR_SIGNAL_STATISTICS_SIZE 32
#define UJO_WIFIMGR_STATISTICS_RSSI 20
#define UJO_WIFIMGR_STATISTICS_BARS 26
UJO_WIFIMGR_EXPORT int ujoWifiMgr_getStatisticsDataInfo(uint8_t statistics[UJO_WIFIMGR_STATISTICS_SIZE],
                                                        uint8_t signal[UJO_WIFIMGR_SIGNAL_STATISTICS_SIZE]);

/* A saved network as the device's 404-byte record, zero-filled: SSID
 * bytes at 0 (up to 32), SSID length at 32, security type (32-bit,
 * little-endian) at 208. The list of saved networks: a 16-bit count, two
 * bytes of padding, then up to 32 records. */
#define UJO_WIFIMGR_PROFILE_SIZE 404
#define UJO_WIFIMGR_PROFILE_SSID 0
#define UJO_WIFIMGR_PROFILE_SSID_MAX 32
#define UJO_WIFIMGR_PROFILE_SSID_LENGTH 32
#define UJO_WIFIMGR_PROFILE_SECURITY 208
#define UJO_WIFIMGR_PROFILE_LIST_MAX 32
#define UJO_WIFIMGR_PROFILE_LIST_RECORDS 4
#define UJO_WIFIMGR_PROFILE_LIST_SIZE \
    (UJO_WIFIMGR_PROFILE_LIST_RECORDS + UJO_WIFIMGR_PROFILE_LIST_MAX * UJO_WIFIMGR_PROFILE_SIZE)
/* The platform's module and its connected event. */
#define UJO_WIFIMGR_EVENT_MODULE 13
#define UJO_WIFIMGR_EVENT_GROUP 2
#define UJO_WIFIMGR_EVENT_CONNECTED 2
UJO_WIFIMGR_EXPORT int ujoWifiMgr_getConfiguredProfiles(uint8_t list[UJO_WIFIMGR_PROFILE_LIST_SIZE]);
/* Starts connecting to the saved network of `ssid` with authentication
 * `auth`; the outcome arrives as the connected event. */
UJO_WIFIMGR_EXPORT int ujoWifiMgr_connect(const char *ssid, int32_t auth);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_removeProfile(const uint8_t record[UJO_WIFIMGR_PROFILE_SIZE],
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

/* The Wi-Fi manager as a client of the network service (libujo_netclient:
 * socket-IPC service 1, the Wi-Fi interface). Records are little-endian
 * byte layouts:
 *   profile 404 bytes: SSID (32), SSID length (at 32), key (64 at 33), key
 *     length (at 97), WEP keys 4 x 27 at 98 (26 bytes and a length each),
 *     WEP index (at 206), authentication (32 bit at 208), hidden (at 212),
 *     status (32 bit at 216), enterprise section (52 at 224), IP
 *     configuration (124 at 276), priority (at 400);
 *   profile list 12,932 bytes: 16-bit count, 2 bytes padding, 32 profiles;
 *   scan list 8,804 bytes: 16-bit count, padding, up to 200 entries of 44
 *     bytes (SSID 32, SSID length at 32, authentication 32 bit at 36, RSSI
 *     signed 32 bit at 40); detailed list 9,604 bytes of 48-byte entries
 *     (SSID 32, BSSID 6 at 32, SSID length at 38, authentication at 40,
 *     RSSI signed 8 bit at 44, frequency 16 bit at 46);
 *   IP configuration 124 bytes: mode byte, then six 20-byte address records
 *     at 4 (IP, netmask, gateway, DNS 1-3: 32-bit family and 16 bytes).
 * Results: 0, the service's negative status, or -1 when the service cannot
 * be reached; -11 invalid arguments. */
#define UJO_WIFIMGR_SCAN_LIST_SIZE 8804
#define UJO_WIFIMGR_DETAILED_SCAN_LIST_SIZE 9604
#define UJO_WIFIMGR_IP_CONFIG_SIZE 124

UJO_WIFIMGR_EXPORT int ujoWifiMgr_startScan(void);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_getScanResultList(uint8_t list[UJO_WIFIMGR_SCAN_LIST_SIZE]);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_getDetailedScanResultList(uint8_t list[UJO_WIFIMGR_DETAILED_SCAN_LIST_SIZE]);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_addProfile(const uint8_t profile[UJO_WIFIMGR_PROFILE_SIZE]);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_updateProfile(const uint8_t profile[UJO_WIFIMGR_PROFILE_SIZE]);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_removeNetwork(const char *ssid, int32_t auth);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_disconnect(void);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_disableAllNetworks(void);
/* The network state (0 connecting, 1 connected, 2 disconnecting,
 * 3 disconnected, 5 link connected), or a negative status. */
UJO_WIFIMGR_EXPORT int ujoWifiMgr_getNetworkState(void);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_getCaptivePortalState(void);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_getIpConfigInfo(uint8_t config[UJO_WIFIMGR_IP_CONFIG_SIZE]);
/* The MAC address text into `out` (at least 18 bytes). */
UJO_WIFIMGR_EXPORT int ujoWifiMgr_getMacAddress(char *out, uint32_t size);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_setCountryCode(const char *code);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_getCountryCode(char *out, uint32_t size);
/* The same two calls under the names the manager's test suite uses. */
UJO_WIFIMGR_EXPORT int ujoWifiMgr_addNetwork(const uint8_t profile[UJO_WIFIMGR_PROFILE_SIZE]);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_getConfiguredNetworks(uint8_t list[UJO_WIFIMGR_PROFILE_LIST_SIZE]);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_removeSoftAP(void);
/* Addresses as text (at most 15 characters each). */
UJO_WIFIMGR_EXPORT int ujoWifiMgr_enableTcpTunnel(const char *source, uint16_t sourcePort, const char *destination,
                                                  uint16_t destinationPort);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_disableTcpTunnel(void);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_enableNAT(void);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_disableNAT(void);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_zqsInit(void);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_zqsDeinit(void);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_synchronizeConfig(void);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_restoreConfig(const char *ssid, int32_t auth);

/* Event callbacks, run on a thread of the client (the event manager's) as
 * the service publishes: network state (0 connecting, 1 connected,
 * 3 disconnected with the disconnect reason, 5 link connected), Wi-Fi
 * ready, scan done, profile update (0 added, 1 removed, 2 updated). A
 * callback is registered once (again: -11); null callbacks are -11; after
 * deregistration returns it is not called again. */
typedef void (*ujoWifiMgr_networkStateCb_t)(int state, int reason, void *context);
typedef void (*ujoWifiMgr_eventCb_t)(void *context);
typedef void (*ujoWifiMgr_profileUpdateCb_t)(int type, void *context);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_registerNetworkStateEvent(ujoWifiMgr_networkStateCb_t callback, void *context);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_deregisterNetworkStateEvent(ujoWifiMgr_networkStateCb_t callback);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_registerWifiReadyEvent(ujoWifiMgr_eventCb_t callback, void *context);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_deregisterWifiReadyEvent(ujoWifiMgr_eventCb_t callback);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_registerScanDoneEvent(ujoWifiMgr_eventCb_t callback, void *context);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_deregisterScanDoneEvent(ujoWifiMgr_eventCb_t callback);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_registerProfileUpdateEvent(ujoWifiMgr_profileUpdateCb_t callback, void *context);
/* The captive-portal verdict of each evaluation: 0 authenticated, 1 behind
 * a captive portal, 2 failed; on a thread of the client. */
typedef void (*ujoWifiMgr_captivePortalCb_t)(int result, void *context);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_registerCaptivePortalEvent(ujoWifiMgr_captivePortalCb_t callback, void *context);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_deregisterCaptivePortalEvent(ujoWifiMgr_captivePortalCb_t callback);
/* Starts a captive-portal evaluation of the active interface. */
UJO_WIFIMGR_EXPORT int ujoWifiMgr_evaluateCaptive(void);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_deregisterProfileUpdateEvent(ujoWifiMgr_profileUpdateCb_t callback);

/* The 32 lower-case hexadecimal digits of the MD5 digest of the first
 * min(length, 32) bytes of `ssid` into `out` (33 bytes). */
UJO_WIFIMGR_EXPORT int ujoWifiMgr_obfuscateSsid(const char *ssid, uint32_t length, char out[33]);

/* Link statistics (44 bytes, little-endian): transmitted frames (u32 at 0),
 * retries (4), transmit failures (8), received frames (12), receive CRC
 * errors (16), MIC errors (20), noise (s8 at 28), PHY rate (u16 at 30),
 * last transmit and receive rate codes (u16 at 32, 34), RSSI (s8 at 36),
 * channel (u8 at 39), bandwidth (u8 at 40), idle time percent (u8 at 41),
 * signal bar (u8 at 42). */
#define UJO_WIFIMGR_STATISTIC_SIZE 44
UJO_WIFIMGR_EXPORT int ujoWifiMgr_getStatisticInfo(uint8_t record[UJO_WIFIMGR_STATISTIC_SIZE]);
/* Capability (20 bytes): band (u32 at 0: 0 2G, 1 5G, 2 dual), PHY mode (u32
 * at 4), bandwidth (u32 at 8), maximum aggregation (u32 at 12), feature
 * bits (u32 at 16: 1 WPS, 2 enterprise, 4 TDLS). */
#define UJO_WIFIMGR_CAPABILITY_SIZE 20
UJO_WIFIMGR_EXPORT int ujoWifiMgr_getCapabilityInfo(uint8_t record[UJO_WIFIMGR_CAPABILITY_SIZE]);
/* The diagnostics report of the active interface (104 bytes): status (u32),
 * then per target LOCALHOST, GATEWAY, NAMESERVER1-3 and HTTP 16 bytes from
 * offset 8: successes, failures, then a u64 time at 8. */
#define UJO_WIFIMGR_DIAGS_REPORT_SIZE 104
UJO_WIFIMGR_EXPORT int ujoWifiMgr_getWifiDiagsReport(uint8_t report[UJO_WIFIMGR_DIAGS_REPORT_SIZE]);
/* The count text of a recovery emulation (below 16 network bounces, 16 and
 * above a self recovery). */
UJO_WIFIMGR_EXPORT int ujoWifiMgr_triggerNetRecovery(const char *count);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_lpmDutyCycle(uint16_t awakeSeconds, uint16_t sleepSeconds);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_setPowerSaveMode(int enable, int periodical);
/* The soft access point: SSID (1-32), PSK (empty, or 8-64) and frequency;
 * null or empty SSID creates the default one. */
UJO_WIFIMGR_EXPORT int ujoWifiMgr_createSoftAP(const char *ssid, const char *psk, uint16_t frequency);
/* Zero-touch setup entry (277 bytes): SSID text at 0 (33), PSK text at 33
 * (65), MAC text at 98 (18), device id text at 116 (28), time-out in
 * milliseconds (u32 at 144), allowed host and port text at 148 (129). */
#define UJO_WIFIMGR_ZQS_ENTRY_SIZE 277
UJO_WIFIMGR_EXPORT int ujoWifiMgr_zqsAdd(const uint8_t entry[UJO_WIFIMGR_ZQS_ENTRY_SIZE]);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_zqsRemove(const char *mac);
/* An enterprise profile: the 404-byte profile record (EAP method at 224: 1
 * PEAP, 2 TLS; phase 2 at 228: 1 MSCHAPV2; its pointer fields unused) with
 * its certificates, key and identities beside it. */
typedef struct {
    uint32_t length;
    const uint8_t *data;
} ujoWifiMgr_blob_t;
typedef struct {
    uint8_t profile[UJO_WIFIMGR_PROFILE_SIZE];
    uint32_t caCount;
    const ujoWifiMgr_blob_t *caCerts;
    ujoWifiMgr_blob_t clientCert;
    ujoWifiMgr_blob_t privateKey;
    ujoWifiMgr_blob_t anonymousIdentity;
    ujoWifiMgr_blob_t identity;
} ujoWifiMgr_eapProfile_t;
UJO_WIFIMGR_EXPORT int ujoWifiMgr_addEnterpriseProfile(const ujoWifiMgr_eapProfile_t *profile);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_updateEnterpriseProfile(const ujoWifiMgr_eapProfile_t *profile);

/* The Wi-Fi log level of this process: 0 verbose ... 5 fatal. */
UJO_WIFIMGR_EXPORT int ujoWifiMgr_setLogLevel(int level);
UJO_WIFIMGR_EXPORT int ujoWifiMgr_getLogLevel(void);

#ifdef __cplusplus
}
#endif

#endif
