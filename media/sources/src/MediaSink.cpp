/*
 * Feeds downloaded chunks into a fetcher buffer and paces the writer by a rate mode that the
 * shared RateModeMonitor grants. Mode requests arrive from the buffer through the callback
 * installed by start(), and rateMode() stores the result and wakes paused writers. The writing
 * side asks isReadyToWrite(), sleeps in waitIfPaused() when refused, and hands data to
 * writeChunk(). The mode, its reason, the stop flag and the pause deadline are shared under
 * mRateModeMutex, with mPauseCondition signalling changes. After stop(), resetSink() must run
 * before timed pauses work again.
 */
#include "media/sources/MediaSink.h"

#include <thread>

#include "media/common/Logger.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;
using FetcherQueue::FetcherQueueInterface;
using FetcherQueue::RateModeMonitor;

namespace {
const char *const kTag = "LyrantMediaSink";
constexpr int kLockTries = 1000;
constexpr auto kLockTryInterval = std::chrono::milliseconds(1);
}  // namespace

// Takes mRateModeMutex for one operation; releasable for condition waits.
class LyrantMediaSink::Lock {
public:
    Lock(LyrantMediaSink &sink, const char *operation) : mMutex(sink.mRateModeMutex), mOperation(operation) { lock(); }
    ~Lock() {
        if (mOwned) mMutex.unlock();
    }
    // Polls first so that a long wait can be reported: 1000 tries with a sleep of at least 1 ms
    // after each failure give about a second or more before the blocked log and the blocking lock.
    // Condition waits also come through here when they take the mutex back.
    void lock() {
        bool locked = false;
        for (int i = 0; i < kLockTries && !locked; ++i) {
            locked = mMutex.native().try_lock();
            if (!locked) std::this_thread::sleep_for(kLockTryInterval);
        }
        if (!locked) {
            mMutex.logBlocked(kTag, mOperation);
            // Read before the blocking call, because record() below runs once this thread owns the
            // mutex and the log should name the thread that was in the way.
            const int previous = mMutex.holderTid();
            mMutex.native().lock();
            Common::log(Common::LOG_DEBUG, LogEntry(kTag, mOperation)
                                               .add("lockObtainedOn", "mRateModeMutex")
                                               .add("tid", previous));
        }
        mMutex.record(kTag, mOperation);
        mOwned = true;
    }
    // Clearing mOwned keeps the destructor from unlocking a second time if the scope ends while
    // the lock is released.
    void unlock() {
        mMutex.unlock();
        mOwned = false;
    }

private:
    Common::RecursiveTrackedMutex &mMutex;
    const char *mOperation;
    bool mOwned = false;
};

// The function-local static is built on first use, with thread-safe initialization, so sinks
// without a buffer of their own draw on one segment pool.
FetcherQueue::FetcherBufferFactory &LyrantMediaSink::factory() {
    static FetcherQueue::FetcherBufferFactory sFactory(std::make_shared<FetcherQueue::SharedBufferSegmentPool>(
        FetcherQueue::SharedBufferSegmentPool::kSegmentSize, FetcherQueue::SharedBufferSegmentPool::kInitialSegments,
        FetcherQueue::SharedBufferSegmentPool::kMaximumSegments));
    return sFactory;
}

LyrantMediaSink::LyrantMediaSink(const Common::MediaConfig &config, std::shared_ptr<Network::ClockInterface> clock,
                                 std::shared_ptr<FetcherQueue::FetcherBuffer> buffer)
    : mConfig(config), mClock(std::move(clock)), mBuffer(std::move(buffer)) {
    // A caller may supply the buffer; only one obtained here is marked, so that the destructor
    // releases it to the factory and leaves a supplied one alone.
    if (!mBuffer) {
        mBufferFromFactory = true;
        mBuffer = factory().obtain(kFactoryBitrate, kFactorySeconds);
    }
    mPauseDeadline = mClock->now();
    mBuffer->setMetricsInfo(mConfig.id, mConfig.name);
}

// The callback holds a raw pointer to this sink, so it is cleared before the members go away, and
// before a factory buffer is given back.
LyrantMediaSink::~LyrantMediaSink() {
    stop();
    mBuffer->doneWriting();
    mBuffer->setFetcherModeCallback(nullptr);
    if (mBufferFromFactory) factory().release(mBuffer);
}

void LyrantMediaSink::setObserver(std::weak_ptr<FetcherQueueInterface::Observer> observer) {
    mObserver = observer;
    mBuffer->setFetcherObserver(observer);
}

void LyrantMediaSink::start() {
    mBuffer->setFetcherModeCallback(
        [this](FetcherRateMode mode, const std::string &reason) { rateMode(mode, reason); });
}

LyrantMediaSink::FetcherRateMode LyrantMediaSink::currentRateMode() {
    Lock lock(*this, "currentRateMode");
    return mRateMode;
}

