/*
 * Builds endpoints, registers them with the directive sequencer and the capabilities delegate, and
 * wipes user data on logout. A builder gathers attributes and capabilities, remembers any refused
 * input and yields one endpoint at most. The registration manager then routes the endpoint's
 * handlers and publishes its configurations, undoing the routes if the delegate refuses, so that
 * its table changes only after both have accepted. Its operations run on the caller's thread under
 * one mutex; observers are called after that mutex is released, and the returned futures are
 * already settled.
 */
#include "clientsdk/core/Endpoints.h"

#include <algorithm>
#include <set>

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace endpoints {

using qvxCommon::qvx::CapabilityConfiguration;
using qvxCommon::qvx::QVXDiscoveryEndpointAttributes;
using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
using qvxCommon::utils::logger::ocsdkWarn;
namespace sdk = qvxCommon::sdkInterfaces;
namespace checks = qvxCommon::utils::endpoints;
using Handler = std::shared_ptr<sdk::DirectiveHandlerInterface>;

namespace {

// Identity of a capability throughout the code below: name and instance together. Two
// configurations with the same interface name but different instances can coexist, while other
// differences, such as in properties, do not make them distinct.
bool sameInterface(const CapabilityConfiguration& a, const CapabilityConfiguration& b) {
    return a.interfaceName == b.interfaceName && a.instanceName == b.instanceName;
}

// Wraps a result that is already known, so get() on the future returns without waiting. The work
// was done before the call returned.
template <typename T>
std::future<T> settled(T value) {
    std::promise<T> promise;
    promise.set_value(value);
    return promise.get_future();
}

// Skips null and compares by pointer, so a handler that serves several capabilities appears once
// and is routed once. The order of first appearance is kept.
void addUnique(std::vector<Handler>* handlers, const Handler& handler) {
    if (handler && std::find(handlers->begin(), handlers->end(), handler) == handlers->end()) {
        handlers->push_back(handler);
    }
}

// Shared by build, registration and update, so an endpoint that did not come from EndpointBuilder
// meets the same checks. Display categories are not looked at.
bool attributesValid(const QVXDiscoveryEndpointAttributes& attributes) {
    return checks::isEndpointIdValid(attributes.endpointId) && checks::isFriendlyNameValid(attributes.friendlyName) &&
           checks::isDescriptionValid(attributes.description) &&
           checks::isManufacturerNameValid(attributes.manufacturerName);
}

}  // namespace

Endpoint::Endpoint(const QVXDiscoveryEndpointAttributes& attributes) : m_attributes(attributes) {}

std::vector<CapabilityConfiguration> Endpoint::getCapabilityConfigurations() const {
    std::vector<CapabilityConfiguration> configurations;
    for (const auto& capability : m_capabilities) configurations.push_back(*capability.first);
    return configurations;
}

// The keys are raw pointers into configurations that this endpoint owns, so they must not be used
// after the endpoint is gone.
std::unordered_map<CapabilityConfiguration*, Handler> Endpoint::getCapabilities() const {
    std::unordered_map<CapabilityConfiguration*, Handler> capabilities;
    for (const auto& capability : m_capabilities) capabilities.emplace(capability.first.get(), capability.second);
    return capabilities;
}

std::vector<Handler> Endpoint::getDirectiveHandlers() const {
    return m_handlers;
}

// Refuses a second configuration with the same interface and instance. A null handler is accepted:
// the capability is then listed, but addUnique adds nothing to the handlers.
bool Endpoint::addCapability(const CapabilityConfiguration& configuration, Handler handler) {
    for (const auto& capability : m_capabilities) {
        if (sameInterface(*capability.first, configuration)) return false;
    }
    // The configuration is copied into its own shared allocation, so its address, which
    // getCapabilities hands out, stays the same when the list grows.
    m_capabilities.emplace_back(std::make_shared<CapabilityConfiguration>(configuration), handler);
    addUnique(&m_handlers, handler);
    return true;
}

// For handlers without an interface: they appear in getDirectiveHandlers but not among the
// capabilities.
void Endpoint::addDirectiveHandler(Handler handler) {
    addUnique(&m_handlers, handler);
}

namespace {

bool dependenciesPresent(const std::shared_ptr<qvxCommon::utils::DeviceInfo>& deviceInfo,
                         const std::shared_ptr<sdk::ContextManagerInterface>& contextManager,
                         const std::shared_ptr<sdk::ExceptionEncounteredSenderInterface>& exceptionSender,
                         const std::shared_ptr<sdk::OrlinInterfaceMessageSenderInternalInterface>& orlinSender) {
    // The first missing dependency in this order is the one logged, even if several are null.
    const char* reason = !deviceInfo        ? "nullDeviceInfo"
                         : !contextManager  ? "nullContextManager"
                         : !exceptionSender ? "nullExceptionSender"
                         : !orlinSender     ? "nullOrlinInterfaceMessageSender"
                                            : nullptr;
    if (reason) ocsdkError(LogEntry("EndpointBuilder", "createFailed").d("reason", reason));
    return !reason;
}

}  // namespace

std::unique_ptr<EndpointBuilder> EndpointBuilder::create(
    std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo,
    std::shared_ptr<sdk::ContextManagerInterface> contextManager,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
    std::shared_ptr<sdk::OrlinInterfaceMessageSenderInternalInterface> orlinMessageSender) {
    if (!dependenciesPresent(deviceInfo, contextManager, exceptionSender, orlinMessageSender)) return nullptr;
    return std::unique_ptr<EndpointBuilder>(new EndpointBuilder(std::move(deviceInfo), std::move(contextManager),
                                                                std::move(exceptionSender),
                                                                std::move(orlinMessageSender), false));
}

// Differs from create in the last flag, which fills the attributes from the device info, fixes the
// endpoint id and leaves out the agent that build adds to other endpoints.
std::unique_ptr<EndpointBuilder> EndpointBuilder::createDefaultEndpointBuilder(
    std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo,
    std::shared_ptr<sdk::ContextManagerInterface> contextManager,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
    std::shared_ptr<sdk::OrlinInterfaceMessageSenderInternalInterface> orlinMessageSender) {
    if (!dependenciesPresent(deviceInfo, contextManager, exceptionSender, orlinMessageSender)) return nullptr;
    return std::unique_ptr<EndpointBuilder>(new EndpointBuilder(std::move(deviceInfo), std::move(contextManager),
                                                                std::move(exceptionSender),
                                                                std::move(orlinMessageSender), true));
}

EndpointBuilder::EndpointBuilder(std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo,
                                 std::shared_ptr<sdk::ContextManagerInterface> contextManager,
                                 std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
                                 std::shared_ptr<sdk::OrlinInterfaceMessageSenderInternalInterface> orlinSender,
                                 bool isDefaultEndpoint)
        : m_deviceInfo(std::move(deviceInfo)),
          m_contextManager(std::move(contextManager)),
          m_exceptionSender(std::move(exceptionSender)),
          m_orlinSender(std::move(orlinSender)),
          m_isDefaultEndpoint(isDefaultEndpoint) {
    // Other endpoints start with blank attributes and get them from the with... methods.
    if (!m_isDefaultEndpoint) return;
    m_attributes.endpointId = m_deviceInfo->getDefaultEndpointId();
    m_attributes.friendlyName = m_deviceInfo->getFriendlyName();
    m_attributes.description = m_deviceInfo->getDeviceDescription();
    m_attributes.manufacturerName = m_deviceInfo->getManufacturerName();
    m_attributes.registration.set({m_deviceInfo->getProductId(), m_deviceInfo->getDeviceSerialNumber(),
                                   m_deviceInfo->getRegistrationKey(), m_deviceInfo->getProductIdKey()});
}

// Marks the builder as unusable. The flag is not reset, so one bad call makes build return null
// later, while the chained calls in between still work. Callers hold m_mutex.
void EndpointBuilder::refuse(const char* reason) {
    ocsdkError(LogEntry("EndpointBuilder", "buildFailed").d("reason", reason));
    m_invalid = true;
}

// Takes no lock itself, because withEndpointId locks m_mutex, which is not recursive. With the
// default id "dev1" and the suffix "lamp", the endpoint id becomes "dev1::lamp".
EndpointBuilder& EndpointBuilder::withDerivedEndpointId(const std::string& suffix) {
    return withEndpointId(m_deviceInfo->getDefaultEndpointId() + "::" + suffix);
}

EndpointBuilder& EndpointBuilder::withEndpointId(const EndpointIdentifier& endpointId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ignored with a warning instead of refused: the default endpoint keeps the device's id and
    // can still be built.
    if (m_isDefaultEndpoint) {
        ocsdkWarn(LogEntry("EndpointBuilder", "withEndpointIdFailed").d("reason", "defaultEndpointIdIsFixed"));
        return *this;
    }
    m_attributes.endpointId = endpointId;
    return *this;
}

EndpointBuilder& EndpointBuilder::withFriendlyName(const std::string& friendlyName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attributes.friendlyName = friendlyName;
    return *this;
}

EndpointBuilder& EndpointBuilder::withDescription(const std::string& description) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attributes.description = description;
    return *this;
}

