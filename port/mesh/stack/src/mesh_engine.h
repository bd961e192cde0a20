// One mesh node's protocol layers on top of a bearer: network layer (relay,
// TTL, replay protection, network message cache), lower transport
// segmentation with acknowledgements and retransmission, upper transport
// encryption with application and device keys, and the access layer's
// opcodes. Not thread-safe: the owner serialises every call.
#ifndef BLEMESH_MESH_ENGINE_H
#define BLEMESH_MESH_ENGINE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>

#include "mesh_crypto.h"
#include "network_pdu.h"
#include "transport_pdu.h"

namespace blemesh {

constexpr uint16_t kUnassigned = 0x0000;
inline bool isUnicast(uint16_t a) { return a != 0 && a < 0x8000; }
inline bool isGroup(uint16_t a) { return a >= 0xc000; }

struct EngineConfig {
    uint16_t address = 0;      // primary element
    uint8_t elementCount = 1;
    Key netKey{};
    uint16_t netKeyIndex = 0;
    uint32_t ivIndex = 0;
    uint32_t seq = 0;          // next sequence number to use
    uint8_t defaultTtl = 7;
    bool relay = false;
};

struct AccessMessage {
    uint16_t src = 0;
    uint16_t dst = 0;
    uint32_t opcode = 0;
    Bytes params;
    bool deviceKey = false;   // else an application key
    uint16_t appKeyIndex = 0;
    uint8_t ttl = 0;
};

class MeshEngine {
public:
    // `send` hands one network PDU to the bearer; `receive` gets each access
    // message addressed to this node; `log` gets one line per dropped PDU.
    using Send = std::function<void(const Bytes &networkPdu)>;
    using Receive = std::function<void(const AccessMessage &)>;
    using Log = std::function<void(const std::string &line)>;

    MeshEngine(const EngineConfig &config, Send send, Receive receive, Log log = nullptr);

    void addAppKey(uint16_t index, const Key &key) { appKeys_[index] = key; }
    bool hasAppKey(uint16_t index) const { return appKeys_.count(index) != 0; }
    // A device key for messages to and from `address` (a node keeps its own
    // under its address; a provisioner keeps one per node).
    void addDeviceKey(uint16_t address, const Key &key) { deviceKeys_[address] = key; }
    void subscribe(uint16_t group) { groups_.insert(group); }
    void setRelay(bool on) { config_.relay = on; }
    bool relay() const { return config_.relay; }
    uint32_t nextSeq() const { return config_.seq; }
    void setNextSeq(uint32_t seq) { config_.seq = seq; }

    // Sequence numbers in reserved blocks of `block` (> 0) numbers: `reserve` runs
    // before the first number of each block is used (nextSeq() is that
    // number then), starting with the next number used. An owner that
    // stores nextSeq() there and resumes `block` numbers past what it stored
    // never reuses a number after a restart.
    using Reserve = std::function<void()>;
    void reserveSequenceBlocks(uint32_t block, Reserve reserve);

    // The replay protection list. `accepted` runs each time it takes a PDU
    // from a source as new, before the PDU is handled: an owner that stores
    // replayList() there takes no PDU twice across a restart.
    ReplayCache &replayList() { return replay_; }
    using ReplayAccepted = std::function<void()>;
    void setReplayAccepted(ReplayAccepted accepted) { replayAccepted_ = std::move(accepted); }
    const EngineConfig &config() const { return config_; }

    // Encrypts and sends; `appKeyIndex` < 0 selects the device key of the
    // destination (or, for a node, its own). False when the key is unknown,
    // the message does not fit 32 segments, or sequence numbers ran out.
    bool sendAccess(uint16_t src, uint16_t dst, uint32_t opcode, const Bytes &params, int appKeyIndex,
                    uint8_t ttl = 0xff);

    // One received network PDU. From a proxy client (GATT bearer), a PDU
    // not only for this node goes on to the advertising bearer whether or
    // not this node relays.
    void receive(const uint8_t *pdu, size_t length, bool fromProxyClient = false);

    // Sees every network PDU this node sends, relays or takes from the
    // advertising bearer (not those from the proxy client), with its
    // destination: what a proxy server forwards to its client.
    using Tap = std::function<void(const Bytes &pdu, uint16_t dst)>;
    void setTap(Tap tap) { tap_ = std::move(tap); }

    // Proxy configuration messages (CTL 1, TTL 0, destination unassigned,
    // proxy nonce): `message` is the opcode and its parameters.
    Bytes sealProxyConfiguration(const Bytes &message);
    bool openProxyConfiguration(const uint8_t *pdu, size_t length, NetworkHeader &header, Bytes &message);

    // Retransmits unacknowledged segments; the owner calls it periodically
    // (about every 200 ms). Gives up on a message after a few rounds.
    void tick();
    size_t pendingSegmented() const { return outgoing_.size(); }

    Bytes secureBeacon(uint8_t flags = 0) const;

    // How many PDUs were dropped for each reason (for tests and logs).
    std::map<std::string, int> drops;

private:
    struct Outgoing {
        uint16_t dst;
        uint8_t ttl;
        uint16_t src;
        std::vector<Bytes> segments;  // lower transport PDUs
        std::vector<uint32_t> seqs;   // SEQ each was last sent with
        uint32_t acked = 0;
        int rounds = 0;
    };

    bool ours(uint16_t dst) const;
    uint32_t takeSeq();
    bool acceptNew(const NetworkHeader &header, uint32_t ivIndex);
    bool sendLower(uint16_t src, uint16_t dst, bool ctl, uint8_t ttl, const Bytes &lower, uint32_t *usedSeq);
    void drop(const std::string &reason);
    void relayPdu(const NetworkPdu &pdu);
    void handleLower(const NetworkPdu &pdu, uint32_t ivIndex);
    void handleControl(const NetworkPdu &pdu, uint8_t opcode, const Bytes &params);
    void handleUpper(const NetworkPdu &pdu, bool akf, uint8_t aid, bool szmic, uint32_t seqAuth, uint32_t ivIndex,
                     const Bytes &upper);
    void sendAck(uint16_t to, uint16_t src, uint32_t seqAuth, uint32_t blockAck);

    EngineConfig config_;
    NetworkCredentials cred_;
    Send send_;
    Receive receive_;
    Log log_;
    Tap tap_;
    Reserve reserve_;
    uint32_t seqBlock_ = 0;
    uint32_t reservedEnd_ = 0;  // the first number past the current block
    std::map<uint16_t, Key> appKeys_;
    std::map<uint16_t, Key> deviceKeys_;
    std::set<uint16_t> groups_;
    ReplayCache replay_;
    ReplayAccepted replayAccepted_;
    Reassembler reassembler_;
    std::set<Bytes> cache_;            // recently seen network PDUs
    std::deque<Bytes> cacheOrder_;
    std::map<uint32_t, Outgoing> outgoing_;  // by SeqAuth
};

}  // namespace blemesh

#endif
