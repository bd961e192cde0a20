#include "clientsdk/Timer.h"

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace timing {

namespace {

const char* const kTag = "Timer";

void logError(const char* event, const char* reason) {
    logger::ocsdkError(logger::LogEntry(kTag, event).d("reason", reason));
}

}  // namespace

Timer::Timer() : Timer(qvx::initialization::SDKPrimitivesProvider::getInstance()->getTimerDelegateFactory()) {}

Timer::Timer(const std::shared_ptr<TimerDelegateFactoryInterface>& factory) {
    if (!factory) {
        logError("createFailed", "nullTimerDelegateFactory");
        return;
    }
    m_delegate = factory->getTimerDelegate();
    if (!m_delegate) logError("createFailed", "nullTimerDelegate");
}

Timer::~Timer() { stop(); }

bool Timer::startNanoseconds(std::chrono::nanoseconds delay, std::chrono::nanoseconds period,
                             PeriodType periodType, size_t maxCount, std::function<void()> task) {
    if (!m_delegate) {
        logError("startFailed", "nullTimerDelegate");
        return false;
    }
    if (!task) {
        logError("startFailed", "nullTask");
        return false;
    }
    if (delay.count() < 0 || period.count() < 0 || (maxCount != 1 && period.count() == 0)) {
        logError("startFailed", "invalidDuration");
        return false;
    }
    if (periodType != PeriodType::FROM_START && periodType != PeriodType::FROM_END) {
        logError("startFailed", "invalidPeriodType");
        return false;
    }
    if (!m_delegate->activate()) {
        logError("startFailed", "timerAlreadyActive");
        return false;
    }
    m_delegate->start(delay, period, periodType, maxCount, std::move(task));
    return true;
}

void Timer::stop() {
    if (m_delegate) m_delegate->stop();
}

bool Timer::isActive() { return m_delegate && m_delegate->isActive(); }

// One schedule: what a start asked for.
struct SteadyTimerDelegate::Run {
    std::chrono::nanoseconds delay;
    std::chrono::nanoseconds period;
    PeriodType periodType;
    size_t maxCount;
    std::function<void()> task;
};

TimerClock::~TimerClock() = default;

namespace {

class SteadyClock : public TimerClock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    bool waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                   const std::function<bool()>& stopped) override {
        return wake.wait_until(lock, deadline, stopped);
    }
};

}  // namespace

std::shared_ptr<TimerClock> TimerClock::steady() {
    static const auto clock = std::make_shared<SteadyClock>();
    return clock;
}

struct SteadyTimerDelegate::State {
    explicit State(std::shared_ptr<TimerClock> timerClock) : clock(std::move(timerClock)) {}
    const std::shared_ptr<TimerClock> clock;
    std::mutex lock;  // guards the fields below and the waits
    std::condition_variable wakeUp;
    bool active = false;
    bool stopRequested = false;
    // A run started by the task itself: the loop begins it when the task
    // returns.
    std::unique_ptr<Run> next;
};

namespace {

using State = SteadyTimerDelegate::State;
using Run = SteadyTimerDelegate::Run;

// Runs one schedule; returns with the lock held when its count is done, a
// stop was asked for or the task started a new run.
void runSchedule(State& state, std::unique_lock<std::mutex>& lock, Run& run) {
    std::chrono::nanoseconds elapsed{0};
    for (size_t count = 0; run.maxCount == 0 || count < run.maxCount; ++count) {
        const auto wait = count == 0 ? run.delay : run.period;
        if (wait < elapsed) {
            // This run falls inside the previous, overrunning one.
            elapsed -= wait;
            continue;
        }
        TimerClock& clock = *state.clock;
        const auto deadline = clock.now() + (wait - elapsed);
        if (clock.waitUntil(state.wakeUp, lock, deadline, [&state] { return state.stopRequested; })) return;
        lock.unlock();
        const auto began = clock.now();
        run.task();
        elapsed = run.periodType == PeriodType::FROM_START
                      ? std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now() - began)
                      : std::chrono::nanoseconds{0};
        lock.lock();
        if (state.stopRequested || state.next) return;
    }
}

// The loop thread: touches only the shared state, so it may outlive the
// delegate.
void loop(const std::shared_ptr<State>& state, Run run) {
    std::unique_lock<std::mutex> lock(state->lock);
    for (;;) {
        runSchedule(*state, lock, run);
        if (state->stopRequested || !state->next) break;
        run = std::move(*state->next);
        state->next.reset();
    }
    state->active = false;
    state->stopRequested = false;
    state->next.reset();
}

}  // namespace

