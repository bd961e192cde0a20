/*
 * The authorization messages to and from the cloud, in documents of our
 * own, and the tokens the cloud issues.
 *
 * Event payloads: RequestAccessToken {"roleId", "correlationToken"};
 * RequestProofOfGroupMembershipToken {"groupId", "iterationCounter",
 * "correlationToken"}.
 *
 * Directive payloads (a directive may come whole, {"directive":{"header",
 * "payload"}}, or as its payload alone):
 * - SetPolicy: "refreshIntervalInSeconds" (integer), "groups" (list of
 *   {"groupId", "iterationCounter" (0..2^32-1), "counterTime" (seconds
 *   since the epoch), "graceTimeInSeconds", "authzType" (integer),
 *   "roles": list of {"roleId", "description", "actions": list of texts}}),
 *   "keys" (list of {"x", "kty", "crv", "y", "alg", "kid"}, the
 *   coordinates in hexadecimal). Absent members are 0 or empty.
 * - IssueAccessToken: "accessToken" (text, required), "authorizationType"
 *   (text).
 * - IssueProofOfGroupMembershipToken: "proofOfGroupMembershipToken" (text,
 *   required).
 *
 * A token is "<header>.<claims>.<signature>", each Base64url without
 * padding: the header {"alg":"ES384","kid"}, the claims {"aud", "roleId",
 * "iss", "iat", "exp", "sub"} (iat and exp whole seconds since the epoch),
 * the signature an ECDSA P-384 signature in DER over the first two parts
 * as they stand in the token (the signed content).
 */
#ifndef PORT_DREML_AUTHZV3HELPER_H
#define PORT_DREML_AUTHZV3HELPER_H

#include <cstdint>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "port/dreml/DremlTypes.h"

namespace port {
namespace dreml {
namespace authorization {

struct DREMLTYPES_EXPORT AuthorizationRole {
    std::string roleId;
    std::string description;
    std::vector<std::string> actions;
};

struct DREMLTYPES_EXPORT AuthorizationGroup {
    std::string groupId;
    uint32_t iterationCounter = 0;
    int64_t counterTime = 0;
    int64_t graceTime = 0;
    int32_t authzType = 0;
    std::vector<AuthorizationRole> roles;
};

struct DREMLTYPES_EXPORT AuthorizationKey {
    std::string x;
    std::string keyType;
    std::string curve;
    std::string y;
    std::string algorithm;
    std::string keyId;
};

struct DREMLTYPES_EXPORT AuthZPolicy {
    int64_t refreshInterval = 0;
    std::vector<AuthorizationGroup> groups;
    std::vector<AuthorizationKey> keys;
};

struct DREMLTYPES_EXPORT AuthZTokenHeader {
    std::string algorithm;
    std::string keyId;
};

struct DREMLTYPES_EXPORT AuthZToken {
    std::string audience;
    std::string roleId;
    std::string issuer;
    uint64_t issuedAt = 0;
    uint64_t expiresAt = 0;
    std::string subject;
};

class DREMLTYPES_EXPORT AuthzV3Helper {
public:
    // "Authz_" and the device serial number; empty when there is none.
    static std::string getEndpointId();
    // A fresh token each time.
    static std::string generateEventCorrelationToken();
    static DremlStatus createRequestAccessTokenPayload(const std::string& roleId, std::string& correlationToken,
                                                       rapidjson::Document& document);
    static DremlStatus createRequestProofOfGroupMembershipTokenPayload(const std::string& groupId,
                                                                       uint32_t iterationCounter,
                                                                       std::string& correlationToken,
                                                                       rapidjson::Document& document);
    // Each parser: DREML_STATUS_EBADDATA for a text that is no such
    // payload, the outputs then untouched.
    static DremlStatus parseSetPolicyDirective(const std::string& payload, AuthZPolicy& policy);
    static DremlStatus parseIssueAccessTokenDirective(const std::string& payload, std::string& token,
                                                      std::string& authzType);
    static DremlStatus parseIssueProofOfGroupMembershipTokenDirective(const std::string& payload, std::string& token);
    // DREML_STATUS_EBADDATA for a text that is no token of the form above;
    // the signature is not checked here.
    static DremlStatus processAuthZToken(const std::string& token, AuthZTokenHeader& header, AuthZToken& claims,
                                         std::vector<unsigned char>& signature, std::string& signedContent);
    // The same without the signature, for a token whose signature was
    // verified before (the signature part is then not read).
    static DremlStatus processAuthZTokenClaims(const std::string& token, AuthZTokenHeader& header,
                                               AuthZToken& claims);
    // The coordinate as lower-case hexadecimal digits (an optional "0x"
    // dropped); false when it is empty or not hexadecimal.
    static bool parseEcpCoordinate(const std::string& coordinate, std::string& hex);
};

}  // namespace authorization
}  // namespace dreml
}  // namespace port

#endif
