/* Endpoints and their registration with the cloud: endpoint attributes and
 * their checks, the capabilities delegate's interfaces and records, the
 * endpoint builder, registrar and registration manager interfaces, and the
 * registration manager (log out, revoked authorisation). */
#ifndef CLIENTSDK_CORE_REGISTRATION_H
#define CLIENTSDK_CORE_REGISTRATION_H

#include <future>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clientsdk/Shutdown.h"
#include "clientsdk/Values.h"
#include "clientsdk/core/Directive.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace qvx {

/* What the cloud learns of one endpoint besides its capabilities. */
struct QVXDiscoveryEndpointAttributes {
    struct AdditionalAttributes {
        std::string manufacturer, model, serialNumber, firmwareVersion, softwareVersion, customIdentifier;
    };
    struct Registration {
        std::string productId, serialNumber, registrationKey, productIdKey;
        bool operator==(const Registration& other) const {
            return productId == other.productId && serialNumber == other.serialNumber &&
                   registrationKey == other.registrationKey && productIdKey == other.productIdKey;
        }
        bool operator!=(const Registration& other) const { return !(*this == other); }
    };

    std::string endpointId;
    std::string friendlyName;
    std::string description;
    std::string manufacturerName;
    std::vector<std::string> displayCategories;
    utils::Optional<AdditionalAttributes> additionalAttributes;
    utils::Optional<Registration> registration;
    std::vector<std::map<std::string, std::string>> connections;
    std::map<std::string, std::string> cookies;
};

}  // namespace qvx

namespace utils {
namespace endpoints {

// 1 to 256 characters of letters, digits and "_-=#;:?@&".
CLIENTSDK_CORE_EXPORT bool isEndpointIdValid(const std::string& endpointId);
// 1 to 128 characters each.
CLIENTSDK_CORE_EXPORT bool isFriendlyNameValid(const std::string& friendlyName);
CLIENTSDK_CORE_EXPORT bool isDescriptionValid(const std::string& description);
CLIENTSDK_CORE_EXPORT bool isManufacturerNameValid(const std::string& manufacturerName);

}  // namespace endpoints
}  // namespace utils

