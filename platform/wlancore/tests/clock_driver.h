// Runs a daemon operation whose waits are on the manual clock.
#ifndef WLANCORE_TESTS_CLOCK_DRIVER_H
#define WLANCORE_TESTS_CLOCK_DRIVER_H

#include <atomic>
#include <chrono>
#include <thread>

#include "port/testing/eventually.h"
#include "wlancore/Clock.h"

namespace wlan_test {

// Runs `operation` on a thread of its own and moves `clock` to each wait it
// begins once `ready` holds (the real event the wait is for; always true
// for none). Its result, or -100 when it did not end in time.
template <typename F, typename R>
int driven(wlan::ManualClock &clock, F operation, R ready) {
    std::atomic<bool> done{false};
    int result = -100;
    std::thread worker([&] {
        result = operation();
        done = true;
    });
    port::testing::eventually(
        [&] {
            if (done) return true;
            const uint64_t next = wlan::clockNextWaitNs();
            if (next != UINT64_MAX && ready()) clock.advanceTo(next);
            return false;
        },
        std::chrono::milliseconds(20000), std::chrono::milliseconds(1));
    worker.join();
    return result;
}

}  // namespace wlan_test

#endif
