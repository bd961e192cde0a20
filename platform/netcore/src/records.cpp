#include "netsvc_internal.h"

#include <cstring>

namespace netcore {

uint32_t readU32(const void *p) {
    const auto *b = static_cast<const uint8_t *>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void writeU32(void *p, uint32_t v) {
    auto *b = static_cast<uint8_t *>(p);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

void encodeIf(const ujoNetSvc_intf_t &rec, uint8_t *out) {
    std::memset(out, 0, kIfRecordSize);
    writeU32(out, rec.type);
    std::memcpy(out + 4, rec.name, kIfNameSize);
    out[4 + kIfNameSize - 1] = 0;
    out[20] = rec.if_id;
    out[21] = rec.priority;
}

ujoNetSvc_intf_t decodeIf(const uint8_t *in) {
    ujoNetSvc_intf_t rec{};
    rec.type = readU32(in);
    std::memcpy(rec.name, in + 4, kIfNameSize);
    rec.name[kIfNameSize - 1] = 0;
    rec.if_id = in[20];
    rec.priority = in[21];
    return rec;
}

}  // namespace netcore
