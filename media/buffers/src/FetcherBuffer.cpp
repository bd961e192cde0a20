/*
 * Passes bytes from a writer to a reader that may block, and turns the fill level into rate
 * instructions for the fetcher. A write or read takes its place in the storage under the queue
 * lock, copies without it, then commits under it again and checks the watermarks. One write and
 * one read may copy at the same time; reset and adjustCapacity wait for both. A reader that finds
 * nothing first spins, then sleeps until enough bytes arrive, writing is done or the wait times
 * out. The factory reuses released buffers and reports their priority to the RateModeMonitor.
 */
#include "media/buffers/FetcherBuffer.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "media/common/Logger.h"
#include "media/common/MetricNames.h"

namespace Media {
namespace FetcherQueue {

using Common::LogEntry;
using Common::TrackedGuard;
using Mode = FetcherQueueInterface::FetcherRateMode;

namespace {
const char *const kTag = "FetcherBuffer";
const char *const kFactoryTag = "FetcherBufferFactory";
constexpr uint32_t kChunkRoom = 16384;
constexpr uint32_t kLowPercent = 25, kMediumPercent = 50, kHighPercent = 95, kPercent = 100;
constexpr uint32_t kSmallestBand = 196608;
constexpr uint32_t kBandStep = 131072;
constexpr uint32_t kMiddleBandSteps = 9, kUpperBandSteps = 29;
// A sleep that times out is not an error: read goes round its loop, looks for bytes again and
// repeats its rate instruction if there are none.
constexpr auto kReadWaitStep = std::chrono::seconds(5);
constexpr int64_t kNanosPerMilli = 1000000;
// How long a reader that finds the buffer empty watches for bytes before it
// sleeps: about a writer's gap between two chunks while it streams, and
// small beside a wait for the network.
constexpr auto kReadSpinTime = std::chrono::microseconds(200);

// The tables are indexed by the number of watermarks reached, 0 to 3. While filling, the rate can
// only be lowered: to Trickle at the medium mark and to Halt at the high one.
const Mode kRising[] = {FetcherQueueInterface::Unchanged, FetcherQueueInterface::Unchanged,
                        FetcherQueueInterface::Trickle, FetcherQueueInterface::Halt};
// While draining, the rate can only be raised: to Trickle at the medium mark and to Full at the
// low one. Between the marks the last instruction stands, which keeps the rate from flapping.
const Mode kFalling[] = {FetcherQueueInterface::Full, FetcherQueueInterface::Trickle,
                         FetcherQueueInterface::Unchanged, FetcherQueueInterface::Unchanged};
// Has a definite rate for each level, for the callers that need an instruction without a crossing.
const Mode kSteady[] = {FetcherQueueInterface::Full, FetcherQueueInterface::Trickle, FetcherQueueInterface::Trickle,
                        FetcherQueueInterface::Halt};
}  // namespace

// Turns seconds times bits per second into bytes: 10 and 1000000 give 1250000.
uint32_t bytesNeeded(uint32_t a, uint32_t b) { return (a * b) / 8; }

// The storage is built from the member mPool because the parameter has been moved from, so mPool
// must stay declared before mStorage. A size of 0 throws, whereas storage that cannot be sized is
// logged and leaves the watermarks uninitialized by this constructor.
FetcherBuffer::FetcherBuffer(std::shared_ptr<SharedBufferSegmentPool> pool, uint32_t size)
    : mPool(std::move(pool)), mStorage(mPool) {
    if (size == 0) throw std::runtime_error("Size is zero");
    const uint32_t constrained = constrainSize(size);
    reportSizeMetric(constrained);
    if (!mStorage.resetAndSize(constrained)) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "FetcherBuffer").addText("Cannot create Fifo buffer - out of memory"));
        return;
    }
    initWatermarks();
}

FetcherBuffer::~FetcherBuffer() = default;

