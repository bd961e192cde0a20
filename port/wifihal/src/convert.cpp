/*
 * Translates between the HAL's fixed byte records and the key=value texts of the Wi-Fi host, in
 * both directions. Outgoing requests are built by joining fields with kSep, after the lengths and
 * security type in the record are checked. Incoming texts are cut into lines, then into a field
 * map, and each value is range-checked before it is written at its offset. Driver reports use
 * their own splitter, because they separate fields with semicolons. Nothing here keeps state
 * between calls, and output buffers belong to the caller, who must supply the full record size;
 * scanList alone is told how much room it has.
 */
#include "convert.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace wifihal {
namespace {

constexpr size_t kSsidMax = 32;
constexpr size_t kKeyMax = 64;
constexpr size_t kPskMin = 8;
constexpr size_t kWepKeys = 4;
// Each WEP slot is 26 key bytes followed by one length byte, hence the stride of 27. Four slots
// from offset 98 end at 98 + 4 * 27 = 206, where the index byte sits.
constexpr size_t kWepKeyMax = 26;
constexpr size_t kProfileSize = 416;
constexpr size_t kOffSsidLen = 32;
constexpr size_t kOffKey = 33;
constexpr size_t kOffKeyLen = 97;
constexpr size_t kOffWep = 98;
constexpr size_t kWepStride = 27;
constexpr size_t kOffWepIdx = 206;
constexpr size_t kOffSecurity = 208;
constexpr size_t kOffHidden = 212;
constexpr size_t kOffStatus = 216;
constexpr size_t kOffPriority = 412;
constexpr size_t kListHeader = 4;
constexpr size_t kScanEntry = 44;
constexpr size_t kDetailedEntry = 48;
constexpr size_t kConnInfoSize = 76;

// The whole text must be a decimal number: "12" passes, "12a" and "" fail. On failure `out` may
// already hold the leading digits, so callers must not use it then. strtol clamps on overflow
// instead of failing, which is why callers check the range themselves.
bool parseInt(const std::string &text, long &out) {
    if (text.empty()) return false;
    char *end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return end && *end == 0;
}

// Parses into a temporary first, so `out` stays untouched unless all six groups are read. Callers
// clear their record beforehand, and a missing or malformed address therefore reads as zeros.
bool parseMac(const std::string &text, uint8_t *out) {
    unsigned v[6];
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(v[i]);
    return true;
}

std::string field(const uint8_t *bytes, size_t length) { return std::string(reinterpret_cast<const char *>(bytes), length); }

}  // namespace

// Shifting byte by byte makes the record little-endian whatever the processor's order, and needs
// no alignment: 0x0102 is stored as 02 01 00 00.
void putU32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t getU32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Only the first '=' of a piece splits it, so a value may contain more of them: "a=b=c" gives key
// "a" with value "b=c". A piece without '=' is stored with itself as both key and value, and empty
// pieces are dropped.
Fields parseFields(const std::string &text) {
    Fields fields;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(kSep, start);
        if (end == std::string::npos) end = text.size();
        const std::string piece = text.substr(start, end - start);
        if (!piece.empty()) {
            const size_t eq = piece.find('=');
            if (eq == std::string::npos)
                fields[piece] = piece;
            else
                fields[piece.substr(0, eq)] = piece.substr(eq + 1);
        }
        start = end + 1;
    }
    return fields;
}

// Empty lines are dropped, so callers get at least one character per line, and a trailing newline
// adds no entry.
std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The size check keeps a lone quote character from counting as both the opening and the closing
// one. Just one pair is removed.
std::string unquote(const std::string &value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
    return value;
}

// The order of the tests matters, since the names contain each other: "WPA2-PSK" also contains
// "WPA", and "WPA2-EAP" must end up as enterprise. Text that matches nothing, including an empty
// one, counts as open.
uint32_t securityOf(const std::string &method) {
    if (method.find("EAP") != std::string::npos) return kSecEap;
    if (method.find("WPA2") != std::string::npos || method.find("RSN") != std::string::npos ||
        method.find("SAE") != std::string::npos)
        return kSecWpa2;
    if (method.find("WPA") != std::string::npos) return kSecWpa;
    if (method.find("WEP") != std::string::npos) return kSecWep;
    return kSecOpen;
}

