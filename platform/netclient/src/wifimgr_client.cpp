// The Wi-Fi manager client over the network service's socket IPC: each
// call is one synchronous or asynchronous call of service 1 addressed to
// the Wi-Fi interface.
#include "ujo_wifimgr.h"

#include "eap_serial.h"
#include "service_link.h"
#include "ujo_log.h"

#include <mbedtls/md5.h>

#include <cstdio>
#include <cstring>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

constexpr uint16_t kWifiInterface = 1;
constexpr int kFail = -1;
constexpr int kInvalid = -11;
constexpr size_t kSsidMax = 32;

// Function identifiers of the service, named as its Wi-Fi handlers.
enum Function : uint8_t {
    kIsWifiReady = 1,
    kGetIpInfo = 4,
    kGetMacAddress = 9,
    kGetCaptivePortalState = 10,
    kGetNetworkState = 11,
    kAddNetwork = 101,
    kUpdateNetwork = 103,
    kRemoveNetwork = 105,
    kConnect = 106,
    kDisconnect = 107,
    kGetScanResults = 110,
    kGetDetailedScanResults = 111,
    kGetConfiguredNetworks = 112,
    kGetConnectionInfo = 113,
    kGetCountryCode = 116,
    kSaveConfig = 117,
    kSetCountryCode = 109,
    kSynchronizeConfig = 118,
    kRestoreConfig = 119,
    kScan = 151,
    kEnableAllNetworks = 152,
    kDisableAllNetworks = 153,
    kRemoveSoftAp = 154,
    kEnableTcpTunnel = 155,
    kDisableTcpTunnel = 156,
    kEnableNat = 157,
    kDisableNat = 158,
    kZqsInit = 159,
    kZqsDeinit = 160,
    kCreateSoftAp = 108,
    kGetStatisticInfo = 114,
    kGetCapabilityInfo = 115,
    kTriggerNetRecovery = 120,
    kZqsAdd = 161,
    kZqsRemove = 162,
    kLpmDutyCycle = 164,
    kSetPowerSaveMode = 165,
    kAddEnterpriseNetwork = 102,
    kUpdateEnterpriseNetwork = 104,
};

// The network service's own function of the diagnostics report.
constexpr int kNetworkInterface = 0;
constexpr uint8_t kNetDiagsReport = 8;
constexpr uint8_t kNetEvaluateCaptive = 51;
constexpr size_t kApConfigSize = 100;
constexpr size_t kMacText = 18;
constexpr int kLevelMax = 5;
std::atomic<int> gLogLevel{2};

constexpr size_t kTunnelRequestSize = 36;
constexpr size_t kTunnelAddress = 16;

constexpr size_t kConnInfoSize = 76;
constexpr size_t kConnectRequestSize = 44;
constexpr size_t kRemoveRequestSize = 40;

netclient::ServiceLink gLink;

int callSync(uint8_t function, void *buffer, uint32_t *length) {
    return gLink.sync(netclient::functionId(kWifiInterface, function), buffer, length);
}

int callSyncOffering(uint8_t function, void *buffer, uint32_t length) { return callSync(function, buffer, &length); }

int callAsync(uint8_t function, const void *data, uint32_t length) {
    return gLink.async(netclient::functionId(kWifiInterface, function), data, length);
}

int oneByte(uint8_t function) {
    uint8_t value[4] = {};
    const int rc = callSyncOffering(function, value, 1);
    return rc != 0 ? rc : value[0];
}

bool ssidRequest(const char *ssid, uint8_t *out) {
    if (!ssid) return false;
    const size_t length = std::strlen(ssid);
    if (length == 0 || length > kSsidMax) return false;
    std::memcpy(out, ssid, length);
    out[kSsidMax] = static_cast<uint8_t>(length);
    return true;
}

void putU32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" int ujoWifiMgr_init(void) { return gLink.connect(); }

