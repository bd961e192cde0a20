/* What the daemon's modules exchange with the bridge to the voice client:
 * the event to send and its result, the directive received, and the
 * descriptions of endpoints, capabilities and directive routing. Plain
 * values: copyable, unsynchronised, nothing validated. The protocol member
 * called "namespace" is nameSpace here (namespace is a C++ keyword). */
#ifndef ORLINCOMM_ORLIN_COMM_TYPES_H
#define ORLINCOMM_ORLIN_COMM_TYPES_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dremlorlinlink_export.h"

namespace orlincomm {

class DREMLORLINLINK_EXPORT OrlinEvent {
public:
    OrlinEvent(std::string nameSpace, std::string name, std::string payload, std::string uri, bool guaranteeDelivery,
               std::string payloadVersion, std::string endpointId, std::string eventCorrelationToken,
               std::string instance);
    virtual ~OrlinEvent() = default;
    OrlinEvent(const OrlinEvent&) = default;
    OrlinEvent& operator=(const OrlinEvent&) = default;

    std::string nameSpace;
    std::string name;
    std::string payload;  // JSON text
    std::string uri;
    bool guaranteeDelivery;  // carried, not forwarded
    std::string payloadVersion;
    std::string endpointId;
    std::string eventCorrelationToken;
    std::string instance;
};

// The voice client's message-request status numbers.
enum class MessageStatus : int32_t {
    PENDING = 0,
    SUCCESS = 1,
    SUCCESS_ACCEPTED = 2,
    SUCCESS_NO_CONTENT = 3,
    NOT_CONNECTED = 4,
    NOT_SYNCHRONIZED = 5,
    TIMEDOUT = 6,
    PROTOCOL_ERROR = 7,
    INTERNAL_ERROR = 8,
    SERVER_INTERNAL_ERROR_V2 = 9,
    REFUSED = 10,
    CANCELED = 11,
    THROTTLED = 12,
    INVALID_AUTH = 13,
    CLIENT_ERROR_BAD_REQUEST = 14,
    SERVER_OTHER_ERROR = 15,
    OTHER = 16,  // any number above 15
};

class DREMLORLINLINK_EXPORT OrlinEventResult {
public:
    OrlinEventResult(int32_t resultCode, bool retryable);
    virtual ~OrlinEventResult() = default;
    OrlinEventResult(const OrlinEventResult&) = default;
    OrlinEventResult& operator=(const OrlinEventResult&) = default;

    // The result the bridge derives from a status number: numbers above 15
    // (and below 0) read 16; only the three successes and 14 are final.
    static OrlinEventResult fromStatus(int32_t status);

    int32_t resultCode;
    bool retryable;
};

class DREMLORLINLINK_EXPORT OrlinDirective {
public:
    OrlinDirective(std::string nameSpace, std::string name, std::string instance, std::string keys,
                   std::string payload, std::string payloadVersion, std::string eventCorrelationToken);
    virtual ~OrlinDirective() = default;
    OrlinDirective(const OrlinDirective&) = default;
    OrlinDirective& operator=(const OrlinDirective&) = default;

    std::string nameSpace;
    std::string name;
    std::string instance;
    std::string keys;
    std::string payload;  // the whole directive (header and payload) as received
    std::string payloadVersion;
    std::string eventCorrelationToken;
};

class DREMLORLINLINK_EXPORT DirectiveConfig {
public:
    DirectiveConfig(std::string nameSpace, std::string name);
    DirectiveConfig(std::string nameSpace, std::string name, std::string endpointId);

    void setInstance(std::string instance) { mInstance = std::move(instance); }
    void setEndpointId(std::string endpointId) { mEndpointId = std::move(endpointId); }
    std::string getNamespace() const { return mNamespace; }
    std::string getName() const { return mName; }
    std::string getInstance() const { return mInstance; }
    std::string getEndpointId() const { return mEndpointId; }

private:
    std::string mNamespace;
    std::string mName;
    std::string mInstance;
    std::string mEndpointId;
};

class DREMLORLINLINK_EXPORT CapabilityConfig {
public:
    class DREMLORLINLINK_EXPORT Properties {
    public:
        Properties(bool retrievable, bool proactivelyReported, std::vector<std::string> supportedNames);
        bool isRetrievable() const { return mRetrievable; }
        bool isProactivelyReported() const { return mProactivelyReported; }
        std::vector<std::string> getSupportedProperties() const { return mSupported; }

    private:
        bool mRetrievable;
        bool mProactivelyReported;
        std::vector<std::string> mSupported;
    };

    static constexpr const char* kDefaultInterfaceType = "OrlinInterface";

    CapabilityConfig(std::string interface, std::string version);

    void setInstance(std::string instance) { mInstance = std::move(instance); }
    void setInterfaceType(std::string interfaceType) { mInterfaceType = std::move(interfaceType); }
    void setProperties(const Properties& properties);
    std::string getInterface() const { return mInterface; }
    std::string getVersion() const { return mVersion; }
    std::string getInstance() const { return mInstance; }
    std::string getInterfaceType() const { return mInterfaceType; }
    Properties getProperties() const { return mProperties; }

private:
    std::string mInterface;
    std::string mVersion;
    std::string mInstance;
    std::string mInterfaceType;
    Properties mProperties;
};

class DREMLORLINLINK_EXPORT EndpointConfig {
public:
    EndpointConfig(std::string endpointId, std::vector<CapabilityConfig> capabilities);
    std::string getEndpointId() const { return mEndpointId; }
    std::vector<CapabilityConfig> getCapabilityConfig() const { return mCapabilities; }

private:
    std::string mEndpointId;
    std::vector<CapabilityConfig> mCapabilities;
};

class DREMLORLINLINK_EXPORT EndptModificationData {
public:
    explicit EndptModificationData(std::string endpointId);
    void setCapabilitiesToAdd(const std::vector<CapabilityConfig>& capabilities);
    void setCapabilitiesToUpdate(const std::vector<CapabilityConfig>& capabilities);
    std::string getEndpointId() const { return mEndpointId; }
    std::vector<CapabilityConfig> getCapabilitiesToAdd() const { return mToAdd; }
    std::vector<CapabilityConfig> getCapabilitiesToUpdate() const { return mToUpdate; }

private:
    std::string mEndpointId;
    std::vector<CapabilityConfig> mToUpdate;
    std::vector<CapabilityConfig> mToAdd;
};

// Carried for the endpoint; nothing in the system reads it.
class DREMLORLINLINK_EXPORT EndpointDiscoveryAttributes {
public:
    struct Registration {
        Registration(std::string firstText, std::string secondText)
                : first(std::move(firstText)), second(std::move(secondText)) {}
        std::string first;
        std::string second;
    };

    EndpointDiscoveryAttributes(std::string manufacturer, std::string model, std::string serialNumber,
                                std::string firmwareVersion, std::vector<std::string> texts);

    std::string manufacturer;
    std::string model;
    std::string serialNumber;
    std::string firmwareVersion;
    std::vector<std::string> texts;
    std::string customIdentifier;
    std::vector<Registration> registrations;
    std::map<std::string, std::string> attributes;
};

}  // namespace orlincomm

#endif
