// Bytes as lowercase hex text, as the messaging records hold them.
#ifndef UJO_MESSAGING_HEX_H
#define UJO_MESSAGING_HEX_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace ujomsg {

inline std::string hex(const uint8_t *data, uint32_t size) {
    static const char *kDigits = "0123456789abcdef";
    std::string out;
    out.reserve(size_t(size) * 2);
    for (uint32_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

}  // namespace ujomsg

#endif