// An empty result means refusal, which addNetwork and updateNetwork turn into -11. It covers more
// than the SSID: WEP keys of a wrong length and pre-shared keys under 8 characters are refused
// too. Security types without a case of their own are sent as open networks.
std::string profileToPayload(const uint8_t *p) {
    const size_t ssidLength = p[kOffSsidLen];
    const size_t keyLength = p[kOffKeyLen];
    if (ssidLength == 0 || ssidLength > kSsidMax || keyLength > kKeyMax) return std::string();
    std::string out = "ssid=" + field(p, ssidLength);
    const uint32_t security = getU32(p + kOffSecurity);
    switch (security) {
    case kSecWep: {
        // A key is 5 or 13 characters, or 10 or 26 hexadecimal digits; the
        // index names a key that is there.
        const size_t index = p[kOffWepIdx];
        // The index is checked before it is used to reach a slot's length byte; swapping the two
        // tests would read beyond the key area. Index 1, for example, looks at 98 + 27 + 26 = 151.
        if (index >= kWepKeys || p[kOffWep + index * kWepStride + kWepKeyMax] == 0) return std::string();
        out += std::string(1, kSep) + "key_mngmt=NONE";
        for (size_t i = 0; i < kWepKeys; ++i) {
            const uint8_t *key = p + kOffWep + i * kWepStride;
            const size_t length = key[kWepKeyMax];
            // Unused slots are skipped but keep their number, so a profile with just slot 2 filled
            // yields wep_key2.
            if (length == 0) continue;
            if (length != 5 && length != 13 && length != 10 && length != 26) return std::string();
            out += std::string(1, kSep) + "wep_key" + std::to_string(i) + "=" + field(key, length);
        }
        out += std::string(1, kSep) + "wep_tx_keyidx=" + std::to_string(index);
        break;
    }
    case kSecWpa:
    case kSecWpa2:
        if (keyLength < kPskMin) return std::string();
        out += std::string(1, kSep) + "key_mngmt=WPA-PSK";
        // Both types share the key management value, so proto is what tells WPA from WPA2. The
        // reading side uses the same field to tell them apart.
        out += std::string(1, kSep) + (security == kSecWpa ? "proto=WPA" : "proto=RSN");
        if (keyLength) out += std::string(1, kSep) + "password=" + field(p + kOffKey, keyLength);
        break;
    case kSecEap:
        out += std::string(1, kSep) + "key_mngmt=WPA-EAP";
        if (keyLength) out += std::string(1, kSep) + "password=" + field(p + kOffKey, keyLength);
        break;
    default:
        out += std::string(1, kSep) + "key_mngmt=NONE";
        break;
    }
    if (p[kOffHidden] == 1) out += std::string(1, kSep) + "hidden=1";
    out += std::string(1, kSep) + "priority=" + std::to_string(p[kOffPriority]);
    return out;
}

