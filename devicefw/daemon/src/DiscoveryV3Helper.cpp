#include "DiscoveryV3Helper.h"

#include <cctype>

#include "DremlDGlobals.h"
#include "dreml/DeviceInfo.h"
#include "dreml/JSONUtil.h"
#include "dreml/STMetric.h"
#include "dreml/UUIDGenerator.h"

namespace devicefw {
namespace dreml {

namespace {

const DremlLogger& log() { return gDiscoveryV3HelperLogger; }

constexpr char kInterfaceName[] = "wlan0";

const char kLocalServiceCapability[] = R"(
{
    "type": "OrlinInterface",
    "interface": "Orlin.LocalService",
    "instance": "",
    "version": "1.0",
    "properties": {
        "supported": [
            {
                "name": "serviceEndpoints"
            },
            {
                "name": "serviceData"
            }
        ],
        "proactivelyReported": true,
        "retrievable": false
    }
})";

const char kEndpointConnectivityCapability[] = R"(
{
    "type": "OrlinInterface",
    "interface": "Orlin.EndpointConnectivity",
    "version": "1.0",
    "properties": {
        "supported": [
            {
                "name": "networkInterfaces"
            }
        ],
        "proactivelyReported": true,
        "retrievable": false
    }
})";

const char kEndpointConnectivityPSU[] = R"(
{
    "namespace": "Orlin.EndpointConnectivity",
    "name": "networkInterfaces",
    "value": {
        "networkInterfaces": [
            {
                "type": "",
                "interfaceName": "",
                "value": ""
            }
        ]
    },
    "timeOfSample": "",
    "uncertaintyInMilliseconds": "0"
})";

const char kServiceEndpointsPSU[] = R"(
{
    "namespace": "Orlin.LocalService",
    "name": "serviceEndpoints",
    "instance": "",
    "value": {
        "serviceEndpoints": []
    },
    "timeOfSample": "",
    "uncertaintyInMilliseconds": "0"
})";

const char kServiceEndpoint[] = R"(
{
    "protocol": "",
    "port": "",
    "interfaceName": ""
})";

const char kServiceDataPSU[] = R"(
{
    "namespace": "Orlin.LocalService",
    "name": "serviceData",
    "instance": "",
    "value": {
        "value": ""
    },
    "timeOfSample": "",
    "uncertaintyInMilliseconds": "0"
})";

const char kQueryPayload[] = R"(
{
    "paginationContext": {}
})";

void setText(rapidjson::Value& object, const char* key, const std::string& text,
             rapidjson::Document::AllocatorType& allocator) {
    object[key].SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

const rapidjson::Value* member(const rapidjson::Value& value, const char* key) {
    if (!value.IsObject()) {
        return nullptr;
    }
    auto found = value.FindMember(key);
    return found == value.MemberEnd() ? nullptr : &found->value;
}

std::string textOf(const rapidjson::Value& value, const char* key) {
    const rapidjson::Value* found = member(value, key);
    return found != nullptr && found->IsString() ? std::string(found->GetString(), found->GetStringLength()) : "";
}

bool isDecimal(const std::string& text) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return std::stoul(text) <= 65535;
}

}  // namespace

DiscoveryV3Helper::DiscoveryV3Helper()
        : DiscoveryV3Helper([] { return DeviceInfo::getImpl()->getDSN(); }, ptypes::V3Helper::getImpl(),
                            [] { return std::chrono::system_clock::now(); }) {}

DiscoveryV3Helper::DiscoveryV3Helper(SerialSource serial, std::shared_ptr<ptypes::V3Helper> v3Helper,
                                     WallClock clock)
        : mSerial(std::move(serial)), mV3Helper(std::move(v3Helper)), mClock(std::move(clock)) {}

DremlStatus DiscoveryV3Helper::setTimeOfSample(rapidjson::Document& doc) const {
    std::string time;
    const DremlStatus status = mV3Helper->getTimeOfSample(mClock(), time);
    if (status != ptypes::DREML_STATUS_OK) {
        return status;
    }
    setText(doc, "timeOfSample", time, doc.GetAllocator());
    return ptypes::DREML_STATUS_OK;
}

