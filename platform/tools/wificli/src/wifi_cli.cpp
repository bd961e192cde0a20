// The Wi-Fi command line: argument checks, the calls on the Wi-Fi manager
// client and the reports operators and scripts read.
#include "ujo_wifi_cli.h"

#include "eap_method.h"

#include "ujo_log.h"
#include "ujo_osal.h"
#include "ujo_wifimgr.h"

#include <arpa/inet.h>
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define CLI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kInvalid = -11;
constexpr int kFail = -1;
constexpr int kNoMemory = -4;
constexpr uint32_t kAllocTag = 13;
constexpr gid_t kWifiGroup = 1010;
constexpr gid_t kVipcGroup = 2901;
constexpr uid_t kWifiUser = 1010;
constexpr size_t kSsidMax = 32;
constexpr size_t kPskMin = 8;
constexpr size_t kPskMax = 64;
constexpr size_t kWepKeyMax = 26;
constexpr uint32_t kScanEntries = 200;
constexpr uint32_t kScanWaitMs = 200;

// Profile record offsets.
constexpr size_t kOffSsidLen = 32;
constexpr size_t kOffPsk = 33;
constexpr size_t kOffPskLen = 97;
constexpr size_t kOffWep = 98;
constexpr size_t kWepStride = 27;
constexpr size_t kOffWepIdx = 206;
constexpr size_t kOffAuth = 208;
constexpr size_t kOffHidden = 212;
constexpr size_t kOffStatus = 216;
constexpr size_t kOffIp = 276;
constexpr size_t kOffPriority = 400;
constexpr size_t kOffEapCaCount = 236;

enum Auth : uint32_t { kOpen = 0, kWep = 1, kWpa = 2, kWpa2 = 3, kEap = 4, kAnyAuth = 6 };

const char *const kAuthNames[] = {"OPEN", "WEP", "WPA-PSK", "WPA2-PSK", "EAP"};
const char *const kStatusNames[] = {"CURRENT", "DISABLED", "ENABLED", "UPDATED"};
const char *const kCaptiveNames[] = {"AUTHENTICATED", "CONNECTED", "FAILED", "UNKNOWN"};

template <size_t N>
const char *nameOf(const char *const (&table)[N], uint32_t index) {
    return index < N ? table[index] : "UNKNOWN";
}

const char *netStateName(int state) {
    switch (state) {
    case 0: return "CONNECTING";
    case 1: return "CONNECTED";
    case 2: return "DISCONNECTING";
    case 3: return "DISCONNECTED";
    case 5: return "L2CONNECTED";
    default: return nullptr;
    }
}

uint32_t u32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void putU32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// "a.b.c.d" of an address record (family, 16 bytes); "" for another family.
std::string addressText(const uint8_t *record) {
    char text[INET6_ADDRSTRLEN] = {};
    const uint32_t family = u32(record);
    if (family == 2) inet_ntop(AF_INET, record + 4, text, sizeof text);
    if (family == 10) inet_ntop(AF_INET6, record + 4, text, sizeof text);
    return text;
}

bool startsWith(const char *word, const char *prefix) { return std::strncmp(word, prefix, std::strlen(prefix)) == 0; }

// A value with one pair of surrounding double quotes removed; false when it
// opens a quote it does not close.
bool unquote(const char *value, std::string &out) {
    const size_t n = std::strlen(value);
    if (n > 0 && value[0] == '"') {
        if (n < 2 || value[n - 1] != '"') return false;
        out.assign(value + 1, n - 2);
        return true;
    }
    out = value;
    return true;
}

// Static address words and their record slots in the profile.
struct AddressWord {
    const char *prefix;
    size_t offset;
};
const AddressWord kAddressWords[] = {
    {"ip=", kOffIp + 4}, {"netmask=", kOffIp + 24}, {"gateway=", kOffIp + 44}, {"dns1=", kOffIp + 64}, {"dns2=", kOffIp + 84},
};

bool putAddress(const char *text, uint8_t *record) {
    if (inet_pton(AF_INET, text, record + 4) == 1) {
        putU32(record, 2);
        return true;
    }
    if (inet_pton(AF_INET6, text, record + 4) == 1) {
        putU32(record, 10);
        return true;
    }
    return false;
}

int builtProfileResult(int applied) { return applied == 0 ? 0 : -1; }

// The variable parts of an enterprise profile while it is built.
struct EapParts {
    std::string anonymous;
    std::string identity;
    std::vector<uint8_t> ca;
    std::vector<uint8_t> cert;
    std::vector<uint8_t> key;
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;  // not a digit: counts as 0
}

std::vector<uint8_t> decodeHex(const char *hex, size_t n) {
    std::vector<uint8_t> out(n / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(hexDigit(hex[2 * i]) << 4 | hexDigit(hex[2 * i + 1]));
    return out;
}

// The words of a "<ssid> [auth]" command: the SSID and its authentication.
bool ssidAndAuth(int argc, char **argv, std::string &ssid, int32_t &auth) {
    if (argc < 1 || argc > 2) {
        std::printf("Need param: <ssid> [open|wep|wpa|wpa2|eap]\n");
        return false;
    }
    ssid = argv[0];
    auth = kAnyAuth;
    if (argc == 2) {
        static const char *const words[] = {"open", "wep", "wpa", "wpa2", "eap"};
        bool known = false;
        for (int32_t i = 0; i < 5; ++i)
            if (std::strcmp(argv[1], words[i]) == 0) {
                auth = i;
                known = true;
            }
        if (!known) std::printf("Unknown auth_mode, use default\n");
    }
    return true;
}

void *allocate(size_t size) {
    void *p = ujoAlloc_alloc(kAllocTag, 0, size);
    if (p) std::memset(p, 0, size);
    return p;
}

}  // namespace

CLI_EXPORT const unsigned char ujo_wifi_cli[20] = {0};

