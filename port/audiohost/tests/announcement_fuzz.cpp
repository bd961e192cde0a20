// The mixer-end readers of stream-info files and the multi-channel set-up
// line, on arbitrary bytes.
#include "port/audiohost/Announcements.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    port::audiohost::StreamAnnouncement info;
    port::audiohost::parseStreamAnnouncement(text, info);
    port::audiohost::MultiChannelSetup setup;
    port::audiohost::parseMultiChannelSetup(text, setup);
    return 0;
}
