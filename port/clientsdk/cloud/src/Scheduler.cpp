#include "clientsdk/cloud/Scheduler.h"

#include "clientsdk/TimingUtils.h"

namespace orlinClientSDK {
namespace acl {

namespace {

class TimerScheduler : public SchedulerInterface {
public:
    Token schedule(std::chrono::milliseconds delay, std::function<void()> task) override {
        return m_timer.submitTask(delay, std::move(task));
    }
    void cancel(Token token) override { m_timer.cancelTask(token); }

private:
    qvxCommon::utils::timing::MultiTimer m_timer;
};

}  // namespace

std::shared_ptr<SchedulerInterface> createTimerScheduler() {
    return std::make_shared<TimerScheduler>();
}

}  // namespace acl
}  // namespace orlinClientSDK