// Brings any size into range instead of refusing it, so 0 comes back as the minimum. The lower
// limit is applied last and therefore wins if the two ever conflict.
uint32_t FetcherBuffer::constrainSize(uint32_t size) const {
    if (size > kMaximumSize) {
        Common::log(Common::LOG_ERROR,
                    LogEntry(kTag, "constrainSize").add("requestedSize", size).add("limitingTo", kMaximumSize));
        size = kMaximumSize;
    }
    const uint32_t minimum = kMinimumSegments * mPool->getSegmentSize();
    if (size < minimum) {
        Common::log(Common::LOG_WARN,
                    LogEntry(kTag, "constrainSize").add("requestedSize", size).add("setToMinimum", minimum));
        size = minimum;
    }
    return size;
}

void FetcherBuffer::reportSizeMetric(uint32_t size) const {
    // The top band is the default, kept from 29 * 131072 = 3801088 bytes up. The limits differ in
    // kind: 196608 still belongs to the lowest band, but 9 * 131072 = 1179648 already belongs to
    // the third.
    const char *base = Common::MetricNames::kBuffer1mbpsOrMore;
    if (size <= kSmallestBand) {
        base = Common::MetricNames::kBuffer48kbpsOrLess;
    } else if (size < kMiddleBandSteps * kBandStep) {
        base = Common::MetricNames::kBuffer48To300kbps;
    } else if (size < kUpperBandSteps * kBandStep) {
        base = Common::MetricNames::kBuffer300kbpsTo1mbps;
    }
    Common::counter(Common::suffixedMetricName(base, mName), 1);
}

void FetcherBuffer::initWatermarks() {
    const uint32_t size = mStorage.getSize();
    mSize = size;
    // Multiplied in 64 bits, since size times 95 passes 32 bits from about 45 million bytes.
    mLow = static_cast<uint32_t>(static_cast<uint64_t>(size) * kLowPercent / kPercent);
    mMedium = static_cast<uint32_t>(static_cast<uint64_t>(size) * kMediumPercent / kPercent);
    mHigh = static_cast<uint32_t>(static_cast<uint64_t>(size) * kHighPercent / kPercent);
    // Leaves room for one chunk above the high mark, so that Halt goes out before such a chunk no
    // longer fits. For a size of 196608, 95 percent is 186777 and leaves 9831 bytes, so the mark
    // moves down to 180224.
    if (size > kChunkRoom && size - mHigh < kChunkRoom) {
        Common::log(Common::LOG_DETAIL, LogEntry(kTag, "initWatermarks")
                                            .add("name", mName)
                                            .add("id", mId)
                                            .add("reason", "adjustHighWMToFitOneChunk"));
        // The high mark must stay above the medium one. With a size of 32768 the lowered mark
        // would be 16384, equal to the medium mark, so the 95 percent value is kept.
        if (size - kChunkRoom > mMedium) {
            mHigh = size - kChunkRoom;
        } else {
            Common::log(Common::LOG_WARN, LogEntry(kTag, "initWatermarks")
                                              .add("name", mName)
                                              .add("id", mId)
                                              .add("reason", "highWMNotAdjusted"));
        }
    }
    Common::log(Common::LOG_INFO, LogEntry(kTag, "initWatermarks")
                                      .add("name", mName)
                                      .add("id", mId)
                                      .add("Size", size)
                                      .add("LowWm", mLow)
                                      .add("MedWm", mMedium)
                                      .add("HighWm", mHigh));
}

// Landing exactly on a mark counts as crossing it in either direction. With a low mark of 49152,
// exactly 49152 bytes are level 1 when rising and level 0 when falling.
unsigned FetcherBuffer::getWatermarkLevel(uint32_t bytes, bool rising) const {
    unsigned level = 0;
    for (uint32_t mark : {mLow, mMedium, mHigh}) {
        if (rising ? mark <= bytes : mark < bytes) ++level;
    }
    return level;
}

// Compares the level now with the level at the previous check and returns true only when there is
// an instruction to send. A jump over several marks gives just the one for the level it ends on.
bool FetcherBuffer::watermarkTransition(bool rising, Mode &mode) {
    const uint32_t previous = mLastWatermarkBytes;
    const uint32_t current = mBytesOnHand;
    // Stored even when no mark is crossed, so the next call compares against this check and not
    // against the last crossing.
    mLastWatermarkBytes.store(current, std::memory_order_release);
    const unsigned level = getWatermarkLevel(current, rising);
    if (level == getWatermarkLevel(previous, rising)) {
        // A buffer that was and still is empty crosses nothing but must still ask for data, so it
        // gets the Full of level 0. This is how reset starts the fetcher.
        if (previous != 0 || current != 0) return false;
        mode = kFalling[level];
        return mode != FetcherQueueInterface::Unchanged;
    }
    mode = rising ? kRising[level] : kFalling[level];
    return mode != FetcherQueueInterface::Unchanged;
}

