// Mesh beacons and the service data of the provisioning (0x1827) and proxy
// (0x1828) services.
#ifndef BLEMESH_BEACONS_H
#define BLEMESH_BEACONS_H

#include <array>
#include <cstdint>

#include "mesh_crypto.h"

namespace blemesh {

// Advertising data types of the mesh bearers.
constexpr uint8_t kAdTypePbAdv = 0x29;
constexpr uint8_t kAdTypeMeshMessage = 0x2a;
constexpr uint8_t kAdTypeMeshBeacon = 0x2b;
constexpr uint16_t kProvisioningService = 0x1827;
constexpr uint16_t kProxyService = 0x1828;

using Uuid = std::array<uint8_t, 16>;

struct UnprovisionedBeacon {
    Uuid uuid{};
    uint16_t oobInfo = 0;
    bool hasUriHash = false;
    uint32_t uriHash = 0;
};
Bytes encodeUnprovisionedBeacon(const UnprovisionedBeacon &beacon);
bool parseUnprovisionedBeacon(const Bytes &beacon, UnprovisionedBeacon &out);

struct SecureNetworkBeacon {
    uint8_t flags = 0;  // bit 0 key refresh, bit 1 IV update
    NetworkId networkId{};
    uint32_t ivIndex = 0;
    std::array<uint8_t, 8> auth{};
};
Bytes encodeSecureNetworkBeacon(const Key &netKey, uint8_t flags, uint32_t ivIndex);
bool parseSecureNetworkBeacon(const Bytes &beacon, SecureNetworkBeacon &out);
// Whether the beacon belongs to `netKey` and its authentication holds.
bool verifySecureNetworkBeacon(const Key &netKey, const SecureNetworkBeacon &beacon);

// Proxy service data: network ID (type 0) or node identity (type 1).
Bytes encodeNetworkIdServiceData(const Key &netKey);
Bytes encodeNodeIdentityServiceData(const Key &netKey, uint16_t address, const std::array<uint8_t, 8> &random);
// 0 when the service data advertises this network (type 0) or this node of
// it (type 1, `address`), -1 otherwise.
int matchNetworkId(const Key &netKey, const Bytes &serviceData);
int matchNodeIdentity(const Key &netKey, uint16_t address, const Bytes &serviceData);

// Provisioning service data: device UUID and OOB information.
Bytes encodeProvisioningServiceData(const Uuid &uuid, uint16_t oobInfo);
bool parseProvisioningServiceData(const Bytes &data, Uuid &uuid, uint16_t &oobInfo);

}  // namespace blemesh

#endif
