// Zero-touch setup: the service's side of the driver's candidate table. The
// requests run on the Wi-Fi dispatcher thread, the provisionee events on
// the HAL's event thread and the expiries on the timer thread; one mutex
// keeps the local table, the timer slots and the counters consistent, and is
// never held across a timer call or a HAL call.
#include "zqs.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "cutils/properties.h"
#include "netsvc_internal.h"
#include "ujo_wifihal.h"

namespace netcore {
namespace {

constexpr const char *kMod = "UjoWifiSvcZqs";
constexpr size_t kMac = UJO_WIFIHAL_ZQS_MAC_SIZE;
constexpr size_t kSsid = UJO_WIFIHAL_ZQS_SSID_SIZE;
constexpr size_t kEntry = UJO_WIFIHAL_ZQS_ENTRY_SIZE;
constexpr size_t kSlots = UJO_WIFIHAL_ZQS_MAX;
constexpr size_t kHalText = 270;
constexpr size_t kAddSsid = 0, kAddSecond = 33, kAddMac = 98, kAddFourth = 116, kAddExpiry = 144, kAddFifth = 148;
constexpr size_t kAddFifthSize = 129;
constexpr size_t kAddMinimum = kAddFifth + 1;
constexpr const char *kApSsid = "zqs_dummy_ssid";
constexpr size_t kApConfigSize = 100;
constexpr size_t kInfoFrequency = 64;
constexpr uint32_t kApUp = 1;
constexpr int kTimerExists = -26;
constexpr uint32_t kEvCreateAp = 141;
constexpr uint32_t kMsgRemoveAp = 54;
constexpr uint16_t kApStopped = 1;
constexpr const char *kPropPassphrase = "persist.netsvc.zqs_passphrase";
constexpr const char *kDefaultPassphrase = "zqsSetup-2024";

struct Provisionee {
    bool connected = false;
    bool inUse = false;
    char mac[kMac] = {};
    char ssid[kSsid] = {};
};

struct Slot {
    ujoTime_timer_t timer = nullptr;
    char mac[kMac] = {};
};

std::mutex gMutex;
Provisionee gLocal[kSlots];
Slot gSlots[kSlots];
uint8_t gConnected = 0;
bool gApCreated = false;

// A text field of a request or record: at most `size` bytes, terminated.
std::string field(const uint8_t *at, size_t size) {
    size_t n = 0;
    while (n < size && at[n]) ++n;
    return std::string(reinterpret_cast<const char *>(at), n);
}

void copyText(char *to, size_t size, const std::string &text) {
    std::memset(to, 0, size);
    std::memcpy(to, text.data(), std::min(text.size(), size - 1));
}

struct Table {
    uint16_t count = 0;
    uint8_t bytes[UJO_WIFIHAL_ZQS_TABLE_SIZE] = {};
    std::string mac(size_t i) const { return field(bytes + 2 + i * kEntry, kMac); }
    std::string ssid(size_t i) const { return field(bytes + 2 + i * kEntry + kMac, kSsid); }
    // The entry of `mac`, or -1.
    int find(const std::string &m) const {
        for (size_t i = 0; i < count; ++i)
            if (mac(i) == m) return static_cast<int>(i);
        return -1;
    }
};

Table readTable() {
    Table t;
    if (ujoWifiHal_getZqsTable(reinterpret_cast<char *>(t.bytes), sizeof t.bytes) != 0) return t;
    t.count = static_cast<uint16_t>(t.bytes[0] | t.bytes[1] << 8);
    if (t.count > kSlots) t.count = kSlots;
    return t;
}

Provisionee *localEntry(const std::string &mac) {
    for (Provisionee &p : gLocal)
        if ((p.inUse || p.connected) && mac == p.mac) return &p;
    return nullptr;
}

// SSID (33), MAC (18), then the connected count.
void provisioneeRecord(const std::string &ssid, const std::string &mac, uint8_t count, uint8_t *out) {
    std::memset(out, 0, UJO_WIFIHAL_ZQS_FOUND_SIZE);
    copyText(reinterpret_cast<char *>(out), kSsid, ssid);
    copyText(reinterpret_cast<char *>(out + kSsid), kMac, mac);
    out[kSsid + kMac] = count;
}

void expiryCb(void *argument);

// The expiry timer of a candidate: an existing one restarted, else a free
// slot's; none when all eight run.
void startExpiry(const std::string &mac, uint32_t ms) {
    ujoLog_log(0, kLogInfo, kTag, "%s: start zqs timer: %dms for %s", kMod, int(ms), mac.c_str());
    Slot *slot = nullptr;
    bool existing = false;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        for (Slot &s : gSlots)
            if (s.mac[0] && mac == s.mac) {
                slot = &s;
                existing = true;
                break;
            }
        if (!slot)
            for (Slot &s : gSlots)
                if (!s.mac[0] && !(s.timer && ujoTime_timerIsRunning(s.timer) == 1)) {
                    slot = &s;
                    copyText(s.mac, kMac, mac);
                    break;
                }
    }
    if (!slot) return;
    if (existing) {
        ujoLog_log(0, kLogInfo, kTag, "%s: Found timer for mac: %s", kMod, mac.c_str());
        ujoLog_log(0, kLogInfo, kTag, "%s: existing timer found for entry %s, updating value", kMod, mac.c_str());
        const int rc = ujoTime_timerStart(slot->timer, ms);
        if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: failed to start zqs timer: %d", kMod, rc);
        return;
    }
    int rc = ujoTime_timerNew(&slot->timer, 0, 0, expiryCb, slot);
    if (rc != 0 && rc != kTimerExists) {
        ujoLog_log(0, kLogError, kTag, "%s: failed to allocate zqs timer status:%d", kMod, rc);
        return;
    }
    rc = ujoTime_timerStart(slot->timer, ms);
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: failed to start zqs timer status:%d", kMod, rc);
}

void rememberLocal(const std::string &mac, const std::string &ssid) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (Provisionee *p = localEntry(mac)) {
        ujoLog_log(0, kLogInfo, kTag, "%s: entry exists, update in use flag ssid:%s, mac:%s", kMod, ssid.c_str(),
                   mac.c_str());
        p->inUse = true;
        return;
    }
    ujoLog_log(0, kLogInfo, kTag, "%s: no provisionee status found, find empty slot", kMod);
    for (size_t i = 0; i < kSlots; ++i) {
        Provisionee &p = gLocal[i];
        if (p.inUse || p.connected) continue;
        copyText(p.mac, kMac, mac);
        copyText(p.ssid, kSsid, ssid);
        p.inUse = true;
        ujoLog_log(0, kLogInfo, kTag, "%s: found empty slot in slot %d, copying contents %s:%s", kMod, int(i),
                   ssid.c_str(), mac.c_str());
        return;
    }
}

