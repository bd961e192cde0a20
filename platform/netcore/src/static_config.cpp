// The two stores of static addressing: per Wi-Fi network and per interface.
#include "static_config.h"

#include "chained_store.h"
#include "netsvc_internal.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace netcore {
namespace netconfig {
namespace {

constexpr const char *kMod = "UjoNetConfig";
constexpr size_t kSsidMax = 32;
constexpr size_t kOffLength = 32;
constexpr size_t kOffAuth = 36;
constexpr size_t kOffConfig = 40;
constexpr size_t kConfigSize = 136;
constexpr size_t kChain = 176;
constexpr size_t kProfileSize = 404;
constexpr size_t kProfileAuth = 208;
constexpr size_t kProfileConfig = 276;

// Requests arrive on the IPC thread and the station reads on the
// dispatcher's: one lock for the table.
std::mutex gMutex;
uint8_t gSlots[kSlots][kRecordSize];
size_t gCount = 0;
const ChainedStore gStore(kMod, "WifiCred", "WifiCred.config", kRecordSize, kChain, kSlots);

bool isFree(const uint8_t *slot) { return slot[kOffLength] == 0; }

// The slot of `ssid` and `auth`, or with `allowFree` the first free one.
int lookup(const uint8_t *ssid, size_t length, uint32_t auth, bool allowFree) {
    if (!ssid || length < 1 || length > kSsidMax) {
        ujoLog_log(0, kLogError, kTag, "%s: Error: invalid ssid length: %d", kMod, int(length));
        return -1;
    }
    uint8_t key[kSsidMax] = {};
    std::memcpy(key, ssid, length);
    int candidate = -1;
    for (size_t i = 0; i < kSlots; ++i) {
        const uint8_t *slot = gSlots[i];
        if (allowFree && candidate < 0 && isFree(slot)) {
            ujoLog_log(0, kLogDebug, kTag, "%s: Found empty config slot", kMod);
            candidate = static_cast<int>(i);
            continue;
        }
        if (isFree(slot) || std::memcmp(slot, key, kSsidMax) != 0) continue;
        const uint32_t mode = readU32(slot + kOffAuth);
        if (auth == kAnyAuth || auth == mode) {
            ujoLog_log(0, kLogDebug, kTag,
                       auth == kAnyAuth ? "%s: Found matching profile, auth_mode not specified"
                                        : "%s: Found matching profile and auth_mode",
                       kMod);
            return static_cast<int>(i);
        }
        ujoLog_log(0, kLogDebug, kTag, "%s: Found matching profile, auth_mode does not match %d %d", kMod, int(auth),
                   int(mode));
    }
    return candidate;
}

}  // namespace

int addNetwork(const uint8_t *profile, size_t length) {
    if (!profile || length < kProfileSize) return kInvalid;
    ujoLog_log(0, kLogInfo, kTag, "%s: Adding static IP config...", kMod);
    std::lock_guard<std::mutex> lock(gMutex);
    const size_t ssidLength = profile[kOffLength];
    if (ssidLength < 1 || ssidLength > kSsidMax) {
        ujoLog_log(0, kLogError, kTag, "%s: Error: invalid ssid length: %d", kMod, int(ssidLength));
        return kInvalid;
    }
    const int index = lookup(profile, ssidLength, readU32(profile + kProfileAuth), true);
    if (index < 0) {
        ujoLog_log(0, kLogError, kTag, "%s: Failed to add static IP config.", kMod);
        return kFail;
    }
    uint8_t *slot = gSlots[index];
    if (isFree(slot)) ++gCount;
    std::memset(slot, 0, kRecordSize);
    std::memcpy(slot, profile, ssidLength);
    slot[kOffLength] = static_cast<uint8_t>(ssidLength);
    writeU32(slot + kOffAuth, readU32(profile + kProfileAuth));
    // The profile holds 124 bytes of configuration: the rest stays zero.
    std::memcpy(slot + kOffConfig, profile + kProfileConfig, kProfileSize - kProfileConfig - 4);
    return kOk;
}

int removeNetwork(const char *ssid, uint32_t auth) {
    if (!ssid) return kInvalid;
    std::lock_guard<std::mutex> lock(gMutex);
    const int index = lookup(reinterpret_cast<const uint8_t *>(ssid), strnlen(ssid, kSsidMax + 1), auth, false);
    if (index < 0) {
        ujoLog_log(0, kLogInfo, kTag, "%s: remove: no matching config found", kMod);
        return kOk;
    }
    ujoLog_log(0, kLogInfo, kTag, "%s: remove: found matching config", kMod);
    std::memset(gSlots[index], 0, kRecordSize);
    --gCount;
    return kOk;
}

int getConfig(const uint8_t *ssid, size_t length, uint32_t auth, uint8_t out[136]) {
    std::lock_guard<std::mutex> lock(gMutex);
    const int index = lookup(ssid, length, auth, false);
    if (index < 0) {
        ujoLog_log(0, kLogDebug, kTag, "%s: get: no matching config found, maybe not static", kMod);
        return kFail;
    }
    std::memcpy(out, gSlots[index] + kOffConfig, kConfigSize);
    return kOk;
}

int saveConfig() {
    std::vector<std::vector<uint8_t>> records;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        for (const auto &slot : gSlots)
            if (!isFree(slot)) records.emplace_back(slot, slot + kRecordSize);
    }
    return gStore.save(std::move(records));
}

