// Asynchronous request buffers arrive from other processes: whatever their
// header lengths claim, parsing must stay inside the buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "hearthbase/MipcConnector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes, so a read past the end is caught.
    std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
    if (size > 0) {
        std::memcpy(copy.get(), data, size);
    }
    smarthome::AsyncRequestBuffer parsed;
    if (smarthome::AsyncRequestBuffer::parse(size == 0 ? nullptr : copy.get(), static_cast<unsigned int>(size),
                                             &parsed)) {
        volatile size_t sum = parsed.requester.size() + parsed.responseProperty.size();
        for (unsigned int i = 0; i < parsed.payloadSize; ++i) {
            sum = sum + static_cast<unsigned char>(parsed.payload[i]);
        }
        auto rebuilt = smarthome::AsyncRequestBuffer::build(parsed.requester, parsed.responseProperty, parsed.payload,
                                                            parsed.payloadSize);
        if (rebuilt.size() != size) {
            __builtin_trap();
        }
    }
    return 0;
}
