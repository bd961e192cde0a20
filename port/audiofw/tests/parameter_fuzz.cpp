// Received parameter texts: what a record serializes reads back the same.
#include "audiofw/Parameter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using calvex::audio::utils::Parameter;
    const Parameter in(std::string(reinterpret_cast<const char *>(data), size));
    const std::string text = in.serialize();
    const Parameter again(text);
    if (again.serialize() != text || again.size() != in.size()) std::abort();
    int32_t value = 0;
    (void)in.peekInt("VolumeLevel", &value);
    return 0;
}
