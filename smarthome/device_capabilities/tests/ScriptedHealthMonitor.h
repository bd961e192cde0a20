// The hub's health monitor as the tests script it: records each check and
// answers the open ones, when told, from a thread of its own.
#ifndef TRAITKIT_TESTS_SCRIPTED_HEALTH_MONITOR_H
#define TRAITKIT_TESTS_SCRIPTED_HEALTH_MONITOR_H

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BusTestTools.h"
#include "traitkit/HealthMonitorCapabilityInstance.h"

namespace smarthome {
namespace captest {

class ScriptedHealthMonitor : public IHealthMonitorCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext>) override { return true; }
    void registerCapabilityCallback(std::weak_ptr<IStatelessCapabilityCallback> registered) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallback = std::move(registered);
    }
    bool connectivityCheck(std::shared_ptr<CapActionContext> context, const std::string& endpointId) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mOpen.push_back(std::move(context));
        }
        checks.add(endpointId);
        return true;
    }
    // Answers every open check: success, or ENDPOINT_UNREACHABLE.
    void answerAll(bool success) {
        std::thread([this, success] {
            std::lock_guard<std::mutex> lock(mMutex);
            const auto callback = mCallback.lock();
            for (const auto& context : mOpen) {
                if (!callback) {
                    break;
                }
                if (success) {
                    callback->onActionSuccess(context);
                } else {
                    callback->onActionFailure(context, Capability::ErrorResponse::ENDPOINT_UNREACHABLE);
                }
            }
            mOpen.clear();
        }).join();
    }

    // The endpoint of each check, in order.
    Journal checks;

private:
    std::mutex mMutex;
    std::weak_ptr<IStatelessCapabilityCallback> mCallback;
    std::vector<std::shared_ptr<CapActionContext>> mOpen;
};

}  // namespace captest
}  // namespace smarthome

#endif
