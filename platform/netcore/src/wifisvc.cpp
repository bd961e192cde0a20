// The Wi-Fi service's request handlers and the station's state as far as
// the service keeps it: interface enabled or not, HAL ready, network state
// and the connection information of the last network state event.
#include "netsvc_internal.h"
#include "zqs.h"
#include "diag_report.h"
#include "power_watchdog.h"
#include "statistic.h"

#include "eap_serial.h"
#include "static_config.h"
#include "ujo_wifihal.h"

#include <atomic>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace netcore {
namespace {

constexpr const char *kMod = "UjoWifiSvc";
constexpr uint32_t kProfileSize = 404;
constexpr uint32_t kHalPriorityOffset = 412;
constexpr uint32_t kClientPriorityOffset = 400;
constexpr uint32_t kClientListSize = 4 + UJO_WIFIHAL_MAX_PROFILES * kProfileSize;
constexpr uint32_t kRemoveRequestSize = 40;
constexpr uint32_t kSsidMax = 32;
constexpr uint32_t kConnectRequestSize = 44;
constexpr uint32_t kTunnelRequestSize = 36;
constexpr uint32_t kTunnelAddress = 16;
constexpr uint32_t kOffAuth = 208;
constexpr uint32_t kOffHidden = 212;
constexpr uint32_t kOffStatus = 216;
constexpr uint32_t kEnterprise = 4;

std::atomic<bool> gReady{false};

void profileToHal(const uint8_t *client, uint8_t *hal) {
    std::memset(hal, 0, UJO_WIFIHAL_PROFILE_SIZE);
    std::memcpy(hal, client, kClientPriorityOffset);
    hal[kHalPriorityOffset] = client[kClientPriorityOffset];
}

void halToProfile(const uint8_t *hal, uint8_t *client) {
    std::memset(client, 0, kProfileSize);
    std::memcpy(client, hal, kClientPriorityOffset);
    client[kClientPriorityOffset] = hal[kHalPriorityOffset];
}

constexpr uint32_t kOffIpConfig = 276;
constexpr uint32_t kIpConfigBytes = 124;

int addOrUpdate(void *request, uint32_t length, bool add) {
    if (!request || length < kProfileSize) return kInvalid;
    const auto *profile = static_cast<const uint8_t *>(request);
    if (add && profile[kOffIpConfig] != 0) {
        // Static addressing is kept by the service, before the HAL learns
        // of the network.
        int rc = netconfig::addNetwork(profile, length);
        if (rc == 0) rc = netconfig::saveConfig();
        if (rc != 0) return rc;
    }
    uint8_t hal[UJO_WIFIHAL_PROFILE_SIZE];
    profileToHal(static_cast<const uint8_t *>(request), hal);
    return add ? ujoWifiHal_addNetwork(hal) : ujoWifiHal_updateNetwork(hal);
}

// An enterprise profile arrives serialised (maybe in fragments); its fixed
// part goes to the HAL once the profile is whole.
int enterprise(void *request, uint32_t length, bool add) {
    static eap::Reassembler reassembler;  // one fragment sequence at a time, whichever thread serves it
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    int status = kFail;
    const int rc = eap::synthesize(static_cast<const uint8_t *>(request), length, reassembler,
                                   [&](const eap::Profile &profile) {
                                       uint8_t hal[UJO_WIFIHAL_PROFILE_SIZE];
                                       profileToHal(profile.fixed, hal);
                                       status = add ? ujoWifiHal_addNetwork(hal) : ujoWifiHal_updateNetwork(hal);
                                   });
    return rc == 0 ? status : rc;
}

int removeNetwork(void *request, uint32_t length) {
    const auto *r = static_cast<const uint8_t *>(request);
    if (!r || length < kRemoveRequestSize || r[kSsidMax] == 0) {
        ujoLog_log(0, kLogError, kTag, "%s: Error: ujoWifiSvc_doRemoveNetwork empty ssid", kMod);
        return kInvalid;
    }
    char ssid[kSsidMax + 1] = {};
    std::memcpy(ssid, r, r[kSsidMax] < kSsidMax ? r[kSsidMax] : kSsidMax);
    const int rc = ujoWifiHal_removeNetwork(ssid, readU32(r + 36));
    if (rc != 0) return rc;
    netconfig::removeNetwork(ssid, readU32(r + 36));
    return netconfig::saveConfig();
}

int configuredNetworks(void *reply, uint32_t *length, bool privileged) {
    if (!reply || *length < kClientListSize) return kInvalid;
    auto *out = static_cast<uint8_t *>(reply);
    std::memset(out, 0, kClientListSize);
    static uint8_t halList[UJO_WIFIHAL_MAX_PROFILES * UJO_WIFIHAL_PROFILE_SIZE];
    static std::mutex listMutex;
    std::lock_guard<std::mutex> lock(listMutex);
    uint32_t count = 0;
    const int rc = privileged ? ujoWifiHal_getPrivilegedConfiguredNetworks(&count, halList)
                              : ujoWifiHal_getConfiguredNetworks(&count, halList);
    if (rc != 0) return rc;
    if (count > UJO_WIFIHAL_MAX_PROFILES) count = UJO_WIFIHAL_MAX_PROFILES;
    out[0] = static_cast<uint8_t>(count);
    out[1] = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t *profile = out + 4 + i * kProfileSize;
        halToProfile(halList + i * UJO_WIFIHAL_PROFILE_SIZE, profile);
        if (privileged) continue;
        uint8_t config[136];
        if (netconfig::getConfig(profile, profile[kSsidMax], readU32(profile + 208), config) == 0)
            std::memcpy(profile + kOffIpConfig, config, kIpConfigBytes);
    }
    *length = kClientListSize;
    return kOk;
}