// With onlyOnTransition set, an instruction goes out only when a mark is crossed; otherwise the
// steady table gives one for the present level regardless of what was sent before.
void FetcherBuffer::checkRateMode(bool rising, const char *reason, bool onlyOnTransition) {
    const uint32_t lastBytes = mLastWatermarkBytes;
    Mode mode = FetcherQueueInterface::Unchanged;
    if (onlyOnTransition) {
        if (!watermarkTransition(rising, mode)) return;
    } else {
        mode = kSteady[getWatermarkLevel(mBytesOnHand, rising)];
        mLastWatermarkBytes.store(mBytesOnHand.load(), std::memory_order_release);
    }
    // Remembered for onPriorityChange, which sends it again when the buffer comes to the
    // foreground. Unchanged does not get here: the transition path returns early and the steady
    // table has none.
    mCurrentMode = mode;
    if (Common::logging())
        Common::log(Common::LOG_INFO, LogEntry(kTag, "checkRateMode")
                                          .add("name", mName)
                                          .add("id", mId)
                                          .add("newFetcherMode", FetcherQueueInterface::fetcherRateToString(mode))
                                          .add("reason", reason)
                                          .add("bytesOnHand", mBytesOnHand.load())
                                          .add("lastWatermarkBytes", lastBytes));
    callMode(mode, reason);
}

// The callback is copied under its mutex and called after that is released, so it may itself set a
// new callback. Callers such as read and the commit in write still hold the queue lock, so a slow
// callback delays both sides.
void FetcherBuffer::callMode(Mode mode, const std::string &reason) const {
    FetcherQueueInterface::FetcherModeCallback callback;
    {
        std::lock_guard<std::mutex> lock(mCallbackMutex);
        callback = mCallback;
    }
    if (callback) callback(mode, reason);
}

void FetcherBuffer::setFetcherMode(Mode mode, const std::string &reason) const { callMode(mode, reason); }

void FetcherBuffer::setFetcherObserver(std::weak_ptr<FetcherQueueInterface::Observer> observer) {
    mObserver = std::move(observer);
}

void FetcherBuffer::setMetricsInfo(const std::string &id, const std::string &name) {
    mId = id;
    mName = name;
}

void FetcherBuffer::setFetcherModeCallback(const FetcherQueueInterface::FetcherModeCallback &callback) {
    std::lock_guard<std::mutex> lock(mCallbackMutex);
    mCallback = callback;
}

// Only ever changed under the queue lock, and read without it: a plain
// store publishes the count without the locked read-modify-write (a full
// barrier) that a second writer would need.
void FetcherBuffer::changeBytesOnHand(int64_t delta) {
    // Widened to signed 64 bits so that the negative delta of a read can be added to the unsigned
    // count.
    const int64_t now = int64_t(mBytesOnHand.load(std::memory_order_relaxed)) + delta;
    mBytesOnHand.store(static_cast<uint32_t>(now), std::memory_order_release);
}

// The bytes are copied with the queue lock released (a write and a read
// copy at the same time, neither waiting for the other's copy); the lock is
// held to take their place in the storage and to hand them over.
void FetcherBuffer::waitForCopies(TrackedGuard &guard, bool writes, bool reads) {
    // The waiter count lets a finishing copy skip the notify when nobody waits. The wait gives up
    // the queue lock, so callers must check their state after this call and not before it.
    ++mCopyWaiters;
    mCopyDone.wait(guard, [&] { return !(writes && mWriting) && !(reads && mReading); });
    --mCopyWaiters;
}

