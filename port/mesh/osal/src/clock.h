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

// Something blocked until a clock deadline: woken whenever virtual time
// moves, so it can look at the clock again.
class ClockWaiter {
public:
    virtual ~ClockWaiter() = default;
    virtual void clockMoved() = 0;
};

// Registration lasts the owner's life (RAII in the semaphore wait).
void addWaiter(ClockWaiter *waiter);
void removeWaiter(ClockWaiter *waiter);
int waiterCount();

}  // namespace osal
}  // namespace blemesh

#endif
