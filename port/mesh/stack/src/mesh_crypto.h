// Mesh security functions: AES-CMAC, s1, k1-k4, AES-CCM, header obfuscation,
// network ID, identity and beacon keys, node identity and beacon
// authentication. All on OpenSSL.
#ifndef BLEMESH_MESH_CRYPTO_H
#define BLEMESH_MESH_CRYPTO_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace blemesh {

using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 16>;
using Nonce = std::array<uint8_t, 13>;
using NetworkId = std::array<uint8_t, 8>;

Bytes toBytes(const std::string &text);

// Encrypts one block with AES-128 (the mesh "e" function).
Key aesEncrypt(const Key &key, const Key &block);
Key aesCmac(const Key &key, const uint8_t *data, size_t length);
inline Key aesCmac(const Key &key, const Bytes &data) { return aesCmac(key, data.data(), data.size()); }

Key s1(const Bytes &m);
Key k1(const Bytes &n, const Key &salt, const Bytes &p);

struct NetworkCredentials {
    uint8_t nid = 0;
    Key encryptionKey{};
    Key privacyKey{};
};
NetworkCredentials k2(const Key &netKey, const Bytes &p);
NetworkId k3(const Key &netKey);
uint8_t k4(const Key &appKey);

Key identityKey(const Key &netKey);
Key beaconKey(const Key &netKey);

// AES-CCM with a 13-byte nonce and a MIC of 4, 8 or 16 bytes; the output is
// the cipher text followed by the MIC.
Bytes ccmEncrypt(const Key &key, const Nonce &nonce, const uint8_t *data, size_t length, size_t micSize,
                 const Bytes &aad = {});
// False when the MIC does not match (or the input is shorter than the MIC).
bool ccmDecrypt(const Key &key, const Nonce &nonce, const uint8_t *data, size_t length, size_t micSize, Bytes &plain,
                const Bytes &aad = {});

// The six bytes XORed over CTL/TTL, SEQ and SRC: PECB from the privacy key,
// the IV index and the privacy random (the first seven bytes after SRC).
std::array<uint8_t, 6> obfuscationMask(const Key &privacyKey, uint32_t ivIndex, const uint8_t privacyRandom[7]);

// Node identity: the hash of (six zero bytes, random, address).
std::array<uint8_t, 8> nodeIdentityHash(const Key &identityKey, const std::array<uint8_t, 8> &random, uint16_t address);
// Secure network beacon authentication value over (flags, network ID, IV index).
std::array<uint8_t, 8> beaconAuth(const Key &beaconKey, uint8_t flags, const NetworkId &networkId, uint32_t ivIndex);

}  // namespace blemesh

#endif
