/*
 * Reads an attachment through its reader in short timed waits, so that stopFetch can end a read
 * that has no bytes yet. mMutex guards the reader and the position; readData gives it up between
 * waits to let seekTo and setFetchOffset in. The stop and failure flags are atomic and looked at
 * on each turn of the loop. Start, completion and failure are reported with the mutex released, so
 * an observer may call back.
 */
#include "lyrant/audioFetchers/QvxAttachmentAudioFetcher.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "lyrant/Log.h"

extern "C" {
#include <libavformat/avio.h>
}

namespace lyrant {
namespace audioFetchers {

namespace {

const char *const kComponent = "QvxAttachmentAudioFetcher";
// How long one read of the reader waits before the stop flag is looked at.
constexpr std::chrono::milliseconds kReadWait{100};
// A reader that never blocks is asked again after this.
constexpr std::chrono::milliseconds kRetryPause{10};
// The raw PCM the engine takes: 16-bit stereo.
constexpr int64_t kPcmFrameBytes = 4;
constexpr int64_t kMsPerSecond = 1000;

using ReadStatus = QvxAttachmentAudioFetcher::AttachmentReader::ReadStatus;

// Relies on the order of the enum: CLOSED and each status numbered above it count as final. The
// normal end is among them, so readData tests for CLOSED first.
bool ended(ReadStatus status) { return static_cast<int>(status) >= static_cast<int>(ReadStatus::CLOSED); }

}  // namespace

QvxAttachmentAudioFetcher::QvxAttachmentAudioFetcher(std::shared_ptr<AttachmentReader> reader, int32_t sampleRateHz,
                                                     const std::string &sourceId, const std::string &playerName,
                                                     std::weak_ptr<AudioFetcherObserver> observer)
    : QvxAttachmentAudioFetcher(std::move(reader), sampleRateHz, sourceId, playerName, std::move(observer), false) {}

// `fromStart` only notes that a rewind is due. The reader is shared and may still be in use by the
// fetcher that was cloned, so it is not moved before the first read.
QvxAttachmentAudioFetcher::QvxAttachmentAudioFetcher(std::shared_ptr<AttachmentReader> reader, int32_t sampleRateHz,
                                                     const std::string &sourceId, const std::string &playerName,
                                                     std::weak_ptr<AudioFetcherObserver> observer, bool fromStart)
    : AudioFetcher(observer, sourceId, playerName, REPEAT_STRATEGY_DEFAULT, false, sampleRateHz, 0, 0),
      mReader(std::move(reader)),
      mObserverCopy(std::move(observer)),
      mRate(sampleRateHz),
      mRewind(fromStart) {}

QvxAttachmentAudioFetcher::~QvxAttachmentAudioFetcher() = default;

std::shared_ptr<AudioFetcher> QvxAttachmentAudioFetcher::clone() {
    // Plain new, since std::make_shared cannot reach the private constructor.
    return std::shared_ptr<AudioFetcher>(
        new QvxAttachmentAudioFetcher(mReader, mRate, firstText(), secondText(), mObserverCopy, true));
}

// Clears the stop flag only: the position is kept, and a fetcher that has failed goes on answering
// -1.
void QvxAttachmentAudioFetcher::startFetch() { mStopped = false; }
void QvxAttachmentAudioFetcher::stopFetch() { mStopped = true; }

// The caller holds mMutex. mPosition changes only once the reader has taken the seek, so a refused
// one leaves it as it was.
bool QvxAttachmentAudioFetcher::moveTo(int64_t position) {
    if (position < 0 || !mReader->seek(static_cast<uint64_t>(position))) return false;
    mPosition = position;
    return true;
}

void QvxAttachmentAudioFetcher::fail(AttachmentReader::ReadStatus status) {
    // The exchange lets only the first failure through to the log and the observer.
    if (mFailed.exchange(true)) return;
    LogEntry::log(LogLevel::ERROR, LogEntry(kComponent, "readFailed")
                                       .kv("name", secondText())
                                       .kv("id", firstText())
                                       .kv("status", static_cast<int>(status)));
    if (auto observer = mObserverCopy.lock()) {
        observer->onFetchError("attachmentReadFailed,status=" + std::to_string(static_cast<int>(status)),
                               utils::LyrantError::MEDIA_ERROR_UNKNOWN);
    }
}

int32_t QvxAttachmentAudioFetcher::readData(uint8_t *buffer, int32_t capacity) {
    if (!buffer || capacity <= 0 || !mReader) return 0;
    std::unique_lock<std::mutex> guard(mMutex);
    // The rewind a clone put off, done once; a seekTo or setFetchOffset before the first read
    // cancels it.
    if (mRewind) {
        mRewind = false;
        moveTo(0);
    }
    while (!mStopped && !mFailed) {
        auto status = ReadStatus::OK;
        const size_t got = mReader->read(buffer, static_cast<size_t>(capacity), &status, kReadWait);
        // Bytes are looked at before the status: if some arrive together with a final status they
        // are handed over, and the end is left to the next call.
        if (got > 0) {
            mPosition += static_cast<int64_t>(got);
            guard.unlock();
            maybeFetchStarted();
            return static_cast<int32_t>(got);
        }
        if (status == ReadStatus::CLOSED) {
            guard.unlock();
            maybeFetchComplete();
            return 0;
        }
        // CLOSED has been dealt with above, so a final status here is a failure.
        if (ended(status)) {
            guard.unlock();
            fail(status);
            return -1;
        }
        // Others may use the reader between two waits.
        guard.unlock();
        // Without the pause a reader that answers at once would keep this loop spinning.
        if (status == ReadStatus::OK_WOULDBLOCK) std::this_thread::sleep_for(kRetryPause);
        guard.lock();
    }
    // A stop answers 0 as the end does, but without maybeFetchComplete().
    return mFailed ? -1 : 0;
}

int64_t QvxAttachmentAudioFetcher::seekTo(int64_t offset, int32_t whence) {
    std::lock_guard<std::mutex> guard(mMutex);
    mRewind = false;
    // FFmpeg may add AVSEEK_FORCE to whence, so it is masked out. SEEK_END and AVSEEK_SIZE need
    // the size and fall to the default, -1.
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            return moveTo(offset) ? mPosition : -1;
        case SEEK_CUR:
            // From position 1000 an offset of -200 gives 800; -1200 would give -200, which moveTo
            // refuses.
            return moveTo(mPosition + offset) ? mPosition : -1;
        default:
            return -1;
    }
}

bool QvxAttachmentAudioFetcher::setFetchOffset(int64_t offsetMs) {
    if (mRate <= 0 || offsetMs < 0) return false;
    std::lock_guard<std::mutex> guard(mMutex);
    mRewind = false;
    // Divided down to whole frames before the bytes are counted, so the position never falls
    // inside a frame: 1 ms at 44100 Hz is 44 frames, byte 176; 1500 ms is 66150 frames, byte
    // 264600.
    const int64_t frames = offsetMs * mRate / kMsPerSecond;
    if (!moveTo(frames * kPcmFrameBytes)) return false;
    // Set only after the move, so a refused seek leaves the reported start offset unchanged.
    mFetchOffsetMs = offsetMs;
    mOffsetMs = offsetMs;
    return true;
}

int64_t QvxAttachmentAudioFetcher::getStartOffsetInMs() { return mOffsetMs.load(); }

}  // namespace audioFetchers
}  // namespace lyrant