// The record is cleared only once the SSID is accepted, so a false return leaves `p` as it was and
// the caller can reuse the slot for the next line. Keys are not filled in; their bytes stay zero.
bool profileFromLine(const std::string &line, uint8_t *p) {
    const Fields f = parseFields(line);
    auto ssidIt = f.find("ssid");
    if (ssidIt == f.end()) return false;
    const std::string ssid = unquote(ssidIt->second);
    if (ssid.empty() || ssid.size() > kSsidMax) return false;
    std::memset(p, 0, kProfileSize);
    std::memcpy(p, ssid.data(), ssid.size());
    p[kOffSsidLen] = static_cast<uint8_t>(ssid.size());
    const auto get = [&](const char *key) {
        auto it = f.find(key);
        return it == f.end() ? std::string() : it->second;
    };
    const std::string method = get("key_mgmt");
    uint32_t security = securityOf(method);
    // The supplicant's "WPA-PSK" covers both generations and maps to WPA, so an RSN protocol field
    // raises it to WPA2.
    if (security == kSecWpa && get("proto").find("RSN") != std::string::npos) security = kSecWpa2;
    putU32(p + kOffSecurity, security);
    long hidden = 0;
    if (parseInt(get("hidden"), hidden) && hidden == 1) p[kOffHidden] = 1;
    const std::string status = get("status");
    // Disabled is tested first and wins if both flags appear. The stored values are 1 disabled, 2
    // current and 0 for anything else.
    putU32(p + kOffStatus, status.find("DISABLED") != std::string::npos ? 1u
                           : status.find("CURRENT") != std::string::npos ? 2u
                                                                         : 0u);
    long priority = 0;
    if (parseInt(get("priority"), priority) && priority >= 0 && priority <= 255)
        p[kOffPriority] = static_cast<uint8_t>(priority);
    return true;
}

// Skipped lines use up no room, because the count moves on only after an entry is complete. With
// less than 4 bytes nothing is written at all, not even the count.
size_t scanList(const std::string &text, bool detailed, uint8_t *out, size_t size) {
    if (size < kListHeader) return 0;
    std::memset(out, 0, kListHeader);
    const size_t entry = detailed ? kDetailedEntry : kScanEntry;
    // Rounds down to whole entries: 1000 bytes hold (1000 - 4) / 44 = 22 plain ones.
    const size_t room = (size - kListHeader) / entry;
    size_t count = 0;
    for (const std::string &line : splitLines(text)) {
        if (count >= room || count >= 0xFFFF) break;
        const Fields f = parseFields(line);
        auto ssidIt = f.find("ssid");
        if (ssidIt == f.end()) continue;
        const std::string ssid = ssidIt->second;
        // An over-long SSID would run into the fields behind it, so the line is skipped. An empty
        // SSID is kept as an entry of length 0.
        if (ssid.size() > kSsidMax) continue;
        uint8_t *e = out + kListHeader + count * entry;
        std::memset(e, 0, entry);
        std::memcpy(e, ssid.data(), ssid.size());
        auto methodIt = f.find("smethod");
        const uint32_t security = securityOf(methodIt == f.end() ? std::string() : methodIt->second);
        long rssi = 0;
        auto rssiIt = f.find("rssi");
        // An unusable signal level becomes 0 rather than dropping the network. The reset is needed
        // because parseInt may have changed `rssi` before failing.
        if (rssiIt != f.end() && (!parseInt(rssiIt->second, rssi) || rssi < -128 || rssi > 127)) rssi = 0;
        if (detailed) {
            auto bssid = f.find("bssid");
            if (bssid != f.end()) parseMac(bssid->second, e + 32);
            e[38] = static_cast<uint8_t>(ssid.size());
            putU32(e + 40, security);
            e[44] = static_cast<uint8_t>(static_cast<int8_t>(rssi));
            long freq = 0;
            auto freqIt = f.find("freq");
            if (freqIt != f.end() && parseInt(freqIt->second, freq) && freq > 0 && freq <= 0xFFFF) {
                e[46] = static_cast<uint8_t>(freq);
                e[47] = static_cast<uint8_t>(freq >> 8);
            }
        } else {
            e[32] = static_cast<uint8_t>(ssid.size());
            putU32(e + 36, security);
            putU32(e + 40, static_cast<uint32_t>(static_cast<int32_t>(rssi)));
        }
        ++count;
    }
    out[0] = static_cast<uint8_t>(count);
    out[1] = static_cast<uint8_t>(count >> 8);
    return count;
}