// Takes the whole count or nothing and does not wait for room. A return of 0 with kBufferOk means
// full, so the caller may try again; kBufferCancelled means doneWriting was called and retrying is
// pointless until a reset.
uint32_t FetcherBuffer::write(const unsigned char *data, uint32_t count, int &error) {
    // A full buffer is told without the lock: a writer that retries at once
    // would otherwise keep taking it from the reader that makes the room.
    if (!mDoneWriting && mBytesOnHand.load() + uint64_t(count) > mSize.load()) {
        error = kBufferOk;
        callMode(FetcherQueueInterface::Halt, "FetcherQueue is full");
        return 0;
    }
    bool wake = false, readerWaits = false;
    {
        TrackedGuard guard(mQueueMutex, kTag, "write");
        waitForCopies(guard, true, false);  // one write at a time
        // Checked after the wait, since doneWriting may run while another write is copying.
        if (mDoneWriting) {
            error = kBufferCancelled;
            Common::log(Common::LOG_ERROR, LogEntry(kTag, "writeFailed")
                                               .add("name", mName)
                                               .add("id", mId)
                                               .add("reason", "doneWritingWasSet"));
            return 0;
        }
        const bool placed = mStorage.beginWrite(count, error);
        if (error != kBufferOk) {
            Common::log(Common::LOG_ERROR,
                        LogEntry(kTag, "write").add("name", mName).add("id", mId).add("errno", error));
            return 0;
        }
        // The check before the lock can be out of date: a write that finished meanwhile may have
        // taken the room.
        if (!placed) {
            callMode(FetcherQueueInterface::Halt, "FetcherQueue is full");
            return 0;
        }
        // Set before the lock is released. It keeps out a second write, holds off reset and
        // adjustCapacity while the segments are being filled, and tells a reader that more bytes
        // are coming even after doneWriting.
        mWriting = true;
    }
    mStorage.copyIn(data);
    {
        TrackedGuard guard(mQueueMutex, kTag, "write");
        mStorage.commitWrite();
        mWriting = false;
        changeBytesOnHand(count);
        checkRateMode(true, "passedAboveWatermark", true);
        wake = mCopyWaiters > 0;
        // A waiting reader wakes once its wait can end, not at every write.
        readerWaits = mReadWaiters > 0 && mBytesOnHand >= mReadTarget;
    }
    // Both notifications go out after the lock is released, so that the woken thread does not run
    // straight into it.
    if (wake) mCopyDone.notify_all();
    if (readerWaits) mDataAvailable.notify_all();
    return count;
}

// A reader that keeps up with its writer finds the buffer empty between
// two of its writes: watching the count of bytes for a while with the lock
// released spares it the sleep and the writer the wake-up call. The wake-up
// also tends to move the reader onto the writer's core on a busy machine,
// where the two then take turns instead of copying at the same time.
bool FetcherBuffer::awaitWithoutSleep(TrackedGuard &guard, uint32_t target) {
    guard.unlock();
    const auto until = std::chrono::steady_clock::now() + kReadSpinTime;
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
        // Also watches for the end of writing, so that a finished stream does not use up the whole
        // spin time.
        ready = mBytesOnHand.load() >= target || mDoneWriting.load();
    }
    guard.lock();
    // No more than a hint, as it was read without the lock; read goes back to beginRead to find
    // out what is really there.
    return ready;
}