EndpointBuilder& EndpointBuilder::withManufacturerName(const std::string& manufacturerName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attributes.manufacturerName = manufacturerName;
    return *this;
}

EndpointBuilder& EndpointBuilder::withDisplayCategory(const std::vector<std::string>& displayCategories) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attributes.displayCategories = displayCategories;
    return *this;
}

EndpointBuilder& EndpointBuilder::withEndpointCapabilitiesBuilder(
    const std::shared_ptr<sdk::endpoints::EndpointCapabilitiesBuilderInterface>& endpointCapabilitiesBuilder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!endpointCapabilitiesBuilder) {
        refuse("nullEndpointCapabilitiesBuilder");
        return *this;
    }
    // Kept for later; its capabilities are not requested until build runs, so a duplicate among
    // them is not noticed here.
    m_capabilitiesBuilders.push_back(endpointCapabilitiesBuilder);
    return *this;
}

EndpointBuilder& EndpointBuilder::withCapability(
    const std::shared_ptr<sdk::CapabilityConfigurationInterface>& configurationInterface, Handler directiveHandler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Here a handler is required, unlike in the overload below, which also takes a configuration
    // with a null handler.
    if (!configurationInterface || !directiveHandler) {
        refuse(!configurationInterface ? "nullConfigurationInterface" : "nullDirectiveHandler");
        return *this;
    }
    for (const auto& configuration : configurationInterface->getCapabilityConfigurations()) {
        // All configurations of the interface share the one handler. Null configurations are
        // skipped without spoiling the build.
        if (configuration) addCapability(*configuration, directiveHandler);
    }
    return *this;
}