CLI_EXPORT int ujoWifiCli_buildProfile(int argc, char **argv, int (*apply)(const void *profile)) {
    if (argc < 1) {
        std::printf("Need 1 param: ssid=<ssid>\n");
        return kInvalid;
    }
    // The record leads the enterprise profile, whose other parts are used
    // only when the words ask for EAP.
    ujoWifiMgr_eapProfile_t eap{};
    uint8_t *p = eap.profile;
    EapParts parts;
    putU32(p + kOffAuth, kOpen);
    bool haveSsid = false;
    bool staticIp = false;
    bool seen[5] = {};
    for (int i = 0; i < argc; ++i) {
        const char *w = argv[i];
        std::string value;
        if (startsWith(w, "ssid=")) {
            if (!unquote(w + 5, value)) {
                std::printf("ERROR: ssid only single quotation mark\n");
                return kInvalid;
            }
            if (value.size() > kSsidMax) {
                std::printf("ERROR: ssid_length too long %d\n", int(value.size()));
                return kInvalid;
            }
            std::memset(p, 0, kSsidMax);
            std::memcpy(p, value.data(), value.size());
            p[kOffSsidLen] = static_cast<uint8_t>(value.size());
            haveSsid = !value.empty();
        } else if (startsWith(w, "psk=")) {
            if (!unquote(w + 4, value)) {
                std::printf("ERROR: psk only single quotation mark\n");
                return kInvalid;
            }
            if (value.size() < kPskMin || value.size() > kPskMax) {
                std::printf("ERROR: invalid psk_length %d\n", int(value.size()));
                return kInvalid;
            }
            std::memset(p + kOffPsk, 0, kPskMax);
            std::memcpy(p + kOffPsk, value.data(), value.size());
            p[kOffPskLen] = static_cast<uint8_t>(value.size());
            putU32(p + kOffAuth, kWpa2);
        } else if (startsWith(w, "auth=")) {
            if (std::strcmp(w + 5, "wpa") == 0)
                putU32(p + kOffAuth, kWpa);
            else if (std::strcmp(w + 5, "wpa2") == 0)
                putU32(p + kOffAuth, kWpa2);
            else
                std::printf("ERROR: invalid auth, use default value(open|wpa2)\n");
        } else if (startsWith(w, "wepIdx=")) {
            const int index = w[7] - '0';
            if (index < 0 || index > 3 || w[8] != 0) {
                std::printf("ERROR: invalid wep key index %d\n", index);
                return kInvalid;
            }
            p[kOffWepIdx] = static_cast<uint8_t>(index);
        } else if (startsWith(w, "wep") && w[3] >= '0' && w[3] <= '9' && w[4] == '=') {
            const int index = w[3] - '0';
            if (index > 3) {
                std::printf("ERROR: invalid wep key index %d\n", index);
                return kInvalid;
            }
            const size_t length = std::min(std::strlen(w + 5), kWepKeyMax);
            uint8_t *key = p + kOffWep + index * kWepStride;
            std::memset(key, 0, kWepStride);
            std::memcpy(key, w + 5, length);
            key[kWepKeyMax] = static_cast<uint8_t>(length);
            putU32(p + kOffAuth, kWep);
        } else if (startsWith(w, "hidden=")) {
            p[kOffHidden] = w[7] > '0' ? 1 : 0;
        } else if (startsWith(w, "eap") && w[3] != 0) {
            const char *method = w + 4;
            if (!wificli::setEapMethod(p, method)) {
                std::printf("ERROR: unsupported eap type %s\n", method);
                return kInvalid;
            }
            putU32(p + kOffAuth, kEap);
        } else if (startsWith(w, "anonymous=")) {
            parts.anonymous = w + 10;
        } else if (startsWith(w, "identity=")) {
            parts.identity = w + 9;
        } else if (startsWith(w, "ca_cert=") || startsWith(w, "cert=") || startsWith(w, "pkey=")) {
            const char *name = startsWith(w, "ca_cert=") ? "ca_cert" : startsWith(w, "cert=") ? "cert" : "pkey";
            const char *hex = std::strchr(w, '=') + 1;
            const size_t n = std::strlen(hex);
            if (n == 0 || n % 2) {
                // Ends the command without adding anything, as the tool always did.
                std::printf("ERROR: invalid hex string length %zu for %s.\n", n, name);
                return 0;
            }
            std::vector<uint8_t> bytes = decodeHex(hex, n);
            if (name[0] == 'c' && name[1] == 'a') {
                parts.ca = std::move(bytes);
                putU32(p + kOffEapCaCount, 1);
            } else if (name[0] == 'c') {
                parts.cert = std::move(bytes);
            } else {
                bytes.push_back(0);  // the key is handed on terminated
                parts.key = std::move(bytes);
            }
        } else if (startsWith(w, "prio=")) {
            char *end = nullptr;
            const long prio = std::strtol(w + 5, &end, 10);
            if (!end || *end || prio < 0 || prio > 255) {
                std::printf("priority is out of range\n");
                return kFail;
            }
            p[kOffPriority] = static_cast<uint8_t>(prio);
        } else {
            for (size_t k = 0; k < 5; ++k) {
                if (!startsWith(w, kAddressWords[k].prefix)) continue;
                const char *text = w + std::strlen(kAddressWords[k].prefix);
                if (!putAddress(text, p + kAddressWords[k].offset)) {
                    std::printf("ERROR: could not convert ip %s\n", text);
                    return kFail;
                }
                seen[k] = true;
                staticIp = true;
                if (k == 0) p[kOffIp] = 1;
            }
        }
    }
    if (staticIp && !(seen[0] && seen[1] && seen[2] && seen[3])) {
        std::printf("Too few params for static ip.\n");
        return kInvalid;
    }
    if (!haveSsid) {
        std::printf("Required param: ssid=<ssid>\n");
        return kInvalid;
    }
    const uint32_t auth = u32(p + kOffAuth);
    if (auth == kWep) {
        std::printf(" auth_mode=WEP wepIdx=%d", p[kOffWepIdx]);
    } else if (auth == kEap) {
        const bool peap = u32(p + wificli::kOffEapMethod) == wificli::kEapPeap;
        std::printf(" auth_mode=%s identity=%.*s", peap ? "PEAP" : "TLS", int(parts.identity.size()),
                    parts.identity.c_str());
        if (peap) std::printf(" phase2=%s", "MSCHAPV2");
    } else {
        std::printf(" auth_mode=%s", nameOf(kAuthNames, auth));
    }
    std::printf(" hidden=%d...\n", p[kOffHidden]);
    ujoWifiMgr_blob_t ca{static_cast<uint32_t>(parts.ca.size()), parts.ca.data()};
    eap.caCount = parts.ca.empty() ? 0 : 1;
    eap.caCerts = parts.ca.empty() ? nullptr : &ca;
    eap.clientCert = {static_cast<uint32_t>(parts.cert.size()), parts.cert.data()};
    eap.privateKey = {static_cast<uint32_t>(parts.key.size()), parts.key.data()};
    eap.anonymousIdentity = {static_cast<uint32_t>(parts.anonymous.size()),
                             reinterpret_cast<const uint8_t *>(parts.anonymous.data())};
    eap.identity = {static_cast<uint32_t>(parts.identity.size()), reinterpret_cast<const uint8_t *>(parts.identity.data())};
    return builtProfileResult(apply(&eap));
}

