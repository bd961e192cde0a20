// Arbitrary bytes offered to the demuxer as a media stream.
extern "C" {
#include <libavformat/avio.h>
#include <libavutil/log.h>
}

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "media/demux/Demuxer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace Media::Demuxer;
    av_log_set_level(AV_LOG_QUIET);
    size_t position = 0;
    auto resource = DemuxerResourceInterface::create(
        [&](unsigned char *buffer, int want) {
            // The position never passes the size, so the subtraction cannot wrap. At the end n is
            // 0, and the read answers 0.
            const size_t n = std::min(static_cast<size_t>(want), size - position);
            // Empty input may come with a null pointer, which memcpy must not be given even for
            // zero bytes.
            if (n > 0) std::memcpy(buffer, data + position, n);
            position += n;
            return static_cast<int>(n);
        },
        [&](long long offset, int whence) -> long long {
            if (whence == AVSEEK_SIZE) return static_cast<long long>(size);
            // Refusing targets outside the input keeps the position within the size, as the read
            // callback needs.
            if ((whence & 3) != SEEK_SET || offset < 0 || offset > static_cast<long long>(size)) return -1;
            position = static_cast<size_t>(offset);
            return offset;
        },
        [] { return true; });
    auto demuxer = DemuxerInterface::create("fuzz", "", resource);
    if (!demuxer) return 0;
    DemuxerInterface::DemuxerDataChunkPtr chunk;
    // The cap ends the run for inputs that keep producing results. The seek after the sixth chunk
    // lets later reads run from a moved position.
    for (int i = 0; i < 2000; ++i) {
        const auto result = demuxer->getDemuxedChunk(chunk, i == 10);
        if (result == DemuxerInterface::DEMUX_END_OF_STREAM || result == DemuxerInterface::DEMUX_EXIT) break;
        if (i == 5) demuxer->seekFrame(100, 0);
    }
    demuxer->getMetadata();
    return 0;
}
