// Any text as a token or as one of the authorization directive payloads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "port/dreml/AuthzV3Helper.h"

using namespace port::dreml;
using namespace port::dreml::authorization;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    AuthZTokenHeader header;
    AuthZToken claims;
    std::vector<unsigned char> signature;
    std::string content;
    if (AuthzV3Helper::processAuthZToken(text, header, claims, signature, content) == DREML_STATUS_OK) {
        // The signed content is the token's own first two parts.
        if (text.compare(0, content.size(), content) != 0 || signature.empty()) __builtin_trap();
    }
    AuthZPolicy policy;
    AuthzV3Helper::parseSetPolicyDirective(text, policy);
    std::string token, type;
    AuthzV3Helper::parseIssueAccessTokenDirective(text, token, type);
    AuthzV3Helper::parseIssueProofOfGroupMembershipTokenDirective(text, token);
    std::string hex;
    AuthzV3Helper::parseEcpCoordinate(text, hex);
    return 0;
}
