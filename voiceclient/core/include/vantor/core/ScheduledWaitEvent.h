/* An event a thread waits on with a time-out measured by a scheduler: the
 * clock of the waits of the gateway verification and the capabilities
 * publication (their retry delays and the wait for an EventProcessed).
 * Once woken it stays set until reset, like the SDK's WaitEvent. */
#ifndef VANTOR_CORE_SCHEDULED_WAIT_EVENT_H
#define VANTOR_CORE_SCHEDULED_WAIT_EVENT_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "clientsdk/cloud/Scheduler.h"

namespace vantor {
namespace core {

class ScheduledWaitEvent {
public:
    // An empty scheduler is replaced by a timer scheduler of its own.
    explicit ScheduledWaitEvent(std::shared_ptr<orlinClientSDK::acl::SchedulerInterface> scheduler);
    void wakeUp();
    // True when woken (now or before), false once `timeout` has passed on
    // the scheduler's clock.
    bool wait(std::chrono::milliseconds timeout);
    void reset();

private:
    // Shared with the time-out tasks, which may outlive the event.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool woken = false;
        uint64_t waits = 0;     // the number of the latest wait
        uint64_t expired = 0;   // the latest wait whose time ran out
    };
    const std::shared_ptr<orlinClientSDK::acl::SchedulerInterface> m_scheduler;
    const std::shared_ptr<State> m_state;
};

}  // namespace core
}  // namespace vantor

#endif
