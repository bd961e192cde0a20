/*
 * Builds and reads the JSON of a device's cloud messages: discovery payloads, change reports and
 * directives. A create method lays out a payload with an empty array, which addCapability() or
 * addProperty() then fills, so the create call has to come first. Endpoint ids are built around
 * the serial number, which getImpl() reads once for the shared instance; without one, neither
 * payload is made. Directives are parsed afresh in each call that reads them, and their texts are
 * copied out to the caller.
 */
#include "port/dreml/V3Helper.h"

#include <ctime>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "port/json_depth.h"
#include "ujohal_device_info.h"

namespace port {
namespace dreml {

namespace {

constexpr int kSerialCapacity = 128;
constexpr char kManufacturer[] = "Corvane";
constexpr char kDescription[] = "Corvane smart speaker";
constexpr char kDefaultCause[] = "APP_INTERACTION";

std::string readSerialNumber() {
    // One zeroed byte more than the capacity passed on, so a serial number that fills all 128
    // bytes still ends in a zero.
    char buffer[kSerialCapacity + 1] = {};
    if (ujoDeviceInfoDsHal_getEntry(UJOHAL_DEVICE_INFO_SERIAL_NUMBER, buffer, kSerialCapacity) <= 0) {
        return "";
    }
    return buffer;
}

// Empty when the writer refuses a value, such as a number that is not finite. Even an empty object
// gives "{}", so callers can take an empty result as failure.
std::string compact(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!value.Accept(writer)) {
        return "";
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Copies the characters into the allocator, so the value does not depend on the life of the string
// it was made from.
rapidjson::Value text(const std::string& value, rapidjson::Document::AllocatorType& allocator) {
    return rapidjson::Value(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), allocator);
}

// The single endpoint of a discovery payload, or null.
rapidjson::Value* endpointOf(rapidjson::Value& payload) {
    if (!payload.IsObject()) {
        return nullptr;
    }
    auto endpoints = payload.FindMember("endpoints");
    // Only the first element counts; further endpoints are ignored.
    if (endpoints == payload.MemberEnd() || !endpoints->value.IsArray() || endpoints->value.Empty() ||
        !endpoints->value[0].IsObject()) {
        return nullptr;
    }
    return &endpoints->value[0];
}

// Null for a missing member and for one of another kind alike. textMember() accepts that null, so
// the two can be nested without a check between them.
const rapidjson::Value* objectMember(const rapidjson::Value& value, const char* name) {
    if (!value.IsObject()) {
        return nullptr;
    }
    auto member = value.FindMember(name);
    return member != value.MemberEnd() && member->value.IsObject() ? &member->value : nullptr;
}

// On false `out` keeps its old content, so a caller with an optional member has to clear it
// itself.
bool textMember(const rapidjson::Value* value, const char* name, std::string& out) {
    if (value == nullptr || !value->IsObject()) {
        return false;
    }
    auto member = value->FindMember(name);
    if (member == value->MemberEnd() || !member->value.IsString()) {
        return false;
    }
    out.assign(member->value.GetString(), member->value.GetStringLength());
    return true;
}

// The directive's object: the root, or its member "directive".
bool parseDirective(const std::string& source, rapidjson::Document& document, const rapidjson::Value*& root) {
    // Checked before Parse, which by default recurses into nested values and uses more stack the
    // deeper they go.
    if (jsonTooDeep(source)) {
        return false;
    }
    document.Parse(source.c_str(), source.size());
    if (document.HasParseError() || !document.IsObject()) {
        return false;
    }
    root = &document;
    // A member "directive" that is no object is passed over and the root stays. The pointer leads
    // into `document`, which the caller must keep alive while using it.
    if (const rapidjson::Value* inner = objectMember(document, "directive")) {
        root = inner;
    }
    return true;
}

}  // namespace

std::shared_ptr<V3Helper> V3Helper::getImpl() {
    // Initialised once, even when several threads ask first at the same time. A serial number that
    // could not be read then stays empty for the life of the process.
    static const std::shared_ptr<V3Helper> instance = std::make_shared<V3Helper>(readSerialNumber());
    return instance;
}

V3Helper::V3Helper(std::string serialNumber) : m_serialNumber(std::move(serialNumber)) {}

// Joined without separators, so the caller brings them: "a_", serial 123 and "_b" give "a_123_b".
std::string V3Helper::endpointId(const std::string& prefix, const std::string& suffix) const {
    return prefix + m_serialNumber + suffix;
}

DremlStatus V3Helper::createDefaultCapability(rapidjson::Document& document) const {
    document.Parse(R"({"type":"OrlinInterface","interface":"Orlin.EndpointHealth","version":"3",)"
                   R"("properties":{"supported":[{"name":"connectivity"}],)"
                   R"("proactivelyReported":true,"retrievable":true}})");
    return document.HasParseError() ? DREML_STATUS_EFATAL : DREML_STATUS_OK;
}

DremlStatus V3Helper::createDiscoveryPayload(const std::string& prefix, const std::string& suffix,
                                             rapidjson::Document& document) const {
    if (m_serialNumber.empty()) {
        return DREML_STATUS_EFATAL;
    }
    auto& allocator = document.GetAllocator();
    rapidjson::Value endpoint(rapidjson::kObjectType);
    endpoint.AddMember("endpointId", text(endpointId(prefix, suffix), allocator), allocator);
    // StringRef keeps the pointer without copying, which suits constants that last as long as the
    // program; the id is a temporary and needs text().
    endpoint.AddMember("manufacturerName", rapidjson::StringRef(kManufacturer), allocator);
    endpoint.AddMember("description", rapidjson::StringRef(kDescription), allocator);
    rapidjson::Value categories(rapidjson::kArrayType);
    categories.PushBack("OTHER", allocator);
    endpoint.AddMember("displayCategories", categories, allocator);
    endpoint.AddMember("capabilities", rapidjson::Value(rapidjson::kArrayType), allocator);
    rapidjson::Value endpoints(rapidjson::kArrayType);
    // rapidjson moves a value on insertion and leaves the source null, so the endpoint must be
    // complete before it goes into the array.
    endpoints.PushBack(endpoint, allocator);
    // Drops what the caller's document held, yet its allocator keeps its memory, so the endpoints
    // built just before remain valid.
    document.SetObject();
    document.AddMember("endpoints", endpoints, allocator);
    return DREML_STATUS_OK;
}

// The name must not be empty, but it is neither stored nor compared with the capability. Adding
// the same capability twice lists it twice.
DremlStatus V3Helper::addCapability(rapidjson::Document& payload, const rapidjson::Value& capability,
                                    const std::string& name) const {
    rapidjson::Value* endpoint = endpointOf(payload);
    if (endpoint == nullptr || name.empty() || !capability.IsObject()) {
        return DREML_STATUS_EINVAL;
    }
    auto capabilities = endpoint->FindMember("capabilities");
    if (capabilities == endpoint->MemberEnd() || !capabilities->value.IsArray()) {
        return DREML_STATUS_EINVAL;
    }
    // A deep copy in the payload's allocator, because the capability may belong to another
    // document, as in addEndpointHealthCapability(), where that document ends with the call.
    capabilities->value.PushBack(rapidjson::Value(capability, payload.GetAllocator()), payload.GetAllocator());
    return DREML_STATUS_OK;
}

DremlStatus V3Helper::addEndpointHealthCapability(rapidjson::Document& payload) const {
    rapidjson::Document capability;
    const DremlStatus status = createDefaultCapability(capability);
    return status != DREML_STATUS_OK ? status : addCapability(payload, capability, "Orlin.EndpointHealth");
}

DremlStatus V3Helper::getEndpointInfo(const rapidjson::Document& payload, std::string& id,
                                      std::string& data) const {
    // The capabilities are cut from a copy, so the caller's payload keeps them. The id is read on
    // its own and also stays in the text.
    rapidjson::Document copy;
    copy.CopyFrom(payload, copy.GetAllocator());
    rapidjson::Value* endpoint = endpointOf(copy);
    if (endpoint == nullptr || !textMember(endpoint, "endpointId", id)) {
        return DREML_STATUS_EINVAL;
    }
    endpoint->RemoveMember("capabilities");
    data = compact(*endpoint);
    return data.empty() ? DREML_STATUS_EFATAL : DREML_STATUS_OK;
}

DremlStatus V3Helper::createChangeReportPayload(const std::string& prefix, rapidjson::Document& document) const {
    return createChangeReportPayload(prefix, kDefaultCause, document);
}

DremlStatus V3Helper::createChangeReportPayload(const std::string& prefix, const std::string& cause,
                                                rapidjson::Document& document) const {
    if (m_serialNumber.empty()) {
        return DREML_STATUS_EFATAL;
    }
    if (cause.empty()) {
        return DREML_STATUS_EINVAL;
    }
    auto& allocator = document.GetAllocator();
    rapidjson::Value causeObject(rapidjson::kObjectType);
    causeObject.AddMember("type", text(cause, allocator), allocator);
    rapidjson::Value change(rapidjson::kObjectType);
    change.AddMember("cause", causeObject, allocator);
    change.AddMember("properties", rapidjson::Value(rapidjson::kArrayType), allocator);
    document.SetObject();
    // The id is made with an empty suffix: an endpoint discovered with a suffix has a different id
    // from the one reported here.
    document.AddMember("endpointId", text(endpointId(prefix, ""), allocator), allocator);
    document.AddMember("change", change, allocator);
    return DREML_STATUS_OK;
}

DremlStatus V3Helper::addProperty(rapidjson::Document& payload, const rapidjson::Value& property,
                                  const std::string& nameSpace) const {
    if (!payload.IsObject() || !property.IsObject() || nameSpace.empty()) {
        return DREML_STATUS_EINVAL;
    }
    auto change = payload.FindMember("change");
    if (change == payload.MemberEnd() || !change->value.IsObject()) {
        return DREML_STATUS_EINVAL;
    }
    auto properties = change->value.FindMember("properties");
    if (properties == change->value.MemberEnd() || !properties->value.IsArray()) {
        return DREML_STATUS_EINVAL;
    }
    auto& allocator = payload.GetAllocator();
    // Copied before anything is added, so the caller's property stays unchanged and the new node
    // lives in the payload's allocator.
    rapidjson::Value copy(property, allocator);
    // A property without a namespace receives the one given; one that has its own must match it
    // exactly. A mismatch returns before PushBack, so the list stays as it was.
    auto own = copy.FindMember("namespace");
    if (own == copy.MemberEnd()) {
        copy.AddMember("namespace", text(nameSpace, allocator), allocator);
    } else if (!own->value.IsString() || nameSpace != own->value.GetString()) {
        return DREML_STATUS_EINVAL;
    }
    properties->value.PushBack(copy, allocator);
    return DREML_STATUS_OK;
}

std::string V3Helper::getPropertyText(const rapidjson::Value& property) const {
    if (!property.IsObject()) {
        return "";
    }
    rapidjson::Document copy;
    copy.CopyFrom(property, copy.GetAllocator());
    // Without the sample time, two samples of the same state give the same text. RemoveMember
    // moves the last member into the gap: timeOfSample, name, value comes out as value, name.
    // Equal texts therefore need properties whose members are in the same order.
    copy.RemoveMember("timeOfSample");
    return compact(copy);
}

DremlStatus V3Helper::getTimeOfSample(std::chrono::system_clock::time_point time, std::string& out) const {
    const auto sinceEpoch = time.time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
    // The part below a second: 1500 ms after the epoch gives second 1 and 500, written as
    // 1970-01-01T00:00:01.500Z. Division truncates towards zero, so a time before 1970 that is not
    // on a whole second leaves a negative rest and is refused below.
    const long milliseconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000);
    std::tm parts{};
    if (milliseconds < 0 || gmtime_r(&seconds, &parts) == nullptr) {
        return DREML_STATUS_EINVAL;
    }
    char date[32];
    if (std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &parts) == 0) {
        return DREML_STATUS_EFATAL;
    }
    char whole[48];
    std::snprintf(whole, sizeof(whole), "%s.%03ldZ", date, milliseconds);
    out = whole;
    return DREML_STATUS_OK;
}