void startHiddenAp() {
    uint8_t config[kApConfigSize] = {};
    const size_t ssidLength = std::strlen(kApSsid);
    std::memcpy(config, kApSsid, ssidLength);
    config[32] = static_cast<uint8_t>(ssidLength);
    char passphrase[PROPERTY_VALUE_MAX];
    property_get(kPropPassphrase, passphrase, kDefaultPassphrase);
    const size_t pskLength = std::min<size_t>(std::strlen(passphrase), 64);
    std::memcpy(config + 33, passphrase, pskLength);
    config[97] = static_cast<uint8_t>(pskLength);
    uint8_t info[UJO_WIFIHAL_CONNINFO_SIZE];
    stationConnectionInfo(info);
    config[98] = info[kInfoFrequency];
    config[99] = info[kInfoFrequency + 1];
    const int frequency = info[kInfoFrequency] | info[kInfoFrequency + 1] << 8;
    ujoLog_log(0, kLogInfo, kTag, "%s: softap is down, starting autogo with ssid:%s psk:%s frequency:%d", kMod,
               kApSsid, std::string(pskLength, '*').c_str(), frequency);
    // Marked before the request: the access point's start event may be
    // handled on the dispatcher before the create call returns here.
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gApCreated = true;
    }
    softApEvent(kEvCreateAp, config, sizeof config);
}

