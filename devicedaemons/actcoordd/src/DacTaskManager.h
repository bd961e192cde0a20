// The task bookkeeping of actcoordd: start requests, started and completed
// reports checked against the policy, the events they publish, and the
// reaper that forgets running tasks nobody completed.
#ifndef ACTCOORDD_DAC_TASK_MANAGER_H
#define ACTCOORDD_DAC_TASK_MANAGER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "DacEventDispatcher.h"
#include "DacPolicy.h"
#include "DacTaskList.h"

namespace corvane {
namespace dac {

struct DacTaskContext;

enum DacStatus : int32_t {
    kDacDone = 0,
    kDacPayloadMissing = 1,
    kDacNoComponent = 2,
    kDacInvalidTask = 3,
    kDacTokenMismatch = 4,
    kDacInvalidState = 5,
    kDacPublishFailed = 6,
};

enum DacTaskStatus : int32_t {
    kTaskCreated = 1,
    kTaskStartRequested = 2,
    kTaskRunning = 4,
    kTaskCompleted = 5,
};

using DacTaskCallback = std::function<int(const std::shared_ptr<DacTaskContext>&, int32_t token)>;

// One known task. Several service threads may handle requests for the same
// task at once, so its changing fields are read and written under its mutex.
class DacTask {
public:
    DacTask(std::string componentId, std::string taskId) : componentId_(std::move(componentId)), taskId_(std::move(taskId)) {}

    const std::string componentId_;
    const std::string taskId_;

    struct State {
        bool notify = false;
        std::shared_ptr<DacTaskContext> context;
        DacTaskCallback callback;
        int32_t token = 0;
        int32_t status = kTaskCreated;
    };
    // Runs `change` on the state under the task's lock and returns its result.
    template <typename F>
    auto with(F change) -> decltype(change(std::declval<State&>())) {
        std::lock_guard<std::mutex> lock(mutex_);
        return change(state_);
    }
    State snapshot() {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_;
    }

private:
    std::mutex mutex_;
    State state_;
};

// The reaper's time: the system clock, or one a test moves.
class DacClock {
public:
    using time_point = std::chrono::system_clock::time_point;

    virtual ~DacClock() = default;
    virtual time_point now() = 0;
    // Waits on `wake` (`lock` held) until it is notified or this clock
    // reaches `deadline`.
    virtual void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, time_point deadline) = 0;
    // The system clock.
    static std::shared_ptr<DacClock> system();
};

class DacTaskManager {
public:
    static constexpr std::chrono::milliseconds kReaperPeriod{5000};

    // Loads the policy and starts the reaper; null when the policy cannot be built.
    static std::unique_ptr<DacTaskManager> create(const std::string& policyPath,
                                                  std::shared_ptr<DacEventDispatcher> dispatcher,
                                                  std::chrono::milliseconds reaperPeriod = kReaperPeriod,
                                                  std::shared_ptr<DacClock> clock = DacClock::system());
    ~DacTaskManager();
    DacTaskManager(const DacTaskManager&) = delete;
    DacTaskManager& operator=(const DacTaskManager&) = delete;

    int32_t startRequest(const std::string& componentId, const std::string& taskId, bool notify,
                         std::shared_ptr<DacTaskContext> context, DacTaskCallback callback);
    int32_t started(const std::string& componentId, const std::string& taskId, int32_t token);
    int32_t completed(const std::string& componentId, const std::string& taskId);
    std::shared_ptr<DacTask> findTask(const std::string& componentId, const std::string& taskId) const;
    // Ends the reaper thread; idempotent.
    void stop();

private:
    enum ReaperState { kIdle = 0, kTimedOut = 1, kArmed = 2, kStopping = 3 };

    DacTaskManager(std::unique_ptr<DacPolicyEngine> policy, std::shared_ptr<DacEventDispatcher> dispatcher,
                   std::chrono::milliseconds reaperPeriod, std::shared_ptr<DacClock> clock);
    void reaperCheck();
    void reaperFunc();
    int32_t markRunning(const std::shared_ptr<DacTask>& task);
    void notifyWaiting();

    std::shared_ptr<DacEventDispatcher> dispatcher_;
    std::unique_ptr<DacPolicyEngine> policy_;
    DacTaskList<DacTask> tasks_;
    DacTaskList<DacTask> running_;
    DacTaskList<DacTask> waiting_;

    const std::chrono::milliseconds reaperPeriod_;
    const std::shared_ptr<DacClock> clock_;
    std::mutex reaperMutex_;
    std::condition_variable reaperCv_;
    ReaperState reaperState_ = kIdle;
    std::thread reaper_;
};

// A token for a new or restarted task: never 0, never negative.
int32_t drawDacToken();

}  // namespace dac
}  // namespace corvane

#endif
