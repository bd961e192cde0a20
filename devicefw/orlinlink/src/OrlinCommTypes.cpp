#include "orlincomm/OrlinCommTypes.h"

namespace orlincomm {

namespace {

constexpr int32_t kHighestStatus = static_cast<int32_t>(MessageStatus::SERVER_OTHER_ERROR);

bool isFinal(MessageStatus status) {
    switch (status) {
        case MessageStatus::SUCCESS:
        case MessageStatus::SUCCESS_ACCEPTED:
        case MessageStatus::SUCCESS_NO_CONTENT:
        case MessageStatus::CLIENT_ERROR_BAD_REQUEST:
            return true;
        default:
            return false;
    }
}

}  // namespace

OrlinEvent::OrlinEvent(std::string nameSpace_, std::string name_, std::string payload_, std::string uri_,
                       bool guaranteeDelivery_, std::string payloadVersion_, std::string endpointId_,
                       std::string eventCorrelationToken_, std::string instance_)
        : nameSpace(std::move(nameSpace_)),
          name(std::move(name_)),
          payload(std::move(payload_)),
          uri(std::move(uri_)),
          guaranteeDelivery(guaranteeDelivery_),
          payloadVersion(std::move(payloadVersion_)),
          endpointId(std::move(endpointId_)),
          eventCorrelationToken(std::move(eventCorrelationToken_)),
          instance(std::move(instance_)) {}

OrlinEventResult::OrlinEventResult(int32_t resultCode_, bool retryable_)
        : resultCode(resultCode_), retryable(retryable_) {}

OrlinEventResult OrlinEventResult::fromStatus(int32_t status) {
    const auto known = status >= 0 && status <= kHighestStatus ? static_cast<MessageStatus>(status) : MessageStatus::OTHER;
    return OrlinEventResult(static_cast<int32_t>(known), !isFinal(known));
}

OrlinDirective::OrlinDirective(std::string nameSpace_, std::string name_, std::string instance_, std::string keys_,
                               std::string payload_, std::string payloadVersion_,
                               std::string eventCorrelationToken_)
        : nameSpace(std::move(nameSpace_)),
          name(std::move(name_)),
          instance(std::move(instance_)),
          keys(std::move(keys_)),
          payload(std::move(payload_)),
          payloadVersion(std::move(payloadVersion_)),
          eventCorrelationToken(std::move(eventCorrelationToken_)) {}

DirectiveConfig::DirectiveConfig(std::string nameSpace, std::string name)
        : mNamespace(std::move(nameSpace)), mName(std::move(name)) {}

DirectiveConfig::DirectiveConfig(std::string nameSpace, std::string name, std::string endpointId)
        : mNamespace(std::move(nameSpace)), mName(std::move(name)), mEndpointId(std::move(endpointId)) {}

CapabilityConfig::Properties::Properties(bool retrievable, bool proactivelyReported,
                                         std::vector<std::string> supportedNames)
        : mRetrievable(retrievable), mProactivelyReported(proactivelyReported), mSupported(std::move(supportedNames)) {}

CapabilityConfig::CapabilityConfig(std::string interface, std::string version)
        : mInterface(std::move(interface)),
          mVersion(std::move(version)),
          mInterfaceType(kDefaultInterfaceType),
          mProperties(false, false, {}) {}

void CapabilityConfig::setProperties(const Properties& properties) {
    if (&properties != &mProperties) {
        mProperties = properties;
    }
}

EndpointConfig::EndpointConfig(std::string endpointId, std::vector<CapabilityConfig> capabilities)
        : mEndpointId(std::move(endpointId)), mCapabilities(std::move(capabilities)) {}

EndptModificationData::EndptModificationData(std::string endpointId) : mEndpointId(std::move(endpointId)) {}

void EndptModificationData::setCapabilitiesToAdd(const std::vector<CapabilityConfig>& capabilities) {
    if (&capabilities != &mToAdd) {
        mToAdd = capabilities;
    }
}

void EndptModificationData::setCapabilitiesToUpdate(const std::vector<CapabilityConfig>& capabilities) {
    if (&capabilities != &mToUpdate) {
        mToUpdate = capabilities;
    }
}

EndpointDiscoveryAttributes::EndpointDiscoveryAttributes(std::string manufacturer_, std::string model_,
                                                         std::string serialNumber_, std::string firmwareVersion_,
                                                         std::vector<std::string> texts_)
        : manufacturer(std::move(manufacturer_)),
          model(std::move(model_)),
          serialNumber(std::move(serialNumber_)),
          firmwareVersion(std::move(firmwareVersion_)),
          texts(std::move(texts_)) {}

}  // namespace orlincomm
