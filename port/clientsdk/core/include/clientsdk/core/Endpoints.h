/* Endpoints as the client builds and registers them: the built endpoint,
 * the endpoint builder (the default endpoint's and any other), the
 * endpoint registration manager that hands endpoints to the directive
 * sequencer and the capabilities delegate, and the registration manager
 * that logs the device out.
 *
 * Registration: an endpoint is registered once its directive handlers are
 * routed and the capabilities delegate has taken its capabilities (the
 * delegate publishes them to the cloud when connected, and tells its own
 * capabilities observers how that went). Results are settled at once, so
 * the client can register its default endpoint before it connects. */
#ifndef CLIENTSDK_CORE_ENDPOINTS_H
#define CLIENTSDK_CORE_ENDPOINTS_H

#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clientsdk/Values.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/Context.h"
#include "clientsdk/core/CustomerData.h"
#include "clientsdk/core/DirectiveSequencer.h"
#include "clientsdk/core/Manufactory.h"
#include "clientsdk/core/OrlinInterface.h"
#include "clientsdk/core/Registration.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace endpoints {

using qvxCommon::sdkInterfaces::endpoints::EndpointIdentifier;

/* A built endpoint: its attributes and its capabilities, each with the
 * directive handler that serves it (a handler may serve none). */
class CLIENTSDK_CORE_EXPORT Endpoint : public qvxCommon::sdkInterfaces::endpoints::EndpointInterface {
public:
    using Handler = std::shared_ptr<qvxCommon::sdkInterfaces::DirectiveHandlerInterface>;

    explicit Endpoint(const qvxCommon::qvx::QVXDiscoveryEndpointAttributes& attributes);
    EndpointIdentifier getEndpointId() const override { return m_attributes.endpointId; }
    qvxCommon::qvx::QVXDiscoveryEndpointAttributes getAttributes() const override { return m_attributes; }
    std::vector<qvxCommon::qvx::CapabilityConfiguration> getCapabilityConfigurations() const override;
    std::unordered_map<qvxCommon::qvx::CapabilityConfiguration*, Handler> getCapabilities() const override;
    // Every handler of the endpoint once, with or without a configuration.
    std::vector<Handler> getDirectiveHandlers() const;

    // False when the configuration's interface (and instance) is taken.
    bool addCapability(const qvxCommon::qvx::CapabilityConfiguration& configuration, Handler handler);
    void addDirectiveHandler(Handler handler);

private:
    qvxCommon::qvx::QVXDiscoveryEndpointAttributes m_attributes;
    std::vector<std::pair<std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration>, Handler>> m_capabilities;
    std::vector<Handler> m_handlers;
};

/* Builds one endpoint. A builder for the default endpoint takes its id and
 * attributes from the device information and cannot change the id; any
 * other builder starts without an id (derived ids hang below the default
 * endpoint's) and adds the endpoint's own "Orlin" interface agent when it
 * builds. A builder builds once. */
class CLIENTSDK_CORE_EXPORT EndpointBuilder : public qvxCommon::sdkInterfaces::endpoints::EndpointBuilderInterface {
public:
    // Empty (logged) when an argument is missing.
    static std::unique_ptr<EndpointBuilder> create(
        std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo,
        std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::OrlinInterfaceMessageSenderInternalInterface> orlinMessageSender);
    static std::unique_ptr<EndpointBuilder> createDefaultEndpointBuilder(
        std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo,
        std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::OrlinInterfaceMessageSenderInternalInterface> orlinMessageSender);

