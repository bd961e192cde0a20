// A lock that tells who holds it: a timed mutex with a record of its last
// holder (kernel thread id, component tag, operation). A waiter tries in
// steps and, after each failed step, logs the holder at level 15.
#ifndef MEDIA_COMMON_TRACKED_LOCK_H
#define MEDIA_COMMON_TRACKED_LOCK_H

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "lyrant_media_export.h"

namespace Media {
namespace Common {

LYRANT_MEDIA_EXPORT int currentThreadId();

// The line a waiter logs after a failed try: `tag`'s `operation` is blocked
// by the mutex `mutexName`, last taken by `holderTag`'s `holderFn` on the
// kernel thread `holderTid`.
LYRANT_MEDIA_EXPORT void logBlockedBy(const char *tag, const char *operation, const char *mutexName,
                                      const char *holderTag, const char *holderFn, int holderTid);

template <typename Mutex>
class LYRANT_MEDIA_EXPORT BasicTrackedMutex {
public:
    static constexpr int kSpinTries = 100;
    // Reads of the holder's mark between two tries.
    static constexpr int kWatchTurns = 64;

    explicit BasicTrackedMutex(const char *name) : mName(name) {}

    // Takes the lock in tries of `step`, logging each failed try, and then
    // records the caller as holder. `tag` and `operation` must be constant
    // texts (they are kept by address).
    void lock(const char *tag, const char *operation,
              std::chrono::milliseconds step = std::chrono::seconds(1)) {
        // The sections under these locks are short: a few tries before
        // sleeping spare both threads the sleep and the wake-up call.
        bool held = mMutex.try_lock();
        for (int i = 1; i < kSpinTries && !held; ++i) {
            awaitLooksFree();
            held = mMutex.try_lock();
        }
        while (!held && !(held = mMutex.try_lock_for(step))) logBlocked(tag, operation);
        mLooksHeld.store(true, std::memory_order_relaxed);
        record(tag, operation);
    }
    void unlock() {
        mLooksHeld.store(false, std::memory_order_relaxed);
        mMutex.unlock();
    }
    Mutex &native() { return mMutex; }
    // The record is read only by a blocked waiter's log line: nothing is
    // ordered by it, and its stores need no barrier.
    void record(const char *tag, const char *operation) {
        mHolderTid.store(currentThreadId(), std::memory_order_relaxed);
        mHolderTag.store(tag, std::memory_order_relaxed);
        mHolderFn.store(operation, std::memory_order_relaxed);
    }
    void logBlocked(const char *tag, const char *operation) const {
        logBlockedBy(tag, operation, mName, mHolderTag.load(), mHolderFn.load(), mHolderTid.load());
    }
    int holderTid() const { return mHolderTid; }

private:
    // A try takes the mutex's memory from its holder, slowing the holder's
    // own section and its unlock: a waiter reads the holder's mark instead
    // (a copy it shares) until the mutex looks free, for a bounded while.
    // The mark is a hint only; the tries decide.
    void awaitLooksFree() const {
        for (int turn = 0; turn < kWatchTurns && mLooksHeld.load(std::memory_order_relaxed); ++turn) {
        }
    }

    Mutex mMutex;
    std::atomic<bool> mLooksHeld{false};
    const char *mName;
    std::atomic<int> mHolderTid{0};
    std::atomic<const char *> mHolderTag{""};
    std::atomic<const char *> mHolderFn{""};
};

extern template class LYRANT_MEDIA_EXPORT BasicTrackedMutex<std::timed_mutex>;
extern template class LYRANT_MEDIA_EXPORT BasicTrackedMutex<std::recursive_timed_mutex>;

using TrackedMutex = BasicTrackedMutex<std::timed_mutex>;
using RecursiveTrackedMutex = BasicTrackedMutex<std::recursive_timed_mutex>;

// RAII holder of a tracked mutex; compatible with condition_variable_any.
template <typename Mutex>
class BasicTrackedGuard {
public:
    BasicTrackedGuard(BasicTrackedMutex<Mutex> &mutex, const char *tag, const char *operation)
        : mMutex(mutex), mTag(tag), mOperation(operation) {
        mMutex.lock(tag, operation);
    }
    ~BasicTrackedGuard() {
        if (mOwned) mMutex.unlock();
    }
    BasicTrackedGuard(const BasicTrackedGuard &) = delete;
    BasicTrackedGuard &operator=(const BasicTrackedGuard &) = delete;

    // For condition_variable_any waits.
    void lock() {
        mMutex.lock(mTag, mOperation);
        mOwned = true;
    }
    void unlock() {
        mMutex.unlock();
        mOwned = false;
    }

private:
    BasicTrackedMutex<Mutex> &mMutex;
    const char *mTag;
    const char *mOperation;
    bool mOwned = true;
};

using TrackedGuard = BasicTrackedGuard<std::timed_mutex>;

}  // namespace Common
}  // namespace Media

#endif
