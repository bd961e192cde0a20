/* The capability agent of "Orlin.ApiGateway": the service's "SetGateway"
 * directive ({"gateway": URL}) moves the gateway manager to a new URL. A
 * directive that cannot be used is answered with an exception report; a
 * URL the manager refuses (empty, unchanged, not https) is logged and the
 * directive still counts as handled. Directive work runs on the agent's
 * own executor. */
#ifndef VANTOR_CORE_API_GATEWAY_H
#define VANTOR_CORE_API_GATEWAY_H

#include <memory>
#include <unordered_set>

#include "clientsdk/Shutdown.h"
#include "clientsdk/Threading.h"
#include "clientsdk/core/CapabilityAgent.h"
#include "clientsdk/core/Connection.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace apiGateway {

class ApiGateway : public qvxCommon::qvx::CapabilityAgent,
                   public qvxCommon::sdkInterfaces::CapabilityConfigurationInterface,
                   public qvxCommon::utils::RequiresShutdown,
                   public std::enable_shared_from_this<ApiGateway> {
public:
    // Empty (logged) without a gateway manager or an exception sender.
    static std::shared_ptr<ApiGateway> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::QVXGatewayManagerInterface> gatewayManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionEncounteredSender);

    qvxCommon::qvx::DirectiveHandlerConfiguration getConfiguration() const override;
    std::unordered_set<std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration>> getCapabilityConfigurations() override;

protected:
    void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override;
    void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
    void cancelDirective(std::shared_ptr<DirectiveInfo> info) override;
    void doShutdown() override;

private:
    ApiGateway(std::shared_ptr<qvxCommon::sdkInterfaces::QVXGatewayManagerInterface> gatewayManager,
               std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender);
    void executeHandleDirective(const std::shared_ptr<DirectiveInfo>& info);
    void reportFailure(const std::shared_ptr<DirectiveInfo>& info, const std::string& failure,
                       qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface::ExceptionErrorType type);
    void removeDirectiveOf(const std::shared_ptr<DirectiveInfo>& info);

    std::unordered_set<std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration>> m_capabilityConfigurations;
    const std::shared_ptr<qvxCommon::sdkInterfaces::QVXGatewayManagerInterface> m_gatewayManager;
    qvxCommon::utils::threading::Executor m_executor;
};

}  // namespace apiGateway
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
