/*
 * Checks the helper that builds authorization events, reads policy and token directives, and takes
 * signed tokens apart. The parsers are first given good input, then input with one defect, and the
 * outputs must then still hold what they held before. Tokens are put together here from base64url
 * parts. One is signed by the openssl program, and the parts the helper returns are handed back to
 * openssl, so the signature and the signed text are judged by an independent implementation. The
 * helper itself only splits and decodes a token.
 */
#include "port/dreml/AuthzV3Helper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace port {
namespace dreml {
namespace authorization {
namespace {

// Encodes bytes as base64url without padding, by collecting bits and emitting a character for each
// six. The four bytes 30 02 01 01 are 32 bits, which give five full characters and two bits over,
// so the result is "MAIBAQ".
std::string base64Url(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    // The byte must be unsigned. A plain char may be negative for values from 0x80, and its sign
    // bits would then overwrite the bits still waiting in the buffer.
    for (unsigned char c : bytes) {
        // Old bits run off the top of the buffer, which does no harm: at most four bits are
        // waiting when a new byte comes in, and the mask below picks out just six.
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
        }
    }
    // Two or four bits may be left. They become the high bits of a last character whose low bits
    // are zero, and no "=" follows.
    if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
    return out;
}

// Binary mode matters because a signature may hold bytes of any value. A file that cannot be
// opened gives an empty string, which the caller has to check.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AuthzV3HelperTest, EventPayloadsCarryAFreshTokenEachTime) {
    rapidjson::Document document;
    std::string first, second;
    ASSERT_EQ(DREML_STATUS_OK, AuthzV3Helper::createRequestAccessTokenPayload("printer.user", first, document));
    EXPECT_STREQ("printer.user", document["roleId"].GetString());
    EXPECT_EQ(first, document["correlationToken"].GetString());
    ASSERT_EQ(DREML_STATUS_OK,
              AuthzV3Helper::createRequestProofOfGroupMembershipTokenPayload("g1", 4294967295u, second, document));
    EXPECT_NE(first, second);
    EXPECT_STREQ("g1", document["groupId"].GetString());
    EXPECT_EQ(4294967295u, document["iterationCounter"].GetUint());
    // The document still held the access token event, so the builder must clear it rather than add
    // members to it. Otherwise the old roleId would go out with this event.
    EXPECT_FALSE(document.HasMember("roleId"));
    // A role or group that is empty is refused by the builder itself, before an event exists.
    EXPECT_EQ(DREML_STATUS_EINVAL, AuthzV3Helper::createRequestAccessTokenPayload("", second, document));
    EXPECT_EQ(DREML_STATUS_EINVAL, AuthzV3Helper::createRequestProofOfGroupMembershipTokenPayload("", 1, second, document));
    EXPECT_NE(AuthzV3Helper::generateEventCorrelationToken(), AuthzV3Helper::generateEventCorrelationToken());
}

TEST(AuthzV3HelperTest, SetPolicyReadsGroupsRolesAndKeys) {
    AuthZPolicy policy;
    ASSERT_EQ(DREML_STATUS_OK,
              AuthzV3Helper::parseSetPolicyDirective(
                  R"({"directive":{"header":{"name":"SetPolicy"},"payload":{"refreshIntervalInSeconds":3600,)"
                  R"("groups":[{"groupId":"g1","iterationCounter":4294967295,"counterTime":1700000000,)"
                  R"("graceTimeInSeconds":600,"authzType":1,"roles":[{"roleId":"r1","actions":["print","scan"]}]}],)"
                  R"("keys":[{"x":"0A1b","kty":"EC","crv":"P-384","y":"ff","alg":"ES384","kid":"k1"}]}}})",
                  policy));
    EXPECT_EQ(3600, policy.refreshInterval);
    ASSERT_EQ(1u, policy.groups.size());
    EXPECT_EQ("g1", policy.groups[0].groupId);
    // The counter is unsigned and 32 bits wide. Its largest value must not come out as -1.
    EXPECT_EQ(4294967295u, policy.groups[0].iterationCounter);
    EXPECT_EQ(1700000000, policy.groups[0].counterTime);
    EXPECT_EQ(600, policy.groups[0].graceTime);
    EXPECT_EQ(1, policy.groups[0].authzType);
    ASSERT_EQ(1u, policy.groups[0].roles.size());
    EXPECT_EQ((std::vector<std::string>{"print", "scan"}), policy.groups[0].roles[0].actions);
    ASSERT_EQ(1u, policy.keys.size());
    EXPECT_EQ("0A1b", policy.keys[0].x);
    EXPECT_EQ("ff", policy.keys[0].y);
    EXPECT_EQ("k1", policy.keys[0].keyId);

    // One defect each: a wrong type at some depth, or a counter just outside its range. The values
    // -1 and 4294967296 are the nearest ones below and above what 32 unsigned bits can hold.
    const char* refused[] = {
        "{", "[]", R"({"payload":{"groups":{}}})", R"({"payload":{"groups":[1]}})",
        R"({"payload":{"groups":[{"iterationCounter":-1}]}})", R"({"payload":{"groups":[{"iterationCounter":4294967296}]}})",
        R"({"payload":{"groups":[{"roles":[{"actions":[1]}]}]}})", R"({"payload":{"keys":[{"kid":7}]}})",
        R"({"payload":{"refreshIntervalInSeconds":"60"}})",
    };
    for (const char* text : refused) {
        EXPECT_EQ(DREML_STATUS_EBADDATA, AuthzV3Helper::parseSetPolicyDirective(text, policy)) << text;
        // The interval and the group of the good policy remain, even when the defect sits deep
        // inside a group, so the parser may not fill the caller's policy as it goes along.
        EXPECT_EQ(3600, policy.refreshInterval) << text;
        EXPECT_EQ(1u, policy.groups.size()) << text;
    }
    // The parser must report deep nesting as bad data instead of recursing until the stack runs
    // out.
    EXPECT_EQ(DREML_STATUS_EBADDATA, AuthzV3Helper::parseSetPolicyDirective(std::string(100000, '['), policy));
}

TEST(AuthzV3HelperTest, TokenDirectivesGiveTheirToken) {
    std::string token = "kept", type = "kept";
    ASSERT_EQ(DREML_STATUS_OK,
              AuthzV3Helper::parseIssueAccessTokenDirective(
                  R"({"directive":{"payload":{"accessToken":"a.b.c","authorizationType":"CLIENT_SERVER_AUTHORIZATION"}}})",
                  token, type));
    EXPECT_EQ("a.b.c", token);
    EXPECT_EQ("CLIENT_SERVER_AUTHORIZATION", type);
    // An empty token is the caller's to refuse; the type is optional.
    ASSERT_EQ(DREML_STATUS_OK, AuthzV3Helper::parseIssueAccessTokenDirective(R"({"accessToken":""})", token, type));
    EXPECT_EQ("", token);
    // The type is emptied when the directive has none, so the value from the previous directive
    // cannot be mistaken for this one's.
    EXPECT_EQ("", type);
    ASSERT_EQ(DREML_STATUS_OK, AuthzV3Helper::parseIssueProofOfGroupMembershipTokenDirective(
                                   R"({"payload":{"proofOfGroupMembershipToken":"p.q.r"}})", token));
    EXPECT_EQ("p.q.r", token);

    // The flag access picks the parser. The text with accessToken "t" alone is good for one parser
    // and is refused here by the other, which wants its own member name.
    struct Case {
        const char* payload;
        bool access;
    } refused[] = {
        {"", true}, {"garbage", true}, {R"({"payload":{}})", true}, {R"({"accessToken":7})", true},
        {R"({"accessToken":"t","authorizationType":1})", true}, {R"({"accessToken":"t"})", false},
        {R"({"proofOfGroupMembershipToken":["t"]})", false},
    };
    for (const auto& c : refused) {
        std::string out = "kept", outType = "kept";
        const DremlStatus status = c.access
                                       ? AuthzV3Helper::parseIssueAccessTokenDirective(c.payload, out, outType)
                                       : AuthzV3Helper::parseIssueProofOfGroupMembershipTokenDirective(c.payload, out);
        EXPECT_EQ(DREML_STATUS_EBADDATA, status) << c.payload;
        // In the case with a numeric authorizationType the token itself is good, yet it must not
        // be handed out, so the outputs are set only after all members have been read.
        EXPECT_EQ("kept", out) << c.payload;
        EXPECT_EQ("kept", outType) << c.payload;
    }
}

class AuthzTokenTest : public port::testing::PortRootTest {
protected:
    // Returns the exit code of the program, where 0 is success. The tests of this fixture need
    // openssl at this path.
    int openssl(const std::vector<std::string>& args) {
        return port::testing::runProgram("/usr/bin/openssl", args, "", true).code;
    }
};

TEST_F(AuthzTokenTest, ATokenSignedByOpensslIsTakenApartAndItsSignatureVerifies) {
    const std::string key = root_ + "/key.pem", pub = root_ + "/pub.pem";
    ASSERT_EQ(0, openssl({"ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out", key}));
    ASSERT_EQ(0, openssl({"ec", "-in", key, "-pubout", "-out", pub}));
    // The signature covers this encoded text, header and claims joined by a dot, and not the JSON
    // inside. Encoding the claims again could give other bytes, so the helper has to return the
    // text as it received it.
    const std::string signedContent =
        base64Url(R"({"alg":"ES384","kid":"k1"})") + "." +
        base64Url(R"({"aud":"g1/7","roleId":"r1","iss":"cloud","iat":1700000000,"exp":1700001000,"sub":"client-a"})");
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before openssl reads it.
    std::ofstream(root_ + "/content", std::ios::binary) << signedContent;
    // openssl writes an ECDSA signature in DER form. The token carries those bytes as they are,
    // and the comparison below expects them back without conversion.
    ASSERT_EQ(0, openssl({"dgst", "-sha384", "-sign", key, "-out", root_ + "/sig", root_ + "/content"}));
    const std::string der = readFile(root_ + "/sig");
    ASSERT_FALSE(der.empty());

    AuthZTokenHeader header;
    AuthZToken claims;
    std::vector<unsigned char> signature;
    std::string content;
    ASSERT_EQ(DREML_STATUS_OK,
              AuthzV3Helper::processAuthZToken(signedContent + "." + base64Url(der), header, claims, signature, content));
    EXPECT_EQ("k1", header.keyId);
    // The audience comes back whole, and splitting "g1/7" at the slash is left to the caller.
    EXPECT_EQ("g1/7", claims.audience);
    EXPECT_EQ("r1", claims.roleId);
    EXPECT_EQ(1700000000u, claims.issuedAt);
    EXPECT_EQ(1700001000u, claims.expiresAt);
    EXPECT_EQ("client-a", claims.subject);
    EXPECT_EQ(signedContent, content);
    EXPECT_EQ(der, std::string(signature.begin(), signature.end()));
    // The claims alone, as a token verified before is read again.
    AuthZTokenHeader againHeader;
    AuthZToken againClaims;
    // This variant hands out neither signature nor signed text, so its result cannot be verified
    // from its outputs.
    ASSERT_EQ(DREML_STATUS_OK,
              AuthzV3Helper::processAuthZTokenClaims(signedContent + "." + base64Url(der), againHeader, againClaims));
    EXPECT_EQ("k1", againHeader.keyId);
    EXPECT_EQ("client-a", againClaims.subject);
    EXPECT_EQ(1700001000u, againClaims.expiresAt);
    // What we took out verifies with openssl's own check.
    std::ofstream(root_ + "/sig2", std::ios::binary).write(reinterpret_cast<const char*>(signature.data()),
                                                            static_cast<std::streamsize>(signature.size()));
    std::ofstream(root_ + "/content2", std::ios::binary) << content;
    // The return code 0 here means that the signature matches the public key. It would fail if the
    // returned text differed from the signed one by a single byte.
    EXPECT_EQ(0, openssl({"dgst", "-sha384", "-verify", pub, "-signature", root_ + "/sig2", root_ + "/content2"}));
}

TEST(AuthzV3HelperTest, MalformedTokensAreRefused) {
    const std::string header = base64Url(R"({"alg":"ES384","kid":"k1"})");
    const std::string claims = base64Url(R"({"aud":"g1/7","iat":1,"exp":2,"sub":"s"})");
    // These four bytes were not made by any key, and the token below is still accepted. A good
    // status therefore means only that the token is well formed, and checking the signature
    // remains the caller's task.
    const std::string signature = base64Url("\x30\x02\x01\x01");
    AuthZTokenHeader outHeader;
    AuthZToken outClaims;
    std::vector<unsigned char> outSignature;
    std::string content;
    // The unspoiled token must pass first, or the refusals below could come from a part that all
    // of them share.
    ASSERT_EQ(DREML_STATUS_OK,
              AuthzV3Helper::processAuthZToken(header + "." + claims + "." + signature, outHeader, outClaims,
                                               outSignature, content));
    // Two of the signatures fail by their bit count. "AB" is 12 bits, one byte plus the four bits
    // 0001, which an encoder would have left zero, and "A" is only six bits, less than a byte.
    // Changing the header's alg from ES384 to ES256 or none is enough for a refusal.
    const std::string refused[] = {
        "",
        header + "." + claims,
        header + "." + claims + "." + signature + ".x",
        header + "." + claims + ".",                       // no signature
        header + "." + claims + "." + signature + "=",     // padding
        header + "." + claims + ".AB+/",                   // standard alphabet
        header + "." + claims + ".AB",                     // bits left over
        header + "." + claims + ".A",                      // impossible length
        base64Url(R"({"alg":"ES256","kid":"k1"})") + "." + claims + "." + signature,
        base64Url(R"({"alg":"none"})") + "." + claims + "." + signature,
        header + "." + base64Url("[1]") + "." + signature,
        header + "." + base64Url(R"({"exp":-1})") + "." + signature,
        header + "." + base64Url(R"({"iat":"1"})") + "." + signature,
        header + "." + base64Url(std::string(100000, '[')) + "." + signature,
    };
    for (const auto& token : refused) {
        outHeader.keyId = "kept";
        EXPECT_EQ(DREML_STATUS_EBADDATA,
                  AuthzV3Helper::processAuthZToken(token, outHeader, outClaims, outSignature, content))
            << token.substr(0, 200);
        // The header is good in many of these tokens, but it is not handed out when a later part
        // fails.
        EXPECT_EQ("kept", outHeader.keyId);
    }
    // Without the signature only the header and claims can refuse.
    EXPECT_EQ(DREML_STATUS_EBADDATA,
              AuthzV3Helper::processAuthZTokenClaims(header + "." + base64Url("[1]") + "." + signature, outHeader,
                                                     outClaims));
    // Three parts are still required here, although the signature is not returned.
    EXPECT_EQ(DREML_STATUS_EBADDATA, AuthzV3Helper::processAuthZTokenClaims(header + "." + claims, outHeader, outClaims));
    EXPECT_EQ("kept", outHeader.keyId);
}

// A coordinate is normalised to lower case without its 0x prefix. Leading zeros stay, so "0x00ff"
// gives "00ff" and keeps its width.
TEST(AuthzV3HelperTest, CoordinatesAreHexadecimal) {
    struct Case {
        const char* in;
        bool ok;
        const char* hex;
    } cases[] = {
        {"0A1bFF", true, "0a1bff"}, {"0x00ff", true, "00ff"}, {"0XAB", true, "ab"},
        {"", false, ""},            {"0x", false, ""},        {"12g4", false, ""}, {"-1", false, ""},
    };
    // A prefix with no digits, a sign and a letter beyond f are refused, and the output then keeps
    // its old value. A general number parser might take "-1" or stop quietly at the g in "12g4".
    for (const auto& c : cases) {
        std::string hex = "kept";
        EXPECT_EQ(c.ok, AuthzV3Helper::parseEcpCoordinate(c.in, hex)) << c.in;
        EXPECT_EQ(c.ok ? c.hex : "kept", hex) << c.in;
    }
}

}  // namespace
}  // namespace authorization
}  // namespace dreml
}  // namespace port
