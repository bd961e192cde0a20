/*
 * Gives the framework its time and its sleeping, both replaceable by functions that a test
 * installs. The replacements sit in one process-wide record behind a mutex. A call copies the
 * function out under the lock and runs it afterwards, or uses the system clock or the thread's own
 * sleep when none is installed.
 */
#include "traitkit/CapClock.h"

#include <mutex>
#include <thread>

namespace smarthome {

namespace {

struct Seams {
    std::mutex mutex;
    CapClock::NowFunction now;
    CapClock::SleepFunction sleep;
};

Seams& seams() {
    static Seams* instance = new Seams();  // outlives every static user
    return *instance;
}

}  // namespace

CapTimePoint CapClock::now() {
    CapClock::NowFunction now;
    {
        // Copied, not called, under the lock: a replacement that used a setter would otherwise
        // deadlock on this mutex.
        std::lock_guard<std::mutex> lock(seams().mutex);
        now = seams().now;
    }
    if (now) {
        return now();
    }
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

void CapClock::sleepFor(std::chrono::milliseconds duration) {
    CapClock::SleepFunction sleep;
    {
        std::lock_guard<std::mutex> lock(seams().mutex);
        sleep = seams().sleep;
    }
    if (sleep) {
        sleep(duration);
        return;
    }
    std::this_thread::sleep_for(duration);
}

void CapClock::setNowForTesting(NowFunction now) {
    // An empty function brings the real clock back.
    std::lock_guard<std::mutex> lock(seams().mutex);
    seams().now = std::move(now);
}

void CapClock::setSleepForTesting(SleepFunction sleep) {
    std::lock_guard<std::mutex> lock(seams().mutex);
    seams().sleep = std::move(sleep);
}

}  // namespace smarthome
