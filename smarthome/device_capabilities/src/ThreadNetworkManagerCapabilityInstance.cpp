#include "traitkit/ThreadNetworkManagerCapabilityInstance.h"

#include <limits>

#include "DeviceCapabilitySupport.h"
#include "hearthbase/JSONUtil.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/OutreachProtocol.h"
#include "traitkit/OrlinPropertySchema.h"

namespace smarthome {

namespace {

using pallox::outreach::ObjectDictionary;
using Names = ThreadNetworkManagerCapability;

constexpr char CLASS_NAME[] = "ThreadNetworkManagerCapabilityInstance";
constexpr char LOG_TAG[] = "ThreadNetworkManagerCapability";
constexpr char HANDLE_MESSAGE[] = "handleMessage";
constexpr char NO_MEMBER[] = "%s:ACTION=%s,event=No %s";

std::string notSupported(const std::string& name) {
    return "InvalidRequest,reason=ActionNotSupported,request=" + name + ",reason=RequestNotSupported";
}
std::string parsingError(const std::string& name) { return "InvalidRequest,reason=ParsingError,request=" + name; }
std::string invalidPayload(const std::string& name) { return "InvalidRequest,reason=InvalidPayload,request=" + name; }

const JsonValue& memberOf(const ObjectDictionary& payload, const char* key) {
    static const JsonValue missing;
    const JsonValue& object = payload.getJSONValue();
    if (!object.IsObject()) {
        return missing;
    }
    const auto found = object.FindMember(key);
    return found == object.MemberEnd() ? missing : found->value;
}

std::unique_ptr<JsonValue> emptyProperties() {
    auto value = std::make_unique<JsonValue>(rapidjson::kObjectType);
    return value;
}

}  // namespace

IThreadNetworkManagerCapabilityCb::~IThreadNetworkManagerCapabilityCb() = default;

class ThreadNetworkManagerCapabilityInstance::RequestHandlerImpl : public pallox::outreach::IRequestHandler {
public:
    explicit RequestHandlerImpl(ThreadNetworkManagerCapabilityInstance* instance) : mInstance(instance) {}