extern "C" int ujoWifiMgr_deinit(void) { return gLink.disconnect(); }

extern "C" int ujoWifiMgr_isWifiReady(void) { return oneByte(kIsWifiReady) == 1 ? 1 : 0; }

extern "C" int ujoWifiMgr_getCurrentConnectionInfo(uint8_t record[UJO_WIFIMGR_CONNECTION_RECORD_SIZE]) {
    if (!record) return kInvalid;
    uint8_t info[kConnInfoSize] = {};
    const int rc = callSyncOffering(kGetConnectionInfo, info, sizeof info);
    if (rc != 0) return rc;
    // The service's record holds the IP address where this one keeps the
    // frequency and signal: move the frequency, leave the signal unknown.
    std::memset(record, 0, UJO_WIFIMGR_CONNECTION_RECORD_SIZE);
    std::memcpy(record, info, 44);
    record[UJO_WIFIMGR_RECORD_FREQUENCY] = info[64];
    record[UJO_WIFIMGR_RECORD_FREQUENCY + 1] = info[65];
    return 0;
}

extern "C" int ujoWifiMgr_getConnectionInfo(ujoWifiMgr_connectionInfo_t *out) {
    if (!out) return kInvalid;
    uint8_t info[kConnInfoSize] = {};
    const int rc = callSyncOffering(kGetConnectionInfo, info, sizeof info);
    if (rc != 0) return rc;
    *out = ujoWifiMgr_connectionInfo_t{};
    std::memcpy(out->bssid, info, 6);
    out->ssidLength = info[38] <= kSsidMax ? info[38] : kSsidMax;
    std::memcpy(out->ssid, info + 6, out->ssidLength);
    out->authMode = static_cast<int32_t>(info[40] | info[41] << 8 | info[42] << 16 | uint32_t(info[43]) << 24);
    out->frequency = static_cast<uint16_t>(info[64] | info[65] << 8);
    return 0;
}

extern "C" int ujoWifiMgr_startScan(void) { return callAsync(kScan, nullptr, 0); }

extern "C" int ujoWifiMgr_getScanResultList(uint8_t list[UJO_WIFIMGR_SCAN_LIST_SIZE]) {
    if (!list) return kInvalid;
    return callSyncOffering(kGetScanResults, list, UJO_WIFIMGR_SCAN_LIST_SIZE);
}

extern "C" int ujoWifiMgr_getDetailedScanResultList(uint8_t list[UJO_WIFIMGR_DETAILED_SCAN_LIST_SIZE]) {
    if (!list) return kInvalid;
    return callSyncOffering(kGetDetailedScanResults, list, UJO_WIFIMGR_DETAILED_SCAN_LIST_SIZE);
}

extern "C" int ujoWifiMgr_getConfiguredProfiles(uint8_t list[UJO_WIFIMGR_PROFILE_LIST_SIZE]) {
    if (!list) return kInvalid;
    return callSyncOffering(kGetConfiguredNetworks, list, UJO_WIFIMGR_PROFILE_LIST_SIZE);
}

extern "C" int ujoWifiMgr_addProfile(const uint8_t profile[UJO_WIFIMGR_PROFILE_SIZE]) {
    if (!profile) return kInvalid;
    uint8_t copy[UJO_WIFIMGR_PROFILE_SIZE];
    std::memcpy(copy, profile, sizeof copy);
    return callSyncOffering(kAddNetwork, copy, sizeof copy);
}

extern "C" int ujoWifiMgr_updateProfile(const uint8_t profile[UJO_WIFIMGR_PROFILE_SIZE]) {
    if (!profile) return kInvalid;
    uint8_t copy[UJO_WIFIMGR_PROFILE_SIZE];
    std::memcpy(copy, profile, sizeof copy);
    return callSyncOffering(kUpdateNetwork, copy, sizeof copy);
}

