#include "port/dreml/AuthnV3Helper.h"

#include <uuid/uuid.h>

#include <climits>
#include <sstream>

#include "port/dreml/V3Helper.h"
#include "port/json_depth.h"
#include "ujohal_device_info.h"

namespace port {
namespace dreml {

namespace {

constexpr int kSerialCapacity = 128;

std::string newToken() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

rapidjson::Value text(const std::string& value, rapidjson::Document::AllocatorType& allocator) {
    return rapidjson::Value(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), allocator);
}

// The payload object of a whole directive or of a payload alone.
const rapidjson::Value* payloadOf(const rapidjson::Document& document) {
    if (!document.IsObject()) {
        return nullptr;
    }
    const rapidjson::Value* root = &document;
    auto directive = document.FindMember("directive");
    if (directive != document.MemberEnd()) {
        if (!directive->value.IsObject()) return nullptr;
        root = &directive->value;
    }
    auto payload = root->FindMember("payload");
    if (payload != root->MemberEnd()) {
        return payload->value.IsObject() ? &payload->value : nullptr;
    }
    return root == &document ? root : nullptr;
}

bool parse(const std::string& source, rapidjson::Document& document) {
    if (jsonTooDeep(source)) return false;
    document.Parse(source.c_str(), source.size());
    return !document.HasParseError();
}

// Each reader: true when the member is absent (the value left) or of the
// right kind (the value read).
bool readInt(const rapidjson::Value& object, const char* key, int& out) {
    auto member = object.FindMember(key);
    if (member == object.MemberEnd()) return true;
    if (!member->value.IsInt()) return false;
    out = member->value.GetInt();
    return true;
}

bool readText(const rapidjson::Value& object, const char* key, std::string& out) {
    auto member = object.FindMember(key);
    if (member == object.MemberEnd()) return true;
    if (!member->value.IsString()) return false;
    out.assign(member->value.GetString(), member->value.GetStringLength());
    return true;
}

bool readList(const rapidjson::Value& object, const char* key, std::vector<std::string>& out) {
    auto member = object.FindMember(key);
    if (member == object.MemberEnd()) return true;
    if (!member->value.IsArray()) return false;
    std::vector<std::string> list;
    for (const auto& element : member->value.GetArray()) {
        if (!element.IsString()) return false;
        list.emplace_back(element.GetString(), element.GetStringLength());
    }
    out.swap(list);
    return true;
}

}  // namespace

namespace authentication {

std::string AuthNPolicy::getPolicyInformation() const {
    std::ostringstream out;
    out << "versionCounter1=" << versionCounter1 << ",versionCounter2=" << versionCounter2
        << ",authnEnablement=" << (authnEnablement == DREML_AUTHN_DISABLED ? "DISABLED" : "ENABLED")
        << ",keyAlgorithm=" << (keyAlgorithm == DREML_ENCRYPTION_RSA ? "RSA" : "EC") << ",keySize=" << keySize
        << ",subjectNames=" << subjectNames.size() << ",rootCAPublicKeys=" << rootCAPublicKeys.size()
        << ",certRevocationList=" << certRevocationList.size() << ",supportedCiphers=" << supportedCiphers.size()
        << ",certRefreshFrequencyInSeconds=" << certRefreshFrequencyInSeconds
        << ",policyRefreshFrequencyInSeconds=" << policyRefreshFrequencyInSeconds;
    return out.str();
}

}  // namespace authentication

std::string AuthnV3Helper::getEndpointId() {
    char buffer[kSerialCapacity + 1] = {};
    if (ujoDeviceInfoDsHal_getEntry(UJOHAL_DEVICE_INFO_SERIAL_NUMBER, buffer, kSerialCapacity) <= 1) {
        return "";
    }
    return std::string("Authn_") + buffer;
}

DremlStatus AuthnV3Helper::createRefreshPolicyPayload(const std::string& clientName, std::string& correlationToken,
                                                      rapidjson::Document& document) {
    if (clientName.empty()) return DREML_STATUS_EINVAL;
    correlationToken = newToken();
    auto& allocator = document.GetAllocator();
    document.SetObject();
    document.AddMember("clientName", text(clientName, allocator), allocator);
    document.AddMember("correlationToken", text(correlationToken, allocator), allocator);
    return DREML_STATUS_OK;
}

DremlStatus AuthnV3Helper::createSignCertificatePayload(const std::string& clientName, std::string& correlationToken,
                                                        const std::string& csrEncoding, const std::string& csr,
                                                        rapidjson::Document& document) {
    if (clientName.empty() || csrEncoding.empty() || csr.empty()) return DREML_STATUS_EINVAL;
    const DremlStatus status = createRefreshPolicyPayload(clientName, correlationToken, document);
    if (status != DREML_STATUS_OK) return status;
    auto& allocator = document.GetAllocator();
    document.AddMember("csrEncoding", text(csrEncoding, allocator), allocator);
    document.AddMember("csr", text(csr, allocator), allocator);
    return DREML_STATUS_OK;
}

DremlStatus AuthnV3Helper::parseSetPolicyDirective(const std::string& payload, authentication::AuthNPolicy& policy) {
    rapidjson::Document document;
    if (!parse(payload, document)) return DREML_STATUS_EBADDATA;
    const rapidjson::Value* body = payloadOf(document);
    if (body == nullptr) return DREML_STATUS_EBADDATA;
    authentication::AuthNPolicy read;
    std::string enablement = "ENABLED";
    std::string algorithm = "EC";
    const bool ok = readInt(*body, "versionCounter1", read.versionCounter1) &&
                    readInt(*body, "versionCounter2", read.versionCounter2) &&
                    readText(*body, "authnEnablement", enablement) &&
                    readText(*body, "localDeviceId", read.localDeviceId) &&
                    readList(*body, "subjectNames", read.subjectNames) &&
                    readText(*body, "keyAlgorithm", algorithm) && readInt(*body, "keySize", read.keySize) &&
                    readList(*body, "rootCAPublicKeys", read.rootCAPublicKeys) &&
                    readList(*body, "certRevocationList", read.certRevocationList) &&
                    readList(*body, "supportedCiphers", read.supportedCiphers) &&
                    readInt(*body, "certRefreshFrequencyInSeconds", read.certRefreshFrequencyInSeconds) &&
                    readInt(*body, "policyRefreshFrequencyInSeconds", read.policyRefreshFrequencyInSeconds);
    if (!ok || (enablement != "ENABLED" && enablement != "DISABLED") || (algorithm != "EC" && algorithm != "RSA") ||
        read.keySize < 0 || read.certRefreshFrequencyInSeconds < 0 || read.policyRefreshFrequencyInSeconds < 0) {
        return DREML_STATUS_EBADDATA;
    }
    read.authnEnablement = enablement == "DISABLED" ? DREML_AUTHN_DISABLED : DREML_AUTHN_ENABLED;
    read.keyAlgorithm = algorithm == "RSA" ? DREML_ENCRYPTION_RSA : DREML_ENCRYPTION_ECC;
    policy = read;
    return DREML_STATUS_OK;
}

DremlStatus AuthnV3Helper::parseSetCertificateDirective(const std::string& payload, std::string& format,
                                                        std::string& certificate) {
    rapidjson::Document document;
    if (!parse(payload, document)) return DREML_STATUS_EBADDATA;
    const rapidjson::Value* body = payloadOf(document);
    std::string readFormat;
    std::string readCertificate;
    if (body == nullptr || !body->HasMember("format") || !body->HasMember("certificate") ||
        !readText(*body, "format", readFormat) || !readText(*body, "certificate", readCertificate) ||
        readFormat.empty() || readCertificate.empty()) {
        return DREML_STATUS_EBADDATA;
    }
    format = readFormat;
    certificate = readCertificate;
    return DREML_STATUS_OK;
}

}  // namespace dreml
}  // namespace port