    void onRequest(const std::string& name, const ObjectDictionary& payload, pallox::outreach::TimePoint time,
                   const JsonValue& cause, std::shared_ptr<pallox::outreach::IResponseRouter> router) override {
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
        mInstance->getLogger().i("%s:requestName=%s, requestData=%s, time=%llums, cause=%s", "onRequest", name.c_str(),
                                 payload.toString().c_str(), static_cast<unsigned long long>(millis),
                                 JSONUtil::getStringForJSON(cause).c_str());
        if (name == Names::kSetNetwork) {
            mInstance->handleSetNetworkRequest(payload, router);
        } else if (name == Names::kSetWaitTime) {
            mInstance->handleSetWaitTimeRequest(payload, router);
        } else if (name == Names::kDeleteNetwork) {
            mInstance->handleDeleteNetworkRequest(payload, router);
        } else {
            mInstance->rejectRequest(name, notSupported(name), router, "onRequest");
        }
    }

private:
    ThreadNetworkManagerCapabilityInstance* mInstance;
};

ThreadNetworkManagerCapabilityInstance::ThreadNetworkManagerCapabilityInstance(Leaf leaf, Capability::Protocol protocol,
                                                                               const std::string& endpointId,
                                                                               Action action,
                                                                               std::shared_ptr<Looper> looper)
    : ThreadNetworkManagerCapabilityInstance(std::move(leaf), protocol, endpointId, std::move(action), false,
                                             std::move(looper)) {}

ThreadNetworkManagerCapabilityInstance::ThreadNetworkManagerCapabilityInstance(Leaf leaf, Capability::Protocol protocol,
                                                                               const std::string& endpointId,
                                                                               Action action, bool,
                                                                               std::shared_ptr<Looper> looper)
    : CapabilityInstance(LOG_TAG, endpointId, std::move(leaf), Capability::Name::ThreadNetworkManagerCapability,
                         ThreadNetworkManagerCapability::getSchema(), Capability::PROT_UNKNOWN,
                         Capability::SOURCE_INTERNAL, action, emptyProperties(), nullptr, std::move(looper)),
      mCapability(std::make_shared<ThreadNetworkManagerCapability>()) {
    setProtocol(protocol);
    setProperty(traitkit::asValue(mCapability->getProperty().getJsonObject()));
    mRequestHandler = std::make_shared<RequestHandlerImpl>(this);
    setObjectInstance(traitkit::publishObject(*this, mRequestHandler, CLASS_NAME));
    initialize();
}

ThreadNetworkManagerCapabilityInstance::~ThreadNetworkManagerCapabilityInstance() { shutdown(); }

std::unique_ptr<ObjectDictionary> ThreadNetworkManagerCapabilityInstance::getState() const {
    return std::make_unique<ObjectDictionary>();
}

void ThreadNetworkManagerCapabilityInstance::handleClose(const Capability::CloseReason& reason) {
    CapabilityInstance::handleClose(reason);
}

void ThreadNetworkManagerCapabilityInstance::rejectRequest(const std::string& name, const std::string& message,
                                                           const Router& router, const char* where) const {
    traitkit::rejectInvalidDirective(*this, name, message, router, where);
}

void ThreadNetworkManagerCapabilityInstance::handleSetNetworkRequest(const ObjectDictionary& payload,
                                                                     const Router& router) {
    constexpr char WHERE[] = "handleSetNetworkRequest";
    const JsonValue& credentials = memberOf(payload, "credentials");
    if (!credentials.IsArray()) {
        mLogger.d(NO_MEMBER, WHERE, Names::kSetNetwork, "credentials");
        rejectRequest(Names::kSetNetwork, notSupported(Names::kSetNetwork), router, WHERE);
        return;
    }
    auto request = std::make_shared<ActionCtx>();
    request->name = Names::kSetNetwork;
    request->router = router;
    for (const auto& element : credentials.GetArray()) {
        ThreadNetworkCredential credential;
        if (!ThreadNetworkCredential::fromJson(element, credential)) {
            rejectRequest(Names::kSetNetwork, parsingError(Names::kSetNetwork), router, WHERE);
            return;
        }
        request->credentials.push_back(std::move(credential));
    }
    sendMessage(getHandler().obtainMessage(kMsgAction, request), router);
}

void ThreadNetworkManagerCapabilityInstance::handleSetWaitTimeRequest(const ObjectDictionary& payload,
                                                                      const Router& router) {
    constexpr char WHERE[] = "handleSetWaitTimeRequest";
    const JsonValue& seconds = memberOf(payload, "waitTimeInSeconds");
    if (!seconds.IsInt() || seconds.GetInt() < 0) {
        rejectRequest(Names::kSetWaitTime, notSupported(Names::kSetWaitTime), router, WHERE);
        return;
    }
    auto request = std::make_shared<ActionCtx>();
    request->name = Names::kSetWaitTime;
    request->router = router;
    request->waitTimeInSeconds = seconds.GetInt();
    sendMessage(getHandler().obtainMessage(kMsgAction, request), router);
}

void ThreadNetworkManagerCapabilityInstance::handleDeleteNetworkRequest(const ObjectDictionary& payload,
                                                                        const Router& router) {
    constexpr char WHERE[] = "handleDeleteNetworkRequest";
    const JsonValue& network = memberOf(payload, "threadNetwork");
    if (!network.IsObject()) {
        mLogger.d(NO_MEMBER, WHERE, Names::kDeleteNetwork, "threadNetwork");
        rejectRequest(Names::kDeleteNetwork, invalidPayload(Names::kDeleteNetwork), router, WHERE);
        return;
    }
    auto request = std::make_shared<ActionCtx>();
    if (!ThreadNetwork::fromJson(network, request->network)) {
        rejectRequest(Names::kDeleteNetwork, parsingError(Names::kDeleteNetwork), router, WHERE);
        return;
    }
    request->name = Names::kDeleteNetwork;
    request->router = router;
    sendMessage(getHandler().obtainMessage(kMsgAction, request), router);
}

void ThreadNetworkManagerCapabilityInstance::postSuccess(std::shared_ptr<CapActionContext> context,
                                                         ThreadNetwork network) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(kMsgActionSuccess,
                                           std::make_shared<ThreadCapActionSuccessParams>(
                                               ThreadCapActionSuccessParams{std::move(context), std::move(network)})));
}

void ThreadNetworkManagerCapabilityInstance::onSetNetworkActionSuccess(std::shared_ptr<CapActionContext> context,
                                                                       ThreadNetwork network) {
    postSuccess(std::move(context), std::move(network));
}

void ThreadNetworkManagerCapabilityInstance::onDeleteNetworkActionSuccess(std::shared_ptr<CapActionContext> context,
                                                                          ThreadNetwork network) {
    postSuccess(std::move(context), std::move(network));
}

void ThreadNetworkManagerCapabilityInstance::onSetWaitTimeActionSuccess(std::shared_ptr<CapActionContext> context) {
    postSuccess(std::move(context), ThreadNetwork());
}

void ThreadNetworkManagerCapabilityInstance::onActionFailure(std::shared_ptr<CapActionContext> context,
                                                             const Capability::ErrorResponse::Value& error) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(
        kMsgActionFailure,
        std::make_shared<ThreadCapActionFailureParams>(ThreadCapActionFailureParams{std::move(context), error})));
}

void ThreadNetworkManagerCapabilityInstance::onGetNetwork(PreferredChannels channels) {
    sendMessage(getHandler().obtainMessage(kMsgGetNetworks, std::make_shared<PreferredChannels>(std::move(channels))));
}

void ThreadNetworkManagerCapabilityInstance::onNetworksReport(std::vector<ThreadNetwork> networks) {
    sendMessage(getHandler().obtainMessage(kMsgNetworksReport,
                                           std::make_shared<std::vector<ThreadNetwork>>(std::move(networks))));
}

