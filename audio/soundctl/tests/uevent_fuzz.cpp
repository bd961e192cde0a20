// Kernel uevents as the aux watcher gets them.
#include "soundctl/AudioCtrl.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    audioctrl::AudioCtrl::auxHandleUevent(nullptr, reinterpret_cast<const char *>(data), static_cast<int>(size));
    return 0;
}
