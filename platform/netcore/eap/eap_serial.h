// Enterprise profiles as one flat block of tagged elements, so that a
// profile with its certificates and keys crosses the IPC in one request;
// blocks too long for one element travel as numbered fragments.
//
// Element: type (32 bit), header word (bits 0-3 number, 4-7 count, 8-21
// data length, the rest zero), data. A profile is one 0x66 element (the
// 404-byte fixed part), one 0x6D element per CA certificate, then the 0x6E,
// 0x6F, 0x69 and 0x68 items (client certificate, private key, anonymous
// identity, identity), each present, possibly empty. Fragments are 0x70
// elements carrying the next piece of a block.
#ifndef NETCORE_EAP_SERIAL_H
#define NETCORE_EAP_SERIAL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace netcore {
namespace eap {

constexpr uint32_t kTypeProfile = 0x66;
constexpr uint32_t kTypeCaCert = 0x6D;
constexpr uint32_t kTypeFragment = 0x70;
constexpr uint32_t kItemTypes[4] = {0x6E, 0x6F, 0x69, 0x68};
constexpr size_t kFixedSize = 404;
constexpr size_t kHeaderSize = 8;
constexpr uint32_t kMaxData = 16383;
constexpr uint32_t kMaxFragments = 15;
// A fragment, with its element header, fits one request of the socket IPC
// (16384 bytes); a full element would not.
constexpr uint32_t kMaxRequest = 16384;
constexpr uint32_t kMaxPiece = kMaxRequest - kHeaderSize;
constexpr uint32_t kMaxCaCerts = 15;

struct Item {
    uint32_t length = 0;
    const uint8_t *data = nullptr;
};

// A profile whose variable parts point into memory someone else owns (the
// sender's buffers, or the received block).
struct Profile {
    const uint8_t *fixed = nullptr;  // kFixedSize bytes
    std::vector<Item> caCerts;
    Item items[4];
};

// The block of `profile`; empty when a part is longer than an element holds
// or there are more certificates than an element can number.
std::vector<uint8_t> serialize(const Profile &profile);

// Hands `block` to `send` whole when it fits one element, else as 0x70
// fragments (at most 15). 0, -11 when it needs more fragments, or the first
// failing send's status.
int fragment(const std::vector<uint8_t> &block, const std::function<int(const uint8_t *, size_t)> &send);

// Fragments arriving in order, assembled into the block they cut.
class Reassembler {
public:
    // -2801 while more are needed, 0 when `complete` holds the block; -11
    // for a bad count or number, or one out of order (the partial block is
    // dropped).
    int add(uint32_t number, uint32_t count, const uint8_t *data, size_t length, std::vector<uint8_t> &complete);

private:
    std::vector<uint8_t> block_;
    uint32_t next_ = 0;
    uint32_t count_ = 0;
};

// Rebuilds the profile of a block (or of a fragment, once its block is
// complete) and calls `deliver` with it; the profile points into the block.
// 0 when delivered, -2801 when more fragments are needed, -11 for a block
// that is not a whole, consistent profile (nothing delivered).
int synthesize(const uint8_t *block, size_t size, Reassembler &reassembler,
               const std::function<void(const Profile &)> &deliver);

}  // namespace eap
}  // namespace netcore

#endif