namespace sdkInterfaces {

class OrlinEventProcessedObserverInterface {
public:
    virtual ~OrlinEventProcessedObserverInterface() = default;
    virtual void onOrlinEventProcessedReceived(const std::string& eventCorrelationToken) = 0;
};

class CapabilitiesObserverInterface {
public:
    enum class State : int { UNINITIALIZED = 0, SUCCESS = 1, FATAL_ERROR = 2, RETRIABLE_ERROR = 3 };
    enum class Error : int {
        UNINITIALIZED = 0,
        SUCCESS = 1,
        UNKNOWN_ERROR = 2,
        CANCELED = 3,
        FORBIDDEN = 4,
        SERVER_INTERNAL_ERROR = 5,
        BAD_REQUEST = 6,
    };
    virtual ~CapabilitiesObserverInterface() = default;
    virtual void onCapabilitiesStateChange(State newState, Error newError,
                                           const std::vector<std::string>& addedOrUpdatedEndpointIds,
                                           const std::vector<std::string>& deletedEndpointIds) = 0;
};

class DiscoveryStatusObserverInterface {
public:
    using EndpointConfigs = std::unordered_map<std::string, std::string>;
    virtual ~DiscoveryStatusObserverInterface() = default;
    virtual void onDiscoveryCompleted(const EndpointConfigs& addOrUpdateReportEndpoints,
                                      const EndpointConfigs& deleteReportEndpoints) = 0;
    virtual void onDiscoveryFailure(MessageRequestObserverInterface::Status status) = 0;
};

class CapabilitiesDelegateInterface : public OrlinEventProcessedObserverInterface {
public:
    using Capabilities = std::vector<qvx::CapabilityConfiguration>;
    virtual bool addOrUpdateEndpoint(const qvx::QVXDiscoveryEndpointAttributes& endpointAttributes,
                                     const Capabilities& capabilities) = 0;
    virtual bool deleteEndpoint(const qvx::QVXDiscoveryEndpointAttributes& endpointAttributes,
                                const Capabilities& capabilities) = 0;
    virtual void addCapabilitiesObserver(std::shared_ptr<CapabilitiesObserverInterface> observer) = 0;
    virtual void removeCapabilitiesObserver(std::shared_ptr<CapabilitiesObserverInterface> observer) = 0;
    virtual void invalidateCapabilities() = 0;
    virtual void setMessageSender(const std::shared_ptr<MessageSenderInterface>& messageSender) = 0;
};

// Told of a capability configuration that took effect.
class CapabilityConfigurationChangeObserverInterface {
public:
    virtual ~CapabilityConfigurationChangeObserverInterface() = default;
    virtual void onCapabilityConfigurationChanged(const qvx::CapabilityConfiguration& configuration) = 0;
};

namespace endpoints {

using EndpointIdentifier = std::string;

class EndpointInterface {
public:
    virtual ~EndpointInterface() = default;
    virtual EndpointIdentifier getEndpointId() const = 0;
    virtual qvx::QVXDiscoveryEndpointAttributes getAttributes() const = 0;
    virtual std::vector<qvx::CapabilityConfiguration> getCapabilityConfigurations() const = 0;
    virtual std::unordered_map<qvx::CapabilityConfiguration*, std::shared_ptr<DirectiveHandlerInterface>>
    getCapabilities() const {
        return {};
    }
};

// What an endpoint's capabilities need to change. Updated configurations
// replace those of the same interface and keep their handlers; the change
// observers hear every added or updated configuration once the change took.
struct EndpointModificationData {
    EndpointIdentifier endpointId;
    utils::Optional<std::string> friendlyName;
    utils::Optional<std::string> description;
    utils::Optional<std::string> manufacturerName;
    std::vector<std::string> displayCategories;
    std::vector<std::pair<qvx::CapabilityConfiguration, std::shared_ptr<DirectiveHandlerInterface>>>
        capabilitiesToAdd;
    std::vector<qvx::CapabilityConfiguration> capabilitiesToRemove;
    std::vector<qvx::CapabilityConfiguration> capabilitiesToUpdate;
    std::vector<std::shared_ptr<CapabilityConfigurationChangeObserverInterface>> capabilityConfigurationChangeObservers;
};

/* One capability of an endpoint: its published configuration (none for a
 * handler without an interface) and its directive handler. */
struct Capability {
    utils::Optional<qvx::CapabilityConfiguration> configuration;
    std::shared_ptr<DirectiveHandlerInterface> directiveHandler;
};

class EndpointCapabilitiesBuilderInterface {
public:
    virtual ~EndpointCapabilitiesBuilderInterface() = default;
    // The capabilities and the objects to shut down with the endpoint.
    virtual std::pair<std::list<Capability>, std::list<std::shared_ptr<utils::RequiresShutdown>>>
    buildCapabilities() = 0;
};

class EndpointCapabilitiesRegistrarInterface {
public:
    virtual ~EndpointCapabilitiesRegistrarInterface() = default;
    virtual EndpointCapabilitiesRegistrarInterface& withCapability(
        const std::shared_ptr<CapabilityConfigurationInterface>& configurationInterface,
        std::shared_ptr<DirectiveHandlerInterface> directiveHandler) = 0;
    virtual EndpointCapabilitiesRegistrarInterface& withCapability(
        const qvx::CapabilityConfiguration& configuration,
        std::shared_ptr<DirectiveHandlerInterface> directiveHandler) = 0;
};

class EndpointBuilderInterface : public EndpointCapabilitiesRegistrarInterface {
public:
    virtual EndpointBuilderInterface& withDerivedEndpointId(const std::string& suffix) = 0;
    virtual EndpointBuilderInterface& withEndpointId(const EndpointIdentifier& endpointId) = 0;
    virtual EndpointBuilderInterface& withFriendlyName(const std::string& friendlyName) = 0;
    virtual EndpointBuilderInterface& withDescription(const std::string& description) = 0;
    virtual EndpointBuilderInterface& withManufacturerName(const std::string& manufacturerName) = 0;
    virtual EndpointBuilderInterface& withDisplayCategory(const std::vector<std::string>& displayCategories) = 0;
    virtual EndpointBuilderInterface& withEndpointCapabilitiesBuilder(
        const std::shared_ptr<EndpointCapabilitiesBuilderInterface>& endpointCapabilitiesBuilder) = 0;
    // None when the endpoint is incomplete or invalid.
    virtual std::unique_ptr<EndpointInterface> build() = 0;
};

class EndpointRegistrationObserverInterface;

class EndpointRegistrationManagerInterface {
public:
    enum class RegistrationResult : int {
        SUCCEEDED = 0,
        CONFIGURATION_ERROR = 1,
        INTERNAL_ERROR = 2,
        PENDING_REGISTRATION = 3,
        PENDING_DEREGISTRATION = 4,
        PENDING_UPDATE = 5,
        ALREADY_REGISTERED = 6,
    };
    enum class UpdateResult : int {
        SUCCEEDED = 0,
        CONFIGURATION_ERROR = 1,
        INTERNAL_ERROR = 2,
        PENDING_REGISTRATION = 3,
        PENDING_DEREGISTRATION = 4,
        PENDING_UPDATE = 5,
        NOT_REGISTERED = 6,
    };
    enum class DeregistrationResult : int {
        SUCCEEDED = 0,
        CONFIGURATION_ERROR = 1,
        INTERNAL_ERROR = 2,
        PENDING_REGISTRATION = 3,
        PENDING_DEREGISTRATION = 4,
        PENDING_UPDATE = 5,
        NOT_REGISTERED = 6,
    };

