// Network PDUs: encryption, obfuscation and their reverse, plus replay
// protection by source address.
#ifndef BLEMESH_NETWORK_PDU_H
#define BLEMESH_NETWORK_PDU_H

#include <cstdint>
#include <map>

#include "mesh_crypto.h"

namespace blemesh {

constexpr size_t kNetworkPduMin = 14;  // seven clear bytes and the privacy random
constexpr size_t kNetworkPduMax = 29;  // what one advertising packet carries
constexpr uint8_t kTtlMax = 127;

enum class NonceType : uint8_t { Network = 0x00, Application = 0x01, Device = 0x02, Proxy = 0x03 };

struct NetworkHeader {
    bool ctl = false;
    uint8_t ttl = 0;
    uint32_t seq = 0;  // 24 bits
    uint16_t src = 0;
    uint16_t dst = 0;
};

struct NetworkPdu {
    NetworkHeader header;
    Bytes transport;  // the lower transport PDU
};

inline size_t netMicSize(bool ctl) { return ctl ? 8 : 4; }

Nonce networkNonce(NonceType type, const NetworkHeader &header, uint32_t ivIndex);

// The wire form, or an empty result when the transport PDU does not fit.
// `type` is Network for mesh messages and Proxy for proxy configuration.
Bytes encodeNetworkPdu(const NetworkCredentials &cred, uint32_t ivIndex, const NetworkHeader &header,
                       const Bytes &transportPdu, NonceType type = NonceType::Network);

// The NID and IVI bit in the first byte, for picking credentials.
inline uint8_t pduNid(const uint8_t *pdu) { return pdu[0] & 0x7f; }
inline uint8_t pduIvi(const uint8_t *pdu) { return pdu[0] >> 7; }

enum class NetworkDecode { Ok, TooShort, TooLong, WrongNid, BadMic };
const char *describe(NetworkDecode result);

NetworkDecode decodeNetworkPdu(const NetworkCredentials &cred, uint32_t ivIndex, const uint8_t *data, size_t length,
                               NetworkPdu &out, NonceType type = NonceType::Network);

// The IV index a received PDU was sent with: the current one when its IVI
// bit matches, otherwise the one before.
inline uint32_t rxIvIndex(uint32_t current, uint8_t ivi) {
    return (current & 1) == ivi ? current : current - 1;
}

// Replay protection: per source, the highest (IV index, SEQ) seen.
class ReplayCache {
public:
    using Entries = std::map<uint16_t, uint64_t>;  // by source: (IV index << 24) | SEQ

    // True (and remembered) when (ivIndex, seq) is newer than what `src`
    // sent before.
    bool accept(uint16_t src, uint32_t ivIndex, uint32_t seq);
    // The check alone, without remembering.
    bool isNew(uint16_t src, uint32_t ivIndex, uint32_t seq) const;
    void clear() { last_.clear(); }
    // Forgets the sources first .. first + count - 1 (a node provisioned
    // anew there starts its sequence numbers again).
    void forget(uint16_t first, uint16_t count);

    // What it holds, to be stored, and its restoration from what was stored.
    const Entries &entries() const { return last_; }
    void restore(Entries entries) { last_ = std::move(entries); }

private:
    Entries last_;
};

}  // namespace blemesh

#endif
