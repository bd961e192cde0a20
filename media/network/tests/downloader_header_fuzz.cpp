// Response header lines, status lines included, as a server sends them to
// the audio downloader; one line per input line.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "media/network/AudioDownloader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Media::Sourcer::AudioDownloader downloader(nullptr);
    std::istringstream lines(std::string(reinterpret_cast<const char *>(data), size));
    std::string line;
    while (std::getline(lines, line)) {
        line += "\r\n";
        if (Media::Sourcer::AudioDownloader::curlHeaderCallback(&line[0], 1, line.size(), &downloader) == 0) break;
    }
    return 0;
}