DremlStatus DiscoveryV3Helper::createLocalServiceCapability(const std::string& instance,
                                                            rapidjson::Document& doc) const {
    if (instance.empty()) {
        log().e("%s:msg=invalidInstanceStr", "createLocalServiceCapability");
        return ptypes::DREML_STATUS_EINVAL;
    }
    if (!JSONUtil::parseIntoDoc(doc, kLocalServiceCapability)) {
        log().e("%s:msg=failedToParseLocalServiceCapability", "createLocalServiceCapability");
        return ptypes::DREML_STATUS_EFATAL;
    }
    setText(doc, "instance", instance, doc.GetAllocator());
    return ptypes::DREML_STATUS_OK;
}

DremlStatus DiscoveryV3Helper::createEndpointConnectivityCapability(rapidjson::Document& doc) const {
    if (!JSONUtil::parseIntoDoc(doc, kEndpointConnectivityCapability)) {
        log().e("%s:msg=failedToParseEndpointConnectivityCapability", "createEndpointConnectivityCapability");
        return ptypes::DREML_STATUS_EFATAL;
    }
    return ptypes::DREML_STATUS_OK;
}

DremlStatus DiscoveryV3Helper::createEndpointConnectivityPSU(const NetworkInterfaces& interfaces,
                                                             rapidjson::Document& doc) const {
    if (!JSONUtil::parseIntoDoc(doc, kEndpointConnectivityPSU)) {
        log().e("%s:msg=failedToParseEndpointConnectivityPSU", "createEndpointConnectivityPSU");
        return ptypes::DREML_STATUS_EFATAL;
    }
    auto& allocator = doc.GetAllocator();
    auto& list = doc["value"]["networkInterfaces"];
    const rapidjson::Value shape(list[0], allocator);
    for (size_t i = 0; i < interfaces.size(); ++i) {
        if (i > 0) {
            list.PushBack(rapidjson::Value(shape, allocator), allocator);
        }
        auto& element = list[static_cast<rapidjson::SizeType>(i)];
        setText(element, "interfaceName", interfaces[i]->getInterfaceName(), allocator);
        setText(element, "type", interfaces[i]->getType(), allocator);
        setText(element, "value", interfaces[i]->getValue(), allocator);
    }
    return setTimeOfSample(doc);
}

DremlStatus DiscoveryV3Helper::createLocalServiceAddressPSU(const std::string& instance,
                                                            const ptypes::ServiceAddress* address,
                                                            rapidjson::Document& doc) const {
    if (instance.empty()) {
        log().e("%s:msg=invalidInstanceStr", "createLocalServiceAddressPSU");
        return ptypes::DREML_STATUS_EINVAL;
    }
    if (!JSONUtil::parseIntoDoc(doc, kServiceEndpointsPSU)) {
        log().e("%s:msg=failedToParseLocalServiceAddressPSU", "createLocalServiceAddressPSU");
        return ptypes::DREML_STATUS_EFATAL;
    }
    auto& allocator = doc.GetAllocator();
    setText(doc, "instance", instance, allocator);
    if (address != nullptr) {
        for (const auto& port : address->getPorts()) {
            rapidjson::Document element;
            if (!JSONUtil::parseIntoDoc(element, kServiceEndpoint)) {
                log().e("%s:msg=failedToParseServiceEndpoint", "createLocalServiceAddressPSU");
                return ptypes::DREML_STATUS_EFATAL;
            }
            setText(element, "interfaceName", kInterfaceName, element.GetAllocator());
            setText(element, "protocol", ptypes::DremlTypes::getTransportTypeName(port.type),
                    element.GetAllocator());
            element["port"].SetUint(port.number);
            doc["value"]["serviceEndpoints"].PushBack(rapidjson::Value(element, allocator), allocator);
        }
    }
    return setTimeOfSample(doc);
}

DremlStatus DiscoveryV3Helper::createLocalServiceDataPSU(const std::string& instance, const std::string& serviceData,
                                                         rapidjson::Document& doc) const {
    if (instance.empty()) {
        log().e("%s:msg=invalidInstanceStr", "createLocalServiceDataPSU");
        return ptypes::DREML_STATUS_EINVAL;
    }
    if (!JSONUtil::parseIntoDoc(doc, kServiceDataPSU)) {
        log().e("%s:msg=failedToParseLocalServiceDataPSU", "createLocalServiceDataPSU");
        return ptypes::DREML_STATUS_EFATAL;
    }
    setText(doc, "instance", instance, doc.GetAllocator());
    setText(doc["value"], "value", serviceData, doc.GetAllocator());
    return setTimeOfSample(doc);
}

