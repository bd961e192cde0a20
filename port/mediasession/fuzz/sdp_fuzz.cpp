// Remote session descriptions are outside input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "port/mediasession/media_session.h"

// Passes the bytes on with their length, zeros included; the result is ignored, since only a crash
// counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    port::mediasession::AudioDescription audio;
    port::mediasession::parseAudioDescription(std::string(reinterpret_cast<const char *>(data), size), audio);
    return 0;
}
