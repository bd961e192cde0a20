#include "traitkit/OtaCapabilityInstance.h"

#include "CapabilityInstanceSupport.h"
#include "hearthbase/JSONUtil.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/OutreachProtocol.h"
#include "port/port_path.h"
#include "traitkit/OrlinPropertySchema.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {

namespace {

using pallox::outreach::ObjectDictionary;
using traitkit::labelOf;
using traitkit::protocolOf;
using Names = OtaCapability::Action;
using Parameter = OtaCapability::Parameter;
using Attributes = OtaCapability::UpdateAttributes;

constexpr char CLASS_NAME[] = "OtaCapabilityInstance";
constexpr char PARSE[] = "onRequest";

const JsonValue* memberOf(const JsonValue& object, const char* key) {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto found = object.FindMember(key);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

std::string textOf(const JsonValue& arguments, const char* key, const std::string& action, const char* missing,
                   const CapSmartHomeLogger& logger) {
    const JsonValue* value = memberOf(arguments, key);
    if (value == nullptr || !value->IsString()) {
        logger.d("%s:ACTION=%s,event=%s", PARSE, action.c_str(), missing);
        return "";
    }
    return std::string(value->GetString(), value->GetStringLength());
}

int32_t installDelayOf(const JsonValue& arguments, const std::string& action, const CapSmartHomeLogger& logger) {
    const JsonValue* value = memberOf(arguments, Parameter::kInstallDelay);
    if (value == nullptr || !value->IsInt()) {
        logger.d("%s:ACTION=%s,event=NoInstallDelay", PARSE, action.c_str());
        return 0;
    }
    return value->GetInt();
}

// The keyed members of a nested dictionary; other keys, and values that
// are not texts, are dropped with `invalid` logged.
Attributes attributesOf(const JsonValue& arguments, const char* key, const char* invalid,
                        const CapSmartHomeLogger& logger) {
    Attributes attributes;
    const JsonValue* object = memberOf(arguments, key);
    if (object == nullptr || !object->IsObject()) {
        return attributes;
    }
    for (const auto& member : object->GetObject()) {
        const std::string name(member.name.GetString(), member.name.GetStringLength());
        if (!member.value.IsString() ||
            !attributes.setAttribute(name, std::string(member.value.GetString(), member.value.GetStringLength()))) {
            logger.e("%s:reason=%s", PARSE, invalid);
        }
    }
    return attributes;
}

}  // namespace

IOtaCapabilityCallback::~IOtaCapabilityCallback() = default;

OtaActionMessageCtx::OtaActionMessageCtx(std::string actionName, std::string id, Attributes update, Attributes match,
                                         Router router)
        : name(std::move(actionName)),
          imageId(std::move(id)),
          updateAttributes(std::move(update)),
          matchAttributes(std::move(match)),
          responseRouter(std::move(router)) {}

OtaActionMessageCtx::OtaActionMessageCtx(std::string actionName, std::string id, std::string uri, int32_t delay,
                                         Attributes update, Attributes match, Router router)
        : name(std::move(actionName)),
          imageId(std::move(id)),
          imageUri(std::move(uri)),
          installDelay(delay),
          updateAttributes(std::move(update)),
          matchAttributes(std::move(match)),
          responseRouter(std::move(router)) {}

OtaActionMessageCtx::OtaActionMessageCtx(std::string actionName, std::string id, Router router)
        : name(std::move(actionName)), imageId(std::move(id)), responseRouter(std::move(router)) {}

OtaActionMessageCtx::OtaActionMessageCtx(std::string actionName, int32_t delay, Router router)
        : name(std::move(actionName)), installDelay(delay), responseRouter(std::move(router)) {}

OtaActionMessageCtx::OtaActionMessageCtx(std::string actionName, Router router)
        : name(std::move(actionName)), responseRouter(std::move(router)) {}

std::shared_ptr<OtaActionMessageCtx> OtaCapabilityInstance::parseRequest(const std::string& name,
                                                                         const ObjectDictionary& arguments,
                                                                         OtaActionMessageCtx::Router router,
                                                                         const CapSmartHomeLogger& logger) {
    const JsonValue& all = arguments.getJSONValue();
    const auto imageId = [&] { return textOf(all, Parameter::kImageId, name, "NoImageId", logger); };
    const auto update = [&] {
        return attributesOf(all, Parameter::kUpdateAttributes, "InvalidUpdateAttributesKey", logger);
    };
    const auto match = [&] { return attributesOf(all, Parameter::kMatchAttributes, "InvalidMatchAttributesKey", logger); };
    if (name == Names::kNotifyUpdate) {
        auto id = imageId();
        auto updateAttributes = update();
        return std::make_shared<OtaActionMessageCtx>(name, std::move(id), std::move(updateAttributes), match(), router);
    }
    if (name == Names::kStartDownload || name == Names::kResumeDownload) {
        auto id = imageId();
        auto uri = textOf(all, Parameter::kImageUri, name, "NoImageUri", logger);
        const int32_t delay = installDelayOf(all, name, logger);
        auto updateAttributes = update();
        return std::make_shared<OtaActionMessageCtx>(name, std::move(id), std::move(uri), delay,
                                                     std::move(updateAttributes), match(), router);
    }
    if (name == Names::kPauseDownload || name == Names::kCancelUpdate) {
        return std::make_shared<OtaActionMessageCtx>(name, imageId(), router);
    }
    if (name == Names::kConfigUpdate) {
        return std::make_shared<OtaActionMessageCtx>(name, installDelayOf(all, name, logger), router);
    }
    if (name == Names::kReportState) {
        return std::make_shared<OtaActionMessageCtx>(name, router);
    }
    return nullptr;
}

// Turns each bus request into an action message for the looper.
class OtaCapabilityInstance::RequestHandlerImpl : public pallox::outreach::IRequestHandler {
public:
    explicit RequestHandlerImpl(OtaCapabilityInstance* instance) : mInstance(instance) {}

