// The one clock behind time, timers, delays and timed waits: monotonic, or
// virtual when a test drives time.
#ifndef UJO_OSAL_CLOCK_H
#define UJO_OSAL_CLOCK_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ujo_osal {

uint64_t nowNs();
bool virtualTime();

// Counts a thread blocked until a clock deadline (for tests that must know
// the component is waiting before they move time).
class WaiterScope {
public:
    WaiterScope();
    ~WaiterScope();
    WaiterScope(const WaiterScope &) = delete;
    WaiterScope &operator=(const WaiterScope &) = delete;
};

// How long a virtual-time wait sleeps in real time before it looks at the
// clock again.
constexpr std::chrono::milliseconds kVirtualPoll{1};

// Waits on `cv` until `done()` or the clock reaches `deadlineNs`; the result
// of `done()` at the end.
template <typename Pred>
bool waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, uint64_t deadlineNs, Pred done) {
    if (done()) return true;
    WaiterScope scope;
    while (!done()) {
        const uint64_t now = nowNs();
        if (now >= deadlineNs) return false;
        if (virtualTime()) {
            cv.wait_for(lock, kVirtualPoll);
        } else {
            cv.wait_for(lock, std::chrono::nanoseconds(deadlineNs - now));
        }
    }
    return true;
}

inline uint64_t deadlineAfterMs(uint64_t ms) { return nowNs() + ms * 1000000ull; }

}  // namespace ujo_osal

#endif
