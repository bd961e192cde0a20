#include "port/dreml/AuthzV3Helper.h"

#include <cctype>
#include <cstdint>
#include <limits>

#include "PayloadJson.h"
#include "ujohal_device_info.h"

namespace port {
namespace dreml {
namespace authorization {

namespace {

using namespace payloadjson;

constexpr int kSerialCapacity = 128;
constexpr char kAlgorithm[] = "ES384";

bool readInt64(const rapidjson::Value& object, const char* key, int64_t& out) {
    auto member = object.FindMember(key);
    if (member == object.MemberEnd()) return true;
    if (!member->value.IsInt64()) return false;
    out = member->value.GetInt64();
    return true;
}

bool readUint32(const rapidjson::Value& object, const char* key, uint32_t& out) {
    auto member = object.FindMember(key);
    if (member == object.MemberEnd()) return true;
    if (!member->value.IsUint()) return false;
    out = member->value.GetUint();
    return true;
}

bool readUint64(const rapidjson::Value& object, const char* key, uint64_t& out) {
    auto member = object.FindMember(key);
    if (member == object.MemberEnd()) return true;
    if (!member->value.IsUint64()) return false;
    out = member->value.GetUint64();
    return true;
}

// The array member `key` (absent: empty), each element read by `read`.
template <typename T, typename Read>
bool readObjects(const rapidjson::Value& object, const char* key, std::vector<T>& out, Read read) {
    auto member = object.FindMember(key);
    if (member == object.MemberEnd()) return true;
    if (!member->value.IsArray()) return false;
    std::vector<T> list;
    for (const auto& element : member->value.GetArray()) {
        T item;
        if (!element.IsObject() || !read(element, item)) return false;
        list.push_back(std::move(item));
    }
    out.swap(list);
    return true;
}

bool readRole(const rapidjson::Value& object, AuthorizationRole& role) {
    return readText(object, "roleId", role.roleId) && readText(object, "description", role.description) &&
           readList(object, "actions", role.actions);
}

bool readGroup(const rapidjson::Value& object, AuthorizationGroup& group) {
    int authzType = 0;
    const bool ok = readText(object, "groupId", group.groupId) &&
                    readUint32(object, "iterationCounter", group.iterationCounter) &&
                    readInt64(object, "counterTime", group.counterTime) &&
                    readInt64(object, "graceTimeInSeconds", group.graceTime) && readInt(object, "authzType", authzType) &&
                    readObjects(object, "roles", group.roles, readRole);
    group.authzType = authzType;
    return ok;
}

bool readKey(const rapidjson::Value& object, AuthorizationKey& key) {
    return readText(object, "x", key.x) && readText(object, "kty", key.keyType) && readText(object, "crv", key.curve) &&
           readText(object, "y", key.y) && readText(object, "alg", key.algorithm) && readText(object, "kid", key.keyId);
}

// The one required text member `key` of a payload.
DremlStatus requiredText(const std::string& payload, const char* key, std::string& out,
                         const char* optionalKey = nullptr, std::string* optional = nullptr) {
    rapidjson::Document document;
    if (!parse(payload, document)) return DREML_STATUS_EBADDATA;
    const rapidjson::Value* body = payloadOf(document);
    if (!body) return DREML_STATUS_EBADDATA;
    auto member = body->FindMember(key);
    if (member == body->MemberEnd() || !member->value.IsString()) return DREML_STATUS_EBADDATA;
    std::string read;
    if (optionalKey && !readText(*body, optionalKey, read)) return DREML_STATUS_EBADDATA;
    out.assign(member->value.GetString(), member->value.GetStringLength());
    if (optional) *optional = read;
    return DREML_STATUS_OK;
}

int base64UrlValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// Base64url without padding; false for any other character, an impossible
// length or bits left over.
bool unbase64Url(const std::string& text, std::string& out) {
    if (text.size() % 4 == 1) return false;
    std::string bytes;
    uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : text) {
        const int value = base64UrlValue(c);
        if (value < 0) return false;
        buffer = (buffer << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return false;
    out.swap(bytes);
    return true;
}

// A token's header and claims are small documents read on every validation:
// their nodes come from a buffer on the stack before the heap is asked.
struct TokenPartDocument {
    static constexpr size_t kPoolBytes = 2048;
    char buffer[kPoolBytes];
    rapidjson::MemoryPoolAllocator<> pool{buffer, sizeof(buffer)};
    rapidjson::Document document{&pool};
};

bool parseObject(const std::string& text, rapidjson::Document& document) {
    return parse(text, document) && document.IsObject();
}

bool readHeader(const std::string& text, AuthZTokenHeader& header) {
    TokenPartDocument part;
    rapidjson::Document& document = part.document;
    AuthZTokenHeader read;
    if (!parseObject(text, document) || !readText(document, "alg", read.algorithm) ||
        !readText(document, "kid", read.keyId)) {
        return false;
    }
    if (read.algorithm != kAlgorithm) return false;
    header = read;
    return true;
}

bool readClaims(const std::string& text, AuthZToken& claims) {
    TokenPartDocument part;
    rapidjson::Document& document = part.document;
    AuthZToken read;
    if (!parseObject(text, document) || !readText(document, "aud", read.audience) ||
        !readText(document, "roleId", read.roleId) || !readText(document, "iss", read.issuer) ||
        !readUint64(document, "iat", read.issuedAt) || !readUint64(document, "exp", read.expiresAt) ||
        !readText(document, "sub", read.subject)) {
        return false;
    }
    claims = read;
    return true;
}

}  // namespace

std::string AuthzV3Helper::getEndpointId() {
    char buffer[kSerialCapacity + 1] = {};
    if (ujoDeviceInfoDsHal_getEntry(UJOHAL_DEVICE_INFO_SERIAL_NUMBER, buffer, kSerialCapacity) <= 1) {
        return "";
    }
    return std::string("Authz_") + buffer;
}

std::string AuthzV3Helper::generateEventCorrelationToken() { return newToken(); }

DremlStatus AuthzV3Helper::createRequestAccessTokenPayload(const std::string& roleId, std::string& correlationToken,
                                                           rapidjson::Document& document) {
    if (roleId.empty()) return DREML_STATUS_EINVAL;
    correlationToken = newToken();
    auto& allocator = document.GetAllocator();
    document.SetObject();
    document.AddMember("roleId", text(roleId, allocator), allocator);
    document.AddMember("correlationToken", text(correlationToken, allocator), allocator);
    return DREML_STATUS_OK;
}

DremlStatus AuthzV3Helper::createRequestProofOfGroupMembershipTokenPayload(const std::string& groupId,
                                                                           uint32_t iterationCounter,
                                                                           std::string& correlationToken,
                                                                           rapidjson::Document& document) {
    if (groupId.empty()) return DREML_STATUS_EINVAL;
    correlationToken = newToken();
    auto& allocator = document.GetAllocator();
    document.SetObject();
    document.AddMember("groupId", text(groupId, allocator), allocator);
    document.AddMember("iterationCounter", iterationCounter, allocator);
    document.AddMember("correlationToken", text(correlationToken, allocator), allocator);
    return DREML_STATUS_OK;
}

DremlStatus AuthzV3Helper::parseSetPolicyDirective(const std::string& payload, AuthZPolicy& policy) {
    rapidjson::Document document;
    if (!parse(payload, document)) return DREML_STATUS_EBADDATA;
    const rapidjson::Value* body = payloadOf(document);
    if (!body) return DREML_STATUS_EBADDATA;
    AuthZPolicy read;
    if (!readInt64(*body, "refreshIntervalInSeconds", read.refreshInterval) ||
        !readObjects(*body, "groups", read.groups, readGroup) || !readObjects(*body, "keys", read.keys, readKey)) {
        return DREML_STATUS_EBADDATA;
    }
    policy = std::move(read);
    return DREML_STATUS_OK;
}

DremlStatus AuthzV3Helper::parseIssueAccessTokenDirective(const std::string& payload, std::string& token,
                                                          std::string& authzType) {
    return requiredText(payload, "accessToken", token, "authorizationType", &authzType);
}

DremlStatus AuthzV3Helper::parseIssueProofOfGroupMembershipTokenDirective(const std::string& payload,
                                                                          std::string& token) {
    return requiredText(payload, "proofOfGroupMembershipToken", token);
}

namespace {

// The three parts' bounds, or false for a text that is not three parts.
bool splitToken(const std::string& token, size_t& first, size_t& second) {
    first = token.find('.');
    second = first == std::string::npos ? first : token.find('.', first + 1);
    return second != std::string::npos && token.find('.', second + 1) == std::string::npos;
}

}  // namespace

DremlStatus AuthzV3Helper::processAuthZToken(const std::string& token, AuthZTokenHeader& header, AuthZToken& claims,
                                             std::vector<unsigned char>& signature, std::string& signedContent) {
    size_t first = 0;
    size_t second = 0;
    std::string signatureBytes;
    if (!splitToken(token, first, second) || !unbase64Url(token.substr(second + 1), signatureBytes) ||
        signatureBytes.empty()) {
        return DREML_STATUS_EBADDATA;
    }
    const DremlStatus status = processAuthZTokenClaims(token, header, claims);
    if (status != DREML_STATUS_OK) return status;
    signature.assign(signatureBytes.begin(), signatureBytes.end());
    signedContent = token.substr(0, second);
    return DREML_STATUS_OK;
}

DremlStatus AuthzV3Helper::processAuthZTokenClaims(const std::string& token, AuthZTokenHeader& header,
                                                   AuthZToken& claims) {
    size_t first = 0;
    size_t second = 0;
    if (!splitToken(token, first, second)) return DREML_STATUS_EBADDATA;
    std::string headerText, claimsText;
    if (!unbase64Url(token.substr(0, first), headerText) ||
        !unbase64Url(token.substr(first + 1, second - first - 1), claimsText)) {
        return DREML_STATUS_EBADDATA;
    }
    AuthZTokenHeader readHeaderValue;
    AuthZToken readClaimsValue;
    if (!readHeader(headerText, readHeaderValue) || !readClaims(claimsText, readClaimsValue)) {
        return DREML_STATUS_EBADDATA;
    }
    header = std::move(readHeaderValue);
    claims = std::move(readClaimsValue);
    return DREML_STATUS_OK;
}

bool AuthzV3Helper::parseEcpCoordinate(const std::string& coordinate, std::string& hex) {
    size_t start = 0;
    if (coordinate.size() >= 2 && coordinate[0] == '0' && (coordinate[1] == 'x' || coordinate[1] == 'X')) start = 2;
    if (start == coordinate.size()) return false;
    std::string digits;
    for (size_t i = start; i < coordinate.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(coordinate[i]);
        if (!std::isxdigit(c)) return false;
        digits.push_back(static_cast<char>(std::tolower(c)));
    }
    hex.swap(digits);
    return true;
}

}  // namespace authorization
}  // namespace dreml
}  // namespace port
