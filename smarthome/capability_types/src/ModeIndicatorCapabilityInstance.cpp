#include "traitkit/ModeIndicatorCapabilityInstance.h"

#include <utility>

#include "CapabilityInstanceSupport.h"
#include "DeviceCapabilitySupport.h"
#include "hearthbase/JSONUtil.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/OutreachProtocol.h"
#include "traitkit/OrlinPropertySchema.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {

namespace {

using pallox::outreach::ObjectDictionary;
using traitkit::labelOf;
using traitkit::protocolOf;
using Instance = ModeIndicatorCapabilityInstance;
using State = ModeIndicatorCapability::State;

constexpr char CLASS_NAME[] = "ModeIndicatorCapability";
constexpr char INSTANCE_NAME[] = "ModeIndicatorCapabilityInstance";
constexpr char SECURITY_MODE_KEY[] = "securityMode";

struct StateUpdate {
    std::shared_ptr<State> state;
    std::shared_ptr<ObjectDictionary> cause;
};

// Takes "SetModes" and "ReportState" to the instance's looper; refuses
// everything else.
class RequestHandlerImpl : public pallox::outreach::IRequestHandler {
public:
    explicit RequestHandlerImpl(Instance* instance) : mInstance(instance) {}

    void onRequest(const std::string& name, const ObjectDictionary& data, pallox::outreach::TimePoint time,
                   const JsonValue& cause, std::shared_ptr<pallox::outreach::IResponseRouter> router) override {
        const auto& logger = mInstance->getLogger();
        logger.i("%s:requestName=%s", __func__, name.c_str());
        logger.i("%s:requestData=%s", __func__, JSONUtil::getStringForJSON(data.getJSONValue()).c_str());
        logger.i("%s:time=%llu", __func__, static_cast<unsigned long long>(time.time_since_epoch().count()));
        logger.i("%s:cause=%s", __func__, JSONUtil::getStringForJSON(cause).c_str());
        const auto request = Instance::parseRequest(name, data, router, logger);
        if (!request) {
            reject(name, router);
            return;
        }
        mInstance->sendMessage(mInstance->getHandler().obtainMessage(CapabilityInstance::kMsgAction, request), router);
    }

private:
    void reject(const std::string& name, const std::shared_ptr<pallox::outreach::IResponseRouter>& router) const {
        traitkit::rejectInvalidDirective(*mInstance, name, "reason=ActionNotSupported,request=" + name, router,
                                         "errorHelper");
    }

    Instance* mInstance;
};

Instance::Attributes defaultAttributes() {
    return State::Attribute::getAttributeArray(ModeIndicatorCapability::Property().getSupported());
}

}  // namespace

std::shared_ptr<Instance::ModeCtx> ModeIndicatorCapabilityInstance::parseRequest(const std::string& name,
                                                                                 const ObjectDictionary& data,
                                                                                 Router router,
                                                                                 const CapSmartHomeLogger& logger) {
    auto request = std::make_shared<ModeCtx>();
    request->actionName = name;
    request->responseRouter = std::move(router);
    if (name == ModeIndicatorCapability::kReportState) {
        return request;
    }
    if (name != ModeIndicatorCapability::kSetModes) {
        return nullptr;
    }
    const JsonValue& arguments = data.getJSONValue();
    const auto member = arguments.IsObject() ? arguments.FindMember(SECURITY_MODE_KEY) : arguments.MemberEnd();
    if (!arguments.IsObject() || member == arguments.MemberEnd() || !member->value.IsString()) {
        logger.w("%s:ACTION=%s,event=NoSecurityMode", "onRequest", name.c_str());
        return nullptr;
    }
    request->securityState = State::stringToState(member->value.GetString());
    if (request->securityState == State::INVALID) {
        logger.w("%s:ACTION=%s,event=InvalidSecurityMode", "onRequest", name.c_str());
        return nullptr;
    }
    return request;
}