    virtual ~EndpointRegistrationManagerInterface() = default;
    virtual std::future<RegistrationResult> registerEndpoint(std::shared_ptr<EndpointInterface> endpoint) = 0;
    virtual std::future<UpdateResult> updateEndpoint(
        const EndpointIdentifier& endpointId, const std::shared_ptr<EndpointModificationData>& endpointModificationData) = 0;
    virtual std::future<DeregistrationResult> deregisterEndpoint(const EndpointIdentifier& endpointId) = 0;
    virtual void addObserver(std::shared_ptr<EndpointRegistrationObserverInterface> observer) = 0;
    virtual void removeObserver(const std::shared_ptr<EndpointRegistrationObserverInterface>& observer) = 0;
};

// "SUCCEEDED" ... "ALREADY_REGISTERED", otherwise "UNKNOWN".
CLIENTSDK_CORE_EXPORT const char* registrationResultToString(EndpointRegistrationManagerInterface::RegistrationResult result);
CLIENTSDK_CORE_EXPORT std::ostream& operator<<(std::ostream& stream,
                                               EndpointRegistrationManagerInterface::RegistrationResult result);

class EndpointRegistrationObserverInterface {
public:
    virtual ~EndpointRegistrationObserverInterface() = default;
    virtual void onEndpointRegistration(const EndpointIdentifier& endpointId,
                                        const qvx::QVXDiscoveryEndpointAttributes& attributes,
                                        EndpointRegistrationManagerInterface::RegistrationResult result) {}
    virtual void onEndpointUpdate(const EndpointIdentifier& endpointId,
                                  const qvx::QVXDiscoveryEndpointAttributes& attributes,
                                  EndpointRegistrationManagerInterface::UpdateResult result) {}
    virtual void onEndpointDeregistration(const EndpointIdentifier& endpointId,
                                          EndpointRegistrationManagerInterface::DeregistrationResult result) {}
};

}  // namespace endpoints

/* The registration manager: the first operation logs the device out and
 * clears every customer's data; the second handles a revoked
 * authorisation. */
class RegistrationManagerInterface {
public:
    virtual ~RegistrationManagerInterface() = default;
    virtual void logout() = 0;
    virtual void onRevokeAuthorization() = 0;
};

}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