DremlStatus V3Helper::getPayloadValue(const std::string& directive, const std::string& key,
                                      std::string& value) const {
    rapidjson::Document document;
    const rapidjson::Value* root = nullptr;
    if (!parseDirective(directive, document, root)) {
        return DREML_STATUS_EINVAL;
    }
    // The header is searched first and wins when both have the key. A value there that is no
    // string is passed over, and the payload is tried next.
    for (const char* part : {"header", "payload"}) {
        if (textMember(objectMember(*root, part), key.c_str(), value)) {
            return DREML_STATUS_OK;
        }
    }
    return DREML_STATUS_EINVAL;
}

DremlStatus V3Helper::parseErrorResponse(const std::string& directive, std::string& correlationToken,
                                         std::string& errorType, std::string& errorMessage,
                                         std::string& endpoint) const {
    rapidjson::Document document;
    const rapidjson::Value* root = nullptr;
    if (!parseDirective(directive, document, root)) {
        return DREML_STATUS_EINVAL;
    }
    const rapidjson::Value* header = objectMember(*root, "header");
    const rapidjson::Value* payload = objectMember(*root, "payload");
    std::string name;
    // The type is read last, so each refusal leaves all four outputs untouched.
    if (!textMember(header, "name", name) || name != "ErrorResponse" ||
        !textMember(payload, "type", errorType)) {
        return DREML_STATUS_EINVAL;
    }
    // From here on the members are optional: a missing one is cleared, so that no text from an
    // earlier use of the caller's string passes for part of this response.
    if (!textMember(header, "correlationToken", correlationToken)) {
        correlationToken.clear();
    }
    if (!textMember(payload, "message", errorMessage)) {
        errorMessage.clear();
    }
    if (!textMember(objectMember(*root, "endpoint"), "endpointId", endpoint)) {
        endpoint.clear();
    }
    return DREML_STATUS_OK;
}

}  // namespace dreml
}  // namespace port
