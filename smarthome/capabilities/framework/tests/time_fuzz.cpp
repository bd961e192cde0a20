// Timestamps are read back from device reports and stored texts: any bytes
// give a time or a refusal, and a time renders again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "traitkit/OrlinPropertySchema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    smarthome::CapTimePoint time;
    if (smarthome::OrlinPropertySchema::getTimeFromString(text, time)) {
        smarthome::OrlinPropertySchema::getRfc3339Timestamp(time);
    }
    return 0;
}
