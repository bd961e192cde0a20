/*
 * Reads a shared std::istream under mMutex and counts positions from mStart, the place where the
 * stream stood when the first fetcher was made. The first read moves to that start unless a seekTo
 * came before it. A time offset cannot be turned into a byte here, so setFetchOffset stores it and
 * startFetch hands it to the observer. Reports go out after the mutex is released, so an observer
 * may call back into seekTo.
 */
#include "lyrant/audioFetchers/IStreamAudioFetcher.h"

#include <cstdio>

#include "lyrant/Log.h"

extern "C" {
#include <libavformat/avio.h>
}

namespace lyrant {
namespace audioFetchers {

namespace {

const char *const kComponent = "IStreamAudioFetcher";
const char *const kReadFailedMetric = "IStreamAudioFetcher.readFailed";

// tellg() also gives -1 on a stream that has already failed, so such a stream counts as not
// seekable.
bool canSeek(std::istream &stream) { return stream.tellg() != std::streampos(-1); }

std::streampos startOf(std::istream &stream) {
    const auto at = stream.tellg();
    return at == std::streampos(-1) ? std::streampos(0) : at;
}

}  // namespace

// `stream` is copied, not moved, into the first argument: the others still look at it, and the
// order in which arguments are evaluated is not fixed.
IStreamAudioFetcher::IStreamAudioFetcher(std::shared_ptr<std::istream> stream, bool repeat, const std::string &sourceId,
                                         const std::string &playerName, std::weak_ptr<AudioFetcherObserver> observer,
                                         std::shared_ptr<MetricsDelegate> metrics)
    : IStreamAudioFetcher(stream, stream ? startOf(*stream) : std::streampos(0), stream && canSeek(*stream), repeat,
                          sourceId, playerName, std::move(observer), std::move(metrics)) {}

// Takes the start and seekability as given. A clone must get them from its source, because
// measuring again would take the stream's present place for the start.
IStreamAudioFetcher::IStreamAudioFetcher(std::shared_ptr<std::istream> stream, std::streampos start, bool seekable,
                                         bool repeat, const std::string &sourceId, const std::string &playerName,
                                         std::weak_ptr<AudioFetcherObserver> observer,
                                         std::shared_ptr<MetricsDelegate> metrics)
    : AudioFetcher(observer, sourceId, playerName, REPEAT_STRATEGY_DEFAULT, repeat, 0, 0, 0),
      mStream(std::move(stream)),
      mObserverCopy(std::move(observer)),
      mMetrics(std::move(metrics)),
      mStart(start),
      mSeekable(seekable) {}

IStreamAudioFetcher::~IStreamAudioFetcher() = default;

std::shared_ptr<AudioFetcher> IStreamAudioFetcher::clone() {
    return std::shared_ptr<AudioFetcher>(new IStreamAudioFetcher(mStream, mStart, mSeekable, shouldRepeat(),
                                                                 firstText(), secondText(), mObserverCopy, mMetrics));
}

// The caller holds mMutex. With mStart at 100, position 50 is the stream's byte 150.
bool IStreamAudioFetcher::moveTo(std::streamoff position) {
    if (!mSeekable || position < 0) return false;
    // Reading past the end sets failbit, and seekg() does nothing while it is set.
    mStream->clear();
    mStream->seekg(mStart + position);
    if (mStream->fail()) {
        // A refused seek must not leave its failbit behind, or later reads would give nothing.
        mStream->clear();
        return false;
    }
    return true;
}

std::streamoff IStreamAudioFetcher::size() {
    if (!mSeekable) return -1;
    const auto here = mStream->tellg();
    mStream->clear();
    mStream->seekg(0, std::ios::end);
    const auto end = mStream->tellg();
    mStream->clear();
    mStream->seekg(here);
    if (end == std::streampos(-1)) return -1;
    // Counted from mStart like seekTo's positions: a start at 100 and an end at 1100 give 1000.
    return end - mStart;
}

// Takes no lock; readData calls it once, after releasing mMutex.
void IStreamAudioFetcher::fail(const std::string &message) {
    LogEntry::log(
        LogLevel::ERROR,
        LogEntry(kComponent, "readFailed").kv("name", secondText()).kv("id", firstText()).kv("reason", message));
    if (mMetrics) mMetrics->recordCount(kReadFailedMetric, 1, {});
    if (auto observer = mObserverCopy.lock()) observer->onFetchError(message, utils::LyrantError::MEDIA_ERROR_UNKNOWN);
}

int32_t IStreamAudioFetcher::readData(uint8_t *buffer, int32_t capacity) {
    if (!buffer || capacity <= 0) return 0;
    std::streamsize got = 0;
    bool ended = false;
    bool failedNow = false;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        if (mFailed || !mStream) return -1;
        // The fetcher this one was cloned from may have left the shared stream anywhere. A stream
        // that cannot seek is read from where it stands.
        if (!mPositioned) {
            mPositioned = true;
            moveTo(0);
        }
        mStream->read(reinterpret_cast<char *>(buffer), capacity);
        // A short read sets failbit as well as eofbit, so the byte count and not the state tells
        // what arrived. With 300 bytes left and a capacity of 1000, this call returns 300 and
        // reports completion, and the next returns 0.
        got = mStream->gcount();
        if (mStream->bad()) {
            // mFailed lasts and makes later calls answer -1; failedNow belongs to this call, so
            // the error is reported once.
            mFailed = failedNow = true;
        } else {
            ended = mStream->eof();
        }
    }
    if (got > 0) maybeFetchStarted();
    if (failedNow) {
        fail("streamFailed");
        // Bytes that came before the failure are still handed over; the next call gives the -1.
        return got > 0 ? static_cast<int32_t>(got) : -1;
    }
    if (ended) maybeFetchComplete();
    return static_cast<int32_t>(got);
}

int64_t IStreamAudioFetcher::seekTo(int64_t offset, int32_t whence) {
    std::lock_guard<std::mutex> guard(mMutex);
    if (mFailed || !mSeekable) return -1;
    // Keeps the first read from going back to the start and undoing this seek.
    mPositioned = true;
    const int kind = whence & ~AVSEEK_FORCE;
    std::streamoff target = -1;
    switch (kind) {
        case AVSEEK_SIZE:
            return size();
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR: {
            // After a read that met the end, tellg() would give -1 until the flags are cleared.
            mStream->clear();
            const auto here = mStream->tellg();
            if (here == std::streampos(-1)) return -1;
            // With mStart at 100 and the stream at 150, an offset of 10 gives 60.
            target = (here - mStart) + offset;
            break;
        }
        case SEEK_END: {
            const auto total = size();
            if (total < 0) return -1;
            // Offsets from the end are normally negative: a size of 1000 and -200 give 800.
            target = total + offset;
            break;
        }
        default:
            return -1;
    }
    return moveTo(target) ? target : -1;
}

bool IStreamAudioFetcher::setFetchOffset(int64_t offsetMs) {
    std::lock_guard<std::mutex> guard(mMutex);
    if (!mSeekable || offsetMs < 0) return false;
    mFetchOffsetMs = offsetMs;
    // Kept for the next startFetch(); a second call before it replaces the first offset.
    mSeekOnStartMs = offsetMs;
    moveTo(0);
    return true;
}

void IStreamAudioFetcher::startFetch() {
    int64_t seekMs = 0;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        // The swap takes the offset and leaves 0, so a later start does not ask for the same seek
        // again.
        std::swap(seekMs, mSeekOnStartMs);
    }
    if (seekMs <= 0) return;
    if (auto observer = mObserverCopy.lock()) observer->onFetcherSeek(static_cast<uint32_t>(seekMs), true);
}

// Read without the mutex: mSeekable does not change after construction.
bool IStreamAudioFetcher::isSeekable() { return mSeekable; }
bool IStreamAudioFetcher::isSeekableMidPlayback() { return mSeekable; }

}  // namespace audioFetchers
}  // namespace lyrant
