/*
 * Runs one side of a provisioning link: the open and close handshake, cutting PDUs into segments,
 * and putting received segments together again. Nothing here transmits or keeps time; methods
 * return the payloads to advertise, and the owner calls retransmit() until the peer answers. PDUs
 * wait in a queue, and one transaction is in flight at a time: its ack, seen by receive(),
 * releases the next. Transactions pass only while the link is Open.
 */
#include "pb_adv.h"

#include <algorithm>

namespace blemesh {
namespace {

constexpr uint8_t kGpcfStart = 0x0, kGpcfAck = 0x1, kGpcfContinuation = 0x2, kGpcfControl = 0x3;
constexpr uint8_t kLinkOpen = 0x00, kLinkAck = 0x01, kLinkClose = 0x02;
// A start segment spends four bytes on its own header and a continuation one, so both fill 24
// bytes after the link header. The largest PDU is exactly three segments: 20 + 23 + 23 = 66.
constexpr size_t kStartData = 20, kContinuationData = 23;
constexpr size_t kMaxPdu = 66;  // a public key PDU is the largest
// Separate halves of the number range keep the two sides' transactions apart.
constexpr uint8_t kProvisionerFirst = 0x00, kDeviceFirst = 0x80;

}  // namespace

// Works lowest bit first, hence the right shifts, and inverts the result. The receiver recomputes
// it over the whole reassembled PDU, not per segment.
uint8_t pbAdvFcs(const Bytes &pdu) {
    uint8_t crc = 0xff;
    for (uint8_t b : pdu) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? uint8_t((crc >> 1) ^ 0xe0) : uint8_t(crc >> 1);
    }
    return uint8_t(0xff - crc);
}

PbAdvLink::PbAdvLink(Role role, const Uuid &uuid, uint32_t linkId)
    : role_(role), uuid_(uuid), linkId_(linkId),
      nextTransaction_(role == Role::Provisioner ? kProvisionerFirst : kDeviceFirst) {}

Bytes PbAdvLink::header(uint8_t transaction) const {
    return {uint8_t(linkId_ >> 24), uint8_t(linkId_ >> 16), uint8_t(linkId_ >> 8), uint8_t(linkId_), transaction};
}

// Also serves retransmit() while Opening, so a repeated call gives the same payload.
std::vector<Bytes> PbAdvLink::open() {
    if (role_ != Role::Provisioner) return {};
    state_ = State::Opening;
    Bytes out = header(0);
    out.push_back(uint8_t(kLinkOpen << 2 | kGpcfControl));
    out.insert(out.end(), uuid_.begin(), uuid_.end());
    return {out};
}

std::vector<Bytes> PbAdvLink::close(uint8_t reason) {
    if (state_ == State::Closed) return {};
    state_ = State::Closed;
    Bytes out = header(0);
    out.push_back(uint8_t(kLinkClose << 2 | kGpcfControl));
    out.push_back(reason);
    return {out};
}

std::vector<Bytes> PbAdvLink::segments(uint8_t transaction, const Bytes &pdu) const {
    std::vector<Bytes> out;
    const size_t rest = pdu.size() > kStartData ? pdu.size() - kStartData : 0;
    // Rounds up: 66 bytes leave 46 after the start, and (46 + 22) / 23 = 2 continuations; 20 bytes
    // or fewer need none.
    const size_t segN = (rest + kContinuationData - 1) / kContinuationData;
    Bytes start = header(transaction);
    start.insert(start.end(), {uint8_t(segN << 2 | kGpcfStart), uint8_t(pdu.size() >> 8), uint8_t(pdu.size()),
                               pbAdvFcs(pdu)});
    const size_t first = std::min(pdu.size(), kStartData);
    start.insert(start.end(), pdu.begin(), pdu.begin() + long(first));
    out.push_back(start);
    // Index 0 stands for the start segment, so continuations count from 1.
    for (size_t i = 1, at = first; at < pdu.size(); ++i, at += kContinuationData) {
        Bytes c = header(transaction);
        c.push_back(uint8_t(i << 2 | kGpcfContinuation));
        c.insert(c.end(), pdu.begin() + long(at), pdu.begin() + long(std::min(pdu.size(), at + kContinuationData)));
        out.push_back(c);
    }
    return out;
}

std::vector<Bytes> PbAdvLink::startNext() {
    // A PDU sent before the link is open just stays queued; the Link Ack starts it.
    if (outgoing_ || queue_.empty() || state_ != State::Open) return {};
    outgoing_ = queue_.front();
    queue_.erase(queue_.begin());
    outgoingNumber_ = nextTransaction_;
    // Wraps within the role's own half: 0x7f goes to 0x00 for a provisioner, 0xff to 0x80 for a
    // device.
    nextTransaction_ = uint8_t(role_ == Role::Provisioner ? (nextTransaction_ + 1) & 0x7f
                                                          : 0x80 | ((nextTransaction_ + 1) & 0x7f));
    return segments(outgoingNumber_, *outgoing_);
}

