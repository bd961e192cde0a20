/*
 * Moves a task through its life: startRequest records it with a new token, started moves it to
 * running and publishes its start events, and completed publishes its completion events and
 * forgets it. These three calls check the pair against the policy before touching a list. tasks_
 * holds the known tasks and running_ those whose start was published; both share entries whose
 * fields change under the entry's own lock. A background thread watches how long tasks have been
 * running, but it only sets a timeout state under reaperMutex_. The next startRequest or started
 * call sees that state and empties the lists.
 */
#include "DacTaskManager.h"

#include <random>

#include "DacLog.h"

namespace corvane {
namespace dac {
namespace {

constexpr const char* kCls = "DacTaskManager";
constexpr const char* kSource = "TaskManager";
// These two values go to the dispatcher with the start events, and subscribers read them back as
// the payload: the tests expect 1 and 5000 for a start, 1 and 0 for a completion.
constexpr uint32_t kStartPublishA = 1;
constexpr uint32_t kStartPublishB = 5000;
constexpr uint32_t kCompletePublishA = 1;
constexpr uint32_t kCompletePublishB = 0;
constexpr int kCallbackDelivered = 1;

class SystemClock : public DacClock {
public:
    time_point now() override { return std::chrono::system_clock::now(); }
    // Waits without a predicate, so it can return before the deadline after a notification or a
    // spurious wake-up. The caller has to look at its state and the time again, as reaperFunc
    // does.
    void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, time_point deadline) override {
        wake.wait_until(lock, deadline);
    }
};

}  // namespace

std::shared_ptr<DacClock> DacClock::system() {
    // Built on the first call and shared afterwards, so managers using the default clock argument
    // hold the same instance.
    static const std::shared_ptr<DacClock> clock = std::make_shared<SystemClock>();
    return clock;
}

int32_t drawDacToken() {
    // The engine changes with each draw and is shared by the threads handling requests, so the
    // draw needs this lock. The language already guards the initialisation of the statics.
    static std::mutex mutex;
    static std::mt19937 engine = [] {
        std::random_device device("/dev/urandom");
        return std::mt19937(device());
    }();
    // The range leaves out 0 because that is the token of a DacTask nobody has requested, such as
    // a critical task created by started.
    static std::uniform_int_distribution<int32_t> range(1, 2147483647);
    std::lock_guard<std::mutex> lock(mutex);
    return range(engine);
}

// Loads the policy before constructing the manager, so a refused policy returns null without a
// reaper thread ever having been started.
std::unique_ptr<DacTaskManager> DacTaskManager::create(const std::string& policyPath,
                                                       std::shared_ptr<DacEventDispatcher> dispatcher,
                                                       std::chrono::milliseconds reaperPeriod,
                                                       std::shared_ptr<DacClock> clock) {
    auto policy = DacPolicyEngine::create(policyPath);
    if (!policy) {
        countMetric(kSource, "PolicyEngineInitFailedCount");
        // The tests search the log for this text including "create:89", so the number has to
        // change together with them.
        ujoLog_log(kLogId, UJO_LOG_ERROR, kLogTag, "%s:%d Failed to create DacPolicyEngine", "create", 89);
        return nullptr;
    }
    return std::unique_ptr<DacTaskManager>(
        new DacTaskManager(std::move(policy), std::move(dispatcher), reaperPeriod, std::move(clock)));
}

DacTaskManager::DacTaskManager(std::unique_ptr<DacPolicyEngine> policy, std::shared_ptr<DacEventDispatcher> dispatcher,
                               std::chrono::milliseconds reaperPeriod, std::shared_ptr<DacClock> clock)
    : dispatcher_(std::move(dispatcher)), policy_(std::move(policy)), reaperPeriod_(reaperPeriod),
      clock_(std::move(clock)) {
    // Started in the body, when the members reaperFunc uses (mutex, condition variable, state,
    // clock) are already initialised.
    reaper_ = std::thread([this] { reaperFunc(); });
}

// The thread has to be joined before its member is destroyed, since destroying a joinable
// std::thread terminates the process.
DacTaskManager::~DacTaskManager() { stop(); }

void DacTaskManager::stop() {
    {
        std::lock_guard<std::mutex> lock(reaperMutex_);
        // kStopping is final: every other place that changes the state checks it first. Setting it
        // under the lock means the reaper cannot miss the notification between testing the state
        // and going to sleep.
        reaperState_ = kStopping;
    }
    reaperCv_.notify_all();
    // A second call finds the thread already joined and skips the join.
    if (reaper_.joinable()) reaper_.join();
}

// Sleeps while nothing is armed and waits out one period while something is. It holds reaperMutex_
// except during the waits and leaves the lists alone; reaperCheck clears them later on a caller's
// thread.
void DacTaskManager::reaperFunc() {
    std::unique_lock<std::mutex> lock(reaperMutex_);
    while (reaperState_ != kStopping) {
        if (reaperState_ != kArmed) {
            reaperCv_.wait(lock);
            continue;
        }
        // Every wake-up re-enters here, so each newly started task arms a
        // fresh window.
        const auto deadline = clock_->now() + reaperPeriod_;
        // With a period of 5000 ms, a task started at 0 sets the deadline to 5000; another started
        // at 3000 wakes this wait and the loop moves the deadline to 8000. Completing one of the
        // two does not notify, so the window stays as it is.
        clock_->waitUntil(reaperCv_, lock, deadline);
        // Both tests are needed: the last completion may have set the state to kIdle during the
        // wait, and an early wake-up leaves the deadline still ahead.
        if (reaperState_ == kArmed && clock_->now() >= deadline) {
            reaperState_ = kTimedOut;
            DAC_LOG(UJO_LOG_ERROR, kCls, "Timeout, reaping");
        }
    }
}

// Called by startRequest and started but not by completed, so a late completion still finds its
// task as long as no start call came in between. It empties both lists whole, which also drops
// tasks that were requested but not yet started, along with their tokens.
void DacTaskManager::reaperCheck() {
    // Lock order is reaperMutex_ first, then a list's own mutex; completed follows the same order.
    std::lock_guard<std::mutex> lock(reaperMutex_);
    if (reaperState_ != kTimedOut) return;
    running_.clear();
    tasks_.clear();
    reaperState_ = kIdle;
}

std::shared_ptr<DacTask> DacTaskManager::findTask(const std::string& componentId, const std::string& taskId) const {
    return tasks_.find({componentId, taskId});
}

// Records the request and replaces the token, so only the newest one is accepted by started. The
// token is not returned; it is read from the entry that findTask gives.
int32_t DacTaskManager::startRequest(const std::string& componentId, const std::string& taskId, bool notify,
                                     std::shared_ptr<DacTaskContext> context, DacTaskCallback callback) {
    if (!policy_->isValid(componentId, taskId)) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid task (%s, %s)", componentId.c_str(), taskId.c_str());
        countMetric(kSource, "InvalidTaskCount");
        return kDacInvalidTask;
    }
    reaperCheck();
    const DacTaskKey key{componentId, taskId};
    auto task = tasks_.find(key);
    if (!task) {
        auto fresh = std::make_shared<DacTask>(componentId, taskId);
        const int32_t token = drawDacToken();
        // Filled in before the insert, so no other thread can find the entry while its token is
        // still 0. Context and callback are copied, not moved, because the branch for a lost race
        // below may need them again.
        fresh->with([&](DacTask::State& s) {
            s.notify = notify;
            s.context = context;
            s.callback = callback;
            s.token = token;
            return 0;
        });
        DAC_LOG(UJO_LOG_DEBUG, kCls, "New task (%s,%s), notify=%d, token=%x", componentId.c_str(), taskId.c_str(),
                notify ? 1 : 0, static_cast<unsigned>(token));
        tasks_.insert(key, fresh);
        // Another thread may have inserted the same task meanwhile; the
        // listed one is the task.
        task = tasks_.find(key);
        // The insert kept another thread's entry, so this request is applied to that one with a
        // token of its own; the token drawn above goes away with the unused entry.
        if (task && task != fresh) {
            task->with([&](DacTask::State& s) {
                s.notify = notify;
                s.context = context;
                s.callback = callback;
                s.token = drawDacToken();
                return 0;
            });
        }
        if (task) task->with([](DacTask::State& s) { return s.status = kTaskStartRequested; });
        return kDacDone;
    }
    const bool wasRunning = task->with([](DacTask::State& s) { return s.status >= kTaskRunning; });
    // A request for a running task is logged and counted but still carried out: the task goes back
    // to kTaskStartRequested and needs another started call with the new token.
    if (wasRunning) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Task start requested for a running task (%s, %s)", componentId.c_str(),
                taskId.c_str());
        countMetric(kSource, "InvalidStartRequestCount");
    }
    const int32_t token = drawDacToken();
    // Token and status change in one step under the task's lock, so a concurrent started sees
    // either the old pair or the new one, never a mix.
    task->with([&](DacTask::State& s) {
        s.notify = notify;
        s.context = std::move(context);
        s.callback = std::move(callback);
        s.token = token;
        s.status = kTaskStartRequested;
        return 0;
    });
    DAC_LOG(UJO_LOG_DEBUG, kCls, "Duplicate task start request received (%s, %s) token=%x", componentId.c_str(),
            taskId.c_str(), static_cast<unsigned>(token));
    countMetric(kSource, "DuplicateStartRequestCount");
    return kDacDone;
}