DremlStatus DiscoveryV3Helper::getEndpointId(std::string& id) const {
    id = mSerial();
    if (id.empty()) {
        log().e("%s:msg=failedToGetDSN", "getEndpointId");
        return ptypes::DREML_STATUS_EFATAL;
    }
    return ptypes::DREML_STATUS_OK;
}

DremlStatus DiscoveryV3Helper::getDiscoveryEndpointInfo(std::string& endpointId, std::string& endpointData) const {
    endpointId.clear();
    endpointData.clear();
    rapidjson::Document payload;
    DremlStatus status = mV3Helper->createDiscoveryPayload("Discovery_", "", payload);
    if (status != ptypes::DREML_STATUS_OK) {
        log().e("%s:msg=failedToCreateDiscPayload, error=%d", "getDiscoveryEndpointInfo", status);
        return status;
    }
    status = mV3Helper->getEndpointInfo(payload, endpointId, endpointData);
    if (status != ptypes::DREML_STATUS_OK) {
        log().e("%s:msg=failedToGetEndpointInfo, error=%d", "getDiscoveryEndpointInfo", status);
    }
    return status;
}

DremlStatus DiscoveryV3Helper::createQueryPayload(uint32_t maxResults, std::string& correlationToken,
                                                  rapidjson::Document& doc) const {
    if (maxResults == 0) {
        log().e("%s:msg=invalidNumEntriesPerPage", "createQueryPayload");
        return ptypes::DREML_STATUS_EINVAL;
    }
    const std::string serial = mSerial();
    if (serial.empty()) {
        log().e("%s:msg=failedToGetDSN", "createQueryPayload");
        return ptypes::DREML_STATUS_EFATAL;
    }
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(mClock().time_since_epoch()).count();
    correlationToken = Uuid::nameUUIDFromString(std::to_string(millis) + serial);
    if (!JSONUtil::parseIntoDoc(doc, kQueryPayload)) {
        log().e("%s:msg=failedToParseQueryPayload", "createQueryPayload");
        return ptypes::DREML_STATUS_EFATAL;
    }
    doc["paginationContext"].AddMember("maxResults", rapidjson::Value(maxResults), doc.GetAllocator());
    return ptypes::DREML_STATUS_OK;
}

DremlStatus DiscoveryV3Helper::parseLocalServiceDirective(const orlincomm::OrlinDirective& directive,
                                                          rapidjson::Document& doc) const {
    rapidjson::Document parsed;
    if (!JSONUtil::parseIntoDoc(parsed, directive.payload.c_str())) {
        log().e("%s:msg=directiveParserError", "parseLocalServiceDirective");
        return ptypes::DREML_STATUS_EINVAL;
    }
    if (parsed.IsObject() && parsed.HasMember("directive")) {
        rapidjson::Value inner;
        inner = parsed["directive"];  // moves
        doc.CopyFrom(inner, doc.GetAllocator());
    } else {
        doc.Swap(parsed);
    }
    for (const char* key : {"payload", "endpoint", "header"}) {
        const rapidjson::Value* found = member(doc, key);
        if (found == nullptr || !found->IsObject()) {
            log().e("%s:msg=directiveParserError,reason=invalidKey,key=%s", "parseLocalServiceDirective", key);
            return ptypes::DREML_STATUS_EINVAL;
        }
    }
    return ptypes::DREML_STATUS_OK;
}

DremlStatus DiscoveryV3Helper::extractDiscoveryresults(const rapidjson::Value& doc,
                                                       DiscoveryResultList& results) const {
    const rapidjson::Value* payload = member(doc, "payload");
    const rapidjson::Value* endpoints = payload != nullptr ? member(*payload, "dremlEndpoints") : nullptr;
    if (endpoints == nullptr || !endpoints->IsArray() || endpoints->Empty()) {
        log().d("%s:msg=noDremlEndpoints", "extractDiscoveryresults");
        return ptypes::DREML_STATUS_OK;
    }
    for (const auto& endpoint : endpoints->GetArray()) {
        const DremlStatus status = extractDremlEndpoints(endpoint, results);
        if (status != ptypes::DREML_STATUS_OK) {
            log().e("%s:msg=failedToExtractDremlEndpoints, error=%d", "extractDiscoveryresults", status);
            return status;
        }
    }
    return ptypes::DREML_STATUS_OK;
}

