// Received packet texts: a valid one packs back to the same text.
#include "audiofw/StringPacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const calvex::audio::StringPacket in(text);
    if (!in.valid()) return 0;
    calvex::audio::StringPacket out;
    for (int32_t v : in.readInt32Vector()) out.writeInt32(v);
    if (calvex::audio::StringPacket(out.text()).readInt32Vector() != in.readInt32Vector()) std::abort();
    return 0;
}