// The request is only a wish: the monitor decides, and its answer is what gets stored. May be
// called by a writer that holds the buffer's lock, so the order here is buffer lock, then
// rate-mode lock.
void LyrantMediaSink::rateMode(FetcherRateMode requested, const std::string &reason) {
    std::shared_ptr<FetcherQueueInterface::Observer> observer;
    FetcherRateMode old;
    FetcherRateMode now;
    {
        Lock lock(*this, "rateMode");
        mRateModeReason = reason;
        const FetcherRateMode granted = RateModeMonitor::getInstance()->requestRateModeChange(mBuffer, requested);
        // No effective change means no wake-up and no observer call, though the new reason has
        // already been stored.
        if (granted == FetcherQueueInterface::Unchanged || granted == mRateMode) return;
        Common::log(Common::LOG_INFO, LogEntry(kTag, "rateMode")
                                          .add("id", mConfig.id)
                                          .add("oldRateMode", FetcherQueueInterface::fetcherRateToString(mRateMode))
                                          .add("requestedRateMode", FetcherQueueInterface::fetcherRateToString(requested))
                                          .add("grantedRateMode", FetcherQueueInterface::fetcherRateToString(granted))
                                          .add("reason", reason));
        // The shared_ptr keeps the observer alive until the call below, which is made after the
        // lock is released so that observer code does not run under it.
        observer = mObserver.lock();
        old = mRateMode;
        mRateMode = granted;
        now = mRateMode;
    }
    mPauseCondition.notify_all();
    if (observer) observer->onRateModeChange(old, now);
}

// Decides whether one more chunk may go out, and moves the pause deadline when it says yes. It can
// block for kSoftDelay when the mode is Trickle but the monitor reports that full rate is
// possible.
bool LyrantMediaSink::isReadyToWrite(bool downloadPaused) {
    Lock lock(*this, "isReadyToWrite");
    if (!downloadPaused && mRateMode == FetcherQueueInterface::Trickle &&
        RateModeMonitor::getInstance()->isFullRatePossible(mBuffer)) {
        ++mSoftDelayCount;
        // Bounds the run of soft delays: after kMaxSoftDelays such calls in a row, the next one
        // falls through to the ordinary deadline test, which also restarts the count at zero.
        if (mSoftDelayCount > kMaxSoftDelays) {
            Common::log(Common::LOG_DEBUG,
                        LogEntry(kTag, "isReadyToWrite").add("id", mConfig.id).add("SoftDelayCountExceeded", mSoftDelayCount));
        } else {
            Common::log(Common::LOG_STATS,
                        LogEntry(kTag, "isReadyToWrite").add("id", mConfig.id).add("SoftDelayCount", mSoftDelayCount));
            mClock->waitFor(kSoftDelay, [&](std::chrono::steady_clock::duration d) { mPauseCondition.wait_for(lock, d); });
            // The wait gives up the lock, so the mode may have become Halt in the meantime and has
            // to be looked at again.
            if (mRateMode == FetcherQueueInterface::Halt) {
                mSoftDelayCount = 0;
                return false;
            }
            mPauseDeadline = mClock->now() + kSoftDelay;
            return true;
        }
    }
    mSoftDelayCount = 0;
    const auto now = mClock->now();
    // Halt never expires. In other modes the deadline must be strictly past: with a 20 s window, a
    // chunk passed at t=100 sets the deadline to 120, and the next one passes only after 120.
    const bool expired = mRateMode != FetcherQueueInterface::Halt && mPauseDeadline < now;
    if (downloadPaused || mRateMode == FetcherQueueInterface::Full) {
        mPauseDeadline = now + kTrickleWindow;
        return true;
    }
    if (!expired) return false;
    Common::log(Common::LOG_INFO, LogEntry(kTag, "isReadyToWrite")
                                      .add("id", mConfig.id)
                                      .add("reason", "pausedButLettingAChunkThrough")
                                      .add("rateModeReason", mRateModeReason));
    mPauseDeadline = now + kTrickleWindow;
    return true;
}

// Applies the mode and deadline tests without moving the deadline or waiting, so asking does not
// use up the chunk that isReadyToWrite() would let through.
bool LyrantMediaSink::shouldUnpauseWrite() {
    Lock lock(*this, "shouldUnpauseWrite");
    if (mRateMode == FetcherQueueInterface::Full) return true;
    return mRateMode != FetcherQueueInterface::Halt && mPauseDeadline < mClock->now();
}

