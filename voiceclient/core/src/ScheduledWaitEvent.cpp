#include "vantor/core/ScheduledWaitEvent.h"

namespace vantor {
namespace core {

ScheduledWaitEvent::ScheduledWaitEvent(std::shared_ptr<orlinClientSDK::acl::SchedulerInterface> scheduler)
        : m_scheduler(scheduler ? std::move(scheduler) : orlinClientSDK::acl::createTimerScheduler()),
          m_state(std::make_shared<State>()) {}

void ScheduledWaitEvent::wakeUp() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->woken = true;
    }
    m_state->changed.notify_all();
}

bool ScheduledWaitEvent::wait(std::chrono::milliseconds timeout) {
    uint64_t wait = 0;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->woken) return true;
        wait = ++m_state->waits;
    }
    // Scheduled without the lock: a scheduler may run the task at once.
    std::weak_ptr<State> weak = m_state;
    const auto token = m_scheduler->schedule(std::max(timeout, std::chrono::milliseconds::zero()), [weak, wait] {
        auto state = weak.lock();
        if (!state) return;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->expired < wait) state->expired = wait;
        }
        state->changed.notify_all();
    });
    bool woken = false;
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->changed.wait(lock, [&] { return m_state->woken || m_state->expired >= wait; });
        woken = m_state->woken;
    }
    m_scheduler->cancel(token);
    return woken;
}

void ScheduledWaitEvent::reset() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->woken = false;
}

}  // namespace core
}  // namespace vantor
