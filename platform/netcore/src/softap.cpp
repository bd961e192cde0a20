// The soft access point machine: creates and removes the device's own
// access point, keeps its configuration to recreate it after a HAL restart,
// and refuses to act while the Wi-Fi interface is disabled.
#include "netsvc_internal.h"
#include "zqs.h"

#include "hsm.h"
#include "ujo_osal.h"
#include "ujo_wifihal.h"
#include "ujohal_device_info.h"

#include <cstring>
#include <mutex>
#include <string>

namespace netcore {
namespace {

constexpr const char *kMod = "UjoWifiSvcSoftAp";
constexpr uint16_t kTop = 0;
constexpr uint16_t kStopped = 1;
constexpr uint16_t kStarted = 2;
constexpr uint32_t kEvEnable = 121;
constexpr uint32_t kEvDisable = 122;
constexpr uint32_t kEvHalReady = 129;
constexpr uint32_t kEvCreate = 141;
constexpr uint32_t kEvRemove = 142;
constexpr uint32_t kEvStarted = 143;
constexpr uint32_t kEvStopped = 144;
constexpr size_t kSsidMax = 32;
constexpr size_t kPskMin = 8;
constexpr size_t kPskMax = 64;
constexpr size_t kRequestSize = 100;
constexpr uint16_t kDefaultFrequency = 2437;
constexpr const char *kDefaultPrefix = "Corvane-";
constexpr const char *kRandomAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr size_t kSuffix = 3;

struct Config {
    std::string ssid;
    std::string psk;
    uint16_t frequency = kDefaultFrequency;
};

Config gConfig;
bool gDisabled = false;

// The HAL's access point configuration: SSID field (116 bytes), SSID
// length, key field (82 bytes), key length, frequency (16 bit).
void encode(const Config &c, uint8_t out[UJO_WIFIHAL_AP_CONFIG_SIZE]) {
    std::memset(out, 0, UJO_WIFIHAL_AP_CONFIG_SIZE);
    std::memcpy(out, c.ssid.data(), c.ssid.size());
    out[116] = static_cast<uint8_t>(c.ssid.size());
    std::memcpy(out + 117, c.psk.data(), c.psk.size());
    out[199] = static_cast<uint8_t>(c.psk.size());
    out[200] = static_cast<uint8_t>(c.frequency);
    out[201] = static_cast<uint8_t>(c.frequency >> 8);
}

int createAp() {
    uint8_t config[UJO_WIFIHAL_AP_CONFIG_SIZE];
    encode(gConfig, config);
    const int rc = ujoWifiHal_createAP(config, sizeof config);
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: Failed to create AP, status = %d", kMod, rc);
    return rc;
}

void removeAp() {
    const int rc = ujoWifiHal_removeAP();
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: Failed to remove AP, status = %d", kMod, rc);
}

std::string defaultSsid() {
    char serial[64] = {};
    const int n = ujoDeviceInfoDsHal_getEntry(UJOHAL_DEVICE_INFO_SERIAL_NUMBER, serial, sizeof serial);
    std::string suffix;
    if (n >= 1) {
        const std::string text(serial, strnlen(serial, sizeof serial));
        suffix = text.size() > kSuffix ? text.substr(text.size() - kSuffix) : text;
    } else {
        ujoLog_log(0, kLogWarn, kTag,
                   "%s: failed to get device info to create SSID, status %d, switch to random string", kMod, n);
        uint8_t random[kSuffix];
        ujoRand_get(random, sizeof random, 0);
        for (uint8_t r : random) suffix += kRandomAlphabet[r % 36];
    }
    return kDefaultPrefix + suffix;
}

// A create request: false when it is refused (not consumed).
bool takeRequest(const uint8_t *r, uint32_t length) {
    if (!r || length < kRequestSize) return false;
    const size_t ssidLength = r[32];
    const size_t pskLength = r[97];
    if (ssidLength > kSsidMax) {
        ujoLog_log(0, kLogError, kTag, "%s: ssid len=%d exceeds the max length %d", kMod, int(ssidLength), int(kSsidMax));
        return false;
    }
    if (pskLength != 0 && (pskLength < kPskMin || pskLength > kPskMax)) {
        ujoLog_log(0, kLogError, kTag, "%s: psk len=%d is invalid", kMod, int(pskLength));
        return false;
    }
    gConfig.ssid = ssidLength ? std::string(reinterpret_cast<const char *>(r), ssidLength) : defaultSsid();
    gConfig.psk.assign(reinterpret_cast<const char *>(r + 33), pskLength);
    const uint16_t frequency = static_cast<uint16_t>(r[98] | r[99] << 8);
    gConfig.frequency = frequency ? frequency : kDefaultFrequency;
    return true;
}

int topHandler(ujoHsm_t *m, uint32_t event, void *data, uint32_t length) {
    switch (event) {
    case kEvCreate:
        if (gDisabled) return 1;
        if (!takeRequest(static_cast<const uint8_t *>(data), length)) return 0;
        createAp();
        ujoHsm_transition(m, kStarted);
        return 1;
    case kEvRemove:
        if (gDisabled) return 1;
        removeAp();
        ujoHsm_transition(m, kStopped);
        return 1;
    case kEvStarted:
        ujoHsm_transition(m, kStarted);
        return 1;
    case kEvStopped:
        ujoHsm_transition(m, kStopped);
        return 1;
    case kEvEnable:
        gDisabled = false;
        return 1;
    case kEvDisable:
        gDisabled = true;
        return 1;
    default:
        return ujoHsm_debugHandler(m, event);
    }
}

int stoppedHandler(ujoHsm_t *, uint32_t event, void *, uint32_t) {
    if (event != kEvHalReady) return 0;
    ujoLog_log(0, kLogInfo, kTag, "%s: softAP was stopped - no need to recreate soft AP", kMod);
    return 1;
}

int startedHandler(ujoHsm_t *m, uint32_t event, void *, uint32_t) {
    if (event == kEvDisable) {
        ujoLog_log(0, kLogInfo, kTag, "%s: softAP was started - remove soft AP!", kMod);
        removeAp();
        ujoHsm_transition(m, kStopped);
        return 0;  // the top state sets the disabled flag too
    }
    if (event == kEvHalReady) {
        ujoLog_log(0, kLogInfo, kTag, "%s: softAP was started - recreate soft AP!", kMod);
        createAp();
        return 1;
    }
    return 0;
}

const ujoHsmState_t kStates[] = {
    {"SOFTAP_STATE_TOP", kHsmNone, kStopped, topHandler, nullptr, nullptr, nullptr},
    {"SOFTAP_STATE_STOPPED", kTop, kHsmNone, stoppedHandler, nullptr, nullptr, nullptr},
    {"SOFTAP_STATE_STARTED", kTop, kHsmNone, startedHandler, nullptr, nullptr, nullptr},
};

ujoHsm_t gMachine{kStates, 3};

}  // namespace

void softApInit() {
    ujoLog_log(0, kLogInfo, kTag, "%s: init soft ap hsm...", kMod);
    gMachine = ujoHsm_t{kStates, 3};
    gDisabled = false;
    gConfig = Config{};
    ujoHsm_validate(&gMachine, 3);
    ujoHsm_init(&gMachine, kTop);
}

void softApEvent(uint32_t event, const void *data, uint32_t length) {
    if (event == 105) {
        // The HAL's access point state: seen by the zero-touch setup,
        // published, and its up or down drives the machine.
        if (data && length >= 4) zqsOnApState(readU32(data));
        wifiPublishEvent(4, data, length);
        if (data && length >= 4) event = readU32(data) == 1 ? kEvStarted : kEvStopped;
        else return;
    }
    if (event == 9) event = kEvCreate;
    if (event == 54) event = kEvRemove;
    ujoHsm_dispatch(&gMachine, event, const_cast<void *>(data), length);
}

int softApInState(uint16_t state) { return ujoHsm_inState(&gMachine, state); }

}  // namespace netcore
