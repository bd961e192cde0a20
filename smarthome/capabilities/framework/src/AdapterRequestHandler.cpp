// The adapter object's requests: names and arguments checked, each accepted
// request posted to the instance's looper, the label events.
#include "AdapterRequestHandler.h"

#include "hearthbase/JSONUtil.h"
#include "traitkit/CapMetricsHelper.h"
#include "traitkit/OrlinPropertySchema.h"

namespace smarthome {

namespace {

using pallox::outreach::ObjectDictionary;
using pallox::outreach::OutreachError;
using Router = std::shared_ptr<pallox::outreach::IResponseRouter>;
using ErrorValue = Capability::ErrorResponse::Value;

constexpr char ON_REQUEST[] = "onRequest";
constexpr char CREDENTIALS_KEY[] = "credentials";

void reply(const CapSmartHomeLogger& logger, const Router& router, ErrorValue value, const std::string& message) {
    if (!router) {
        logger.w("%s:event=NullResponse", ON_REQUEST);
        return;
    }
    router->reject(OutreachError(Capability::ErrorResponse::getErrorTypeString(value), message));
}

const JsonValue* member(const ObjectDictionary& arguments, const char* key) {
    const auto& value = arguments.getJSONValue();
    if (!value.IsObject()) {
        return nullptr;
    }
    const auto found = value.FindMember(key);
    return found == value.MemberEnd() ? nullptr : &found->value;
}

std::shared_ptr<AdapterActionMessageCtx> discovery(const CapSmartHomeLogger& logger, const std::string& name,
                                                   const ObjectDictionary& arguments, const Router& router) {
    auto context = std::make_shared<AdapterActionMessageForDiscoveryCtx>(name, router);
    const JsonValue* duration = member(arguments, "duration");
    int64_t value = 0;
    if (duration != nullptr && duration->IsInt64()) {
        value = duration->GetInt64();
    } else {
        logger.e("%s:event=parserError,reason=valueNotAInt64,action=invalid,key=%s", ON_REQUEST, "duration");
        logger.d("%s:ACTION=%s,event=NoDurationSpecified", ON_REQUEST, name.c_str());
    }
    // A positive value beyond 32 bits is kept at the largest one.
    context->duration = value > 0 ? static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX)) : 0;
    return context;
}

std::shared_ptr<AdapterActionMessageCtx> pairing(const CapSmartHomeLogger& logger, const std::string& name,
                                                 const ObjectDictionary& arguments, const Router& router) {
    auto context = std::make_shared<AdapterActionMessageForPairingCtx>(name, router);
    const JsonValue* id = member(arguments, "applianceId");
    if (id == nullptr || !id->IsString()) {
        logger.d("%s:ACTION=%s,event=NoLabelSpecified", ON_REQUEST, name.c_str());
        reply(logger, router, Capability::ErrorResponse::INTERNAL_ERROR,
              "action=" + name + ",reason=NoApplianceIDInRequest");
        return nullptr;
    }
    context->applianceId.assign(id->GetString(), id->GetStringLength());
    return context;
}

std::shared_ptr<AdapterActionMessageCtx> philipsReset(const CapSmartHomeLogger& logger, const std::string& name,
                                                      const ObjectDictionary& arguments, const Router& router) {
    auto context = std::make_shared<AdapterActionMessageForPhilipsResetCtx>(name, router);
    const JsonValue* serials = member(arguments, "serialNumbers");
    if (serials == nullptr || !serials->IsArray()) {
        logger.d("%s:ACTION=%s,event=NoSerialNumbersSpecified", ON_REQUEST, name.c_str());
        reply(logger, router, Capability::ErrorResponse::INTERNAL_ERROR,
              "action=" + name + ",reason=NoSerialNumbersInRequest");
        return nullptr;
    }
    for (const auto& serial : serials->GetArray()) {
        if (serial.IsString()) {
            context->serialNumbers.emplace_back(serial.GetString(), serial.GetStringLength());
        }
    }
    return context;
}

std::shared_ptr<AdapterActionMessageCtx> credentials(const CapSmartHomeLogger& logger, const std::string& name,
                                                     const ObjectDictionary& arguments, const Router& router) {
    auto context = std::make_shared<AdapterActionMessageForSetZqsCredentialsCtx>(name, router);
    const JsonValue* value = member(arguments, CREDENTIALS_KEY);
    if (value == nullptr || !value->IsObject()) {
        logger.d("%s:ACTION=%s,event=NoCredentialsSpecified", ON_REQUEST, name.c_str());
        reply(logger, router, Capability::ErrorResponse::INTERNAL_ERROR,
              "action=" + name + ",reason=NoCredentialsInRequest");
        return nullptr;
    }
    context->credentials = JSONUtil::getStringForJSON(*value);
    return context;
}