// Blocks while the buffer is empty, then returns whatever is there up to capacity without waiting
// to fill it. A return of 0 means that capacity was 0, or that writing is done and everything has
// been read.
uint32_t FetcherBuffer::read(unsigned char *destination, uint32_t capacity, int &error) {
    error = kBufferOk;
    if (capacity == 0) return 0;
    TrackedGuard guard(mQueueMutex, kTag, "read");
    // Limits spinning to once per call; later rounds go straight to sleep.
    bool spun = false;
    for (;;) {
        waitForCopies(guard, false, true);  // one read at a time
        const uint32_t popped = mStorage.beginRead(capacity);
        if (popped > 0) {
            // Keeps out a second read and holds off reset, which would give back the segments that
            // copyOut is reading from.
            mReading = true;
            guard.unlock();
            mStorage.copyOut(destination);
            guard.lock();
            mStorage.commitRead();
            mReading = false;
            changeBytesOnHand(-int64_t(popped));
            checkRateMode(false, "passedBelowWatermark", true);
            const bool wake = mCopyWaiters > 0;
            guard.unlock();
            if (wake) mCopyDone.notify_all();
            return popped;
        }
        // A write still copying will add its bytes.
        if (mDoneWriting && !mWriting) return 0;
        // The waits of a reader that keeps up with its writer: their log
        // entries are built only for a listener.
        if (Common::logging())
            Common::log(Common::LOG_DEBUG, LogEntry(kTag, "read")
                                               .add("name", mName)
                                               .add("id", mId)
                                               .add("waitReason", "UnderrunningFetcherBuffer")
                                               .add("bytesNeeded", capacity));
        // Sends the steady rate, which is Full for an empty buffer, even if it was sent before. It
        // is repeated in each round of waiting, so a fetcher that missed it hears it again.
        checkRateMode(false, "underrunningFetcherBuffer", false);
        // A large read does not wait for its whole capacity: with a low mark of 49152, a read of
        // 65536 wakes at 49152 bytes and a read of 4096 at 4096.
        const uint32_t target = std::min(mLow, capacity);
        if (!spun && awaitWithoutSleep(guard, target)) {
            spun = true;
            continue;
        }
        spun = true;
        const auto start = std::chrono::steady_clock::now();
        // Set under the lock, which the wait gives up only once it sleeps, so the commit in write
        // sees the waiter and its target.
        ++mReadWaiters;
        mReadTarget = target;
        // After a timeout the loop takes whatever is there: a reader waiting for 4096 bytes with
        // 100 on hand gets those 100.
        const bool met = mDataAvailable.wait_until(guard, start + kReadWaitStep, [&] {
            return mBytesOnHand >= target || (mDoneWriting && !mWriting);
        });
        --mReadWaiters;
        if (met) {
            const int64_t waited =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
            if (Common::logging())
                Common::log(Common::LOG_DEBUG, LogEntry(kTag, "read")
                                                   .add("name", mName)
                                                   .add("id", mId)
                                                   .add("elapsed", static_cast<long long>(waited / kNanosPerMilli)));
            // Shorter waits are left out, so the observer is not called with 0.
            if (waited >= kNanosPerMilli) {
                if (auto observer = mObserver.lock()) observer->onReadBlocked(waited / kNanosPerMilli);
            }
        }
        if (Common::logging())
            Common::log(Common::LOG_STATS, LogEntry(kTag, "read")
                                               .add("name", mName)
                                               .add("id", mId)
                                               .addText("outOfWait")
                                               .add("bytesOnHand", mBytesOnHand.load()));
    }
}

// Bytes already stored can still be read; further writes are refused. The callback is dropped
// because a finished fetcher needs no more rate instructions, though a call that copied it earlier
// may still be running.
void FetcherBuffer::doneWriting() {
    TrackedGuard guard(mQueueMutex, kTag, "doneWriting");
    mDoneWriting = true;
    {
        std::lock_guard<std::mutex> lock(mCallbackMutex);
        mCallback = nullptr;
    }
    // Wakes sleeping readers, whose wait can now end without reaching its target.
    mDataAvailable.notify_all();
}

// Discards all data and makes the buffer writable again. A size of 0 keeps the current size. The
// callback that doneWriting dropped is not restored and has to be set anew.
void FetcherBuffer::reset(uint32_t size) {
    TrackedGuard guard(mQueueMutex, kTag, "reset");
    // Both copies must be over, because they use segment pointers that resetAndSize may hand back
    // to the pool.
    waitForCopies(guard, true, true);
    mBytesOnHand = 0;
    mLastWatermarkBytes = 0;
    mDoneWriting = false;
    const uint32_t wanted = constrainSize(size == 0 ? mSize.load() : size);
    mStorage.resetAndSize(wanted);
    initWatermarks();
    reportSizeMetric(mSize);
    checkRateMode(false, "reset", true);
}

