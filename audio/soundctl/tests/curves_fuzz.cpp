// The volume curves reader on arbitrary documents.
#include "VolumeCurves.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    audioctrl::VolumeCurves curves;
    audioctrl::ParseVolumeCurves(reinterpret_cast<const char *>(data), size, curves);
    return 0;
}