EndpointBuilder& EndpointBuilder::withCapability(const CapabilityConfiguration& configuration,
                                                 Handler directiveHandler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    addCapability(configuration, std::move(directiveHandler));
    return *this;
}

// Common path for capabilities from callers, capability builders and the built-in agent. It
// expects m_mutex to be held, and reports failure through m_invalid instead of a return value.
void EndpointBuilder::addCapability(const CapabilityConfiguration& configuration, Handler handler) {
    if (configuration.interfaceName.empty()) {
        refuse("emptyInterfaceName");
        return;
    }
    for (const auto& capability : m_capabilities) {
        // A duplicate spoils the whole build instead of replacing the earlier entry, so the order
        // of the calls cannot decide which handler wins.
        if (sameInterface(capability.first, configuration)) {
            refuse("duplicateInterface");
            return;
        }
    }
    m_capabilities.emplace_back(configuration, std::move(handler));
}

// Produces the endpoint once. The steps that may still refuse something, namely the attribute
// check, the capability builders and the agent, run first; the capabilities are copied into the
// endpoint only if none did.
std::unique_ptr<sdk::endpoints::EndpointInterface> EndpointBuilder::build() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_built) {
        ocsdkError(LogEntry("EndpointBuilder", "buildFailed").d("reason", "endpointAlreadyBuilt"));
        return nullptr;
    }
    // Set before any check, so a failed build uses up the builder too and a second call returns
    // null.
    m_built = true;
    if (!m_invalid && !attributesValid(m_attributes)) refuse("invalidEndpointAttributes");
    std::unique_ptr<Endpoint> endpoint(new Endpoint(m_attributes));
    std::vector<Handler> plainHandlers;
    for (const auto& builder : m_capabilitiesBuilders) {
        for (const auto& capability : builder->buildCapabilities().first) {
            // A capability without a configuration has no interface to publish, so just its
            // handler is kept and joins the endpoint after the others.
            if (capability.configuration.hasValue()) {
                addCapability(capability.configuration.value(), capability.directiveHandler);
            } else {
                plainHandlers.push_back(capability.directiveHandler);
            }
        }
    }
    // The id is final by now, which matters because the agent is created for this endpoint's id.
    // Its configurations pass the same duplicate check, so a caller who already added the same
    // interface and instance makes the build fail.
    if (!m_isDefaultEndpoint && !m_invalid) {
        // Every endpoint answers for its own state.
        auto agent = capabilityAgents::orlin::OrlinInterfaceCapabilityAgent::create(
            m_attributes.endpointId, m_exceptionSender, m_orlinSender,
            std::make_shared<notifier::Notifier<sdk::OrlinEventProcessedObserverInterface>>());
        if (agent) {
            for (const auto& configuration : agent->getCapabilityConfigurations()) addCapability(*configuration, agent);
        }
    }
    // Must come after the builders and the agent, as addCapability may have set the flag in either
    // step. The endpoint made above is then discarded.
    if (m_invalid) return nullptr;
    for (const auto& capability : m_capabilities) endpoint->addCapability(capability.first, capability.second);
    for (const auto& handler : plainHandlers) endpoint->addDirectiveHandler(handler);
    return std::unique_ptr<sdk::endpoints::EndpointInterface>(endpoint.release());
}