int32_t DacTaskManager::started(const std::string& componentId, const std::string& taskId, int32_t token) {
    if (!policy_->isValid(componentId, taskId)) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid task (%s, %s)", componentId.c_str(), taskId.c_str());
        countMetric(kSource, "InvalidTaskCount");
        return kDacInvalidTask;
    }
    reaperCheck();
    const DacTaskKey key{componentId, taskId};
    auto task = tasks_.find(key);
    if (!task) {
        // A critical task without an entry may start unasked, and its token argument is not looked
        // at. Once a start request has created an entry, a critical task has to match the token
        // like the others.
        if (policy_->priority(componentId, taskId) != kCriticalPriority) {
            DAC_LOG(UJO_LOG_ERROR, kCls, "Non-critical task (%s, %s) started without start request",
                    componentId.c_str(), taskId.c_str());
            countMetric(kSource, "NonCritTaskStartedCount");
            return kDacInvalidState;
        }
        auto fresh = std::make_shared<DacTask>(componentId, taskId);
        fresh->with([](DacTask::State& s) { return s.status = kTaskStartRequested; });
        tasks_.insert(key, fresh);
        DAC_LOG(UJO_LOG_DEBUG, kCls, "Task (%s, %s) created", componentId.c_str(), taskId.c_str());
        countMetric(kSource, "TaskCreatedCount");
        // insert keeps an entry another thread put in first, so the listed one is fetched again.
        // It can be null if the lists were emptied in between.
        task = tasks_.find(key);
        if (!task) return kDacInvalidTask;
        // The check and the move to running are one step under the task's
        // lock, so two reports cannot both start it.
        const bool claimed = task->with([](DacTask::State& s) {
            if (s.status == kTaskRunning) return false;
            s.status = kTaskRunning;
            return true;
        });
        if (!claimed) return kDacInvalidState;
        return markRunning(task);
    }
    int32_t stored = 0;
    int32_t status = 0;
    // The verdict and the values logged below come from the same locked step. Running is tested
    // before the token, so repeating a successful report gives kDacInvalidState, not a mismatch. A
    // wrong token leaves the status alone, and the right one still works afterwards.
    const int32_t verdict = task->with([&](DacTask::State& s) {
        stored = s.token;
        status = s.status;
        if (s.status == kTaskRunning) return static_cast<int32_t>(kDacInvalidState);
        if (s.token != token) return static_cast<int32_t>(kDacTokenMismatch);
        s.status = kTaskRunning;
        return static_cast<int32_t>(kDacDone);
    });
    DAC_LOG(UJO_LOG_DEBUG, kCls, "Existing task (%s, %s), status=%d", componentId.c_str(), taskId.c_str(), status);
    if (verdict == kDacInvalidState) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid status, task (%s, %s) status=%d", componentId.c_str(), taskId.c_str(),
                status);
        countMetric(kSource, "InvalidTaskStatusCount");
        return verdict;
    }
    if (verdict == kDacTokenMismatch) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Mismatched token (%x != %x) task (%s, %s)", static_cast<unsigned>(stored),
                static_cast<unsigned>(token), componentId.c_str(), taskId.c_str());
        countMetric(kSource, "InvalidTaskTokenCount");
        return verdict;
    }
    return markRunning(task);
}