SteadyTimerDelegate::SteadyTimerDelegate(std::shared_ptr<TimerClock> clock)
        : m_state(std::make_shared<State>(clock ? std::move(clock) : TimerClock::steady())) {}

SteadyTimerDelegate::~SteadyTimerDelegate() {
    stop();
    // Destroyed by its own task: the loop ends when the task returns.
    if (onLoopThread()) m_thread.detach();
}

bool SteadyTimerDelegate::onLoopThread() const {
    return m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id();
}

void SteadyTimerDelegate::start(std::chrono::nanoseconds delay, std::chrono::nanoseconds period,
                                PeriodType periodType, size_t maxCount, std::function<void()> task) {
    std::lock_guard<std::mutex> call(m_callLock);
    Run run{delay, period, periodType, maxCount, std::move(task)};
    if (onLoopThread()) {
        std::lock_guard<std::mutex> state(m_state->lock);
        m_state->active = true;
        m_state->stopRequested = false;
        m_state->next = std::make_unique<Run>(std::move(run));
        return;
    }
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> state(m_state->lock);
    m_state->active = true;
    m_state->stopRequested = false;
    m_thread = std::thread(loop, m_state, std::move(run));
}

void SteadyTimerDelegate::stop() {
    std::lock_guard<std::mutex> call(m_callLock);
    {
        std::lock_guard<std::mutex> state(m_state->lock);
        if (m_thread.joinable()) m_state->stopRequested = true;
        m_state->next.reset();
        m_state->active = false;
    }
    m_state->wakeUp.notify_all();
    if (onLoopThread()) return;  // the loop ends when the task returns
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> state(m_state->lock);
    m_state->active = false;
    m_state->stopRequested = false;
}

bool SteadyTimerDelegate::activate() {
    std::lock_guard<std::mutex> call(m_callLock);
    std::lock_guard<std::mutex> state(m_state->lock);
    const bool wasIdle = !m_state->active;
    m_state->active = true;
    return wasIdle;
}

bool SteadyTimerDelegate::isActive() {
    std::lock_guard<std::mutex> call(m_callLock);
    std::lock_guard<std::mutex> state(m_state->lock);
    return m_state->active;
}

SteadyTimerDelegateFactory::SteadyTimerDelegateFactory(std::shared_ptr<TimerClock> clock)
        : m_clock(clock ? std::move(clock) : TimerClock::steady()) {}

std::unique_ptr<TimerDelegateInterface> SteadyTimerDelegateFactory::getTimerDelegate() {
    return std::make_unique<SteadyTimerDelegate>(m_clock);
}

}  // namespace timing
}  // namespace utils

namespace qvx {
namespace initialization {

SDKPrimitivesProvider::SDKPrimitivesProvider()
        : m_factory(std::make_shared<utils::timing::SteadyTimerDelegateFactory>()) {}

std::shared_ptr<SDKPrimitivesProvider> SDKPrimitivesProvider::getInstance() {
    static std::shared_ptr<SDKPrimitivesProvider> instance(new SDKPrimitivesProvider());
    return instance;
}

bool SDKPrimitivesProvider::withTimerDelegateFactory(
    const std::shared_ptr<sdkInterfaces::timing::TimerDelegateFactoryInterface>& factory) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!factory) {
        utils::logger::ocsdkError(utils::logger::LogEntry("SDKPrimitivesProvider", "withTimerDelegateFactoryFailed")
                                      .d("reason", "nullFactory"));
        return false;
    }
    if (m_initialized) {
        utils::logger::ocsdkError(utils::logger::LogEntry("SDKPrimitivesProvider", "withTimerDelegateFactoryFailed")
                                      .d("reason", "alreadyInitialized"));
        return false;
    }
    m_factory = factory;
    return true;
}

bool SDKPrimitivesProvider::initialize() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_initialized = true;
    return true;
}

bool SDKPrimitivesProvider::isInitialized() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_initialized;
}

void SDKPrimitivesProvider::terminate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_initialized = false;
    m_factory = std::make_shared<utils::timing::SteadyTimerDelegateFactory>();
}

std::shared_ptr<sdkInterfaces::timing::TimerDelegateFactoryInterface> SDKPrimitivesProvider::getTimerDelegateFactory() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_factory;
}

}  // namespace initialization
}  // namespace qvx
}  // namespace qvxCommon
}  // namespace orlinClientSDK