DefaultEndpointBuilderInterface DefaultEndpointBuilder::createDefaultEndpointBuilderInterface(
    std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo,
    std::shared_ptr<sdk::ContextManagerInterface> contextManager,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
    std::shared_ptr<sdk::OrlinInterfaceMessageSenderInternalInterface> orlinMessageSender) {
    // If a dependency is missing, the returned wrapper holds a null builder.
    return DefaultEndpointBuilderInterface(std::shared_ptr<sdk::endpoints::EndpointBuilderInterface>(
        EndpointBuilder::createDefaultEndpointBuilder(std::move(deviceInfo), std::move(contextManager),
                                                      std::move(exceptionSender), std::move(orlinMessageSender))));
}

DefaultEndpointCapabilitiesRegistrarInterface DefaultEndpointBuilder::createDefaultEndpointCapabilitiesRegistrarInterface(
    const DefaultEndpointBuilderInterface& builder) {
    // Both wrappers share the same builder object, so capabilities added through the registrar end
    // up in the default endpoint when that builder is built.
    std::shared_ptr<sdk::endpoints::EndpointBuilderInterface> pointer = builder;
    return DefaultEndpointCapabilitiesRegistrarInterface(
        std::shared_ptr<sdk::endpoints::EndpointCapabilitiesRegistrarInterface>(pointer));
}

std::unique_ptr<EndpointRegistrationManager> EndpointRegistrationManager::create(
    std::shared_ptr<sdk::DirectiveSequencerInterface> directiveSequencer,
    std::shared_ptr<sdk::CapabilitiesDelegateInterface> capabilitiesDelegate,
    const EndpointIdentifier& defaultEndpointId) {
    const char* reason = !directiveSequencer     ? "nullDirectiveSequencer"
                         : !capabilitiesDelegate ? "nullCapabilitiesDelegate"
                                                 : nullptr;
    if (reason) {
        ocsdkError(LogEntry("EndpointRegistrationManager", "createFailed").d("reason", reason));
        return nullptr;
    }
    return std::unique_ptr<EndpointRegistrationManager>(new EndpointRegistrationManager(
        std::move(directiveSequencer), std::move(capabilitiesDelegate), defaultEndpointId));
}

