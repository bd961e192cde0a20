// Network, transport and beacon PDUs against the mesh profile's sample
// messages, and how bad input is refused.
#include <gtest/gtest.h>

#include "beacons.h"
#include "hex.h"
#include "network_pdu.h"
#include "sample_data.h"
#include "transport_pdu.h"

namespace blemesh {
namespace {

using test::hex;
using test::key;

const Key kNetKey = key("7dd7364cd842ad18c17c2b820c84c3d6");
// The value is even, so its low bit, which the first byte of each network PDU carries as IVI, is
// 0. The sample packets therefore begin with the bare NID: 68 or 5e.
constexpr uint32_t kIvIndex = 0x12345678;

NetworkCredentials master() { return k2(kNetKey, {0x00}); }
// P is 01 followed by the addresses 0x1201 and 0x2345, the two ends of the friend poll sample, and
// then two counters. Only that sample uses these credentials.
NetworkCredentials friendship() { return k2(kNetKey, hex("01120123450000072f")); }

// `transport` is the plain lower transport PDU and `network` the finished packet, both as hex, so
// one row serves for encoding and decoding.
struct SampleMessage {
    const char *name;
    bool useFriendship;
    NetworkHeader header;
    const char *transport;
    const char *network;
};

// The header values are CTL, TTL, SEQ, SRC and DST. A packet adds 9 bytes in front of the
// transport PDU and a NetMIC behind it: 8 bytes for control, 4 for access. The friend request is 9
// + 11 + 8 = 28 bytes and segment 0 is 9 + 16 + 4 = 29. Tests below pick rows by index, so the
// order matters.
const SampleMessage kMessages[] = {
    {"1 friend request", false, {true, 0, 0x000001, 0x1201, 0xfffd}, "034b50057e400000010000",
     "68eca487516765b5e5bfdacbaf6cb7fb6bff871f035444ce83a670df"},
    {"4 friend poll", true, {true, 0, 0x000002, 0x1201, 0x2345}, "0100", "5e84eba092380fb0e5d0ad970d579a4e88051c"},
    {"6 segment 0", false, {false, 4, 0x3129ab, 0x0003, 0x1201}, "8026ac01ee9dddfd2169326d23f3afdf",
     "68cab5c5348a230afba8c63d4e686364979deaf4fd40961145939cda0e"},
    {"6 segment 1", false, {false, 4, 0x3129ac, 0x0003, 0x1201}, "8026ac21cfdc18c52fdef772e0e17308",
     "681615b5dd4a846cae0c032bf0746f44f1b8cc8ce5edc57e55beed49c0"},
    {"7 segment ack", false, {true, 0x0b, 0x014835, 0x2345, 0x0003}, "00a6ac00000002",
     "68e476b5579c980d0d730f94d7f3509df987bb417eb7c05f"},
};

TEST(MeshNetworkPdu, SampleMessagesEncodeAndDecodeExactly) {
    for (const SampleMessage &m : kMessages) {
        const NetworkCredentials cred = m.useFriendship ? friendship() : master();
        EXPECT_EQ(toHex(encodeNetworkPdu(cred, kIvIndex, m.header, hex(m.transport))), m.network) << m.name;
        const Bytes wire = hex(m.network);
        NetworkPdu pdu;
        ASSERT_EQ(decodeNetworkPdu(cred, kIvIndex, wire.data(), wire.size(), pdu), NetworkDecode::Ok) << m.name;
        EXPECT_EQ(pdu.header.ctl, m.header.ctl) << m.name;
        EXPECT_EQ(pdu.header.ttl, m.header.ttl) << m.name;
        EXPECT_EQ(pdu.header.seq, m.header.seq) << m.name;
        EXPECT_EQ(pdu.header.src, m.header.src) << m.name;
        EXPECT_EQ(pdu.header.dst, m.header.dst) << m.name;
        EXPECT_EQ(toHex(pdu.transport), m.transport) << m.name;
    }
    // Reads as type 00, then 80 for CTL set with TTL 0, SEQ 000001, SRC 1201, two zero bytes and
    // the IV index. DST is not part of it.
    EXPECT_EQ(toHex(networkNonce(NonceType::Network, kMessages[0].header, kIvIndex)), "00800000011201000012345678");
}

TEST(MeshNetworkPdu, BadInputIsRefusedWithAReason) {
    const Bytes wire = hex(kMessages[0].network);
    NetworkPdu pdu;
    // 13 bytes would be used up by the 9 leading bytes and a 4-byte NetMIC, with no transport data
    // left.
    EXPECT_EQ(decodeNetworkPdu(master(), kIvIndex, wire.data(), 13, pdu), NetworkDecode::TooShort);
    Bytes longer = wire;
    // The added bytes leave the first byte alone, so the NID still matches and the length is what
    // gets the packet refused.
    longer.resize(kNetworkPduMax + 1);
    EXPECT_EQ(decodeNetworkPdu(master(), kIvIndex, longer.data(), longer.size(), pdu), NetworkDecode::TooLong);
    // The friendship NID is 0x5e and the packet carries 0x68, so it is turned away before any MIC
    // matters. A receiver can use this result to try its next set of credentials.
    EXPECT_EQ(decodeNetworkPdu(friendship(), kIvIndex, wire.data(), wire.size(), pdu), NetworkDecode::WrongNid);
    // Same NID, wrong keys: the NetMIC fails.
    NetworkCredentials wrong = master();
    wrong.encryptionKey[0] ^= 1;
    EXPECT_EQ(decodeNetworkPdu(wrong, kIvIndex, wire.data(), wire.size(), pdu), NetworkDecode::BadMic);
    for (size_t i = 1; i < wire.size(); ++i) {
        Bytes flipped = wire;
        flipped[i] ^= 0x10;
        EXPECT_EQ(decodeNetworkPdu(master(), kIvIndex, flipped.data(), flipped.size(), pdu), NetworkDecode::BadMic)
            << "byte " << i;
    }
    // A step of 2 keeps the low bit equal to the packet's IVI bit, so the two indexes look alike
    // from the outside and only the MIC check can tell them apart.
    EXPECT_EQ(decodeNetworkPdu(master(), kIvIndex + 2, wire.data(), wire.size(), pdu), NetworkDecode::BadMic);
    // Too much transport data for one advertising packet.
    EXPECT_TRUE(encodeNetworkPdu(master(), kIvIndex, kMessages[2].header, Bytes(17, 0)).empty());
    // An empty result is the only sign of refusal, so a caller has to check for it before sending.
    EXPECT_TRUE(encodeNetworkPdu(master(), kIvIndex, kMessages[2].header, Bytes()).empty());
}

// The cache keeps the newest position per source and compares the IV index before SEQ. Equal
// counts as old, so a packet repeated exactly is refused.
TEST(MeshNetworkPdu, ReplayCacheAcceptsOnlyNewerSequenceNumbers) {
    ReplayCache cache;
    EXPECT_TRUE(cache.accept(0x1201, kIvIndex, 5));
    EXPECT_FALSE(cache.accept(0x1201, kIvIndex, 5));
    EXPECT_FALSE(cache.accept(0x1201, kIvIndex, 4));
    EXPECT_TRUE(cache.accept(0x0003, kIvIndex, 1));  // another source
    EXPECT_TRUE(cache.accept(0x1201, kIvIndex, 6));
    EXPECT_TRUE(cache.accept(0x1201, kIvIndex + 1, 0));  // a newer IV index restarts SEQ
    // Even the highest 24-bit SEQ is refused, because the source has already been heard under the
    // next IV index.
    EXPECT_FALSE(cache.accept(0x1201, kIvIndex, 0xffffff));
    EXPECT_EQ(rxIvIndex(kIvIndex, 0), kIvIndex);
    // An odd index does not match an IVI bit of 0, so the packet was sent under the index before
    // it. In the line above, the even index matches and is used unchanged.
    EXPECT_EQ(rxIvIndex(kIvIndex + 1, 0), kIvIndex);
}

TEST(MeshTransport, SampleMessage6SegmentsAndReassembles) {
    const Key devKey = key("9d6dd0e96eb25dc19a40ed9914f8f03f");
    const Bytes access = hex("0056341263964771734fbd76e3b40519d1d94a48");
    // 20 access bytes and a 4-byte TransMIC make 24, which is exactly two segments of 12.
    const Bytes upper = encryptAccess(devKey, NonceType::Device, false, 0x3129ab, 0x0003, 0x1201, kIvIndex, access);
    EXPECT_EQ(toHex(upper), "ee9dddfd2169326d23f3afdfcfdc18c52fdef772e0e17308");

    const std::vector<Bytes> segments = segmentAccess(false, 0, false, 0x3129ab, upper);
    ASSERT_EQ(segments.size(), 2u);
    // After 80 for a segment with no AKF or AID, three bytes hold SZMIC, SeqZero, SegO and SegN in
    // 1, 13, 5 and 5 bits. SeqZero is the low 13 bits of 0x3129ab, 0x09ab; shifted left by 10 it
    // is 0x26ac00, and SegN 1 makes it 26ac01. Segment 1 adds 1 << 5, which gives 26ac21.
    EXPECT_EQ(toHex(segments[0]), "8026ac01ee9dddfd2169326d23f3afdf");
    EXPECT_EQ(toHex(segments[1]), "8026ac21cfdc18c52fdef772e0e17308");

    Reassembler reassembler;
    Bytes whole;
    uint32_t seqAuth = 0, blockAck = 0;
    // Out of order, with a duplicate, each carried by its own SEQ.
    const uint32_t seqs[] = {0x3129ac, 0x3129ac, 0x3129ab};
    // Segment 1 comes first, under SEQ 0x3129ac. Its low 13 bits, 0x09ac, are one above SeqZero
    // 0x09ab, so the message is filed under 0x3129ab before segment 0 has been seen.
    const size_t order[] = {1, 1, 0};
    const Reassembler::Result expected[] = {Reassembler::Result::Incomplete, Reassembler::Result::Duplicate,
                                            Reassembler::Result::Complete};
    for (int i = 0; i < 3; ++i) {
        LowerPdu lower;
        ASSERT_TRUE(parseLowerPdu(false, segments[order[i]], lower));
        EXPECT_EQ(lower.seqZero, 0x09ab);
        EXPECT_EQ(reassembler.add(0x0003, seqs[i], lower, false, whole, seqAuth, blockAck), expected[i]) << i;
    }
    // Bit n stands for segment n, so 3 means that segments 0 and 1 are both held.
    EXPECT_EQ(blockAck, 3u);
    EXPECT_EQ(seqAuth, 0x3129abu);
    EXPECT_EQ(whole, upper);
    // Completing a message removes it from the ones in progress; only its SeqAuth is remembered.
    EXPECT_EQ(reassembler.pending(), 0u);
    Bytes opened;
    // Decryption takes seqAuth, not the SEQ of whichever segment came last: the sender built the
    // nonce from the first SEQ, and any other value would fail the TransMIC.
    ASSERT_TRUE(decryptAccess(devKey, NonceType::Device, false, seqAuth, 0x0003, 0x1201, kIvIndex, whole, opened));
    EXPECT_EQ(opened, access);
    uint32_t opcode = 0;
    size_t size = 0;
    ASSERT_TRUE(parseOpcode(opened, opcode, size));
    EXPECT_EQ(opcode, 0x00u);  // configuration AppKey Add
    EXPECT_EQ(size, 1u);
    EXPECT_FALSE(decryptAccess(key("63964771734fbd76e3b40519d1d94a48"), NonceType::Device, false, seqAuth, 0x0003,
                               0x1201, kIvIndex, whole, opened));

    // A segment of the same message arriving later is a duplicate, acked whole.
    LowerPdu late;
    ASSERT_TRUE(parseLowerPdu(false, segments[0], late));
    // The stored segments are gone by now, and completed_ holds nothing but the SeqAuth. The full
    // mask tells a sender that missed the ack to stop repeating.
    EXPECT_EQ(reassembler.add(0x0003, 0x3129ab, late, false, whole, seqAuth, blockAck), Reassembler::Result::Duplicate);
    EXPECT_EQ(blockAck, 3u);
}

TEST(MeshTransport, SampleSegmentAcknowledgementParses) {
    LowerPdu lower;
    // With CTL set, the first byte is read as the opcode and the remaining six go to `payload` as
    // parameters.
    ASSERT_TRUE(parseLowerPdu(true, hex("00a6ac00000002"), lower));
    EXPECT_FALSE(lower.segmented);
    EXPECT_EQ(lower.opcode, kOpSegmentAck);
    SegmentAck ack;
    ASSERT_TRUE(parseSegmentAck(lower.payload, ack));
    EXPECT_TRUE(ack.obo);
    // The two bytes a6ac hold OBO in the top bit, 13 bits of SeqZero and two unused bits: 0x26ac
    // >> 2 is 0x09ab, the message from the test above.
    EXPECT_EQ(ack.seqZero, 0x09ab);
    // Only bit 1 is set: segment 1 has arrived and segment 0 is still missing.
    EXPECT_EQ(ack.blockAck, 2u);
    // encodeSegmentAck puts the opcode byte in front, whereas parseSegmentAck expects parameters
    // without it. Its output therefore has to go through parseLowerPdu first.
    EXPECT_EQ(toHex(encodeSegmentAck(ack)), "00a6ac00000002");
}

TEST(MeshTransport, MalformedLowerPdusAreRefused) {
    LowerPdu lower;
    const char *bad[] = {
        "",                                        // nothing
        "8026ac",                                  // segment header cut short
        "8026ac",                                  // ditto
        "8026ac41ee",                              // SegO 2 above SegN 1
        "8026ac01ee9dddfd2169326d23f3afdfaa",      // 13-byte access segment
        "00aabbcc",                                // unsegmented access without room for a TransMIC
    };
    for (const char *h : bad) EXPECT_FALSE(parseLowerPdu(false, hex(h), lower)) << h;
    // Control segments carry at most 8 bytes against 12 for access, so the limit depends on the
    // `ctl` argument.
    EXPECT_FALSE(parseLowerPdu(true, hex("8026ac01001122334455667788"), lower));  // 9-byte control segment
    SegmentAck ack;
    // Five bytes, one short of the two for OBO and SeqZero plus the four of the block ack.
    EXPECT_FALSE(parseSegmentAck(hex("a6ac000000"), ack));

    // A message whose segments disagree on SegN, or a non-final short segment.
    Reassembler r;
    Bytes whole;
    uint32_t seqAuth = 0, blockAck = 0;
    ASSERT_TRUE(parseLowerPdu(false, hex("8026ac01ee9dddfd2169326d23f3afdf"), lower));
    EXPECT_EQ(r.add(3, 0x3129ab, lower, false, whole, seqAuth, blockAck), Reassembler::Result::Incomplete);
    // 22 is SegO 1 with SegN 2, but the message in progress was started with SegN 1. SEQ and
    // SeqZero still lead to the same SeqAuth, so it counts as a contradiction and not as a new
    // message.
    ASSERT_TRUE(parseLowerPdu(false, hex("8026ac22cfdc"), lower));
    EXPECT_EQ(r.add(3, 0x3129ac, lower, false, whole, seqAuth, blockAck), Reassembler::Result::Invalid);
    // 02 is SegO 0 of SegN 2 with two bytes. Only the last segment may be shorter than 12, since
    // the others fix where each piece belongs. Source 4 has no message in progress, so the size
    // alone causes the refusal.
    ASSERT_TRUE(parseLowerPdu(false, hex("8026ac02cfdc"), lower));
    EXPECT_EQ(r.add(4, 0x3129ab, lower, false, whole, seqAuth, blockAck), Reassembler::Result::Invalid);
    // A SeqZero that would put the first segment before SEQ 0.
    ASSERT_TRUE(parseLowerPdu(false, hex("8026ac01ee9dddfd2169326d23f3afdf"), lower));
    // SEQ 1 would have to go back 5718 steps, (1 - 0x09ab) modulo 0x2000, to reach that SeqZero.
    // That lies below zero and, as an unsigned value, would wrap to a huge SEQ.
    EXPECT_EQ(r.add(5, 0x000001, lower, false, whole, seqAuth, blockAck), Reassembler::Result::Invalid);
}

TEST(MeshTransport, ANewerMessageFromTheSameSourceAbandonsTheOlder) {
    // 24 bytes make two segments, so each message can be left half received.
    const Bytes upper(24, 0x11);
    const auto older = segmentAccess(false, 0, false, 100, upper);
    const auto newer = segmentAccess(false, 0, false, 200, upper);
    Reassembler r;
    Bytes whole;
    uint32_t seqAuth = 0, blockAck = 0;
    LowerPdu lower;
    ASSERT_TRUE(parseLowerPdu(false, older[0], lower));
    EXPECT_EQ(r.add(7, 100, lower, false, whole, seqAuth, blockAck), Reassembler::Result::Incomplete);
    ASSERT_TRUE(parseLowerPdu(false, newer[0], lower));
    EXPECT_EQ(r.add(7, 200, lower, false, whole, seqAuth, blockAck), Reassembler::Result::Incomplete);
    // Still 1 and not 2: the older message was dropped when the newer one began, so a source
    // cannot pile up unfinished messages.
    EXPECT_EQ(r.pending(), 1u);
    ASSERT_TRUE(parseLowerPdu(false, older[1], lower));
    // SEQ 101 with SeqZero 100 leads to SeqAuth 100, below the 200 in progress. It must neither
    // revive the old message nor disturb the newer one, which completes next.
    EXPECT_EQ(r.add(7, 101, lower, false, whole, seqAuth, blockAck), Reassembler::Result::Invalid);  // stale
    ASSERT_TRUE(parseLowerPdu(false, newer[1], lower));
    EXPECT_EQ(r.add(7, 201, lower, false, whole, seqAuth, blockAck), Reassembler::Result::Complete);
    EXPECT_EQ(seqAuth, 200u);
    EXPECT_EQ(r.pending(), 0u);
}

TEST(MeshTransport, LongMessagesUseUpTo32SegmentsAndNoMore) {
    // 32 segments of 12 bytes give 384, the largest upper transport PDU that can be sent.
    const Bytes upper(32 * kAccessSegmentSize, 0x5a);
    const auto segments = segmentAccess(true, 0x26, false, 100, upper);
    ASSERT_EQ(segments.size(), 32u);
    Reassembler r;
    Bytes whole;
    uint32_t seqAuth = 0, blockAck = 0;
    Reassembler::Result last = Reassembler::Result::Invalid;
    for (size_t i = 0; i < segments.size(); ++i) {
        LowerPdu lower;
        ASSERT_TRUE(parseLowerPdu(false, segments[i], lower));
        EXPECT_TRUE(lower.akf);
        EXPECT_EQ(lower.aid, 0x26);
        // SEQ rises by one per segment while SeqZero stays at 100, so all 32 are traced back to
        // the same SeqAuth.
        last = r.add(9, uint32_t(100 + i), lower, false, whole, seqAuth, blockAck);
    }
    EXPECT_EQ(last, Reassembler::Result::Complete);
    // 32 segments fill the whole mask. Code that computes it as (1 << count) - 1 in 32 bits breaks
    // at exactly this count, because a shift by the full width is undefined.
    EXPECT_EQ(blockAck, 0xffffffffu);
    EXPECT_EQ(whole, upper);
    // 385 bytes would need a 33rd segment, but SegN has five bits and ends at 31.
    EXPECT_TRUE(segmentAccess(true, 0, false, 1, Bytes(upper.size() + 1, 0)).empty());
    EXPECT_EQ(segmentAccess(false, 0, false, 1, Bytes(15, 0)).size(), 1u);  // fits unsegmented
    // One byte over the unsegmented limit of 15 falls back to segments of 12, so 16 bytes are sent
    // as 12 and 4.
    EXPECT_EQ(segmentAccess(false, 0, false, 1, Bytes(16, 0)).size(), 2u);
}

TEST(MeshAccess, OpcodesOfOneTwoAndThreeBytes) {
    struct Case {
        const char *bytes;
        uint32_t opcode;
        size_t size;
    } cases[] = {{"00", 0x00, 1}, {"8202", 0x8202, 2}, {"c01102aa", 0xc01102, 3}, {"8008", 0x8008, 2}};
    for (const Case &c : cases) {
        uint32_t opcode = 0;
        size_t size = 0;
        ASSERT_TRUE(parseOpcode(hex(c.bytes), opcode, size)) << c.bytes;
        EXPECT_EQ(opcode, c.opcode);
        EXPECT_EQ(size, c.size);
        // Two hex digits per byte, so the text is cut to the opcode and the trailing parameter is
        // left out of the comparison.
        EXPECT_EQ(toHex(encodeOpcode(c.opcode)), std::string(c.bytes).substr(0, c.size * 2));
    }
    uint32_t opcode = 0;
    size_t size = 0;
    // 7f is a reserved value even though it looks like a one-byte opcode; 82 and c011 each end one
    // byte early.
    for (const char *bad : {"", "7f", "82", "c011"}) EXPECT_FALSE(parseOpcode(hex(bad), opcode, size)) << bad;
}

TEST(MeshBeacons, SecureNetworkBeaconAndNodeIdentityMatchTheSampleData) {
    const Bytes beacon = encodeSecureNetworkBeacon(kNetKey, 0x00, kIvIndex);
    // Type 01, flags 00, the 8-byte network ID, the IV index and 8 bytes of authentication: 22
    // bytes in all.
    EXPECT_EQ(toHex(beacon), "01003ecaff672f673370123456788ea261582f364f6f");
    SecureNetworkBeacon parsed;
    ASSERT_TRUE(parseSecureNetworkBeacon(beacon, parsed));
    // Parsing checks only the form. The contents are not to be believed until this second step has
    // recomputed the authentication value with the network key.
    EXPECT_TRUE(verifySecureNetworkBeacon(kNetKey, parsed));
    parsed.auth[0] ^= 1;
    EXPECT_FALSE(verifySecureNetworkBeacon(kNetKey, parsed));
    EXPECT_FALSE(parseSecureNetworkBeacon(Bytes(beacon.begin(), beacon.end() - 1), parsed));

    std::array<uint8_t, 8> random{};
    const Bytes r = hex("34ae608fbbc1f2c6");
    std::copy(r.begin(), r.end(), random.begin());
    const Bytes identity = encodeNodeIdentityServiceData(kNetKey, 0x1201, random);
    // Type 01, then the 8-byte hash, then the random value in the clear. A receiver needs that
    // random value to recompute the hash for an address it knows.
    EXPECT_EQ(toHex(identity), "0100861765aefcc57b34ae608fbbc1f2c6");
    // 0 is a match and -1 is none, so the result must not be used as a truth value.
    EXPECT_EQ(matchNodeIdentity(kNetKey, 0x1201, identity), 0);
    EXPECT_EQ(matchNodeIdentity(kNetKey, 0x1202, identity), -1);
    EXPECT_EQ(matchNodeIdentity(key("f7a2a44f8e8a8029064f173ddc1e2b00"), 0x1201, identity), -1);

    const Bytes networkId = encodeNetworkIdServiceData(kNetKey);
    EXPECT_EQ(toHex(networkId), "003ecaff672f673370");
    EXPECT_EQ(matchNetworkId(kNetKey, networkId), 0);
    // The leading type byte, 00 for a network ID and 01 for a node identity, keeps the two kinds
    // apart although the same key made both.
    EXPECT_EQ(matchNetworkId(kNetKey, identity), -1);
    EXPECT_EQ(matchNodeIdentity(kNetKey, 0x1201, networkId), -1);
}

TEST(MeshBeacons, UnprovisionedBeaconAndProvisioningServiceData) {
    UnprovisionedBeacon b;
    b.uuid[0] = 0x70;
    b.uuid[15] = 0x0f;
    b.oobInfo = 0x4020;
    Bytes wire = encodeUnprovisionedBeacon(b);
    // One type byte, 16 of UUID and 2 of OOB information. The optional URI hash adds 4, so 19 and
    // 23 are the lengths to expect.
    EXPECT_EQ(wire.size(), 19u);
    UnprovisionedBeacon back;
    ASSERT_TRUE(parseUnprovisionedBeacon(wire, back));
    EXPECT_EQ(back.uuid, b.uuid);
    EXPECT_EQ(back.oobInfo, 0x4020);
    b.hasUriHash = true;
    b.uriHash = 0xd97478b3;
    ASSERT_TRUE(parseUnprovisionedBeacon(encodeUnprovisionedBeacon(b), back));
    EXPECT_EQ(back.uriHash, 0xd97478b3u);
    // 20 bytes is neither form: too long without a URI hash and too short with one.
    wire.push_back(0);
    EXPECT_FALSE(parseUnprovisionedBeacon(wire, back));

    Uuid uuid{};
    uint16_t oob = 0;
    ASSERT_TRUE(parseProvisioningServiceData(encodeProvisioningServiceData(b.uuid, 7), uuid, oob));
    EXPECT_EQ(uuid, b.uuid);
    EXPECT_EQ(oob, 7);
    // 16 bytes of UUID and 2 of OOB information need 18, so 17 is refused.
    EXPECT_FALSE(parseProvisioningServiceData(Bytes(17, 0), uuid, oob));
}

}  // namespace
}  // namespace blemesh
