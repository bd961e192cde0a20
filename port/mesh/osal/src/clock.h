// The clock shared by timers and timed waits: monotonic, or virtual when a
// test drives time.
#ifndef BLEMESH_OSAL_CLOCK_H
#define BLEMESH_OSAL_CLOCK_H

#include <cstdint>
#include <functional>

namespace blemesh {
namespace osal {

// Nanoseconds on clock 0.
uint64_t nowNs();
bool virtualTime();

// Something blocked until a clock deadline: told whenever virtual time
// moves, so it can look at the clock again. It answers whether it still
// waits; one whose deadline the clock reached is let go there and then, so
// that the count of waiters is right once an advance returns.
class ClockWaiter {
public:
    virtual ~ClockWaiter() = default;
    virtual bool clockMoved(uint64_t timeNs) = 0;
};

// Registration lasts the owner's life (RAII in the semaphore wait); removing
// a waiter the clock let go already does nothing.
void addWaiter(ClockWaiter *waiter);
void removeWaiter(ClockWaiter *waiter);
int waiterCount();

}  // namespace osal
}  // namespace blemesh

#endif