void expiryCb(void *argument) {
    auto *slot = static_cast<Slot *>(argument);
    std::string mac;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        mac = slot->mac;
    }
    ujoLog_log(0, kLogInfo, kTag, "%s: provisionee timeout. Remove %p:%s", kMod, argument, mac.c_str());
    zqsRemove(mac.c_str());
}

}  // namespace

int zqsInit() {
    ujoLog_log(0, kLogInfo, kTag, "%s: zqs init", kMod);
    return ujoWifiHal_zqsInit();
}

int zqsDeinit() {
    ujoLog_log(0, kLogInfo, kTag, "%s: zqs deinit", kMod);
    const Table t = readTable();
    for (size_t i = 0; i < t.count; ++i) zqsRemove(t.mac(i).c_str());
    return ujoWifiHal_zqsDeinit();
}

int zqsGetCandidateTable(uint8_t *out, size_t size) {
    ujoLog_log(0, kLogInfo, kTag, "%s: GetZqsCandidateTable", kMod);
    return ujoWifiHal_getZqsTable(reinterpret_cast<char *>(out), size);
}

int zqsAdd(const uint8_t *request, uint32_t length) {
    ujoLog_log(0, kLogInfo, kTag, "%s: zqs add", kMod);
    if (!request || length < kAddMinimum) return kInvalid;
    if (softApInState(kApStopped) == 1) startHiddenAp();
    const std::string mac = field(request + kAddMac, kMac);
    const std::string ssid = field(request + kAddSsid, kSsid);
    const size_t fifthSize = std::min<size_t>(length - kAddFifth, kAddFifthSize);
    char text[kHalText];
    const int n = std::snprintf(text, sizeof text, "%s %s %s %s %s", mac.c_str(), ssid.c_str(),
                                field(request + kAddSecond, kAddMac - kAddSecond).c_str(),
                                field(request + kAddFourth, kAddExpiry - kAddFourth).c_str(),
                                field(request + kAddFifth, fifthSize).c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
        ujoLog_log(0, kLogError, kTag, "%s: Error in snprintf %d", kMod, n);
        return kFail;
    }
    const int rc = ujoWifiHal_zqsAdd(text);
    if (rc != 0) return rc;
    startExpiry(mac, readU32(request + kAddExpiry));
    rememberLocal(mac, ssid);
    return kOk;
}

int zqsRemove(const char *macText) {
    ujoLog_log(0, kLogInfo, kTag, "%s: zqs remove", kMod);
    const std::string mac = macText ? std::string(macText).substr(0, kMac - 1) : std::string();
    const Table t = readTable();
    uint8_t removed[kEntry] = {};
    const int at = t.find(mac);
    if (at >= 0) {
        copyText(reinterpret_cast<char *>(removed), kSsid, t.ssid(at));
        copyText(reinterpret_cast<char *>(removed + kSsid), kMac, mac);
        ujoLog_log(0, kLogInfo, kTag, "%s: remove entry ssid:%s, mac:%s", kMod, t.ssid(at).c_str(), mac.c_str());
    }
    const int rc = ujoWifiHal_zqsRemove(mac.c_str());
    bool tearDown = false;
    ujoTime_timer_t timer = nullptr;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (Provisionee *p = localEntry(mac)) p->inUse = false;
        tearDown = gApCreated && (t.count == 0 || (t.count == 1 && at == 0));
        if (tearDown) gApCreated = false;
        for (Slot &s : gSlots)
            if (s.mac[0] && mac == s.mac) {
                timer = s.timer;
                std::memset(s.mac, 0, kMac);
            }
    }
    if (tearDown) {
        ujoLog_log(0, kLogInfo, kTag, "%s: no provisionees allowed left, tear down softap", kMod);
        // Through the dispatcher: an expiry removes from the timer thread,
        // and the soft access point machine runs on the dispatcher's.
        wifiDispatchMsg(kMsgRemoveAp, nullptr, 0);
    }
    // The slot keeps its timer for the next candidate; stopping it from its
    // own expiry does not wait for itself.
    if (timer) ujoTime_timerStop(timer);
    wifiPublishEvent(10, removed, sizeof removed);
    return rc;
}