// Fields that are missing or malformed stay zero, so the caller gets a complete record from any
// payload.
void connInfoFromFields(const Fields &f, uint8_t *info) {
    std::memset(info, 0, kConnInfoSize);
    const auto get = [&](const char *key) {
        auto it = f.find(key);
        return it == f.end() ? std::string() : it->second;
    };
    parseMac(get("bssid"), info);
    const std::string ssid = unquote(get("ssid"));
    if (!ssid.empty() && ssid.size() <= kSsidMax) {
        std::memcpy(info + 6, ssid.data(), ssid.size());
        info[38] = static_cast<uint8_t>(ssid.size());
    }
    uint32_t security = securityOf(get("key_mgmt"));
    if (security == kSecWpa && get("proto").find("RSN") != std::string::npos) security = kSecWpa2;
    putU32(info + 40, security);
    in_addr address{};
    // inet_pton yields the address in network order, so its bytes are copied as they are. The
    // family is written only together with a valid address, so a family of 0 means there is none.
    if (inet_pton(AF_INET, get("ip").c_str(), &address) == 1) {
        putU32(info + 44, 2);
        std::memcpy(info + 48, &address, 4);
    }
    long freq = 0;
    if (parseInt(get("freq"), freq) && freq > 0 && freq <= 0xFFFF) {
        info[64] = static_cast<uint8_t>(freq);
        info[65] = static_cast<uint8_t>(freq >> 8);
    }
    long reason = 0;
    if (parseInt(get("reason"), reason)) putU32(info + 68, static_cast<uint32_t>(reason));
}

// The SSID goes in exactly as given; a caller that needs quotes adds them. For "any" and unknown
// types no key management field is added.
std::string ssidPayload(const std::string &ssid, uint32_t security) {
    std::string out = "ssid=" + ssid;
    switch (security) {
    case kSecOpen:
    case kSecWep: out += std::string(1, kSep) + "key_mngmt=NONE"; break;
    case kSecWpa:
    case kSecWpa2: out += std::string(1, kSep) + "key_mngmt=WPA-PSK"; break;
    case kSecEap: out += std::string(1, kSep) + "key_mngmt=WPA-EAP"; break;
    default: break;
    }
    return out;
}

