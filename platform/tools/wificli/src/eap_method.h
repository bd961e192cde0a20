// The EAP method of a profile record, as the operator's words name it.
#ifndef WIFICLI_EAP_METHOD_H
#define WIFICLI_EAP_METHOD_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wificli {

constexpr size_t kOffEapMethod = 224;
constexpr size_t kOffEapPhase2 = 228;
constexpr uint32_t kEapPeap = 1;
constexpr uint32_t kEapTls = 2;
constexpr uint32_t kPhase2Mschapv2 = 1;

inline void putEapWord(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Sets the method "tls" or "peap" (with MSCHAPv2 inside) in the record;
// false for any other name, the record unchanged.
inline bool setEapMethod(uint8_t *profile, const char *method) {
    if (std::strcmp(method, "tls") == 0) {
        putEapWord(profile + kOffEapMethod, kEapTls);
        return true;
    }
    if (std::strcmp(method, "peap") == 0) {
        putEapWord(profile + kOffEapMethod, kEapPeap);
        putEapWord(profile + kOffEapPhase2, kPhase2Mschapv2);
        return true;
    }
    return false;
}

}  // namespace wificli

#endif
