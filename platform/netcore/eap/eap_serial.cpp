/*
 * Turns an enterprise Wi-Fi profile into a flat byte block and back, cutting long blocks into
 * pieces for transport. On the sending side serialize() builds the block and fragment() passes it
 * on, whole or in numbered pieces. On the receiving side synthesize() looks at the first element:
 * a profile goes straight to rebuild(), while a fragment goes through the Reassembler, whose state
 * lasts between calls, until the block is complete. Both directions share the element layout of
 * element() and readElement(), so a change to one needs the same change to the other.
 */
#include "eap_serial.h"

#include "ujo_log.h"

#include <cstring>

namespace netcore {
namespace eap {
namespace {

constexpr const char *kTag = "ujo_wifi";
constexpr const char *kMod = "UjoWifiEap";
constexpr int kInvalid = -11;
// Not a failure: the piece was accepted and the block still lacks others.
constexpr int kMore = -2801;

uint32_t getU32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putU32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Fields are masked, not checked, so callers must keep number and count within 15 and length
// within kMaxData. Number 1, count 3 and length 100 give 0x6431.
uint32_t header(uint32_t number, uint32_t count, uint32_t length) {
    return (number & 0xF) | (count & 0xF) << 4 | (length & kMaxData) << 8;
}

void element(std::vector<uint8_t> &out, uint32_t type, uint32_t number, uint32_t count, const uint8_t *data,
             uint32_t length) {
    putU32(out, type);
    putU32(out, header(number, count, length));
    // An empty item has just its header, and its data pointer may be null.
    if (length) out.insert(out.end(), data, data + length);
}

struct Element {
    uint32_t type;
    uint32_t number;
    uint32_t count;
    uint32_t length;
    // Points into the block that was parsed; nothing is copied.
    const uint8_t *data;
};

// The element at `at`; false when its header or data would run past the
// end, or its header's top bits are set.
bool readElement(const uint8_t *block, size_t size, size_t at, Element &e) {
    // Needs `at` to be no greater than `size`, or the unsigned subtraction would wrap. Callers
    // start at 0 and advance only over elements already checked.
    if (size - at < kHeaderSize) return false;
    const uint32_t word = getU32(block + at + 4);
    if (word >> 22) return false;
    e.type = getU32(block + at);
    e.number = word & 0xF;
    e.count = (word >> 4) & 0xF;
    e.length = (word >> 8) & kMaxData;
    // Compared as remaining room, which cannot wrap after the header check above.
    if (size - at - kHeaderSize < e.length) return false;
    e.data = block + at + kHeaderSize;
    return true;
}

// Walks the elements once, collecting pointers, and delivers only after the whole profile has
// proved consistent, so a bad block never yields a partial one.
int rebuild(const uint8_t *block, size_t size, const std::function<void(const Profile &)> &deliver) {
    Profile profile;
    size_t at = 0;
    size_t items = 0;
    uint32_t caCount = 0;
    while (at < size) {
        Element e{};
        if (!readElement(block, size, at, e)) {
            ujoLog_log(0, 4, kTag, "%s: element at %zu runs past the block of %zu bytes", kMod, at, size);
            return kInvalid;
        }
        at += kHeaderSize + e.length;
        if (e.type == kTypeProfile) {
            // A second fixed part is refused, as is one of any other size, because readers of
            // Profile::fixed rely on kFixedSize bytes.
            if (profile.fixed || e.length != kFixedSize) return kInvalid;
            profile.fixed = e.data;
        } else if (e.type == kTypeCaCert) {
            // Certificates come numbered in order, all with one count.
            if (!profile.fixed || items || e.count == 0 || e.number != profile.caCerts.size() ||
                (caCount && e.count != caCount)) {
                ujoLog_log(0, 4, kTag, "%s: Could not synthesize CA list", kMod);
                return kInvalid;
            }
            caCount = e.count;
            profile.caCerts.push_back(Item{e.length, e.data});
        } else if (items < 4 && e.type == kItemTypes[items]) {
            if (!profile.fixed) return kInvalid;
            profile.items[items++] = Item{e.length, e.data};
        } else {
            break;  // the walk ends at an element of another kind
        }
    }
    // Also catches a certificate list that stopped short or ran over: two certificates that each
    // announce a count of 3 are refused here.
    if (!profile.fixed || items != 4 || profile.caCerts.size() != caCount) return kInvalid;
    if (deliver) deliver(profile);
    return 0;
}

}  // namespace

std::vector<uint8_t> serialize(const Profile &profile) {
    // The certificate limit comes from the 4-bit count in the header, which could not represent
    // 16.
    if (!profile.fixed || profile.caCerts.size() > kMaxCaCerts) return {};
    for (const Item &c : profile.caCerts)
        if (c.length > kMaxData || (c.length && !c.data)) return {};
    for (const Item &i : profile.items)
        if (i.length > kMaxData || (i.length && !i.data)) return {};
    std::vector<uint8_t> out;
    // The order written here, fixed part, certificates, then items in kItemTypes order, is the one
    // rebuild() demands.
    element(out, kTypeProfile, 0, 0, profile.fixed, kFixedSize);
    const uint32_t count = static_cast<uint32_t>(profile.caCerts.size());
    for (uint32_t n = 0; n < count; ++n)
        element(out, kTypeCaCert, n, count, profile.caCerts[n].data, profile.caCerts[n].length);
    for (size_t k = 0; k < 4; ++k) element(out, kItemTypes[k], 0, 0, profile.items[k].data, profile.items[k].length);
    return out;
}

int fragment(const std::vector<uint8_t> &block, const std::function<int(const uint8_t *, size_t)> &send) {
    // The size compared includes the element headers inside the block. One of 16382 bytes still
    // goes whole; 16383 bytes are cut into pieces of 16376 and 7.
    if (block.size() < kMaxData) return send(block.data(), block.size());
    // Rounds up: 40000 bytes need 3 pieces, of 16376, 16376 and 7248 bytes.
    const size_t pieces = (block.size() + kMaxPiece - 1) / kMaxPiece;
    if (pieces > kMaxFragments) return kInvalid;
    std::vector<uint8_t> buffer;
    buffer.reserve(kHeaderSize + kMaxData);
    for (size_t n = 0; n < pieces; ++n) {
        const size_t start = n * kMaxPiece;
        const uint32_t length = static_cast<uint32_t>(std::min<size_t>(kMaxPiece, block.size() - start));
        buffer.clear();
        element(buffer, kTypeFragment, static_cast<uint32_t>(n), static_cast<uint32_t>(pieces), block.data() + start,
                length);
        const int rc = send(buffer.data(), buffer.size());
        if (rc != 0) return rc;
    }
    return 0;
}

int Reassembler::add(uint32_t number, uint32_t count, const uint8_t *data, size_t length,
                     std::vector<uint8_t> &complete) {
    if (count == 0) {
        ujoLog_log(0, 4, kTag, "%s: Incorrect fragment count %d", kMod, int(count));
        return kInvalid;
    }
    if (number >= count) {
        ujoLog_log(0, 4, kTag, "%s: Incorrect current fragment number %d, out of %d fragment(s)", kMod, int(number),
                   int(count));
        return kInvalid;
    }
    // Number 0 always starts a new block, so a sender that gave up halfway can begin again and the
    // old partial data is dropped.
    if (number == 0) {
        block_.clear();
        next_ = 0;
        count_ = count;
    }
    if (number != next_ || count != count_) {
        // A piece out of order would corrupt the block: start again.
        block_.clear();
        next_ = 0;
        count_ = 0;
        return kInvalid;
    }
    block_.insert(block_.end(), data, data + length);
    // With a count of 3, numbers 0 and 1 return kMore and number 2 completes the block.
    if (++next_ < count_) return kMore;
    // The swap hands the bytes over without copying; clearing then drops whatever the caller's
    // vector held before.
    complete.swap(block_);
    block_.clear();
    next_ = 0;
    count_ = 0;
    return 0;
}

int synthesize(const uint8_t *block, size_t size, Reassembler &reassembler,
               const std::function<void(const Profile &)> &deliver) {
    Element first{};
    if (!block || !readElement(block, size, 0, first)) return kInvalid;
    if (first.type == kTypeFragment) {
        std::vector<uint8_t> whole;
        const int rc = reassembler.add(first.number, first.count, first.data, first.length, whole);
        // Passes on kMore as well as errors, so a caller must tell the two apart.
        if (rc != 0) return rc;
        Element inner{};
        // A fragment's block is a profile: fragments do not nest.
        if (!readElement(whole.data(), whole.size(), 0, inner) || inner.type != kTypeProfile) return kInvalid;
        // The delivered profile points into `whole`, which is destroyed on return, so `deliver`
        // must copy whatever it wants to keep.
        return rebuild(whole.data(), whole.size(), deliver);
    }
    if (first.type == kTypeProfile) return rebuild(block, size, deliver);
    ujoLog_log(0, 4, kTag, "%s: Could not synthesize %02X type. Reason - type is not supported.", kMod, first.type);
    return kInvalid;
}

}  // namespace eap
}  // namespace netcore