namespace {

// Clearing first and copying at most size - 1 bytes guarantees a terminator, with longer text cut.
// `size` must be at least 1.
void putText(uint8_t *out, size_t size, const std::string &text) {
    std::memset(out, 0, size);
    std::memcpy(out, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

void zqsMacText(const std::string &mac, uint8_t *out) { putText(out, kZqsMacSize, mac); }

void zqsTableFromText(const std::string &text, uint8_t *table) {
    std::memset(table, 0, kZqsTableSize);
    uint16_t count = 0;
    for (const std::string &line : splitLines(text)) {
        // Stops at the eighth stored candidate, since a ninth would land beyond the 410-byte
        // table. Lines without a MAC do not count towards the limit.
        if (count >= kZqsMax) break;
        const Fields f = parseFields(line);
        auto mac = f.find("mac");
        if (mac == f.end() || mac->second.empty()) continue;
        uint8_t *entry = table + 2 + count * kZqsEntrySize;
        zqsMacText(mac->second, entry);
        auto ssid = f.find("ssid");
        putText(entry + kZqsMacSize, kZqsSsidSize,
                ssid == f.end() ? std::string() : unquote(ssid->second));
        ++count;
    }
    table[0] = static_cast<uint8_t>(count);
    table[1] = static_cast<uint8_t>(count >> 8);
}

// The parts lie at 0 (SSID), 33 (MAC) and 51 (signal), filling the 52 bytes exactly.
void zqsFoundFromFields(const Fields &f, uint8_t *record) {
    std::memset(record, 0, kZqsFoundSize);
    const auto get = [&](const char *key) {
        auto it = f.find(key);
        return it == f.end() ? std::string() : it->second;
    };
    putText(record, kZqsSsidSize, unquote(get("ssid")));
    zqsMacText(get("mac"), record + kZqsSsidSize);
    long rssi = 0;
    if (parseInt(get("rssi"), rssi) && rssi >= -128 && rssi <= 127)
        record[kZqsSsidSize + kZqsMacSize] = static_cast<uint8_t>(static_cast<int8_t>(rssi));
}

// Traced: 2437 gives (2437 - 2407) / 5 = 6, and 5180 gives 180 / 5 = 36. Channel 14 lies off the 5
// MHz grid and needs its own case.
uint8_t channelOf(uint16_t mhz) {
    if (mhz == 2484) return 14;
    if (mhz >= 2412 && mhz <= 2472 && (mhz - 2407) % 5 == 0) return static_cast<uint8_t>((mhz - 2407) / 5);
    if (mhz >= 5000 && mhz <= 5895 && mhz % 5 == 0) return static_cast<uint8_t>((mhz - 5000) / 5);
    return 0;
}

namespace {

// Unlike parseFields, an item without '=' is dropped here.
std::map<std::string, std::string> driverFields(const std::string &text) {
    std::map<std::string, std::string> f;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(";\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(at, end - at);
        const size_t eq = item.find('=');
        if (eq != std::string::npos) f[item.substr(0, eq)] = item.substr(eq + 1);
        at = end + 1;
    }
    return f;
}

// The standard of a driver's "802.11n"-style PHY mode text, as the
// capability record numbers them; kPhyUnknown when it names none of them.
constexpr uint32_t kPhyUnknown = 5;
// The position in kNames is the code: "802.11ac" is cut after its last dot to "11ac", which gives
// 3. Reordering the names would change the record.
uint32_t phyCode(const std::string &mode) {
    const size_t dot = mode.rfind('.');
    const std::string name = dot == std::string::npos ? mode : mode.substr(dot + 1);
    static const char *const kNames[] = {"11b", "11g", "11n", "11ac", "11ax"};
    for (uint32_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
        if (name == kNames[i]) return i;
    return kPhyUnknown;
}

constexpr uint32_t kBand2G = 0;
constexpr uint32_t kBand5G = 1;
constexpr uint8_t kLast2GChannel = 14;
constexpr uint32_t kFeatureEnterprise = 2;

}  // namespace

bool capabilityFromText(const std::string &text, uint8_t *capability) {
    std::memset(capability, 0, kCapabilitySize);
    std::map<std::string, std::string> f = driverFields(text);
    long channel = 0;
    // A missing key makes operator[] add an empty text, which parseInt rejects, so absence and
    // garbage take the same path.
    if (!parseInt(f["channel"], channel) || channel <= 0 || channel > 255) return false;
    putU32(capability, channel > kLast2GChannel ? kBand5G : kBand2G);
    putU32(capability + 4, phyCode(f["phymode"]));
    // Bandwidth 20 MHz and no aggregation figure: the driver reports
    // neither. Enterprise networks are always offered by the daemon.
    putU32(capability + 16, kFeatureEnterprise);
    return true;
}

// Both refusals come before the first write, so after a false return the record is all zeros.
// getCoreWifiStats relies on this when it falls back to the signal level alone.
bool coreStatsFromText(const std::string &text, uint8_t *stats) {
    std::memset(stats, 0, kStatsSize);
    std::map<std::string, std::string> f = driverFields(text);
    long channel = 0, rssi = 0;
    if (!parseInt(f["channel"], channel) || channel <= 0 || channel > 255) return false;
    if (!parseInt(f["lastrxdatarssi"], rssi) || rssi < -128 || rssi >= 0) return false;
    struct Counter {
        const char *key;
        size_t offset;
    };
    for (const Counter &c : {Counter{"txframes", 0}, Counter{"txfail", 8}, Counter{"rxframes", 12}, Counter{"rxcrc", 16}}) {
        long v = 0;
        // A counter that is missing or does not fit 32 bits stays 0 and does not fail the record.
        if (parseInt(f[c.key], v) && v >= 0 && v <= 0xFFFFFFFFL) putU32(stats + c.offset, static_cast<uint32_t>(v));
    }
    long noise = 0;
    if (parseInt(f["noise"], noise) && noise >= -128 && noise < 0)
        stats[28] = static_cast<uint8_t>(static_cast<int8_t>(noise));
    stats[36] = static_cast<uint8_t>(static_cast<int8_t>(rssi));
    stats[39] = static_cast<uint8_t>(channel);
    return true;
}

}  // namespace wifihal