namespace {

// The builder hands an enterprise profile whose record comes first: an
// EAP record goes with its parts, any other alone.
bool isEap(const void *profile) { return u32(static_cast<const uint8_t *>(profile) + kOffAuth) == kEap; }
int applyAdd(const void *profile) {
    return isEap(profile) ? ujoWifiMgr_addEnterpriseProfile(static_cast<const ujoWifiMgr_eapProfile_t *>(profile))
                          : ujoWifiMgr_addProfile(static_cast<const uint8_t *>(profile));
}
int applyUpdate(const void *profile) {
    return isEap(profile) ? ujoWifiMgr_updateEnterpriseProfile(static_cast<const ujoWifiMgr_eapProfile_t *>(profile))
                          : ujoWifiMgr_updateProfile(static_cast<const uint8_t *>(profile));
}

}  // namespace

CLI_EXPORT int ujoWifiCli_printHelp(int, char **);
CLI_EXPORT int wifi_mgr_tests_main(int argc, char **argv);

CLI_EXPORT int ujoWifiCli_runIntegrationTest(int argc, char **argv) {
    wifi_mgr_tests_main(argc, argv);
    return 0;
}

CLI_EXPORT int ujoWifiCli_addNetwork(int argc, char **argv) {
    const int rc = ujoWifiCli_buildProfile(argc, argv, applyAdd);
    if (rc == -1) std::printf("error adding network.\n");
    return rc;
}

CLI_EXPORT int ujoWifiCli_updateNetwork(int argc, char **argv) {
    const int rc = ujoWifiCli_buildProfile(argc, argv, applyUpdate);
    if (rc == -1) std::printf("error updating network.\n");
    return rc;
}

CLI_EXPORT int ujoWifiCli_connect(int argc, char **argv) {
    std::string ssid;
    int32_t auth;
    if (!ssidAndAuth(argc, argv, ssid, auth)) return kInvalid;
    std::printf("calling ujoWifiMgr_connect to %s auth=%d...\n", ssid.c_str(), auth);
    return ujoWifiMgr_connect(ssid.c_str(), auth);
}

CLI_EXPORT int ujoWifiCli_removeNetwork(int argc, char **argv) {
    std::string ssid;
    int32_t auth;
    if (!ssidAndAuth(argc, argv, ssid, auth)) return kInvalid;
    std::printf("calling ujoWifiMgr_removeNetwork to %s auth=%d...\n", ssid.c_str(), auth);
    return ujoWifiMgr_removeNetwork(ssid.c_str(), auth);
}

CLI_EXPORT int ujoWifiCli_scan(int, char **) {
    std::printf("calling ujoWifiMgr_startScan...\n");
    return ujoWifiMgr_startScan();
}

CLI_EXPORT int ujoWifiCli_disconnect(int, char **) {
    std::printf("calling ujoWifiMgr_disconnect ...\n");
    return ujoWifiMgr_disconnect();
}

CLI_EXPORT int ujoWifiCli_saveConfig(int, char **) {
    std::printf("calling ujoWifiMgr_saveConfig ...\n");
    return ujoWifiMgr_saveConfig();
}

CLI_EXPORT int ujoWifiCli_enableNetworks(int, char **) {
    std::printf("calling ujoWifiMgr_enableAllNetworks...\n");
    return ujoWifiMgr_enableAllNetworks();
}

CLI_EXPORT int ujoWifiCli_disableNetworks(int, char **) {
    std::printf("calling ujoWifiMgr_disableAllNetworks...\n");
    return ujoWifiMgr_disableAllNetworks();
}

namespace {

int simple(const char *line, int (*call)()) {
    std::printf("%s\n", line);
    return call();
}

}  // namespace

CLI_EXPORT int ujoWifiCli_removeAP(int, char **) { return simple("calling ujoWifiMgr_removeAP...", ujoWifiMgr_removeSoftAP); }
CLI_EXPORT int ujoWifiCli_disableTcpTunnel(int, char **) {
    return simple("calling ujoWifiMgr_disableTcpTunnel...", ujoWifiMgr_disableTcpTunnel);
}
CLI_EXPORT int ujoWifiCli_enableNAT(int, char **) { return simple("calling ujoWifiMgr_enableNAT...", ujoWifiMgr_enableNAT); }
CLI_EXPORT int ujoWifiCli_disableNAT(int, char **) {
    return simple("calling ujoWifiMgr_disableNAT...", ujoWifiMgr_disableNAT);
}

CLI_EXPORT int ujoWifiCli_zqsInit(int, char **) {
    const int rc = simple("calling ujoWifiMgr_zqsInit...", ujoWifiMgr_zqsInit);
    if (rc != 0) std::printf("ERROR: failed to init zqs: %d\n", rc);
    return rc;
}

CLI_EXPORT int ujoWifiCli_zqsDeinit(int, char **) {
    const int rc = simple("calling ujoWifiMgr_zqsDeinit...", ujoWifiMgr_zqsDeinit);
    if (rc != 0) std::printf("ERROR: failed to deinit zqs: %d\n", rc);
    return rc;
}

CLI_EXPORT int ujoWifiCli_synchronizeConfig(int, char **) {
    const int rc = ujoWifiMgr_synchronizeConfig();
    if (rc == kInvalid) std::printf("error: invalid params\n");
    return rc;
}

CLI_EXPORT int ujoWifiCli_restoreConfig(int argc, char **argv) {
    std::string ssid;
    int32_t auth;
    if (!ssidAndAuth(argc, argv, ssid, auth)) return kInvalid;
    std::printf("calling ujoWifiMgr_restoreNetwork to %s auth=%d...\n", ssid.c_str(), auth);
    const int rc = ujoWifiMgr_restoreConfig(ssid.c_str(), auth);
    if (rc == kInvalid) std::printf("error: invalid params\n");
    return rc;
}

