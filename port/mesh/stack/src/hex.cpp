/*
 * Converts bytes to lower-case hex and back, accepting either case on input.
 */
#include "hex.h"

namespace blemesh {
namespace {

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string toHex(const uint8_t *data, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0x0f]);
    }
    return out;
}

// Decodes into a local vector and swaps at the end, so out keeps its old content on failure. "3F"
// gives 3 << 4 | 15 = 63, and empty text succeeds with no bytes.
bool fromHex(const std::string &text, std::vector<uint8_t> &out) {
    if (text.size() % 2) return false;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]);
        const int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(uint8_t(hi << 4 | lo));
    }
    out.swap(bytes);
    return true;
}

}  // namespace blemesh
