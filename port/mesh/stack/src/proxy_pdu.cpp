/*
 * Splits an outgoing mesh message into proxy PDUs that fit a link's MTU, and rebuilds a message
 * from incoming ones. Both directions share a one-byte header with the segment's position in the
 * top two bits and the type in the low six. The reassembler keeps one partial message between
 * calls, so an instance must see the PDUs of one link, in order.
 */
#include "proxy_pdu.h"

#include <algorithm>

namespace blemesh {
namespace {

constexpr uint8_t kComplete = 0, kFirst = 1, kContinuation = 2, kLast = 3;
constexpr uint16_t kMinMtu = 23;  // the smallest ATT MTU a link has

uint8_t header(uint8_t sar, ProxyType type) { return uint8_t(sar << 6 | (uint8_t(type) & 0x3f)); }

}  // namespace

std::vector<Bytes> segmentProxy(ProxyType type, const Bytes &message, uint16_t mtu) {
    std::vector<Bytes> out;
    if (message.empty() || mtu < kMinMtu) return out;
    // Three bytes go to the ATT header and one to the proxy header. At an MTU of 23 that leaves
    // 19, so a 40-byte message goes out as 19, 19 and 2.
    const size_t room = size_t(mtu) - 3 - 1;
    if (message.size() <= room) {
        Bytes pdu{header(kComplete, type)};
        pdu.insert(pdu.end(), message.begin(), message.end());
        out.push_back(pdu);
        return out;
    }
    for (size_t at = 0; at < message.size(); at += room) {
        const size_t n = std::min(room, message.size() - at);
        const uint8_t sar = at == 0 ? kFirst : at + n == message.size() ? kLast : kContinuation;
        Bytes pdu{header(sar, type)};
        pdu.insert(pdu.end(), message.begin() + long(at), message.begin() + long(at + n));
        out.push_back(pdu);
    }
    return out;
}

ProxyReassembler::Result ProxyReassembler::add(const Bytes &pdu, ProxyType &type, Bytes &message) {
    if (pdu.empty()) return Result::Invalid;
    const uint8_t sar = pdu[0] >> 6;
    const ProxyType t = ProxyType(pdu[0] & 0x3f);
    const Bytes body(pdu.begin() + 1, pdu.end());
    auto fail = [this] {
        active_ = false;
        buffer_.clear();
        return Result::Invalid;
    };
    if (sar == kComplete || sar == kFirst) {
        if (active_) {  // a new message abandons the unfinished one
            active_ = false;
            buffer_.clear();
        }
        if (sar == kComplete) {
            type = t;
            message = body;
            return Result::Complete;
        }
        active_ = true;
        type_ = t;
        buffer_ = body;
        return Result::Incomplete;
    }
    if (!active_ || t != type_) return fail();
    // Checked before appending, so a message without a last segment cannot grow the buffer
    // endlessly.
    if (buffer_.size() + body.size() > kProxyMessageMax) return fail();
    buffer_.insert(buffer_.end(), body.begin(), body.end());
    if (sar == kContinuation) return Result::Incomplete;
    active_ = false;
    type = type_;
    // The swap avoids a copy; the clear drops what the caller's vector held before.
    message.swap(buffer_);
    buffer_.clear();
    return Result::Complete;
}

}  // namespace blemesh
