#include "traitkit/AEDCloudCapabilityInstance.h"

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
using Names = AEDCloudCapability;

constexpr char CLASS_NAME[] = "AEDCloudCapabilityInstance";
constexpr char ON_REQUEST[] = "onRequest";
constexpr char HANDLE_MESSAGE[] = "handleMessage";

bool isRequest(const std::string& name) {
    return name == Names::kVerifyDetection || name == Names::kReportDetection || name == Names::kVerifyDetectionResult;
}

}  // namespace

IAEDCloudCapabilityCallback::~IAEDCloudCapabilityCallback() = default;

class AEDCloudCapabilityInstance::RequestHandlerImpl : public pallox::outreach::IRequestHandler {
public:
    explicit RequestHandlerImpl(AEDCloudCapabilityInstance* instance) : mInstance(instance) {}

    void onRequest(const std::string& name, const ObjectDictionary& arguments, pallox::outreach::TimePoint time,
                   const JsonValue& cause, std::shared_ptr<pallox::outreach::IResponseRouter> router) override {
        const auto& logger = mInstance->getLogger();
        logger.i("%s:RequestName=%s", ON_REQUEST, name.c_str());
        logger.d("%s:RequestData=%s", ON_REQUEST, arguments.toString().c_str());
        logger.i("%s:Time=%llu", ON_REQUEST, static_cast<unsigned long long>(time.time_since_epoch().count()));
        logger.i("%s:Cause=%s", ON_REQUEST, JSONUtil::getStringForJSON(cause).c_str());
        if (isRequest(name)) {
            logger.i("%s:onRequest", ON_REQUEST);
            auto copy = std::make_unique<ObjectDictionary>();
            copy->copyFrom(arguments, nullptr);
            auto request =
                std::make_shared<AEDCloudActionMessageCtx>(AEDCloudActionMessageCtx{name, router, std::move(copy)});
            mInstance->sendMessage(mInstance->getHandler().obtainMessage(kMsgAction, request), router);
            return;
        }
        // This capability's text has a blank after the comma.
        traitkit::rejectInvalidDirective(*mInstance, name, "reason=ActionNotSupported, request=" + name, router,
                                         "errorHelper");
    }

private:
    AEDCloudCapabilityInstance* mInstance;
};

AEDCloudCapabilityInstance::AEDCloudCapabilityInstance(Leaf leaf, Device device, Action action,
                                                       std::shared_ptr<Looper> looper)
    : CapabilityInstance(CLASS_NAME, labelOf(device), std::move(leaf), Capability::Name::AEDCloudCapability,
                         AEDCloudCapability::getSchema(), protocolOf(device), action, nullptr,
                         std::make_unique<CapBkupRestore>(labelOf(device)), std::move(looper), device) {
    setProperty(traitkit::asValue(mCapability.getProperty().getJsonObject()));
    mRequestHandler = std::make_shared<RequestHandlerImpl>(this);
    setObjectInstance(traitkit::publishObject(*this, mRequestHandler, CLASS_NAME));
    initialize();
}

AEDCloudCapabilityInstance::~AEDCloudCapabilityInstance() { shutdown(); }

std::unique_ptr<ObjectDictionary> AEDCloudCapabilityInstance::getState() const {
    auto state = std::make_unique<ObjectDictionary>();
    auto& allocator = state->getAllocator();
    state->getJSONValue().AddMember("properties", JsonValue(rapidjson::kArrayType), allocator);
    return state;
}

void AEDCloudCapabilityInstance::notifyDetected(const std::string& label) {
    mLogger.d("%s:deviceLabel=%s", "notifyDetected", label.c_str());
    sendMessage(getHandler().obtainMessage(kMsgDetected, std::make_shared<std::string>(label)));
}

void AEDCloudCapabilityInstance::onActionSuccess(std::shared_ptr<CapActionContext> context,
                                                 std::shared_ptr<ObjectDictionary> result) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(kMsgActionSuccess,
                                           std::make_shared<AEDCloudActionSuccessParams>(
                                               AEDCloudActionSuccessParams{std::move(context), std::move(result)})));
}

void AEDCloudCapabilityInstance::onActionFailure(std::shared_ptr<CapActionContext> context,
                                                 const Capability::ErrorResponse::Value& error) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(
        kMsgActionFailure,
        std::make_shared<AEDCloudActionFailureParams>(AEDCloudActionFailureParams{std::move(context), error})));
}