    EndpointBuilder& withDerivedEndpointId(const std::string& suffix) override;
    EndpointBuilder& withEndpointId(const EndpointIdentifier& endpointId) override;
    EndpointBuilder& withFriendlyName(const std::string& friendlyName) override;
    EndpointBuilder& withDescription(const std::string& description) override;
    EndpointBuilder& withManufacturerName(const std::string& manufacturerName) override;
    EndpointBuilder& withDisplayCategory(const std::vector<std::string>& displayCategories) override;
    EndpointBuilder& withEndpointCapabilitiesBuilder(
        const std::shared_ptr<qvxCommon::sdkInterfaces::endpoints::EndpointCapabilitiesBuilderInterface>&
            endpointCapabilitiesBuilder) override;
    EndpointBuilder& withCapability(
        const std::shared_ptr<qvxCommon::sdkInterfaces::CapabilityConfigurationInterface>& configurationInterface,
        std::shared_ptr<qvxCommon::sdkInterfaces::DirectiveHandlerInterface> directiveHandler) override;
    EndpointBuilder& withCapability(
        const qvxCommon::qvx::CapabilityConfiguration& configuration,
        std::shared_ptr<qvxCommon::sdkInterfaces::DirectiveHandlerInterface> directiveHandler) override;
    // None (logged) when a setting is invalid, a capability was refused or
    // the builder built before.
    std::unique_ptr<qvxCommon::sdkInterfaces::endpoints::EndpointInterface> build() override;

private:
    EndpointBuilder(std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo,
                    std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager,
                    std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
                    std::shared_ptr<qvxCommon::sdkInterfaces::OrlinInterfaceMessageSenderInternalInterface> orlinSender,
                    bool isDefaultEndpoint);
    void refuse(const char* reason);
    void addCapability(const qvxCommon::qvx::CapabilityConfiguration& configuration,
                       std::shared_ptr<qvxCommon::sdkInterfaces::DirectiveHandlerInterface> handler);
    std::shared_ptr<qvxCommon::sdkInterfaces::endpoints::EndpointInterface> collect();

    std::shared_ptr<qvxCommon::utils::DeviceInfo> m_deviceInfo;
    std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> m_contextManager;
    std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> m_exceptionSender;
    std::shared_ptr<qvxCommon::sdkInterfaces::OrlinInterfaceMessageSenderInternalInterface> m_orlinSender;
    const bool m_isDefaultEndpoint;
    std::mutex m_mutex;
    qvxCommon::qvx::QVXDiscoveryEndpointAttributes m_attributes;
    std::vector<std::pair<qvxCommon::qvx::CapabilityConfiguration,
                          std::shared_ptr<qvxCommon::sdkInterfaces::DirectiveHandlerInterface>>>
        m_capabilities;
    std::vector<std::shared_ptr<qvxCommon::sdkInterfaces::endpoints::EndpointCapabilitiesBuilderInterface>>
        m_capabilitiesBuilders;
    bool m_invalid = false;
    bool m_built = false;
};

using DefaultEndpointBuilderInterface =
    ocsdkManufactory::Annotated<ocsdkManufactory::DefaultEndpointAnnotation,
                                qvxCommon::sdkInterfaces::endpoints::EndpointBuilderInterface>;
using DefaultEndpointCapabilitiesRegistrarInterface =
    ocsdkManufactory::Annotated<ocsdkManufactory::DefaultEndpointAnnotation,
                                qvxCommon::sdkInterfaces::endpoints::EndpointCapabilitiesRegistrarInterface>;

// The factories of the default endpoint's builder and of its registrar
// (the same object, seen as a registrar).
class CLIENTSDK_CORE_EXPORT DefaultEndpointBuilder {
public:
    static DefaultEndpointBuilderInterface createDefaultEndpointBuilderInterface(
        std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo,
        std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::OrlinInterfaceMessageSenderInternalInterface> orlinMessageSender);
    static DefaultEndpointCapabilitiesRegistrarInterface createDefaultEndpointCapabilitiesRegistrarInterface(
        const DefaultEndpointBuilderInterface& builder);
};

/* Registers endpoints: routes their directive handlers and hands their
 * capabilities to the capabilities delegate; observers hear every result.
 * Operations run one at a time; each settles its future before returning. */
class CLIENTSDK_CORE_EXPORT EndpointRegistrationManager
        : public qvxCommon::sdkInterfaces::endpoints::EndpointRegistrationManagerInterface {
public:
    // Empty (logged) without a directive sequencer or a capabilities
    // delegate. The default endpoint can be updated but not removed.
    static std::unique_ptr<EndpointRegistrationManager> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::DirectiveSequencerInterface> directiveSequencer,
        std::shared_ptr<qvxCommon::sdkInterfaces::CapabilitiesDelegateInterface> capabilitiesDelegate,
        const EndpointIdentifier& defaultEndpointId);

    std::future<RegistrationResult> registerEndpoint(
        std::shared_ptr<qvxCommon::sdkInterfaces::endpoints::EndpointInterface> endpoint) override;
    std::future<UpdateResult> updateEndpoint(
        const EndpointIdentifier& endpointId,
        const std::shared_ptr<qvxCommon::sdkInterfaces::endpoints::EndpointModificationData>& modification) override;
    std::future<DeregistrationResult> deregisterEndpoint(const EndpointIdentifier& endpointId) override;
    void addObserver(
        std::shared_ptr<qvxCommon::sdkInterfaces::endpoints::EndpointRegistrationObserverInterface> observer) override;
    void removeObserver(
        const std::shared_ptr<qvxCommon::sdkInterfaces::endpoints::EndpointRegistrationObserverInterface>& observer)
        override;