std::vector<Bytes> PbAdvLink::send(const Bytes &pdu) {
    if (pdu.empty() || pdu.size() > kMaxPdu) return {};
    queue_.push_back(pdu);
    return startNext();
}

std::vector<Bytes> PbAdvLink::retransmit() {
    if (state_ == State::Opening) return open();
    if (!outgoing_) return {};
    // Every segment goes out again, because an ack covers a whole transaction and does not say
    // which segments arrived.
    return segments(outgoingNumber_, *outgoing_);
}

std::vector<Bytes> PbAdvLink::receive(const Bytes &p, std::vector<Bytes> &received) {
    // Four bytes of link ID, the transaction number and the control byte must be present before
    // they are read.
    if (p.size() < 6) return {};
    const uint32_t link = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    const uint8_t transaction = p[4];
    const uint8_t first = p[5];
    const uint8_t gpcf = first & 0x03;
    const Bytes body(p.begin() + 6, p.end());
    if (gpcf == kGpcfControl) {
        const uint8_t opcode = first >> 2;
        if (opcode == kLinkOpen && role_ == Role::Device) {
            if (body.size() != 16 || !std::equal(body.begin(), body.end(), uuid_.begin())) return {};
            if (state_ == State::Open && link != linkId_) return {};  // busy with another provisioner
            // The device takes its link ID from the provisioner. A Link Open repeated on the same
            // link gets the ack again, which covers a lost one.
            linkId_ = link;
            state_ = State::Open;
            Bytes ack = header(0);
            ack.push_back(uint8_t(kLinkAck << 2 | kGpcfControl));
            return {ack};
        }
        if (link != linkId_) return {};
        // Accepted only while Opening, so a duplicate Link Ack changes nothing.
        if (opcode == kLinkAck && role_ == Role::Provisioner && body.empty() && state_ == State::Opening) {
            state_ = State::Open;
            return startNext();
        }
        if (opcode == kLinkClose && body.size() == 1 && state_ != State::Closed) {
            state_ = State::Closed;
            closedByPeer_ = true;
            closeReason_ = body[0];
        }
        return {};
    }
    if (link != linkId_ || state_ != State::Open) return {};
    if (gpcf == kGpcfAck) {
        // The number must match: a late ack for an earlier transaction must not release the one in
        // flight.
        if (outgoing_ && transaction == outgoingNumber_ && body.empty()) {
            outgoing_.reset();
            ++acknowledged_;
            return startNext();
        }
        return {};
    }
    Bytes ack = header(transaction);
    ack.push_back(kGpcfAck);
    // The repeated PDU is not added to `received` a second time.
    if (rxDone_ && *rxDone_ == transaction) return {ack};  // our ack was lost: say it again
    if (gpcf == kGpcfStart) {
        if (body.size() < 3) return {};
        const uint16_t total = uint16_t(body[0] << 8 | body[1]);
        const uint8_t segN = first >> 2;
        const Bytes data(body.begin() + 3, body.end());
        const size_t firstSize = std::min<size_t>(total, kStartData);
        // The announced length is bounded and must agree with the segment count before it sizes
        // the buffers, which therefore never exceed three slots.
        if (total == 0 || total > kMaxPdu || data.size() != firstSize ||
            segN != (total > kStartData ? (total - kStartData + kContinuationData - 1) / kContinuationData : 0))
            return {};
        // A repeated start keeps what the earlier copies brought.
        const bool repeat = receiving_ && transaction == rxNumber_ && total == rxTotal_ && body[2] == rxFcs_;
        // A start with another number, length or FCS discards the unfinished assembly.
        if (!repeat) {
            receiving_ = true;
            rxNumber_ = transaction;
            rxLastSeg_ = segN;
            rxTotal_ = total;
            rxFcs_ = body[2];
            rxSegments_.assign(size_t(segN) + 1, {});
            rxHave_.assign(size_t(segN) + 1, false);
        }
        rxSegments_[0] = data;
        rxHave_[0] = true;
    } else {  // continuation
        const uint8_t index = first >> 2;
        // A continuation that arrives before its start is dropped and comes again with the next
        // retransmission. The index limit keeps the write inside rxSegments_.
        if (!receiving_ || transaction != rxNumber_ || index == 0 || index > rxLastSeg_ || body.empty() ||
            body.size() > kContinuationData)
            return {};
        rxSegments_[index] = body;
        rxHave_[index] = true;
    }
    // Continuations may arrive in any order; the PDU is built once no slot is missing.
    if (std::find(rxHave_.begin(), rxHave_.end(), false) != rxHave_.end()) return {};
    Bytes pdu;
    for (const Bytes &s : rxSegments_) pdu.insert(pdu.end(), s.begin(), s.end());
    // Cleared before the check, so after a bad FCS the next start begins with empty slots.
    receiving_ = false;
    if (pdu.size() != rxTotal_ || pbAdvFcs(pdu) != rxFcs_) return {};  // dropped: the sender repeats it
    rxDone_ = transaction;
    received.push_back(pdu);
    return {ack};
}

}  // namespace blemesh
