/*
 * Timed wait on a condition variable that a flag set from another thread can end early.
 */
#include "oxad/qzf/Elements.h"

namespace qzf {

void ActiveSleeper::sleep(std::chrono::seconds duration) {
    auto lock = Oxad::TrackedLock(mMutex, "Active", "sleep");
    const auto deadline = std::chrono::steady_clock::now() + duration;
    mCondition.wait_until(lock, deadline, [this] { return mInterrupted.load(); });
    // Cleared after a timeout too, so several interrupts before one sleep shorten only that sleep.
    mInterrupted = false;
}

void ActiveSleeper::interrupt() {
    {
        auto lock = Oxad::TrackedLock(mMutex, "Active", "interrupt");
        mInterrupted = true;
    }
    mCondition.notify_all();
}

}  // namespace qzf
