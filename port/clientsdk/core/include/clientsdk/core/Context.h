/* The device context: capability states, their providers and requesters.
 * The context manager itself is the voice client's; the SDK gives its
 * interface and records. */
#ifndef CLIENTSDK_CORE_CONTEXT_H
#define CLIENTSDK_CORE_CONTEXT_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "clientsdk/TimingUtils.h"
#include "clientsdk/Values.h"
#include "clientsdk/core/Directive.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace qvx {

/* A capability's state property: namespace, name, endpoint (empty: the
 * default endpoint) and optional instance. */
struct CLIENTSDK_CORE_EXPORT CapabilityTag {
    CapabilityTag(std::string nameSpace, std::string name, std::string endpointId,
                  utils::Optional<std::string> instance = {})
        : nameSpace(std::move(nameSpace)),
          name(std::move(name)),
          endpointId(std::move(endpointId)),
          instance(std::move(instance)) {}
    // The default endpoint's property.
    CapabilityTag(const NamespaceAndName& namespaceAndName)
        : CapabilityTag(namespaceAndName.nameSpace, namespaceAndName.name, "") {}
    bool operator==(const CapabilityTag& other) const {
        return nameSpace == other.nameSpace && name == other.name && endpointId == other.endpointId &&
               instance == other.instance;
    }
    bool operator!=(const CapabilityTag& other) const { return !(*this == other); }
    bool operator<(const CapabilityTag& other) const {
        // Compared in place: tags order maps of contexts.
        if (int order = endpointId.compare(other.endpointId)) return order < 0;
        if (int order = nameSpace.compare(other.nameSpace)) return order < 0;
        if (int order = name.compare(other.name)) return order < 0;
        if (instance.hasValue() != other.instance.hasValue()) return !instance.hasValue();
        return instance.hasValue() && instance.value() < other.instance.value();
    }
    NamespaceAndName toNamespaceAndName() const { return NamespaceAndName(nameSpace, name); }

    std::string nameSpace;
    std::string name;
    std::string endpointId;
    utils::Optional<std::string> instance;
};

struct CapabilityState {
    CapabilityState(const std::string& valuePayload = "",
                    utils::timing::TimePoint timeOfSample = utils::timing::TimePoint::now(),
                    uint32_t uncertaintyInMilliseconds = 0)
        : valuePayload(valuePayload),
          timeOfSample(timeOfSample),
          uncertaintyInMilliseconds(uncertaintyInMilliseconds) {}
    std::string valuePayload;  // JSON text
    utils::timing::TimePoint timeOfSample;
    uint32_t uncertaintyInMilliseconds;
};

/* The states of one request: {"properties":[{"namespace","name"[,"instance"],
 * "value","timeOfSample","uncertaintyInMilliseconds"}...]}. */
class CLIENTSDK_CORE_EXPORT QVXContext {
public:
    void addState(const CapabilityTag& tag, const CapabilityState& state) { m_states.insert_or_assign(tag, state); }
    void addState(const CapabilityTag& tag, CapabilityState&& state) { m_states.insert_or_assign(tag, std::move(state)); }
    void removeState(const CapabilityTag& tag) { m_states.erase(tag); }
    const std::map<CapabilityTag, CapabilityState>& states() const { return m_states; }
    std::string toJson() const;

private:
    std::map<CapabilityTag, CapabilityState> m_states;
};

}  // namespace qvx

namespace sdkInterfaces {

enum class StateRefreshPolicy : int { NEVER = 0, ALWAYS = 1, SOMETIMES = 2 };
enum class SetStateResult : int { SUCCESS = 0, STATE_PROVIDER_NOT_REGISTERED = 1, STATE_TOKEN_OUTDATED = 2 };
enum class ContextRequestError : int { STATE_PROVIDER_TIMEDOUT = 0, BUILD_CONTEXT_ERROR = 1, ENDPOINT_UNREACHABLE = 2 };
enum class OrlinStateChangeCauseType : int {
    QVX_INTERACTION = 0,
    PHYSICAL_INTERACTION = 1,
    APP_INTERACTION = 2,
    PERIODIC_POLL = 3,
    RULE_TRIGGER = 4,
    VOICE_INTERACTION = 5,
};

using ContextRequestToken = unsigned int;

}  // namespace sdkInterfaces

namespace qvx {
// The refresh policy under the name its callers use too.
using sdkInterfaces::StateRefreshPolicy;
}  // namespace qvx