CLI_EXPORT int ujoWifiCli_enableTcpTunnel(int argc, char **argv) {
    if (argc != 4) {
        std::printf("Need 4 params: <srcIP> <srcPort> <destIP> <destPort>\n");
        return kInvalid;
    }
    const uint16_t sourcePort = static_cast<uint16_t>(std::strtoul(argv[1], nullptr, 10));
    const uint16_t destinationPort = static_cast<uint16_t>(std::strtoul(argv[3], nullptr, 10));
    std::printf("calling ujoWifiMgr_enableTcpTunnel srcIp=%s, srcPort=%d, destIp=%s, destPort=%d\n", argv[0],
                sourcePort, argv[2], destinationPort);
    return ujoWifiMgr_enableTcpTunnel(argv[0], sourcePort, argv[2], destinationPort);
}

CLI_EXPORT int ujoWifiCli_getStaticIpInfo(int, char **) {
    auto *list = static_cast<uint8_t *>(allocate(UJO_WIFIMGR_PROFILE_LIST_SIZE));
    if (!list) {
        std::printf("ujoAlloc_alloc failed\n");
        return kNoMemory;
    }
    const int rc = ujoWifiMgr_getConfiguredProfiles(list);
    if (rc != 0) {
        std::printf("Error getting configured networks: %d\n", rc);
        ujoAlloc_free(kAllocTag, 0, list);
        return rc;
    }
    std::printf("Profiles with static IP settings:\n");
    const uint32_t count = std::min<uint32_t>(list[0] | list[1] << 8, 32);
    int shown = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *p = list + 4 + i * UJO_WIFIMGR_PROFILE_SIZE;
        if (p[kOffSsidLen] > kSsidMax) {
            std::printf("Error getting configured networks: invalide SSID length %d\n", p[kOffSsidLen]);
            continue;
        }
        if (u32(p + kOffIp + 4) == 0) continue;  // no IP address set
        const std::string ssid(reinterpret_cast<const char *>(p), p[kOffSsidLen]);
        std::printf("###  No %d. profile : \n", ++shown);
        std::printf("SSID       : %s\n", ssid.c_str());
        std::printf("Auth       : %s\n", nameOf(kAuthNames, u32(p + kOffAuth)));
        std::printf("IP address : %s\n", addressText(p + kOffIp + 4).c_str());
        std::printf("Gateway    : %s\n", addressText(p + kOffIp + 44).c_str());
        std::printf("Net mask   : %s\n", addressText(p + kOffIp + 24).c_str());
        std::printf("dns1       : %s\n", addressText(p + kOffIp + 64).c_str());
        if (u32(p + kOffIp + 84) != 0) std::printf("dns2       : %s", addressText(p + kOffIp + 84).c_str());
        std::printf("\n");
    }
    if (count > 0 && shown == 0) std::printf("There is no profiles associated with static IP\n");
    ujoAlloc_free(kAllocTag, 0, list);
    return 0;
}

CLI_EXPORT int ujoWifiCli_setCountryCode(int argc, char **argv) {
    if (argc < 1) {
        std::printf("Need 1 param: <code>\n");
        return kInvalid;
    }
    std::printf("calling ujoWifiMgr_setCountryCode to %s...\n", argv[0]);
    const int rc = ujoWifiMgr_setCountryCode(argv[0]);
    if (rc == kInvalid) std::printf("error: invalid params\n");
    return rc;
}

CLI_EXPORT int ujoWifiCli_getCountryCode(int, char **) {
    std::printf("calling ujoWifiCli_getCountryCode...\n");
    char code[4] = {};
    const int rc = ujoWifiMgr_getCountryCode(code, sizeof code);
    if (rc == 0)
        std::printf("Country Code = %s\n", code);
    else
        std::printf("error: %d\n", rc);
    return rc;
}

CLI_EXPORT int ujoWifiCli_getCaptivePortalState(int, char **) {
    std::printf("calling ujoWifiMgr_getCaptivePortalState ...\n");
    const int state = ujoWifiMgr_getCaptivePortalState();
    if (state < 0 || state > 3) {
        std::printf("error state\n");
        return kFail;
    }
    std::printf("captivePortalState: %s\n", kCaptiveNames[state]);
    return 0;
}

CLI_EXPORT int ujoWifiCli_getNetworkState(int, char **) {
    std::printf("calling ujoWifiMgr_getNetworkState ...\n");
    const char *name = netStateName(ujoWifiMgr_getNetworkState());
    std::printf("networkState: %s\n", name ? name : "UNKNOWN");
    return name ? 0 : kFail;
}

CLI_EXPORT int ujoWifiCli_isWifiReady(int, char **) {
    std::printf("calling ujoWifiMgr_isWifiReady...\n");
    const bool ready = ujoWifiMgr_isWifiReady() != 0;
    std::printf(ready ? "wifi is ready.\n" : "wifi is not ready.\n");
    return ready ? 0 : kFail;
}

namespace {

int scanReport(bool detailed) {
    const size_t size = detailed ? UJO_WIFIMGR_DETAILED_SCAN_LIST_SIZE : UJO_WIFIMGR_SCAN_LIST_SIZE;
    auto *list = static_cast<uint8_t *>(allocate(size));
    if (!list) {
        std::printf("ujoAlloc_alloc failed\n");
        return kNoMemory;
    }
    std::printf(detailed ? "calling ujoWifiMgr_getDetailedScanResults...\n" : "calling ujoWifiMgr_getScanResults...\n");
    const int rc = detailed ? ujoWifiMgr_getDetailedScanResultList(list) : ujoWifiMgr_getScanResultList(list);
    if (rc != 0) {
        std::printf("Error getting scan results: %d\n", rc);
        ujoAlloc_free(kAllocTag, 0, list);
        return rc;
    }
    ujoThread_delay(kScanWaitMs);
    std::printf("Scan Results List:\n");
    const uint32_t count = std::min<uint32_t>(list[0] | list[1] << 8, kScanEntries);
    const size_t entry = detailed ? 48 : 44;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *e = list + 4 + i * entry;
        const uint8_t length = detailed ? e[38] : e[32];
        if (length > kSsidMax) {
            std::printf("Invalid ssid length ignored...\n");
            continue;
        }
        const std::string ssid(reinterpret_cast<const char *>(e), length);
        if (detailed) {
            std::printf("%3d  %32s  %02x:%02x:%02x:%02x:%02x:%02x  %10s  %3d  %4d\n", int(i), ssid.c_str(), e[32], e[33],
                        e[34], e[35], e[36], e[37], nameOf(kAuthNames, u32(e + 40)), static_cast<int8_t>(e[44]),
                        e[46] | e[47] << 8);
        } else {
            std::printf("%3d  %32s  %10s  %3d\n", int(i), ssid.c_str(), nameOf(kAuthNames, u32(e + 36)),
                        static_cast<int32_t>(u32(e + 40)));
        }
    }
    ujoAlloc_free(kAllocTag, 0, list);
    return 0;
}

}  // namespace