DremlStatus DiscoveryV3Helper::extractDiscoveryResultsByService(
    const rapidjson::Value& doc, std::map<std::string, DiscoveryResultList>& byService) const {
    DiscoveryResultList results;
    const DremlStatus status = extractDiscoveryresults(doc, results);
    for (const auto& result : results) {
        byService[result->getServiceConnectivity()->getName()].push_back(result);
    }
    return status;
}

DremlStatus DiscoveryV3Helper::extractDremlEndpoints(const rapidjson::Value& endpoint,
                                                     DiscoveryResultList& results) const {
    const char* fn = "extractDremlEndpoints";
    const std::string endpointId = textOf(endpoint, "dremlId");
    log().d("%s:localDeviceId=%s", fn, log().obfuscateEndptId(endpointId).c_str());
    if (endpointId.empty()) {
        log().e("%s:msg=failedToObtainLocalDeviceId", fn);
        return ptypes::DREML_STATUS_EFATAL;
    }
    const rapidjson::Value* onlineValue = member(endpoint, "online");
    const bool online = onlineValue != nullptr && onlineValue->IsTrue();
    std::shared_ptr<ptypes::DeviceAddress> plainAddress;
    std::shared_ptr<ptypes::DeviceAddress> devoAddress;
    std::map<std::string, const rapidjson::Value*> plainEndpoints, plainData, devoEndpoints, devoData;
    const rapidjson::Value* properties = member(endpoint, "properties");
    if (properties != nullptr && properties->IsArray()) {
        for (const auto& property : properties->GetArray()) {
            const std::string nameSpace = textOf(property, "namespace");
            const std::string name = textOf(property, "name");
            const std::string instance = textOf(property, "instance");
            log().d("%s:msg=foundProperty, namespace=%s, name=%s", fn, nameSpace.c_str(), name.c_str());
            DremlStatus status = ptypes::DREML_STATUS_OK;
            if (nameSpace == "Orlin.DevoEndpointConnectivity" || nameSpace == "Orlin.EndpointConnectivity") {
                const bool devo = nameSpace == "Orlin.DevoEndpointConnectivity";
                auto address = extractDeviceAddress(property, status);
                if (status != ptypes::DREML_STATUS_OK) {
                    log().e(devo ? "%s:msg=failedToExtractDeviceAddress, error=%d"
                                 : "%s:msg=failedToExtractNonDevoDeviceAddress, error=%d",
                            fn, status);
                    return status;
                }
                (devo ? devoAddress : plainAddress) = address;
            } else if (nameSpace == "Orlin.DevoLocalService" || nameSpace == "Orlin.LocalService") {
                const bool devo = nameSpace == "Orlin.DevoLocalService";
                if (name == "serviceEndpoints") {
                    (devo ? devoEndpoints : plainEndpoints).emplace(instance, &property);
                } else if (name == "serviceData") {
                    (devo ? devoData : plainData).emplace(instance, &property);
                }
            } else {
                log().e("%s:msg=propertyNotSupported, namespace=%s", fn, nameSpace.c_str());
                return ptypes::DREML_STATUS_EFATAL;
            }
        }
    }
    const auto deviceAddress = plainAddress ? plainAddress : devoAddress;
    if (!deviceAddress) {
        log().e("%s:msg=DeviceAddressNotFound", fn);
        return ptypes::DREML_STATUS_EFATAL;
    }
    struct Kind {
        std::map<std::string, const rapidjson::Value*>* endpoints;
        std::map<std::string, const rapidjson::Value*>* data;
        const char* processing;
        const char* dataFailure;
        const char* connectivityFailure;
    };
    const Kind kinds[] = {
        {&plainEndpoints, &plainData, "%s:msg=processServiceEndpt, instance=%s",
         "%s:msg=failedToExtractServiceData, error=%d", "%s:msg=failedToExtractServiceConnectivity, error=%d"},
        {&devoEndpoints, &devoData, "%s:msg=processDevoServiceEndpt, instance=%s",
         "%s:msg=failedToExtractDevoServiceData, error=%d",
         "%s:msg=failedToExtractDevoServiceConnectivity, error=%d"},
    };
    for (const Kind& kind : kinds) {
        for (const auto& entry : *kind.endpoints) {
            const std::string& instance = entry.first;
            if (kind.endpoints == &devoEndpoints && plainEndpoints.count(instance) != 0) {
                log().d("%s:msg=nonDevoInstanceAlreadyProcessed, instance=%s, action=skip", fn, instance.c_str());
                continue;
            }
            log().d(kind.processing, fn, instance.c_str());
            std::string serviceData;
            auto data = kind.data->find(instance);
            if (data != kind.data->end()) {
                const DremlStatus status = extractServiceData(*data->second, serviceData);
                if (status != ptypes::DREML_STATUS_OK) {
                    log().e(kind.dataFailure, fn, status);
                    return status;
                }
            }
            DremlStatus status = ptypes::DREML_STATUS_OK;
            auto connectivity = extractServiceConnectivity(endpointId, deviceAddress, *entry.second, status);
            if (status != ptypes::DREML_STATUS_OK) {
                log().e(kind.connectivityFailure, fn, status);
                return status;
            }
            results.push_back(std::make_shared<ptypes::discovery::DiscoveryResult>(connectivity, serviceData, online));
        }
    }
    return ptypes::DREML_STATUS_OK;
}