int oneByte(void *reply, uint32_t *length, uint8_t value) {
    if (!reply || *length < 1) return kInvalid;
    static_cast<uint8_t *>(reply)[0] = value;
    *length = 1;
    return kOk;
}

int connectionInfo(void *reply, uint32_t *length) {
    if (stationNetworkState() != kNetConnected) {
        *length = 0;
        ujoLog_log(0, kLogInfo, kTag, "%s: getConnectionInfo: wifi disconnected", kMod);
        return kFail;
    }
    if (!reply || *length < UJO_WIFIHAL_CONNINFO_SIZE) return kInvalid;
    stationConnectionInfo(static_cast<uint8_t *>(reply));
    *length = UJO_WIFIHAL_CONNINFO_SIZE;
    return kOk;
}

int ipInfo(void *reply, uint32_t *length) {
    if (!reply || *length < kIpConfigSize) return kInvalid;
    uint8_t info[UJO_WIFIHAL_IPINFO_SIZE] = {};
    const int rc = ujoWifiHal_getIpInfo(info);
    if (rc != 0) {
        *length = 0;
        return rc;
    }
    std::memcpy(reply, info, kIpConfigSize);
    *length = kIpConfigSize;
    return kOk;
}

int textQuery(int (*query)(char *, size_t), void *reply, uint32_t *length) {
    if (!reply || *length == 0) return kInvalid;
    const int rc = query(static_cast<char *>(reply), *length);
    if (rc != 0) *length = 0;
    return rc;
}

int interfaceState(void *reply, uint32_t *length) {
    if (!reply || *length < 8) return kInvalid;
    const uint32_t state = stationInterfaceState();
    writeU32(reply, state);
    writeU32(static_cast<uint8_t *>(reply) + 4, state == 1 ? 1 : 0);
    *length = 8;
    return kOk;
}

int scanResults(void *reply, uint32_t *length, bool detailed) {
    if (!reply || *length < 2) return kInvalid;
    auto *out = static_cast<uint8_t *>(reply);
    const int rc = detailed ? ujoWifiHal_getDetailedScanResults(out, *length) : ujoWifiHal_getScanResults(out, *length);
    if (rc != 0) {
        out[0] = 0;
        out[1] = 0;
    }
    return rc;
}

int tunnel(const void *data, uint32_t length) {
    if (!data || length < kTunnelRequestSize) return kInvalid;
    const auto *r = static_cast<const uint8_t *>(data);
    if (strnlen(reinterpret_cast<const char *>(r), kTunnelAddress) >= kTunnelAddress ||
        strnlen(reinterpret_cast<const char *>(r + 18), kTunnelAddress) >= kTunnelAddress)
        return kInvalid;
    const uint16_t first = static_cast<uint16_t>(r[16] | r[17] << 8);
    const uint16_t second = static_cast<uint16_t>(r[34] | r[35] << 8);
    return ujoWifiHal_enableTcpTunnel(reinterpret_cast<const char *>(r), first, reinterpret_cast<const char *>(r + 18),
                                      second);
}

