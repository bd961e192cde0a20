// A fuzz input as the seekable resource without a URI that a fetcher's
// bytes are (the custom I/O path), for the engine's fuzz targets.
#ifndef LYRANT_TESTS_FUZZ_INPUT_H
#define LYRANT_TESTS_FUZZ_INPUT_H

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "lyrant/ResourceInterface.h"

namespace lyrant {
namespace fuzzing {

// FFmpeg's own readers allocate what a header claims (a 323-byte WAV whose
// RIFF INFO list claims 1.7 GB gets 1.7 GB, zeroed): the runs are about
// this library, so FFmpeg's single allocations are capped well below the
// fuzzer's memory limit, and FFmpeg says nothing.
constexpr size_t kLargestFFmpegAllocation = 256u << 20;

inline void quietFFmpeg() {
    av_log_set_level(AV_LOG_QUIET);
    av_max_alloc(kLargestFFmpegAllocation);
}

class InputResource : public ResourceInterface {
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

}  // namespace fuzzing
}  // namespace lyrant

#endif
