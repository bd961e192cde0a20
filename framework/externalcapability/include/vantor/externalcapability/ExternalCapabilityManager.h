/* The server side of the external capability API as the voice client sees
 * it: the client hands it the endpoint interfaces and itself, starts it, and
 * asks it for the capability agents that external processes registered.
 *
 * Until external processes can register (their API and transport are not
 * built yet), the manager keeps what it is given, starts, and answers an
 * empty agent set for every host name. */
#ifndef VANTOR_EXTERNALCAPABILITY_EXTERNAL_CAPABILITY_MANAGER_H
#define VANTOR_EXTERNALCAPABILITY_EXTERNAL_CAPABILITY_MANAGER_H

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "clientsdk/Shutdown.h"
#include "clientsdk/agents/DefaultClientInterface.h"
#include "clientsdk/core/Directive.h"
#include "clientsdk/core/Registration.h"
#include "vantorextcap_export.h"

namespace vantor {
namespace externalcapability {
namespace api {
namespace server {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;

// A capability agent an external process registered: its own directive
// handler, offering its capability configurations.
class ExternalCapabilityAgentInterface : public sdk::DirectiveHandlerInterface,
                                         public sdk::CapabilityConfigurationInterface {};

using EndpointBuilderProvider = std::function<std::unique_ptr<sdk::endpoints::EndpointBuilderInterface>()>;
// Given each new endpoint's builder before it is built; may be empty.
using EndpointDecorator = std::function<void(sdk::endpoints::EndpointBuilderInterface&)>;

class ExternalCapabilityManagerInterface {
public:
    virtual ~ExternalCapabilityManagerInterface() = default;
    virtual void setEndpointInterfaces(std::shared_ptr<sdk::endpoints::EndpointRegistrationManagerInterface> registrar,
                                       EndpointBuilderProvider builderProvider, EndpointDecorator decorator) = 0;
    virtual void provideDefaultClient(std::shared_ptr<sdk::DefaultClientInterface> client) = 0;
    virtual void start() = 0;
};

// Shut down with the voice client: it lets go of the client and the
// endpoint interfaces, and is started no more.
class VANTOREXTCAP_EXPORT ExternalCapabilityManager : public ExternalCapabilityManagerInterface,
                                                     public orlinClientSDK::qvxCommon::utils::RequiresShutdown {
public:
    using Agents = std::set<std::shared_ptr<ExternalCapabilityAgentInterface>>;

    ExternalCapabilityManager() : RequiresShutdown("ExternalCapabilityManager") {}

    void setEndpointInterfaces(std::shared_ptr<sdk::endpoints::EndpointRegistrationManagerInterface> registrar,
                               EndpointBuilderProvider builderProvider, EndpointDecorator decorator) override;
    void provideDefaultClient(std::shared_ptr<sdk::DefaultClientInterface> client) override;
    void start() override;
    bool isStarted() const;

    // The agents registered under `hostName`; an empty set when none are.
    const Agents& getExternalCapabilityAgents(const std::string& hostName) const;

protected:
    void doShutdown() override;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<sdk::endpoints::EndpointRegistrationManagerInterface> m_registrar;
    EndpointBuilderProvider m_builderProvider;
    EndpointDecorator m_decorator;
    std::shared_ptr<sdk::DefaultClientInterface> m_client;
    bool m_started = false;
};

}  // namespace server
}  // namespace api
}  // namespace externalcapability
}  // namespace vantor

#endif
