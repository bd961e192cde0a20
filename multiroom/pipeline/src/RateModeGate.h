// The rate-mode gate of the fetchers that move data on a thread of their
// own: before each chunk the transfer thread passes it. While the mode is
// not Full (or the fetcher is inactive and has moved its prefetch), the
// thread waits, 20 s at a time (5 s for a zombie fork) on the boot-time
// clock; in Trickle a wait that ends by time-out lets one chunk through.
// Every change of mode, activation, trickle or stop wakes the thread.
#ifndef OXAD_PIPELINE_RATEMODEGATE_H
#define OXAD_PIPELINE_RATEMODEGATE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "oxad/BootTimeClock.h"
#include "oxad/FetcherRateMode.h"
#include "oxad/SuspendSafeThread.h"
#include "oxad/TrackedLock.h"

namespace Oxad {

class RateModeGate {
public:
    // Bytes an inactive fetcher moves before it waits.
    static constexpr uint64_t kPrefetchCap = 131072;

    struct Passage {
        bool letThrough;
        bool aborted;
        std::string reason;
        // Whole seconds of trickling at the latest time-out that let a
        // chunk through in Trickle; 0 before any.
        int64_t trickleSeconds;
    };

    // `className` names the fetcher in the lock diagnostics.
    explicit RateModeGate(const char *className) : mClass(className) {}

    // The thread that passes the gate: started, and woken, under the gate
    // lock; forgotten before it is joined.
    void startThread(SuspendSafeThread &thread, std::function<void()> body, const std::string &name);
    void forgetThread();

    // Each true when it changed something; all but deactivate wake the gate.
    bool activate();
    bool deactivate();
    void trickle();
    // Always stores the reason; a new mode wakes the gate and restarts the
    // trickle time (now when the new mode is Trickle, else none).
    bool rateMode(FetcherRateMode mode, const std::string &reason);
    // For good: the gate opens at once and stays open.
    void abort();
    bool aborted() const { return mAbort; }
    FetcherRateMode mode() const;
    bool active() const;

    // The transfer thread's passage; `bytesMoved` counts towards the
    // prefetch cap, `zombie` says whether the fork is a zombie's.
    Passage pass(uint64_t bytesMoved, const std::function<bool()> &zombie);
    // After a chunk was let through.
    void clearLetThrough();
    // Trickle durations measure from the clock's origin from now on.
    void clearTrickleStart();

    // Runs `f` under the gate lock, named `method` in its diagnostics.
    template <typename F>
    auto locked(const char *method, const F &f) -> decltype(f()) {
        auto lock = TrackedLock(mMutex, mClass, method, "mRateModeMutex");
        return f();
    }

private:
    // Under the lock.
    void wake();
    bool mustWait(uint64_t bytesMoved) const;

    const char *const mClass;
    mutable TrackedMutex mMutex;
    FetcherRateMode mMode = FetcherRateMode::Full;
    std::string mReason = "unactivated";
    bool mActive = false;
    std::atomic<bool> mAbort{false};
    bool mLetChunkThrough = false;
    BootTimeClock::time_point mTrickleStart{};
    int64_t mTrickleSeconds = 0;
    SuspendSafeThread *mThread = nullptr;
};

}  // namespace Oxad

#endif
