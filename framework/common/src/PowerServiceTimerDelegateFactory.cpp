#include "vantorcommon/PowerServiceTimerDelegateFactory.h"

#include <pwr_timer_clock.h>
#include <ujo_log.h>

namespace corvane {
namespace vantorApp {

namespace {

constexpr const char* kTag = "PowerServiceTimerDelegate";

void releaseGuard(const std::shared_ptr<util::PowerResourceGuard>& guard) {
    if (guard) guard->release();
}

void acquireGuard(const std::shared_ptr<util::PowerResourceGuard>& guard) {
    if (guard) guard->acquire();
}

// The power timers' clock: a task's run time is counted on the clock its
// runs fall due on.
std::chrono::nanoseconds timerNow() {
    return std::chrono::nanoseconds(pwr_timer_now_ns());
}

}  // namespace

// One schedule: what a start asked for.
struct PowerServiceTimerDelegate::Run {
    std::chrono::nanoseconds delay;
    std::chrono::nanoseconds period;
    PeriodType periodType;
    size_t maxCount;
    std::function<void()> task;
    bool usePowerTimer;
};

struct PowerServiceTimerDelegate::State {
    std::condition_variable wakeUp;
    std::mutex stateLock;  // the fields below and the waits
    bool active = false;
    bool stopRequested = false;
    bool loopRunning = false;
    bool fired = false;
    // A run started by the task itself: the loop begins it when the task
    // returns.
    std::unique_ptr<Run> next;

