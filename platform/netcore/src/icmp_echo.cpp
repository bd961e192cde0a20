// The receive side reads whatever the raw socket hands over, so every
// offset is checked against the packet's length before it is read.
#include "icmp_echo.h"

#include <cstring>

#include "netsvc_internal.h"

namespace netcore {
namespace {

constexpr const char *kMod = "ujoWifiDiags";
constexpr size_t kMinPacket = 28;  // IP header and ICMP header
constexpr size_t kMinIpHeader = 20;
constexpr size_t kIcmpHeader = 8;
constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kUnreachable = 3;
constexpr uint8_t kEchoRequest = 8;

uint16_t readBe16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void writeBe16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

}  // namespace

uint16_t internetChecksum(const uint8_t *data, size_t length) {
    // Carries gather in the upper 16 bits and are folded back at the end. One fold can itself
    // carry, as 0x1FFFF becomes 0x10000 and then 1, hence the loop below.
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < length; i += 2) sum += readBe16(data + i);
    if (i < length) sum += static_cast<uint32_t>(data[i]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

void encodeEchoRequest(uint16_t sequence, uint8_t *out) {
    // The caller's buffer must hold kEchoRequestSize bytes. Clearing it supplies the code, the
    // payload and the zero checksum field that the sum needs.
    std::memset(out, 0, kEchoRequestSize);
    out[0] = kEchoRequest;
    writeBe16(out + 4, kEchoIdentifier);
    writeBe16(out + 6, sequence);
    // Comes last because the sum covers the identifier and sequence. For sequence 1 the words
    // 0x0800, 0xDADA and 0x0001 add up to 0xE2DB, so 0x1D24 is stored.
    writeBe16(out + 2, internetChecksum(out, kEchoRequestSize));
}

EchoVerdict classifyEchoPacket(const uint8_t *packet, size_t length, uint16_t sequence, const char *target,
                               const char *sender) {
    if (!packet || length < kMinPacket) {
        ujoLog_log(0, kLogWarn, kTag, "%s: pingWarn, reason=PacketTooShort", kMod);
        return EchoVerdict::kIgnore;
    }
    // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes, 0x46
    // gives 24.
    size_t ipHeader = static_cast<size_t>(packet[0] & 0x0F) * 4;
    if (ipHeader < kMinIpHeader) ipHeader = kMinIpHeader;
    // An IP header with options can claim more than the packet holds.
    if (ipHeader + kIcmpHeader > length) {
        ujoLog_log(0, kLogWarn, kTag, "%s: pingWarn, reason=PacketTooShort", kMod);
        return EchoVerdict::kIgnore;
    }
    const uint8_t *icmp = packet + ipHeader;
    const uint8_t type = icmp[0];
    // A ping to this host can hand us our own request, so requests are passed over without a
    // warning.
    if (type == kEchoRequest) return EchoVerdict::kIgnore;
    if (type == kUnreachable) {
        ujoLog_log(0, kLogWarn, kTag, "%s: pingWarn, reason=DestinationUnreachable", kMod);
        return EchoVerdict::kIgnore;
    }
    if (type != kEchoReply) {
        ujoLog_log(0, kLogWarn, kTag, "%s: pingWarn, reason=UnexpectedIPPacket, type=%d", kMod, type);
        return EchoVerdict::kIgnore;
    }
    // A raw ICMP socket also sees replies to other programs' pings; these are dropped quietly.
    if (readBe16(icmp + 4) != kEchoIdentifier) return EchoVerdict::kIgnore;
    const char *expected = target ? target : "";
    const char *received = sender ? sender : "";
    if (std::strcmp(expected, received) != 0)
        ujoLog_log(0, kLogWarn, kTag, "%s: pingWarn, reason=WrongIPAddressFromDestination, expected=%s, rcvd=%s", kMod,
                   expected, received);
    const uint16_t got = readBe16(icmp + 6);
    // A late reply to an earlier echo must not count for the current one: 6 arriving while 7 is
    // awaited is ignored.
    if (got != sequence) {
        ujoLog_log(0, kLogWarn, kTag, "%s: pingWarn, reason=MismatchedSequenceNums, expected=%d, rcvd=%d", kMod,
                   sequence, got);
        return EchoVerdict::kIgnore;
    }
    return EchoVerdict::kAnswered;
}

}  // namespace netcore
