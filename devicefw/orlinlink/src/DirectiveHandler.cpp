#include "orlincomm/DirectiveHandler.h"

#include "ujo_log.h"

namespace orlincomm {

namespace {

constexpr int kBuffer = 0;
constexpr char kTag[] = "DirectiveHandler";

}  // namespace

DirectiveHandler::DirectiveHandler(const std::vector<DirectiveConfig>& directiveConfigs, Callback callback)
        : mCallback(std::move(callback)) {
    for (const auto& config : directiveConfigs) {
        ujoLog_log(kBuffer, UJO_LOG_INFO, kTag, "directiveConfig: namespace=%s, name=%s, endpoint=%s, instance=%s",
                   config.getNamespace().c_str(), config.getName().c_str(), config.getEndpointId().c_str(),
                   config.getInstance().c_str());
        mConfiguration[qvx::routingRulePerNamespaceAnyInstance(config.getEndpointId(), config.getNamespace())] =
            qvx::BlockingPolicy(qvx::BlockingPolicy::MEDIUMS_NONE, false);
    }
}

bool DirectiveHandler::forward(const std::shared_ptr<qvx::QVXDirective>& directive) {
    if (!directive) {
        ujoLog_log(kBuffer, UJO_LOG_ERROR, kTag, "msg=invalidDirective");
        return false;
    }
    const std::string unparsed = directive->getUnparsedDirective();
    ujoLog_log(kBuffer, UJO_LOG_INFO, kTag, "handleDirective: %s.%s. size: %d", directive->getNamespace().c_str(),
               directive->getName().c_str(), static_cast<int>(unparsed.size()));
    if (!mCallback) {
        return true;
    }
    const OrlinDirective forwarded(directive->getNamespace(), directive->getName(), directive->getInstance(), "",
                                   unparsed, directive->getPayloadVersion(), directive->getEventCorrelationToken());
    ujoLog_log(kBuffer, UJO_LOG_INFO, kTag, "msg=invokingClientDirectiveHandler");
    mCallback(forwarded);
    return true;
}

void DirectiveHandler::handleDirectiveImmediately(std::shared_ptr<qvx::QVXDirective> directive) {
    std::lock_guard<std::mutex> lock(mMutex);
    ujoLog_log(kBuffer, UJO_LOG_INFO, kTag, "msg=handleDirectiveImmediately");
    if (!forward(directive)) {
        ujoLog_log(kBuffer, UJO_LOG_ERROR, kTag, "msg=failedToHandleDirective");
    }
}

void DirectiveHandler::preHandleDirective(std::shared_ptr<qvx::QVXDirective> directive,
                                          std::unique_ptr<sdk::DirectiveHandlerResultInterface> result) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!directive) {
        ujoLog_log(kBuffer, UJO_LOG_ERROR, kTag, "msg=invalidDirective");
        return;
    }
    ujoLog_log(kBuffer, UJO_LOG_INFO, kTag, "preHandleDirective: %s.%s. Size: %d", directive->getNamespace().c_str(),
               directive->getName().c_str(), static_cast<int>(directive->getUnparsedDirective().size()));
    if (!result) {
        ujoLog_log(kBuffer, UJO_LOG_ERROR, kTag, "preHandleDirective: DirectiveHandlerResultInterface is nullptr!");
        return;
    }
    const std::string messageId = directive->getMessageId();
    ujoLog_log(kBuffer, UJO_LOG_INFO, kTag, "preHandleDirective: DirectiveHandlerResultInterface for directive %s",
               messageId.c_str());
    auto context = std::make_shared<DirectiveContext>();
    context->directive = std::move(directive);
    context->result = std::move(result);
    mPending[messageId] = std::move(context);
}

bool DirectiveHandler::handleDirective(const std::string& messageId) {
    std::lock_guard<std::mutex> lock(mMutex);
    ujoLog_log(kBuffer, UJO_LOG_INFO, kTag, "handleDirective: %s", messageId.c_str());
    const auto found = mPending.find(messageId);
    if (found == mPending.end()) {
        return true;
    }
    const auto context = found->second;
    if (!forward(context->directive)) {
        ujoLog_log(kBuffer, UJO_LOG_ERROR, kTag, "handleDirective: failedToHandleDirective, messageId=%s",
                   messageId.c_str());
    }
    ujoLog_log(kBuffer, UJO_LOG_DEBUG, kTag, "handleDirective: messageId=%s, setCompleted", messageId.c_str());
    context->result->setCompleted();
    mPending.erase(messageId);
    return true;
}

void DirectiveHandler::cancelDirective(const std::string& messageId) {
    std::lock_guard<std::mutex> lock(mMutex);
    ujoLog_log(kBuffer, UJO_LOG_INFO, kTag, "cancelDirective: %s", messageId.c_str());
    mPending.erase(messageId);
}

void DirectiveHandler::onDeregistered() {
    ujoLog_log(kBuffer, UJO_LOG_INFO, kTag, "onDeregistered");
}

qvx::DirectiveHandlerConfiguration DirectiveHandler::getConfiguration() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mConfiguration;
}

}  // namespace orlincomm
