/*
 * Turns a header and transport PDU into the bytes that go on air, and back. Encoding encrypts DST
 * and the transport PDU under a nonce built from the rest of the header, then masks the header;
 * decoding must unmask first, because the nonce needs SEQ and SRC. Decoding does no replay check:
 * ReplayCache is separate state that the caller consults with the decoded header.
 */
#include "network_pdu.h"

#include <cstring>

namespace blemesh {
namespace {

constexpr size_t kClearBytes = 7;  // IVI/NID, CTL/TTL, SEQ, SRC
// These are the first encrypted bytes, so encryption has to come before masking.
constexpr size_t kPrivacyRandomAt = 7;

void putBe(uint8_t *out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = uint8_t(value);
        value >>= 8;
    }
}

uint32_t getBe(const uint8_t *in, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | in[i];
    return value;
}

// XOR undoes itself, so the same call masks and unmasks. Byte 0 stays readable, since the receiver
// needs the NID and IVI bit to pick credentials.
void obfuscate(const NetworkCredentials &cred, uint32_t ivIndex, uint8_t *pdu) {
    const auto mask = obfuscationMask(cred.privacyKey, ivIndex, pdu + kPrivacyRandomAt);
    for (size_t i = 0; i < mask.size(); ++i) pdu[1 + i] ^= mask[i];
}

}  // namespace

Nonce networkNonce(NonceType type, const NetworkHeader &header, uint32_t ivIndex) {
    Nonce n{};
    n[0] = uint8_t(type);
    // A proxy nonce has zero here instead of CTL and TTL. Bytes 7 and 8 stay zero for both types.
    n[1] = type == NonceType::Proxy ? 0 : uint8_t((header.ctl ? 0x80 : 0) | (header.ttl & 0x7f));
    putBe(&n[2], header.seq, 3);
    putBe(&n[5], header.src, 2);
    putBe(&n[9], ivIndex, 4);
    return n;
}

Bytes encodeNetworkPdu(const NetworkCredentials &cred, uint32_t ivIndex, const NetworkHeader &header,
                       const Bytes &transportPdu, NonceType type) {
    const size_t mic = netMicSize(header.ctl);
    const size_t total = kClearBytes + 2 + transportPdu.size() + mic;
    // An access PDU has room for 16 transport bytes (7 + 2 + 16 + 4 = 29), a control PDU for 12
    // because its MIC is 8 bytes.
    if (transportPdu.empty() || total > kNetworkPduMax) return {};
    Bytes plain(2 + transportPdu.size());
    putBe(plain.data(), header.dst, 2);
    std::memcpy(plain.data() + 2, transportPdu.data(), transportPdu.size());
    const Bytes sealed =
        ccmEncrypt(cred.encryptionKey, networkNonce(type, header, ivIndex), plain.data(), plain.size(), mic);

    Bytes pdu(kClearBytes);
    pdu[0] = uint8_t((ivIndex & 1) << 7 | cred.nid);
    pdu[1] = uint8_t((header.ctl ? 0x80 : 0) | (header.ttl & 0x7f));
    putBe(&pdu[2], header.seq, 3);
    putBe(&pdu[5], header.src, 2);
    pdu.insert(pdu.end(), sealed.begin(), sealed.end());
    obfuscate(cred, ivIndex, pdu.data());
    return pdu;
}

const char *describe(NetworkDecode result) {
    switch (result) {
    case NetworkDecode::Ok: return "ok";
    case NetworkDecode::TooShort: return "too short";
    case NetworkDecode::TooLong: return "too long";
    case NetworkDecode::WrongNid: return "unknown NID";
    case NetworkDecode::BadMic: return "NetMIC check failed";
    }
    return "?";
}

NetworkDecode decodeNetworkPdu(const NetworkCredentials &cred, uint32_t ivIndex, const uint8_t *data, size_t length,
                               NetworkPdu &out, NonceType type) {
    if (!data || length < kNetworkPduMin) return NetworkDecode::TooShort;
    if (length > kNetworkPduMax) return NetworkDecode::TooLong;
    if (pduNid(data) != cred.nid) return NetworkDecode::WrongNid;
    Bytes pdu(data, data + length);
    obfuscate(cred, ivIndex, pdu.data());
    NetworkHeader h;
    h.ctl = pdu[1] & 0x80;
    h.ttl = pdu[1] & 0x7f;
    h.seq = getBe(&pdu[2], 3);
    h.src = uint16_t(getBe(&pdu[5], 2));
    // CTL is known only after unmasking, so the exact minimum is checked now: 14 bytes for access,
    // 18 for control.
    const size_t mic = netMicSize(h.ctl);
    // DST and at least one transport byte besides the MIC.
    if (length < kClearBytes + 3 + mic) return NetworkDecode::TooShort;
    Bytes plain;
    if (!ccmDecrypt(cred.encryptionKey, networkNonce(type, h, ivIndex), pdu.data() + kClearBytes,
                    length - kClearBytes, mic, plain))
        return NetworkDecode::BadMic;
    // The caller's `out` is written only from here on, so a failed decode leaves it as it was.
    h.dst = uint16_t(getBe(plain.data(), 2));
    out.header = h;
    out.transport.assign(plain.begin() + 2, plain.end());
    return NetworkDecode::Ok;
}

bool ReplayCache::isNew(uint16_t src, uint32_t ivIndex, uint32_t seq) const {
    auto it = last_.find(src);
    // With the IV index on top, (6, 0) counts as newer than (5, 0xffffff). An equal value is a
    // duplicate and not new.
    const uint64_t value = uint64_t(ivIndex) << 24 | (seq & 0xffffff);
    return it == last_.end() || value > it->second;
}

void ReplayCache::forget(uint16_t first, uint16_t count) {
    // The 32-bit counter lets a range that ends at 0xffff terminate.
    for (uint32_t src = first; src < uint32_t(first) + count; ++src) last_.erase(uint16_t(src));
}

bool ReplayCache::accept(uint16_t src, uint32_t ivIndex, uint32_t seq) {
    if (!isNew(src, ivIndex, seq)) return false;
    last_[src] = uint64_t(ivIndex) << 24 | (seq & 0xffffff);
    return true;
}

}  // namespace blemesh