EndpointRegistrationManager::EndpointRegistrationManager(
    std::shared_ptr<sdk::DirectiveSequencerInterface> directiveSequencer,
    std::shared_ptr<sdk::CapabilitiesDelegateInterface> capabilitiesDelegate, EndpointIdentifier defaultEndpointId)
        : m_directiveSequencer(std::move(directiveSequencer)),
          m_capabilitiesDelegate(std::move(capabilitiesDelegate)),
          m_defaultEndpointId(std::move(defaultEndpointId)) {}

// Routes all handlers or none. If the sequencer refuses one, those routed so far in this call are
// removed again; handlers routed by earlier calls are left alone.
bool EndpointRegistrationManager::routeHandlers(const std::vector<Handler>& handlers) {
    std::vector<Handler> routed;
    for (const auto& handler : handlers) {
        // The sequencer refuses a handler with an empty configuration, which would make the whole
        // registration fail, so such handlers are passed over here and again when unrouting.
        if (handler->getConfiguration().empty()) continue;  // takes no directive
        if (!m_directiveSequencer->addDirectiveHandler(handler)) {
            unrouteHandlers(routed);
            return false;
        }
        routed.push_back(handler);
    }
    return true;
}

void EndpointRegistrationManager::unrouteHandlers(const std::vector<Handler>& handlers) {
    for (const auto& handler : handlers) {
        if (!handler->getConfiguration().empty()) m_directiveSequencer->removeDirectiveHandler(handler);
    }
}

std::vector<CapabilityConfiguration> EndpointRegistrationManager::configurationsOf(const Registered& registered) const {
    std::vector<CapabilityConfiguration> configurations;
    for (const auto& capability : registered.capabilities) configurations.push_back(capability.first);
    return configurations;
}

// Returns a copy, so observers are called without m_observerMutex held and may add or remove
// observers from a callback. One removed meanwhile may still get the call in progress.
std::vector<std::shared_ptr<sdk::endpoints::EndpointRegistrationObserverInterface>>
EndpointRegistrationManager::observers() {
    std::lock_guard<std::mutex> lock(m_observerMutex);
    return m_observers;
}

// Runs the registration before returning. Observers hear of success and failure alike, except for
// a null endpoint, which has no id or attributes to report.
std::future<EndpointRegistrationManager::RegistrationResult> EndpointRegistrationManager::registerEndpoint(
    std::shared_ptr<sdk::endpoints::EndpointInterface> endpoint) {
    if (!endpoint) {
        ocsdkError(LogEntry("EndpointRegistrationManager", "registerEndpointFailed").d("reason", "nullEndpoint"));
        return settled(RegistrationResult::CONFIGURATION_ERROR);
    }
    Registered registered;
    const auto result = doRegister(*endpoint, &registered);
    for (const auto& observer : observers()) {
        observer->onEndpointRegistration(endpoint->getEndpointId(), endpoint->getAttributes(), result);
    }
    return settled(result);
}

