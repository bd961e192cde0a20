/* The connection library's clock: everything it does after a time (ping
 * intervals and answers, retry back-off, answer time-outs, the grace after
 * a server-side disconnect) is a task given to a scheduler. The default
 * scheduler runs them on the SDK's multi-timer; tests give a manual one and
 * move its time themselves. */
#ifndef CLIENTSDK_CLOUD_SCHEDULER_H
#define CLIENTSDK_CLOUD_SCHEDULER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "clientsdk_cloud_export.h"

namespace orlinClientSDK {
namespace acl {

class SchedulerInterface {
public:
    using Token = uint64_t;
    virtual ~SchedulerInterface() = default;
    // Runs `task` once after `delay` (on a thread of the scheduler's);
    // never 0.
    virtual Token schedule(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    // Drops a pending task; one running or done is not affected.
    virtual void cancel(Token token) = 0;
};

// A scheduler on a multi-timer of its own.
CLIENTSDK_CLOUD_EXPORT std::shared_ptr<SchedulerInterface> createTimerScheduler();

}  // namespace acl
}  // namespace orlinClientSDK

#endif