// Returning does not grant a write. The loop ends at the deadline even under Halt, so the caller
// has to ask isReadyToWrite() again.
void LyrantMediaSink::waitIfPaused() {
    Lock lock(*this, "waitIfPaused");
    const auto now = mClock->now();
    if (now < mPauseDeadline && mRateMode != FetcherQueueInterface::Full) {
        // The deadline is a time of our clock; waits run on the steady clock
        // for the same remaining time.
        while (!mStopped && mClock->now() < mPauseDeadline) {
            // Recomputed on each pass, since a wake-up may be spurious or come from a change to a
            // mode other than Full; the sleep then resumes for what is left.
            const auto remaining = mPauseDeadline - mClock->now();
            mPauseCondition.wait_for(lock, remaining);
            if (mRateMode == FetcherQueueInterface::Full) break;
        }
    } else if (now >= mPauseDeadline) {
        // With the deadline already reached there is nothing to wait out; one short pause, which a
        // notification can cut short, keeps a looping caller from spinning.
        mClock->waitFor(kSoftDelay, [&](std::chrono::steady_clock::duration d) { mPauseCondition.wait_for(lock, d); });
    }
}

// Drops the bytes still to be skipped before writing. With 150 to skip and chunks of 100, the
// first is swallowed whole and reported as success, leaving 50; the second writes its last 50
// bytes.
bool LyrantMediaSink::writeChunk(const std::vector<char> &chunk) {
    if (mBytesToSkip == 0) return writeHelper(chunk);
    if (mBytesToSkip >= static_cast<long long>(chunk.size())) {
        mBytesToSkip -= static_cast<long long>(chunk.size());
        return true;
    }
    // The skip count is below the chunk size here, so the range is valid and holds at least one
    // byte.
    std::vector<char> rest(chunk.begin() + mBytesToSkip, chunk.end());
    mBytesToSkip = 0;
    return writeHelper(rest);
}

bool LyrantMediaSink::writeHelper(const std::vector<char> &chunk) {
    if (mBuffer->getSize() == 0) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "writeHelperFailed").add("id", mConfig.id).add("reason", "invalidFetcherQueue"));
        return false;
    }
    int error = 0;
    const uint32_t size = static_cast<uint32_t>(chunk.size());
    // Anything short of the full size counts as failure, and the caller is not told how many bytes
    // went in.
    if (mBuffer->write(reinterpret_cast<const unsigned char *>(chunk.data()), size, error) == size) return true;
    Common::log(Common::LOG_ERROR, LogEntry(kTag, "writeHelperFailed")
                                       .add("id", mConfig.id)
                                       .add("reason", "couldNotWriteToFetcherQueue")
                                       .add("errno", error));
    return false;
}

// The offset is counted from the start of the next chunk passed to writeChunk(); a negative one
// means nothing is skipped.
void LyrantMediaSink::writeFrom(long long offset) { mBytesToSkip = offset < 0 ? 0 : offset; }

void LyrantMediaSink::onWriteComplete() { mBuffer->doneWriting(); }

int LyrantMediaSink::read(unsigned char *buffer, unsigned size) {
    int error = 0;
    return static_cast<int>(mBuffer->read(buffer, size, error));
}

bool LyrantMediaSink::requestSinkCapacity(unsigned bufferTimeSec, unsigned bitrate) {
    return mBuffer->adjustCapacity(bufferTimeSec, bitrate);
}

void LyrantMediaSink::setForeground(bool foreground) {
    Common::log(Common::LOG_DEBUG, LogEntry(kTag, "setForeground").add("id", mConfig.id).add("foreground", foreground));
    RateModeMonitor::getInstance()->setObserverPriority(
        foreground ? RateModeMonitor::Foreground : RateModeMonitor::Background, mBuffer);
}

void LyrantMediaSink::resetSink() {
    Common::log(Common::LOG_INFO, LogEntry(kTag, "resetSink").add("id", mConfig.id).add("reason", "reset"));
    {
        Lock lock(*this, "resetSink");
        // Without this, the loop in waitIfPaused() would keep ending at once after an earlier
        // stop().
        mStopped = false;
        mPauseDeadline = mClock->now();
        mRateModeReason = "unactivated";
        // Set directly, without asking the monitor or telling the observer.
        mRateMode = FetcherQueueInterface::Full;
    }
    // The buffer is reset outside the rate-mode lock: the buffer's own lock
    // comes first in the library's lock order (a writer holding it calls
    // rateMode), so taking it under ours could deadlock.
    mBuffer->doneWriting();
    mBuffer->reset(0);
}

void LyrantMediaSink::stop() {
    {
        // Under the rate-mode lock: a waiter between its look at the flag
        // and its wait would miss the notification and sleep out the rest
        // of its pause (up to the 20 s window).
        Lock lock(*this, "stop");
        mStopped = true;
    }
    // Called after the rate-mode lock is released, for the same lock order as in resetSink().
    mBuffer->doneWriting();
    mPauseCondition.notify_all();
}

}  // namespace Sourcer
}  // namespace Media
