// The recording is a file other programs read back.
#include <cstddef>
#include <cstdint>

#include "port/led/led_recording.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    port::led::decodeRecording(data, size);
    return 0;
}
