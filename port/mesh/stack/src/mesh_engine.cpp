/*
 * Runs the network, transport and access layers of a mesh node between raw PDUs and access
 * messages. Outgoing messages are encrypted, split into segments and sent through sendLower;
 * incoming PDUs pass receive, handleLower and then handleUpper or handleControl, ending in the
 * receive_ callback. Both directions share the PDU cache, which stops echoes, and the table of
 * unacknowledged segmented messages. That table is filled by sendAccess, cleared by
 * acknowledgements and resent or given up by tick, which the owner must call repeatedly. Sequence
 * numbers come from one counter through takeSeq, because nonces depend on them.
 */
#include "mesh_engine.h"

#include <cstdio>

#include "beacons.h"

namespace blemesh {
namespace {

constexpr size_t kCacheSize = 256;
constexpr int kMaxRounds = 4;
// Sequence numbers have 24 bits; sending stops after this one rather than wrapping and repeating a
// nonce.
constexpr uint32_t kSeqLimit = 0xffffff;

}  // namespace

MeshEngine::MeshEngine(const EngineConfig &config, Send send, Receive receive, Log log)
    : config_(config), cred_(k2(config.netKey, {0x00})), send_(std::move(send)), receive_(std::move(receive)),
      log_(std::move(log)) {}

// The node owns a run of unicast addresses, one per element: address 0x0010 with 3 elements covers
// 0x0010 to 0x0012. Other addresses count when they are in groups_.
bool MeshEngine::ours(uint16_t dst) const {
    if (isUnicast(dst)) return dst >= config_.address && dst < config_.address + config_.elementCount;
    if (dst == 0xffff) return true;  // all nodes
    return groups_.count(dst) != 0;
}

void MeshEngine::reserveSequenceBlocks(uint32_t block, Reserve reserve) {
    seqBlock_ = block;
    reserve_ = std::move(reserve);
    // An empty reservation, so the first number taken already triggers reserve_.
    reservedEnd_ = config_.seq;
}

// The limit moves and reserve_ runs before the number is handed out, so no number is used outside
// a reserved block. With a block of 100 and seq 500, the first call moves the end to 600, 500 to
// 599 need no further call, and 600 moves it to 700.
uint32_t MeshEngine::takeSeq() {
    if (reserve_ && config_.seq >= reservedEnd_) {
        reservedEnd_ = config_.seq + seqBlock_;
        reserve_();
    }
    return config_.seq++;
}

// Accepting also records the sequence number, so call this once per PDU and after it has been
// decoded, or a forged header could shut out the real sender.
bool MeshEngine::acceptNew(const NetworkHeader &header, uint32_t ivIndex) {
    if (!replay_.accept(header.src, ivIndex, header.seq)) return false;
    if (replayAccepted_) replayAccepted_();
    return true;
}

void MeshEngine::drop(const std::string &reason) {
    ++drops[reason];
    if (log_) log_("dropped PDU: " + reason);
}

// Seals one lower transport PDU under a fresh sequence number and sends it. The number is used up
// even when encoding fails, and usedSeq is written only on success.
bool MeshEngine::sendLower(uint16_t src, uint16_t dst, bool ctl, uint8_t ttl, const Bytes &lower, uint32_t *usedSeq) {
    if (config_.seq > kSeqLimit) return false;
    NetworkHeader h;
    h.ctl = ctl;
    h.ttl = ttl;
    h.seq = takeSeq();
    h.src = src;
    h.dst = dst;
    const Bytes pdu = encodeNetworkPdu(cred_, config_.ivIndex, h, lower);
    if (pdu.empty()) return false;
    if (usedSeq) *usedSeq = h.seq;
    // Our own PDU goes into the cache so that a neighbour's repeat of it is dropped early. The
    // queue is extended only for a new entry, which keeps set and queue in step.
    if (cache_.insert(pdu).second) cacheOrder_.push_back(pdu);
    send_(pdu);
    if (tap_) tap_(pdu, dst);
    return true;
}

bool MeshEngine::sendAccess(uint16_t src, uint16_t dst, uint32_t opcode, const Bytes &params, int appKeyIndex,
                            uint8_t ttl) {
    // 0xff asks for the configured default TTL.
    if (ttl == 0xff) ttl = config_.defaultTtl;
    if (dst == kUnassigned || ttl > kTtlMax) return false;
    Key key{};
    bool akf = appKeyIndex >= 0;
    if (akf) {
        auto it = appKeys_.find(uint16_t(appKeyIndex));
        if (it == appKeys_.end()) return false;
        key = it->second;
    } else {
        auto it = deviceKeys_.find(dst);
        // The destination's device key comes first; failing that, our own is used, as when a node
        // answers its configuration client.
        if (it == deviceKeys_.end()) it = deviceKeys_.find(config_.address);
        if (it == deviceKeys_.end()) return false;
        key = it->second;
    }
    Bytes access = encodeOpcode(opcode);
    access.insert(access.end(), params.begin(), params.end());
    // Read but not taken: the message is encrypted under the number that the first segment will
    // take in the loop below. No other number may be taken in between, or the receiver would
    // derive a different nonce.
    const uint32_t seqAuth = config_.seq;
    const Bytes upper = encryptAccess(key, akf ? NonceType::Application : NonceType::Device, false, seqAuth, src, dst,
                                      config_.ivIndex, access);
    const std::vector<Bytes> lower = segmentAccess(akf, akf ? k4(key) : 0, false, seqAuth, upper);
    // The whole message must fit below the limit before anything is sent. From 0xfffffe two
    // segments still fit, three are refused.
    if (lower.empty() || config_.seq + lower.size() > kSeqLimit + 1) return false;
    Outgoing out{dst, ttl, src, lower, std::vector<uint32_t>(lower.size()), 0, 0};
    for (size_t i = 0; i < lower.size(); ++i)
        if (!sendLower(src, dst, false, ttl, lower[i], &out.seqs[i])) return false;
    // Group destinations do not acknowledge segments, so only unicast messages are kept for tick
    // to repeat.
    if (lower.size() > 1 && isUnicast(dst)) outgoing_[seqAuth] = std::move(out);
    return true;
}

// Checks run from cheap to costly: length, NID and cache before decryption. Source and destination
// can be judged only after decoding, since they are hidden in the raw PDU.
void MeshEngine::receive(const uint8_t *pdu, size_t length, bool fromProxyClient) {
    if (!pdu || length < kNetworkPduMin || length > kNetworkPduMax) {
        drop("bad network PDU length " + std::to_string(length));
        return;
    }
    if (pduNid(pdu) != cred_.nid) {
        ++drops["other network"];  // shared air: not worth a log line
        return;
    }
    Bytes raw(pdu, pdu + length);
    if (cache_.count(raw)) {
        ++drops["seen before"];
        return;
    }
    // Stored before decoding, so repeats of a PDU that fails to decode are dropped cheaply too.
    // The oldest entries leave once there are more than 256.
    cache_.insert(raw);
    cacheOrder_.push_back(raw);
    while (cacheOrder_.size() > kCacheSize) {
        cache_.erase(cacheOrder_.front());
        cacheOrder_.pop_front();
    }
    // The IV index chosen here from the PDU's IVI goes on to the replay check and the upper
    // decryption, which must use the same value as the network layer.
    const uint32_t ivIndex = rxIvIndex(config_.ivIndex, pduIvi(pdu));
    NetworkPdu net;
    const NetworkDecode result = decodeNetworkPdu(cred_, ivIndex, pdu, length, net);
    if (result != NetworkDecode::Ok) {
        drop(describe(result));
        return;
    }
    // ours also accepts group addresses, so the unicast test is needed for a source.
    if (ours(net.header.src) && isUnicast(net.header.src)) {
        ++drops["own"];
        return;
    }
    if (net.header.dst == kUnassigned) {
        drop("unassigned destination");
        return;
    }
    if (tap_ && !fromProxyClient) tap_(raw, net.header.dst);
    if (ours(net.header.dst)) {
        if (!acceptNew(net.header, ivIndex)) {
            drop("replayed SEQ " + std::to_string(net.header.seq) + " from " + std::to_string(net.header.src));
            // Returning here also keeps a replayed group message from being relayed.
            return;
        }
        handleLower(net, ivIndex);
    }
    // A group message may be both handled here and relayed, while one for our own unicast address
    // ends here. A proxy client's PDU is relayed even with the relay off. TTL 2 goes out as 1; TTL
    // 1 or 0 goes no further.
    const bool onlyForUs = isUnicast(net.header.dst) && ours(net.header.dst);
    if ((config_.relay || fromProxyClient) && !onlyForUs && net.header.ttl >= 2) relayPdu(net);
}

// Returns the sealed PDU for the caller to send, or empty on failure. The proxy nonce type keeps
// it apart from network PDUs, though it draws on the same sequence counter.
Bytes MeshEngine::sealProxyConfiguration(const Bytes &message) {
    if (message.empty() || config_.seq > kSeqLimit) return {};
    NetworkHeader h;
    h.ctl = true;
    h.ttl = 0;
    h.seq = takeSeq();
    h.src = config_.address;
    h.dst = kUnassigned;
    return encodeNetworkPdu(cred_, config_.ivIndex, h, message, NonceType::Proxy);
}

bool MeshEngine::openProxyConfiguration(const uint8_t *pdu, size_t length, NetworkHeader &header, Bytes &message) {
    if (!pdu || length < kNetworkPduMin || length > kNetworkPduMax) return false;
    NetworkPdu net;
    const uint32_t ivIndex = rxIvIndex(config_.ivIndex, pduIvi(pdu));
    if (decodeNetworkPdu(cred_, ivIndex, pdu, length, net, NonceType::Proxy) != NetworkDecode::Ok) return false;
    if (!net.header.ctl || net.header.dst != kUnassigned) return false;
    // The replay check comes last, so a PDU refused above leaves the replay list as it was; header
    // and message are written only on success.
    if (!acceptNew(net.header, ivIndex)) return false;
    header = net.header;
    message = net.transport;
    return true;
}

// Source and sequence number stay those of the sender; just the TTL changes. That makes the bytes
// differ from the received PDU, so the new form is cached as well.
void MeshEngine::relayPdu(const NetworkPdu &pdu) {
    NetworkHeader h = pdu.header;
    h.ttl = uint8_t(h.ttl - 1);
    const Bytes out = encodeNetworkPdu(cred_, config_.ivIndex, h, pdu.transport);
    if (out.empty()) return;
    if (cache_.insert(out).second) cacheOrder_.push_back(out);
    send_(out);
    if (tap_) tap_(out, h.dst);
}

void MeshEngine::handleLower(const NetworkPdu &pdu, uint32_t ivIndex) {
    LowerPdu lower;
    if (!parseLowerPdu(pdu.header.ctl, pdu.transport, lower)) {
        drop("malformed lower transport PDU");
        return;
    }
    if (!lower.segmented) {
        // An unsegmented message has its own sequence number as seqAuth and the short MIC, hence
        // the false.
        if (pdu.header.ctl) handleControl(pdu, lower.opcode, lower.payload);
        else handleUpper(pdu, lower.akf, lower.aid, false, pdu.header.seq, ivIndex, lower.payload);
        return;
    }
    Bytes upper;
    uint32_t seqAuth = 0, blockAck = 0;
    switch (reassembler_.add(pdu.header.src, pdu.header.seq, lower, pdu.header.ctl, upper, seqAuth, blockAck)) {
    case Reassembler::Result::Incomplete: return;
    case Reassembler::Result::Invalid: drop("inconsistent segment"); return;
    case Reassembler::Result::Duplicate:
        // A repeated segment of a finished message suggests the acknowledgement was lost, so it is
        // sent again. A zero blockAck is held back because handleControl reads zero as giving up.
        if (isUnicast(pdu.header.dst) && blockAck) sendAck(pdu.header.src, pdu.header.dst, seqAuth, blockAck);
        return;
    case Reassembler::Result::Complete:
        // Acknowledged before handling, so whatever receive_ sends takes later sequence numbers.
        // Groups get no acknowledgement.
        if (isUnicast(pdu.header.dst)) sendAck(pdu.header.src, pdu.header.dst, seqAuth, blockAck);
        if (pdu.header.ctl) handleControl(pdu, lower.opcode, upper);
        else handleUpper(pdu, lower.akf, lower.aid, lower.szmic, seqAuth, ivIndex, upper);
        return;
    }
}

void MeshEngine::sendAck(uint16_t to, uint16_t src, uint32_t seqAuth, uint32_t blockAck) {
    SegmentAck ack;
    // The low 13 bits identify the message: seqAuth 0x012345 gives 0x0345.
    ack.seqZero = uint16_t(seqAuth & 0x1fff);
    ack.blockAck = blockAck;
    const Bytes lower = encodeSegmentAck(ack);
    sendLower(src, to, true, config_.defaultTtl, lower, nullptr);
}

void MeshEngine::handleControl(const NetworkPdu &pdu, uint8_t opcode, const Bytes &params) {
    if (opcode != kOpSegmentAck) return;  // friendship and heartbeat are not served
    SegmentAck ack;
    if (!parseSegmentAck(params, ack)) {
        drop("malformed segment acknowledgement");
        return;
    }
    for (auto it = outgoing_.begin(); it != outgoing_.end(); ++it) {
        // The acknowledgement carries just those 13 bits, so the sender must also be the node the
        // message went to.
        if ((it->first & 0x1fff) != ack.seqZero || it->second.dst != pdu.header.src) continue;
        if (ack.blockAck == 0) {  // the receiver gave up
            outgoing_.erase(it);
            return;
        }
        // Acknowledgements add up, so a late one with fewer bits does not undo earlier progress.
        it->second.acked |= ack.blockAck;
        const size_t n = it->second.segments.size();
        // Three segments give 0x7. 32 needs its own case because shifting a 32-bit value by 32 is
        // undefined.
        const uint32_t all = n == 32 ? 0xffffffffu : (1u << n) - 1;
        if ((it->second.acked & all) == all) outgoing_.erase(it);
        return;
    }
}

void MeshEngine::handleUpper(const NetworkPdu &pdu, bool akf, uint8_t aid, bool szmic, uint32_t seqAuth,
                             uint32_t ivIndex, const Bytes &upper) {
    AccessMessage msg;
    Bytes access;
    bool opened = false;
    if (akf) {
        // The AID narrows the choice but may fit several keys, so the search goes on until one
        // passes the MIC check.
        for (const auto &entry : appKeys_) {
            if (k4(entry.second) != aid) continue;
            if (decryptAccess(entry.second, NonceType::Application, szmic, seqAuth, pdu.header.src, pdu.header.dst,
                              ivIndex, upper, access)) {
                msg.appKeyIndex = entry.first;
                opened = true;
                break;
            }
        }
    } else {
        // The sender's device key fits a node's answer to us, our own fits a configuration message
        // sent to us.
        for (uint16_t owner : {pdu.header.src, config_.address}) {
            auto it = deviceKeys_.find(owner);
            if (it != deviceKeys_.end() &&
                decryptAccess(it->second, NonceType::Device, szmic, seqAuth, pdu.header.src, pdu.header.dst, ivIndex,
                              upper, access)) {
                opened = true;
                break;
            }
        }
        msg.deviceKey = true;
    }
    // Reached as well when no stored key fits the message at all.
    if (!opened) {
        drop("TransMIC check failed");
        return;
    }
    size_t opSize = 0;
    if (!parseOpcode(access, msg.opcode, opSize)) {
        drop("bad access opcode");
        return;
    }
    msg.src = pdu.header.src;
    msg.dst = pdu.header.dst;
    msg.ttl = pdu.header.ttl;
    msg.params.assign(access.begin() + long(opSize), access.end());
    if (receive_) receive_(msg);
}

// One call is one round for each waiting message. Rounds 1 to 4 resend and the fifth gives up, so
// an unacknowledged segment goes out five times including the first.
void MeshEngine::tick() {
    for (auto it = outgoing_.begin(); it != outgoing_.end();) {
        Outgoing &out = it->second;
        if (++out.rounds > kMaxRounds) {
            if (log_) {
                char line[96];
                std::snprintf(line, sizeof line, "segmented message 0x%06x to 0x%04x not acknowledged", it->first,
                              out.dst);
                log_(line);
            }
            it = outgoing_.erase(it);
            continue;
        }
        // Just the missing segments are resent, each under a new sequence number, since the
        // receiver would refuse the old one as a replay. Their content is unchanged, so they still
        // belong to the original seqAuth.
        for (size_t i = 0; i < out.segments.size(); ++i)
            if (!(out.acked & (1u << i))) sendLower(out.src, out.dst, false, out.ttl, out.segments[i], &out.seqs[i]);
        ++it;
    }
}

// Built afresh on each call, so it carries the current IV index.
Bytes MeshEngine::secureBeacon(uint8_t flags) const {
    return encodeSecureNetworkBeacon(config_.netKey, flags, config_.ivIndex);
}

}  // namespace blemesh
