/*
 * Turns advertisement bytes into a DiscoveredDevice, and checks the control beacons and version
 * packets of accessories. parseAdvertisement walks the length-prefixed structures and hands each
 * to parseStructure, which fills the device; without a beacon from service or manufacturer data
 * the device is refused. From a filled device, key() gathers the identifying bytes, hash() writes
 * them as hex and encode() lays out the stored record, while decodeDiscoveryHash leads from the
 * text back to the key. No state is kept between calls: results go to the caller's object.
 */
#include "advertisement.h"

#include "ujo_log.h"

#include <algorithm>
#include <cstring>

namespace yqagw {
namespace {

constexpr const char *kTag = "YQA_GATEWAY";
constexpr const char *kModule = "discoveryManager";
constexpr size_t kControlBeaconMin = 7;
constexpr size_t kMaxName = 30;
constexpr size_t kServiceDataBeaconSize = 10;
constexpr size_t kManufacturerBeaconSize = 23;

enum AdType : uint8_t {
    kAdFlags = 0x01,
    kAdServiceUuids = 0x03,
    kAdLocalName = 0x09,
    kAdTxPower = 0x0A,
    kAdServiceData = 0x16,
    kAdManufacturer = 0xFF,
};

#define AD_LOG(level, fmt, ...) ujoLog_log(0, level, kTag, "%s: " fmt, kModule, ##__VA_ARGS__)

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void putLe16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// A zero first byte leaves the second alone as the value.
uint16_t productTypeOf(const uint8_t *p) { return p[0] == 0 ? p[1] : le16(p); }

// Bits 0 and 1 are the transports and bit 2 picks the link mode: 0x06 gives transport bits 2 and
// link mode 2.
void applyFlags(uint8_t flags, DiscoveredDevice &out) {
    out.transportBits = flags & 0x03;
    out.linkMode = (flags & 0x04) ? 2 : 1;
}

// Accepts both cases, although hash() writes lower case; -1 marks any other character.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One advertising structure: len is its length byte, s points at it.
// False drops the advertisement; `stop` ends the walk keeping what was parsed.
bool parseStructure(const uint8_t *s, uint8_t len, DiscoveredDevice &out, bool &stop) {
    const uint8_t type = s[1];
    const uint8_t *data = s + 2;
    // The length byte counts the type byte but not itself. The caller has ruled out a length of 0,
    // so this cannot wrap.
    const size_t dataLength = len - 1u;
    switch (type) {
    case kAdFlags:
        if (len != 2) {
            AD_LOG(3, "Invalid flag size");
            return false;
        }
        return true;
    case kAdServiceUuids:
        if (len != 3) {
            AD_LOG(3, "Invalid service class UUID length");
            return false;
        }
        if (le16(data) != kAccessoryServiceUuid) {
            AD_LOG(3, "Bad service class UUID");
            return false;
        }
        return true;
    case kAdLocalName:
        out.name.assign(reinterpret_cast<const char *>(data), std::min(dataLength, kMaxName));
        out.name = out.name.c_str();  // a name ends at its first zero byte
        return true;
    case kAdTxPower:
        if (len != 2) {
            AD_LOG(3, "Invalid tx power size");
            return false;
        }
        return true;
    case kAdServiceData:
        if (len < 3) {
            AD_LOG(3, "Invalid Service Data size");
            return false;
        }
        if (le16(data) != kAccessoryServiceUuid) {
            AD_LOG(3, "Unknown Service UUID");
            return false;
        }
        // Offsets below count from the length byte, so the beacon starts at s[14]. A length of 13
        // leaves it 0 bytes and 23 leaves it 10, its full size; the lower bound also keeps the
        // subtraction from going below zero.
        if (len < 13 || len > 23) {
            AD_LOG(3, "Bad AD length %d for type %d", len - 3, type);
            return false;
        }
        out.id = le16(s + 4);
        out.productType = productTypeOf(s + 6);
        applyFlags(s[10], out);
        out.beaconKind = kBeaconServiceData;
        out.beaconLength = std::min(static_cast<size_t>(len + 1 - 14), kServiceDataBeaconSize);
        out.beacon.fill(0);
        std::memcpy(out.beacon.data(), s + 14, out.beaconLength);
        return true;
    case kAdManufacturer:
        // Two bytes of id leave 1 to 23 for the beacon, which is kManufacturerBeaconSize at most.
        // Product type, transport bits and link mode are not set from this structure.
        if (dataLength < 3 || dataLength > 25) {
            AD_LOG(3, "Bad AD length %X for type %X", static_cast<unsigned>(dataLength), type);
            return false;
        }
        out.id = le16(data);
        out.beaconKind = kBeaconManufacturer;
        out.beaconLength = dataLength - 2;
        // A later beacon structure replaces an earlier one; clearing first leaves no tail of a
        // longer beacon behind.
        out.beacon.fill(0);
        std::memcpy(out.beacon.data(), data + 2, out.beaconLength);
        return true;
    default:
        AD_LOG(2, "AD type %X is not supported", type);
        // Structures after an unknown type are not read, so the device is accepted only if its
        // beacon came earlier.
        stop = true;
        return true;
    }
}

}  // namespace

bool parseControlBeacon(const uint8_t *beacon, size_t length, ControlBeacon &out) {
    // Byte 6 is the last one read, hence the minimum of 7.
    if (beacon == nullptr || length < kControlBeaconMin) return false;
    out.productType = productTypeOf(beacon + 2);
    out.transportBits = beacon[6] & 0x03;
    out.linkMode = (beacon[6] & 0x04) ? 2 : 1;
    return true;
}

std::array<uint8_t, kDiscoveryKeySize> DiscoveredDevice::key() const {
    // Name, signal and beacon stay out of the key, so a device seen again at another signal
    // strength keeps its hash.
    std::array<uint8_t, kDiscoveryKeySize> k{};
    std::memcpy(k.data(), address.data(), address.size());
    putLe16(k.data() + 6, id);
    putLe16(k.data() + 8, productType);
    k[10] = transportKind;
    k[11] = transportBits;
    k[12] = linkMode;
    return k;
}

std::string DiscoveredDevice::hash() const {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : key()) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

std::array<uint8_t, kDiscoveredRecordSize> DiscoveredDevice::encode() const {
    // Starts zeroed: a name of the full 30 bytes fills 13 to 42 and byte 43 stays 0 as its end.
    std::array<uint8_t, kDiscoveredRecordSize> r{};
    const auto k = key();
    std::memcpy(r.data(), k.data(), k.size());
    std::memcpy(r.data() + 13, name.data(), std::min(name.size(), kMaxName));
    const std::string h = hash();
    std::memcpy(r.data() + 44, h.data(), h.size());
    r[84] = static_cast<uint8_t>(beaconKind);
    if (beaconKind != kBeaconNone) {
        // Byte 88 holds the full size for the beacon kind, not the length received; a shorter
        // beacon is followed by zeros. The larger kind ends at 89 + 23 = 112, where the signal
        // begins.
        r[88] = static_cast<uint8_t>(beaconKind == kBeaconServiceData ? kServiceDataBeaconSize
                                                                      : kManufacturerBeaconSize);
        std::memcpy(r.data() + 89, beacon.data(), beaconLength);
    }
    putLe16(r.data() + 112, static_cast<uint16_t>(signal));
    return r;
}

bool DiscoveredDevice::matches(uint32_t filterType, uint16_t value) const {
    if (filterType == kFilterProductType) return productType == value;
    // The application id is the first two beacon bytes, low byte first, and exists only in
    // manufacturer beacons.
    if (filterType == kFilterApplicationId)
        return beaconKind == kBeaconManufacturer && beaconLength >= 2 && le16(beacon.data()) == value;
    return false;
}

bool parseAdvertisement(uint8_t transportKind, const uint8_t address[6], const uint8_t *bytes, size_t length,
                        int16_t signal, DiscoveredDevice &out) {
    // Clears what a reused object held. When the result is false, `out` may still be partly
    // filled.
    out = DiscoveredDevice{};
    std::memcpy(out.address.data(), address, out.address.size());
    out.transportKind = transportKind;
    out.signal = signal;
    size_t at = 0;
    bool stop = false;
    while (at < length && !stop) {
        const uint8_t len = bytes[at];
        // With 3 bytes left, a length of 2 fits and 3 does not, as the length byte takes one
        // itself. A bad length ends the walk but keeps what was parsed, so a beacon already found
        // still counts.
        if (len == 0 || len >= length - at) {
            AD_LOG(3, "Invalid AD len");
            break;
        }
        if (!parseStructure(bytes + at, len, out, stop)) return false;
        at += len + 1u;
    }
    if (out.beaconKind == kBeaconNone) {
        AD_LOG(2, "Beacon specific data is not found");
        return false;
    }
    return true;
}

bool decodeDiscoveryHash(const std::string &hash, std::array<uint8_t, kDiscoveryKeySize> &key) {
    // The length check keeps the paired indexes below inside the string.
    if (hash.size() != kHashLength) {
        AD_LOG(3, "hash is invalid");
        return false;
    }
    for (size_t i = 0; i < kDiscoveryKeySize; ++i) {
        const int high = hexValue(hash[2 * i]);
        const int low = hexValue(hash[2 * i + 1]);
        // On a bad digit the key bytes before it have already been written, so the key is only
        // meaningful when the result is true.
        if (high < 0 || low < 0) {
            AD_LOG(3, "Failed to decode device info hash");
            return false;
        }
        key[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

VersionCheck checkVersionPacket(uint16_t device, const uint8_t *bytes, size_t length, VersionPacket &out) {
    constexpr const char *module = "transportManager";
    if (bytes == nullptr || length != kVersionPacketSize) {
        ujoLog_log(0, 4, kTag, "%s: Malformed Version Packet - Device [%d] Length [%zu]", module, device, length);
        return VersionCheck::kMalformed;
    }
    if (bytes[0] != 0xFE || bytes[1] != 0x03) {
        ujoLog_log(0, 4, kTag, "%s: UUID Mismatch - Device [%d] UUID [0x%x%x]", module, device, bytes[0], bytes[1]);
        return VersionCheck::kUuidMismatch;
    }
    // Numbers here have the high byte first, unlike in advertisements. The fields are filled
    // before they are judged, so `out` holds the offered version after a refused major or minor,
    // but is left untouched by the two checks above.
    out.major = bytes[2];
    out.minor = bytes[3];
    out.mtu = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    out.transactionLimit = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    if (out.major != 3) {
        ujoLog_log(0, 4, kTag, "%s: Unsupported Major Version - Device [%d] Major [%d]", module, device, out.major);
        return VersionCheck::kBadMajor;
    }
    if (out.minor != 0) {
        ujoLog_log(0, 4, kTag, "%s: Unsupported Minor Version - Device [%d] Major [%d]", module, device, out.minor);
        return VersionCheck::kBadMinor;
    }
    if (out.transactionLimit == 0) {
        ujoLog_log(0, 4, kTag, "%s: Insufficient Transaction Length - Device [%d] Length [%d]", module, device,
                   out.transactionLimit);
        return VersionCheck::kNoTransactionLength;
    }
    return VersionCheck::kAccepted;
}

}  // namespace yqagw