void ThreadNetworkManagerCapabilityInstance::handleAction(const std::shared_ptr<ActionCtx>& request) {
    if (!request) {
        return;
    }
    const auto context = createActionContext(request->name);
    const auto palloxContext =
        std::make_shared<PalloxActionContext>(context->getToken(), request->name, request->router);
    addToPending(context, palloxContext);
    const auto action = std::dynamic_pointer_cast<IThreadNetworkManagerCapabilityAction>(getCapAction());
    bool accepted = false;
    if (!action) {
        mLogger.e("%s:event=NoThreadNetworkManagerAction,action=%s", HANDLE_MESSAGE, request->name.c_str());
    } else if (request->name == Names::kSetNetwork) {
        accepted = action->setNetwork(context, request->credentials);
    } else if (request->name == Names::kSetWaitTime) {
        accepted = action->setWaitTime(context, request->waitTimeInSeconds);
    } else if (request->name == Names::kDeleteNetwork) {
        accepted = action->deleteNetwork(context, request->network);
    } else {
        mLogger.w("%s:event=InconsistentState,type=kMsgAction,action=%s", HANDLE_MESSAGE, request->name.c_str());
    }
    handleActionStatusDefault(context, palloxContext, accepted);
}

void ThreadNetworkManagerCapabilityInstance::handleSuccess(
    const std::shared_ptr<ThreadCapActionSuccessParams>& success) {
    if (!success || !success->context) {
        return;
    }
    const std::string& name = success->context->getAction();
    if (name != Names::kSetNetwork && name != Names::kDeleteNetwork) {
        onActionSuccessHelper(success->context, BaseState());
        return;
    }
    if (!onActionResponseHelper(success->context, true)) {
        return;
    }
    const auto palloxContext = getPalloxActionContext(success->context);
    if (const auto router = palloxContext->getResponse()) {
        router->resolve(*ThreadNetwork::toJson(success->network));
    }
    removeFromPending(success->context, palloxContext);
}

void ThreadNetworkManagerCapabilityInstance::emitEvent(const char* name, std::shared_ptr<ObjectDictionary> payload) {
    const auto cause = OrlinPropertySchema::getCause(OrlinPropertySchema::ORLIN_INTERACTION);
    emit(name, std::move(payload), cause->getJSONValue());
}

void ThreadNetworkManagerCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    switch (message->what) {
        case kMsgAction:
            handleAction(std::static_pointer_cast<ActionCtx>(message->payload));
            return;
        case kMsgActionSuccess:
            handleSuccess(std::static_pointer_cast<ThreadCapActionSuccessParams>(message->payload));
            return;
        case kMsgActionFailure: {
            const auto failure = std::static_pointer_cast<ThreadCapActionFailureParams>(message->payload);
            if (failure) {
                onActionFailureHelper(failure->context, failure->error);
            }
            return;
        }
        case kMsgInitialize: {
            const auto action = std::static_pointer_cast<ICapabilityAction>(message->payload);
            CapabilityInstance::handleMessage(std::move(message));
            if (const auto thread = std::dynamic_pointer_cast<IThreadNetworkManagerCapabilityAction>(action)) {
                thread->registerThreadNetworkManagerCapabilityCallback(this);
            } else {
                mLogger.e("%s:event=NoThreadNetworkManagerAction,type=kMsgInitialize", HANDLE_MESSAGE);
            }
            return;
        }
        case kMsgClose: {
            const auto reason = std::static_pointer_cast<Capability::CloseReason>(message->payload);
            handleClose(reason ? *reason : Capability::CLOSE_REASON_UNSPECIFIED);
            return;
        }
        case kMsgGetNetworks: {
            mLogger.d("event=Processing kMsgGetNetworks");
            const auto channels = std::static_pointer_cast<PreferredChannels>(message->payload);
            auto payload = channels ? channels->toJson() : PreferredChannels().toJson();
            mLogger.i("%s:kMsgGetNetworks: Payload: %s", HANDLE_MESSAGE, payload->toString().c_str());
            emitEvent(Names::kGetNetworks, std::move(payload));
            return;
        }
        case kMsgNetworksReport: {
            mLogger.d("%s:event=Processing kMsgNetworksReport", HANDLE_MESSAGE);
            const auto networks = std::static_pointer_cast<std::vector<ThreadNetwork>>(message->payload);
            std::shared_ptr<ObjectDictionary> payload =
                ThreadNetwork::toJsonArray(networks ? *networks : std::vector<ThreadNetwork>());
            mLogger.i("%s:kMsgNetworksReport: Payload: %s", HANDLE_MESSAGE, payload->toString().c_str());
            emitEvent(Names::kNetworksReport, std::move(payload));
            return;
        }
        default:
            CapabilityInstance::handleMessage(std::move(message));
            return;
    }
}

}  // namespace smarthome
