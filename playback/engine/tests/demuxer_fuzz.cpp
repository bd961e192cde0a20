// Arbitrary bytes offered to the demuxer as a fetcher's resource: opened,
// read to the end with a seek on the way, its facts and tags asked for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "lyrant/AVDemuxerDelegate.h"

namespace {

// Ends the loop even for a stream that never reports its end.
constexpr int kMostChunks = 2000;
// The turn in which the read gets its flag set and a seek follows.
constexpr int kSeekAt = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    lyrant::fuzzing::quietFFmpeg();
    auto demuxer = lyrant::AVDemuxerDelegate::create(std::make_shared<lyrant::TrackInformation>("fuzz", "1"),
                                                     std::make_shared<lyrant::fuzzing::InputResource>(data, size),
                                                     std::make_shared<lyrant::AVWrapper>());
    if (!demuxer) return 0;
    std::shared_ptr<lyrant::DemuxerDataChunk> chunk;
    for (int i = 0; i < kMostChunks; ++i) {
        const int32_t result = demuxer->getDemuxedChunk(chunk, i == kSeekAt);
        if (result == lyrant::DemuxerDelegateInterface::DEMUX_END_OF_FILE ||
            result == lyrant::DemuxerDelegateInterface::DEMUX_EXIT ||
            result == lyrant::DemuxerDelegateInterface::DEMUX_ERROR) {
            break;
        }
        // Runs for any result that does not end the loop, and before the seek, so no chunk from
        // the old position is still held then.
        demuxer->releaseChunk(chunk);
        if (i == kSeekAt) demuxer->seekFrame(100, 0);
    }
    // Asked after reading and seeking, when the demuxer's state has moved furthest from its start.
    // The answers are dropped: the calls only have to return.
    demuxer->getMetadata();
    demuxer->updatedMetadata();
    demuxer->getDurationMs();
    uint8_t *configuration = nullptr;
    uint32_t length = 0;
    // On success the bytes belong to the caller and are released with free(), not delete[]. On
    // failure there is nothing to release.
    if (demuxer->getConfigurationData(configuration, length)) std::free(configuration);
    return 0;
}
