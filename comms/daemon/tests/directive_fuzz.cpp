// Any text as a directive document received from a proxy.
#include <cstddef>
#include <cstdint>
#include <string>

#include "talkd/MultiProcessServiceJsonHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string name;
    std::string payload;
    commsPackage::MultiProcessServiceJsonHelper::deserializeDirective(text, name, payload);
    return 0;
}
