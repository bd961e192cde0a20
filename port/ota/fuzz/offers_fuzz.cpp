// Offers documents as the software-update stand-in reads them from its file.
#include <cstddef>
#include <cstdint>

#include "ujo_ota.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ujoOta_countOffers(reinterpret_cast<const char *>(data), size);
    return 0;
}
