// PB-ADV: the provisioning bearer on advertising. A link (by its 32-bit
// ID) carries provisioning PDUs as transactions of Generic Provisioning
// PDUs, each acknowledged by the other side; link open, ack and close are
// bearer control PDUs.
#ifndef BLEMESH_PB_ADV_H
#define BLEMESH_PB_ADV_H

#include <cstdint>
#include <optional>
#include <vector>

#include "beacons.h"
#include "mesh_crypto.h"

namespace blemesh {

// The frame check sequence of a provisioning PDU (3GPP TS 27.010 CRC-8).
uint8_t pbAdvFcs(const Bytes &pdu);

class PbAdvLink {
public:
    enum class Role { Provisioner, Device };
    enum class State { Closed, Opening, Open };

    // A provisioner opens `linkId` to `uuid`; a device waits for a Link Open
    // naming `uuid`.
    PbAdvLink(Role role, const Uuid &uuid, uint32_t linkId = 0);

    // The advertising payloads (PB-ADV AD content, without the AD header)
    // to send now.
    std::vector<Bytes> open();
    std::vector<Bytes> close(uint8_t reason);
    // Queues one provisioning PDU as the next transaction.
    std::vector<Bytes> send(const Bytes &provisioningPdu);
    // One received PB-ADV payload: what to send back (acks, link ack), and
    // the provisioning PDUs it completed in `received`.
    std::vector<Bytes> receive(const Bytes &payload, std::vector<Bytes> &received);
    // Sends the unacknowledged transaction (or the Link Open) again.
    std::vector<Bytes> retransmit();

    State state() const { return state_; }
    bool closedByPeer() const { return closedByPeer_; }
    uint8_t closeReason() const { return closeReason_; }
    uint32_t linkId() const { return linkId_; }
    bool idle() const { return !outgoing_; }
    // How many of our transactions the peer has acknowledged.
    uint32_t acknowledged() const { return acknowledged_; }

private:
    std::vector<Bytes> segments(uint8_t transaction, const Bytes &pdu) const;
    Bytes header(uint8_t transaction) const;
    std::vector<Bytes> startNext();

    Role role_;
    Uuid uuid_;
    uint32_t linkId_;
    State state_ = State::Closed;
    bool closedByPeer_ = false;
    uint8_t closeReason_ = 0;
    uint8_t nextTransaction_;
    std::vector<Bytes> queue_;          // provisioning PDUs waiting their turn
    std::optional<Bytes> outgoing_;     // the transaction in flight
    uint8_t outgoingNumber_ = 0;
    uint32_t acknowledged_ = 0;
    // Receiving: the transaction being assembled and the last one done.
    bool receiving_ = false;
    uint8_t rxNumber_ = 0;
    uint8_t rxLastSeg_ = 0;
    uint16_t rxTotal_ = 0;
    uint8_t rxFcs_ = 0;
    std::vector<Bytes> rxSegments_;
    std::vector<bool> rxHave_;
    std::optional<uint8_t> rxDone_;
};

}  // namespace blemesh

#endif
