/*
 * Writes and reads flat protocol-buffer messages by hand. Writer appends a key and a value for
 * each field to one byte string, while read() walks such bytes back into maps keyed by field
 * number. Zero and empty values are left out on writing, and the accessors of Fields give them
 * back as defaults.
 */
#include "ProtoFields.h"

namespace port {
namespace dreml {
namespace proto {

namespace {

constexpr uint32_t kVarint = 0;
constexpr uint32_t k64Bit = 1;
constexpr uint32_t kLengthDelimited = 2;
constexpr uint32_t k32Bit = 5;

// Takes seven bits a byte, lowest group first, until a byte without the high bit: 0xAC 0x02 gives
// 44 + (2 << 7) = 300. Fails when the bytes run out or the tenth still asks for more.
bool readVarint(const std::string& bytes, size_t& at, uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= bytes.size()) return false;
        const auto byte = static_cast<uint8_t>(bytes[at++]);
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

}  // namespace

void Writer::raw(uint64_t value) {
    while (value >= 0x80) {
        m_bytes.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    m_bytes.push_back(static_cast<char>(value));
}

Writer& Writer::varint(uint32_t field, uint64_t value) {
    if (value == 0) return *this;
    // The key holds the field number above three bits of wire type: string field 1 gives (1 << 3)
    // | 2 = 10.
    raw((static_cast<uint64_t>(field) << 3) | kVarint);
    raw(value);
    return *this;
}

Writer& Writer::text(uint32_t field, const std::string& value) {
    if (value.empty()) return *this;
    raw((static_cast<uint64_t>(field) << 3) | kLengthDelimited);
    raw(value.size());
    m_bytes += value;
    return *this;
}

bool read(const std::string& bytes, Fields& fields) {
    // Filled apart and moved out at the end, so refused bytes leave the caller's fields as they
    // were.
    Fields read;
    size_t at = 0;
    while (at < bytes.size()) {
        uint64_t tag = 0;
        if (!readVarint(bytes, at, tag) || (tag >> 3) == 0 || (tag >> 3) > UINT32_MAX) return false;
        const auto field = static_cast<uint32_t>(tag >> 3);
        uint64_t value = 0;
        switch (tag & 7) {
            case kVarint:
                if (!readVarint(bytes, at, value)) return false;
                if (read.texts.count(field)) return false;
                read.varints[field] = value;
                break;
            case kLengthDelimited:
                // Compared with what is left rather than added to the position, since a huge
                // length would overflow the sum.
                if (!readVarint(bytes, at, value) || value > bytes.size() - at) return false;
                if (read.varints.count(field)) return false;
                read.texts[field] = bytes.substr(at, static_cast<size_t>(value));
                at += static_cast<size_t>(value);
                break;
            case k64Bit:
            case k32Bit: {
                const size_t size = (tag & 7) == k64Bit ? 8 : 4;
                if (size > bytes.size() - at) return false;
                at += size;
                break;
            }
            default:
                return false;
        }
    }
    fields = std::move(read);
    return true;
}

}  // namespace proto
}  // namespace dreml
}  // namespace port
