/*
 * Carries mesh access and control messages between their upper form and the lower transport PDUs
 * sent over the air. Outgoing access payloads go through encryptAccess and then segmentAccess.
 * Incoming PDUs go through parseLowerPdu, then Reassembler::add when segmented, then decryptAccess
 * and parseOpcode. Only the Reassembler keeps state between calls. The sequence number used for
 * encryption must also be the one passed to segmentAccess, because the receiver recovers it from
 * the 13 bits in each segment.
 */
#include "transport_pdu.h"

#include <algorithm>

namespace blemesh {
namespace {

constexpr uint8_t kSegBit = 0x80;
constexpr size_t kSegHeader = 4;
constexpr size_t kTransMicSmall = 4;

// Packs 24 bits: szmic in bit 23, seqZero in 10 to 22, segO in 5 to 9, segN in 0 to 4. With szmic
// clear, seqZero 5, segO 1 and segN 2 the result is 0x1422, sent as 00 14 22.
uint32_t segmentBits(bool szmic, uint16_t seqZero, uint8_t segO, uint8_t segN) {
    return uint32_t(szmic) << 23 | uint32_t(seqZero & 0x1fff) << 10 | uint32_t(segO & 0x1f) << 5 | (segN & 0x1f);
}

// An empty list means nothing can be sent: either upper was empty or it needs too many segments.
std::vector<Bytes> segment(uint8_t first, bool szmic, uint32_t seq, const Bytes &upper, size_t segmentSize,
                           size_t unsegmentedMax, bool force) {
    std::vector<Bytes> out;
    if (upper.empty()) return out;
    if (!force && upper.size() <= unsegmentedMax) {
        Bytes pdu{uint8_t(first & ~kSegBit)};
        pdu.insert(pdu.end(), upper.begin(), upper.end());
        out.push_back(pdu);
        return out;
    }
    // Rounds up: 30 bytes in segments of 12 give (30 + 11) / 12 = 3, the last holding 6 bytes.
    const size_t count = (upper.size() + segmentSize - 1) / segmentSize;
    if (count > kMaxSegments) return out;
    const uint16_t seqZero = uint16_t(seq & 0x1fff);
    for (size_t o = 0; o < count; ++o) {
        const uint32_t bits = segmentBits(szmic, seqZero, uint8_t(o), uint8_t(count - 1));
        Bytes pdu{uint8_t(first | kSegBit), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
        const size_t from = o * segmentSize;
        const size_t to = std::min(upper.size(), from + segmentSize);
        pdu.insert(pdu.end(), upper.begin() + long(from), upper.begin() + long(to));
        out.push_back(pdu);
    }
    return out;
}

void putBe(Bytes &out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
}

// The fields add up to 1 + 1 + 3 + 2 + 2 + 4 = 13 bytes. Both directions build the nonce here, so
// a change to the layout or byte order affects encryption and decryption together.
Nonce accessNonce(NonceType type, bool szmic, uint32_t seq, uint16_t src, uint16_t dst, uint32_t ivIndex) {
    Bytes n{uint8_t(type), uint8_t(szmic ? 0x80 : 0)};
    putBe(n, seq, 3);
    putBe(n, src, 2);
    putBe(n, dst, 2);
    putBe(n, ivIndex, 4);
    Nonce out{};
    std::copy(n.begin(), n.end(), out.begin());
    return out;
}

}  // namespace

// Fields are collected in a local and moved to out at the end, so a rejected PDU leaves out
// untouched.
bool parseLowerPdu(bool ctl, const Bytes &pdu, LowerPdu &out) {
    if (pdu.empty()) return false;
    LowerPdu p;
    p.segmented = pdu[0] & kSegBit;
    if (ctl) {
        p.opcode = pdu[0] & 0x7f;
    } else {
        p.akf = pdu[0] & 0x40;
        p.aid = pdu[0] & 0x3f;
    }
    if (!p.segmented) {
        p.payload.assign(pdu.begin() + 1, pdu.end());
        // An access payload must hold at least one byte besides its 4-byte MIC.
        if (!ctl && p.payload.size() < kTransMicSmall + 1) return false;
        out = std::move(p);
        return true;
    }
    if (pdu.size() < kSegHeader + 1) return false;
    const uint32_t bits = uint32_t(pdu[1]) << 16 | uint32_t(pdu[2]) << 8 | pdu[3];
    p.szmic = !ctl && (bits >> 23);
    p.seqZero = uint16_t(bits >> 10 & 0x1fff);
    p.segO = uint8_t(bits >> 5 & 0x1f);
    p.segN = uint8_t(bits & 0x1f);
    if (p.segO > p.segN) return false;
    const size_t maxSegment = ctl ? kControlSegmentSize : kAccessSegmentSize;
    if (pdu.size() - kSegHeader > maxSegment) return false;
    p.payload.assign(pdu.begin() + kSegHeader, pdu.end());
    out = std::move(p);
    return true;
}

Bytes encodeSegmentAck(const SegmentAck &ack) {
    Bytes out{kOpSegmentAck};
    // The low two bits stay zero: seqZero 5 gives 0x0014, or 0x8014 with obo set.
    const uint16_t word = uint16_t((ack.obo ? 0x8000 : 0) | (ack.seqZero & 0x1fff) << 2);
    putBe(out, word, 2);
    putBe(out, ack.blockAck, 4);
    return out;
}

// Expects the six bytes after the opcode, so the first byte written by encodeSegmentAck must be
// stripped beforehand.
bool parseSegmentAck(const Bytes &params, SegmentAck &out) {
    if (params.size() != 6) return false;
    const uint16_t word = uint16_t(params[0] << 8 | params[1]);
    out.obo = word & 0x8000;
    out.seqZero = uint16_t(word >> 2 & 0x1fff);
    out.blockAck = uint32_t(params[2]) << 24 | uint32_t(params[3]) << 16 | uint32_t(params[4]) << 8 | params[5];
    return true;
}

std::vector<Bytes> segmentAccess(bool akf, uint8_t aid, bool szmic, uint32_t seq, const Bytes &upper,
                                 bool forceSegmented) {
    const uint8_t first = uint8_t((akf ? 0x40 : 0) | (aid & 0x3f));
    // The unsegmented header has no bit for szmic, so a long MIC forces segmentation even for a
    // short message.
    return segment(first, szmic, seq, upper, kAccessSegmentSize, kUnsegmentedAccessMax, forceSegmented || szmic);
}

std::vector<Bytes> segmentControl(uint8_t opcode, uint32_t seq, const Bytes &params, bool forceSegmented) {
    // segment() returns nothing for empty input, yet an opcode without parameters is still a
    // message.
    if (params.empty() && !forceSegmented) return {Bytes{uint8_t(opcode & 0x7f)}};
    return segment(uint8_t(opcode & 0x7f), false, seq, params, kControlSegmentSize, kUnsegmentedControlMax,
                   forceSegmented);
}

// Finds the latest sequence number not after seq whose low 13 bits equal seqZero. For seq 0x2005
// and seqZero 0x1fff, back is 6 and the result 0x1fff.
uint32_t seqAuthSeq(uint32_t seq, uint16_t seqZero) {
    const uint32_t back = (seq - seqZero) & 0x1fff;
    return (seq - back) & 0xffffff;
}

Reassembler::Result Reassembler::add(uint16_t src, uint32_t seq, const LowerPdu &segment, bool ctl, Bytes &upper,
                                     uint32_t &seqAuth, uint32_t &blockAck) {
    if (!segment.segmented || segment.segO > segment.segN) return Result::Invalid;
    if (((seq - segment.seqZero) & 0x1fff) > seq) return Result::Invalid;  // would start before SEQ 0
    seqAuth = seqAuthSeq(seq, segment.seqZero);
    auto done = completed_.find(src);
    if (done != completed_.end() && seqAuth <= done->second) {
        // Reports all segments as received, so that a late retransmission can be acknowledged in
        // full. segN 2 gives 0x7; segN 31 is separate because shifting a 32-bit value by 32 is
        // undefined.
        blockAck = segment.segN == 31 ? 0xffffffffu : (1u << (segment.segN + 1)) - 1;
        return Result::Duplicate;
    }
    const size_t segmentSize = ctl ? kControlSegmentSize : kAccessSegmentSize;
    // Every segment but the last is full.
    if (segment.segO < segment.segN && segment.payload.size() != segmentSize) return Result::Invalid;
    auto key = std::make_pair(src, seqAuth);
    // One message per source at a time: a newer one abandons the older, and
    // segments of an older one than in progress are stale.
    for (auto it = messages_.lower_bound({src, 0}); it != messages_.end() && it->first.first == src;) {
        if (it->first.second > seqAuth) return Result::Invalid;
        it = it->first.second < seqAuth ? messages_.erase(it) : std::next(it);
    }
    // Creates the entry on first contact; an empty segments vector marks it as new. Later segments
    // must agree on segN, which keeps segO within the vector.
    Message &m = messages_[key];
    if (m.segments.empty()) {
        m.segN = segment.segN;
        m.segments.resize(size_t(segment.segN) + 1);
    } else if (m.segN != segment.segN) {
        blockAck = m.received;
        return Result::Invalid;
    }
    const uint32_t bit = 1u << segment.segO;
    if (m.received & bit) {
        blockAck = m.received;
        return Result::Duplicate;
    }
    m.received |= bit;
    m.segments[segment.segO] = segment.payload;
    blockAck = m.received;
    const uint32_t all = m.segN == 31 ? 0xffffffffu : (1u << (m.segN + 1)) - 1;
    if (m.received != all) return Result::Incomplete;
    upper.clear();
    for (const Bytes &part : m.segments) upper.insert(upper.end(), part.begin(), part.end());
    // m refers into the map, so the parts must be joined before this erase. Recording the sequence
    // afterwards makes further copies come back as Duplicate.
    messages_.erase(key);
    completed_[src] = seqAuth;
    return Result::Complete;
}

// Discards a partial message without marking it completed, so a later segment of it starts a new
// reassembly.
void Reassembler::drop(uint16_t src, uint32_t seqAuth) { messages_.erase(std::make_pair(src, seqAuth)); }

Bytes encryptAccess(const Key &key, NonceType nonceType, bool szmic, uint32_t seq, uint16_t src, uint16_t dst,
                    uint32_t ivIndex, const Bytes &accessPayload) {
    const Nonce nonce = accessNonce(nonceType, szmic, seq, src, dst, ivIndex);
    return ccmEncrypt(key, nonce, accessPayload.data(), accessPayload.size(), szmic ? 8 : kTransMicSmall);
}

bool decryptAccess(const Key &key, NonceType nonceType, bool szmic, uint32_t seq, uint16_t src, uint16_t dst,
                   uint32_t ivIndex, const Bytes &upper, Bytes &accessPayload) {
    const Nonce nonce = accessNonce(nonceType, szmic, seq, src, dst, ivIndex);
    const size_t mic = szmic ? 8 : kTransMicSmall;
    if (upper.size() <= mic) return false;
    return ccmDecrypt(key, nonce, upper.data(), upper.size(), mic, accessPayload);
}

bool parseOpcode(const Bytes &access, uint32_t &opcode, size_t &opcodeSize) {
    if (access.empty() || access[0] == 0x7f) return false;
    const uint8_t first = access[0];
    // The top bits of the first byte give the length: 0 means one byte, 10 two and 11 three. Bytes
    // 82 01 yield opcode 0x8201.
    opcodeSize = (first & 0x80) == 0 ? 1 : (first & 0x40) == 0 ? 2 : 3;
    if (access.size() < opcodeSize) return false;
    opcode = 0;
    for (size_t i = 0; i < opcodeSize; ++i) opcode = opcode << 8 | access[i];
    return true;
}

// The value must already carry those length bits: 0x0100 would be written as 01 00 and read back
// as the one-byte opcode 0x01.
Bytes encodeOpcode(uint32_t opcode) {
    if (opcode < 0x80) return {uint8_t(opcode)};
    if (opcode < 0x10000) return {uint8_t(opcode >> 8), uint8_t(opcode)};
    return {uint8_t(opcode >> 16), uint8_t(opcode >> 8), uint8_t(opcode)};
}

}  // namespace blemesh