std::shared_ptr<ptypes::DeviceAddress> DiscoveryV3Helper::extractDeviceAddress(const rapidjson::Value& property,
                                                                               DremlStatus& status) const {
    const rapidjson::Value* value = member(property, "value");
    const rapidjson::Value* list = value != nullptr ? member(*value, "networkInterfaces") : nullptr;
    if (list != nullptr && list->IsArray()) {
        for (const auto& element : list->GetArray()) {
            const std::string type = textOf(element, "type");
            const std::string address = textOf(element, "value");
            log().d("%s:msg=foundDeviceAddress, type=%s, addr=%s", "extractDeviceAddress", type.c_str(),
                    log().obfuscateIp(address).c_str());
            if (type == "IP_V4") {
                status = ptypes::DREML_STATUS_OK;
                return std::make_shared<ptypes::DeviceAddress>(ptypes::DREML_PROTOCOL_IPV4, address);
            }
        }
    }
    log().e("%s:msg=NoIPV4AddrFound", "extractDeviceAddress");
    DremlMetricsHelper::recordCounter("MetricNoIPV4AddrForEndpt", "Discovery", "Cloud");
    status = ptypes::DREML_STATUS_EFATAL;
    return nullptr;
}

std::shared_ptr<ptypes::discovery::ServiceConnectivity> DiscoveryV3Helper::extractServiceConnectivity(
    const std::string& endpointId, const std::shared_ptr<ptypes::DeviceAddress>& deviceAddress,
    const rapidjson::Value& property, DremlStatus& status) const {
    const char* fn = "extractServiceConnectivity";
    const std::string serviceName = textOf(property, "instance");
    auto builder = ptypes::ServiceAddress::getBuilder();
    builder.setProtocol(deviceAddress->getProtocol());
    const rapidjson::Value* value = member(property, "value");
    const rapidjson::Value* list = value != nullptr ? member(*value, "serviceEndpoints") : nullptr;
    if (list != nullptr && list->IsArray()) {
        for (const auto& element : list->GetArray()) {
            const std::string protocol = textOf(element, "protocol");
            const std::string port = textOf(element, "port");
            log().d("%s:msg=foundServiceAddress, serviceName=%s, protocol=%s, port=%s", fn, serviceName.c_str(),
                    protocol.c_str(), port.c_str());
            if ((protocol != "TCP" && protocol != "UDP") || !isDecimal(port)) {
                log().e("%s:msg=invalidServiceAddress, serviceName=%s, protocol=%s, port=%s", fn,
                        serviceName.c_str(), protocol.c_str(), port.c_str());
                DremlMetricsHelper::recordCounter("MetricInvalidServiceAddr", Dimensions{{"ServiceName", serviceName}},
                                                  "Discovery", "Cloud");
                status = ptypes::DREML_STATUS_EFATAL;
                return nullptr;
            }
            builder.setPort(protocol == "TCP" ? ptypes::DREML_IP_PORT_TCP : ptypes::DREML_IP_PORT_UDP,
                            static_cast<uint16_t>(std::stoul(port)));
        }
    }
    status = ptypes::DREML_STATUS_OK;
    return std::make_shared<ptypes::discovery::ServiceConnectivity>(endpointId, serviceName,
                                                                    deviceAddress->getProtocol(), deviceAddress,
                                                                    builder.build());
}