int loadConfig() {
    const auto records = gStore.load();
    std::lock_guard<std::mutex> lock(gMutex);
    std::memset(gSlots, 0, sizeof gSlots);
    gCount = 0;
    for (const auto &r : records) {
        if (r[kOffLength] < 1 || r[kOffLength] > kSsidMax) continue;  // not a record of ours
        std::memcpy(gSlots[gCount++], r.data(), kRecordSize);
    }
    return kOk;
}

size_t count() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gCount;
}

void clear() {
    std::lock_guard<std::mutex> lock(gMutex);
    std::memset(gSlots, 0, sizeof gSlots);
    gCount = 0;
}

}  // namespace netconfig

namespace ifaceconfig {
namespace {

constexpr const char *kMod = "UjoNetIfaceConfig";
constexpr size_t kConfigSize = 136;
constexpr size_t kIpConfig = 124;
constexpr size_t kChain = 152;

std::mutex gMutex;
uint8_t gSlots[kSlots][kRecordSize];
size_t gCount = 0;
const ChainedStore gStore(kMod, "NetIface", "NetIface.config", kRecordSize, kChain, kSlots);

bool nameOf(uint8_t if_id, const char *operation, ujoNetSvc_intf_t &intf, int &status) {
    intf.if_id = if_id;
    status = getInterfaceByID(&intf);
    if (status != 0) ujoLog_log(0, kLogError, kTag, "%s: %s: ujoNetSvc_getInterfaceByID return error", kMod, operation);
    return status == 0;
}

}  // namespace

int setConfig(uint8_t if_id, const uint8_t config[136]) {
    if (!config) return kNull;
    ujoLog_log(0, kLogInfo, kTag, "%s: Setting IP config...", kMod);
    ujoNetSvc_intf_t intf{};
    int status = 0;
    if (!nameOf(if_id, "ujoIfaceConfig_setConfig", intf, status)) return status;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        int index = -1;
        for (size_t i = 0; i < kSlots && index < 0; ++i)
            if (gSlots[i][0] && std::strncmp(reinterpret_cast<char *>(gSlots[i]), intf.name, kIfNameSize) == 0) {
                ujoLog_log(0, kLogInfo, kTag, "%s: Found matching profile for %s", kMod, intf.name);
                index = static_cast<int>(i);
            }
        for (size_t i = 0; i < kSlots && index < 0; ++i)
            if (!gSlots[i][0]) {
                ujoLog_log(0, kLogInfo, kTag, "%s: Found empty config slot", kMod);
                index = static_cast<int>(i);
                ++gCount;
            }
        if (index < 0) {
            ujoLog_log(0, kLogError, kTag, "%s: Failed to add IP config.", kMod);
            return kFail;
        }
        std::memset(gSlots[index], 0, kRecordSize);
        std::memcpy(gSlots[index], intf.name, kIfNameSize - 1);
        std::memcpy(gSlots[index] + kIfNameSize, config, kConfigSize);
    }
    return saveConfig();
}

int getConfig(uint8_t if_id, uint8_t out[124]) {
    if (!out) return kNull;
    ujoNetSvc_intf_t intf{};
    int status = 0;
    if (!nameOf(if_id, "ujoIfaceConfig_getConfig", intf, status)) return status;
    std::lock_guard<std::mutex> lock(gMutex);
    for (const auto &slot : gSlots)
        if (slot[0] && std::strncmp(reinterpret_cast<const char *>(slot), intf.name, kIfNameSize) == 0) {
            std::memcpy(out, slot + kIfNameSize, kIpConfig);
            return kOk;
        }
    ujoLog_log(0, kLogDebug, kTag, "%s: get: no matching config found, maybe not static", kMod);
    return kFail;
}

int saveConfig() {
    std::vector<std::vector<uint8_t>> records;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        for (const auto &slot : gSlots)
            if (slot[0]) records.emplace_back(slot, slot + kRecordSize);
    }
    return gStore.save(std::move(records));
}

int loadConfig() {
    const auto records = gStore.load();
    std::lock_guard<std::mutex> lock(gMutex);
    std::memset(gSlots, 0, sizeof gSlots);
    gCount = 0;
    for (const auto &r : records) {
        if (!r[0]) continue;
        std::memcpy(gSlots[gCount], r.data(), kRecordSize);
        gSlots[gCount][kIfNameSize - 1] = 0;
        ++gCount;
    }
    return kOk;
}

size_t count() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gCount;
}

}  // namespace ifaceconfig
}  // namespace netcore
