/* A condition wait (any condition variable waiting on a unique lock of a
 * mutex) that counts on an executor's clock, so that a test's
 * manual clock decides when it ends, however fast the machine. */
#ifndef VANTORUTIL_CLOCK_WAIT_H
#define VANTORUTIL_CLOCK_WAIT_H

#include "vantorutil/TaskClock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvane {
namespace util {

// Waits on `condition` (with `lock` held) until `done` holds or `limit` has
// passed on `clock`; what `done` gives at the end.
template <typename Condition, typename Done>
bool waitOnClock(TaskClock &clock, Condition &condition, std::unique_lock<std::mutex> &lock,
                 std::chrono::steady_clock::duration limit, Done done) {
    const auto deadline = clock.now() + limit;
    while (!done() && clock.now() < deadline) condition.wait_until(lock, clock.wakeBy(deadline), done);
    return done();
}

}  // namespace util
}  // namespace corvane

#endif
