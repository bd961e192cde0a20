#include "port/dreml/AuthnV3Helper.h"

#include <uuid/uuid.h>

#include <climits>
#include <sstream>

#include "PayloadJson.h"
#include "port/dreml/V3Helper.h"
#include "ujohal_device_info.h"

namespace port {
namespace dreml {

namespace {

constexpr int kSerialCapacity = 128;

}  // namespace

using namespace payloadjson;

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
