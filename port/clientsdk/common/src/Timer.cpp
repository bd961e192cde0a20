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

SteadyTimerDelegate::~SteadyTimerDelegate() { stop(); }

void SteadyTimerDelegate::joinUnlessSelf() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void SteadyTimerDelegate::start(std::chrono::nanoseconds delay, std::chrono::nanoseconds period,
                                PeriodType periodType, size_t maxCount, std::function<void()> task) {
    std::lock_guard<std::mutex> call(m_callLock);
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) {
        // The running loop would overwrite the new run's state when it ends.
        logError("startFailed", "startedFromOwnTask");
        return;
    }
    joinUnlessSelf();
    std::lock_guard<std::mutex> state(m_stateLock);
    m_active = true;
    m_stopRequested = false;
    m_thread = std::thread(&SteadyTimerDelegate::loop, this, delay, period, periodType, maxCount, std::move(task));
}

void SteadyTimerDelegate::stop() {
    std::lock_guard<std::mutex> call(m_callLock);
    const bool self = m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        if (m_thread.joinable()) m_stopRequested = true;
        m_active = false;
    }
    m_wakeUp.notify_all();
    if (self) return;  // the loop ends when the task returns
    joinUnlessSelf();
    std::lock_guard<std::mutex> state(m_stateLock);
    m_active = false;
    m_stopRequested = false;
}

bool SteadyTimerDelegate::activate() {
    std::lock_guard<std::mutex> call(m_callLock);
    std::lock_guard<std::mutex> state(m_stateLock);
    const bool wasIdle = !m_active;
    m_active = true;
    return wasIdle;
}

bool SteadyTimerDelegate::isActive() {
    std::lock_guard<std::mutex> call(m_callLock);
    std::lock_guard<std::mutex> state(m_stateLock);
    return m_active;
}

void SteadyTimerDelegate::loop(std::chrono::nanoseconds delay, std::chrono::nanoseconds period,
                               PeriodType periodType, size_t maxCount, std::function<void()> task) {
    std::chrono::nanoseconds elapsed{0};
    std::unique_lock<std::mutex> state(m_stateLock);
    for (size_t run = 0; maxCount == 0 || run < maxCount; ++run) {
        const auto wait = run == 0 ? delay : period;
        if (wait < elapsed) {
            // This run falls inside the previous, overrunning one.
            elapsed -= wait;
            continue;
        }
        const auto deadline = std::chrono::steady_clock::now() + (wait - elapsed);
        if (m_wakeUp.wait_until(state, deadline, [this] { return m_stopRequested; })) break;
        state.unlock();
        const auto began = std::chrono::steady_clock::now();
        task();
        elapsed = periodType == PeriodType::FROM_START
                      ? std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began)
                      : std::chrono::nanoseconds{0};
        state.lock();
        if (m_stopRequested) break;
    }
    m_active = false;
    m_stopRequested = false;
}

std::unique_ptr<TimerDelegateInterface> SteadyTimerDelegateFactory::getTimerDelegate() {
    return std::make_unique<SteadyTimerDelegate>();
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
