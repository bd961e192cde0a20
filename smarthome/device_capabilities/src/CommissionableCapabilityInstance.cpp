#include "traitkit/CommissionableCapabilityInstance.h"

#include "CapabilityInstanceSupport.h"
#include "DeviceCapabilitySupport.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/OutreachProtocol.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {

namespace {

using pallox::outreach::ObjectDictionary;
using traitkit::labelOf;
using traitkit::protocolOf;

constexpr char CLASS_NAME[] = "CommissionableCapabilityInstance";
constexpr char INSTANCE_CLASS[] = "CommissionableCapability";
constexpr char LOCAL_PROTOCOL[] = "MATTER";
constexpr char HANDLE_MESSAGE[] = "handleMessage";

}  // namespace

ICommissionableCapabilityCb::~ICommissionableCapabilityCb() = default;

// Passes the one request the capability takes to the looper; refuses the rest.
class CommissionableCapabilityInstance::RequestHandlerImpl : public pallox::outreach::IRequestHandler {
public:
    explicit RequestHandlerImpl(CommissionableCapabilityInstance* instance) : mInstance(instance) {}

    void onRequest(const std::string& name, const ObjectDictionary&, pallox::outreach::TimePoint, const JsonValue&,
                   std::shared_ptr<pallox::outreach::IResponseRouter> router) override {
        if (name == CommissionableCapability::kReportCommissioningInformation) {
            auto request = std::make_shared<ActionInternalMessageCtx>(name, router);
            mInstance->sendMessage(mInstance->getHandler().obtainMessage(kMsgActionInternal, request), router);
            return;
        }
        traitkit::rejectInvalidDirective(*mInstance, name, "reason=ActionNotSupported,request=" + name, router,
                                         "onRequest");
    }

private:
    CommissionableCapabilityInstance* mInstance;
};

CommissionableCapabilityInstance::CommissionableCapabilityInstance(Leaf leaf, Device device, Action action,
                                                                   std::shared_ptr<Looper> looper)
    : CommissionableCapabilityInstance(std::move(leaf), std::move(device), std::move(action), false,
                                       std::move(looper)) {}

CommissionableCapabilityInstance::CommissionableCapabilityInstance(Leaf leaf, Device device, Action action,
                                                                   bool restore, std::shared_ptr<Looper> looper)
    : CapabilityInstance(INSTANCE_CLASS, labelOf(device), std::move(leaf), Capability::Name::CommissionableCapability,
                         CommissionableCapability::getSchema(), protocolOf(device), action, nullptr,
                         std::make_unique<CapBkupRestore>(labelOf(device)), std::move(looper), device),
      mCapability(std::make_shared<CommissionableCapability>()) {
    if (restore) {
        setRestoreStatus(CapabilityInstance::restore());
    }
    setProperty(traitkit::asValue(mCapability->getProperty().getJsonObject()));
    mRequestHandler = std::make_shared<RequestHandlerImpl>(this);
    setObjectInstance(traitkit::publishObject(*this, mRequestHandler, CLASS_NAME));
    initialize();
}

CommissionableCapabilityInstance::~CommissionableCapabilityInstance() {
    // The object closes and the looper lets go of this instance before
    // the request handler and the capability go.
    shutdown();
}

std::unique_ptr<ObjectDictionary> CommissionableCapabilityInstance::getState() const {
    return std::make_unique<ObjectDictionary>();
}

bool CommissionableCapabilityInstance::updateState(const BaseState&) {
    mLogger.w("%s:reason=StateUpdateIsNotSupported", "updateState");
    return false;
}

void CommissionableCapabilityInstance::handleClose(const Capability::CloseReason& reason) {
    CapabilityInstance::handleClose(reason);
}

void CommissionableCapabilityInstance::onOpenCommissioningWindowFailure(std::shared_ptr<CapActionContext> context,
                                                                        std::string reason, std::string) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    auto failure = std::make_shared<CommissionableCapActionFailureParams>(
        CommissionableCapActionFailureParams{std::move(context), std::move(reason)});
    sendMessage(getHandler().obtainMessage(kMsgActionFailure, failure));
}

