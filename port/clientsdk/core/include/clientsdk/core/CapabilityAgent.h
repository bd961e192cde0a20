/* The base of every capability agent: it keeps each pre-handled directive
 * with its result by message id and calls the agent's operations on the
 * directive record; it builds the agent's events and reports exceptions. */
#ifndef CLIENTSDK_CORE_CAPABILITY_AGENT_H
#define CLIENTSDK_CORE_CAPABILITY_AGENT_H

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "clientsdk/core/Context.h"
#include "clientsdk/core/Directive.h"
#include "clientsdk/core/Focus.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace qvx {

class CLIENTSDK_CORE_EXPORT CapabilityAgent : public sdkInterfaces::DirectiveHandlerInterface,
                                              public sdkInterfaces::ChannelObserverInterface,
                                              public sdkInterfaces::StateProviderInterface,
                                              public sdkInterfaces::ContextRequesterInterface {
public:
    /* A directive and the result to report it on (empty for directives
     * handled immediately). */
    class CLIENTSDK_CORE_EXPORT DirectiveInfo {
    public:
        DirectiveInfo(std::shared_ptr<QVXDirective> directive,
                      std::unique_ptr<sdkInterfaces::DirectiveHandlerResultInterface> result);
        virtual ~DirectiveInfo() = default;
        const std::shared_ptr<QVXDirective> directive;
        const std::shared_ptr<sdkInterfaces::DirectiveHandlerResultInterface> result;
        bool isCancelled = false;
    };

    ~CapabilityAgent() override = default;

    // Wraps the directive in a record without a result and handles it.
    void handleDirectiveImmediately(std::shared_ptr<QVXDirective> directive) override;
    // Keeps the record by message id, then pre-handles it.
    void preHandleDirective(std::shared_ptr<QVXDirective> directive,
                            std::unique_ptr<sdkInterfaces::DirectiveHandlerResultInterface> result) override;
    // False when no record has the message id.
    bool handleDirective(const std::string& messageId) override;
    // Marks the record cancelled, cancels it and forgets it.
    void cancelDirective(const std::string& messageId) override;
    void onDeregistered() override {}
    void onFocusChanged(sdkInterfaces::FocusState newFocus, sdkInterfaces::MixingBehavior behavior) override {}

    const std::string& getNamespace() const { return m_namespace; }

protected:
    // The exception sender may be empty.
    CapabilityAgent(const std::string& nameSpace,
                    std::shared_ptr<sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionEncounteredSender);

    virtual std::shared_ptr<DirectiveInfo> createDirectiveInfo(
        std::shared_ptr<QVXDirective> directive,
        std::unique_ptr<sdkInterfaces::DirectiveHandlerResultInterface> result);
    virtual void preHandleDirective(std::shared_ptr<DirectiveInfo> info) = 0;
    virtual void handleDirective(std::shared_ptr<DirectiveInfo> info) = 0;
    virtual void cancelDirective(std::shared_ptr<DirectiveInfo> info) = 0;

    void removeDirective(const std::string& messageId);
    // Forgets the record when it holds both a directive and a result.
    void removeCompletedDirective(const std::shared_ptr<DirectiveInfo>& info);
    // Sends one exception carrying the unparsed directive, reports the
    // result failed and forgets the record.
    void sendExceptionEncounteredAndReportFailed(
        const std::shared_ptr<DirectiveInfo>& info, const std::string& message,
        sdkInterfaces::ExceptionEncounteredSenderInterface::ExceptionErrorType type =
            sdkInterfaces::ExceptionEncounteredSenderInterface::ExceptionErrorType::INTERNAL_ERROR);

    // (message id, event JSON) in the agent's namespace.
    std::pair<std::string, std::string> buildJsonEventString(const std::string& eventName,
                                                             const std::string& dialogRequestId = "",
                                                             const std::string& payload = "{}",
                                                             const std::string& context = "") const;
    // The same in another namespace.
    std::pair<std::string, std::string> buildJsonEventString(const std::string& nameSpace,
                                                             const std::string& eventName,
                                                             const std::string& dialogRequestId,
                                                             const std::string& payload,
                                                             const std::string& context) const;
    std::string buildJsonEventString(const QVXMessageHeader& header, const utils::Optional<QVXMessageEndpoint>& endpoint,
                                     const std::string& payload, const utils::Optional<std::string>& context) const;

    const std::string m_namespace;
    std::shared_ptr<sdkInterfaces::ExceptionEncounteredSenderInterface> m_exceptionEncounteredSender;

private:
    std::shared_ptr<DirectiveInfo> findDirective(const std::string& messageId);

    std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<DirectiveInfo>> m_directiveInfoMap;
};

}  // namespace qvx
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
