// The cloud discovery executor's device address reports: a change report
// whenever the interfaces change, and one every hour.
#include "CloudDiscoveryExecutor.h"
#include "DremlDGlobals.h"
#include "dreml/JSONUtil.h"

namespace devicefw {
namespace dreml {

namespace {

constexpr int32_t kRetryIntervalMs = 30000;
constexpr uint16_t kMaxRetries = 5;
constexpr int64_t kPeriodMs = 3600000;
constexpr char kConnectivity[] = "Orlin.EndpointConnectivity";
constexpr char kProperty[] = "networkInterfaces";

const DremlLogger& log() { return gCloudDiscExecutorLogger; }

}  // namespace

DremlStatus CloudDiscoveryExecutor::processPublishDeviceAddrRequest(std::shared_ptr<NetworkInterfaces> interfaces,
                                                                    bool isPendingUpdate) {
    const char* fn = "processPublishDeviceAddrRequest";
    log().d("%s:msg=processPublishDeviceAddrRequest", fn);
    if (canSendEvent() != 0) {
        mPendingDeviceAddrUpdate->set(true);
        mDeviceInterfaces = interfaces;
        return port::dreml::DREML_STATUS_OK;
    }
    rapidjson::Document capability;
    DremlStatus status = mHelper->createEndpointConnectivityCapability(capability);
    if (status != 0) {
        log().e("%s:msg=failedToCreateEndpointConnectivityCapability, error=%d", fn, status);
        return status;
    }
    bool same = false;
    bool exists = false;
    status = hasPersistedCapability(kConnectivity, "", capability, same, exists);
    if (status != 0) {
        log().e("%s:msg=failedToCheckPersistedEndptConnCap, error=%d", fn, status);
        same = false;
    }
    if (!same) {
        log().d("%s:msg=endpointConnectivityCapabilityNotYetPublished", fn);
        mDeviceInterfaces = interfaces;
        return port::dreml::DREML_STATUS_OK;
    }
    rapidjson::Document property;
    status = mHelper->createEndpointConnectivityPSU(interfaces ? *interfaces : NetworkInterfaces(), property);
    if (status != 0) {
        log().e("%s:msg=failedToCreatePropValPayload, error=%d", fn, status);
        return status;
    }
    status = hasPersistedCapPropVal(kConnectivity, "", kProperty, property, same);
    if (status != 0) {
        log().e("%s:msg=failedToCheckPersistedEndptConnPSU, error=%d", fn, status);
        same = false;
    }
    if (same) {
        log().i("%s:msg=deviceAddrAlreadyAdvertised", fn);
    } else {
        log().d("%s:msg=schedulingEndptConnPSU", fn);
        auto request = std::make_shared<RetryableRequest>(kEndptConnPSU, interfaces, kRetryIntervalMs, kMaxRetries);
        mHandler->removeMessages(kEndptConnPSU);  // only the newest addresses wait
        sendRequest(kEndptConnPSU, request);
    }
    if (!mDeviceInterfaces || mDeviceInterfaces->empty() || isPendingUpdate) {
        log().d("%s:startSendingPeriodicPSU", fn);
        startPeriodicPSU(orlincomm::OrlinEventResult(1, false));
    }
    mDeviceInterfaces = interfaces;
    return port::dreml::DREML_STATUS_OK;
}

DremlStatus CloudDiscoveryExecutor::handleEndptConnPSU(std::shared_ptr<RetryableRequest> request) {
    const char* fn = "handleEndptConnPSU";
    log().d("%s:msg=publishEndptConnPSU", fn);
    auto interfaces = std::static_pointer_cast<NetworkInterfaces>(request->getContext());
    rapidjson::Document report;
    DremlStatus status = mV3Helper->createChangeReportPayload("Discovery_", report);
    if (status != 0) {
        log().e("%s:msg=failedTocreatePSUPayload, error=%d", fn, status);
        return status;
    }
    rapidjson::Document property;
    status = mHelper->createEndpointConnectivityPSU(interfaces ? *interfaces : NetworkInterfaces(), property);
    if (status != 0) {
        log().e("%s:msg=failedToCreatePropValPayload, error=%d", fn, status);
        return status;
    }
    const std::string text = mV3Helper->getPropertyText(property);
    if (text.empty()) {
        log().e("%s:msg=failedToCreatePropValPayloadStr", fn);
        return port::dreml::DREML_STATUS_EFATAL;
    }
    const CapPropertyValueRecord record(kConnectivity, kProperty, text);
    mV3Helper->addProperty(report, property, kConnectivity);
    const std::string reportText = JSONUtil::getStringForJSON(report);
    if (reportText.empty()) {
        log().e("%s:msg=failedTocreatePSUPayloadStr", fn);
        return port::dreml::DREML_STATUS_EFATAL;
    }
    std::string endpointId;
    status = mHelper->getEndpointId(endpointId);
    if (status != 0) {
        log().e("%s:msg=failedToGetEndpointId", fn);
        return status;
    }
    const auto event = makeEvent("Orlin", "ChangeReport", reportText, "3", endpointId);
    auto onResult = postResult(
        [this, request, record](orlincomm::OrlinEventResult result) { endptConnPSUResult(result, request, record); });
    if (!mOrlinComm.sendEvent(event, onResult)) {
        log().e("%s:msg=failedToPublishEndpointConnPSU", fn);
        count("MetricPSUFailed", {{"CapName", "EndpointConn"}, {"FailureCause", "FailedToSubmitEvent"}});
        return port::dreml::DREML_STATUS_EFATAL;
    }
    return port::dreml::DREML_STATUS_OK;
}

void CloudDiscoveryExecutor::endptConnPSUResult(const orlincomm::OrlinEventResult& result,
                                                std::shared_ptr<RetryableRequest> request,
                                                const CapPropertyValueRecord& record) {
    log().i("%s:msg=processingEndptConnPSUResult", "operator()");
    ResultRules rules;
    rules.dimensions = {{"CapName", "EndpointConn"}};
    rules.successCounter = "MetricPSUSuccess";
    rules.failureCounter = "MetricPSUFailed";
    rules.onSuccess = [this, record] {
        log().i("%s:msg=publishEndptConnPSUSuccess", "operator()");
        const int32_t status = mDatabase->addOrUpdateCapabilityPropertyValue(record);
        if (status != 0) {
            log().e("%s:msg=failedToPersistEndptConnPSU, error=%d", "operator()", status);
        }
    };
    rules.retry = [this, request] { sendRequest(kEndptConnPSU, request, request->getRetryInterval().count()); };
    rules.logRetry = [](DremlStatus lastErr, uint16_t number) {
        log().i("%s:msg=retryPublishEndptConnPSU, error=%d, enqueuedRetryNumber=%u", "operator()", lastErr, number);
    };
    rules.onFailure = [](DremlStatus lastErr, bool exhausted) {
        if (exhausted) {
            log().e("%s:msg=failedToPublishEndptConnPSU, lastErr=%d, cause=maxRetriesAttempted", "operator()",
                    lastErr);
        } else {
            log().e("%s:msg=failedToPublishEndptConnPSU, cause=nonRetryableFailure, error=%d", "operator()", lastErr);
        }
    };
    processResult(result, *request, rules);
}

void CloudDiscoveryExecutor::startPeriodicPSU(const orlincomm::OrlinEventResult& last) {
    mHandler->removeCallbacks(kPeriodicRunnable);
    mHandler->postDelayed([this, last] { periodicRunnable(last); }, kPeriodicRunnable, kPeriodMs);
}

void CloudDiscoveryExecutor::periodicRunnable(const orlincomm::OrlinEventResult& last) {
    const char* fn = "operator()";
    const DremlStatus previous = OrlinCommUtils::toDremlStatus(last);
    if (previous != 0) {
        log().e("%s:msg=failedToPublishPeriodicEndptConnPSU, error=%d", fn, previous);
    }
    std::string endpointId;
    DremlStatus status = mHelper->getEndpointId(endpointId);
    if (status != 0) {
        log().e("%s:msg=failedToGetEndpointId, error=%d", fn, status);
        return;
    }
    rapidjson::Document report;
    status = mV3Helper->createChangeReportPayload("Discovery_", "PERIODIC_POLL", report);
    if (status != 0) {
        log().e("%s:msg=failedTocreatePSUPayload, error=%d", fn, status);
        return;
    }
    rapidjson::Document property;
    status = mHelper->createEndpointConnectivityPSU(mDeviceInterfaces ? *mDeviceInterfaces : NetworkInterfaces(),
                                                    property);
    if (status != 0) {
        log().e("%s:msg=failedToCreatePropValPayload, error=%d", fn, status);
        return;
    }
    mV3Helper->addProperty(report, property, kConnectivity);
    const std::string text = JSONUtil::getStringForJSON(report);
    if (text.empty()) {
        log().e("%s:msg=failedTocreatePSUPayloadStr", fn);
        return;
    }
    const auto event = makeEvent("Orlin", "ChangeReport", text, "3", endpointId);
    log().d("%s:msg=schedulingNextPeriodicEndptConnPSU", fn);
    // The next run is armed by this one's result, through the handler.
    auto onResult = postResult([this](orlincomm::OrlinEventResult result) { startPeriodicPSU(result); });
    if (!mOrlinComm.sendEvent(event, onResult)) {
        log().e("%s:msg=failedToPublishPeriodicEndptConnPSU", fn);
        count("MetricPSUFailed", {{"CapName", "EndpointConn"}, {"FailureCause", "FailedToSubmitEvent"}});
    }
}

}  // namespace dreml
}  // namespace devicefw
