/*
 * Passes bytes from a writer to a reader through a fixed-size ring and tells the fetcher how fast
 * to run as the fill level moves. Writing, reading, ending and resetting share one mutex, which
 * covers the ring, the byte count and the end flag. Writes slow the fetcher down as the level
 * climbs, reads speed it up as the level falls, and both go by three marks. A reader with nothing
 * to take sleeps until a write or the end of writing wakes it.
 */
#include "media/buffers/FetcherQueue.h"

#include <chrono>
#include <stdexcept>

#include "media/common/Logger.h"

namespace Media {
namespace FetcherQueue {

using Common::LogEntry;
using Common::TrackedGuard;

namespace {
const char *const kTag = "FetcherQueue";
constexpr int64_t kNanosPerMilli = 1000000;

// Landing on the mark counts from either side, leaving it does not: with mark 5, 4 to 5 and 6 to 5
// are crossings, 5 to 6 is none.
bool crossed(uint32_t previous, uint32_t current, uint32_t mark) {
    return (previous < mark && mark <= current) || (current <= mark && mark < previous);
}
}  // namespace

const char *FetcherQueueInterface::fetcherRateToString(FetcherRateMode mode) {
    switch (mode) {
    case Halt: return "Halt";
    case Trickle: return "Trickle";
    case Full: return "Full";
    case Unchanged: return "Unchanged";
    }
    return "Unknown";
}

std::shared_ptr<FetcherQueueInterface> FetcherQueueInterface::create(uint32_t low, uint32_t medium, uint32_t high,
                                                                     uint32_t size) {
    return std::make_shared<FetcherQueue>(low, medium, high, size);
}

FetcherQueue::FetcherQueue(uint32_t low, uint32_t medium, uint32_t high, uint32_t size)
    : mLow(low), mMedium(medium), mHigh(high), mRing(new SimpleRingBuffer(size)) {
    // The marks must satisfy low <= medium <= high <= size; equal neighbours pass.
    if (size == 0) throw std::runtime_error("Size is zero");
    if (low > medium || low > size || low > high) throw std::runtime_error("Low watermark is too high");
    if (medium > size || medium > high) throw std::runtime_error("Medium watermark is too high");
    if (high > size) throw std::runtime_error("High watermark is too high");
}

void FetcherQueue::setFetcherMode(FetcherRateMode mode, const std::string &reason) const {
    if (mCallback) mCallback(mode, reason);
}

// Moves mLastWatermarkBytes on every call, so callers put it first in their && test. Behind the
// level check it would sometimes be skipped, and the next comparison would start from a stale
// level.
bool FetcherQueue::crossedWatermark() {
    const uint32_t previous = mLastWatermarkBytes;
    const uint32_t current = mBytesOnHand;
    mLastWatermarkBytes = current;
    return crossed(previous, current, mLow) || crossed(previous, current, mMedium) ||
           crossed(previous, current, mHigh);
}

// Takes the earlier level as an argument because crossedWatermark() has already overwritten it.
// Both callers hold mQueueMutex, so the callback runs under that lock.
void FetcherQueue::report(const char *event, FetcherRateMode mode, const char *reason, uint32_t lastBytes) {
    Common::log(Common::LOG_INFO, LogEntry(kTag, event)
                                      .add("newFetcherMode", fetcherRateToString(mode))
                                      .add("reason", reason)
                                      .add("bytesOnHand", mBytesOnHand)
                                      .add("lastWatermarkBytes", lastBytes));
    if (mCallback) mCallback(mode, reason);
}

uint32_t FetcherQueue::write(const unsigned char *data, uint32_t count) {
    {
        TrackedGuard guard(mQueueMutex, kTag, "write");
        if (mDoneWriting) {
            Common::log(Common::LOG_ERROR, LogEntry(kTag, "writeFailed").add("reason", "doneWritingWasSet"));
            return 0;
        }
        if (mRing->push(data, count) == 0) {
            if (mCallback) mCallback(Halt, "FetcherQueue is full");
            return 0;
        }
        // Counts the whole request, which relies on push() storing all of it or returning 0.
        mBytesOnHand += count;
        const uint32_t lastBytes = mLastWatermarkBytes;
        if (crossedWatermark() && mBytesOnHand >= mMedium) {
            // Several marks passed at once give one report: with marks 2, 5 and 8, a write from 4
            // to 9 gives Halt alone. One from 0 to 3 gives none, as 3 is under medium.
            const bool high = mBytesOnHand >= mHigh;
            report("write", high ? Halt : Trickle, high ? "passedAboveHighWatermark" : "passedAboveMediumWatermark",
                   lastBytes);
        }
    }
    mDataAvailable.notify_all();
    return count;
}

uint32_t FetcherQueue::read(unsigned char *destination, uint32_t capacity) {
    if (capacity == 0) return 0;
    TrackedGuard guard(mQueueMutex, kTag, "read");
    for (;;) {
        // Pops before looking at mDoneWriting, so bytes left at the end of writing are still
        // delivered. A wakeup that brought no data also comes back here.
        const uint32_t taken = mRing->pop(destination, capacity);
        if (taken > 0) {
            mBytesOnHand -= taken;
            const uint32_t lastBytes = mLastWatermarkBytes;
            if (crossedWatermark() && mBytesOnHand <= mMedium) {
                const bool low = mBytesOnHand <= mLow;
                report("read", low ? Full : Trickle, low ? "passedBelowLowWatermark" : "passedBelowMediumWatermark",
                       lastBytes);
            }
            return taken;
        }
        if (mDoneWriting) return 0;
        Common::log(Common::LOG_DEBUG, LogEntry(kTag, "read").add("waitReason", "UnderrunningFetcherQueue"));
        const auto start = std::chrono::steady_clock::now();
        mDataAvailable.wait(guard);
        const int64_t waited =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        // Shorter waits go unreported, and the rest is cut to whole milliseconds: 2.9 ms is passed
        // on as 2.
        if (waited >= kNanosPerMilli) {
            if (auto observer = mObserver.lock()) observer->onReadBlocked(waited / kNanosPerMilli);
        }
    }
}

void FetcherQueue::doneWriting() {
    TrackedGuard guard(mQueueMutex, kTag, "doneWriting");
    mDoneWriting = true;
    // Later reads still log their crossings but no longer reach the fetcher.
    mCallback = nullptr;
    mDataAvailable.notify_all();
}

void FetcherQueue::reset() {
    TrackedGuard guard(mQueueMutex, kTag, "reset");
    mBytesOnHand = 0;
    mLastWatermarkBytes = 0;
    mDoneWriting = false;
    // Unread bytes go with the old ring, whose size is read before it is replaced.
    mRing.reset(new SimpleRingBuffer(mRing->getSize()));
}

}  // namespace FetcherQueue
}  // namespace Media