namespace sdkInterfaces {

/* Default operations: the deprecated forms log "methodDeprecated", the
 * newer forms forward to them. */
class CLIENTSDK_CORE_EXPORT StateProviderInterface {
public:
    virtual ~StateProviderInterface() = default;
    virtual void provideState(const qvx::NamespaceAndName& stateProviderName, ContextRequestToken stateRequestToken);
    virtual void provideState(const qvx::CapabilityTag& stateProviderName, ContextRequestToken stateRequestToken);
    virtual bool canStateBeRetrieved() { return true; }
    virtual bool hasReportableStateProperties() { return false; }
    virtual bool shouldQueryState() { return true; }
};

class CLIENTSDK_CORE_EXPORT ContextRequesterInterface {
public:
    virtual ~ContextRequesterInterface() = default;
    virtual void onContextAvailable(const std::string& jsonContext);
    virtual void onContextAvailable(const std::string& endpointId, const qvx::QVXContext& context,
                                    ContextRequestToken requestToken);
    virtual void onContextFailure(ContextRequestError error);
    virtual void onContextFailure(ContextRequestError error, ContextRequestToken token);
};

class ContextManagerObserverInterface {
public:
    virtual ~ContextManagerObserverInterface() = default;
    virtual void onStateChanged(const qvx::CapabilityTag& identifier, const qvx::CapabilityState& state,
                                OrlinStateChangeCauseType cause) = 0;
};

class ContextManagerInterface {
public:
    virtual ~ContextManagerInterface() = default;
    virtual void setStateProvider(const qvx::CapabilityTag& stateProviderName,
                                  std::shared_ptr<StateProviderInterface> stateProvider) = 0;
    virtual void addStateProvider(const qvx::CapabilityTag& capabilityIdentifier,
                                  std::shared_ptr<StateProviderInterface> stateProvider) = 0;
    virtual void removeStateProvider(const qvx::CapabilityTag& capabilityIdentifier) = 0;
    virtual SetStateResult setState(const qvx::CapabilityTag& capabilityIdentifier, const std::string& jsonState,
                                    StateRefreshPolicy refreshPolicy, ContextRequestToken stateRequestToken = 0) = 0;
    virtual void reportStateChange(const qvx::CapabilityTag& capabilityIdentifier,
                                   const qvx::CapabilityState& capabilityState, OrlinStateChangeCauseType cause) = 0;
    // Fulfilled once the state is stored.
    virtual std::future<void> updateCapabilityStateAsync(const qvx::CapabilityTag& capabilityIdentifier,
                                                         const qvx::CapabilityState& capabilityState) = 0;
    virtual void provideStateResponse(const qvx::CapabilityTag& capabilityIdentifier,
                                      const qvx::CapabilityState& capabilityState,
                                      ContextRequestToken stateRequestToken) = 0;
    virtual void provideStateUnavailableResponse(const qvx::CapabilityTag& capabilityIdentifier,
                                                 ContextRequestToken stateRequestToken, bool isEndpointUnreachable) = 0;
    virtual ContextRequestToken getContext(std::shared_ptr<ContextRequesterInterface> contextRequester,
                                           const std::string& endpointId = "",
                                           std::chrono::milliseconds timeout = std::chrono::seconds(2)) = 0;
    virtual ContextRequestToken getContextWithoutReportableStateProperties(
        std::shared_ptr<ContextRequesterInterface> contextRequester, const std::string& endpointId = "",
        std::chrono::milliseconds timeout = std::chrono::seconds(2)) = 0;
    virtual void addContextManagerObserver(std::shared_ptr<ContextManagerObserverInterface> observer) = 0;
    virtual void removeContextManagerObserver(const std::shared_ptr<ContextManagerObserverInterface>& observer) = 0;
};

}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK

namespace std {
// Tags hash by every field equality compares.
template <>
struct hash<orlinClientSDK::qvxCommon::qvx::CapabilityTag> {
    size_t operator()(const orlinClientSDK::qvxCommon::qvx::CapabilityTag& tag) const {
        size_t seed = 0;
        const auto mix = [&seed](const std::string& part) {
            seed ^= std::hash<std::string>()(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        };
        mix(tag.nameSpace);
        mix(tag.name);
        mix(tag.endpointId);
        mix(tag.instance.hasValue() ? "1" + tag.instance.valueOr("") : "0");
        return seed;
    }
};
}  // namespace std

#endif
