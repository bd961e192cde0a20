// A report-state request of the endpoint-health capability: fresh values
// from the hub's health monitor and the device's battery object, merged
// into the health once every asked part has answered.
#include <chrono>

#include "EndpointHealthSupport.h"
#include "hearthbase/JSONUtil.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/OutreachProtocol.h"
#include "traitkit/EndpointHealthCapabilityImpl.h"

namespace smarthome {

namespace {

namespace bus = pallox::outreach;
using endpointhealth::HandlerGate;
using Session = EndpointHealthCapabilityImpl::ReportStateSession;

constexpr char CORE_PREFIX[] = "core.";
constexpr char CONNECTIVITY_CHECK[] = "ConnectivityCheck";
constexpr char REPORT_STATE[] = "ReportState";
constexpr char ENDPOINT_ID_KEY[] = "endpointId";
constexpr char EXECUTE[] = "execute";  // the word of its log lines

}  // namespace

std::mutex Session::sMutex;

// Answers one request of a session; holds the session while the request is
// out (the bus holds this only weakly).
class Session::ResponseHandlerImpl : public bus::api::IResponseHandler {
public:
    ResponseHandlerImpl(std::shared_ptr<Session> session, std::string name)
            : mSession(std::move(session)), mName(std::move(name)) {}

    void onResolve(const bus::ObjectDictionary& result, bus::TimePoint /*time*/) override {
        const std::string data = JSONUtil::getStringForJSON(result.getJSONValue());
        mLogger.d("%s:event=ResponseResolved, data=%s", __func__, data.c_str());
        mSession->updateAttrResponse(mName, true, std::string(), data);
    }
    void onReject(const bus::OutreachError& error, bus::TimePoint /*time*/) override {
        mLogger.i("%s:event=ResponseRejected, errName=%s, errMsg=%s", __func__, error.getName().c_str(),
                  error.getMessage().c_str());
        mSession->updateAttrResponse(mName, false, error.getName() + "_" + error.getMessage(), std::string());
    }

private:
    const std::shared_ptr<Session> mSession;
    const std::string mName;
    CapSmartHomeLogger mLogger{endpointhealth::kLogTag};
};

Session::ReportStateSession(std::shared_ptr<CapActionContext> context,
                            std::shared_ptr<ConnectivityAttribute> connectivity,
                            std::shared_ptr<BatteryStateAttribute> battery, std::shared_ptr<HandlerGate> gate,
                            std::shared_ptr<bus::api::ILeaf> leaf,
                            std::shared_ptr<EndpointHealthCapabilityInstance> instance,
                            std::shared_ptr<bus::api::ContainerSubscriptions> subscriptions)
        : mContext(std::move(context)),
          mConnectivity(std::move(connectivity)),
          mBattery(std::move(battery)),
          mGate(std::move(gate)),
          mLeaf(std::move(leaf)),
          mInstance(std::move(instance)),
          mSubscriptions(std::move(subscriptions)) {
    mExpected = (mConnectivity && mConnectivity->isRetrievable ? 1 : 0) + (mBattery && mBattery->isRetrievable ? 1 : 0);
}

std::shared_ptr<Session::ResponseHandlerImpl> Session::makeHandler(const std::string& name) {
    return std::make_shared<ResponseHandlerImpl>(shared_from_this(), name);
}

bool Session::execute() {
    const bool sent = sendRequests();
    // Only the sending needs them; an open session holds no instance.
    mLeaf.reset();
    mInstance.reset();
    mSubscriptions.reset();
    return sent;
}

bool Session::sendRequests() {
    if (mExpected == 0) {
        mLogger.w("%s:event=RequestFailed, reason=NoRetrievableAttributes", EXECUTE);
        return false;
    }
    if (mConnectivity && mConnectivity->isRetrievable) {
        const auto hub = mSubscriptions && mLeaf
                             ? mSubscriptions->getContainerSubscriptionByLabel(CORE_PREFIX + mLeaf->getBridgeId())
                             : nullptr;
        const auto monitor = EndpointHealthCapabilityImpl::getCapability(
            Capability::toNameSpace(Capability::Name::HealthMonitorCapability), hub);
        if (!monitor) {
            mLogger.e("%s:healthMonitorCapNotReady", EXECUTE);
            return false;
        }
        mLogger.i("%s:ConnAttr, event=makingRequest", EXECUTE);
        auto handler = makeHandler(EndpointHealth::kConnectivityName);
        {
            std::lock_guard<std::mutex> lock(sMutex);
            mConnectivityHandler = handler;
        }
        bus::ObjectDictionary arguments;
        auto& allocator = arguments.getAllocator();
        const std::string endpoint = mInstance ? mInstance->getLabel() : std::string();
        arguments.getJSONValue().AddMember(JsonValue(ENDPOINT_ID_KEY, allocator), jsonString(endpoint, allocator),
                                           allocator);
        monitor->request(CONNECTIVITY_CHECK, arguments, std::chrono::steady_clock::now(), bus::Cause::NO_CAUSE,
                         handler);
    }
    if (mBattery && mBattery->isRetrievable) {
        if (!mBattery->capability) {
            mLogger.e("%s:event=BatteryStateCapNotReady", EXECUTE);
            return false;
        }
        mLogger.i("%s:BatteryAttr, event=makingRequest", EXECUTE);
        auto handler = makeHandler(EndpointHealth::kBatteryStateName);
        {
            std::lock_guard<std::mutex> lock(sMutex);
            mBatteryHandler = handler;
        }
        mBattery->capability->request(REPORT_STATE, bus::ObjectDictionary(), std::chrono::steady_clock::now(),
                                      bus::Cause::NO_CAUSE, handler);
    }
    return true;
}

void Session::updateAttrResponse(const std::string& name, bool success, const std::string& error,
                                 const std::string& data) {
    std::lock_guard<std::mutex> lock(sMutex);
    if (!success) {
        mAllSucceeded = false;
        mError = error;
    }
    mAnswers.emplace(name, data);
    if (mAnswers.size() != mExpected) {
        return;
    }
    mLogger.i("%s:reason=gotResponseFromEachAttribute, event=sendingReportStateResponseMsg", __func__);
    if (!mGate->send(HandlerGate::message(EndpointHealthCapabilityImpl::kMsgReportStateResponse, mContext))) {
        mLogger.e("%s:FailedToSendReportStateResponse", __func__);
    }
    // The bus holds the handler being called until it returns.
    mConnectivityHandler.reset();
    mBatteryHandler.reset();
}

void Session::release() {
    std::shared_ptr<ResponseHandlerImpl> connectivity;
    std::shared_ptr<ResponseHandlerImpl> battery;
    {
        std::lock_guard<std::mutex> lock(sMutex);
        connectivity.swap(mConnectivityHandler);
        battery.swap(mBatteryHandler);
    }
    // Dropped outside the lock: the last one takes this session with it.
}

bool Session::allSucceeded() const {
    std::lock_guard<std::mutex> lock(sMutex);
    return mAllSucceeded;
}

std::string Session::errorText() const {
    std::lock_guard<std::mutex> lock(sMutex);
    return mError;
}

std::map<std::string, std::string> Session::answers() const {
    std::lock_guard<std::mutex> lock(sMutex);
    return mAnswers;
}

void EndpointHealthCapabilityImpl::handleReportStateRequest(const std::shared_ptr<CapActionContext>& context) {
    auto session = std::make_shared<ReportStateSession>(context, mConnectivityAttribute, mBatteryStateAttribute,
                                                        mGate, mLeaf, mEndpointHealthCI, mContainerSubscriptions);
    if (!session->execute()) {
        mLogger.e("%s:event=FailedToExecuteRequest", __func__);
        context->ack(false, Capability::ACK_SRC_LOCAL);
        sendActionFailureResponse(context, Capability::ErrorResponse::ENDPOINT_UNREACHABLE);
        session->release();
        return;
    }
    mLogger.i("%s:event=RequestInProgress", __func__);
    context->ack(true, Capability::ACK_SRC_LOCAL);
    mReportStateSessions.emplace(context, session);
}

void EndpointHealthCapabilityImpl::handleReportStateResponse(const std::shared_ptr<CapActionContext>& context) {
    const auto found = mReportStateSessions.find(context);
    if (found == mReportStateSessions.end()) {
        mLogger.w("%s:event=FailedToSendResponse, reason=RequestInvalidated", __func__);
        return;
    }
    const auto session = found->second;
    mReportStateSessions.erase(found);
    if (!session->allSucceeded()) {
        mLogger.e("%s:reason=%s", __func__, session->errorText().c_str());
        sendActionFailureResponse(context, Capability::ErrorResponse::ENDPOINT_UNREACHABLE);
        return;
    }
    mLogger.i("%s:overallStatus=OK", __func__);
    bool succeeded = true;
    for (const auto& answer : session->answers()) {
        if (answer.first == EndpointHealth::kConnectivityName) {
            handleConnectivityStateUpdate(context, true);
        } else if (answer.first == EndpointHealth::kBatteryStateName) {
            if (!handleBatteryStateUpdate(context, answer.second)) {
                succeeded = false;
                break;
            }
        } else {
            mLogger.w("%s:event=UnknownAttribute, name=%s", __func__, answer.first.c_str());
        }
    }
    if (succeeded) {
        sendActionSuccessResponse(context, mHealth);
    } else {
        sendActionFailureResponse(context, Capability::ErrorResponse::INTERNAL_ERROR);
    }
}

}  // namespace smarthome