DremlStatus DiscoveryV3Helper::extractServiceData(const rapidjson::Value& property, std::string& text) const {
    text.clear();
    const rapidjson::Value* value = member(property, "value");
    static const rapidjson::Value kNone;
    if (!JSONUtil::validateAndGet(value != nullptr ? *value : kNone, "value", text)) {
        log().e("%s:msg=serviceDataValueNotExist, error=%d", "extractServiceData", ptypes::DREML_STATUS_EFATAL);
        return ptypes::DREML_STATUS_EFATAL;
    }
    log().d("%s:servicedata=%s", "extractServiceData", text.c_str());
    return ptypes::DREML_STATUS_OK;
}

std::shared_ptr<orlincomm::CapabilityConfig> OrlinCommUtils::createCapabilityConfig(const rapidjson::Value& document,
                                                                                    DremlStatus& status) {
    const char* fn = "createCapabilityConfig";
    const DremlLogger& logger = gOrlinCommUtilsLogger;
    status = ptypes::DREML_STATUS_EFATAL;
    std::string interface, type, version;
    for (auto& field : {std::make_pair("interface", &interface), std::make_pair("type", &type),
                        std::make_pair("version", &version)}) {
        if (!JSONUtil::validateAndGet(document, field.first, *field.second)) {
            logger.e("%s:msg=capabilityParserError, missingValueForKey=%s", fn, field.first);
            return nullptr;
        }
    }
    const rapidjson::Value* properties = member(document, "properties");
    std::vector<std::string> supported;
    bool proactivelyReported = false;
    bool retrievable = false;
    if (properties != nullptr) {
        const rapidjson::Value* list = member(*properties, "supported");
        if (list != nullptr && list->IsArray()) {
            for (const auto& element : list->GetArray()) {
                supported.push_back(textOf(element, "name"));
                logger.d("%s:msg=foundSupported, type=%s, interface=%s, supported=%s", fn, type.c_str(),
                         interface.c_str(), supported.back().c_str());
            }
        }
        const rapidjson::Value* proactive = member(*properties, "proactivelyReported");
        const rapidjson::Value* retrieve = member(*properties, "retrievable");
        proactivelyReported = proactive != nullptr && proactive->IsTrue();
        retrievable = retrieve != nullptr && retrieve->IsTrue();
    }
    std::string instance;
    if (const rapidjson::Value* found = member(document, "instance")) {
        if (!found->IsString()) {
            logger.e("%s:msg=capabilityParserError, missingValueForKey=%s", fn, "instance");
            return nullptr;
        }
        instance.assign(found->GetString(), found->GetStringLength());
    }
    auto config = std::make_shared<orlincomm::CapabilityConfig>(interface, version);
    config->setInterfaceType(type);
    if (properties != nullptr) {
        config->setProperties(orlincomm::CapabilityConfig::Properties(retrievable, proactivelyReported, supported));
    }
    if (!instance.empty()) {
        config->setInstance(instance);
    }
    status = ptypes::DREML_STATUS_OK;
    return config;
}

DremlStatus OrlinCommUtils::toDremlStatus(const orlincomm::OrlinEventResult& result) {
    switch (result.resultCode) {
        case 1:
        case 2:
        case 3:
            return ptypes::DREML_STATUS_OK;
        case 4:
            return ptypes::DREML_STATUS_ENOTCONN;
        case 12:
            return ptypes::DREML_STATUS_ETHROTTLED;
        case 14:
            return ptypes::DREML_STATUS_EBADREQUEST;
        default:
            return ptypes::DREML_STATUS_EREQUESTFAILURE;
    }
}

const char* OrlinCommUtils::resultCodeName(int32_t code) {
    static const char* const kNames[] = {
        "PENDING", "SUCCESS", "SUCCESS_ACCEPTED", "SUCCESS_NO_CONTENT", "NOT_CONNECTED", "NOT_SYNCHRONIZED",
        "TIMEDOUT", "PROTOCOL_ERROR", "INTERNAL_ERROR", "SERVER_INTERNAL_ERROR_V2", "REFUSED", "CANCELED",
        "THROTTLED", "INVALID_AUTH", "BAD_REQUEST", "SERVER_OTHER_ERROR"};
    if (code < 0 || code >= static_cast<int32_t>(sizeof(kNames) / sizeof(kNames[0]))) {
        return "UNKNOWN_ERROR";
    }
    return kNames[code];
}

}  // namespace dreml
}  // namespace devicefw
