// The cloud discovery executor's endpoint registration and its endpoint
// information report.
#include "CloudDiscoveryExecutor.h"
#include "DremlDGlobals.h"
#include "dreml/JSONUtil.h"

namespace devicefw {
namespace dreml {

namespace {

constexpr int64_t kRegistrationRetryMs = 60000;
constexpr int32_t kRetryIntervalMs = 30000;
constexpr uint16_t kMaxRetries = 5;
constexpr char kHealth[] = "Orlin.EndpointHealth";
constexpr char kConnectivity[] = "Orlin.EndpointConnectivity";

const DremlLogger& log() { return gCloudDiscExecutorLogger; }

}  // namespace

void CloudDiscoveryExecutor::scheduleEndpointRegistration(bool immediate) {
    if (immediate) {
        mHandler->removeCallbacks(kRegistrationRunnable);
    }
    if (mHandler->hasRunnables(kRegistrationRunnable)) {
        return;
    }
    mHandler->postDelayed([this] { registrationRunnable(); }, kRegistrationRunnable,
                          immediate ? 0 : kRegistrationRetryMs);
}

void CloudDiscoveryExecutor::registrationRunnable() {
    const char* fn = "operator()";
    mHandler->removeCallbacks(kRegistrationRunnable);
    std::string endpointId;
    std::vector<orlincomm::CapabilityConfig> capabilities;
    std::vector<orlincomm::DirectiveConfig> directives;
    std::string defaultText;
    std::shared_ptr<orlincomm::OrlinEvent> event;
    bool defaultAdded = false;
    const DremlStatus status =
        getEndpointRegistrationInfo(endpointId, capabilities, directives, defaultText, event, defaultAdded);
    if (status != 0) {
        log().e("%s:msg=endptRegFailed, reason=failedToCreateEndptRegInfo, error=%d", fn, status);
        mEndpointRegistered->set(false);
        return;
    }
    const orlincomm::EndpointConfig config(endpointId, capabilities);
    log().i("%s:msg=attemptingEndpointRegistration", fn);
    auto handler = mHandler;
    auto onRegistered = [this, handler, defaultAdded, defaultText](orlincomm::OrlinEventResult result,
                                                                    std::string id) {
        handler->post([this, result, id, defaultAdded, defaultText] {
            onRegistration(result, id, defaultAdded, defaultText);
        });
    };
    auto onDirective = [this, handler](orlincomm::OrlinDirective directive) {
        handler->post([this, directive] { this->onDirective(directive); });
    };
    if (!mOrlinComm.registerEndpoint(*event, config, directives, onRegistered, onDirective)) {
        log().e("%s:msg=failedToSubmitEndpointRegistration, action=schedulingRegisterRetry", fn);
        mEndpointRegistered->set(false);
        scheduleEndpointRegistration(false);
    }
}

DremlStatus CloudDiscoveryExecutor::getEndpointRegistrationInfo(
    std::string& endpointId, std::vector<orlincomm::CapabilityConfig>& capabilities,
    std::vector<orlincomm::DirectiveConfig>& directives, std::string& defaultText,
    std::shared_ptr<orlincomm::OrlinEvent>& event, bool& defaultAdded) {
    const char* fn = "getEndpointRegistrationInfo";
    DremlStatus status = mHelper->getEndpointId(endpointId);
    if (status != 0) {
        log().e("%s:msg=failedToGetEndptId, error=%d", fn, status);
        return status;
    }
    std::vector<CapabilityRecord> persisted;
    status = static_cast<DremlStatus>(mDatabase->getAllCapabilities(persisted));
    if (status != 0) {
        log().e("%s:msg=failedToGetPersistedCaps, error=%d", fn, status);
        return status;
    }
    rapidjson::Document payload;
    status = constructLatestProactiveDiscoveryPayload(payload);
    if (status != 0) {
        log().e("%s:msg=failedToConstructLatestProactiveDiscoveryPayload, error=%d", fn, status);
        return status;
    }
    bool hasHealth = false;
    for (const auto& record : persisted) {
        hasHealth = hasHealth || record.getCapabilityName() == kHealth;
        rapidjson::Document doc;
        JSONUtil::parseIntoDoc(doc, record.getDiscoveryPayload().c_str());
        auto config = OrlinCommUtils::createCapabilityConfig(doc, status);
        if (status != 0 || !config) {
            log().e("%s:msg=failedToCreateCapabilityConfig, error=%d", fn, status);
            return status != 0 ? status : port::dreml::DREML_STATUS_EFATAL;
        }
        capabilities.push_back(*config);
    }
    if (!hasHealth) {
        log().d("%s:Adding default capability", fn);
        rapidjson::Document capability;
        status = mV3Helper->createDefaultCapability(capability);
        if (status != 0) {
            log().e("%s:msg=failedToCreateDefaultCap, error=%d", fn, status);
            return status;
        }
        auto config = OrlinCommUtils::createCapabilityConfig(capability, status);
        if (status != 0 || !config) {
            log().e("%s:msg=failedToCreateCapabilityConfig, error=%d", fn, status);
            return status != 0 ? status : port::dreml::DREML_STATUS_EFATAL;
        }
        capabilities.push_back(*config);
        defaultAdded = true;
        defaultText = JSONUtil::getStringForJSON(capability);
        if (defaultText.empty()) {
            log().e("%s:msg=failedToCreateDefaultCapStr", fn);
            return port::dreml::DREML_STATUS_EFATAL;
        }
        mV3Helper->addCapability(payload, capability, kHealth);
    }
    const std::string text = JSONUtil::getStringForJSON(payload);
    if (text.empty()) {
        log().e("%s:msg=failedToCreatelatestCapsStr", fn);
        return port::dreml::DREML_STATUS_EFATAL;
    }
    event = std::make_shared<orlincomm::OrlinEvent>(
        makeEvent("Orlin.Discovery", "AddOrUpdateReport", text, "payloadVersion", endpointId));
    orlincomm::DirectiveConfig directive("Orlin.DREML.Discovery", "LocalServiceReport");
    directive.setEndpointId(endpointId);
    directives.push_back(directive);
    return port::dreml::DREML_STATUS_OK;
}

DremlStatus CloudDiscoveryExecutor::constructLatestProactiveDiscoveryPayload(rapidjson::Document& doc) {
    const char* fn = "constructLatestProactiveDiscoveryPayload";
    std::vector<CapabilityRecord> persisted;
    DremlStatus status = static_cast<DremlStatus>(mDatabase->getAllCapabilities(persisted));
    if (status != 0) {
        log().e("%s:msg=failedToGetOtherPersistedCaps, error=%d", fn, status);
        return status;
    }
    status = mV3Helper->createDiscoveryPayload("Discovery_", "", doc);
    if (status != 0) {
        log().e("%s:msg=failedToCreateDiscPayload, error=%d", fn, status);
        return status;
    }
    for (const auto& record : persisted) {
        rapidjson::Document capability;
        if (!JSONUtil::parseIntoDoc(capability, record.getDiscoveryPayload().c_str())) {
            log().e("%s:msg=failedToParseCapDoc, cap=%s, instance=%s", fn, record.getCapabilityName().c_str(),
                    record.getInstanceName().c_str());
            return port::dreml::DREML_STATUS_EFATAL;
        }
        mV3Helper->addCapability(doc, capability, record.getCapabilityName());
    }
    return port::dreml::DREML_STATUS_OK;
}

void CloudDiscoveryExecutor::onRegistration(const orlincomm::OrlinEventResult& result, const std::string& endpointId,
                                            bool defaultAdded, const std::string& defaultText) {
    const char* fn = "operator()";
    log().i("%s:msg=recvdEndpointRegistrationCallback, result=%d, endpointId=%s", fn, result.resultCode,
            log().obfuscateEndptId(endpointId).c_str());
    bool registered = false;
    {
        std::lock_guard<std::mutex> lock(mEndpointRegistered->mutex);
        registered = OrlinCommUtils::toDremlStatus(result) == 0;
        mEndpointRegistered->value = registered;
        if (registered && defaultAdded) {
            log().d("%s:Persisting default capability", fn);
            if (mDatabase->addOrUpdateCapability(CapabilityRecord(kHealth, "", defaultText)) != 0) {
                log().e("%s:msg=failedToPersistDefaultCap", fn);
            }
        }
    }
    if (!registered) {
        scheduleEndpointRegistration(false);
        return;
    }
    mHandler->post([this] { endpointInfoCheck(); });
    checkAndPublishPendingDeviceAddressChange();
}

void CloudDiscoveryExecutor::endpointInfoCheck() {
    const char* fn = "operator()";
    rapidjson::Document capability;
    DremlStatus status = mHelper->createEndpointConnectivityCapability(capability);
    if (status != 0) {
        log().e("%s:msg=failedToCreateEndpointConnectivityCapability, error=%d", fn, status);
        return;
    }
    bool same = false;
    bool exists = false;
    status = hasPersistedCapability(kConnectivity, "", capability, same, exists);
    if (status != 0) {
        log().e("%s:msg=failedToCheckPersistedEndptConnCap, error=%d", fn, status);
    }
    if (!same) {
        return;  // first published with the first local service
    }
    std::string endpointId, endpointData;
    status = mHelper->getDiscoveryEndpointInfo(endpointId, endpointData);
    if (status != 0) {
        log().e("%s:msg=failedToGetEndpointInfo, error=%d", fn, status);
        return;
    }
    const EndpointInfoRecord record(endpointId, endpointData);
    bool stored = false;
    status = static_cast<DremlStatus>(mDatabase->hasEndpointInfo(record, stored));
    if (status != 0) {
        log().e("%s:msg=failedToCheckPersistedEndpointInfo, error=%d", fn, status);
        stored = false;
    }
    if (stored) {
        log().d("%s:msg=EndpointInfoAlreadyPersisted", fn);
        return;
    }
    log().w("%s:msg=EndpointInfoNotPersisted", fn);
    auto request =
        std::make_shared<RetryableRequest>(std::make_shared<EndpointInfoRecord>(record), kRetryIntervalMs, kMaxRetries);
    log().d("%s:msg=schedulingProactiveDiscoveryWithCurrentCapabilities", fn);
    mHandler->post([this, request] { endpointInfoReport(request); });
}

void CloudDiscoveryExecutor::endpointInfoReport(std::shared_ptr<RetryableRequest> request) {
    const char* fn = "operator()";
    rapidjson::Document payload;
    DremlStatus status = constructLatestProactiveDiscoveryPayload(payload);
    if (status != 0) {
        log().e("%s:msg=failedToConstructLatestProactiveDiscoveryPayload, error=%d", fn, status);
        return;
    }
    const std::string text = JSONUtil::getStringForJSON(payload);
    if (text.empty()) {
        log().e("%s:msg=failedToCreatelatestCapsStr", fn);
        return;
    }
    std::string endpointId;
    status = mHelper->getEndpointId(endpointId);
    if (status != 0) {
        log().e("%s:msg=failedToGetEndpointID, error=%d", fn, status);
        return;
    }
    log().i("%s:msg=attemptingPublishEndpointInfoPD", fn);
    const auto event = makeEvent("Orlin.Discovery", "AddOrUpdateReport", text, "payloadVersion", endpointId);
    auto onResult = postResult([this, request](orlincomm::OrlinEventResult result) {
        auto record = std::static_pointer_cast<EndpointInfoRecord>(request->getContext());
        ResultRules rules;
        rules.dimensions = {{"CapName", "EndpointInfo"}};
        rules.successCounter = "MetricProactiveDiscSuccess";
        rules.failureCounter = "MetricProactiveDiscFailed";
        rules.onSuccess = [this, record] {
            log().i("%s:msg=publishEndpointInfoPDSuccess", "operator()");
            const int32_t stored = mDatabase->addOrUpdateEndpointInfo(*record);
            if (stored != 0) {
                log().e("%s:msg=failedToPersistEndpointInfo, error=%d", "operator()", stored);
            }
        };
        rules.retry = [this, request] {
            const auto delay = request->getRetryInterval().count();
            mHandler->postDelayed([this, request] { endpointInfoReport(request); }, delay);
        };
        rules.logRetry = [](DremlStatus lastErr, uint16_t number) {
            log().i("%s:msg=retryPublishEndpointInfoPD, error=%d, enqueuedRetryNumber=%u", "operator()", lastErr,
                    number);
        };
        rules.onFailure = [](DremlStatus lastErr, bool exhausted) {
            if (exhausted) {
                log().e("%s:msg=failedToPublishEndpointInfoPD, lastErr=%d, cause=maxRetriesAttempted", "operator()",
                        lastErr);
            } else {
                log().e("%s:msg=failedToPublishEndpointInfoPD, cause=nonRetryableFailure, error=%d", "operator()",
                        lastErr);
            }
        };
        processResult(result, *request, rules);
    });
    if (!mOrlinComm.updateEndpoint(event, nullptr, onResult)) {
        log().e("%s:msg=failedToSubmitEndpointInfoPD", fn);
        count("MetricProactiveDiscFailed", {{"CapName", "EndpointInfo"}, {"FailureCause", "FailedToSubmitEvent"}});
    }
}

}  // namespace dreml
}  // namespace devicefw
