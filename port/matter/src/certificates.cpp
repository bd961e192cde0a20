/*
 * Derives certificates, signed elements and keys as plain bytes from the numbers of an accessory,
 * node or fabric, so that a later step can rebuild what it expects and compare. tagged() lays down
 * a text tag and two little-endian 64-bit numbers, and sign() computes a keyed digest over such
 * bytes. No state is kept: equal inputs give equal bytes.
 */
#include "certificates.h"

#include <string>

namespace port {
namespace matter {

namespace {

void append(Bytes &out, const std::string &text) { out.insert(out.end(), text.begin(), text.end()); }

void appendLe(Bytes &out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Bytes tagged(const char *tag, uint64_t a, uint64_t b = 0) {
    Bytes out;
    append(out, tag);
    appendLe(out, a, 8);
    appendLe(out, b, 8);
    return out;
}

uint64_t accessoryId(const Commissionable &accessory) {
    // Vendor 0x1234, product 0x5678 and discriminator 0x0ABC pack into 0x123456780ABC.
    return (uint64_t{accessory.vendorId} << 32) | (uint64_t{accessory.productId} << 16) | accessory.discriminator;
}

}  // namespace

Bytes sign(const Bytes &data, uint64_t key) {
    constexpr uint64_t kOffset = 14695981039346656037ull;
    constexpr uint64_t kPrime = 1099511628211ull;
    constexpr int kWords = 4;
    Bytes out;
    for (int word = 0; word < kWords; ++word) {
        // An FNV-1a pass for each word; the word number in the top byte of the start value keeps
        // the four 8-byte results apart.
        uint64_t hash = kOffset ^ key ^ (static_cast<uint64_t>(word) << 56);
        for (uint8_t byte : data) hash = (hash ^ byte) * kPrime;
        appendLe(out, hash, 8);
    }
    return out;
}

Bytes dacChain(const Commissionable &accessory) { return tagged("DAC", accessoryId(accessory)); }
Bytes paiChain(const Commissionable &accessory) { return tagged("PAI", accessory.vendorId); }

Bytes attestationElements(const Commissionable &accessory, const Bytes &nonce) {
    Bytes out = tagged("ATT", accessoryId(accessory));
    out.insert(out.end(), nonce.begin(), nonce.end());
    return out;
}

Bytes csrElements(uint64_t node, const Bytes &nonce) {
    Bytes out = tagged("CSR", node);
    out.insert(out.end(), nonce.begin(), nonce.end());
    return out;
}

Bytes rootCertificate(uint64_t fabric) { return tagged("RCAC", fabric); }
Bytes intermediateCertificate(uint64_t fabric) { return tagged("ICAC", fabric); }
Bytes operationalCertificate(uint64_t fabric, uint64_t node) { return tagged("NOC", fabric, node); }

Bytes identityProtectionKey(uint64_t fabric) {
    Bytes key = sign(tagged("IPK", fabric), fabric);
    key.resize(16);
    return key;
}

Bytes datasetExtendedPanId(const Bytes &dataset) {
    constexpr uint8_t kExtendedPanId = 0x02;
    constexpr uint8_t kLength = 8;
    // Steps from element to element by type, length and value. 02 08 and eight bytes yield those
    // eight; a length reaching past the end gives up on the whole dataset.
    for (size_t at = 0; at + 2 <= dataset.size();) {
        const uint8_t type = dataset[at];
        const size_t length = dataset[at + 1];
        if (at + 2 + length > dataset.size()) return {};
        if (type == kExtendedPanId && length == kLength)
            return Bytes(dataset.begin() + at + 2, dataset.begin() + at + 2 + length);
        at += 2 + length;
    }
    return {};
}

}  // namespace matter
}  // namespace port
