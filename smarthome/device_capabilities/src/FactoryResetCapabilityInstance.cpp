#include "traitkit/FactoryResetCapabilityInstance.h"

#include "CapabilityInstanceSupport.h"
#include "DeviceCapabilitySupport.h"
#include "hearthbase/JSONUtil.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/OutreachProtocol.h"
#include "traitkit/CapClock.h"
#include "traitkit/OrlinPropertySchema.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {

namespace {

using pallox::outreach::ObjectDictionary;
using traitkit::labelOf;
using traitkit::protocolOf;

constexpr char CLASS_NAME[] = "FactoryResetCapabilityInstance";
constexpr char LOG_TAG[] = "FactoryResetCapability";
constexpr char PLACEHOLDER[] = "na";
constexpr char ON_REQUEST[] = "onRequest";

}  // namespace

IFactoryResetCapabilityCb::~IFactoryResetCapabilityCb() = default;

class FactoryResetCapabilityInstance::RequestHandlerImpl : public pallox::outreach::IRequestHandler {
public:
    explicit RequestHandlerImpl(FactoryResetCapabilityInstance* instance) : mInstance(instance) {}

    void onRequest(const std::string& name, const ObjectDictionary& payload, pallox::outreach::TimePoint time,
                   const JsonValue& cause, std::shared_ptr<pallox::outreach::IResponseRouter> router) override {
        const auto& logger = mInstance->getLogger();
        logger.i("%s:RequestName=%s", ON_REQUEST, name.c_str());
        logger.i("%s:RequestData=%s", ON_REQUEST, payload.toString().c_str());
        logger.i("%s:time=%llu", ON_REQUEST, static_cast<unsigned long long>(time.time_since_epoch().count()));
        logger.i("%s:Cause=%s", ON_REQUEST, JSONUtil::getStringForJSON(cause).c_str());
        if (name == FactoryResetCapability::kFactoryReset) {
            auto request = std::make_shared<FactoryResetActionMessageCtx>(FactoryResetActionMessageCtx{name, router});
            mInstance->sendMessage(mInstance->getHandler().obtainMessage(kMsgAction, request), router);
            return;
        }
        traitkit::rejectInvalidDirective(*mInstance, name, "reason=ActionNotSupported,request=" + name, router,
                                         ON_REQUEST);
    }

private:
    FactoryResetCapabilityInstance* mInstance;
};

FactoryResetCapabilityInstance::FactoryResetCapabilityInstance(Leaf leaf, Device device, Action action,
                                                               std::shared_ptr<Looper> looper)
    : CapabilityInstance(LOG_TAG, labelOf(device), std::move(leaf), Capability::Name::FactoryResetCapability,
                         FactoryResetCapability::getSchema(), protocolOf(device), action, nullptr, nullptr,
                         std::move(looper), device) {
    // The leaf is checked like every other instance's.
    mRequestHandler = std::make_shared<RequestHandlerImpl>(this);
    setObjectInstance(traitkit::publishObject(*this, mRequestHandler, CLASS_NAME));
    initialize();
}

FactoryResetCapabilityInstance::~FactoryResetCapabilityInstance() { shutdown(); }

std::unique_ptr<ObjectDictionary> FactoryResetCapabilityInstance::getState() const {
    auto state = std::make_unique<ObjectDictionary>();
    auto& allocator = state->getAllocator();
    JsonValue entry(rapidjson::kObjectType);
    entry.AddMember("namespace", rapidjson::StringRef(PLACEHOLDER), allocator);
    entry.AddMember("name", rapidjson::StringRef(PLACEHOLDER), allocator);
    entry.AddMember("value", rapidjson::StringRef(PLACEHOLDER), allocator);
    entry.AddMember("timeOfSample", jsonString(OrlinPropertySchema::getTimestamp(CapClock::now()), allocator),
                    allocator);
    entry.AddMember("uncertaintyInMilliseconds", 0, allocator);
    JsonValue properties(rapidjson::kArrayType);
    properties.PushBack(entry, allocator);
    state->getJSONValue().AddMember("properties", properties, allocator);
    return state;
}

void FactoryResetCapabilityInstance::handleClose(const Capability::CloseReason& reason) {
    CapabilityInstance::handleClose(reason);
}

void FactoryResetCapabilityInstance::onActionSuccess(std::shared_ptr<CapActionContext> context) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(kMsgActionSuccess, context));
}

void FactoryResetCapabilityInstance::onActionFailure(std::shared_ptr<CapActionContext> context,
                                                     const Capability::ErrorResponse::Value& error) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(
        kMsgActionFailure,
        std::make_shared<FactoryResetActionFailureParams>(FactoryResetActionFailureParams{std::move(context), error})));
}

void FactoryResetCapabilityInstance::handleAction(const std::shared_ptr<FactoryResetActionMessageCtx>& request) {
    if (!request) {
        return;
    }
    const auto context = createActionContext(request->action);
    const auto palloxContext =
        std::make_shared<PalloxActionContext>(context->getToken(), request->action, request->router);
    addToPending(context, palloxContext);
    const auto action = std::dynamic_pointer_cast<IFactoryResetCapabilityAction>(getCapAction());
    bool accepted = false;
    if (request->action != FactoryResetCapability::kFactoryReset) {
        mLogger.w("%s:event=InconsistentState,type=kMsgAction,action=%s", "handleMessage", request->action.c_str());
    } else if (action) {
        mLogger.i("FactoryReset");
        accepted = action->factoryReset(context);
    }
    handleActionStatusDefault(context, palloxContext, accepted);
}

void FactoryResetCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    switch (message->what) {
        case kMsgAction:
            handleAction(std::static_pointer_cast<FactoryResetActionMessageCtx>(message->payload));
            return;
        case kMsgStateUpdate:
            return;  // the placeholder state never changes
        case kMsgClose: {
            const auto reason = std::static_pointer_cast<Capability::CloseReason>(message->payload);
            handleClose(reason ? *reason : Capability::CLOSE_REASON_UNSPECIFIED);
            return;
        }
        case kMsgInitialize: {
            const auto action = std::static_pointer_cast<ICapabilityAction>(message->payload);
            CapabilityInstance::handleMessage(std::move(message));
            if (const auto reset = std::dynamic_pointer_cast<IFactoryResetCapabilityAction>(action)) {
                mLogger.i("registeringFactoryReset");
                reset->registerFactoryResetCapabilityCallback(this);
                mLogger.i("afterRegisteringFactoryReset");
            }
            return;
        }
        case kMsgActionSuccess:
            onActionSuccessHelper(std::static_pointer_cast<CapActionContext>(message->payload), BaseState());
            return;
        case kMsgActionFailure: {
            const auto failure = std::static_pointer_cast<FactoryResetActionFailureParams>(message->payload);
            if (failure) {
                onActionFailureHelper(failure->context, failure->error);
            }
            return;
        }
        default:
            CapabilityInstance::handleMessage(std::move(message));
            return;
    }
}

}  // namespace smarthome
