// Reading hex sample values in the stack's tests.
#ifndef BLEMESH_TESTS_SAMPLE_DATA_H
#define BLEMESH_TESTS_SAMPLE_DATA_H

#include <stdexcept>
#include <string>

#include "hex.h"
#include "mesh_crypto.h"

namespace blemesh {
namespace test {

inline Bytes hex(const std::string &text) {
    Bytes out;
    if (!fromHex(text, out)) throw std::invalid_argument("bad hex: " + text);
    return out;
}

inline Key key(const std::string &text) {
    const Bytes b = hex(text);
    if (b.size() != 16) throw std::invalid_argument("not a key: " + text);
    Key k{};
    std::copy(b.begin(), b.end(), k.begin());
    return k;
}

}  // namespace test
}  // namespace blemesh

#endif
