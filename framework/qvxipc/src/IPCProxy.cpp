#include "qvxipc/IPCProxy.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "Log.h"
#include "Uuid.h"
#include "qvxipc/IPCRouter.h"

namespace orlinClientSDK {
namespace qvxShared {
namespace ipc {

namespace {

constexpr const char* kResponseField = "responseField";
constexpr const char* kResultParameter = "result";

// Where the router's response executor leaves the answer for the caller.
struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    bool cancelled = false;
    IPCMessage response;
};

}  // namespace

IPCProxy::IPCProxy(IPCConfig config, std::shared_ptr<IPCRouter> router)
    : m_config(std::move(config)), m_router(std::move(router)) {}

bool IPCProxy::invoke(const std::vector<IPCField>& fields, IPCValue* result) {
    if (!result) {
        LogLine("IPCProxy", "invokeFailed").m("return value was nullptr").error();
        return false;
    }
    if (!m_config.validateFields(fields)) {
        LogLine("IPCProxy", "invokeFailed")
            .m("invalid parameters.")
            .d("rpcNamespace", m_config.getRpcNamespace())
            .d("rpcName", m_config.getRpcName())
            .error();
        *result = m_config.getValueOnFail();
        return false;
    }
    const IPCType returnType = m_config.getReturnType();
    if (result->type != returnType) {
        LogLine("IPCProxy", "invokeFailed")
            .m(std::string("invalid return parameter, expected:") + toString(returnType) +
               " received:" + toString(result->type))
            .error();
        *result = m_config.getValueOnFail();
        return false;
    }

    IPCMessage request;
    request.type = IPCMessageType::REQUEST;
    request.messageId = generateUuid();
    request.version = m_config.getVersion();
    request.rpcNamespace = m_config.getRpcNamespace();
    request.rpcName = m_config.getRpcName();
    request.fields = fields;
    if (returnType != IPCType::VOID) request.resultParameter = IPCParameter(kResultParameter, returnType);

    auto waiter = std::make_shared<Waiter>();
    auto onResponse = [waiter](const IPCMessage* response) {
        {
            std::lock_guard<std::mutex> lock(waiter->mutex);
            if (waiter->answered || waiter->cancelled) return;
            if (response) {
                waiter->answered = true;
                waiter->response = *response;
            } else {
                waiter->cancelled = true;
            }
        }
        waiter->done.notify_all();
    };
    const std::string messageId = request.messageId;
    if (!m_router || !m_router->registerResponseHandler(messageId, onResponse)) {
        LogLine("IPCProxy", "invokeFailed").m("Could not register response handler with router.").error();
        *result = m_config.getValueOnFail();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + m_config.getTimeout();
    if (!m_router->fillOriginAndDestinationAndExecuteSend(std::move(request))) {
        m_router->deregisterResponseHandler(messageId);
        *result = m_config.getValueOnFail();
        return false;
    }
    bool answered = false;
    bool cancelled = false;
    IPCMessage response;
    {
        std::unique_lock<std::mutex> lock(waiter->mutex);
        waiter->done.wait_until(lock, deadline, [&] { return waiter->answered || waiter->cancelled; });
        answered = waiter->answered;
        cancelled = waiter->cancelled;
        if (answered) response = std::move(waiter->response);
        // A response arriving from now on finds the waiter closed.
        waiter->cancelled = true;
    }
    m_router->deregisterResponseHandler(messageId);

    if (!answered) {
        if (cancelled) {
            LogLine("IPCProxy", "invokeFailed").m("router shut down").d("rpcName", m_config.getRpcName()).error();
        } else {
            LogLine("IPCProxy", "invoke")
                .m("did not get response to proxy call")
                .d("rpcNamespace", m_config.getRpcNamespace())
                .d("rpcName", m_config.getRpcName())
                .info();
        }
        *result = m_config.getValueOnFail();
        return false;
    }
    if (returnType == IPCType::VOID) {
        *result = IPCValue(IPCType::VOID);
        return true;
    }
    for (const auto& field : response.fields) {
        if (field.name == kResponseField && field.value.type == returnType) {
            *result = field.value;
            return true;
        }
    }
    // The peer answered, but without a result of the configured type.
    LogLine("IPCProxy", "invokeFailed")
        .m("invalid response")
        .d("rpcNamespace", m_config.getRpcNamespace())
        .d("rpcName", m_config.getRpcName())
        .d("expected", returnType)
        .error();
    *result = m_config.getValueOnFail();
    return false;
}

}  // namespace ipc
}  // namespace qvxShared
}  // namespace orlinClientSDK