void AEDCloudCapabilityInstance::handleAction(const std::shared_ptr<AEDCloudActionMessageCtx>& request) {
    if (!request) {
        return;
    }
    const auto context = createActionContext(request->name);
    const auto palloxContext =
        std::make_shared<PalloxActionContext>(context->getToken(), request->name, request->responseRouter);
    addToPending(context, palloxContext);
    const std::string failure = "UnableToServiceRequest,action=" + request->name;
    const auto action = std::dynamic_pointer_cast<IAEDCloudCapabilityAction>(getCapAction());
    bool accepted = false;
    if (!action) {
        mLogger.e("%s:event=NoAEDCloudAction", HANDLE_MESSAGE);
    } else if (request->name == Names::kReportDetection) {
        accepted = action->reportDetection(std::move(request->arguments), context);
    } else if (request->name == Names::kVerifyDetection) {
        accepted = action->verifyDetection(std::move(request->arguments), context);
    } else if (request->name == Names::kVerifyDetectionResult) {
        accepted = action->verifyDetectionResult(std::move(request->arguments), context);
    } else {
        mLogger.w("%s:event=InconsistentState,type=kMsgAction,action=%s", HANDLE_MESSAGE, request->name.c_str());
    }
    if (!accepted) {
        mLogger.e("%s:%s", HANDLE_MESSAGE, failure.c_str());
    }
    handleActionStatusDefault(context, palloxContext, accepted, failure, Capability::ErrorResponse::INTERNAL_ERROR);
}

void AEDCloudCapabilityInstance::actionSuccessHelper(const std::shared_ptr<AEDCloudActionSuccessParams>& success) {
    if (!success || !success->context) {
        return;
    }
    const auto& context = success->context;
    if (context->getAction() != Names::kVerifyDetection) {
        onActionSuccessHelper(context, BaseState());
        return;
    }
    if (!onActionResponseHelper(context, true)) {
        return;
    }
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                               context->getSubmitTime())
                             .count();
    mLogger.i("%s:action=%s,status=success,latency=%llums", __func__, context->getAction().c_str(),
              static_cast<long long>(latency));
    const auto palloxContext = getPalloxActionContext(context);
    if (const auto router = palloxContext->getResponse()) {
        // A success without a result is answered with {}.
        if (success->result) {
            router->resolve(*success->result);
        } else {
            router->resolve(ObjectDictionary());
        }
    }
    removeFromPending(context, palloxContext);
}

void AEDCloudCapabilityInstance::handleDetected(const std::string& label) {
    auto payload = std::make_shared<ObjectDictionary>();
    auto& allocator = payload->getAllocator();
    payload->getJSONValue().AddMember("label", jsonString(label, allocator), allocator);
    mLogger.d("%s:EmittingEvent=%s", __func__, payload->toString().c_str());
    const auto cause = OrlinPropertySchema::getCause(OrlinPropertySchema::PHYSICAL_INTERACTION);
    emit(Names::kEventDetected, payload, cause->getJSONValue());
}

void AEDCloudCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    switch (message->what) {
        case kMsgAction:
            handleAction(std::static_pointer_cast<AEDCloudActionMessageCtx>(message->payload));
            return;
        case kMsgInitialize: {
            const auto action = std::dynamic_pointer_cast<IAEDCloudCapabilityAction>(
                std::static_pointer_cast<ICapabilityAction>(message->payload));
            CapabilityInstance::handleMessage(std::move(message));
            if (action) {
                action->registerAEDCloudCapabilityCallback(*this);
            }
            return;
        }
        case kMsgActionSuccess:
            actionSuccessHelper(std::static_pointer_cast<AEDCloudActionSuccessParams>(message->payload));
            return;
        case kMsgActionFailure: {
            const auto failure = std::static_pointer_cast<AEDCloudActionFailureParams>(message->payload);
            if (failure) {
                onActionFailureHelper(failure->context, failure->error);
            }
            return;
        }
        case kMsgDetected: {
            const auto label = std::static_pointer_cast<std::string>(message->payload);
            handleDetected(label ? *label : std::string());
            return;
        }
        default:
            CapabilityInstance::handleMessage(std::move(message));
            return;
    }
}

}  // namespace smarthome