void zqsOnProvisioneeFound(const uint8_t *record) {
    if (!record) return;
    ujoLog_log(0, kLogInfo, kTag, "%s: Event: provisionee found. publish event :%d mac: %s ssid:%s", kMod, 7,
               field(record + kSsid, kMac).c_str(), field(record, kSsid).c_str());
    wifiPublishEvent(7, record, UJO_WIFIHAL_ZQS_FOUND_SIZE);
}

void zqsOnProvisioneeConnected(const char *macText) {
    const std::string mac = macText ? field(reinterpret_cast<const uint8_t *>(macText), kMac) : std::string();
    const Table t = readTable();
    ujoLog_log(0, kLogInfo, kTag, "%s: Event: AP-STA-CONNECTED. publish event :%d mac: %s", kMod, 8, mac.c_str());
    ujoLog_log(0, kLogInfo, kTag, "%s: wifisvc provisionee connect num provisionees: %d", kMod, int(t.count));
    const int at = t.find(mac);
    if (at < 0) return;
    uint8_t record[UJO_WIFIHAL_ZQS_FOUND_SIZE];
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gConnected < 255) ++gConnected;
        provisioneeRecord(t.ssid(at), mac, gConnected, record);
        if (Provisionee *p = localEntry(mac))
            p->connected = true;
        else
            ujoLog_log(0, kLogError, kTag, "%s: Error: connected provisionee not in wifi svc table", kMod);
    }
    wifiPublishEvent(8, record, sizeof record);
}

void zqsOnProvisioneeDisconnected(const char *macText) {
    const std::string mac = macText ? field(reinterpret_cast<const uint8_t *>(macText), kMac) : std::string();
    const Table t = readTable();
    ujoLog_log(0, kLogInfo, kTag, "%s: Event: AP-STA-DISCONNECTED found. publish event :%d mac: %s", kMod, 9,
               mac.c_str());
    ujoLog_log(0, kLogInfo, kTag, "%s: wifisvc provisionee disconnect num provisionees: %d", kMod, int(t.count));
    uint8_t record[UJO_WIFIHAL_ZQS_FOUND_SIZE];
    const int at = t.find(mac);
    {
        std::lock_guard<std::mutex> lock(gMutex);
        Provisionee *p = localEntry(mac);
        if (at >= 0) {
            if (gConnected > 0) --gConnected;
            if (p) p->connected = false;
            provisioneeRecord(t.ssid(at), mac, gConnected, record);
        } else {
            if (!p) return;
            ujoLog_log(0, kLogInfo, kTag, "%s: entry exists in local table, this was a removed provisionee", kMod);
            if (!p->connected) return;
            p->connected = false;
            if (gConnected > 0) --gConnected;
            provisioneeRecord(p->ssid, mac, gConnected, record);
        }
    }
    wifiPublishEvent(9, record, sizeof record);
}

void zqsOnApState(uint32_t state) {
    bool created;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        created = gApCreated;
    }
    if (state != kApUp || !created) return;
    ujoLog_log(0, kLogInfo, kTag, "%s: This ap was created for zqs, set it to hidden", kMod);
    const int rc = ujoWifiHal_hideApSsid();
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: hideApSsid failed: %d", kMod, rc);
}

uint8_t zqsConnectedCount() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gConnected;
}

}  // namespace netcore
