/* Directives from the cloud and what handling them needs: the parsed
 * directive, handler configurations and blocking policies, the handler and
 * result interfaces, the exception sender and capability configurations. */
#ifndef CLIENTSDK_CORE_DIRECTIVE_H
#define CLIENTSDK_CORE_DIRECTIVE_H

#include <bitset>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>
#include <utility>

#include "clientsdk/Values.h"
#include "clientsdk/core/Attachment.h"
#include "clientsdk/core/Messaging.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace qvx {

class CLIENTSDK_CORE_EXPORT QVXMessage {
public:
    QVXMessage(std::shared_ptr<QVXMessageHeader> header, std::string payload, std::string endpointId = "");
    virtual ~QVXMessage() = default;
    std::string getNamespace() const { return m_header->getNamespace(); }
    std::string getName() const { return m_header->getName(); }
    std::string getMessageId() const { return m_header->getMessageId(); }
    std::string getDialogRequestId() const { return m_header->getDialogRequestId(); }
    std::string getCorrelationToken() const { return m_header->getCorrelationToken(); }
    std::string getEventCorrelationToken() const { return m_header->getEventCorrelationToken(); }
    std::string getPayloadVersion() const { return m_header->getPayloadVersion(); }
    std::string getInstance() const { return m_header->getInstance(); }
    std::string getPayload() const { return m_payload; }
    // Empty when the message names no endpoint.
    std::string getEndpointId() const { return m_endpointId; }
    std::string getHeaderAsString() const { return m_header->getAsString(); }

private:
    std::shared_ptr<QVXMessageHeader> m_header;
    std::string m_payload;
    std::string m_endpointId;
};

/* A directive: {"directive":{"header":{"namespace","name","messageId"
 * [,"dialogRequestId",...]},["endpoint":{"endpointId"},]"payload":{...}}}. */
class CLIENTSDK_CORE_EXPORT QVXDirective : public QVXMessage {
public:
    enum class ParseStatus : int {
        SUCCESS = 0,
        ERROR_INVALID_JSON,
        ERROR_MISSING_DIRECTIVE_KEY,
        ERROR_MISSING_HEADER_KEY,
        ERROR_MISSING_NAMESPACE_KEY,
        ERROR_MISSING_NAME_KEY,
        ERROR_MISSING_MESSAGE_ID_KEY,
        ERROR_INVALID_DIALOG_REQUEST_ID,
        ERROR_MISSING_PAYLOAD_KEY,
        ERROR_INVALID_ENDPOINT,
    };

    // Parses the text; none with the reason on bad text. The attachment
    // manager may be empty (then the directive has no attachments).
    static std::pair<std::unique_ptr<QVXDirective>, ParseStatus> create(
        const std::string& unparsedDirective,
        std::shared_ptr<attachment::AttachmentManagerInterface> attachmentManager,
        const std::string& attachmentContextId);
    // A directive from parts already known; none without a header.
    static std::unique_ptr<QVXDirective> create(
        const std::string& unparsedDirective, std::shared_ptr<QVXMessageHeader> header, const std::string& payload,
        std::shared_ptr<attachment::AttachmentManagerInterface> attachmentManager,
        const std::string& attachmentContextId, const std::string& endpointId = "");

    std::string getUnparsedDirective() const { return m_unparsedDirective; }
    // None without an attachment manager or when the attachment is unknown.
    std::unique_ptr<attachment::AttachmentReader> getAttachmentReader(
        const std::string& contentId, attachment::AttachmentReader::Policy readerPolicy) const;
    std::string getAttachmentContextId() const { return m_attachmentContextId; }

private:
    QVXDirective(std::string unparsedDirective, std::shared_ptr<QVXMessageHeader> header, std::string payload,
                 std::shared_ptr<attachment::AttachmentManagerInterface> attachmentManager,
                 std::string attachmentContextId, std::string endpointId);

    std::string m_unparsedDirective;
    std::shared_ptr<attachment::AttachmentManagerInterface> m_attachmentManager;
    std::string m_attachmentContextId;
};