bool FetcherBuffer::adjustCapacity(uint32_t bufferTimeSec, uint32_t bitrate) {
    TrackedGuard guard(mQueueMutex, kTag, "adjustCapacity");
    waitForCopies(guard, true, true);
    Common::log(Common::LOG_INFO, LogEntry(kTag, "adjustCapacity")
                                      .add("name", mName)
                                      .add("id", mId)
                                      .add("bufferTimeSec", bufferTimeSec)
                                      .add("Bitrate", bitrate));
    const uint32_t size = constrainSize(bytesNeeded(bufferTimeSec, bitrate));
    // The data stays in place. If the pool cannot cover the new size, the old size and watermarks
    // remain in force.
    if (!mStorage.resizeBuffer(size)) return false;
    initWatermarks();
    reportSizeMetric(mSize);
    // The marks have moved but the bytes have not, so there is no crossing to detect and the
    // steady rate is sent. With 60000 bytes, raising the low mark from 49152 to 98304 turns
    // Trickle into Full.
    checkRateMode(false, "adjustCapacity", false);
    return true;
}

void FetcherBuffer::onPriorityChange(RateModeMonitor::Priority priority, Mode mode) {
    Common::log(Common::LOG_STATS, LogEntry(kTag, "onPriorityChange")
                                       .add("name", mName)
                                       .add("id", mId)
                                       .add("prioritySet", RateModeMonitor::priorityToString(priority)));
    // A definite mode is passed on without being stored in mCurrentMode, so that keeps the rate
    // the watermarks last asked for. With Unchanged, a foreground buffer gets that stored rate
    // again, and others get an instruction only if the transition check yields one.
    if (mode != FetcherQueueInterface::Unchanged) {
        callMode(mode, "PriorityChange");
    } else if (priority == RateModeMonitor::Foreground) {
        callMode(static_cast<Mode>(mCurrentMode.load()), "PriorityChange");
    } else {
        checkRateMode(true, "PriorityChange", true);
    }
}

FetcherBufferFactory::FetcherBufferFactory(std::shared_ptr<SharedBufferSegmentPool> pool) : mPool(std::move(pool)) {}

std::shared_ptr<FetcherBuffer> FetcherBufferFactory::obtain(uint32_t a, uint32_t b) {
    TrackedGuard guard(mAvailableMutex, kFactoryTag, "obtain");
    const uint32_t size = bytesNeeded(a, b);
    std::shared_ptr<FetcherBuffer> buffer;
    if (mAvailable.empty()) {
        Common::log(Common::LOG_DEBUG, LogEntry(kFactoryTag, "obtain").addText("CreatingBuffer"));
        buffer = std::make_shared<FetcherBuffer>(mPool, size);
    } else {
        // Takes the buffer released last. Its reset applies the new size and clears the
        // end-of-writing flag, so it can be filled again.
        buffer = std::move(mAvailable.back());
        mAvailable.pop_back();
        buffer->reset(size);
        Common::log(Common::LOG_DEBUG, LogEntry(kFactoryTag, "obtain").addText("ReusingBuffer"));
    }
    RateModeMonitor::getInstance()->setObserverPriority(RateModeMonitor::Background, buffer);
    return buffer;
}

void FetcherBufferFactory::release(std::shared_ptr<FetcherBuffer> &buffer) {
    if (!buffer) return;
    TrackedGuard guard(mAvailableMutex, kFactoryTag, "release");
    // Marked Offline before the buffer is cleaned and parked; obtain sets it to Background when it
    // is handed out again.
    RateModeMonitor::getInstance()->setObserverPriority(RateModeMonitor::Offline, buffer);
    buffer->setMetricsInfo("", "");
    buffer->setFetcherObserver({});
    // Shrinking to the minimum drops unread data and gives spare segments back to the pool, so
    // that parked buffers do not hold memory active ones need.
    buffer->reset(FetcherBuffer::kMinimumSegments * mPool->getSegmentSize());
    mAvailable.push_back(std::move(buffer));
    buffer.reset();
}

void FetcherBufferFactory::clear() {
    TrackedGuard guard(mAvailableMutex, kFactoryTag, "clear");
    while (!mAvailable.empty()) mAvailable.pop_back();
}

size_t FetcherBufferFactory::getPoolSize() {
    TrackedGuard guard(mAvailableMutex, kFactoryTag, "getPoolSize");
    return mAvailable.size();
}

}  // namespace FetcherQueue
}  // namespace Media
