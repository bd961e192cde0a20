// Arbitrary bytes offered to the demuxer as a fetcher's resource: opened,
// read to the end with a seek on the way, its facts and tags asked for.
extern "C" {
#include <libavformat/avio.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lyrant/AVDemuxerDelegate.h"

namespace {

constexpr int kMostChunks = 2000;
constexpr int kSeekAt = 5;
// FFmpeg's own readers allocate what a header claims (a 323-byte WAV whose
// RIFF INFO list claims 1.7 GB gets 1.7 GB, zeroed): the run is about this
// library, so FFmpeg's single allocations are capped well below the
// fuzzer's memory limit.
constexpr size_t kLargestFFmpegAllocation = 256u << 20;

// The input as a seekable resource without a URI (the custom I/O path).
class InputResource : public lyrant::ResourceInterface {
public:
    InputResource(const uint8_t *data, size_t size) : mData(data), mSize(static_cast<int64_t>(size)) {}
    int32_t readData(uint8_t *buffer, int32_t capacity) override {
        const int64_t count = std::min<int64_t>(capacity, mSize - mPosition);
        if (count <= 0) return 0;
        std::memcpy(buffer, mData + mPosition, static_cast<size_t>(count));
        mPosition += count;
        return static_cast<int32_t>(count);
    }
    int64_t seekTo(int64_t offset, int32_t whence) override {
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE) return mSize;
        const int64_t base = whence == SEEK_CUR ? mPosition : whence == SEEK_END ? mSize : 0;
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
        if (offset > mSize || offset < -mSize || base + offset < 0 || base + offset > mSize) return -1;
        mPosition = base + offset;
        return mPosition;
    }
    std::string getUri() override { return ""; }
    bool isSeekable() override { return true; }
    void setSourceBitrate(uint32_t) override {}

private:
    const uint8_t *mData;
    int64_t mSize;
    int64_t mPosition = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    av_log_set_level(AV_LOG_QUIET);
    av_max_alloc(kLargestFFmpegAllocation);
    auto demuxer = lyrant::AVDemuxerDelegate::create(std::make_shared<lyrant::TrackInformation>("fuzz", "1"),
                                                     std::make_shared<InputResource>(data, size),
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
        demuxer->releaseChunk(chunk);
        if (i == kSeekAt) demuxer->seekFrame(100, 0);
    }
    demuxer->getMetadata();
    demuxer->updatedMetadata();
    demuxer->getDurationMs();
    uint8_t *configuration = nullptr;
    uint32_t length = 0;
    if (demuxer->getConfigurationData(configuration, length)) std::free(configuration);
    return 0;
}
