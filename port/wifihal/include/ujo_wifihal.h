/* Wi-Fi HAL client: the network service's calls onto the Wi-Fi host
 * (wlan_host) and the HAL events it reports. Calls return 0 or a negative
 * status: -1 failure (the host refused or cannot be reached), -6 no data,
 * -9 null argument, -11 invalid argument, -25 not initialised, -2801 a
 * partial statistics result.
 *
 * Records are little-endian byte layouts:
 *   connect request 44 bytes: SSID (32), SSID length (8 bit at 32),
 *     six bytes at 33 (not used here), security type (32 bit at 40);
 *   scan request 42 bytes: SSID (32), SSID length (8 bit at 32), scan-only
 *     flag (8 bit at 33), the rest zero;
 *   IP information 136 bytes (as the network HAL's);
 *   profile 416 bytes: SSID (32), SSID length (at 32), key (64 at 33), key
 *     length (at 97), WEP keys 4 x 27 at 98, WEP index (at 206), security
 *     (32 bit at 208), hidden (at 212), status (32 bit at 216), priority
 *     (8 bit at 412);
 *   connection information 76 bytes: BSSID (6), SSID (32 at 6), SSID length
 *     (at 38), security (32 bit at 40), IP address record (family and 16
 *     bytes at 44), frequency (16 bit at 64), disconnect reason (32 bit at
 *     68);
 *   statistics 44 bytes: RSSI (signed 8 bit at 36), the rest zero (a
 *     partial result, -2801);
 *   scan results: 16-bit count, 2 bytes padding, then entries of 44 bytes
 *     (SSID 32, SSID length at 32, security 32 bit at 36, RSSI signed 32
 *     bit at 40); detailed entries of 48 bytes (SSID 32, BSSID 6 at 32, SSID
 *     length at 38, security 32 bit at 40, RSSI signed 8 bit at 44,
 *     frequency 16 bit at 46).
 * Security types: 0 open, 1 WEP, 2 WPA-PSK, 3 WPA2-PSK, 4 enterprise, 6 any.
 * Soft access point, tunnel and NAT requests are recorded under
 * "/data/wifihal/" (one file each) rather than configured. The station's
 * interface name is the setting UJO_WIFIHAL_IFNAME (default "wlan0").
 *
 * HAL events (event, data, length): 0 ready, 1 scan done, 2 network state
 * (32-bit state: 0 connecting, 1 link connected, 2 IP obtained, 3
 * disconnected; then the 76-byte connection information), 3 access point
 * state (32-bit state), 4 profile update (44 bytes), 5 scan started, 6 no
 * data. Zero-touch events (event, data): 0 provisionee found, 1 connected,
 * 2 disconnected. Events arrive on the HAL's event thread. */
#ifndef UJO_WIFIHAL_H
#define UJO_WIFIHAL_H

#include "ujo_wifihal_export.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UJO_WIFIHAL_CONNECT_SIZE 44
#define UJO_WIFIHAL_SCAN_SIZE 42
#define UJO_WIFIHAL_IPINFO_SIZE 136
#define UJO_WIFIHAL_PROFILE_SIZE 416
#define UJO_WIFIHAL_MAX_PROFILES 32
#define UJO_WIFIHAL_CONNINFO_SIZE 76
#define UJO_WIFIHAL_STATS_SIZE 44
#define UJO_WIFIHAL_PARTIAL (-2801)
/* Access point configuration: SSID (116-byte field), SSID length (at 116),
 * key (82-byte field at 117), key length (at 199), frequency in MHz (16 bit
 * at 200). Recorded without the key: "ssid=<ssid>\nkey_length=<n>\n
 * freq=<MHz>\n" in "/data/wifihal/ap". */
#define UJO_WIFIHAL_AP_CONFIG_SIZE 202

enum {
    UJO_WIFIHAL_EVT_READY = 0,
    UJO_WIFIHAL_EVT_SCAN_DONE = 1,
    UJO_WIFIHAL_EVT_NETWORK_STATE = 2,
    UJO_WIFIHAL_EVT_AP_STATE = 3,
    UJO_WIFIHAL_EVT_PROFILE_UPDATE = 4,
    UJO_WIFIHAL_EVT_SCAN_STARTED = 5,
    UJO_WIFIHAL_EVT_NO_DATA = 6,
};