CLIENTSDK_CORE_EXPORT const char* parseStatusToString(QVXDirective::ParseStatus status);

struct CLIENTSDK_CORE_EXPORT NamespaceAndName {
    NamespaceAndName() = default;
    NamespaceAndName(std::string nameSpace, std::string name) : nameSpace(std::move(nameSpace)), name(std::move(name)) {}
    bool operator==(const NamespaceAndName& other) const { return nameSpace == other.nameSpace && name == other.name; }
    bool operator!=(const NamespaceAndName& other) const { return !(*this == other); }
    bool operator<(const NamespaceAndName& other) const {
        return nameSpace != other.nameSpace ? nameSpace < other.nameSpace : name < other.name;
    }
    std::string nameSpace;
    std::string name;
};

/* Which directives a handler takes: an endpoint (empty: the default
 * endpoint, i.e. directives naming none), a namespace and a name ("*": any
 * name of the namespace). */
struct CLIENTSDK_CORE_EXPORT DirectiveRoutingRule {
    static constexpr const char* WILDCARD = "*";
    DirectiveRoutingRule() = default;
    DirectiveRoutingRule(std::string endpointId, std::string nameSpace, std::string name)
            : endpointId(std::move(endpointId)), nameSpace(std::move(nameSpace)), name(std::move(name)) {}
    // The default endpoint's (namespace, name).
    DirectiveRoutingRule(const NamespaceAndName& namespaceAndName)
            : nameSpace(namespaceAndName.nameSpace), name(namespaceAndName.name) {}
    bool operator<(const DirectiveRoutingRule& other) const {
        return std::tie(endpointId, nameSpace, name) < std::tie(other.endpointId, other.nameSpace, other.name);
    }
    bool operator==(const DirectiveRoutingRule& other) const {
        return endpointId == other.endpointId && nameSpace == other.nameSpace && name == other.name;
    }
    std::string endpointId;
    std::string nameSpace;
    std::string name;
};

CLIENTSDK_CORE_EXPORT DirectiveRoutingRule routingRulePerNamespaceAnyInstance(const std::string& endpointId,
                                                                                const std::string& nameSpace);

/* What a directive occupies while it runs (audio, visual) and whether later
 * directives on those mediums wait for it. */
class CLIENTSDK_CORE_EXPORT BlockingPolicy {
public:
    using Mediums = std::bitset<2>;
    static const Mediums MEDIUM_AUDIO;
    static const Mediums MEDIUM_VISUAL;
    static const Mediums MEDIUMS_NONE;
    static const Mediums MEDIUMS_AUDIO_AND_VISUAL;

    BlockingPolicy() = default;
    BlockingPolicy(const Mediums& mediums, bool isBlocking) : m_mediums(mediums), m_isBlocking(isBlocking), m_valid(true) {}
    bool isValid() const { return m_valid; }
    Mediums getMediums() const { return m_mediums; }
    bool isBlocking() const { return m_isBlocking; }
    bool operator==(const BlockingPolicy& other) const {
        return m_valid == other.m_valid && m_mediums == other.m_mediums && m_isBlocking == other.m_isBlocking;
    }

private:
    Mediums m_mediums;
    bool m_isBlocking = false;
    bool m_valid = false;
};

using DirectiveHandlerConfiguration = std::map<DirectiveRoutingRule, BlockingPolicy>;

}  // namespace qvx