    void onRequest(const std::string& name, const ObjectDictionary& arguments, pallox::outreach::TimePoint time,
                   const JsonValue& cause, std::shared_ptr<pallox::outreach::IResponseRouter> router) override {
        const auto& logger = mInstance->getLogger();
        logger.i("%s:requestName=%s", PARSE, name.c_str());
        logger.i("%s:requestData=%s", PARSE, arguments.toString().c_str());
        logger.i("%s:time=%llu", PARSE, static_cast<unsigned long long>(time.time_since_epoch().count()));
        logger.i("%s:cause=%s", PARSE, JSONUtil::getStringForJSON(cause).c_str());
        if (const auto request = parseRequest(name, arguments, router, logger)) {
            mInstance->sendMessage(mInstance->getHandler().obtainMessage(kMsgAction, request), router);
            return;
        }
        if (!router) {
            logger.w("%s:event=NullResponse", PARSE);
        } else {
            router->reject(pallox::outreach::OutreachError(
                Capability::ErrorResponse::getErrorTypeString(Capability::ErrorResponse::INVALID_DIRECTIVE),
                "reason=ActionNotSupported,request=" + name));
        }
        mInstance->recordError("MetricInvalidAction_" + name);
    }

private:
    OtaCapabilityInstance* mInstance;
};

OtaCapabilityInstance::OtaCapabilityInstance(Leaf leaf, Device device, bool restore, Action action,
                                             std::shared_ptr<Looper> looper, const std::string& packageName)
        : OtaCapabilityInstance(std::move(leaf), device, std::move(action),
                                std::make_unique<OtaCapBkupRestore>(protocolOf(device), labelOf(device)), restore,
                                std::move(looper), packageName) {}

OtaCapabilityInstance::OtaCapabilityInstance(Leaf leaf, Device device, Action action,
                                             std::unique_ptr<OtaCapBkupRestore> backup, bool restore,
                                             std::shared_ptr<Looper> looper, const std::string& packageName)
        : CapabilityInstance(CLASS_NAME, labelOf(device), std::move(leaf), Capability::Name::OtaCapability,
                             OtaCapability::getSchema(), protocolOf(device), Capability::SOURCE_INTERNAL, action,
                             nullptr, std::move(backup), std::move(looper)),
          mCapability(std::make_shared<OtaCapability>()) {
    mCapability->setPackageName(packageName);
    if (auto* otaBackup = static_cast<OtaCapBkupRestore*>(getBackupRestore())) {
        otaBackup->setCapability(mCapability);
    }
    if (restore) {
        setRestoreStatus(CapabilityInstance::restore());
    }
    const auto busLeaf = getLeaf();
    if (busLeaf) {
        mRequestHandler = std::make_shared<RequestHandlerImpl>(this);
        const auto object =
            busLeaf->createObjectInstance(mSchema.getSOS(), getProperties(), *getState(), std::chrono::steady_clock::now(),
                                          pallox::outreach::Cause::NO_CAUSE, mRequestHandler);
        if (!object) {
            mLogger.e("%s:reason=ErrorCreatingObjectInstance", CLASS_NAME);
        }
        setObjectInstance(object);
    } else {
        mLogger.w("%s:event=NullLeaf", CLASS_NAME);
    }
    initialize();
}

OtaCapabilityInstance::~OtaCapabilityInstance() {
    // Before the capability goes: the object is closed (no request is
    // handled any more) and the looper has let go of this instance.
    shutdown();
}

const OtaCapability::State* OtaCapabilityInstance::getCapabilityState() const {
    return &mCapability->getState();
}

void OtaCapabilityInstance::onStateChange(const OtaCapability::State& state) {
    sendMessage(getHandler().obtainMessage(kMsgStateUpdate, std::make_shared<OtaCapability::State>(state)));
}

void OtaCapabilityInstance::onActionSuccess(std::shared_ptr<CapActionContext> context,
                                            const OtaCapability::State& state) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(kMsgActionSuccess,
                                           std::make_shared<OtaActionSuccessParams>(OtaActionSuccessParams{context, state})));
}