extern "C" int ujoWifiMgr_removeNetwork(const char *ssid, int32_t auth) {
    uint8_t request[kRemoveRequestSize] = {};
    if (!ssidRequest(ssid, request)) return kInvalid;
    putU32(request + 36, static_cast<uint32_t>(auth));
    return callSyncOffering(kRemoveNetwork, request, sizeof request);
}

extern "C" int ujoWifiMgr_connect(const char *ssid, int32_t auth) {
    uint8_t request[kConnectRequestSize] = {};
    if (!ssidRequest(ssid, request)) return kInvalid;
    putU32(request + 40, static_cast<uint32_t>(auth));
    return callAsync(kConnect, request, sizeof request);
}

extern "C" int ujoWifiMgr_disconnect(void) { return callAsync(kDisconnect, nullptr, 0); }
extern "C" int ujoWifiMgr_saveConfig(void) {
    uint8_t none[4] = {};
    return callSyncOffering(kSaveConfig, none, 0);
}
extern "C" int ujoWifiMgr_enableAllNetworks(void) { return callAsync(kEnableAllNetworks, nullptr, 0); }
extern "C" int ujoWifiMgr_disableAllNetworks(void) { return callAsync(kDisableAllNetworks, nullptr, 0); }

extern "C" int ujoWifiMgr_getNetworkState(void) { return oneByte(kGetNetworkState); }
extern "C" int ujoWifiMgr_getCaptivePortalState(void) { return oneByte(kGetCaptivePortalState); }

extern "C" int ujoWifiMgr_getIpConfigInfo(uint8_t config[UJO_WIFIMGR_IP_CONFIG_SIZE]) {
    if (!config) return kInvalid;
    return callSyncOffering(kGetIpInfo, config, UJO_WIFIMGR_IP_CONFIG_SIZE);
}

extern "C" int ujoWifiMgr_getMacAddress(char *out, uint32_t size) {
    if (!out || size < 18) return kInvalid;
    std::vector<char> buffer(size, 0);
    const int rc = callSyncOffering(kGetMacAddress, buffer.data(), size);
    if (rc != 0) return rc;
    buffer[size - 1] = 0;
    std::memcpy(out, buffer.data(), size);
    return 0;
}

extern "C" int ujoWifiMgr_setCountryCode(const char *code) {
    if (!code || std::strlen(code) != 2) return kInvalid;
    return callAsync(kSetCountryCode, code, 2);
}

extern "C" int ujoWifiMgr_getCountryCode(char *out, uint32_t size) {
    if (!out || size < 3) return kInvalid;
    std::vector<char> buffer(size, 0);
    const int rc = callSyncOffering(kGetCountryCode, buffer.data(), size);
    if (rc != 0) return rc;
    buffer[size - 1] = 0;
    std::memcpy(out, buffer.data(), size);
    return 0;
}

extern "C" int ujoWifiMgr_addNetwork(const uint8_t profile[UJO_WIFIMGR_PROFILE_SIZE]) {
    return ujoWifiMgr_addProfile(profile);
}

extern "C" int ujoWifiMgr_getConfiguredNetworks(uint8_t list[UJO_WIFIMGR_PROFILE_LIST_SIZE]) {
    return ujoWifiMgr_getConfiguredProfiles(list);
}

extern "C" int ujoWifiMgr_removeSoftAP(void) { return callAsync(kRemoveSoftAp, nullptr, 0); }

extern "C" int ujoWifiMgr_enableTcpTunnel(const char *source, uint16_t sourcePort, const char *destination,
                                          uint16_t destinationPort) {
    if (!source || !destination || strnlen(source, kTunnelAddress) >= kTunnelAddress ||
        strnlen(destination, kTunnelAddress) >= kTunnelAddress)
        return kInvalid;
    uint8_t request[kTunnelRequestSize] = {};
    std::memcpy(request, source, std::strlen(source));
    request[16] = static_cast<uint8_t>(sourcePort);
    request[17] = static_cast<uint8_t>(sourcePort >> 8);
    std::memcpy(request + 18, destination, std::strlen(destination));
    request[34] = static_cast<uint8_t>(destinationPort);
    request[35] = static_cast<uint8_t>(destinationPort >> 8);
    return callAsync(kEnableTcpTunnel, request, sizeof request);
}

