#include <stddef.h>
#include <stdint.h>

#include "wlancore/UEventHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The handler reads at most 511 bytes of a message, zero-terminated.
    char message[512] = {};
    const size_t length = size < sizeof message - 1 ? size : sizeof message - 1;
    for (size_t i = 0; i < length; ++i) message[i] = char(data[i]);
    wlan::thermalStateOf(message, length);
    return 0;
}
