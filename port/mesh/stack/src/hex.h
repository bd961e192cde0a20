// Hex text for keys, addresses and PDUs in commands, logs and tests.
#ifndef BLEMESH_HEX_H
#define BLEMESH_HEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace blemesh {

std::string toHex(const uint8_t *data, size_t length);
template <typename C>
std::string toHex(const C &bytes) {
    return toHex(bytes.data(), bytes.size());
}
// False for odd length or a character that is not a hex digit.
bool fromHex(const std::string &text, std::vector<uint8_t> &out);

}  // namespace blemesh

#endif