// Expects the status to be kTaskRunning already, set by the caller under the task's lock; that
// claim is what keeps a second report from publishing the start events again.
int32_t DacTaskManager::markRunning(const std::shared_ptr<DacTask>& task) {
    const DacTaskKey key{task->componentId_, task->taskId_};
    running_.insert(key, task);
    waiting_.erase(key);
    if (!dispatcher_->publish(policy_->startEvents(key.first, key.second), kStartPublishA, kStartPublishB)) {
        // The task leaves running_ but stays in tasks_ with status running. A later completed is
        // therefore accepted, a repeated started is refused, and this start does not arm the
        // reaper.
        running_.erase(key);
        DAC_LOG(UJO_LOG_ERROR, kCls, "Unable to publish events");
        countMetric(kSource, "PublishEventFailedCount");
        return kDacPublishFailed;
    }
    {
        std::lock_guard<std::mutex> lock(reaperMutex_);
        // Overwriting kStopping would keep the reaper loop alive and leave stop waiting in its
        // join.
        if (reaperState_ != kStopping) reaperState_ = kArmed;
    }
    reaperCv_.notify_all();
    return kDacDone;
}

// Takes no token: any caller naming a known task can complete it. A task that was requested but
// never reported as started is removed too, with kDacDone and without publishing.
int32_t DacTaskManager::completed(const std::string& componentId, const std::string& taskId) {
    if (!policy_->isValid(componentId, taskId)) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid task (%s, %s)", componentId.c_str(), taskId.c_str());
        countMetric(kSource, "InvalidTaskCount");
        return kDacInvalidTask;
    }
    const DacTaskKey key{componentId, taskId};
    auto task = tasks_.find(key);
    if (!task) {
        DAC_LOG(UJO_LOG_DEBUG, kCls, "Task (%s, %s) does not exist", componentId.c_str(), taskId.c_str());
        countMetric(kSource, "InvalidTaskCount");
        return kDacInvalidState;
    }
    const int32_t status = task->with([](DacTask::State& s) { return s.status; });
    DAC_LOG(UJO_LOG_DEBUG, kCls, "Found task (%s, %s), status=%d", componentId.c_str(), taskId.c_str(), status);
    if (status >= kTaskRunning) {
        DAC_LOG(UJO_LOG_DEBUG, kCls, "Task (%s, %s) has completed", componentId.c_str(), taskId.c_str());
        if (!dispatcher_->publish(policy_->completionEvents(componentId, taskId), kCompletePublishA,
                                  kCompletePublishB)) {
            DAC_LOG(UJO_LOG_ERROR, kCls, "Unable to publish events");
            countMetric(kSource, "PublishEventFailedCount");
            // Returns before any cleanup, so the task stays listed as running and its completion
            // can be reported again.
            return kDacPublishFailed;
        }
    } else {
        DAC_LOG(UJO_LOG_DEBUG, kCls, "Task (%s, %s) status (%d) is not valid", componentId.c_str(), taskId.c_str(),
                status);
    }
    // Other threads may still hold this entry after it leaves the lists, and they then see it as
    // completed.
    task->with([](DacTask::State& s) { return s.status = kTaskCompleted; });
    waiting_.erase(key);
    running_.erase(key);
    tasks_.erase(key);
    {
        std::lock_guard<std::mutex> lock(reaperMutex_);
        // markRunning inserts into running_ before it takes reaperMutex_ to arm. Testing for empty
        // under that mutex therefore either sees the new task or runs before its arming, so a task
        // starting at the same moment does not lose its window.
        if (running_.empty() && reaperState_ != kStopping) {
            reaperState_ = kIdle;
            reaperCv_.notify_all();
        }
    }
    notifyWaiting();
    return kDacDone;
}

void DacTaskManager::notifyWaiting() {
    for (const auto& entry : waiting_.copy()) {
        const DacTask::State state = entry->snapshot();
        const int result = state.callback ? state.callback(state.context, state.token) : 0;
        if (result != kCallbackDelivered) {
            DAC_LOG(UJO_LOG_ERROR, kCls, "Failed to invoke task (%s, %s) callback", entry->componentId_.c_str(),
                    entry->taskId_.c_str());
        }
        waiting_.erase({entry->componentId_, entry->taskId_});
    }
}

}  // namespace dac
}  // namespace corvane