void OtaCapabilityInstance::onActionFailure(std::shared_ptr<CapActionContext> context,
                                            const Capability::ErrorResponse::Value& error) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(kMsgActionFailure,
                                           std::make_shared<OtaActionFailureParams>(OtaActionFailureParams{context, error})));
}

std::unique_ptr<ObjectDictionary> OtaCapabilityInstance::getState() const {
    const auto& state = mCapability->getState();
    auto document = std::make_unique<ObjectDictionary>();
    auto& allocator = document->getAllocator();
    JsonValue entry(rapidjson::kObjectType);
    entry.AddMember("namespace", jsonString(Capability::toString(Capability::SmarthomeNameSpace::OTA), allocator),
                    allocator);
    entry.AddMember("name", rapidjson::StringRef(OtaCapability::State::kOtaState), allocator);
    entry.AddMember("value", static_cast<int32_t>(state.otaState.getState()), allocator);
    entry.AddMember("otaStatePrevious", static_cast<int32_t>(state.otaStatePrevious.getState()), allocator);
    JsonValue attributes(rapidjson::kObjectType);
    for (const char* key : OtaCapability::UpdateAttributes::kKeys) {
        attributes.AddMember(rapidjson::StringRef(key), jsonString(state.getUpdateAttributes().getAttribute(key), allocator),
                             allocator);
    }
    entry.AddMember("updateAttributes", attributes, allocator);
    entry.AddMember("packageName", jsonString(mCapability->getPackageName(), allocator), allocator);
    entry.AddMember("timeOfSample", jsonString(OrlinPropertySchema::getTimestamp(state.timeOfSample), allocator),
                    allocator);
    entry.AddMember("uncertaintyInMilliseconds", 0, allocator);
    JsonValue properties(rapidjson::kArrayType);
    properties.PushBack(entry, allocator);
    document->getJSONValue().AddMember("properties", properties, allocator);
    return document;
}

bool OtaCapabilityInstance::updateState(const BaseState& state) {
    const auto* ota = dynamic_cast<const OtaCapability::State*>(&state);
    if (ota == nullptr) {
        mLogger.e("%s:reason=StateOfAnotherType", __func__);
        return false;
    }
    if (*ota == OtaCapability::State()) {
        mLogger.i("%s:reason=NoStateUpdated,action=newStateNULL", __func__);
        return false;
    }
    if (*ota == mCapability->getState()) {
        mLogger.i("%s:reason=NoStateUpdated,action=ReturnNoStateUpdated", __func__);
        return false;
    }
    mLogger.i("%s:UpdatedState=OtaState:{%s}", __func__, ota->toString().c_str());
    auto& current = mCapability->getState();
    current.mHasValue = ota->mHasValue;
    current.timeOfSample = ota->timeOfSample;
    current.otaState = ota->otaState;
    current.otaStatePrevious = ota->otaStatePrevious;
    current.updateAttributes = ota->updateAttributes;
    return true;
}