int scan(bool connectAfter) {
    uint8_t request[UJO_WIFIHAL_SCAN_SIZE] = {};
    request[0] = 1;
    request[41] = connectAfter ? 0 : 1;
    return ujoWifiHal_startScan(request);
}

}  // namespace

void wifiSvcLoadStores() { netconfig::loadConfig(); }

void wifiSvcReset() {
    gReady = false;
    stationInit();
}

bool wifiSvcIsProfileEnabled() {
    static uint8_t halList[UJO_WIFIHAL_MAX_PROFILES * UJO_WIFIHAL_PROFILE_SIZE];
    static std::mutex listMutex;
    std::lock_guard<std::mutex> lock(listMutex);
    uint32_t count = 0;
    const int rc = ujoWifiHal_getConfiguredNetworks(&count, halList);
    if (rc != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: Error getting config list: %d\n", kMod, rc);
        return false;
    }
    if (count > UJO_WIFIHAL_MAX_PROFILES) count = UJO_WIFIHAL_MAX_PROFILES;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *p = halList + i * UJO_WIFIHAL_PROFILE_SIZE;
        if (p[kSsidMax] != 0 && readU32(p + kOffStatus) != 1) return true;
    }
    return false;
}

bool wifiSvcHasUsableProfile() {
    static uint8_t halList[UJO_WIFIHAL_MAX_PROFILES * UJO_WIFIHAL_PROFILE_SIZE];
    static std::mutex listMutex;
    std::lock_guard<std::mutex> lock(listMutex);
    uint32_t count = 0;
    if (ujoWifiHal_getConfiguredNetworks(&count, halList) != 0) return false;
    if (count > UJO_WIFIHAL_MAX_PROFILES) count = UJO_WIFIHAL_MAX_PROFILES;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t status = readU32(halList + i * UJO_WIFIHAL_PROFILE_SIZE + kOffStatus);
        if (status == 0 || status == 2) return true;
    }
    return false;
}

bool wifiSvcFindProfile(const uint8_t *ssid, size_t length, uint32_t security, bool *hidden, bool *enterprise) {
    static uint8_t halList[UJO_WIFIHAL_MAX_PROFILES * UJO_WIFIHAL_PROFILE_SIZE];
    static std::mutex listMutex;
    std::lock_guard<std::mutex> lock(listMutex);
    uint32_t count = 0;
    if (ujoWifiHal_getConfiguredNetworks(&count, halList) != 0) return false;
    if (count > UJO_WIFIHAL_MAX_PROFILES) count = UJO_WIFIHAL_MAX_PROFILES;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *p = halList + i * UJO_WIFIHAL_PROFILE_SIZE;
        if (p[kSsidMax] != length || std::memcmp(p, ssid, length) != 0 || readU32(p + kOffAuth) != security) continue;
        *hidden = p[kOffHidden] != 0;
        *enterprise = security == kEnterprise;
        return true;
    }
    return false;
}

// The HAL's network state report (a 32-bit state, then the connection
// information) as the station machine's event.
void onNetworkState(const uint8_t *data, uint32_t length) {
    static const uint32_t kEventOfState[] = {132, 133, 134, 136};
    if (!data || length < 4) return;
    const uint32_t state = readU32(data);
    if (state > UJO_WIFIHAL_NET_DISCONNECTED) return;
    if (length < 4 + UJO_WIFIHAL_CONNINFO_SIZE) return;
    stationDispatch(kEventOfState[state], data + 4, UJO_WIFIHAL_CONNINFO_SIZE);
}

