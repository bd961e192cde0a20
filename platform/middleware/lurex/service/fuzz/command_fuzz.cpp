// Cloud command documents from outside, received as the messaging library
// hands them over (no module running: accepted commands find nothing to
// post to and are released).
#include <cstdint>
#include <string>

#include "lurex_cloud.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string payload(reinterpret_cast<const char *>(data), size);
    const ujoMessaging_received_t message{"lurex/command/na/prod", uint32_t(payload.size()), payload.c_str()};
    lurexCommandReceive(&message, nullptr);
    return 0;
}
