/* The voice client's capability agent for the connected-device framework:
 * claims the directives of its five namespaces and hands each, on its own
 * thread, to the handler that forwards it to the daemon; declares the
 * endpoint-connectivity and local-service capabilities the voice client
 * reports with its own. */
#ifndef OCSDKDREMLCA_DREML_CA_H
#define OCSDKDREMLCA_DREML_CA_H

#include <memory>
#include <string>
#include <unordered_set>

#include "clientsdk/Shutdown.h"
#include "clientsdk/Threading.h"
#include "clientsdk/core/CapabilityAgent.h"
#include "ocsdkDremlCA/DremlHandler.h"
#include "ocsdkDremlCA_export.h"

namespace orlinClientSDK {
namespace ocsdkDremlCA {

class OCSDKDREMLCA_EXPORT DremlCA : public qvxCommon::qvx::CapabilityAgent,
                                    public qvxCommon::sdkInterfaces::CapabilityConfigurationInterface,
                                    public qvxCommon::utils::RequiresShutdown {
public:
    using Configurations = std::unordered_set<std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration>>;

    // Empty without an exception sender, a handler or an endpoint id.
    static std::shared_ptr<DremlCA> create(
        std::shared_ptr<DremlHandler> handler,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
        const std::string& endpointId);

    void handleDirectiveImmediately(std::shared_ptr<qvxCommon::qvx::QVXDirective> directive) override;
    qvxCommon::qvx::DirectiveHandlerConfiguration getConfiguration() const override;
    void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override;
    void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
    void cancelDirective(std::shared_ptr<DirectiveInfo> info) override;
    Configurations getCapabilityConfigurations() override;

    using qvxCommon::qvx::CapabilityAgent::cancelDirective;
    using qvxCommon::qvx::CapabilityAgent::handleDirective;
    using qvxCommon::qvx::CapabilityAgent::preHandleDirective;

protected:
    void doShutdown() override;

private:
    DremlCA(std::shared_ptr<DremlHandler> handler,
            std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
            std::string endpointId);
    void execHandleDirective(const std::shared_ptr<DirectiveInfo>& info);
    void removeDirective(const std::shared_ptr<DirectiveInfo>& info);

    std::shared_ptr<DremlHandler> m_handler;
    std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> m_exceptionSender;
    std::string m_endpointId;
    Configurations m_configurations;
    // Last: stopped first, before what its tasks use goes.
    qvxCommon::utils::threading::Executor m_executor;
};

}  // namespace ocsdkDremlCA
}  // namespace orlinClientSDK

#endif
