// A parcel from a peer, read value by value in an order its own bytes
// choose, as a server reads requests and a client replies.
#include <cstdint>
#include <string>
#include <utility>

#include "tidyipc/BinaryParcel.h"

using tidyipc::BinaryParcel;
using tidyipc::Codec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    BinaryParcel parcel;
    parcel.buffer.assign(data, data + size);
    try {
        while (parcel.remaining() > 0) {
            uint8_t op = 0;
            parcel.readRaw(1, &op);
            switch (op % 7) {
            case 0: { std::string s; parcel.readString(s); break; }
            case 1: { int32_t v; Codec<int32_t>::read(parcel, v); break; }
            case 2: { int64_t v; Codec<int64_t>::read(parcel, v); break; }
            case 3: { bool v; Codec<bool>::read(parcel, v); break; }
            case 4: { const char *s = parcel.readString(); (void)s; break; }
            case 5: { std::pair<std::string, int32_t> v; Codec<std::pair<std::string, int32_t>>::read(parcel, v); break; }
            default: { uint32_t v; Codec<uint32_t>::read(parcel, v); break; }
            }
        }
    } catch (...) {
        // Every malformed parcel ends in one of the parcel's exceptions.
    }
    return 0;
}