CLI_EXPORT int ujoWifiCli_getScanResults(int, char **) { return scanReport(false); }
CLI_EXPORT int ujoWifiCli_getDetailedScanResults(int, char **) { return scanReport(true); }

CLI_EXPORT int ujoWifiCli_getMacAddress(int, char **) {
    std::printf("calling ujoWifiMgr_getMacAddress...\n");
    char mac[20] = {};
    const int rc = ujoWifiMgr_getMacAddress(mac, sizeof mac);
    if (rc == 0)
        std::printf("mac = %s\n", mac);
    else
        std::printf("error: %d\n", rc);
    return rc;
}

CLI_EXPORT int ujoWifiCli_getConfiguredNetworks(int, char **) {
    auto *list = static_cast<uint8_t *>(allocate(UJO_WIFIMGR_PROFILE_LIST_SIZE));
    if (!list) {
        std::printf("ujoAlloc_alloc failed\n");
        return kNoMemory;
    }
    std::printf("calling ujoWifiMgr_getConfiguredProfiles...\n");
    const int rc = ujoWifiMgr_getConfiguredProfiles(list);
    if (rc != 0) {
        std::printf("Error getting configured networks: %d\n", rc);
    } else {
        std::printf("Configured Networks:\n");
        std::printf(" #             SSID   HIDDEN      AUTH     STATUS    PRIORITY\n");
        const uint32_t count = std::min<uint32_t>(list[0] | list[1] << 8, 32);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t *p = list + 4 + i * UJO_WIFIMGR_PROFILE_SIZE;
            if (p[kOffSsidLen] > kSsidMax) {
                std::printf("Error getting configured networks: invalide SSID length %d\n", p[kOffSsidLen]);
                continue;
            }
            const std::string ssid(reinterpret_cast<const char *>(p), p[kOffSsidLen]);
            std::printf("%2d %16s %7d %10s %10s %11d\n", int(i), ssid.c_str(), p[kOffHidden],
                        nameOf(kAuthNames, u32(p + kOffAuth)), nameOf(kStatusNames, u32(p + kOffStatus)),
                        p[kOffPriority]);
        }
    }
    ujoAlloc_free(kAllocTag, 0, list);
    return rc;
}

CLI_EXPORT int ujoWifiCli_getPrivConfiguredNetworks(int, char **) {
    std::printf("Security reason, not supported\n");
    return 0;
}

CLI_EXPORT int ujoWifiCli_getConnectionInfo(int, char **) {
    std::printf("calling ujoWifiMgr_getConnectionInfo...\n");
    uint8_t record[UJO_WIFIMGR_CONNECTION_RECORD_SIZE] = {};
    const int rc = ujoWifiMgr_getCurrentConnectionInfo(record);
    if (rc != 0) {
        if (ujoWifiMgr_getNetworkState() == 1)
            std::printf("Error getting connection info: %d\n", rc);
        else
            std::printf("Error getting connection info: wifi is not connected.\n");
        return rc;
    }
    const uint8_t length = record[UJO_WIFIMGR_RECORD_SSID_LENGTH];
    if (length > kSsidMax) {
        std::printf("Error getting connection info: invalide SSID length %d\n", length);
        return kInvalid;
    }
    uint8_t ip[UJO_WIFIMGR_IP_CONFIG_SIZE] = {};
    const std::string address = ujoWifiMgr_getIpConfigInfo(ip) == 0 ? addressText(ip + 4) : std::string();
    const std::string ssid(reinterpret_cast<const char *>(record + UJO_WIFIMGR_RECORD_SSID), length);
    const uint8_t *b = record + UJO_WIFIMGR_RECORD_BSSID;
    std::printf("Connection Info\nSSID : %s\nBSSID : %x:%x:%x:%x:%x:%x\nFREQ : %d\nAUTH : %s\nIP : %s\n", ssid.c_str(),
                b[0], b[1], b[2], b[3], b[4], b[5],
                record[UJO_WIFIMGR_RECORD_FREQUENCY] | record[UJO_WIFIMGR_RECORD_FREQUENCY + 1] << 8,
                nameOf(kAuthNames, u32(record + UJO_WIFIMGR_RECORD_SECURITY)), address.c_str());
    return 0;
}

CLI_EXPORT int ujoWifiCli_getIpInfo(int, char **) {
    std::printf("calling ujoWifiMgr_getIpInfo...\n");
    uint8_t ip[UJO_WIFIMGR_IP_CONFIG_SIZE] = {};
    const int rc = ujoWifiMgr_getIpConfigInfo(ip);
    if (rc != 0) {
        std::printf("Error getting ip info: %d\n", rc);
        return rc;
    }
    std::printf("IP configuration\n");
    std::printf("IP address: %s\n", addressText(ip + 4).c_str());
    std::printf("Netmask: %s\n", addressText(ip + 24).c_str());
    std::printf("Gateway: %s\n", addressText(ip + 44).c_str());
    std::printf("dns1:    %s\n", addressText(ip + 64).c_str());
    std::printf("dns2:    %s\n", addressText(ip + 84).c_str());
    std::printf("dns3:    %s\n", addressText(ip + 104).c_str());
    return 0;
}