// Fills registered from the endpoint, then routes, publishes and stores it. The endpoint is read
// before m_operationMutex is taken. The sequencer and the delegate are called with it held, so
// handlers must not call back into the register, update or deregister methods from onDeregistered.
EndpointRegistrationManager::RegistrationResult EndpointRegistrationManager::doRegister(
    const sdk::endpoints::EndpointInterface& endpoint, Registered* registered) {
    registered->attributes = endpoint.getAttributes();
    const auto& id = registered->attributes.endpointId;
    // The endpoint reports its id in two ways, and they must agree: the table is keyed by the id
    // from the attributes, while observers are given the one from getEndpointId.
    if (id != endpoint.getEndpointId() || !attributesValid(registered->attributes)) {
        ocsdkError(LogEntry("EndpointRegistrationManager", "registerEndpointFailed").d("reason", "invalidAttributes"));
        return RegistrationResult::CONFIGURATION_ERROR;
    }
    // In the endpoint's own order of configurations.
    const auto handlers = endpoint.getCapabilities();
    for (const auto& configuration : endpoint.getCapabilityConfigurations()) {
        // Matched by interface and instance, not by pointer, since the list of configurations
        // holds copies. A capability without a match is kept with a null handler.
        const auto found = std::find_if(handlers.begin(), handlers.end(), [&](const auto& entry) {
            return entry.first && sameInterface(*entry.first, configuration);
        });
        const Handler handler = found == handlers.end() ? nullptr : found->second;
        registered->capabilities.emplace_back(configuration, handler);
        addUnique(&registered->handlers, handler);
    }
    // Handlers without an interface are not visible through getCapabilities. They can be read from
    // this module's own Endpoint class; for other implementations, just the capability handlers
    // are routed.
    if (const auto* built = dynamic_cast<const Endpoint*>(&endpoint)) {
        for (const auto& handler : built->getDirectiveHandlers()) addUnique(&registered->handlers, handler);
    }
    std::lock_guard<std::mutex> lock(m_operationMutex);
    // Checked before routing, so a repeated registration is reported as such and not as a routing
    // conflict.
    if (m_endpoints.count(id)) return RegistrationResult::ALREADY_REGISTERED;
    if (!routeHandlers(registered->handlers)) {
        ocsdkError(LogEntry("EndpointRegistrationManager", "registerEndpointFailed").d("reason", "directiveRouteTaken"));
        return RegistrationResult::CONFIGURATION_ERROR;
    }
    // Routes are in place before the endpoint is published, so its directives find a handler from
    // the start. If the delegate refuses, the routes are taken back and the table stays as it was.
    if (!m_capabilitiesDelegate->addOrUpdateEndpoint(registered->attributes, configurationsOf(*registered))) {
        unrouteHandlers(registered->handlers);
        ocsdkError(LogEntry("EndpointRegistrationManager", "registerEndpointFailed").d("reason", "capabilitiesRefused"));
        return RegistrationResult::CONFIGURATION_ERROR;
    }
    m_endpoints.emplace(id, *registered);
    return RegistrationResult::SUCCEEDED;
}

