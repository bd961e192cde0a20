/*
 * Holds a transfer thread back according to rate mode, activation and bytes moved. Control calls
 * change the state under one mutex and interrupt the thread's sleep when the gate may open; pass
 * then tests the state again. A let-through permission stays set until the transfer thread clears
 * it, while an abort is permanent.
 */
#include "RateModeGate.h"

#include <chrono>

namespace Oxad {
namespace {
constexpr std::chrono::seconds kWait{20};
constexpr std::chrono::seconds kZombieWait{5};
}  // namespace

// mThread is set under the same lock as the start, so no control call sees a started thread it
// cannot wake.
void RateModeGate::startThread(SuspendSafeThread &thread, std::function<void()> body, const std::string &name) {
    auto lock = TrackedLock(mMutex, mClass, "start", "mRateModeMutex");
    thread.initialize(std::move(body), name);
    mThread = &thread;
}

void RateModeGate::forgetThread() {
    auto lock = TrackedLock(mMutex, mClass, "stop", "mRateModeMutex");
    mThread = nullptr;
}

void RateModeGate::wake() {
    if (mThread) mThread->interrupt();
}

bool RateModeGate::activate() {
    auto lock = TrackedLock(mMutex, mClass, "activate", "mRateModeMutex");
    if (mActive) return false;
    mActive = true;
    wake();
    return true;
}

// No wake is needed: this can only close the gate, and a sleeping thread is already waiting.
bool RateModeGate::deactivate() {
    auto lock = TrackedLock(mMutex, mClass, "deactivate", "mRateModeMutex");
    if (!mActive) return false;
    mActive = false;
    return true;
}

// A flag, not a count: several calls before the thread clears it let one chunk through.
void RateModeGate::trickle() {
    auto lock = TrackedLock(mMutex, mClass, "trickle", "mRateModeMutex");
    mLetChunkThrough = true;
    wake();
}

bool RateModeGate::rateMode(FetcherRateMode mode, const std::string &reason) {
    auto lock = TrackedLock(mMutex, mClass, "rateMode", "mRateModeMutex");
    mReason = reason;
    if (mode == mMode) return false;
    mMode = mode;
    mTrickleStart = mode == FetcherRateMode::Trickle ? BootTimeClock::now() : BootTimeClock::time_point();
    wake();
    return true;
}

void RateModeGate::abort() {
    // Set before the wake, so the woken thread finds it when it tests the loop condition.
    mAbort = true;
    auto lock = TrackedLock(mMutex, mClass, "stop", "mRateModeMutex");
    wake();
}

FetcherRateMode RateModeGate::mode() const {
    auto lock = TrackedLock(mMutex, mClass, "rateMode", "mRateModeMutex");
    return mMode;
}

bool RateModeGate::active() const {
    auto lock = TrackedLock(mMutex, mClass, "activate", "mRateModeMutex");
    return mActive;
}

// Activation matters only in Full mode. An inactive fetcher passes at exactly 131072 bytes and
// waits from 131073.
bool RateModeGate::mustWait(uint64_t bytesMoved) const {
    return mMode != FetcherRateMode::Full || (!mActive && bytesMoved > kPrefetchCap);
}

RateModeGate::Passage RateModeGate::pass(uint64_t bytesMoved, const std::function<bool()> &zombie) {
    auto lock = TrackedLock(mMutex, mClass, "transferThread", "mRateModeMutex");
    while (mustWait(bytesMoved) && !mAbort && !mLetChunkThrough) {
        // Released for the sleep and the zombie callback; otherwise the control calls that should
        // end the wait would block on the mutex.
        lock.unlock();
        // A wake that comes before the sleep starts ends it at once.
        const BootTimeClock::time_point deadline = BootTimeClock::now() + (zombie && zombie() ? kZombieWait : kWait);
        ThisThread::suspendableSleepUntil(deadline);
        const BootTimeClock::time_point now = BootTimeClock::now();
        lock = TrackedLock(mMutex, mClass, "transferThread", "mRateModeMutex");
        // An early wake only repeats the loop test. The mode is read after relocking, so a change
        // during the sleep counts. Trickling for 45.7 s is recorded as 45.
        if (now >= deadline && mMode == FetcherRateMode::Trickle) {
            mLetChunkThrough = true;
            mTrickleSeconds = std::chrono::duration_cast<std::chrono::seconds>(now - mTrickleStart).count();
        }
    }
    // Copied while the lock is held, so the four values belong together.
    return Passage{mLetChunkThrough, mAbort, mReason, mTrickleSeconds};
}

void RateModeGate::clearLetThrough() {
    auto lock = TrackedLock(mMutex, mClass, "transferThread", "mRateModeMutex");
    mLetChunkThrough = false;
}

void RateModeGate::clearTrickleStart() {
    auto lock = TrackedLock(mMutex, mClass, "transferThread", "mRateModeMutex");
    mTrickleStart = BootTimeClock::time_point();
}

}  // namespace Oxad
