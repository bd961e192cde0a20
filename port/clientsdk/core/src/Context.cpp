#include "clientsdk/core/Context.h"

#include "clientsdk/Json.h"
#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace qvxCommon {

using utils::logger::LogEntry;

namespace qvx {

std::string QVXContext::toJson() const {
    std::vector<std::string> properties;
    for (const auto& entry : m_states) {
        utils::json::JsonGenerator property;
        property.addMember("namespace", entry.first.nameSpace);
        property.addMember("name", entry.first.name);
        if (entry.first.instance.hasValue()) property.addMember("instance", entry.first.instance.value());
        if (!property.addRawJsonMember("value", entry.second.valuePayload)) {
            utils::logger::ocsdkError(LogEntry("QVXContext", "invalidStateValue").d("name", entry.first.name));
            continue;
        }
        property.addMember("timeOfSample", entry.second.timeOfSample.getTime_ISO_8601());
        property.addMember("uncertaintyInMilliseconds", static_cast<uint64_t>(entry.second.uncertaintyInMilliseconds));
        properties.push_back(property.toString());
    }
    utils::json::JsonGenerator context;
    context.addMembersArray("properties", properties);
    return context.toString();
}

}  // namespace qvx

namespace sdkInterfaces {

namespace {

void logDeprecated(const char* operation) {
    utils::logger::ocsdkError(LogEntry("ContextRequesterInterface", operation).d("reason", "methodDeprecated"));
}

}  // namespace

void StateProviderInterface::provideState(const qvx::NamespaceAndName&, ContextRequestToken) {
    logDeprecated("provideState");
}

void StateProviderInterface::provideState(const qvx::CapabilityTag& stateProviderName,
                                          ContextRequestToken stateRequestToken) {
    provideState(stateProviderName.toNamespaceAndName(), stateRequestToken);
}

void ContextRequesterInterface::onContextAvailable(const std::string&) { logDeprecated("onContextAvailable"); }

void ContextRequesterInterface::onContextAvailable(const std::string&, const qvx::QVXContext& context,
                                                   ContextRequestToken) {
    onContextAvailable(context.toJson());
}

void ContextRequesterInterface::onContextFailure(ContextRequestError) { logDeprecated("onContextFailure"); }

void ContextRequesterInterface::onContextFailure(ContextRequestError error, ContextRequestToken) {
    onContextFailure(error);
}

}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK
