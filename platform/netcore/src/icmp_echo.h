// ICMP echo packets of the diagnostics' ping: the request we send and the
// verdict on a packet read back from the raw socket (IP header included).
#ifndef NETCORE_ICMP_ECHO_H
#define NETCORE_ICMP_ECHO_H

#include <stddef.h>
#include <stdint.h>

namespace netcore {

constexpr size_t kEchoRequestSize = 64;
constexpr uint16_t kEchoIdentifier = 0xDADA;

// The Internet checksum (ones' complement of the ones' complement sum of
// 16-bit big-endian words, an odd last byte padded with zero).
uint16_t internetChecksum(const uint8_t *data, size_t length);
// Type 8, code 0, checksum, our identifier and `sequence`, 56 zero bytes.
void encodeEchoRequest(uint16_t sequence, uint8_t *out);

enum class EchoVerdict { kIgnore, kAnswered };
// Decides on one received packet for the echo with `sequence` sent to
// `target`; `sender` is the packet's source address as text. Warnings are
// logged as the packet is ignored.
EchoVerdict classifyEchoPacket(const uint8_t *packet, size_t length, uint16_t sequence, const char *target,
                               const char *sender);

}  // namespace netcore

#endif