namespace sdkInterfaces {

// A handler's report on one directive; the first report counts.
class DirectiveHandlerResultInterface {
public:
    virtual ~DirectiveHandlerResultInterface() = default;
    virtual void setCompleted() = 0;
    virtual void setFailed(const std::string& description) = 0;
};

class DirectiveHandlerInterface {
public:
    virtual ~DirectiveHandlerInterface() = default;
    virtual void handleDirectiveImmediately(std::shared_ptr<qvx::QVXDirective> directive) = 0;
    virtual void preHandleDirective(std::shared_ptr<qvx::QVXDirective> directive,
                                    std::unique_ptr<DirectiveHandlerResultInterface> result) = 0;
    // False when the directive is unknown to the handler.
    virtual bool handleDirective(const std::string& messageId) = 0;
    virtual void cancelDirective(const std::string& messageId) = 0;
    virtual void onDeregistered() = 0;
    virtual qvx::DirectiveHandlerConfiguration getConfiguration() const = 0;
};

class ExceptionEncounteredSenderInterface {
public:
    enum class ExceptionErrorType : int {
        UNEXPECTED_INFORMATION_RECEIVED = 0,
        UNSUPPORTED_OPERATION = 1,
        INTERNAL_ERROR = 2,
    };
    virtual ~ExceptionEncounteredSenderInterface() = default;
    virtual void sendExceptionEncountered(const std::string& unparsedDirective, ExceptionErrorType error,
                                          const std::string& errorDescription) = 0;
};

CLIENTSDK_CORE_EXPORT const char* exceptionErrorTypeToString(ExceptionEncounteredSenderInterface::ExceptionErrorType type);

}  // namespace sdkInterfaces

namespace qvx {

/* Sends "System" "ExceptionEncountered" events:
 * payload {"unparsedDirective":text,"error":{"type":..., "message":...}}. */
class CLIENTSDK_CORE_EXPORT ExceptionEncounteredSender : public sdkInterfaces::ExceptionEncounteredSenderInterface {
public:
    static std::shared_ptr<sdkInterfaces::ExceptionEncounteredSenderInterface> createExceptionEncounteredSenderInterface(
        std::shared_ptr<sdkInterfaces::MessageSenderInterface> messageSender);
    static std::unique_ptr<ExceptionEncounteredSender> create(
        std::shared_ptr<sdkInterfaces::MessageSenderInterface> messageSender);
    void sendExceptionEncountered(const std::string& unparsedDirective, ExceptionErrorType error,
                                  const std::string& errorDescription) override;

private:
    explicit ExceptionEncounteredSender(std::shared_ptr<sdkInterfaces::MessageSenderInterface> messageSender)
            : m_messageSender(std::move(messageSender)) {}
    std::shared_ptr<sdkInterfaces::MessageSenderInterface> m_messageSender;
};

/* One interface a capability publishes: {"type":"OrlinInterface",
 * "interface":..., "version":...[, "instance":...][, "configurations":{...}]}. */
// The published properties of an interface.
struct CapabilityConfigurationProperties {
    bool isRetrievable = false;
    bool isProactivelyReported = false;
    std::vector<std::string> supportedList;
    // Published only when set.
    utils::Optional<bool> isNonControllable;
    bool operator==(const CapabilityConfigurationProperties& other) const {
        return isRetrievable == other.isRetrievable && isProactivelyReported == other.isProactivelyReported &&
               supportedList == other.supportedList && isNonControllable == other.isNonControllable;
    }
};

struct CLIENTSDK_CORE_EXPORT CapabilityConfiguration {
    using AdditionalConfigurations = std::map<std::string, std::string>;
    using Properties = CapabilityConfigurationProperties;
    static constexpr const char* QVX_INTERFACE_TYPE = "OrlinInterface";

    CapabilityConfiguration() = default;
    CapabilityConfiguration(std::string type, std::string interfaceName, std::string version,
                            utils::Optional<std::string> instanceName = {},
                            utils::Optional<Properties> properties = {},
                            AdditionalConfigurations additionalConfigurations = {});
    // The published JSON object; additional configurations are JSON texts
    // placed under "configurations" by name (a text that is no JSON goes in
    // as a string).
    std::string toJson() const;
    bool operator==(const CapabilityConfiguration& other) const;

    std::string type;
    std::string interfaceName;
    std::string version;
    utils::Optional<std::string> instanceName;
    utils::Optional<Properties> properties;
    AdditionalConfigurations additionalConfigurations;
};

}  // namespace qvx

namespace sdkInterfaces {

class CapabilityConfigurationInterface {
public:
    virtual ~CapabilityConfigurationInterface() = default;
    virtual std::unordered_set<std::shared_ptr<qvx::CapabilityConfiguration>> getCapabilityConfigurations() = 0;
};

}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