extern "C" int ujoWifiMgr_disableTcpTunnel(void) { return callAsync(kDisableTcpTunnel, nullptr, 0); }
extern "C" int ujoWifiMgr_enableNAT(void) { return callAsync(kEnableNat, nullptr, 0); }
extern "C" int ujoWifiMgr_disableNAT(void) { return callAsync(kDisableNat, nullptr, 0); }
extern "C" int ujoWifiMgr_zqsInit(void) { return callAsync(kZqsInit, nullptr, 0); }
extern "C" int ujoWifiMgr_zqsDeinit(void) { return callAsync(kZqsDeinit, nullptr, 0); }

extern "C" int ujoWifiMgr_synchronizeConfig(void) {
    uint8_t none[4] = {};
    return callSyncOffering(kSynchronizeConfig, none, 0);
}

extern "C" int ujoWifiMgr_restoreConfig(const char *ssid, int32_t auth) {
    uint8_t request[kRemoveRequestSize] = {};
    if (!ssidRequest(ssid, request)) return kInvalid;
    putU32(request + 36, static_cast<uint32_t>(auth));
    return callSyncOffering(kRestoreConfig, request, sizeof request);
}

extern "C" int ujoWifiMgr_obfuscateSsid(const char *ssid, uint32_t length, char out[33]) {
    if (!ssid || length == 0 || !out) return kInvalid;
    std::memset(out, 0, 33);
    // Never past the text: a length beyond it is cut to the text's end.
    const size_t bytes = strnlen(ssid, length < kSsidMax ? length : kSsidMax);
    unsigned char digest[16];
    if (mbedtls_md5_ret(reinterpret_cast<const unsigned char *>(ssid), bytes, digest) != 0) return kFail;
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
    return 0;
}

extern "C" int ujoWifiMgr_getStatisticInfo(uint8_t record[UJO_WIFIMGR_STATISTIC_SIZE]) {
    if (!record) return kInvalid;
    return callSyncOffering(kGetStatisticInfo, record, UJO_WIFIMGR_STATISTIC_SIZE);
}

extern "C" int ujoWifiMgr_getCapabilityInfo(uint8_t record[UJO_WIFIMGR_CAPABILITY_SIZE]) {
    if (!record) return kInvalid;
    return callSyncOffering(kGetCapabilityInfo, record, UJO_WIFIMGR_CAPABILITY_SIZE);
}

extern "C" int ujoWifiMgr_getWifiDiagsReport(uint8_t report[UJO_WIFIMGR_DIAGS_REPORT_SIZE]) {
    if (!report) return kInvalid;
    return gLink.sync(netclient::functionId(kNetworkInterface, kNetDiagsReport), report, UJO_WIFIMGR_DIAGS_REPORT_SIZE);
}

extern "C" int ujoWifiMgr_triggerNetRecovery(const char *count) {
    if (!count) return kInvalid;
    std::vector<char> text(count, count + std::strlen(count) + 1);
    return callSyncOffering(kTriggerNetRecovery, text.data(), static_cast<uint32_t>(text.size()));
}

extern "C" int ujoWifiMgr_lpmDutyCycle(uint16_t awakeSeconds, uint16_t sleepSeconds) {
    uint8_t request[4];
    putU32(request, uint32_t(awakeSeconds) << 16 | sleepSeconds);
    return callAsync(kLpmDutyCycle, request, sizeof request);
}

extern "C" int ujoWifiMgr_setPowerSaveMode(int enable, int periodical) {
    uint8_t request[8];
    putU32(request, enable ? 1u : 0u);
    putU32(request + 4, periodical ? 1u : 0u);
    return callAsync(kSetPowerSaveMode, request, sizeof request);
}