// Applies a modification to a copy of the stored endpoint and swaps the copy in after routing and
// publishing have succeeded. On failure the stored endpoint is unchanged and observers receive its
// old attributes; for an unknown id or a null modification they receive default-constructed ones.
std::future<EndpointRegistrationManager::UpdateResult> EndpointRegistrationManager::updateEndpoint(
    const EndpointIdentifier& endpointId, const std::shared_ptr<sdk::endpoints::EndpointModificationData>& modification) {
    auto result = UpdateResult::SUCCEEDED;
    QVXDiscoveryEndpointAttributes attributes;
    {
        std::lock_guard<std::mutex> lock(m_operationMutex);
        const auto found = m_endpoints.find(endpointId);
        if (!modification) {
            result = UpdateResult::CONFIGURATION_ERROR;
        } else if (found == m_endpoints.end()) {
            result = UpdateResult::NOT_REGISTERED;
        } else {
            Registered updated = found->second;
            auto& target = updated.attributes;
            if (modification->friendlyName.hasValue()) target.friendlyName = modification->friendlyName.value();
            if (modification->description.hasValue()) target.description = modification->description.value();
            if (modification->manufacturerName.hasValue()) {
                target.manufacturerName = modification->manufacturerName.value();
            }
            // An empty list means no change, so an update cannot clear the categories.
            if (!modification->displayCategories.empty()) target.displayCategories = modification->displayCategories;
            auto& capabilities = updated.capabilities;
            const auto drop = [&capabilities](const CapabilityConfiguration& configuration) {
                capabilities.erase(std::remove_if(capabilities.begin(), capabilities.end(),
                                                  [&](const std::pair<CapabilityConfiguration, Handler>& entry) {
                                                      return sameInterface(entry.first, configuration);
                                                  }),
                                   capabilities.end());
            };
            // Removal comes first, then additions, then updates. With A and B registered, removing
            // A and updating A in one modification fails, because A is already gone when the
            // update looks for it.
            for (const auto& configuration : modification->capabilitiesToRemove) drop(configuration);
            for (const auto& entry : modification->capabilitiesToAdd) {
                // Dropping first lets an added capability take the place of one with the same
                // interface and instance, so the list stays free of duplicates.
                drop(entry.first);
                capabilities.push_back(entry);
            }
            bool unknownInterface = false;
            for (const auto& configuration : modification->capabilitiesToUpdate) {
                const auto existing = std::find_if(capabilities.begin(), capabilities.end(),
                                                   [&](const std::pair<CapabilityConfiguration, Handler>& entry) {
                                                       return sameInterface(entry.first, configuration);
                                                   });
                if (existing == capabilities.end()) {
                    unknownInterface = true;
                } else {
                    // Replaces the configuration alone; the capability keeps its handler.
                    existing->first = configuration;
                }
            }
            // Handlers that serve no capability any more leave; new ones join.
            std::vector<Handler> kept, added, removed;
            for (const auto& capability : capabilities) addUnique(&kept, capability.second);
            for (const auto& handler : found->second.handlers) {
                const bool servesCapability = std::any_of(
                    found->second.capabilities.begin(), found->second.capabilities.end(),
                    [&handler](const std::pair<CapabilityConfiguration, Handler>& entry) { return entry.second == handler; });
                // The modification names capabilities only, so a handler that never served one
                // cannot be dropped by it and has to be carried over here.
                if (!servesCapability) addUnique(&kept, handler);  // a handler without interface stays
            }
            for (const auto& handler : kept) {
                if (std::find(found->second.handlers.begin(), found->second.handlers.end(), handler) ==
                    found->second.handlers.end()) {
                    added.push_back(handler);
                }
            }
            for (const auto& handler : found->second.handlers) {
                if (std::find(kept.begin(), kept.end(), handler) == kept.end()) removed.push_back(handler);
            }
            updated.handlers = kept;
            if (unknownInterface || !attributesValid(target)) {
                result = UpdateResult::CONFIGURATION_ERROR;
            } else if (!routeHandlers(added)) {
                result = UpdateResult::CONFIGURATION_ERROR;
            } else if (!m_capabilitiesDelegate->addOrUpdateEndpoint(target, configurationsOf(updated))) {
                unrouteHandlers(added);
                result = UpdateResult::CONFIGURATION_ERROR;
            } else {
                // Old handlers lose their routes only after the delegate has accepted. Until then
                // a refusal can be undone by unrouting the new ones.
                unrouteHandlers(removed);
                found->second = updated;
            }
            // Read after the branch above, so it holds the new attributes on success and the old
            // ones on failure. The copy lets observers be called without the lock.
            attributes = found->second.attributes;
        }
    }
    if (result != UpdateResult::SUCCEEDED) {
        ocsdkError(LogEntry("EndpointRegistrationManager", "updateEndpointFailed")
                       .d("endpointId", endpointId)
                       .d("result", static_cast<int>(result)));
    }
    // Success implies that modification is not null, so it can be read here. These observers hear
    // of added and updated configurations, not of removed ones.
    if (result == UpdateResult::SUCCEEDED) {
        for (const auto& observer : modification->capabilityConfigurationChangeObservers) {
            if (!observer) continue;
            for (const auto& entry : modification->capabilitiesToAdd) observer->onCapabilityConfigurationChanged(entry.first);
            for (const auto& configuration : modification->capabilitiesToUpdate) {
                observer->onCapabilityConfigurationChanged(configuration);
            }
        }
    }
    for (const auto& observer : observers()) observer->onEndpointUpdate(endpointId, attributes, result);
    return settled(result);
}

