/* Inputs the device capabilities builder only hands on: an IPC router that
 * serves nothing, a metric recorder that drops every metric, an endpoint
 * registration manager that refuses every endpoint. */
#ifndef VANTOR_APP_TESTS_CAPABILITIES_FAKES_H
#define VANTOR_APP_TESTS_CAPABILITIES_FAKES_H

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "clientsdk/Metrics.h"
#include "clientsdk/core/Registration.h"
#include "qvxipc/IPCRouterInterface.h"

namespace capabilitiesfakes {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;

// The builder only hands the router on.
class InertRouter : public orlinClientSDK::qvxShared::ipc::IPCRouterInterface {
public:
    void handleIPCMessage(const std::vector<uint8_t>&) override {}
    bool registerConcreteHandler(std::shared_ptr<orlinClientSDK::qvxShared::ipc::IPCConcrete>) override { return false; }
    void deregisterConcreteHandler(const orlinClientSDK::qvxShared::ipc::IPCConfig&) override {}
    void setRpcProcessName(const orlinClientSDK::qvxShared::ipc::IPCConfig&, const std::string&) override {}
    std::shared_ptr<orlinClientSDK::qvxShared::ipc::IPCProxy> createIPCProxy(const orlinClientSDK::qvxShared::ipc::IPCConfig&) override {
        return nullptr;
    }
    void shutdown() override {}
};

// Refuses every endpoint; the builder only hands it on.
class NoRegistrations : public sdk::endpoints::EndpointRegistrationManagerInterface {
public:
    template <typename T>
    static std::future<T> answer(T value) {
        std::promise<T> promise;
        promise.set_value(value);
        return promise.get_future();
    }
    std::future<RegistrationResult> registerEndpoint(std::shared_ptr<sdk::endpoints::EndpointInterface>) override {
        return answer(RegistrationResult::INTERNAL_ERROR);
    }
    std::future<UpdateResult> updateEndpoint(const sdk::endpoints::EndpointIdentifier&,
                                             const std::shared_ptr<sdk::endpoints::EndpointModificationData>&) override {
        return answer(UpdateResult::INTERNAL_ERROR);
    }
    std::future<DeregistrationResult> deregisterEndpoint(const sdk::endpoints::EndpointIdentifier&) override {
        return answer(DeregistrationResult::INTERNAL_ERROR);
    }
    void addObserver(std::shared_ptr<sdk::endpoints::EndpointRegistrationObserverInterface>) override {}
    void removeObserver(const std::shared_ptr<sdk::endpoints::EndpointRegistrationObserverInterface>&) override {}
};

class NoMetrics : public orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface {
public:
    void recordMetric(std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricEvent>) override {}
};

}  // namespace capabilitiesfakes

#endif