// The request's arguments as the log may show them: credentials masked.
std::string loggableArguments(const CapSmartHomeLogger& logger, const std::string& name,
                              const ObjectDictionary& arguments) {
    std::string text = arguments.toString();
    if (name != "setZqsCredentials") {
        return text;
    }
    return logger.obfuscateJsonObjectForKey(text, CREDENTIALS_KEY);
}

}  // namespace

std::shared_ptr<AdapterActionMessageCtx> AdapterCapabilityInstance::parseRequest(const CapSmartHomeLogger& logger,
                                                                                 const std::string& name,
                                                                                 const ObjectDictionary& arguments,
                                                                                 const Router& router) {
    if (name == "startDiscovery") {
        return discovery(logger, name, arguments, router);
    }
    if (name == "stopDiscovery" || name == "createNetwork" || name == "destroyNetwork" || name == "factoryReset" ||
        name == "getTopology") {
        return std::make_shared<AdapterActionMessageCtx>(name, router);
    }
    if (name == "reportEndpoints") {
        auto context = std::make_shared<AdapterActionMessageForReportEndpointsCtx>(name, router);
        context->endpoints = std::make_shared<ObjectDictionary>();
        context->endpoints->copyFrom(arguments, nullptr);
        return context;
    }
    if (name == "pair" || name == "unPair") {
        return pairing(logger, name, arguments, router);
    }
    if (name == "resetPhilipsHue") {
        return philipsReset(logger, name, arguments, router);
    }
    if (name == "setZqsCredentials") {
        return credentials(logger, name, arguments, router);
    }
    reply(logger, router, Capability::ErrorResponse::INVALID_DIRECTIVE, "reason=ActionNotSupported,request=" + name);
    return nullptr;
}

void AdapterCapabilityInstance::RequestHandlerImpl::onRequest(const std::string& name,
                                                              const ObjectDictionary& arguments,
                                                              pallox::outreach::TimePoint /*time*/,
                                                              const JsonValue& cause, Router router) {
    const auto& logger = mInstance->getLogger();
    logger.d("%s:requestName=%s,cause=%s", ON_REQUEST, name.c_str(), JSONUtil::getStringForJSON(cause).c_str());
    logger.d("%s:requestData=%s", ON_REQUEST, loggableArguments(logger, name, arguments).c_str());
    const auto context = parseRequest(logger, name, arguments, router);
    if (!context) {
        return;
    }
    mInstance->sendMessage(mInstance->getHandler().obtainMessage(kMsgAction, std::shared_ptr<void>(context)), router);
}

void AdapterCapabilityInstance::logDiscoveryStopMetrics() {
    logPairingMetrics("MetricNumDiscoveredDevices_Protocol", "MetricNumDiscoveredDevices_Type",
                      "MetricNumDiscoveredDevices_Manufacturer", "MetricNumDiscoveredDevices_Model", mDiscoveredMap);
    const auto count = static_cast<int>(mDiscoveredMap.size());
    const std::string& source = getClassName();
    CapMetricsHelper::recordCounter("MetricNumDiscoveredDevices", count, source);
    CapMetricsHelper::recordCounter("MetricNumDiscoveredDevices_" + protocolText(), count, source);
    if (mNoDeviceFound) {
        CapMetricsHelper::recordCounter("MetricDiscoveryNoDevicesFound_" + protocolText(), 1, source);
    } else {
        const auto delay = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(mLastDeviceFoundTime - mDiscoveryStartTime).count());
        CapMetricsHelper::recordTimer("MetricDelayDiscoveryLastDevice", delay, source);
        if (count >= 2) {
            CapMetricsHelper::recordTimer("MetricDelayDiscoveryLastDeviceOnMultiple", delay, source);
            CapMetricsHelper::recordTimer("MetricDelayDiscoveryLastDeviceOnMultiple_" + protocolText(), delay, source);
        }
    }
    mNoDeviceFound = true;
    mDiscoveryStartTime = SteadyTime{};
    mLastStopTime = now();
}

namespace traitkit {

CapDbRecord adapterRowColumns(bool withLabel) {
    CapDbRecord::Columns columns{{INSTANCES_COLUMN, {CapDbRecord::TYPE_STRING, nullptr}},
                                 {IDS_COLUMN, {CapDbRecord::TYPE_STRING, nullptr}}};
    if (withLabel) {
        columns.emplace(LABEL_COLUMN, CapDbRecord::Field{CapDbRecord::TYPE_STRING, nullptr});
    }
    return CapDbRecord(columns);
}

}  // namespace traitkit
}  // namespace smarthome