private:
    struct Registered {
        qvxCommon::qvx::QVXDiscoveryEndpointAttributes attributes;
        std::vector<std::pair<qvxCommon::qvx::CapabilityConfiguration,
                              std::shared_ptr<qvxCommon::sdkInterfaces::DirectiveHandlerInterface>>>
            capabilities;
        std::vector<std::shared_ptr<qvxCommon::sdkInterfaces::DirectiveHandlerInterface>> handlers;
    };
    EndpointRegistrationManager(
        std::shared_ptr<qvxCommon::sdkInterfaces::DirectiveSequencerInterface> directiveSequencer,
        std::shared_ptr<qvxCommon::sdkInterfaces::CapabilitiesDelegateInterface> capabilitiesDelegate,
        EndpointIdentifier defaultEndpointId);
    RegistrationResult doRegister(const qvxCommon::sdkInterfaces::endpoints::EndpointInterface& endpoint,
                                  Registered* registered);
    // Routes the handlers; on a refusal the ones routed are removed again.
    bool routeHandlers(const std::vector<std::shared_ptr<qvxCommon::sdkInterfaces::DirectiveHandlerInterface>>& handlers);
    void unrouteHandlers(
        const std::vector<std::shared_ptr<qvxCommon::sdkInterfaces::DirectiveHandlerInterface>>& handlers);
    std::vector<qvxCommon::qvx::CapabilityConfiguration> configurationsOf(const Registered& registered) const;
    std::vector<std::shared_ptr<qvxCommon::sdkInterfaces::endpoints::EndpointRegistrationObserverInterface>>
    observers();

    std::shared_ptr<qvxCommon::sdkInterfaces::DirectiveSequencerInterface> m_directiveSequencer;
    std::shared_ptr<qvxCommon::sdkInterfaces::CapabilitiesDelegateInterface> m_capabilitiesDelegate;
    const EndpointIdentifier m_defaultEndpointId;
    std::mutex m_operationMutex;  // one operation at a time
    std::map<EndpointIdentifier, Registered> m_endpoints;
    std::mutex m_observerMutex;
    std::vector<std::shared_ptr<qvxCommon::sdkInterfaces::endpoints::EndpointRegistrationObserverInterface>>
        m_observers;
};

}  // namespace endpoints

namespace registrationManager {

/* Logs the device out: stops directive handling and the cloud connection,
 * wipes every customer's data, then takes directives again (the
 * connection stays off until the client connects anew). A revoked
 * authorisation logs out the same way. */
class CLIENTSDK_CORE_EXPORT RegistrationManager : public qvxCommon::sdkInterfaces::RegistrationManagerInterface {
public:
    // Empty (logged) when an argument is missing.
    static std::shared_ptr<RegistrationManager> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::DirectiveSequencerInterface> directiveSequencer,
        std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager,
        std::shared_ptr<CustomerDataManagerInterface> customerDataManager);
    void logout() override;
    void onRevokeAuthorization() override;

private:
    RegistrationManager(std::shared_ptr<qvxCommon::sdkInterfaces::DirectiveSequencerInterface> directiveSequencer,
                        std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager,
                        std::shared_ptr<CustomerDataManagerInterface> customerDataManager)
            : m_directiveSequencer(std::move(directiveSequencer)),
              m_connectionManager(std::move(connectionManager)),
              m_customerDataManager(std::move(customerDataManager)) {}

    std::mutex m_mutex;
    std::shared_ptr<qvxCommon::sdkInterfaces::DirectiveSequencerInterface> m_directiveSequencer;
    std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> m_connectionManager;
    std::shared_ptr<CustomerDataManagerInterface> m_customerDataManager;
};

}  // namespace registrationManager
}  // namespace orlinClientSDK

#endif
