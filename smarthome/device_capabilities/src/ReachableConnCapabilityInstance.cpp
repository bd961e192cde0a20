#include "traitkit/ReachableConnCapabilityInstance.h"

#include "CapabilityInstanceSupport.h"
#include "DeviceCapabilitySupport.h"
#include "hearthbase/JSONUtil.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/OutreachProtocol.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {

namespace {

using pallox::outreach::ObjectDictionary;
using traitkit::labelOf;
using traitkit::protocolOf;

constexpr char CLASS_NAME[] = "ReachableConnCapability";
constexpr char INSTANCE_NAME[] = "ReachableConnCapabilityInstance";

}  // namespace

// Carries "PerformConnectivityCheck" to the looper and refuses every other
// request at once.
class ReachableConnCapabilityInstance::RequestHandlerImpl : public pallox::outreach::IRequestHandler {
public:
    explicit RequestHandlerImpl(ReachableConnCapabilityInstance* instance) : mInstance(instance) {}

    void onRequest(const std::string& name, const ObjectDictionary& arguments, pallox::outreach::TimePoint time,
                   const JsonValue& cause, std::shared_ptr<pallox::outreach::IResponseRouter> router) override {
        const auto& logger = mInstance->getLogger();
        logger.i("%s:requestName=%s,requestData=%s,cause=%s,time=%llu", __func__, name.c_str(),
                 arguments.toString().c_str(), JSONUtil::getStringForJSON(cause).c_str(),
                 static_cast<unsigned long long>(time.time_since_epoch().count()));
        if (name == ReachableConnCapability::kPerformConnectivityCheck) {
            auto request = std::make_shared<ReachableConnActionMessageCtx>(ReachableConnActionMessageCtx{name, router});
            mInstance->sendMessage(mInstance->getHandler().obtainMessage(kMsgAction, request), router);
            return;
        }
        if (!router) {
            logger.w("%s:event=NullResponse", __func__);
        } else {
            router->reject(pallox::outreach::OutreachError(
                Capability::ErrorResponse::getErrorTypeString(Capability::ErrorResponse::INVALID_DIRECTIVE),
                "reason=ActionNotSupported,request=" + name));
        }
        mInstance->recordError("MetricInvalidAction_" + name);
    }

private:
    ReachableConnCapabilityInstance* mInstance;
};

ReachableConnCapabilityInstance::ReachableConnCapabilityInstance(Leaf leaf, Device device, Action action,
                                                                 std::shared_ptr<Looper> looper)
        : CapabilityInstance(CLASS_NAME, labelOf(device), std::move(leaf), Capability::Name::ReachableConnCapability,
                             ReachableConnCapability::getSchema(), protocolOf(device), Capability::SOURCE_INTERNAL,
                             action, nullptr, std::make_unique<CapBkupRestore>(labelOf(device)), std::move(looper),
                             device) {
    setProperty(traitkit::asValue(mCapability.getProperty().getJsonObject()));
    mRequestHandler = std::make_shared<RequestHandlerImpl>(this);
    const auto busLeaf = getLeaf();
    if (busLeaf) {
        const auto object =
            busLeaf->createObjectInstance(mSchema.getSOS(), getProperties(), *getState(), std::chrono::steady_clock::now(),
                                          pallox::outreach::Cause::NO_CAUSE, mRequestHandler);
        if (!object) {
            mLogger.e("%s:reason=ErrorCreatingObjectInstance", INSTANCE_NAME);
        }
        setObjectInstance(object);
    } else {
        mLogger.w("%s:event=NullLeaf", INSTANCE_NAME);
    }
    initialize();
}

ReachableConnCapabilityInstance::~ReachableConnCapabilityInstance() {
    // Before the request handler goes: the object is closed (no request is
    // handled any more) and the looper has let go of this instance.
    shutdown();
}

std::unique_ptr<ObjectDictionary> ReachableConnCapabilityInstance::getState() const {
    return std::make_unique<ObjectDictionary>();
}

void ReachableConnCapabilityInstance::onActionSuccess(std::shared_ptr<CapActionContext> context) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(kMsgActionSuccess, context));
}

void ReachableConnCapabilityInstance::onActionFailure(std::shared_ptr<CapActionContext> context,
                                                      const Capability::ErrorResponse::Value& error) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    auto payload = std::make_shared<ReachableConnActionFailureParams>(ReachableConnActionFailureParams{context, error});
    sendMessage(getHandler().obtainMessage(kMsgActionFailure, payload));
}

void ReachableConnCapabilityInstance::handleAction(const std::shared_ptr<ReachableConnActionMessageCtx>& request) {
    if (!request) {
        return;
    }
    const auto context = createActionContext(request->name);
    const auto palloxContext =
        std::make_shared<PalloxActionContext>(context->getToken(), request->name, request->responseRouter);
    addToPending(context, palloxContext);
    const auto action = std::dynamic_pointer_cast<IReachableConnCapabilityAction>(getCapAction());
    bool started = false;
    if (request->name == ReachableConnCapability::kPerformConnectivityCheck && action) {
        started = action->performConnectivityCheck(context);
    } else {
        mLogger.w("%s:event=InconsistentState,type=kMsgAction,action=%s", "handleMessage", request->name.c_str());
    }
    handleActionStatusDefault(context, palloxContext, started);
}

void ReachableConnCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    switch (message->what) {
        case kMsgAction:
            handleAction(std::static_pointer_cast<ReachableConnActionMessageCtx>(message->payload));
            return;
        case kMsgInitialize: {
            const auto action = std::static_pointer_cast<ICapabilityAction>(message->payload);
            CapabilityInstance::handleMessage(std::move(message));
            if (const auto reachable = std::dynamic_pointer_cast<IReachableConnCapabilityAction>(action)) {
                reachable->registerReachableConnCapabilityCallback(this);
            }
            return;
        }
        case kMsgActionSuccess:
            // No state: the request is resolved without a result.
            onActionSuccessHelper(std::static_pointer_cast<CapActionContext>(message->payload), BaseState());
            return;
        case kMsgActionFailure: {
            const auto failure = std::static_pointer_cast<ReachableConnActionFailureParams>(message->payload);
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
