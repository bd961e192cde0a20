// An ICY radio body split into chunks: the first byte picks the interval,
// the second the chunk size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/common/MediaConfig.h"
#include "media/network/IcyMetadataFilterSink.h"

namespace {
struct NullSink : Media::Network::DownloadManager::Sink {
    bool onContentTypeHeader(const Media::Network::ContentTypeHeader &) override { return true; }
    bool shouldUnpauseDownload() override { return true; }
    bool isReadyToWrite(bool) override { return true; }
    bool writeChunk(const std::vector<char> &) override { return true; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Two bytes are needed for the settings; the stream itself starts at the third.
    if (size < 2) return 0;
    static const auto config = Media::Common::MediaConfigBuilder("fuzz", "").build();
    NullSink sink;
    // The interval is 0 to 63, so zero, which forwards everything unfiltered, is covered too.
    Media::Network::IcyMetadataFilterSink filter(config, data[0] % 64, &sink, [](const std::map<std::string, std::string> &) {});
    // Adding one gives 1 to 32; a chunk of zero would keep the loop from advancing.
    const size_t chunk = data[1] % 32 + 1;
    for (size_t p = 2; p < size; p += chunk) {
        // Shortens the last chunk: with size 10 and chunk 3 the pieces are 2-5, 5-8 and 8-10.
        const size_t end = std::min(size, p + chunk);
        filter.writeChunk(std::vector<char>(data + p, data + end));
    }
    return 0;
}
