// The daemon's usage answer, as any bytes the bus may carry.
#include "UsageAnswer.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    bool active = false;
    uint64_t duration = 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const int32_t result = calvex::audio::framework::parseUsageAnswer(text, &active, &duration);
    if (result != 0 && result != -38) __builtin_trap();
    if (result == -38 && text.find(':') != std::string::npos) __builtin_trap();
    return 0;
}
