// The ping's echo request bytes and the verdict on packets read back from a
// raw socket, including the ones it must ignore and warn about.
#include "icmp_echo.h"

#include "port/testing/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace netcore;

TEST(IcmpEcho, ChecksumMatchesTheWorkedExampleAndVerifiesToZero) {
    const uint8_t example[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    // The 16-bit words add up to 0x2ddf0; folding the carry back in gives 0xddf2, whose complement
    // is 0x220d.
    EXPECT_EQ(internetChecksum(example, sizeof example), 0x220d);
    const uint8_t odd[] = {0x01, 0x02, 0x03};  // last byte padded: 0x0102 + 0x0300
    // The ~ works on a promoted int, so without the cast the upper bits would be set and the
    // 16-bit result 0xfbfd could not match.
    EXPECT_EQ(internetChecksum(odd, sizeof odd), static_cast<uint16_t>(~0x0402));

    uint8_t request[kEchoRequestSize];
    encodeEchoRequest(0x1234, request);
    EXPECT_EQ(request[0], 8);
    EXPECT_EQ(request[1], 0);
    EXPECT_EQ(request[4], 0xDA);
    EXPECT_EQ(request[5], 0xDA);
    EXPECT_EQ(request[6], 0x12);
    EXPECT_EQ(request[7], 0x34);
    for (size_t i = 8; i < kEchoRequestSize; ++i) EXPECT_EQ(request[i], 0) << i;
    // Bytes 2 and 3 are covered only here: 0x0800 + 0xdada + 0x1234 is 0xf50e, so they must hold
    // 0x0af1 to bring the total to 0xffff and its complement to 0.
    EXPECT_EQ(internetChecksum(request, sizeof request), 0);  // the receiver's check
}

// An IPv4 packet with `ihl` header words around an ICMP header.
std::vector<uint8_t> packet(uint8_t ihl, uint8_t type, uint16_t id, uint16_t seq, size_t payload = 56) {
    // The length is in 32-bit words: 5 gives 20 bytes, 15 gives 60. Apart from the first byte the
    // header stays zero, source address included, which is why the cases give the sender
    // separately as text.
    std::vector<uint8_t> p(ihl * 4u, 0);
    p[0] = static_cast<uint8_t>(0x40 | ihl);
    // The checksum bytes stay zero even in the replies expected to be answered, so the verdict
    // must not depend on them.
    const uint8_t icmp[] = {type, 0, 0, 0, uint8_t(id >> 8), uint8_t(id), uint8_t(seq >> 8), uint8_t(seq)};
    p.insert(p.end(), icmp, icmp + sizeof icmp);
    p.resize(p.size() + payload, 0);
    return p;
}

// Works on its own copy. With a 20-byte IP header, 28 bytes are the least that hold the ICMP
// header, so 27 is one too few.
std::vector<uint8_t> truncated(std::vector<uint8_t> p, size_t length) {
    p.resize(length);
    return p;
}

TEST(IcmpEcho, PacketsAreAnsweredOrIgnoredWithTheirWarning) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *sender;
        EchoVerdict verdict;
        const char *warning;  // nullptr: none
    } cases[] = {
        {"our reply", packet(5, 0, 0xDADA, 7), "192.0.2.1", EchoVerdict::kAnswered, nullptr},
        {"reply behind IP options", packet(15, 0, 0xDADA, 7), "192.0.2.1", EchoVerdict::kAnswered, nullptr},
        {"short header length counts as twenty", packet(5, 0, 0xDADA, 7), "192.0.2.1", EchoVerdict::kAnswered,
         nullptr},
        {"from another sender", packet(5, 0, 0xDADA, 7), "192.0.2.9", EchoVerdict::kAnswered,
         "reason=WrongIPAddressFromDestination, expected=192.0.2.1, rcvd=192.0.2.9"},
        {"other sequence", packet(5, 0, 0xDADA, 8), "192.0.2.1", EchoVerdict::kIgnore,
         "reason=MismatchedSequenceNums, expected=7, rcvd=8"},
        {"someone else's reply", packet(5, 0, 0x1111, 7), "192.0.2.1", EchoVerdict::kIgnore, nullptr},
        {"our own request", packet(5, 8, 0xDADA, 7), "192.0.2.1", EchoVerdict::kIgnore, nullptr},
        {"unreachable", packet(5, 3, 0, 0), "192.0.2.1", EchoVerdict::kIgnore, "reason=DestinationUnreachable"},
        {"other type", packet(5, 11, 0, 0), "192.0.2.1", EchoVerdict::kIgnore, "reason=UnexpectedIPPacket, type=11"},
        {"27 bytes", truncated(packet(5, 0, 0xDADA, 7), 27), "192.0.2.1", EchoVerdict::kIgnore,
         "reason=PacketTooShort"},
        // Options claim 60 header bytes but the packet ends before the ICMP header.
        {"header beyond the packet", truncated(packet(15, 0, 0xDADA, 7), 64), "192.0.2.1", EchoVerdict::kIgnore,
         "reason=PacketTooShort"},
    };
    // The index ties this to the third row. Its ICMP header still starts at byte 20; read at byte
    // 12 the identifier would be zero and the reply would not count as ours.
    cases[2].bytes[0] = 0x43;  // header length 12 bytes: read as 20
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case keeps an earlier row's warning from satisfying or spoiling
        // this one.
        port::testing::LogCapture log;
        EXPECT_EQ(classifyEchoPacket(c.bytes.data(), c.bytes.size(), 7, "192.0.2.1", c.sender), c.verdict);
        if (c.warning) {
            EXPECT_TRUE(log.contains(std::string("ujoWifiDiags: pingWarn, ") + c.warning)) << log.dump();
        } else {
            EXPECT_EQ(log.count("pingWarn"), 0u) << log.dump();
        }
    }
}

}  // namespace
