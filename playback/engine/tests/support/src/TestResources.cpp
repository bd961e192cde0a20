/*
 * Serves bytes from memory through the read and seek contract of FFmpeg's I/O callbacks.
 * FileFetcher loads a whole file into a ByteCursor when it is built and passes reads and seeks on
 * to it, unless it was told to fail them. The cursor's mutex keeps its position consistent across
 * threads.
 */
#include "lyrant/testing/TestResources.h"

extern "C" {
#include <libavformat/avio.h>
}

#include <cstdio>
#include <cstring>

#include "lyrant/testing/MediaFixtures.h"

namespace lyrant {
namespace testing {

int32_t ByteCursor::read(uint8_t *buffer, int32_t capacity) {
    std::lock_guard<std::mutex> guard(mMutex);
    // The end of the data and a capacity of zero or less both read as 0 bytes.
    if (capacity <= 0 || mPosition >= mBytes.size()) return 0;
    const size_t count = std::min(static_cast<size_t>(capacity), mBytes.size() - mPosition);
    std::memcpy(buffer, mBytes.data() + mPosition, count);
    mPosition += count;
    return static_cast<int32_t>(count);
}

int64_t ByteCursor::seek(int64_t offset, int32_t whence) {
    std::lock_guard<std::mutex> guard(mMutex);
    if (!mSeeks) return -1;
    const auto size = static_cast<int64_t>(mBytes.size());
    // AVSEEK_FORCE is a flag that may be combined with the mode, so it is removed before the mode
    // is compared.
    whence &= ~AVSEEK_FORCE;
    // A size query returns the length and leaves the position alone.
    if (whence == AVSEEK_SIZE) return size;
    int64_t target = offset;
    if (whence == SEEK_CUR) target += static_cast<int64_t>(mPosition);
    if (whence == SEEK_END) target += size;
    // A target equal to the size is allowed and makes the next read return 0. A refused seek does
    // not move the position.
    if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) || target < 0 || target > size) return -1;
    mPosition = static_cast<size_t>(target);
    return target;
}

FileFetcher::FileFetcher(std::weak_ptr<AudioFetcherObserver> observer, std::string path, bool seekable,
                         bool failReads)
    : AudioFetcher(observer, "test-source", "test-player", REPEAT_STRATEGY_DEFAULT, false, 0, 0, 0),
      mObserverCopy(observer),
      mPath(std::move(path)),
      mSeekable(seekable),
      mFailReads(failReads),
      mCursor(readFile(mPath)) {}

std::shared_ptr<AudioFetcher> FileFetcher::clone() {
    // The clone reads the file again and has its own cursor, so it does not share this fetcher's
    // position.
    return std::make_shared<FileFetcher>(mObserverCopy, mPath, mSeekable, mFailReads);
}

int32_t FileFetcher::readData(uint8_t *buffer, int32_t capacity) {
    if (mFailReads) return -1;
    return mCursor.read(buffer, capacity);
}

int64_t FileFetcher::seekTo(int64_t offset, int32_t whence) {
    if (mFailReads) return -1;
    return mCursor.seek(offset, whence);
}

}  // namespace testing
}  // namespace lyrant