void OtaCapabilityInstance::handleClose(const Capability::CloseReason& reason) {
    auto& state = mCapability->getState();
    state.otaState = OtaCapability::OtaState::UNKNOWN;
    state.otaStatePrevious = OtaCapability::OtaState::UNKNOWN;
    state.clearUpdateAttributes();
    state.timeOfSample = CapTimePoint();
    CapabilityInstance::handleClose(reason);
}

bool OtaCapabilityInstance::dispatch(IOtaCapabilityAction& action, const OtaActionMessageCtx& request,
                                     const std::shared_ptr<CapActionContext>& context, bool& opened) {
    const std::string& name = request.name;
    if (name == Names::kNotifyUpdate) {
        return action.notifyUpdate(context, request.imageId, request.updateAttributes, request.matchAttributes);
    }
    if (name == Names::kStartDownload || name == Names::kResumeDownload) {
        // A device path, as every file the adapter is handed.
        auto image = std::make_shared<std::ifstream>(port::path(request.imageUri), std::ios::in | std::ios::binary);
        if (request.imageUri.empty() || !image->good()) {
            mLogger.e("event=FileNotFound,action=actionFailed");
            opened = false;
            return false;
        }
        return name == Names::kStartDownload
                   ? action.startDownload(context, request.imageId, request.updateAttributes, request.matchAttributes,
                                          image, request.installDelay)
                   : action.resumeDownload(context, request.imageId, request.updateAttributes,
                                           request.matchAttributes, image, request.installDelay);
    }
    if (name == Names::kCancelUpdate) {
        return action.cancelUpdate(context, request.imageId);
    }
    if (name == Names::kPauseDownload) {
        return action.pauseDownload(context, request.imageId);
    }
    if (name == Names::kConfigUpdate) {
        return action.configUpdate(context, request.installDelay);
    }
    if (name == Names::kReportState) {
        return action.reportState(context);
    }
    mLogger.w("%s:event=InconsistentState,type=kMsgAction,action=%s", "handleMessage", name.c_str());
    return false;
}

void OtaCapabilityInstance::handleAction(const std::shared_ptr<OtaActionMessageCtx>& request) {
    if (!request) {
        return;
    }
    const auto context = createActionContext(request->name);
    const auto palloxContext =
        std::make_shared<PalloxActionContext>(context->getToken(), request->name, request->responseRouter);
    addToPending(context, palloxContext);
    const auto action = std::dynamic_pointer_cast<IOtaCapabilityAction>(getCapAction());
    bool opened = true;
    const bool accepted = action && dispatch(*action, *request, context, opened);
    if (!opened) {
        return;  // left to the response time-out
    }
    handleActionStatusDefault(context, palloxContext, accepted);
}

void OtaCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    switch (message->what) {
        case kMsgAction:
            handleAction(std::static_pointer_cast<OtaActionMessageCtx>(message->payload));
            return;
        case kMsgStateUpdate: {
            const auto state = std::static_pointer_cast<OtaCapability::State>(message->payload);
            handleStateChangeDefault(state ? *state : OtaCapability::State(), nullptr);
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
            if (const auto ota = std::dynamic_pointer_cast<IOtaCapabilityAction>(action)) {
                ota->registerOtaCapabilityCallback(this);
            }
            return;
        }
        case kMsgActionSuccess: {
            const auto success = std::static_pointer_cast<OtaActionSuccessParams>(message->payload);
            if (!success || !onActionSuccessHelper(success->context, success->state)) {
                mLogger.e("%s:error=kMsgActionSuccessFailure", __func__);
            }
            return;
        }
        case kMsgActionFailure: {
            const auto failure = std::static_pointer_cast<OtaActionFailureParams>(message->payload);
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