enum {
    UJO_WIFIHAL_NET_CONNECTING = 0,
    UJO_WIFIHAL_NET_LINK_CONNECTED = 1,
    UJO_WIFIHAL_NET_IP_OBTAINED = 2,
    UJO_WIFIHAL_NET_DISCONNECTED = 3,
};

typedef void (*ujoWifiHal_eventHandler_t)(int event, void *data, uint32_t length);
typedef void (*ujoWifiHal_zqsEventHandler_t)(int event, void *data);

/* Life cycle. init connects nothing yet; start connects to the host and
 * subscribes to its events: the ready event follows. */
UJO_WIFIHAL_EXPORT int ujoWifiHal_init(void *unused);
UJO_WIFIHAL_EXPORT int ujoWifiHal_start(void);
UJO_WIFIHAL_EXPORT int ujoWifiHal_stop(void);
UJO_WIFIHAL_EXPORT int ujoWifiHal_restart(void);

UJO_WIFIHAL_EXPORT int ujoWifiHal_registerEventHandler(ujoWifiHal_eventHandler_t handler);
UJO_WIFIHAL_EXPORT int ujoWifiHal_registerZqsEventHandler(ujoWifiHal_zqsEventHandler_t handler);

/* Station */
UJO_WIFIHAL_EXPORT int ujoWifiHal_connect(const uint8_t request[UJO_WIFIHAL_CONNECT_SIZE]);
UJO_WIFIHAL_EXPORT int ujoWifiHal_disconnect(void);
UJO_WIFIHAL_EXPORT int ujoWifiHal_reconnect(void);
UJO_WIFIHAL_EXPORT int ujoWifiHal_enableAllNetworks(void);
UJO_WIFIHAL_EXPORT int ujoWifiHal_disableAllNetworks(void);
UJO_WIFIHAL_EXPORT int ujoWifiHal_startScan(const uint8_t request[UJO_WIFIHAL_SCAN_SIZE]);

/* IP: null configuration = DHCP, which here takes the interface's address
 * with the lease and renewal times of the settings
 * "persist.wifihal.lease_s" and "persist.wifihal.renewal_s" (seconds, 0 by
 * default); "persist.wifihal.dhcp" set to "fail" makes the lease never come. */
UJO_WIFIHAL_EXPORT int ujoWifiHal_startIpProvisioning(const uint8_t *config);
UJO_WIFIHAL_EXPORT int ujoWifiHal_stopIpProvisioning(void);
UJO_WIFIHAL_EXPORT int ujoWifiHal_startDhcpRenew(void);
UJO_WIFIHAL_EXPORT int ujoWifiHal_getIpInfo(uint8_t out[UJO_WIFIHAL_IPINFO_SIZE]);

/* Profiles */
UJO_WIFIHAL_EXPORT int ujoWifiHal_addNetwork(const uint8_t profile[UJO_WIFIHAL_PROFILE_SIZE]);
UJO_WIFIHAL_EXPORT int ujoWifiHal_updateNetwork(const uint8_t profile[UJO_WIFIHAL_PROFILE_SIZE]);
UJO_WIFIHAL_EXPORT int ujoWifiHal_removeNetwork(const char *ssid, uint32_t security);
/* `count` and up to 32 profiles of 416 bytes into `profiles`. */
UJO_WIFIHAL_EXPORT int ujoWifiHal_getConfiguredNetworks(uint32_t *count, uint8_t *profiles);
UJO_WIFIHAL_EXPORT int ujoWifiHal_getPrivilegedConfiguredNetworks(uint32_t *count, uint8_t *profiles);
UJO_WIFIHAL_EXPORT int ujoWifiHal_saveConfig(void);
UJO_WIFIHAL_EXPORT int ujoWifiHal_synchronizeConfig(const void *data, uint32_t length);
UJO_WIFIHAL_EXPORT int ujoWifiHal_restoreConfig(const void *data, uint32_t length);

