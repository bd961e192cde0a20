// Parsers of what an accessory shows before it is connected: its
// advertisements (service 0xFE2D), the control beacon a host offers with a
// device, the discovery hash clients hand back, and the version packet the
// accessory sends first on a new link.
#ifndef YQAGW_ADVERTISEMENT_H
#define YQAGW_ADVERTISEMENT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace yqagw {

constexpr uint16_t kAccessoryServiceUuid = 0xFE2D;
constexpr size_t kDiscoveredRecordSize = 114;
constexpr size_t kDiscoveryKeySize = 13;
constexpr size_t kHashLength = 2 * kDiscoveryKeySize;

enum BeaconKind : uint32_t { kBeaconNone = 0, kBeaconServiceData = 1, kBeaconManufacturer = 2 };
enum FilterType : uint32_t { kFilterApplicationId = 1, kFilterProductType = 2 };

struct ControlBeacon {
    uint16_t productType = 0;
    uint8_t transportBits = 0;
    uint8_t linkMode = 1;  // 1 secured, 2 unsecured
};
// False when shorter than 7 bytes.
bool parseControlBeacon(const uint8_t *beacon, size_t length, ControlBeacon &out);

struct DiscoveredDevice {
    std::array<uint8_t, 6> address{};
    uint16_t id = 0;  // product id (service data) or company id (manufacturer data)
    uint16_t productType = 0;
    uint8_t transportKind = 0;
    uint8_t transportBits = 0;
    uint8_t linkMode = 0;
    std::string name;
    BeaconKind beaconKind = kBeaconNone;
    std::array<uint8_t, 23> beacon{};
    size_t beaconLength = 0;
    int16_t signal = 0;

    // The 13 bytes a hash stands for.
    std::array<uint8_t, kDiscoveryKeySize> key() const;
    // 26 lower-case hex digits of the key.
    std::string hash() const;
    // The 114-byte record given to discovery callbacks.
    std::array<uint8_t, kDiscoveredRecordSize> encode() const;
    bool matches(uint32_t filterType, uint16_t value) const;
};

// False (with the reason logged) when the advertisement is dropped.
bool parseAdvertisement(uint8_t transportKind, const uint8_t address[6], const uint8_t *bytes, size_t length,
                        int16_t signal, DiscoveredDevice &out);

// False unless the hash is 26 hex digits.
bool decodeDiscoveryHash(const std::string &hash, std::array<uint8_t, kDiscoveryKeySize> &key);

enum class VersionCheck {
    kAccepted,
    kMalformed,
    kUuidMismatch,
    kBadMajor,
    kBadMinor,
    kNoTransactionLength,
};
struct VersionPacket {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint16_t mtu = 0;
    uint16_t transactionLimit = 0;
};
constexpr size_t kVersionPacketSize = 20;
VersionCheck checkVersionPacket(uint16_t device, const uint8_t *bytes, size_t length, VersionPacket &out);

}  // namespace yqagw

#endif
