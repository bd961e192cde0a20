#include "clientsdk/core/CapabilityAgent.h"

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace qvx {

using utils::logger::LogEntry;
using utils::logger::ocsdkError;

CapabilityAgent::DirectiveInfo::DirectiveInfo(std::shared_ptr<QVXDirective> directive,
                                              std::unique_ptr<sdkInterfaces::DirectiveHandlerResultInterface> result)
        : directive(std::move(directive)), result(std::move(result)) {}

CapabilityAgent::CapabilityAgent(
    const std::string& nameSpace,
    std::shared_ptr<sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionEncounteredSender)
        : m_namespace(nameSpace), m_exceptionEncounteredSender(std::move(exceptionEncounteredSender)) {}

std::shared_ptr<CapabilityAgent::DirectiveInfo> CapabilityAgent::createDirectiveInfo(
    std::shared_ptr<QVXDirective> directive, std::unique_ptr<sdkInterfaces::DirectiveHandlerResultInterface> result) {
    return std::make_shared<DirectiveInfo>(std::move(directive), std::move(result));
}

void CapabilityAgent::handleDirectiveImmediately(std::shared_ptr<QVXDirective> directive) {
    handleDirective(createDirectiveInfo(std::move(directive), nullptr));
}

void CapabilityAgent::preHandleDirective(std::shared_ptr<QVXDirective> directive,
                                         std::unique_ptr<sdkInterfaces::DirectiveHandlerResultInterface> result) {
    if (!directive) {
        ocsdkError(LogEntry("CapabilityAgent", "preHandleDirectiveFailed").d("reason", "nullDirective"));
        return;
    }
    const auto messageId = directive->getMessageId();
    auto info = createDirectiveInfo(std::move(directive), std::move(result));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_directiveInfoMap.count(messageId)) {
            ocsdkError(LogEntry("CapabilityAgent", "preHandleDirectiveFailed")
                           .d("reason", "duplicateMessageId")
                           .d("messageId", messageId));
            if (info->result) info->result->setFailed("duplicate messageId");
            return;
        }
        m_directiveInfoMap[messageId] = info;
    }
    preHandleDirective(info);
}

std::shared_ptr<CapabilityAgent::DirectiveInfo> CapabilityAgent::findDirective(const std::string& messageId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_directiveInfoMap.find(messageId);
    return found == m_directiveInfoMap.end() ? nullptr : found->second;
}

bool CapabilityAgent::handleDirective(const std::string& messageId) {
    auto info = findDirective(messageId);
    if (!info) {
        ocsdkError(LogEntry("CapabilityAgent", "handleDirectiveFailed").d("reason", "unknownMessageId").d("messageId", messageId));
        return false;
    }
    handleDirective(info);
    return true;
}

void CapabilityAgent::cancelDirective(const std::string& messageId) {
    auto info = findDirective(messageId);
    if (!info) {
        ocsdkError(LogEntry("CapabilityAgent", "cancelDirectiveFailed").d("reason", "unknownMessageId").d("messageId", messageId));
        return;
    }
    info->isCancelled = true;
    cancelDirective(info);
    removeDirective(messageId);
}

void CapabilityAgent::removeDirective(const std::string& messageId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_directiveInfoMap.erase(messageId);
}

void CapabilityAgent::removeCompletedDirective(const std::shared_ptr<DirectiveInfo>& info) {
    if (info && info->directive && info->result) removeDirective(info->directive->getMessageId());
}

void CapabilityAgent::sendExceptionEncounteredAndReportFailed(
    const std::shared_ptr<DirectiveInfo>& info, const std::string& message,
    sdkInterfaces::ExceptionEncounteredSenderInterface::ExceptionErrorType type) {
    if (!info || !info->directive) {
        ocsdkError(LogEntry("CapabilityAgent", "sendExceptionEncounteredFailed").d("reason", "nullDirective"));
        return;
    }
    if (m_exceptionEncounteredSender) {
        m_exceptionEncounteredSender->sendExceptionEncountered(info->directive->getUnparsedDirective(), type, message);
    }
    if (info->result) info->result->setFailed(message);
    removeDirective(info->directive->getMessageId());
}

std::pair<std::string, std::string> CapabilityAgent::buildJsonEventString(const std::string& eventName,
                                                                          const std::string& dialogRequestId,
                                                                          const std::string& payload,
                                                                          const std::string& context) const {
    return qvx::buildJsonEventString(m_namespace, eventName, dialogRequestId, payload, context);
}

std::pair<std::string, std::string> CapabilityAgent::buildJsonEventString(const std::string& nameSpace,
                                                                          const std::string& eventName,
                                                                          const std::string& dialogRequestId,
                                                                          const std::string& payload,
                                                                          const std::string& context) const {
    return qvx::buildJsonEventString(nameSpace, eventName, dialogRequestId, payload, context);
}

std::string CapabilityAgent::buildJsonEventString(const QVXMessageHeader& header,
                                                  const utils::Optional<QVXMessageEndpoint>& endpoint,
                                                  const std::string& payload,
                                                  const utils::Optional<std::string>& context) const {
    return qvx::buildJsonEventString(header, endpoint, payload, context);
}

}  // namespace qvx
}  // namespace qvxCommon
}  // namespace orlinClientSDK
