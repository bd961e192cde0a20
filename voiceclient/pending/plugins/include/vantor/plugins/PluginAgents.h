/* Placeholders: the smart-hub bridge and the UDP controller agent. */
#ifndef VANTOR_PLUGINS_PLUGIN_AGENTS_H
#define VANTOR_PLUGINS_PLUGIN_AGENTS_H

#include <memory>
#include <mutex>
#include <string>

#include "clientsdk/Metrics.h"
#include "clientsdk/agents/OtherAgents.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantor/pending/PlaceholderAgent.h"

namespace corvane {
namespace util {
class VipcWrapper;
}  // namespace util
namespace vantorApp {
namespace smarthub {

// Told the factory reset's state: records "onFactoryResetStateChanged:<state>:<type>".
class SmartHubProvider : public orlinClientSDK::interfaces::smartHub::SmartHubProviderInterface,
                         public FactoryResetObserverInterface {
public:
    void onFactoryResetStateChanged(int state, int type) override {
        placeholder().record("onFactoryResetStateChanged:" + std::to_string(state) + ":" + std::to_string(type));
    }
    static ::vantor::pending::PlaceholderControl& placeholder();
    static std::shared_ptr<SmartHubProvider> create(std::shared_ptr<util::VipcWrapper> vipcWrapper);
    void handleDirective(std::shared_ptr<orlinClientSDK::qvxCommon::qvx::QVXDirective> directive) override;
    // False without a sender, or when the test switched it to fail.
    virtual bool initialize(std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::MessageSenderInterface> sender);
    void setInitializeFails(bool fails);

private:
    std::mutex m_mutex;
    bool m_initializeFails = false;
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::MessageSenderInterface> m_messageSender;
};

}  // namespace smarthub
}  // namespace vantorApp
}  // namespace corvane

namespace orlinClientSDK {
namespace capabilityAgents {
namespace udpController {

class UDPControllerCapabilityAgent : public ::vantor::pending::PlaceholderAgent {
public:
    static std::shared_ptr<UDPControllerCapabilityAgent> create(
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
        std::shared_ptr<interfaces::UDPController::UDPControllerHandlerInterface> handler);
    explicit UDPControllerCapabilityAgent(
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> sender)
        : PlaceholderAgent("UDPController", std::move(sender)) {}
};

}  // namespace udpController
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
