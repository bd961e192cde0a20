// Byte sources of the tests: a fetcher over a file's bytes (served through
// FetcherResource, the custom I/O path), a resource FFmpeg opens by its URI,
// and a resource over bytes in memory.
#ifndef LYRANT_TESTING_TEST_RESOURCES_H
#define LYRANT_TESTING_TEST_RESOURCES_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "lyrant/AudioFetcher.h"
#include "lyrant/ResourceInterface.h"

namespace lyrant {
namespace testing {

// Reads and seeks over a byte string with the meanings of FFmpeg's I/O
// callbacks (AVSEEK_SIZE included).
class ByteCursor {
public:
    // `seeks`: false for a stream that can only be read on (every seek and
    // the size query fail).
    explicit ByteCursor(std::string bytes, bool seeks = true) : mBytes(std::move(bytes)), mSeeks(seeks) {}
    int32_t read(uint8_t *buffer, int32_t capacity);
    int64_t seek(int64_t offset, int32_t whence);

private:
    std::mutex mMutex;
    std::string mBytes;
    bool mSeeks;
    size_t mPosition = 0;
};

class FileFetcher : public AudioFetcher {
public:
    // `failReads`: every read fails, as a broken connection's would.
    FileFetcher(std::weak_ptr<AudioFetcherObserver> observer, std::string path, bool seekable = true,
                bool failReads = false);

    std::shared_ptr<AudioFetcher> clone() override;
    int32_t readData(uint8_t *buffer, int32_t capacity) override;
    int64_t seekTo(int64_t offset, int32_t whence) override;
    bool isSeekable() override { return mSeekable; }
    bool isSeekableMidPlayback() override { return mSeekable; }
    void setSourceBitrate(uint32_t bitsPerSecond) override { mBitrate = bitsPerSecond; }
    uint32_t sourceBitrate() const { return mBitrate; }
    using AudioFetcher::maybeFetchComplete;
    using AudioFetcher::maybeFetchStarted;

private:
    std::weak_ptr<AudioFetcherObserver> mObserverCopy;
    std::string mPath;
    bool mSeekable;
    bool mFailReads;
    ByteCursor mCursor;
    std::atomic<uint32_t> mBitrate{0};
};

// A resource FFmpeg opens by its URI (the file's path).
class UriResource : public ResourceInterface {
public:
    explicit UriResource(std::string path, bool seekable = true) : mPath(std::move(path)), mSeekable(seekable) {}
    int32_t readData(uint8_t *, int32_t) override { return 0; }
    int64_t seekTo(int64_t, int32_t) override { return -1; }
    std::string getUri() override { return mPath; }
    bool isSeekable() override { return mSeekable; }
    void setSourceBitrate(uint32_t) override {}

private:
    std::string mPath;
    bool mSeekable;
};

class MemoryResource : public ResourceInterface {
public:
    // `seekable` is what the resource answers; `seeks` whether its byte
    // position can move at all.
    explicit MemoryResource(std::string bytes, bool seekable = true, bool seeks = true)
        : mCursor(std::move(bytes), seeks), mSeekable(seekable) {}
    int32_t readData(uint8_t *buffer, int32_t capacity) override { return mCursor.read(buffer, capacity); }
    int64_t seekTo(int64_t offset, int32_t whence) override { return mCursor.seek(offset, whence); }
    std::string getUri() override { return ""; }
    bool isSeekable() override { return mSeekable; }
    void setSourceBitrate(uint32_t) override {}

private:
    ByteCursor mCursor;
    bool mSeekable;
};

}  // namespace testing
}  // namespace lyrant

#endif