ModeIndicatorCapabilityInstance::ModeIndicatorCapabilityInstance(Leaf leaf, Device device, Action action,
                                                                 const Attributes& attributes, bool proactivelyReported,
                                                                 bool retrievable,
                                                                 std::unique_ptr<ModeIndicatorCapBkupRestore> backup,
                                                                 bool restore, std::shared_ptr<Looper> looper)
        : CapabilityInstance(CLASS_NAME, labelOf(device), std::move(leaf), Capability::Name::ModeIndicatorCapability,
                             ModeIndicatorCapability::getSchema(), protocolOf(device), Capability::SOURCE_INTERNAL,
                             action, nullptr, std::move(backup), std::move(looper), device),
          mCapability(std::make_shared<ModeIndicatorCapability>(attributes, proactivelyReported, retrievable)) {
    if (auto* modeBackup = static_cast<ModeIndicatorCapBkupRestore*>(getBackupRestore())) {
        modeBackup->setCapability(mCapability);
    }
    if (restore) {
        setRestoreStatus(CapabilityInstance::restore());
    }
    setProperty(traitkit::asValue(mCapability->property.getJsonObject()));
    if (getLeaf()) {
        mRequestHandler = std::make_shared<RequestHandlerImpl>(this);
    }
    setObjectInstance(traitkit::publishObject(*this, mRequestHandler, INSTANCE_NAME));
    initialize();
}

ModeIndicatorCapabilityInstance::ModeIndicatorCapabilityInstance(Leaf leaf, Device device, Action action,
                                                                 const Attributes& attributes, bool proactivelyReported,
                                                                 bool retrievable, std::shared_ptr<Looper> looper)
        : ModeIndicatorCapabilityInstance(
              std::move(leaf), device, std::move(action), attributes, proactivelyReported, retrievable,
              std::make_unique<ModeIndicatorCapBkupRestore>(protocolOf(device), labelOf(device)), false,
              std::move(looper)) {}

ModeIndicatorCapabilityInstance::ModeIndicatorCapabilityInstance(Leaf leaf, Device device, Action action,
                                                                 std::shared_ptr<Looper> looper)
        : ModeIndicatorCapabilityInstance(
              std::move(leaf), device, std::move(action), defaultAttributes(),
              ModeIndicatorCapability::Property().getProactivelyReported(),
              ModeIndicatorCapability::Property().getRetrievable(),
              std::make_unique<ModeIndicatorCapBkupRestore>(protocolOf(device), labelOf(device)), true,
              std::move(looper)) {}

ModeIndicatorCapabilityInstance::~ModeIndicatorCapabilityInstance() {
    // Before the capability data goes: the object is closed (no request is
    // handled any more) and the looper has let go of this instance.
    shutdown();
}

std::unique_ptr<ObjectDictionary> ModeIndicatorCapabilityInstance::getState() const {
    const auto& state = mCapability->state;
    auto document = std::make_unique<ObjectDictionary>();
    auto& allocator = document->getAllocator();
    JsonValue property(rapidjson::kObjectType);
    property.AddMember("namespace",
                       jsonString(Capability::toString(Capability::OrlinNameSpace::MODE_INDICATOR), allocator),
                       allocator);
    property.AddMember("name", jsonString(State::Attribute::kAttrSecurityMode.getAttr(), allocator), allocator);
    property.AddMember("value", jsonString(State::toString(state.securityState), allocator), allocator);
    property.AddMember("timeOfSample", jsonString(OrlinPropertySchema::getTimestamp(state.timeOfSample), allocator),
                       allocator);
    property.AddMember("uncertaintyInMilliseconds", 0, allocator);
    JsonValue properties(rapidjson::kArrayType);
    properties.PushBack(property, allocator);
    document->getJSONValue().AddMember("properties", properties, allocator);
    return document;
}

bool ModeIndicatorCapabilityInstance::updateState(const BaseState& state) {
    const auto* mode = dynamic_cast<const State*>(&state);
    if (mode == nullptr) {
        mLogger.e("%s:reason=StateOfAnotherType", __func__);
        return false;
    }
    if (*mode == State()) {
        mLogger.i("%s:reason=NoStateUpdated,action=newStateSetToDefault", __func__);
        return false;
    }
    if (*mode == mCapability->state) {
        mLogger.i("%s:reason=NoStateUpdated,action=ReturnNoStateUpdated", __func__);
        return false;
    }
    mCapability->state = *mode;
    mLogger.i("%s:UpdatedState=%s", __func__, mode->toString().c_str());
    return true;
}