extern "C" int ujoWifiMgr_createSoftAP(const char *ssid, const char *psk, uint16_t frequency) {
    uint8_t config[kApConfigSize] = {};
    const size_t ssidLength = ssid ? std::strlen(ssid) : 0;
    const size_t pskLength = psk ? std::strlen(psk) : 0;
    if (ssidLength > kSsidMax || (pskLength && (pskLength < 8 || pskLength > 64))) return kInvalid;
    std::memcpy(config, ssid, ssidLength);
    config[32] = static_cast<uint8_t>(ssidLength);
    if (pskLength) std::memcpy(config + 33, psk, pskLength);
    config[97] = static_cast<uint8_t>(pskLength);
    config[98] = static_cast<uint8_t>(frequency);
    config[99] = static_cast<uint8_t>(frequency >> 8);
    return callAsync(kCreateSoftAp, config, sizeof config);
}

extern "C" int ujoWifiMgr_zqsAdd(const uint8_t entry[UJO_WIFIMGR_ZQS_ENTRY_SIZE]) {
    if (!entry) return kInvalid;
    return callAsync(kZqsAdd, entry, UJO_WIFIMGR_ZQS_ENTRY_SIZE);
}

extern "C" int ujoWifiMgr_zqsRemove(const char *mac) {
    if (!mac || strnlen(mac, kMacText) >= kMacText) return kInvalid;
    char text[kMacText] = {};
    std::memcpy(text, mac, std::strlen(mac));
    return callAsync(kZqsRemove, text, sizeof text);
}

extern "C" int ujoWifiMgr_setLogLevel(int level) {
    if (level < 0 || level > kLevelMax) return kInvalid;
    gLogLevel = level;
    ujoLog_setLevel(level);
    return level;
}

extern "C" int ujoWifiMgr_getLogLevel(void) { return gLogLevel.load(); }

extern "C" int ujoWifiMgr_evaluateCaptive(void) {
    return gLink.async(netclient::functionId(kNetworkInterface, kNetEvaluateCaptive), nullptr, 0);
}

namespace {

constexpr int kMoreFragments = -2801;

// The profile as one block, in fragments when it is long; the service
// answers each fragment but the last with "more needed".
int sendEnterprise(uint8_t function, const ujoWifiMgr_eapProfile_t *p) {
    if (!p || (p->caCount && !p->caCerts)) return kInvalid;
    netcore::eap::Profile profile;
    profile.fixed = p->profile;
    for (uint32_t i = 0; i < p->caCount; ++i) profile.caCerts.push_back({p->caCerts[i].length, p->caCerts[i].data});
    const ujoWifiMgr_blob_t *items[4] = {&p->clientCert, &p->privateKey, &p->anonymousIdentity, &p->identity};
    for (int i = 0; i < 4; ++i) profile.items[i] = {items[i]->length, items[i]->data};
    const std::vector<uint8_t> block = netcore::eap::serialize(profile);
    if (block.empty()) return kInvalid;
    int last = 0;
    const int rc = netcore::eap::fragment(block, [&](const uint8_t *data, size_t length) {
        std::vector<uint8_t> piece(data, data + length);
        last = callSyncOffering(function, piece.data(), static_cast<uint32_t>(piece.size()));
        return last == kMoreFragments ? 0 : last;
    });
    return rc != 0 ? rc : last;
}

}  // namespace

extern "C" int ujoWifiMgr_addEnterpriseProfile(const ujoWifiMgr_eapProfile_t *profile) {
    return sendEnterprise(kAddEnterpriseNetwork, profile);
}

extern "C" int ujoWifiMgr_updateEnterpriseProfile(const ujoWifiMgr_eapProfile_t *profile) {
    return sendEnterprise(kUpdateEnterpriseNetwork, profile);
}
