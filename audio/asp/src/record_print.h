// The print lines of the configuration records: the member name, an equals
// sign and the value, through the front end's trace line.
#ifndef VOXDSP_RECORD_PRINT_H
#define VOXDSP_RECORD_PRINT_H

#include <cstdint>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace print {

constexpr int kFine = 15;    // "%0.15f"
constexpr int kPlain = 6;    // "%f"
constexpr int kFour = 4;     // "%.4f"
constexpr int kFive = 5;     // "%0.5f"
constexpr int kTwo = 2;      // "%.2f"

inline void header(const char *text) { vizivOraLog("%s", text); }
inline void field(const char *name, int32_t value) { vizivOraLog("%-22s = %d\n", name, value); }
inline void field(const char *name, bool value) { vizivOraLog("%-22s = %d\n", name, value ? 1 : 0); }
inline void field(const char *name, float value, int precision) {
    vizivOraLog("%-22s = %.*f\n", name, precision, static_cast<double>(value));
}
inline void pointer(const char *name, const void *value) {
    vizivOraLog("%-22s = %08lx\n", name, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(value)));
}

}  // namespace print
}  // namespace voxdsp

#endif