void ModeIndicatorCapabilityInstance::handleAction(const std::shared_ptr<ModeCtx>& request) {
    if (!request) {
        return;
    }
    const auto context = createActionContext(request->actionName);
    const auto palloxContext =
        std::make_shared<PalloxActionContext>(context->getToken(), request->actionName, request->responseRouter);
    addToPending(context, palloxContext);
    const auto action = std::dynamic_pointer_cast<IModeIndicatorCapabilityAction>(getCapAction());
    bool accepted = false;
    if (request->actionName == ModeIndicatorCapability::kSetModes && request->securityState != State::INVALID &&
        action) {
        accepted = action->setModes(context, request->securityState);
    } else if (request->actionName == ModeIndicatorCapability::kSetModes) {
        mLogger.e("%s:event=InconsistentState,type=MSG_ACTION,action=%s", "handleMessage", request->actionName.c_str());
    } else if (request->actionName == ModeIndicatorCapability::kReportState && action) {
        accepted = action->reportState(context);
    } else {
        mLogger.w("%s:event=InconsistentState,type=MSG_ACTION,action=%s", "handleMessage", request->actionName.c_str());
    }
    handleActionStatusDefault(context, palloxContext, accepted);
}

void ModeIndicatorCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    switch (message->what) {
        case kMsgAction:
            handleAction(std::static_pointer_cast<ModeCtx>(message->payload));
            return;
        case kMsgStateUpdate: {
            const auto update = std::static_pointer_cast<StateUpdate>(message->payload);
            const State state = update && update->state ? *update->state : State();
            handleStateChangeDefault(state, update ? update->cause : nullptr);
            return;
        }
        case kMsgClose: {
            const auto reason = std::static_pointer_cast<Capability::CloseReason>(message->payload);
            handleClose(reason ? *reason : Capability::CLOSE_REASON_UNSPECIFIED);
            return;
        }
        case kMsgInitialize: {
            const auto action = std::static_pointer_cast<ICapabilityAction>(message->payload);
            CapabilityInstance::handleMessage(std::move(message));
            // Without an adapter of this kind there is nothing to register with.
            if (const auto mode = std::dynamic_pointer_cast<IModeIndicatorCapabilityAction>(action)) {
                mode->registerModeIndicatorCapabilityCallback(this);
            }
            return;
        }
        case kMsgActionSuccess: {
            const auto success = std::static_pointer_cast<ModeActionSuccessParams>(message->payload);
            if (success && !onActionSuccessHelper(success->context, success->state)) {
                mLogger.e("%s:error=kMsgActionSuccessFailure", __func__);
            }
            return;
        }
        case kMsgActionFailure: {
            const auto failure = std::static_pointer_cast<ModeActionFailureParams>(message->payload);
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

void ModeIndicatorCapabilityInstance::handleClose(const Capability::CloseReason& reason) {
    mCapability->state = State(State::DISABLED, CapTimePoint());
    CapabilityInstance::handleClose(reason);
}

void ModeIndicatorCapabilityInstance::onStateChange(const State& state, std::shared_ptr<ObjectDictionary> cause) {
    auto update = std::make_shared<StateUpdate>();
    update->state = std::make_shared<State>(state);
    update->cause = std::move(cause);
    sendMessage(getHandler().obtainMessage(kMsgStateUpdate, std::move(update)));
}

void ModeIndicatorCapabilityInstance::onActionSuccess(std::shared_ptr<CapActionContext> context, const State& state) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(
        kMsgActionSuccess, std::make_shared<ModeActionSuccessParams>(ModeActionSuccessParams{std::move(context), state})));
}

void ModeIndicatorCapabilityInstance::onActionFailure(std::shared_ptr<CapActionContext> context,
                                                      const Capability::ErrorResponse::Value& error) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(
        kMsgActionFailure, std::make_shared<ModeActionFailureParams>(ModeActionFailureParams{std::move(context), error})));
}

}  // namespace smarthome
