// Proxy PDUs: what the mesh GATT services carry. One byte of SAR and type,
// then the message, segmented to fit the link's ATT MTU.
#ifndef BLEMESH_PROXY_PDU_H
#define BLEMESH_PROXY_PDU_H

#include <cstdint>
#include <vector>

#include "mesh_crypto.h"

namespace blemesh {

enum class ProxyType : uint8_t { Network = 0, Beacon = 1, Configuration = 2, Provisioning = 3 };

constexpr size_t kProxyMessageMax = 1024;  // a reassembled message never needs more

// The proxy PDUs carrying `message` in writes or notifications of at most
// `mtu - 3` bytes. Empty for an MTU below 23 (no ATT link has one) or an
// empty message.
std::vector<Bytes> segmentProxy(ProxyType type, const Bytes &message, uint16_t mtu);

// Reassembles one link's proxy PDUs.
class ProxyReassembler {
public:
    enum class Result { Incomplete, Complete, Invalid };
    // On Complete, `type` and `message` hold the message. Invalid for an empty
    // PDU, a continuation without a first segment, a type change in the
    // middle, or a message above kProxyMessageMax; the partial message is
    // dropped then.
    Result add(const Bytes &pdu, ProxyType &type, Bytes &message);

private:
    bool active_ = false;
    ProxyType type_ = ProxyType::Network;
    Bytes buffer_;
};

}  // namespace blemesh

#endif