/* Queries. Scan lists hold at most as many entries as `size` allows. */
UJO_WIFIHAL_EXPORT int ujoWifiHal_getScanResults(uint8_t *out, size_t size);
UJO_WIFIHAL_EXPORT int ujoWifiHal_getDetailedScanResults(uint8_t *out, size_t size);
UJO_WIFIHAL_EXPORT int ujoWifiHal_getMacAddress(char *out, size_t length);
UJO_WIFIHAL_EXPORT int ujoWifiHal_getWifiCapability(char *out, size_t length);
UJO_WIFIHAL_EXPORT int ujoWifiHal_getCountryCode(char *out, size_t length);
UJO_WIFIHAL_EXPORT int ujoWifiHal_getCoreWifiStats(uint8_t out[UJO_WIFIHAL_STATS_SIZE]);
UJO_WIFIHAL_EXPORT int ujoWifiHal_getRssi(int8_t *rssi);
UJO_WIFIHAL_EXPORT int ujoWifiHal_getOtherAntRssi(int8_t *rssi);

/* Settings */
UJO_WIFIHAL_EXPORT int ujoWifiHal_setCountryCode(const void *data, uint32_t length);
UJO_WIFIHAL_EXPORT int ujoWifiHal_setPowerSaveMode(const void *data, uint32_t length);
UJO_WIFIHAL_EXPORT int ujoWifiHal_lpmDutyCycle(const void *data, uint32_t length);
UJO_WIFIHAL_EXPORT int ujoWifiHal_switchAntenna(void);

/* Access point, tunnel and NAT: recorded by the host side. */
UJO_WIFIHAL_EXPORT int ujoWifiHal_createAP(const void *config, uint32_t length);
UJO_WIFIHAL_EXPORT int ujoWifiHal_removeAP(void);
UJO_WIFIHAL_EXPORT int ujoWifiHal_hideApSsid(void);
UJO_WIFIHAL_EXPORT int ujoWifiHal_enableTcpTunnel(const char *local_address, uint16_t local_port,
                                                   const char *remote_address, uint16_t remote_port);
UJO_WIFIHAL_EXPORT int ujoWifiHal_disableTcpTunnel(void);
UJO_WIFIHAL_EXPORT int ujoWifiHal_enableNAT(const void *data, uint32_t length);
UJO_WIFIHAL_EXPORT int ujoWifiHal_disableNAT(const void *data, uint32_t length);

/* Zero-touch setup.
 * Candidate table (ujoWifiHal_getZqsTable): 16-bit count, then up to 8
 * entries of 51 bytes: MAC text (18, "xx:xx:xx:xx:xx:xx" and its
 * terminator) and SSID text (33, terminated).
 * Zero-touch event data: 0 provisionee found, a 52-byte record: SSID text
 * (33), MAC text (18), signal level (signed 8 bit); 1 connected and 2
 * disconnected, the station's MAC text (18 bytes, terminated). */
#define UJO_WIFIHAL_ZQS_MAX 8
#define UJO_WIFIHAL_ZQS_MAC_SIZE 18
#define UJO_WIFIHAL_ZQS_SSID_SIZE 33
#define UJO_WIFIHAL_ZQS_ENTRY_SIZE 51
#define UJO_WIFIHAL_ZQS_TABLE_SIZE (2 + UJO_WIFIHAL_ZQS_MAX * UJO_WIFIHAL_ZQS_ENTRY_SIZE)
#define UJO_WIFIHAL_ZQS_FOUND_SIZE 52
UJO_WIFIHAL_EXPORT int ujoWifiHal_zqsInit(void);
UJO_WIFIHAL_EXPORT int ujoWifiHal_zqsDeinit(void);
UJO_WIFIHAL_EXPORT int ujoWifiHal_zqsAdd(const char *candidate);
UJO_WIFIHAL_EXPORT int ujoWifiHal_zqsRemove(const char *candidate);
/* The table into `out` (UJO_WIFIHAL_ZQS_TABLE_SIZE bytes); -11 when `size` is smaller. */
UJO_WIFIHAL_EXPORT int ujoWifiHal_getZqsTable(char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
