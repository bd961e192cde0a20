// Base64 texts come from the network: decoding must stay inside the
// caller's buffer, sized by DecodedLength.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hearthbase/Digests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int length = Base64::DecodedLength(text);
    if (length < 0) {
        __builtin_trap();
    }
    std::vector<unsigned char> exact(static_cast<size_t>(length) + 1);
    Base64::Decode(text, exact.data() + 1, static_cast<unsigned int>(length));  // exact size, no slack
    if (length > 0) {
        std::vector<unsigned char> small(static_cast<size_t>(length) - 1);
        if (Base64::Decode(text, small.data(), static_cast<unsigned int>(small.size()))) {
            __builtin_trap();
        }
    }
    return 0;
}