CLI_EXPORT int ujoWifiCli_getMd5(int argc, char **argv) {
    if (argc != 2 || !startsWith(argv[0], "ssid=") || !startsWith(argv[1], "len=")) {
        std::printf("Need param: ssid=<ssid> len=<len>\n");
        return kInvalid;
    }
    const long length = std::strtol(argv[1] + 4, nullptr, 10);
    char out[33] = {};
    const int rc = ujoWifiMgr_obfuscateSsid(argv[0] + 5, length > 0 ? static_cast<uint32_t>(length) : 0, out);
    if (rc != 0) {
        std::printf("Error: %d\n", rc);
        return rc;
    }
    std::printf("Output: %s\n", out);
    return 0;
}

namespace {

// A quoted or plain value of a word; false (and the quote error printed)
// when it opens a quote it does not close.
bool wordValue(const char *word, size_t prefix, const char *quoteError, std::string &out) {
    if (unquote(word + prefix, out)) return true;
    std::printf("%s\n", quoteError);
    return false;
}

const char *const kBandNames[] = {"2G", "5G", "DUAL"};
const char *const kPhyNames[] = {"11b", "11g", "11n", "11ac", "11ax"};
const char *const kBandwidthNames[] = {"20MHZ", "40MHZ", "80MHZ", "160MHZ"};
const char *const kLevelNames[] = {"VERBOSE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};
const char *const kLevelWords[] = {"verbose", "debug", "info", "warning", "error", "fatal"};
constexpr uint32_t kCaptiveWaitMs = 15000;
constexpr int kNotConnected = -38;
constexpr int kStateConnected = 1;
constexpr uint32_t kMscanWaitMs = 3000;
constexpr uint32_t kMscanRowMs = 10;

uint16_t u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

namespace {

void captiveResult(int result, void *context) {
    static const char *const kLines[] = {"CPD status: AUTHENTICATED", "CPD status: CONNECTED", "CPD status: FAILED"};
    if (result >= 0 && result < 3) std::printf("%s\n", kLines[result]);
    std::fflush(stdout);
    ujoSem_post(static_cast<ujoSem_t>(context));
}

}  // namespace

CLI_EXPORT int ujoWifiCli_evaluateCaptive(int, char **) {
    if (ujoWifiMgr_getNetworkState() != kStateConnected) {
        std::printf("CPD status: WIFI_NOT_CONNECTED\n");
        return kNotConnected;
    }
    ujoSem_t done = nullptr;
    if (ujoSem_new(0, &done) != 0) return kNoMemory;
    int rc = ujoWifiMgr_registerCaptivePortalEvent(captiveResult, done);
    if (rc != 0) {
        std::printf("CPD status: REG_CB_ERROR\n");
        ujoSem_delete(done);
        return rc;
    }
    std::printf("calling ujoWifiMgr_evaluateCaptive...\n");
    std::fflush(stdout);
    rc = ujoWifiMgr_evaluateCaptive();
    if (rc != 0) {
        // The callback stays registered, as the semaphore it posts stays.
        std::printf("CPD status: EVAL_CPD_ERROR\n");
        return rc;
    }
    if (ujoSem_waitTimeout(done, kCaptiveWaitMs) != 0) std::printf("CPD status: TIMEOUT\n");
    // Deregistration waits for a callback in progress: only then may the
    // semaphore it posts go.
    ujoWifiMgr_deregisterCaptivePortalEvent(captiveResult);
    ujoSem_delete(done);
    return 0;
}

CLI_EXPORT int ujoWifiCli_createAP(int argc, char **argv) {
    std::string ssid, psk;
    long frequency = 0;
    bool named = false;
    for (int i = 0; i < argc; ++i) {
        const char *w = argv[i];
        if (startsWith(w, "ssid=")) {
            if (!wordValue(w, 5, "ERROR: ssid only single quotation mark", ssid)) return kInvalid;
            if (ssid.size() > kSsidMax) {
                std::printf("ERROR: ssidLength too long %d\n", int(ssid.size()));
                return kInvalid;
            }
            named = true;
        } else if (startsWith(w, "psk=")) {
            if (!wordValue(w, 4, "ERROR: psk only single quotation mark", psk)) return kInvalid;
            if (psk.size() < kPskMin || psk.size() > kPskMax) {
                std::printf("ERROR: invalid pskLength %d\n", int(psk.size()));
                return kInvalid;
            }
        } else if (startsWith(w, "freq=")) {
            frequency = std::strtol(w + 5, nullptr, 10);
        }
    }
    if (!named) {
        std::printf("calling ujoWifiMgr_createAP default...\n");
        return ujoWifiMgr_createSoftAP(nullptr, nullptr, 0);
    }
    std::printf("calling ujoWifiMgr_createAP ssid=%s freq=%ld...\n", ssid.c_str(), frequency);
    return ujoWifiMgr_createSoftAP(ssid.c_str(), psk.c_str(), static_cast<uint16_t>(frequency));
}

CLI_EXPORT int ujoWifiCli_getStatisticInfo(int, char **) {
    std::printf("calling ujoWifiMgr_getStatisticInfo...\n");
    uint8_t r[UJO_WIFIMGR_STATISTIC_SIZE] = {};
    const int rc = ujoWifiMgr_getStatisticInfo(r);
    if (rc != 0) {
        std::printf("Error getting statistic info: %d\n", rc);
        return rc;
    }
    std::printf("Wifi Statistic:\n");
    std::printf("txSuccessCount:   %lu\n", static_cast<unsigned long>(u32(r)));
    std::printf("txRetryCount:  %lu\n", static_cast<unsigned long>(u32(r + 4)));
    std::printf("txFailCount = %lu\n", static_cast<unsigned long>(u32(r + 8)));
    std::printf("rxSuccessCount = %lu\n", static_cast<unsigned long>(u32(r + 12)));
    std::printf("rxCRCErrorCount = %lu\n", static_cast<unsigned long>(u32(r + 16)));
    std::printf("MICErrorCount = %lu\n", static_cast<unsigned long>(u32(r + 20)));
    std::printf("noise = %d\n", int(int8_t(r[28])));
    std::printf("phyRate = %u\n", unsigned(u16(r + 30)));
    std::printf("txRate = 0x%04hx\n", static_cast<unsigned short>(u16(r + 32)));
    std::printf("rxRate = 0x%04hx\n", static_cast<unsigned short>(u16(r + 34)));
    std::printf("rssi = %d\n", int(int8_t(r[36])));
    std::printf("ch = %d\n", int(r[39]));
    std::printf("bandwidth = %u\n", unsigned(r[40]));
    std::printf("idleTimePer = %u\n", unsigned(r[41]));
    std::printf("bar = %u\n", unsigned(r[42]));
    return 0;
}

CLI_EXPORT int ujoWifiCli_getCapabilityInfo(int, char **) {
    uint8_t r[UJO_WIFIMGR_CAPABILITY_SIZE] = {};
    putU32(r, 3);  // out of range: what the manager leaves prints UNKNOWN
    putU32(r + 4, 5);
    putU32(r + 8, 4);
    std::printf("calling ujoWifiMgr_getCapabilityInfo...\n");
    const int rc = ujoWifiMgr_getCapabilityInfo(r);
    if (rc != 0) {
        std::printf("Error getting capability info: %d\n", rc);
        return rc;
    }
    std::printf("Wifi Capability:\n");
    std::printf("band:      %s\n", nameOf(kBandNames, u32(r)));
    std::printf("phy Mode:  %s\n", nameOf(kPhyNames, u32(r + 4)));
    std::printf("bandwidth: %s\n", nameOf(kBandwidthNames, u32(r + 8)));
    std::printf("Max Aggr:  %lu\n", static_cast<unsigned long>(u32(r + 12)));
    std::printf("Supported feature:\n");
    const uint32_t features = u32(r + 16);
    if (features & 1) std::printf("%s", "WPS,  ");
    if (features & 2) std::printf("%s", "ENTERPRISE,  ");
    if (features & 4) std::printf("%s", "TDLS  ");
    std::printf("\n");
    return 0;
}

CLI_EXPORT int ujoWifiCli_setLogLevel(int argc, char **argv) {
    for (int level = 0; argc == 1 && level < 6; ++level)
        if (std::strcmp(argv[0], kLevelWords[level]) == 0) {
            ujoWifiMgr_setLogLevel(level);
            return 0;
        }
    std::printf("Need param:[verbose|debug|info|warning|error|fatal]\n");
    return kInvalid;
}

CLI_EXPORT int ujoWifiCli_getLogLevel(int argc, char **) {
    if (argc > 0) return 0;
    const int level = ujoWifiMgr_getLogLevel();
    if (level < 0 || level > 5) {
        std::printf("Current ujo wifi log level is UNKNOWN\n");
        return kFail;
    }
    std::printf("Current ujo wifi log level is %s\n", kLevelNames[level]);
    return 0;
}

CLI_EXPORT int ujoWifiCli_mscanTest(int argc, char **argv) {
    int count = 3;
    if (argc > 0) {
        count = static_cast<int>(std::strtol(argv[0], nullptr, 10) & 0xFF);
        std::printf("scan %d times and get combined results\n", count);
    }
    auto *list = static_cast<uint8_t *>(allocate(UJO_WIFIMGR_SCAN_LIST_SIZE));
    if (!list) {
        std::printf("ujoAlloc_alloc failed\n");
        return kNoMemory;
    }
    for (int round = 1; round <= count; ++round) {
        std::printf("(%d) Calling ujoWifiMgr_startScan...\n", round);
        const int started = ujoWifiMgr_startScan();
        if (started != 0) {
            std::printf("Error starting scan: %d\n", started);
            continue;
        }
        std::printf("(%d) Wait for scan results...\n", round);
        ujoThread_delay(kMscanWaitMs);
        std::printf("(%d) Calling ujoWifiMgr_getScanResults...\n", round);
        const int rc = ujoWifiMgr_getScanResultList(list);
        if (rc != 0) {
            std::printf("Error getting scan results: %d\n", rc);
            ujoAlloc_free(kAllocTag, 0, list);
            return rc;
        }
    }
    std::printf("Scan Results List:\n");
    const uint32_t entries = std::min<uint32_t>(list[0] | list[1] << 8, kScanEntries);
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t *e = list + 4 + i * 44;
        if (e[32] > kSsidMax) {
            std::printf("Invalid ssid length ignored...\n");
            continue;
        }
        const std::string ssid(reinterpret_cast<const char *>(e), e[32]);
        std::printf("%3d  %32s  %10s  %3d\n", int(i), ssid.c_str(), nameOf(kAuthNames, u32(e + 36)),
                    static_cast<int32_t>(u32(e + 40)));
        ujoThread_delay(kMscanRowMs);
    }
    ujoAlloc_free(kAllocTag, 0, list);
    return 0;
}

CLI_EXPORT int ujoWifiCli_zqsAdd(int argc, char **argv) {
    std::printf("calling ujoWifiMgr_zqsAdd...\n");
    uint8_t entry[UJO_WIFIMGR_ZQS_ENTRY_SIZE] = {};
    std::string ssid, psk, mac, device, hostPort;
    for (int i = 0; i < argc; ++i) {
        const char *w = argv[i];
        struct Field {
            const char *prefix;
            std::string *value;
        };
        const Field fields[] = {{"ssid=", &ssid}, {"psk=", &psk}, {"mac=", &mac}, {"deviceId=", &device},
                                {"allowedHostPort=", &hostPort}};
        for (const Field &f : fields)
            if (startsWith(w, f.prefix) && !wordValue(w, std::strlen(f.prefix), "ERROR: ssid only single quotation mark", *f.value))
                return kInvalid;
        if (startsWith(w, "timeout=")) putU32(entry + 144, static_cast<uint32_t>(std::strtoul(w + 8, nullptr, 10)));
    }
    if (argc > 0) {
        if (ssid.size() != kSsidMax) {
            std::printf("ERROR: ssid length not 32\n");
            return kInvalid;
        }
        if (psk.size() < kPskMin || psk.size() > kPskMax) {
            std::printf("ERROR: invalid pskLength %d\n", int(psk.size()));
            return kInvalid;
        }
        if (mac.size() != 17) {
            std::printf("ERROR: invalid mac length: %d\n", int(mac.size()));
            return kInvalid;
        }
        if (device.size() > 26) {
            std::printf("ERROR: invalid deviceId length: %d\n", int(device.size()));
            return kInvalid;
        }
        if (hostPort.size() > 128) {
            std::printf("ERROR: invalid allowedHostPort length: %d\n", int(hostPort.size()));
            return kInvalid;
        }
        std::memcpy(entry, ssid.data(), ssid.size());
        std::memcpy(entry + 33, psk.data(), psk.size());
        std::memcpy(entry + 98, mac.data(), mac.size());
        std::memcpy(entry + 116, device.data(), device.size());
        std::memcpy(entry + 148, hostPort.data(), hostPort.size());
    }
    std::printf("config contents ssid: %s\n", ssid.c_str());
    std::printf("mac: %s\n", mac.c_str());
    std::printf("deviceId: %s\n", device.c_str());
    std::printf("allowedHostPort: %s\n", hostPort.c_str());
    return ujoWifiMgr_zqsAdd(entry);
}

CLI_EXPORT int ujoWifiCli_zqsRemove(int argc, char **argv) {
    if (argc < 1) {
        std::printf("Need 1 param: <MAC>\n");
        return kInvalid;
    }
    std::printf("removing zqs entry %s...\n", argv[0]);
    return ujoWifiMgr_zqsRemove(argv[0]);
}

CLI_EXPORT int ujoWifiCli_runGetWifiDiagsReport(int, char **) {
    uint8_t r[UJO_WIFIMGR_DIAGS_REPORT_SIZE] = {};
    const int rc = ujoWifiMgr_getWifiDiagsReport(r);
    std::printf("ujoWifiCli_runGetWifiDiagsReport::\n");
    if (rc != 0) {
        std::printf("Failed to get Wifi Diags Report\n");
        return rc;
    }
    std::printf("Connection = %d\n", int(u32(r)));
    const char *const names[] = {"Local", "Gateway", "DNS1", "DNS2", "DNS3", "HTTP"};
    for (int i = 0; i < 6; ++i) {
        const uint8_t *e = r + 8 + 16 * i;
        std::printf("%s: s= %d f= %d rtt= %d\n", names[i], e[0], e[1], int(u32(e + 8)));
    }
    return 0;
}

CLI_EXPORT int ujoWifiCli_lpmDutyCycle(int argc, char **argv) {
    if (argc != 2) {
        std::printf("Need two parameter, WiFi awake time and sleep time in seconds\n");
        return kInvalid;
    }
    const auto awake = static_cast<uint16_t>(std::strtol(argv[0], nullptr, 10));
    const auto sleep = static_cast<uint16_t>(std::strtol(argv[1], nullptr, 10));
    return ujoWifiMgr_lpmDutyCycle(awake, sleep);
}

CLI_EXPORT int ujoWifiCli_setPowerSaveMode(int argc, char **argv) {
    if (argc != 2) {
        std::printf("Need param: <0-disable|1-enable> <0-DEFAULT|1-PERIODICAL>\n");
        return kInvalid;
    }
    int mode = 0, behaviour = 0;
    if (std::strcmp(argv[0], "1") == 0) {
        mode = 1;
    } else if (std::strcmp(argv[0], "0") != 0) {
        std::printf("Unknown powerSaveMode, use default - disable PS mode\n");
    }
    if (std::strcmp(argv[1], "1") == 0) {
        behaviour = 1;
    } else if (std::strcmp(argv[1], "0") != 0) {
        std::printf("Unknown powerSaveBehavior, use default - POWERSAVE_DEFAULT\n");
    }
    std::printf("setting power save mode = %d, power save behavior = %d ...\n", mode, behaviour);
    return ujoWifiMgr_setPowerSaveMode(mode, behaviour) == 0 ? 0 : kFail;
}

CLI_EXPORT int ujoWifiCli_triggerSelfRecovery(int argc, char **argv) {
    if (argc < 1) {
        std::printf("Missing count (< 16 net-bounce, > 16 self-recovery)\n");
        return kInvalid;
    }
    return ujoWifiMgr_triggerNetRecovery(argv[0]);
}

namespace {

struct Command {
    const char *name;
    const char *help;
    int (*handler)(int, char **);
};

const Command kCommands[] = {
#include "command_table.inc"
    {nullptr, nullptr, nullptr},
};

}  // namespace

CLI_EXPORT int ujoWifiCli_printHelp(int, char **) {
    std::printf("Usage: wifi <command> <args>\n");
    std::puts("List of commands (description after - ):");
    std::puts("    <command>          <args>");
    std::puts("    ---------          ------");
    for (const Command *c = kCommands; c->name; ++c) std::printf("    %-18s %s\n\n", c->name, c->help);
    return 0;
}

CLI_EXPORT int wifiCli_setGroups(void) {
    if (geteuid() != 0) {
        // Only root can change identity; an operator's own account keeps it.
        ujoLog_log(0, 2, "ujo_wifi", "%s: %s: not root, identity kept", "wifiMgr", __func__);
        return 0;
    }
    const gid_t groups[] = {kWifiGroup, kVipcGroup};
    if (setgroups(2, groups) != 0) {
        ujoLog_log(0, 4, "ujo_wifi", "%s: %s: failed (group)", "wifiMgr", __func__);
        return kFail;
    }
    if (setgid(kWifiGroup) != 0 || setuid(kWifiUser) != 0) {
        ujoLog_log(0, 4, "ujo_wifi", "%s: %s: failed", "wifiMgr", __func__);
        return kFail;
    }
    return 0;
}

CLI_EXPORT int ujoWifi_cli_main(int argc, char **argv) {
    if (argc < 1 || (argc == 1 && std::strcmp(argv[0], "wifi") == 0)) {
        ujoWifiCli_printHelp(0, nullptr);
        return kInvalid;
    }
    if (std::strcmp(argv[0], "wifi") == 0) {
        --argc;
        ++argv;
    }
    if (wifiCli_setGroups() != 0) {
        std::printf("Failed to set uid/gid to wifi/vipc\n");
        return kFail;
    }
    const int init = ujoWifiMgr_init();
    if (init != 0) {
        std::printf("init failed\n");
        return init;
    }
    int rc = kInvalid;
    const Command *found = nullptr;
    for (const Command *c = kCommands; c->name; ++c)
        if (std::strcmp(c->name, argv[0]) == 0) {
            found = c;
            break;
        }
    if (found) {
        rc = found->handler(argc - 1, argv + 1);
        if (rc != 0) std::printf("wifi: an error occurred: %d\n", rc);
    } else {
        std::printf("unknown command: %s\n\n", argv[0]);
        ujoWifiCli_printHelp(0, nullptr);
    }
    if (ujoWifiMgr_deinit() != 0) std::printf("deinit failed\n");
    std::fflush(stdout);
    return rc;
}
