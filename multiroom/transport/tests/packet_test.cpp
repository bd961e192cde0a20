/*
 * Checks RTP packets at the byte level: building and serializing, reading them back in place or
 * from a copy, and sealing them with AES-GCM. Most tests turn a built packet or a hex string into
 * a byte vector, then parse, change or decrypt those bytes. The layout they rely on is a header of
 * variable length, the payload, and 16 bytes at the end for the tag, present even while the packet
 * is in the clear. The header is authenticated but not encrypted, so its fields have to be final
 * before sealing.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "oxad/CryptoKeyUtil.h"
#include "oxad/RTPPacket.h"
#include "port/testing/child.h"

namespace Oxad {
namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(const uint8_t *data, size_t size) {
    return CryptoKeyUtil::keyToHex(std::vector<unsigned char>(data, data + size));
}
Bytes unhex(const std::string &text) { return CryptoKeyUtil::hexToKey(text); }

// The packet of the wire-format example: marker, sequence 0x1234, media
// timestamp 1:2, send time 5, SSRC A0B0C0D0, four payload bytes.
std::shared_ptr<RTPPacket> example(const Bytes &payload = {0xde, 0xad, 0xbe, 0xef}) {
    // The default payload is a temporary that ends with the caller's statement, so tests that
    // serialize later rely on the packet holding its own bytes. The cast is needed because iovec
    // takes a pointer to non-const data.
    iovec part{const_cast<uint8_t *>(payload.data()), payload.size()};
    return RTPPacket::build(true, 0x1234, (1ULL << 32) | 2, 5, 0xA0B0C0D0, &part, 1, 3);
}

// A 16-byte key selects AES-128. The IV has 16 bytes too, but the nonce uses just the first 12.
CryptoKeyData testKey() {
    return CryptoKeyData(unhex("000102030405060708090A0B0C0D0E0F"), unhex("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF"), 0);
}

TEST(RTPPacketTest, BuildsTheWireFormatOfTheExample) {
    auto packet = example();
    Bytes bytes;
    packet->serialize(bytes);
    // 32 bytes of header, 4 of payload and 16 of tag.
    ASSERT_EQ(bytes.size(), 52u);
    // The media timestamp is split: its low word, 2, is at byte 4 and its high word, 1, at byte
    // 12, after the SSRC. The extension length, 3 words, is at byte 16, the send time starts at
    // byte 20, and the transmit index fills bytes 28 to 31.
    EXPECT_EQ(hex(bytes.data(), 32), "90801234" "00000002" "A0B0C0D0" "00000001"
                                     "00000003" "00000005" "00000000" "00000000");
    EXPECT_EQ(hex(bytes.data() + 32, 4), "DEADBEEF");
    EXPECT_EQ(hex(bytes.data() + 36, 16), std::string(32, '0'));
    EXPECT_FALSE(packet->isEncrypted());
}

TEST(RTPPacketTest, ParsesTheExampleAndWritesTheTransmitIndexIntoTheCallersBytes) {
    Bytes bytes;
    example()->serialize(bytes);
    auto view = RTPPacket::overlay(bytes.data(), uint32_t(bytes.size()), false);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->headerSize(), 32u);
    EXPECT_EQ(view->payloadSize(), 4u);
    EXPECT_EQ(view->getSendTimestamp(), 5);
    EXPECT_TRUE(view->isTransmitIndexSupported());
    EXPECT_TRUE(view->marker());
    EXPECT_EQ(view->sequenceNumber(), 0x1234);
    EXPECT_EQ(view->timestamp(), (1ULL << 32) | 2);
    EXPECT_EQ(view->ssrcIdentifier(), 0xA0B0C0D0u);
    view->transmitIndex(7);
    EXPECT_EQ(hex(bytes.data() + 28, 4), "00000007");
    // The marker is the top bit of the same byte, so 0x80 | 0x55 gives 0xD5.
    view->payloadType(0x55);
    EXPECT_EQ(bytes[1], 0xD5) << "the marker stays";
    auto copy = RTPPacket::copy(bytes.data(), uint32_t(bytes.size()), false);
    copy->transmitIndex(9);
    EXPECT_EQ(hex(bytes.data() + 28, 4), "00000007") << "a copy owns its bytes";
}

TEST(RTPPacketTest, HeaderLengthFollowsTheExtensionAndTheCsrcCount) {
    // X clear: 16 bytes of header; no send time, no transmit index.
    Bytes plain = unhex("80001111" "00000001" "01020304" "00000000" "AABB") ;
    // The zeros make room for the tag, which is not counted as payload: 34 bytes less 16 of header
    // and 16 of tag leave 2.
    plain.resize(plain.size() + 16, 0);
    auto p = RTPPacket::overlay(plain.data(), uint32_t(plain.size()), false);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->headerSize(), 16u);
    EXPECT_EQ(p->payloadSize(), 2u);
    EXPECT_EQ(p->getSendTimestamp(), 0);
    EXPECT_EQ(p->transmitIndex(), 0u);
    // Extension of two words: a send time but no transmit index.
    Bytes two = unhex("90001111" "00000001" "01020304" "00000000" "00000002" "00000009" "00000000");
    two.resize(two.size() + 16, 0);
    auto q = RTPPacket::overlay(two.data(), uint32_t(two.size()), false);
    ASSERT_TRUE(q);
    // 16 fixed bytes, 4 for the extension length and 2 * 4 for its words.
    EXPECT_EQ(q->headerSize(), 28u);
    EXPECT_EQ(q->getSendTimestamp(), 9);
    EXPECT_FALSE(q->isTransmitIndexSupported());
    // The index would be the third extension word. With just two, the setter must write nothing,
    // or it would overwrite what follows the header, here the tag.
    const Bytes before = two;
    q->transmitIndex(5);
    EXPECT_EQ(two, before);
    // One CSRC: everything after it moves by four bytes.
    Bytes csrc = unhex("81001111" "00000001" "01020304" "0A0B0C0D" "00000007");
    // The CSRC at byte 12 pushes the high timestamp word to byte 16, so the header is 12 + 4 + 4 =
    // 20 bytes.
    csrc.resize(csrc.size() + 16, 0);
    EXPECT_EQ(RTPPacket::headerSize(csrc.data(), uint32_t(csrc.size())), 20u);
    EXPECT_EQ(RTPPacket::timestamp(csrc.data(), uint32_t(csrc.size())), (7ULL << 32) | 1);
}

TEST(RTPPacketTest, RawReadersRefuseShortBuffers) {
    // Twelve bytes end right after the SSRC, the least these two readers accept; with one byte
    // fewer they return 0. The first byte has the extension bit set, yet no extension fits.
    const Bytes twelve = unhex("90801234000000020A0B0C0D");
    EXPECT_EQ(RTPPacket::sequenceNumber(twelve.data(), 11), 0);
    EXPECT_EQ(RTPPacket::ssrcIdentifier(twelve.data(), 11), 0u);
    EXPECT_EQ(RTPPacket::sequenceNumber(twelve.data(), 12), 0x1234);
    EXPECT_EQ(RTPPacket::ssrcIdentifier(twelve.data(), 12), 0x0A0B0C0Du);
    EXPECT_EQ(RTPPacket::timestamp(twelve.data(), 12), 0u) << "the high word is missing";
    EXPECT_EQ(RTPPacket::headerSize(twelve.data(), 12), 12u) << "the whole length for a short buffer";
    Bytes headerOnly;
    example()->serialize(headerOnly);
    // The tag must fit behind the header, so the shortest valid length is 32 + 16 = 48; both 32
    // and 47 fall below it.
    headerOnly.resize(32);
    EXPECT_FALSE(RTPPacket::isValidLength(headerOnly.data(), 32));
    EXPECT_FALSE(RTPPacket::overlay(headerOnly.data(), 32, true));
    EXPECT_FALSE(RTPPacket::copy(headerOnly.data(), 47, true));
}

TEST(RTPPacketTest, NonceCarriesSsrcAndSequenceLeastSignificantByteFirst) {
    // Under an all-zero IV the nonce is the block itself; a packet whose SSRC
    // and sequence are zero, under the expected block as IV, must see the
    // same key stream (the tags differ: the headers are authenticated).
    const Bytes payload = {1, 2, 3};
    iovec part{const_cast<uint8_t *>(payload.data()), payload.size()};
    auto packet = RTPPacket::build(false, 0x0506, 1, 0, 0x01020304, &part, 1, 3);
    ASSERT_TRUE(packet->encryptAES_GCM(CryptoKeyData(testKey().key(), std::vector<unsigned char>(16, 0), 0)));
    auto other = RTPPacket::build(false, 0, 1, 0, 0, &part, 1, 3);
    // The IV spells out the first packet's block: two zero bytes, SSRC 0x01020304 as 04030201,
    // four zero bytes, then sequence 0x0506 as 0605. IV and block are combined by XOR, so a zero
    // block under this IV gives the same nonce as this block under a zero IV.
    ASSERT_TRUE(other->encryptAES_GCM(CryptoKeyData(testKey().key(), unhex("00000403020100000000060500000000"), 0)));
    EXPECT_EQ(hex(other->payload(), 3), hex(packet->payload(), 3));
}

// Python's AESGCM (python3-cryptography) opens our packet and seals the
// same plaintext to the same bytes.
TEST(RTPPacketTest, AesGcmAgreesWithPythonBothWays) {
    // 21 bytes cover one full AES block and a partial one.
    const Bytes payload = unhex("00112233445566778899AABBCCDDEEFF0102030405");
    auto packet = example(payload);
    // This has to come before sealing: the index is part of the authenticated header, and changing
    // it afterwards would make the tag fail.
    packet->transmitIndex(77);
    Bytes clear;
    // Encryption replaces the payload in place, so the plaintext is saved first. Its last 16 bytes
    // are the unfilled tag, which the script cuts off.
    packet->serialize(clear);
    ASSERT_TRUE(packet->encryptAES_GCM(testKey()));
    EXPECT_TRUE(packet->isEncrypted());
    // A second pass over the payload would undo or garble the first; the comparison with Python
    // below would then fail.
    ASSERT_TRUE(packet->encryptAES_GCM(testKey())) << "encrypting twice encrypts once";
    Bytes sealed;
    packet->serialize(sealed);
    const char *script = R"(
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key, iv, clear, sealed = (bytes.fromhex(a) for a in sys.argv[1:5])
header, body = clear[:32], clear[32:-16]
ssrc = int.from_bytes(header[8:12], "big")
seq = int.from_bytes(header[2:4], "big")
block = bytes(2) + ssrc.to_bytes(4, "little") + bytes(4) + seq.to_bytes(2, "little")
nonce = bytes(a ^ b for a, b in zip(iv[:12], block))
ours = AESGCM(key).encrypt(nonce, body, header)
print("seal", ours.hex() == sealed[32:].hex())
print("open", AESGCM(key).decrypt(nonce, sealed[32:], sealed[:32]).hex() == body.hex())
)";
    auto result = port::testing::runProgram(
        "/usr/bin/python3",
        {"-c", script, hex(testKey().key().data(), 16), hex(testKey().iv().data(), 16), hex(clear.data(), clear.size()),
         hex(sealed.data(), sealed.size())},
        "", true);
    // A failed tag check raises an exception in Python and shows up as a nonzero code, while a
    // differing ciphertext just prints False, so both the code and the output are checked.
    ASSERT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(result.output, "seal True\nopen True\n");

    auto received = RTPPacket::copy(sealed.data(), uint32_t(sealed.size()), true);
    ASSERT_TRUE(received->decryptAES_GCM(testKey()));
    EXPECT_EQ(hex(received->payload(), received->payloadSize()), hex(payload.data(), payload.size()));
    EXPECT_FALSE(received->isEncrypted());
}

TEST(RTPPacketTest, ChangedHeaderOrTagByteFailsVerificationAndLeavesTheBytes) {
    Bytes sealed;
    auto packet = example();
    ASSERT_TRUE(packet->encryptAES_GCM(testKey()));
    packet->serialize(sealed);
    // These offsets hit the payload type, SSRC, send time, transmit index, and the first and last
    // tag bytes. They spare byte 0 and the extension length, so the header keeps its size and the
    // overlay still succeeds.
    for (size_t at : {size_t(1), size_t(9), size_t(20), size_t(31), sealed.size() - 16, sealed.size() - 1}) {
        Bytes forged = sealed;
        forged[at] ^= 0x40;
        auto view = RTPPacket::overlay(forged.data(), uint32_t(forged.size()), true);
        ASSERT_TRUE(view);
        // The view works on the caller's bytes, so this snapshot shows whether a failed decryption
        // left half-decrypted payload behind.
        const Bytes before = forged;
        EXPECT_FALSE(view->decryptAES_GCM(testKey())) << "byte " << at;
        EXPECT_TRUE(view->isEncrypted());
        EXPECT_EQ(forged, before);
    }
}

TEST(RTPPacketTest, KeySizesAndShortIvs) {
    auto packet = example();
    // One byte short of the 12 that the nonce needs.
    const CryptoKeyData shortIv(testKey().key(), std::vector<unsigned char>(11, 0), 0);
    EXPECT_FALSE(packet->encryptAES_GCM(shortIv));
    const CryptoKeyData oddKey(std::vector<unsigned char>(20, 1), testKey().iv(), 0);
    EXPECT_FALSE(packet->encryptAES_GCM(oddKey));
    EXPECT_FALSE(packet->isEncrypted());
    for (size_t size : {24, 32}) {
        const CryptoKeyData key(std::vector<unsigned char>(size, 3), testKey().iv(), 0);
        // A fresh packet for each size, since one already encrypted would report success without
        // using the new key.
        auto p = example();
        ASSERT_TRUE(p->encryptAES_GCM(key)) << size;
        Bytes sealed;
        p->serialize(sealed);
        auto back = RTPPacket::copy(sealed.data(), uint32_t(sealed.size()), true);
        EXPECT_TRUE(back->decryptAES_GCM(key)) << size;
    }
    auto plain = example();
    EXPECT_TRUE(plain->decryptAES_GCM(testKey())) << "decrypting a plain packet changes nothing";
}

}  // namespace
}  // namespace Oxad