std::future<EndpointRegistrationManager::DeregistrationResult> EndpointRegistrationManager::deregisterEndpoint(
    const EndpointIdentifier& endpointId) {
    auto result = DeregistrationResult::SUCCEEDED;
    {
        std::lock_guard<std::mutex> lock(m_operationMutex);
        const auto found = m_endpoints.find(endpointId);
        // The default endpoint cannot be deregistered. The check comes before the lookup, so the
        // answer is the same even if it is not registered.
        if (endpointId == m_defaultEndpointId) {
            result = DeregistrationResult::CONFIGURATION_ERROR;
        } else if (found == m_endpoints.end()) {
            result = DeregistrationResult::NOT_REGISTERED;
        } else if (!m_capabilitiesDelegate->deleteEndpoint(found->second.attributes, configurationsOf(found->second))) {
            result = DeregistrationResult::INTERNAL_ERROR;
        } else {
            unrouteHandlers(found->second.handlers);
            m_endpoints.erase(found);
        }
    }
    if (result != DeregistrationResult::SUCCEEDED) {
        ocsdkError(LogEntry("EndpointRegistrationManager", "deregisterEndpointFailed")
                       .d("endpointId", endpointId)
                       .d("result", static_cast<int>(result)));
    }
    for (const auto& observer : observers()) observer->onEndpointDeregistration(endpointId, result);
    return settled(result);
}

// Null and already known observers are ignored, so an observer added twice is called once per
// event and one removal is enough.
void EndpointRegistrationManager::addObserver(
    std::shared_ptr<sdk::endpoints::EndpointRegistrationObserverInterface> observer) {
    if (!observer) return;
    std::lock_guard<std::mutex> lock(m_observerMutex);
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
        m_observers.push_back(std::move(observer));
    }
}

void EndpointRegistrationManager::removeObserver(
    const std::shared_ptr<sdk::endpoints::EndpointRegistrationObserverInterface>& observer) {
    std::lock_guard<std::mutex> lock(m_observerMutex);
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

}  // namespace endpoints

namespace registrationManager {

// None of the three dependencies is optional, because logout calls them without further checks.
std::shared_ptr<RegistrationManager> RegistrationManager::create(
    std::shared_ptr<qvxCommon::sdkInterfaces::DirectiveSequencerInterface> directiveSequencer,
    std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager,
    std::shared_ptr<CustomerDataManagerInterface> customerDataManager) {
    const char* reason = !directiveSequencer    ? "nullDirectiveSequencer"
                         : !connectionManager   ? "nullConnectionManager"
                         : !customerDataManager ? "nullCustomerDataManager"
                                                : nullptr;
    if (reason) {
        qvxCommon::utils::logger::ocsdkError(
            qvxCommon::utils::logger::LogEntry("RegistrationManager", "createFailed").d("reason", reason));
        return nullptr;
    }
    return std::shared_ptr<RegistrationManager>(new RegistrationManager(
        std::move(directiveSequencer), std::move(connectionManager), std::move(customerDataManager)));
}

// Ends the user's session in a fixed order under m_mutex, so that two logouts cannot interleave
// and one cannot enable the sequencer while the other is still clearing data.
void RegistrationManager::logout() {
    std::lock_guard<std::mutex> lock(m_mutex);
    qvxCommon::utils::logger::ocsdkInfo(qvxCommon::utils::logger::LogEntry("RegistrationManager", "logout"));
    // Directives are refused from here on, so a late one is not accepted while user data is being
    // cleared. The connection goes down before the data is cleared as well.
    m_directiveSequencer->disable();
    m_connectionManager->disable();
    m_customerDataManager->clearData();
    // The sequencer is opened again so that it can serve the next session. The connection manager
    // is left disabled, so whoever starts that session has to enable it.
    m_directiveSequencer->enable();
}

// A revoked authorization is handled as a full logout, including the clearing of customer data.
void RegistrationManager::onRevokeAuthorization() {
    logout();
}

}  // namespace registrationManager
}  // namespace orlinClientSDK