void CommissionableCapabilityInstance::onOpenCommissioningWindowSuccess(std::shared_ptr<CapActionContext> context,
                                                                        std::string manualPairingCode,
                                                                        std::string expirationTimestamp) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    auto success = std::make_shared<CommissionableCapActionSuccessParams>(CommissionableCapActionSuccessParams{
        std::move(context), std::move(manualPairingCode), std::move(expirationTimestamp)});
    sendMessage(getHandler().obtainMessage(kMsgActionSuccess, success));
}

std::unique_ptr<ObjectDictionary> CommissionableCapabilityInstance::constructResponsePayload(
    const std::string& manualPairingCode, const std::string& expirationTimestamp) {
    auto payload = std::make_unique<ObjectDictionary>();
    auto& allocator = payload->getAllocator();
    JsonValue protocolData(rapidjson::kObjectType);
    protocolData.AddMember("manualPairingCode", jsonString(manualPairingCode, allocator), allocator);
    protocolData.AddMember("commissioningWindowExpirationTimestamp", jsonString(expirationTimestamp, allocator),
                           allocator);
    JsonValue entry(rapidjson::kObjectType);
    entry.AddMember("localProtocol", rapidjson::StringRef(LOCAL_PROTOCOL), allocator);
    entry.AddMember("protocolData", protocolData, allocator);
    JsonValue information(rapidjson::kArrayType);
    information.PushBack(entry, allocator);
    payload->getJSONValue().AddMember("commissioningInformation", information, allocator);
    return payload;
}

std::shared_ptr<ICommissionableCapabilityAction> CommissionableCapabilityInstance::commissionableAction(
    const std::shared_ptr<ICapabilityAction>& action, const char* where) const {
    auto commissionable = std::dynamic_pointer_cast<ICommissionableCapabilityAction>(action);
    if (!commissionable) {
        mLogger.e("%s:event=NoCommissionableAction,type=%s", HANDLE_MESSAGE, where);
    }
    return commissionable;
}

void CommissionableCapabilityInstance::handleAction(const std::shared_ptr<ActionInternalMessageCtx>& request) {
    if (!request) {
        return;
    }
    if (request->action != CommissionableCapability::kReportCommissioningInformation) {
        mLogger.w("%s:event=InvalidAction,type=kMsgAction,action=%s", HANDLE_MESSAGE, request->action.c_str());
        return;
    }
    mLogger.i("reportCommissioningInformation");
    // Whatever the adapter says now, the request waits for its callback or
    // for the response time-out.
    if (const auto action = commissionableAction(getCapAction(), "kMsgAction")) {
        action->reportCommissioningInformation(request->context);
    }
}

void CommissionableCapabilityInstance::handleSuccess(
    const std::shared_ptr<CommissionableCapActionSuccessParams>& success) {
    if (!success || !onActionResponseHelper(success->context, true)) {
        return;
    }
    const auto palloxContext = getPalloxActionContext(success->context);
    if (const auto router = palloxContext->getResponse()) {
        router->resolve(*constructResponsePayload(success->manualPairingCode, success->expirationTimestamp));
    }
    removeFromPending(success->context, palloxContext);
}

void CommissionableCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    switch (message->what) {
        case kMsgAction:
            handleAction(std::static_pointer_cast<ActionInternalMessageCtx>(message->payload));
            return;
        case kMsgClose: {
            const auto reason = std::static_pointer_cast<Capability::CloseReason>(message->payload);
            handleClose(reason ? *reason : Capability::CLOSE_REASON_UNSPECIFIED);
            return;
        }
        case kMsgInitialize: {
            const auto action = std::static_pointer_cast<ICapabilityAction>(message->payload);
            CapabilityInstance::handleMessage(std::move(message));
            if (const auto commissionable = commissionableAction(action, "kMsgInitialize")) {
                commissionable->registerCommissionableCapabilityCallback(this);
            }
            return;
        }
        case kMsgActionSuccess:
            handleSuccess(std::static_pointer_cast<CommissionableCapActionSuccessParams>(message->payload));
            return;
        case kMsgActionFailure: {
            const auto failure = std::static_pointer_cast<CommissionableCapActionFailureParams>(message->payload);
            if (failure) {
                onActionFailureHelper(failure->context, failure->reason);
            }
            return;
        }
        default:
            CapabilityInstance::handleMessage(std::move(message));
            return;
    }
}

}  // namespace smarthome
