// A payload from a peer, read parameter by parameter the way handlers read
// requests and events.
#include <cstdint>
#include <string>
#include <vector>

#include "ujo_log.h"
#include "vantorutil/VipcPayload.h"

using corvane::util::VipcPayload;

// Feeds arbitrary bytes to VipcPayload as one received message and pulls parameters off it, with
// the log level set once before the first input.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ujoLog_setLevel(9);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    VipcPayload payload(bytes.data(), static_cast<unsigned int>(bytes.size()), "fuzz");
    for (int i = 0; i < 64; ++i) {
        int number;
        std::string text;
        std::vector<unsigned char> block;
        // A getter that succeeds ends the round; the loop stops once all three fail or after 64
        // rounds.
        if (payload.getIntParam(number)) continue;
        if (payload.getStringParam(text)) continue;
        if (payload.getCharVectorParam(block)) continue;
        break;
    }
    VipcPayload copy(payload);
    return 0;
}
