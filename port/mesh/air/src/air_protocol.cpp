/*
 * Encodes and decodes the frames exchanged over the broker's stream. A Writer starts with the type
 * byte, gathers fields through chained calls and adds the length prefix in `frame`. On the other
 * side, a FrameBuffer collects raw bytes, strips that prefix and hands out one frame at a time,
 * whose fields a Reader then takes in the order they were written. Readers report a short frame by
 * returning false, so callers must check each result before using the value.
 */
#include "air_protocol.h"

#include <cstdio>

namespace blemesh {
namespace air {

Writer &Writer::u8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
}

// Low byte first: 0x0205 is stored as 05 02.
Writer &Writer::u16(uint16_t v) {
    bytes_.push_back(uint8_t(v));
    bytes_.push_back(uint8_t(v >> 8));
    return *this;
}

Writer &Writer::address(const Address &a) {
    bytes_.insert(bytes_.end(), a.begin(), a.end());
    return *this;
}

Writer &Writer::data(const uint8_t *p, size_t n) {
    if (n) bytes_.insert(bytes_.end(), p, p + n);
    return *this;
}

// Layout is a service count, then for each service its UUID, a characteristic count, and three
// bytes per characteristic. One service with two characteristics takes 1 + 2 + 1 + 2 * 3 = 10
// bytes.
Writer &Writer::services(const std::vector<Service> &services) {
    u8(uint8_t(services.size()));
    for (const Service &s : services) {
        u16(s.uuid);
        u8(uint8_t(s.characteristics.size()));
        for (const Characteristic &c : s.characteristics) u16(c.uuid).u8(c.notify ? 1 : 0);
    }
    return *this;
}

Bytes Writer::frame() const {
    if (bytes_.size() > kMaxFrame) return {};
    Bytes out{uint8_t(bytes_.size()), uint8_t(bytes_.size() >> 8)};
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    return out;
}

bool Reader::u8(uint8_t &v) {
    if (pos_ + 1 > n_) return false;
    v = p_[pos_++];
    return true;
}

bool Reader::u16(uint16_t &v) {
    if (pos_ + 2 > n_) return false;
    // Bytes 05 02 give 0x05 | 0x0200 = 0x0205. The shift binds tighter than the OR.
    v = uint16_t(p_[pos_] | p_[pos_ + 1] << 8);
    pos_ += 2;
    return true;
}

bool Reader::i8(int8_t &v) {
    uint8_t u = 0;
    if (!u8(u)) return false;
    v = int8_t(u);
    return true;
}

bool Reader::address(Address &a) {
    if (pos_ + a.size() > n_) return false;
    for (auto &b : a) b = p_[pos_++];
    return true;
}

Bytes Reader::rest() {
    Bytes out(p_ + pos_, p_ + n_);
    pos_ = n_;
    return out;
}

bool Reader::services(std::vector<Service> &out) {
    uint8_t count = 0;
    if (!u8(count)) return false;
    // Filled locally and swapped in at the end, so a frame that runs short leaves `out` unchanged,
    // although the read position has moved.
    std::vector<Service> services(count);
    for (Service &s : services) {
        uint8_t chars = 0;
        if (!u16(s.uuid) || !u8(chars)) return false;
        s.characteristics.resize(chars);
        for (Characteristic &c : s.characteristics) {
            uint8_t notify = 0;
            if (!u16(c.uuid) || !u8(notify)) return false;
            c.notify = notify != 0;
        }
    }
    out.swap(services);
    return true;
}

int FrameBuffer::next(Bytes &out) {
    if (buffer_.size() < 2) return 0;
    const size_t length = size_t(buffer_[0] | buffer_[1] << 8);
    if (length == 0 || length > kMaxFrame) return -1;
    // A partial frame stays buffered with its prefix, and the next call starts again from the
    // length.
    if (buffer_.size() < 2 + length) return 0;
    out.assign(buffer_.begin() + 2, buffer_.begin() + 2 + long(length));
    // Removes the prefix and this frame only, so bytes of a following frame move to the front for
    // the next call.
    buffer_.erase(buffer_.begin(), buffer_.begin() + 2 + long(length));
    return 1;
}

std::string formatAddress(const Address &a) {
    // Six pairs of digits and five colons make 17 characters, plus the terminating null.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

bool parseAddress(const std::string &text, Address &out) {
    unsigned v[6];
    char tail = 0;
    if (text.size() != 17 ||
        std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) out[i] = uint8_t(v[i]);
    return true;
}

}  // namespace air
}  // namespace blemesh