void stationEvent(uint32_t event, const void *data, uint32_t length) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    if (event >= 121 && event <= 140) {
        stationDispatch(event, data, length);
        return;
    }
    switch (event) {
    case 101:
        ujoLog_log(0, kLogInfo, kTag, "%s: Event: wifi ready.", kMod);
        gReady = true;
        stationDispatch(129, nullptr, 0);
        netMgrSetMsg(0);  // the manager starts its metrics and restores the country
        break;
    case 102:
        stationDispatch(130, nullptr, 0);
        break;
    case 103:
        stationDispatch(131, nullptr, 0);
        break;
    case 104:
        onNetworkState(bytes, length);
        break;
    case 106:
        wifiPublishEvent(6, data, length);
        break;
    case 7:
        if (!bytes || length < kConnectRequestSize || bytes[kSsidMax] == 0) {
            ujoLog_log(0, kLogError, kTag, "%s: Error: ujoWifiSvc_doConnect empty ssid", kMod);
            break;
        }
        stationDispatch(124, data, length);
        break;
    case 8:
        stationDispatch(125, nullptr, 0);
        break;
    case 10:
        ujoWifiHal_setCountryCode(data, length);
        break;
    case 51:
        scan(false);
        break;
    case 52:
        stationDispatch(126, nullptr, 0);
        break;
    case 53:
        stationDispatch(127, nullptr, 0);
        break;
    case 56:
        tunnel(data, length);
        break;
    case 57:
        ujoWifiHal_disableTcpTunnel();
        break;
    case 58:
        ujoWifiHal_enableNAT(data, length);
        break;
    case 59:
        ujoWifiHal_disableNAT(data, length);
        break;
    case 60:
        zqsInit();
        break;
    case 61:
        zqsDeinit();
        break;
    case 62:
        zqsAdd(bytes, length);
        break;
    case 63: {
        char mac[UJO_WIFIHAL_ZQS_MAC_SIZE] = {};
        if (bytes) std::memcpy(mac, bytes, std::min<size_t>(length, sizeof mac - 1));
        zqsRemove(mac);
        break;
    }
    case 65:
        ujoWifiHal_lpmDutyCycle(data, length);
        break;
    case 66:
        ujoWifiHal_setPowerSaveMode(data, length);
        break;
    case 67:
        scan(true);
        break;
    default:
        break;
    }
}

int wifiSyncMsgHandler(uint8_t message, void *request, uint32_t *length) {
    if (!length) {
        ujoLog_log(0, kLogError, kTag, "%s: wifisvc sync msgType %d, param_len NULL", kMod, message);
        return kFail;
    }
    ujoLog_log(0, kLogDebug, kTag, "%s: wifisvc sync msgType %d, param_len %u", kMod, message, *length);
    switch (message) {
    case 1: return oneByte(request, length, gReady.load() && stationInterfaceState() == 1 ? 1 : 0);
    case 2: return addOrUpdate(request, *length, true);
    case 4: return addOrUpdate(request, *length, false);
    case 6: return removeNetwork(request, *length);
    case 11: return scanResults(request, length, false);
    case 12: return scanResults(request, length, true);
    case 13: return configuredNetworks(request, length, false);
    case 14: return connectionInfo(request, length);
    case 15: return oneByte(request, length, stationNetworkState());
    case 16: return oneByte(request, length, static_cast<uint8_t>(netMgrCaptivePortalState()));
    case 17: return textQuery(ujoWifiHal_getMacAddress, request, length);
    case 19: return ipInfo(request, length);
    case 21: return textQuery(ujoWifiHal_getWifiCapability, request, length);
    case 22: return textQuery(ujoWifiHal_getCountryCode, request, length);
    case 23: {
        const int rc = netconfig::saveConfig();
        return rc != 0 ? rc : ujoWifiHal_saveConfig();
    }
    case 24: return ujoWifiHal_synchronizeConfig(request, *length);
    case 25: return ujoWifiHal_restoreConfig(request, *length);
    case 28: return configuredNetworks(request, length, true);
    case 29:
    case 30: return kNotSupported;
    case 31: return interfaceState(request, length);
    case 3: return enterprise(request, *length, true);
    case 5: return enterprise(request, *length, false);
    case 20: return doGetStatisticInfo(static_cast<uint8_t *>(request), length);
    case 26:
        if (!request || *length < kDiagReportSize) return kInvalid;
        diagGetReport(static_cast<uint8_t *>(request));
        *length = kDiagReportSize;
        return kOk;
    case 27: {
        // The reason text, terminated whatever the request holds.
        const std::string text = request ? std::string(static_cast<const char *>(request),
                                                       strnlen(static_cast<const char *>(request), *length))
                                         : std::string();
        netWatchdogTriggerNetRecovery(text.c_str());
        return kOk;
    }
    default:
        ujoLog_log(0, kLogError, kTag, "%s: Error: %s() functionId %d\n", kMod, __func__, message);
        return kFail;
    }
}

}  // namespace netcore
