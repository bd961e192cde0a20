#include "beacons.h"

#include <algorithm>

namespace blemesh {
namespace {

constexpr uint8_t kBeaconUnprovisioned = 0x00;
constexpr uint8_t kBeaconSecureNetwork = 0x01;
constexpr uint8_t kServiceNetworkId = 0x00;
constexpr uint8_t kServiceNodeIdentity = 0x01;
constexpr size_t kSecureBeaconSize = 22;

void putBe(Bytes &out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
}

uint32_t getBe(const uint8_t *in, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | in[i];
    return value;
}

}  // namespace

Bytes encodeUnprovisionedBeacon(const UnprovisionedBeacon &beacon) {
    Bytes out{kBeaconUnprovisioned};
    out.insert(out.end(), beacon.uuid.begin(), beacon.uuid.end());
    putBe(out, beacon.oobInfo, 2);
    if (beacon.hasUriHash) putBe(out, beacon.uriHash, 4);
    return out;
}

bool parseUnprovisionedBeacon(const Bytes &beacon, UnprovisionedBeacon &out) {
    if (beacon.empty() || beacon[0] != kBeaconUnprovisioned) return false;
    if (beacon.size() != 19 && beacon.size() != 23) return false;
    std::copy(beacon.begin() + 1, beacon.begin() + 17, out.uuid.begin());
    out.oobInfo = uint16_t(getBe(&beacon[17], 2));
    out.hasUriHash = beacon.size() == 23;
    out.uriHash = out.hasUriHash ? getBe(&beacon[19], 4) : 0;
    return true;
}

Bytes encodeSecureNetworkBeacon(const Key &netKey, uint8_t flags, uint32_t ivIndex) {
    const NetworkId id = k3(netKey);
    Bytes out{kBeaconSecureNetwork, flags};
    out.insert(out.end(), id.begin(), id.end());
    putBe(out, ivIndex, 4);
    const auto auth = beaconAuth(beaconKey(netKey), flags, id, ivIndex);
    out.insert(out.end(), auth.begin(), auth.end());
    return out;
}

bool parseSecureNetworkBeacon(const Bytes &beacon, SecureNetworkBeacon &out) {
    if (beacon.size() != kSecureBeaconSize || beacon[0] != kBeaconSecureNetwork) return false;
    out.flags = beacon[1];
    std::copy(beacon.begin() + 2, beacon.begin() + 10, out.networkId.begin());
    out.ivIndex = getBe(&beacon[10], 4);
    std::copy(beacon.begin() + 14, beacon.end(), out.auth.begin());
    return true;
}

bool verifySecureNetworkBeacon(const Key &netKey, const SecureNetworkBeacon &beacon) {
    if (beacon.networkId != k3(netKey)) return false;
    return beacon.auth == beaconAuth(beaconKey(netKey), beacon.flags, beacon.networkId, beacon.ivIndex);
}

Bytes encodeNetworkIdServiceData(const Key &netKey) {
    const NetworkId id = k3(netKey);
    Bytes out{kServiceNetworkId};
    out.insert(out.end(), id.begin(), id.end());
    return out;
}

Bytes encodeNodeIdentityServiceData(const Key &netKey, uint16_t address, const std::array<uint8_t, 8> &random) {
    const auto hash = nodeIdentityHash(identityKey(netKey), random, address);
    Bytes out{kServiceNodeIdentity};
    out.insert(out.end(), hash.begin(), hash.end());
    out.insert(out.end(), random.begin(), random.end());
    return out;
}

int matchNetworkId(const Key &netKey, const Bytes &serviceData) {
    if (serviceData.size() != 9 || serviceData[0] != kServiceNetworkId) return -1;
    const NetworkId id = k3(netKey);
    return std::equal(id.begin(), id.end(), serviceData.begin() + 1) ? 0 : -1;
}

int matchNodeIdentity(const Key &netKey, uint16_t address, const Bytes &serviceData) {
    if (serviceData.size() != 17 || serviceData[0] != kServiceNodeIdentity) return -1;
    std::array<uint8_t, 8> random{};
    std::copy(serviceData.begin() + 9, serviceData.end(), random.begin());
    const auto hash = nodeIdentityHash(identityKey(netKey), random, address);
    return std::equal(hash.begin(), hash.end(), serviceData.begin() + 1) ? 0 : -1;
}

Bytes encodeProvisioningServiceData(const Uuid &uuid, uint16_t oobInfo) {
    Bytes out(uuid.begin(), uuid.end());
    putBe(out, oobInfo, 2);
    return out;
}

bool parseProvisioningServiceData(const Bytes &data, Uuid &uuid, uint16_t &oobInfo) {
    if (data.size() != 18) return false;
    std::copy(data.begin(), data.begin() + 16, uuid.begin());
    oobInfo = uint16_t(getBe(&data[16], 2));
    return true;
}

}  // namespace blemesh
