/*
 * Watches how long a scope keeps its thread busy, and reports or aborts the process when it
 * outlasts its timeout. The constructor notes the time and the calling thread and arms a timer;
 * the destructor invalidates that timer and reports a late disarm, while onExpired logs, runs the
 * callback and may raise SIGABRT. Elapsed time is read from UpTime, a steady clock that can be
 * shifted or frozen through shared atomics, whereas the timer's deadline is set from the steady
 * clock itself.
 */
#include "oxad/Watchdog.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "oxad/UpTime.h"

namespace Oxad {
namespace {
constexpr int64_t kLateMs = 6000;
constexpr int64_t kMsPerSecond = 1000;
constexpr std::chrono::seconds kAbortGrace{5};

std::atomic<int64_t> sUpTimeOffsetNs{0};
std::atomic<bool> sUpTimeHeld{false};
std::atomic<int64_t> sUpTimeHeldAtNs{0};  // the steady reading it was held at

int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void recordLateness(const char *name, int64_t lateMs) {
    if (OSInterface *osi = Vp::mosi) {
        osi->recordTimerMetric("oxad", "ClusterHealth", name, lateMs / kMsPerSecond, {},
                               metrics::kEmptyTaviraMetricId);
    }
}
}  // namespace

std::chrono::steady_clock::time_point UpTime::now() {
    const int64_t base = sUpTimeHeld ? sUpTimeHeldAtNs.load() : steadyNowNs();
    return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::nanoseconds(base + sUpTimeOffsetNs.load())));
}

void UpTime::advance(std::chrono::nanoseconds by) { sUpTimeOffsetNs += by.count(); }

void UpTime::hold() {
    if (sUpTimeHeld) return;
    // The reading goes in before the flag, so a concurrent now() that sees the flag finds the
    // reading in place.
    sUpTimeHeldAtNs = steadyNowNs();
    sUpTimeHeld = true;
}

void UpTime::reset() {
    sUpTimeHeld = false;
    sUpTimeOffsetNs = 0;
}

Watchdog::Watchdog(const std::string &name, int64_t timeoutMs, std::function<void()> callback, bool abortOnTimeout)
    : mName(name),
      mStartTime(UpTime::now()),
      mThread(pthread_self()),
      mCallback(std::move(callback)),
      mAbortOnTimeout(abortOnTimeout),
      mTimeout(timeoutMs) {
    std::shared_ptr<TimerManager> timers = Vp::get(Vp::mtm);
    // Without a timer manager nothing fires, though the destructor still measures a late disarm.
    if (!timers) return;
    mTimer = timers->newUpTimer(TimerType::Watchdog);
    mTimer->expiresAt(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
    mTimer->asyncWait([this](TimerCallbackCode code) { onExpired(code); });
}

Watchdog::~Watchdog() {
    if (mTimer) mTimer->invalidate();
    const int64_t late = elapsedMs() - mTimeout;
    // With a 10000 ms timeout, a disarm after 15999 ms goes unreported and one after 16000 ms is
    // reported as 6 seconds.
    if (late < kLateMs) return;
    OXAD_LOG(kLogError, "Watchdog:destructor:took too long to disarm,latency=%lld seconds",
             (long long)(late / kMsPerSecond));
    recordLateness("WatchDogTookTooLongToDisarm", late);
}

int64_t Watchdog::elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(UpTime::now() - mStartTime).count();
}

void Watchdog::onExpired(TimerCallbackCode code) {
    if (code == TimerCallbackCode::Cancelled) return;
    const int64_t elapsed = elapsedMs();
    OSInterface *osi = Vp::mosi;
    std::ostringstream prefix;
    prefix << "Watchdog:watchdogExpired:name=" << mName;
    if (osi) {
        std::ostringstream text;
        text << prefix.str() << ",blocked=" << elapsed << "ms,abortOnTimeout=" << (mAbortOnTimeout ? 1 : 0)
             << ",watchdogTimeout=" << mTimeout << "ms";
        osi->log(kLogError, "%s", text.str().c_str());
    }
    if (elapsed - mTimeout >= kLateMs) recordLateness("LaggingWatchDog", elapsed - mTimeout);
    if (mCallback) mCallback();
    if (!mAbortOnTimeout) return;
    // Aimed at the thread that built the watchdog, so that a SIGABRT handler runs on the stuck
    // stack and not on the timer's.
    const int error = pthread_kill(mThread, SIGABRT);
    if (error != 0) {
        if (!osi) std::abort();
        osi->log(kLogWarning, "%s", (prefix.str() + ",pthread_kill=" + std::to_string(error)).c_str());
    } else {
        // Gives the signalled thread time to end the process; if it has not by then, the abort()
        // below does.
        std::this_thread::sleep_for(kAbortGrace);
    }
    if (osi) osi->log(kLogInfo, "%s", (prefix.str() + ",pthread_kill() returned, calling abort()").c_str());
    std::abort();
}

}  // namespace Oxad