    void endLoopLocked() {
        active = false;
        stopRequested = false;
        loopRunning = false;
        next.reset();
    }
};

namespace {

using State = PowerServiceTimerDelegate::State;
using Run = PowerServiceTimerDelegate::Run;

bool plainWait(State& state, std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds remaining,
               const std::shared_ptr<util::PowerResourceGuard>& guard) {
    releaseGuard(guard);
    const auto deadline = std::chrono::steady_clock::now() + remaining;
    if (state.wakeUp.wait_until(lock, deadline, [&state] { return state.stopRequested; })) {
        state.endLoopLocked();
        return false;
    }
    acquireGuard(guard);
    return true;
}

// Waits `remaining` for the next run; false when a stop ended the loop.
bool waitForRun(const std::shared_ptr<State>& state, std::unique_lock<std::mutex>& lock, bool usePowerTimer,
                std::chrono::nanoseconds remaining, const std::shared_ptr<util::PowerResourceGuard>& guard) {
    if (!usePowerTimer) return plainWait(*state, lock, remaining, guard);
    util::PowerServiceTimer timer;
    state->fired = false;
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(remaining);
    const bool started = milliseconds.count() > 0 && timer.startTimer(milliseconds, [state] {
        std::lock_guard<std::mutex> fired(state->stateLock);
        state->fired = true;
        state->wakeUp.notify_all();
    });
    if (!started) {
        ujo_log(0, UJO_LOG_WARNING, kTag, "Fallback to standard timeout");
        return plainWait(*state, lock, remaining, guard);
    }
    releaseGuard(guard);
    state->wakeUp.wait(lock, [&state] { return state->fired || state->stopRequested; });
    acquireGuard(guard);
    // The expiry callback takes the state lock: stop the timer without it.
    lock.unlock();
    if (!timer.stopTimer()) ujo_log(0, UJO_LOG_WARNING, kTag, "Unable to stop Power Timer");
    lock.lock();
    if (state->stopRequested) {
        state->endLoopLocked();
        return false;
    }
    return true;
}

// Runs one schedule; false when a stop ended the loop during a wait. Returns
// with the lock held.
bool runSchedule(const std::shared_ptr<State>& state, std::unique_lock<std::mutex>& lock, Run& run,
                 const std::shared_ptr<util::PowerResourceGuard>& guard) {
    std::chrono::nanoseconds elapsed{0};
    for (size_t count = 0; run.maxCount == 0 || count < run.maxCount; ++count) {
        const auto wait = count == 0 ? run.delay : run.period;
        if (wait < elapsed) {
            // This run falls inside the previous, overrunning one.
            elapsed -= wait;
            continue;
        }
        if (!waitForRun(state, lock, run.usePowerTimer, wait - elapsed, guard)) return false;
        lock.unlock();
        const auto began = timerNow();
        run.task();
        elapsed = run.periodType == PowerServiceTimerDelegate::PeriodType::FROM_START ? timerNow() - began
                                                                                       : std::chrono::nanoseconds{0};
        lock.lock();
        if (state->stopRequested || state->next) break;
    }
    return true;
}

// The loop thread: touches only the shared state, so it may outlive the
// delegate.
void timerLoop(const std::shared_ptr<State>& state, Run run) {
    std::shared_ptr<util::PowerResourceGuard> guard;
    if (util::PowerResourceGuard::isInitialised()) {
        guard = util::PowerResourceGuard::getInstance(true);
    } else {
        ujo_log(0, UJO_LOG_WARNING, kTag, "PowerServiceGuard not initialized for the process");
    }
    std::unique_lock<std::mutex> lock(state->stateLock);
    for (;;) {
        if (!runSchedule(state, lock, run, guard)) return;
        if (state->stopRequested || !state->next) break;
        run = std::move(*state->next);
        state->next.reset();
    }
    state->endLoopLocked();
}

}  // namespace

PowerServiceTimerDelegate::PowerServiceTimerDelegate() : m_state(std::make_shared<State>()) {}

PowerServiceTimerDelegate::~PowerServiceTimerDelegate() {
    stop();
    // Destroyed by its own task: the loop ends when the task returns.
    if (onLoopThread()) m_thread.detach();
}

bool PowerServiceTimerDelegate::onLoopThread() const {
    return m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id();
}

void PowerServiceTimerDelegate::start(std::chrono::nanoseconds delay, std::chrono::nanoseconds period,
                                      PeriodType periodType, size_t maxCount, std::function<void()> task) {
    std::lock_guard<std::mutex> call(m_callLock);
    Run run{delay, period, periodType, maxCount, std::move(task), usePowerTimer()};
    if (onLoopThread()) {
        std::lock_guard<std::mutex> state(m_state->stateLock);
        m_state->active = true;
        m_state->stopRequested = false;
        m_state->next = std::make_unique<Run>(std::move(run));
        return;
    }
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> state(m_state->stateLock);
    m_state->active = true;
    m_state->stopRequested = false;
    m_thread = std::thread(timerLoop, m_state, std::move(run));
    m_state->loopRunning = true;
}

void PowerServiceTimerDelegate::stop() {
    std::lock_guard<std::mutex> call(m_callLock);
    {
        std::lock_guard<std::mutex> state(m_state->stateLock);
        if (m_state->loopRunning) m_state->stopRequested = true;
        m_state->next.reset();
    }
    m_state->wakeUp.notify_all();
    if (m_thread.joinable() && !onLoopThread()) m_thread.join();
    std::lock_guard<std::mutex> state(m_state->stateLock);
    m_state->active = false;
}

bool PowerServiceTimerDelegate::activate() {
    std::lock_guard<std::mutex> call(m_callLock);
    std::lock_guard<std::mutex> state(m_state->stateLock);
    const bool wasClear = !m_state->active;
    m_state->active = true;
    return wasClear;
}

bool PowerServiceTimerDelegate::isActive() {
    std::lock_guard<std::mutex> call(m_callLock);
    std::lock_guard<std::mutex> state(m_state->stateLock);
    return m_state->active;
}

std::unique_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::timing::TimerDelegateInterface>
PowerServiceTimerDelegateFactory::getTimerDelegate() {
    return std::make_unique<PowerServiceTimerDelegate>();
}

}  // namespace vantorApp
}  // namespace corvane
