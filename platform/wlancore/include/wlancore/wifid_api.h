// The boundary a Wi-Fi hardware-abstraction host loads: five functions with
// plain names and types, event types the host's callback receives.
#ifndef WLANCORE_WIFID_API_H
#define WLANCORE_WIFID_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Keeps the five functions visible to a loading host even when the library is built with hidden
// symbols by default.
#define WIFID_EXPORT __attribute__((visibility("default")))

typedef int32_t ujoWifiHal_error_t;
typedef int32_t ujo_status_t;

// Values are written out because the host's callback receives them as numbers: renumbering one
// breaks a host built against the old header. They run from 248 to 258, so the last three do not
// fit in one byte.
typedef enum _wifidEventType {
    WIFID_EVT_INIT_COMPLETE = 248,
    WIFID_EVT_NETWORK_STATE_CHANGED = 249,
    WIFID_EVT_SCAN_COMPLETE = 250,
    WIFID_EVT_SCAN_START = 251,
    WIFID_EVT_PROFILE_UPDATE_OK = 252,
    WIFID_EVT_PROFILE_UPDATE_FAILED = 253,
    WIFID_EVT_P2P_STATE = 254,
    WIFID_EVT_PROVISIONEE_FOUND = 255,
    WIFID_EVT_P2P_CONNECTED = 256,
    WIFID_EVT_P2P_DISCONNECTED = 257,
    WIFID_EVT_CHANNEL_SWITCH = 258,
} _wifidEventType;

// The callback has no context argument, so a host must reach its own state some other way. The
// payload comes with its length in a separate argument.
typedef ujo_status_t (*wifidApi_eventHandler_t)(_wifidEventType type, const char *payload, unsigned int length);

// Both names are plain int, so the compiler does not catch a get number passed to wifidSet or a
// set number passed to wifidGet.
typedef int getMsgType_t;
typedef int setMsgType_t;

// Zero is success and each failure is negative, with gaps between the codes, so compare with the
// names rather than counting down from -1.
#define WIFID_OK ((ujoWifiHal_error_t)0)
#define WIFID_ERROR ((ujoWifiHal_error_t)-1)
#define WIFID_NO_MEMORY ((ujoWifiHal_error_t)-4)
#define WIFID_EMPTY_STATS ((ujoWifiHal_error_t)-6)
#define WIFID_INVALID ((ujoWifiHal_error_t)-11)

enum {
    WIFID_GET_DRIVER_STATS = 0,
    WIFID_GET_TRAFFIC_STATS = 1,
    WIFID_GET_NOISE_STATS = 2,
    WIFID_GET_MAX_SIGNAL_STATS = 3,
    WIFID_GET_QZM_REPORT = 4,
    WIFID_GET_TOKEN_ID = 5,
    WIFID_GET_TOKENS = 6,
    WIFID_GET_STATE = 7,
    WIFID_GET_PROFILES = 8,
    WIFID_GET_SCAN_RESULTS = 9,
    WIFID_GET_DETAILED_SCAN_RESULTS = 10,
    WIFID_GET_CONN_INFO = 11,
    WIFID_GET_MAC_ADDRESS = 12,
    WIFID_GET_ZQS_CANDIDATES = 13,
    WIFID_GET_RSSI = 14,
    WIFID_GET_OTHER_ANT_RSSI = 15,
    WIFID_GET_SPEED = 16,
    WIFID_GET_UNSUPPORTED = 17,
};

// These start at 117, clear of the get numbers 0 to 17, so a number belongs to one table only. 122
// and 123 are not assigned; keep the explicit values when adding an entry.
enum {
    WIFID_SET_START = 117,
    WIFID_SET_STOP = 118,
    WIFID_SET_CONNECT = 119,
    WIFID_SET_RECONNECT = 120,
    WIFID_SET_DISCONNECT = 121,
    WIFID_SET_ENABLE_NET = 124,
    WIFID_SET_DISABLE_NET = 125,
    WIFID_SET_ENABLE_ALL_NETS = 126,
    WIFID_SET_DISABLE_ALL_NETS = 127,
    WIFID_SET_PROFILE_CREATE = 128,
    WIFID_SET_PROFILE_UPDATE = 129,
    WIFID_SET_PROFILE_DELETE = 130,
    WIFID_SET_SCAN = 131,
    WIFID_SET_CREATE_P2P_GROUP = 132,
    WIFID_SET_REMOVE_P2P_GROUP = 133,
    WIFID_SET_COUNTRY_CODE = 134,
    WIFID_SET_SAVE_CONFIG = 135,
    WIFID_SET_RESTORE_CONFIG = 136,
    WIFID_SET_SYNC_EAP_KEY = 137,
    WIFID_SET_ZQS_INIT = 138,
    WIFID_SET_ZQS_DEINIT = 139,
    WIFID_SET_ZQS_ADD = 140,
    WIFID_SET_ZQS_REMOVE = 141,
    WIFID_SET_HIDE_SSID = 142,
    WIFID_SET_SWITCH_ANTENNA = 143,
    WIFID_SET_STATS_ENABLE = 144,
    WIFID_SET_STATS_DISABLE = 145,
    WIFID_SET_LPM_DUTY_CYCLE = 146,
    WIFID_SET_POWER_SAVE_MODE = 147,
};

WIFID_EXPORT ujoWifiHal_error_t wifidInit(wifidApi_eventHandler_t handler);
WIFID_EXPORT ujoWifiHal_error_t wifidDeInit(void);
// buf is passed by value, so the call can fill it but not replace it; a different buffer can reach
// the caller only through out.
WIFID_EXPORT ujoWifiHal_error_t wifidGet(getMsgType_t type, char *buf, size_t bufLen, char **out, size_t *outLen);
WIFID_EXPORT ujoWifiHal_error_t wifidSet(setMsgType_t type, const char *payload);
WIFID_EXPORT ujoWifiHal_error_t wifidFreeBuf(int type, char *buf);

#ifdef __cplusplus
}
#endif

#endif
