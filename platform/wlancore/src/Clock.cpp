/*
 * Supplies the time from a replaceable source, with CLOCK_MONOTONIC as the fallback, and counts
 * the waits in progress per deadline. A ClockWait enters its deadline when built and withdraws it
 * when destroyed, and clockNextWaitNs reads the earliest one left. One mutex guards both source
 * and table.
 */
#include "wlancore/Clock.h"

#include <errno.h>

#include <map>
#include <mutex>

#include "wlancore/Exception.h"

namespace wlan {
namespace {

constexpr uint64_t kNsPerSecond = 1000000000ull;

std::mutex &clockMutex() {
    static std::mutex mutex;
    return mutex;
}

ClockSource &source() {
    static ClockSource clock = {nullptr, nullptr};
    return clock;
}

// Deadlines now being waited for, with how many wait for each.
std::map<uint64_t, int> &waits() {
    static std::map<uint64_t, int> deadlines;
    return deadlines;
}

}  // namespace

void setClock(const ClockSource *replacement) {
    std::lock_guard<std::mutex> hold(clockMutex());
    source() = replacement ? *replacement : ClockSource{nullptr, nullptr};
}

bool realClock() {
    std::lock_guard<std::mutex> hold(clockMutex());
    return source().nowNs == nullptr;
}

timespec clockNow() {
    // Copied under the lock but called after its release, so a source may itself use this clock's
    // functions without deadlock. Its context must outlive calls already under way when setClock
    // replaces it.
    ClockSource clock;
    {
        std::lock_guard<std::mutex> hold(clockMutex());
        clock = source();
    }
    if (clock.nowNs) return nsToTimespec(clock.nowNs(clock.context));
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        throw SyscallException("clock_gettime(CLOCK_MONOTONIC, &ts)", errno);
    }
    return ts;
}

uint64_t clockNextWaitNs() {
    std::lock_guard<std::mutex> hold(clockMutex());
    return waits().empty() ? UINT64_MAX : waits().begin()->first;
}

uint64_t timespecToNs(const timespec &ts) {
    // Cast to unsigned, negative seconds would become a deadline in the far future.
    if (ts.tv_sec < 0) return 0;
    return uint64_t(ts.tv_sec) * kNsPerSecond + uint64_t(ts.tv_nsec);
}

timespec nsToTimespec(uint64_t ns) {
    timespec ts;
    ts.tv_sec = time_t(ns / kNsPerSecond);
    ts.tv_nsec = long(ns % kNsPerSecond);
    return ts;
}

ClockWait::ClockWait(uint64_t deadlineNs) : deadlineNs_(deadlineNs) {
    std::lock_guard<std::mutex> hold(clockMutex());
    ++waits()[deadlineNs_];
}

ClockWait::~ClockWait() {
    std::lock_guard<std::mutex> hold(clockMutex());
    auto found = waits().find(deadlineNs_);
    // Of two waits on one deadline, the first to end leaves a count of 1 and the entry stays.
    if (found != waits().end() && --found->second == 0) waits().erase(found);
}

}  // namespace wlan
