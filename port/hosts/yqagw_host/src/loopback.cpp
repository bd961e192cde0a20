/*
 * Frames packets on a stream socket as a two-byte big-endian length followed by that many bytes,
 * and packs and checks the hello that opens a link. PacketReader gathers whatever read() returns
 * in buffer_ and hands out whole packets from start_ on. Packet borders therefore survive however
 * the stream splits or joins the writes.
 */
#include "port/yqagw/loopback.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace port {
namespace yqagw {
namespace {

constexpr size_t kReadChunk = 65536;
constexpr uint16_t kMinMtu = 20;
constexpr uint8_t kKinds = 4;

// Big-endian: the bytes 0x01 0x02 give 258. The caller makes sure that both bytes are present.
size_t lengthAt(const std::vector<uint8_t> &buffer, size_t at) {
    return static_cast<size_t>(buffer[at] << 8 | buffer[at + 1]);
}

}  // namespace

std::vector<uint8_t> encodeHello(const Hello &hello) {
    std::vector<uint8_t> packet(kHelloSize);
    packet[0] = hello.kind;
    std::memcpy(&packet[1], hello.address.data(), hello.address.size());
    packet[7] = static_cast<uint8_t>(hello.mtu >> 8);
    packet[8] = static_cast<uint8_t>(hello.mtu & 0xFF);
    return packet;
}

bool decodeHello(const std::vector<uint8_t> &packet, Hello &out) {
    if (packet.size() != kHelloSize || packet[0] >= kKinds) return false;
    out.kind = packet[0];
    std::memcpy(out.address.data(), &packet[1], out.address.size());
    out.mtu = static_cast<uint16_t>(packet[7] << 8 | packet[8]);
    // out is already filled when a too small MTU is refused, so it means nothing after false.
    return out.mtu >= kMinMtu;
}

bool writePacket(int fd, const uint8_t *packet, size_t length) {
    if (length > kMaxPacket || (length > 0 && packet == nullptr)) return false;
    std::vector<uint8_t> frame(length + 2);
    frame[0] = static_cast<uint8_t>(length >> 8);
    frame[1] = static_cast<uint8_t>(length & 0xFF);
    if (length > 0) std::memcpy(&frame[2], packet, length);
    const uint8_t *at = frame.data();
    size_t left = frame.size();
    // A stream write may take only a part of the frame; the loop goes on from the first byte not
    // yet taken.
    while (left > 0) {
        const ssize_t n = write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool PacketReader::buffered() const {
    const size_t have = buffer_.size() - start_;
    return have >= 2 && have >= 2 + lengthAt(buffer_, start_);
}

bool PacketReader::next(std::vector<uint8_t> &packet) {
    while (!buffered()) {
        // Used bytes are dropped only when more must be read, so several packets from one read are
        // handed out without moving the rest each time.
        if (start_ > 0) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
            start_ = 0;
        }
        uint8_t chunk[kReadChunk];
        const ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // At end of stream or on an error, an incomplete packet in buffer_ is not delivered.
        if (n <= 0) return false;
        buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
    const size_t length = lengthAt(buffer_, start_);
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + 2);
    packet.assign(first, first + static_cast<std::ptrdiff_t>(length));
    start_ += 2 + length;
    return true;
}

}  // namespace yqagw
}  // namespace port
