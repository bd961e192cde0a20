// The cloud discovery executor's local service advertisement: a new or
// changed service goes out as a capability of the endpoint, then as its two
// property states; what the cloud accepted is persisted.
#include "CloudDiscoveryExecutor.h"
#include "DremlDGlobals.h"
#include "dreml/JSONUtil.h"

namespace devicefw {
namespace dreml {

namespace {

constexpr int32_t kRetryIntervalMs = 30000;
constexpr uint16_t kMaxRetries = 5;
constexpr char kLocalService[] = "Orlin.LocalService";
constexpr char kConnectivity[] = "Orlin.EndpointConnectivity";

const DremlLogger& log() { return gCloudDiscExecutorLogger; }

std::shared_ptr<AdvertiseRequest> advertiseOf(const RetryableRequest& request) {
    return std::static_pointer_cast<AdvertiseRequest>(request.getContext());
}

}  // namespace

DremlStatus CloudDiscoveryExecutor::processAdvertiseRequest(std::shared_ptr<AdvertiseRequest> request) {
    const char* fn = "processAdvertiseRequest";
    const std::string& service = request->serviceName;
    log().d("%s:msg=processAdvertiseRequest, service=%s", fn, service.c_str());
    if (!isDeviceRegistered()) {
        log().e("%s:msg=deviceNotRegistered", fn);
        request->complete(port::dreml::DREML_STATUS_ENOTREG);
        return port::dreml::DREML_STATUS_ENOTREG;
    }
    rapidjson::Document capability;
    DremlStatus status = mHelper->createLocalServiceCapability(service, capability);
    if (status != 0) {
        log().e("%s:msg=failedToCreatelocalServiceCap, error=%d", fn, status);
        request->complete(status);
        return status;
    }
    bool same = false;
    bool exists = false;
    status = hasPersistedCapability(kLocalService, service, capability, same, exists);
    if (status != 0) {
        log().e("%s:msg=failedToCheckPersistedCap, service=%s, error=%d", fn, service.c_str(), status);
        same = false;
    }
    int32_t kind = 0;  // 0: already advertised
    if (!same) {
        kind = kLocalServicePD;
        log().d("%s:msg=schedulingLocalServicePD, service=%s", fn, service.c_str());
    } else {
        std::string endpointId, endpointData;
        status = mHelper->getDiscoveryEndpointInfo(endpointId, endpointData);
        if (status != 0) {
            log().e("%s:msg=failedToGetEndpointInfo", fn);
            return status;
        }
        bool stored = false;
        status = static_cast<DremlStatus>(mDatabase->hasEndpointInfo(EndpointInfoRecord(endpointId, endpointData), stored));
        if (status != 0) {
            log().e("%s:msg=failedToCheckPersistedEndpointInfo, error=%d", fn, status);
            stored = false;
        }
        if (!stored) {
            kind = kLocalServicePD;
            log().d("%s:msg=schedulingLocalServicePD, service=%s", fn, service.c_str());
        }
    }
    if (kind == 0) {
        rapidjson::Document address;
        status = mHelper->createLocalServiceAddressPSU(service, request->builder->getServiceAddress().get(), address);
        if (status != 0) {
            log().e("%s:msg=failedToCreateLocalServiceAddressPSU, error=%d", fn, status);
            request->complete(status);
            return status;
        }
        status = hasPersistedCapPropVal(kLocalService, service, "serviceEndpoints", address, same);
        if (status != 0) {
            log().e("%s:msg=failedToCheckPersistedServiceEndpointPSU, service=%s, error=%d", fn, service.c_str(),
                    status);
            same = false;
        }
        if (same) {
            const std::string& data = request->builder->getServiceData();
            log().d("%s:msg=checkingServiceDataValue, serviceData=%s", fn, data.c_str());
            rapidjson::Document dataDoc;
            status = mHelper->createLocalServiceDataPSU(service, data, dataDoc);
            if (status != 0) {
                log().e("%s:msg=failedToCreateLocalServiceDataPSU, error=%d", fn, status);
                request->complete(status);
                return status;
            }
            status = hasPersistedCapPropVal(kLocalService, service, "serviceData", dataDoc, same);
            if (status != 0) {
                log().e("%s:msg=failedToCheckPersistedServiceDataPSU, service=%s, error=%d", fn, service.c_str(),
                        status);
                same = false;
            }
        }
        if (!same) {
            kind = kLocalServicePSU;
            log().d("%s:msg=schedulingLocalServicePSU, service=%s", fn, service.c_str());
        }
    }
    const DremlStatus canSend = canSendEvent();
    if (kind == 0) {
        log().i("%s:msg=serviceAlreadyAdvertised, service=%s", fn, service.c_str());
        request->complete(port::dreml::DREML_STATUS_OK);
        return port::dreml::DREML_STATUS_OK;
    }
    const bool noInterfaces = !mDeviceInterfaces || mDeviceInterfaces->empty();
    if (canSend != 0 || noInterfaces) {
        log().e("%s:msg=unableToAdvertise, deviceAddress=%p, canSendEventStatus=%d", fn,
                static_cast<void*>(mDeviceInterfaces.get()), canSend);
        const DremlStatus answer = canSend != 0 ? canSend : port::dreml::DREML_STATUS_ENOTCONN;
        request->complete(answer);
        return answer;
    }
    sendRequest(kind, std::make_shared<RetryableRequest>(kind, request, kRetryIntervalMs, kMaxRetries));
    return port::dreml::DREML_STATUS_OK;
}

DremlStatus CloudDiscoveryExecutor::handleLocalServiceProactiveDiscovery(std::shared_ptr<RetryableRequest> request) {
    const char* fn = "handleLocalServiceProactiveDiscovery";
    auto advertise = advertiseOf(*request);
    const std::string& service = advertise->serviceName;
    log().d("%s:msg=advertiseLocalServiceCap, service=%s", fn, service.c_str());
    auto fail = [&](DremlStatus status) {
        advertise->complete(status);
        return status;
    };
    rapidjson::Document capability;
    DremlStatus status = mHelper->createLocalServiceCapability(service, capability);
    if (status != 0) {
        log().e("%s:msg=failedToCreatelocalServiceCap, error=%d", fn, status);
        return fail(status);
    }
    const std::string capabilityText = JSONUtil::getStringForJSON(capability);
    if (capabilityText.empty()) {
        log().e("%s:msg=failedToCreatelocalServiceCapStr, error=%d", fn, port::dreml::DREML_STATUS_EFATAL);
        return fail(port::dreml::DREML_STATUS_EFATAL);
    }
    const CapabilityRecord record(kLocalService, service, capabilityText);
    rapidjson::Document payload;
    status = constructLatestProactiveDiscoveryPayload(record, payload);
    if (status != 0) {
        log().e("%s:msg=failedToConstructLatestProactiveDiscoveryPayload, error=%d", fn, status);
        return fail(status);
    }
    const std::string payloadText = JSONUtil::getStringForJSON(payload);
    if (payloadText.empty()) {
        log().e("%s:msg=failedToCreatelatestCapsStr", fn);
        return fail(port::dreml::DREML_STATUS_EFATAL);
    }
    std::string endpointId;
    status = mHelper->getEndpointId(endpointId);
    if (status != 0) {
        log().e("%s:msg=failedToGetEndpointID, error=%d", fn, status);
        return fail(status);
    }
    auto modification = std::make_shared<orlincomm::EndptModificationData>(endpointId);
    status = constructEndptModificationData(capability, *modification);
    if (status != 0) {
        log().e("%s:msg=failedToConstructEndptModificationData, error=%d", fn, status);
        return fail(status);
    }
    log().i("%s:msg=attemptingPublishLocalServicePD", fn);
    const auto event = makeEvent("Orlin.Discovery", "AddOrUpdateReport", payloadText, "payloadVersion", endpointId);
    auto onResult = postResult([this, request, record](orlincomm::OrlinEventResult result) {
        localServicePDResult(result, request, record);
    });
    if (!mOrlinComm.updateEndpoint(event, modification, onResult)) {
        log().e("%s:msg=failedToSubmitLocalServicePD", fn);
        count("MetricProactiveDiscFailed",
              {{"CapName", "LocalService"}, {"ServiceName", service}, {"FailureCause", "FailedToSubmitEvent"}});
        advertise->complete(port::dreml::DREML_STATUS_EFATAL);
    }
    return port::dreml::DREML_STATUS_OK;
}

DremlStatus CloudDiscoveryExecutor::constructLatestProactiveDiscoveryPayload(const CapabilityRecord& record,
                                                                             rapidjson::Document& doc) {
    const char* fn = "constructLatestProactiveDiscoveryPayload";
    std::vector<CapabilityRecord> others;
    DremlStatus status = static_cast<DremlStatus>(mDatabase->getAllCapabilitiesExcept(record, others));
    if (status != 0) {
        log().e("%s:msg=failedToGetOtherPersistedCaps, error=%d", fn, status);
        return status;
    }
    status = mV3Helper->createDiscoveryPayload("Discovery_", "", doc);
    if (status != 0) {
        log().e("%s:msg=failedToCreateProactiveDiscPayload, error=%d", fn, status);
        return status;
    }
    others.push_back(record);  // the new one last
    for (const auto& each : others) {
        log().d("%s:msg=testToParseCapDoc, cap=%s, instance=%s", fn, each.getCapabilityName().c_str(),
                each.getInstanceName().c_str());
        rapidjson::Document capability;
        if (!JSONUtil::parseIntoDoc(capability, each.getDiscoveryPayload().c_str())) {
            log().e("%s:msg=failedToParseCapDoc, cap=%s, instance=%s", fn, each.getCapabilityName().c_str(),
                    each.getInstanceName().c_str());
            return port::dreml::DREML_STATUS_EFATAL;
        }
        mV3Helper->addCapability(doc, capability, each.getCapabilityName());
    }
    rapidjson::Document connectivity;
    status = mHelper->createEndpointConnectivityCapability(connectivity);
    if (status != 0) {
        log().e("%s:msg=failedToCreateEndpointConnectivityCapability, error=%d", fn, status);
        return status;
    }
    bool same = false;
    bool exists = false;
    status = hasPersistedCapability(kConnectivity, "", connectivity, same, exists);
    if (status != 0) {
        log().e("%s:msg=failedToCheckPersistedEndpointConnectivityCapability, error=%d", fn, status);
        return status;
    }
    if (!same) {
        mV3Helper->addCapability(doc, connectivity, kConnectivity);
    }
    return port::dreml::DREML_STATUS_OK;
}

DremlStatus CloudDiscoveryExecutor::constructEndptModificationData(const rapidjson::Document& capability,
                                                                   orlincomm::EndptModificationData& data) {
    const char* fn = "constructEndptModificationData";
    std::vector<orlincomm::CapabilityConfig> toAdd, toUpdate;
    DremlStatus status = port::dreml::DREML_STATUS_OK;
    auto config = OrlinCommUtils::createCapabilityConfig(capability, status);
    if (status != 0 || !config) {
        log().e("%s:msg=failedToCreateCapabilityConfig, error=%d", fn, status);
        return status != 0 ? status : port::dreml::DREML_STATUS_EFATAL;
    }
    bool same = false;
    bool exists = false;
    status = hasPersistedCapability(kLocalService, config->getInstance(), capability, same, exists);
    if (status != 0) {
        log().e("%s:msg=failedToCheckPersistedNewCapability, error=%d", fn, status);
        return status;
    }
    if (!exists) {
        toAdd.push_back(*config);
    } else if (!same) {
        toUpdate.push_back(*config);
    }
    rapidjson::Document connectivity;
    status = mHelper->createEndpointConnectivityCapability(connectivity);
    if (status != 0) {
        log().e("%s:msg=failedToCreateEndpointConnectivityCapability, error=%d", fn, status);
        return status;
    }
    status = hasPersistedCapability(kConnectivity, "", connectivity, same, exists);
    if (status != 0) {
        log().e("%s:msg=failedToCheckPersistedEndpointConnectivityCapability, error=%d", fn, status);
        return status;
    }
    if (!same) {
        auto connectivityConfig = OrlinCommUtils::createCapabilityConfig(connectivity, status);
        if (status != 0 || !connectivityConfig) {
            log().e("%s:msg=failedToCreateCapabilityConfig, error=%d", fn, status);
            return status != 0 ? status : port::dreml::DREML_STATUS_EFATAL;
        }
        (exists ? toUpdate : toAdd).push_back(*connectivityConfig);
    }
    data.setCapabilitiesToAdd(toAdd);
    data.setCapabilitiesToUpdate(toUpdate);
    return port::dreml::DREML_STATUS_OK;
}

CloudDiscoveryExecutor::ResultRules CloudDiscoveryExecutor::localServiceRules(std::shared_ptr<RetryableRequest> request,
                                                                              int32_t what, const char* kind) {
    auto advertise = advertiseOf(*request);
    const std::string service = advertise->serviceName;
    const bool report = what == kLocalServicePD;
    ResultRules rules;
    rules.dimensions = {{"CapName", "LocalService"}, {"ServiceName", service}};
    rules.successCounter = report ? "MetricProactiveDiscSuccess" : "MetricPSUSuccess";
    rules.failureCounter = report ? "MetricProactiveDiscFailed" : "MetricPSUFailed";
    rules.retry = [this, request, what] { sendRequest(what, request, request->getRetryInterval().count()); };
    rules.logRetry = [service, kind](DremlStatus lastErr, uint16_t number) {
        log().i("%s:msg=retryPublishLocalService%s, error=%d, enqueuedRetryNumber=%u, service=%s", "operator()", kind,
                lastErr, number, service.c_str());
    };
    rules.onFailure = [advertise, service, kind](DremlStatus lastErr, bool exhausted) {
        if (exhausted) {
            log().e("%s:msg=failedToPublishLocalService%s, lastErr=%d, cause=maxRetriesAttempted, service=%s",
                    "operator()", kind, lastErr, service.c_str());
        } else {
            log().e("%s:msg=failedToPublishLocalService%s, cause=nonRetryableFailure, error=%d, service=%s",
                    "operator()", kind, lastErr, service.c_str());
        }
        advertise->complete(lastErr);
    };
    return rules;
}

void CloudDiscoveryExecutor::localServicePDResult(const orlincomm::OrlinEventResult& result,
                                                  std::shared_ptr<RetryableRequest> request,
                                                  const CapabilityRecord& record) {
    auto advertise = advertiseOf(*request);
    const std::string service = advertise->serviceName;
    log().i("%s:msg=processingLocalServicePDResult, service=%s", "operator()", service.c_str());
    ResultRules rules = localServiceRules(request, kLocalServicePD, "PD");
    rules.onSuccess = [this, advertise, record, service] {
        const char* fn = "operator()";
        log().i("%s:msg=publishLocalServicePDSuccess, service=%s", fn, service.c_str());
        int32_t status = mDatabase->addOrUpdateCapability(record);
        if (status != 0) {
            log().e("%s:msg=failedToPersistLocalServicePD, error=%d, service=%s", fn, status, service.c_str());
        }
        std::string endpointId, endpointData;
        if (mHelper->getDiscoveryEndpointInfo(endpointId, endpointData) != 0) {
            log().e("%s:msg=failedToGetEndpointInfo", fn);
        } else {
            const EndpointInfoRecord info(endpointId, endpointData);
            bool stored = false;
            status = mDatabase->hasEndpointInfo(info, stored);
            if (status != 0) {
                log().e("%s:msg=failedToCheckPersistedEndpointInfo, error=%d", fn, status);
                stored = false;
            }
            if (!stored) {
                log().d("%s:msg=EndpointInfoHaveNotBeenPersisted", fn);
                status = mDatabase->addOrUpdateEndpointInfo(info);
                if (status != 0) {
                    log().e("%s:msg=failedToPersistEndpointInfo, error=%d", fn, status);
                }
            }
        }
        rapidjson::Document connectivity;
        if (mHelper->createEndpointConnectivityCapability(connectivity) != 0) {
            log().e("%s:msg=failedToCreateEndpointConnectivityCapability, error=%d", fn,
                    port::dreml::DREML_STATUS_EFATAL);
        } else {
            bool same = false;
            bool exists = false;
            status = hasPersistedCapability(kConnectivity, "", connectivity, same, exists);
            if (status != 0) {
                log().e("%s:msg=failedToCheckPersistedEndptConnCap, error=%d", fn, status);
            }
            if (!same) {
                const std::string text = JSONUtil::getStringForJSON(connectivity);
                if (text.empty()) {
                    log().e("%s:msg=failedToCreateEndptConnCapStr", fn);
                } else if (mDatabase->addOrUpdateCapability(CapabilityRecord(kConnectivity, "", text)) != 0) {
                    log().e("%s:msg=failedToPersistEndpointConnectivityCap", fn);
                } else if (mDeviceInterfaces) {
                    log().d("%s:msg=schedulingEndptConnPSU", fn);
                    sendRequest(kEndptConnPSU, std::make_shared<RetryableRequest>(kEndptConnPSU, mDeviceInterfaces,
                                                                                  kRetryIntervalMs, kMaxRetries));
                    log().d("%s:startSendingPeriodicPSU", fn);
                    startPeriodicPSU(orlincomm::OrlinEventResult(1, false));
                }
            }
        }
        sendRequest(kLocalServicePSU,
                    std::make_shared<RetryableRequest>(kLocalServicePSU, advertise, kRetryIntervalMs, kMaxRetries));
    };
    processResult(result, *request, rules);
}

DremlStatus CloudDiscoveryExecutor::handleLocalServicePSU(std::shared_ptr<RetryableRequest> request) {
    const char* fn = "handleLocalServicePSU";
    auto advertise = advertiseOf(*request);
    const std::string& service = advertise->serviceName;
    log().d("%s:msg=advertiseLocalServiceCap, service=%s", fn, service.c_str());
    auto fail = [&](DremlStatus status) {
        advertise->complete(status);
        return status;
    };
    rapidjson::Document report;
    DremlStatus status = mV3Helper->createChangeReportPayload("Discovery_", report);
    if (status != 0) {
        log().e("%s:msg=failedToCreatePSUPayload, error=%d", fn, status);
        return fail(status);
    }
    std::vector<CapPropertyValueRecord> records;
    struct Property {
        const char* name;
        const char* createFailure;
        const char* checkFailure;
        const char* textFailure;
    };
    const Property properties[] = {
        {"serviceEndpoints", "%s:msg=failedToCreateLocalServiceAddressPSU, error=%d",
         "%s:msg=failedToCheckPersistedServiceEndpointPSU, service=%s, error=%d",
         "%s:msg=failedToCreateServiceEndptPayloadStr, error=%d"},
        {"serviceData", "%s:msg=failedToCreateLocalServiceDataPSU, error=%d",
         "%s:msg=failedToCheckPersistedServiceDataPSU, service=%s, error=%d",
         "%s:msg=failedToCreateServiceDataPayloadStr, error=%d"},
    };
    for (const Property& property : properties) {
        rapidjson::Document doc;
        const bool endpoints = &property == &properties[0];
        status = endpoints ? mHelper->createLocalServiceAddressPSU(
                                 service, advertise->builder->getServiceAddress().get(), doc)
                           : mHelper->createLocalServiceDataPSU(service, advertise->builder->getServiceData(), doc);
        if (status != 0) {
            log().e(property.createFailure, fn, status);
            return fail(status);
        }
        bool same = false;
        status = hasPersistedCapPropVal(kLocalService, service, property.name, doc, same);
        if (status != 0) {
            log().e(property.checkFailure, fn, service.c_str(), status);
            same = false;
        }
        if (same) {
            continue;
        }
        const std::string text = mV3Helper->getPropertyText(doc);
        if (text.empty()) {
            log().e(property.textFailure, fn, port::dreml::DREML_STATUS_EFATAL);
            return fail(port::dreml::DREML_STATUS_EFATAL);
        }
        records.emplace_back(kLocalService, service, property.name, text);
        mV3Helper->addProperty(report, doc, kLocalService);
    }
    const std::string reportText = JSONUtil::getStringForJSON(report);
    if (reportText.empty()) {
        log().e("%s:msg=failedToCreatePSUPayloadStr", fn);
        return fail(port::dreml::DREML_STATUS_EFATAL);
    }
    std::string endpointId;
    status = mHelper->getEndpointId(endpointId);
    if (status != 0) {
        log().e("%s:msg=failedToGetEndpointId", fn);
        return fail(status);
    }
    const auto event = makeEvent("Orlin", "ChangeReport", reportText, "3", endpointId);
    auto onResult = postResult([this, request, records](orlincomm::OrlinEventResult result) {
        localServicePSUResult(result, request, records);
    });
    if (!mOrlinComm.sendEvent(event, onResult)) {
        log().e("%s:msg=failedToSubmitLocalServicePSU", fn);
        count("MetricPSUFailed",
              {{"CapName", "LocalService"}, {"ServiceName", service}, {"FailureCause", "FailedToSubmitEvent"}});
        advertise->complete(port::dreml::DREML_STATUS_EFATAL);
    }
    return port::dreml::DREML_STATUS_OK;
}

void CloudDiscoveryExecutor::localServicePSUResult(const orlincomm::OrlinEventResult& result,
                                                   std::shared_ptr<RetryableRequest> request,
                                                   const std::vector<CapPropertyValueRecord>& records) {
    auto advertise = advertiseOf(*request);
    const std::string service = advertise->serviceName;
    log().i("%s:msg=processingLocalServicePSUResult, service=%s", "operator()", service.c_str());
    ResultRules rules = localServiceRules(request, kLocalServicePSU, "PSU");
    rules.onSuccess = [this, advertise, records, service] {
        log().i("%s:msg=publishLocalServicePSUSuccess, service=%s", "operator()", service.c_str());
        for (const auto& record : records) {
            const int32_t status = mDatabase->addOrUpdateCapabilityPropertyValue(record);
            if (status != 0) {
                log().e("%s:msg=failedToPersistCapPropVal, error=%d, service=%s, capability=%s", "operator()",
                        status, service.c_str(), record.getPropertyName().c_str());
            }
        }
        advertise->complete(port::dreml::DREML_STATUS_OK);
    };
    processResult(result, *request, rules);
}

}  // namespace dreml
}  // namespace devicefw
