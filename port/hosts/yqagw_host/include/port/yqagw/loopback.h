// The loopback link between the accessory gateway host and an accessory (a
// simulator): one Unix stream socket per link. The accessory speaks first
// with a hello packet naming the link's transport kind, its address and
// MTU; after that every packet the transport carries travels with a
// two-byte length, high byte first. The host sends an empty packet when it
// connects the link (the accessory then sends its version packet); what the
// accessory sends before that is dropped. The host ends the link to
// disconnect it; an accessory ends it to leave.
#ifndef PORT_YQAGW_LOOPBACK_H
#define PORT_YQAGW_LOOPBACK_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace port {
namespace yqagw {

constexpr size_t kMaxPacket = 0xFFFF;
constexpr size_t kHelloSize = 9;

struct Hello {
    uint8_t kind = 0;
    std::array<uint8_t, 6> address{};
    uint16_t mtu = 0;
};
std::vector<uint8_t> encodeHello(const Hello &hello);
// False unless the packet is a hello with a kind of 0-3 and an MTU of 20 or more.
bool decodeHello(const std::vector<uint8_t> &packet, Hello &out);

// Writes one packet (its length first); false when the link is gone or the
// packet is longer than kMaxPacket.
bool writePacket(int fd, const uint8_t *packet, size_t length);

// Reads the link in large pieces and hands out one packet at a time.
class PacketReader {
public:
    explicit PacketReader(int fd) : fd_(fd) {}
    // False at the end of the link or on an error.
    bool next(std::vector<uint8_t> &packet);
    // Whether a whole packet is waiting in the buffer.
    bool buffered() const;

private:
    int fd_;
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
};

}  // namespace yqagw
}  // namespace port

#endif
