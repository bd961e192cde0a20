#include "traitkit/TemplateRequestHandler.h"

#include "CapabilityInstanceSupport.h"

#include "hearthbase/JSONUtil.h"
#include "palloxbus/OutreachProtocol.h"
#include "traitkit/CapabilityInstance.h"

namespace smarthome {

namespace {

using traitkit::errorTypeText;

constexpr char ON_REQUEST[] = "onRequest";

}  // namespace

IActionHandler::~IActionHandler() = default;

TemplateRequestHandler::TemplateRequestHandler(CapabilityInstance* instance, const CapSmartHomeLogger& logger)
        : mInstance(instance), mLogger(logger) {}

TemplateRequestHandler::~TemplateRequestHandler() = default;

void TemplateRequestHandler::addActionHandler(std::string action, std::shared_ptr<IActionHandler> handler) {
    std::lock_guard<std::mutex> lock(mMutex);
    mActionHandlers.emplace(std::move(action), std::move(handler));
}

void TemplateRequestHandler::setDefaultActionHandler(std::shared_ptr<IActionHandler> handler) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDefaultActionHandler = std::move(handler);
}

std::shared_ptr<IActionHandler> TemplateRequestHandler::find(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mActionHandlers.find(name);
    return found != mActionHandlers.end() ? found->second : mDefaultActionHandler;
}

void TemplateRequestHandler::onRequest(const std::string& name, const pallox::outreach::ObjectDictionary& arguments,
                                       pallox::outreach::TimePoint time, const JsonValue& cause,
                                       std::shared_ptr<pallox::outreach::IResponseRouter> router) {
    // The arguments and cause are written out only for lines that are kept.
    if (mLogger.infoLoggable()) {
        mLogger.i("%s:requestName=%s", ON_REQUEST, name.c_str());
        mLogger.i("%s:requestData=%s", ON_REQUEST, arguments.toString().c_str());
        mLogger.i("%s:time=%llu", ON_REQUEST, static_cast<unsigned long long>(time.time_since_epoch().count()));
        mLogger.i("%s:cause=%s", ON_REQUEST, JSONUtil::getStringForJSON(cause).c_str());
    }
    const auto handler = find(name);
    if (!handler) {
        if (router) {
            router->reject(pallox::outreach::OutreachError(errorTypeText(Capability::ErrorResponse::INVALID_DIRECTIVE),
                                                           "reason=ActionNotSupported,request=" + name));
        } else {
            mLogger.w("%s:event=NullResponse", ON_REQUEST);
        }
        mInstance->recordError("MetricInvalidAction_" + name);
        return;
    }
    auto error = Capability::ErrorResponse::NO_ERROR;
    auto parameters = handler->parse(arguments, error);
    if (!parameters) {
        if (router) {
            router->reject(
                pallox::outreach::OutreachError(errorTypeText(error), "reason=ParameterMissing,request=" + name));
        } else {
            mLogger.w("%s:event=NullResponse", ON_REQUEST);
        }
        return;
    }
    auto context = std::make_shared<MessageContext>(name, router, std::move(parameters));
    mInstance->sendMessage(mInstance->getHandler().obtainMessage(CapabilityInstance::kMsgAction, context), router);
}

bool TemplateRequestHandler::executeAction(const std::shared_ptr<CapActionContext>& context,
                                           const std::shared_ptr<void>& parameters) {
    const std::string action = context ? context->getAction() : std::string();
    const auto handler = find(action);
    if (!handler || !context) {
        mLogger.w("%s:event=InconsistentState,type=kMsgAction,action=%s", __func__, action.c_str());
        return false;
    }
    return handler->execute(context, parameters);
}

void TemplateRequestHandler::addStringToDictionary(pallox::outreach::ObjectDictionary& dictionary, const char* key,
                                                   const std::string& text) {
    auto& allocator = dictionary.getAllocator();
    dictionary.getJSONValue().AddMember(rapidjson::StringRef(key), jsonString(text, allocator), allocator);
}

}  // namespace smarthome
