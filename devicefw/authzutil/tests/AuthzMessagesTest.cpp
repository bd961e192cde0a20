// The authorization messages: the exact bytes, defaults, values carried
// unchanged, protoc reading our schema files, and the authentication
// schemas loaded into the same process.
#include "dreml/AuthzMessages.h"

#include <gtest/gtest.h>

#include "AccessTokenResponse.pb.h"
#include "dreml/AuthnMessages.h"
#include "port/testing/child.h"

namespace devicefw {
namespace dreml {
namespace {

using namespace authorization;
using ::port::dreml::DREML_STATUS_OK;

std::string protoc(const std::string& mode, const std::string& message, const std::string& input) {
    const auto result = port::testing::runProgram(
        "/usr/bin/protoc", {"--proto_path=" DREML_AUTHZ_PROTO_DIR, "--" + mode + "=dreml.types.protobuf." + message,
                            std::string(DREML_AUTHZ_PROTO_DIR) + "/" + message + ".proto"},
        input, false);
    EXPECT_EQ(0, result.code) << message;
    return result.output;
}

TEST(AuthzMessagesTest, ExactBytesAndDefaults) {
    std::string bytes;
    ASSERT_TRUE(PolicyRequest("", true).serialize(bytes));
    EXPECT_EQ(std::string("\x10\x01", 2), bytes);
    ASSERT_TRUE(PolicyRequest("a", true).serialize(bytes));
    EXPECT_EQ(std::string("\x0a\x01\x61\x10\x01", 5), bytes);

    const Serializable* defaults[] = {
        new AccessTokenRequest("", ""),
        new AccessTokenResponse(DREML_STATUS_OK, ""),
        new AuthZInitResponse(DREML_STATUS_OK),
        new DeregisterCallbacksRequest(""),
        new PolicyRequest("", false),
        new PolicyResponse(DREML_STATUS_OK, ""),
        new ProofOfGroupMembershipTokenRequest("", "", 0),
        new ProofOfGroupMembershipTokenResponse(DREML_STATUS_OK, ""),
        new RefreshAuthResourcesRequest(""),
    };
    for (const Serializable* message : defaults) {
        bytes = "previous";
        EXPECT_TRUE(message->serialize(bytes));
        EXPECT_EQ("", bytes);
        delete message;
    }
    PolicyRequest parsed("x", true);
    ASSERT_TRUE(parsed.parse(""));
    EXPECT_EQ("", parsed.getLocalClientId());
    EXPECT_FALSE(parsed.isClient());
}

TEST(AuthzMessagesTest, ValuesPassThroughUnchanged) {
    std::string bytes;
    ASSERT_TRUE(ProofOfGroupMembershipTokenRequest("client", "group", 4294967295u).serialize(bytes));
    EXPECT_EQ("localclientid: \"client\"\nauthzgroupid: \"group\"\niterationcounter: 4294967295\n",
              protoc("decode", "ProofOfGroupMembershipTokenRequest", bytes));
    ProofOfGroupMembershipTokenRequest request("", "", 0);
    ASSERT_TRUE(request.parse(bytes));
    EXPECT_EQ(4294967295u, request.getIterationCounter());
    EXPECT_EQ("group", request.getAuthzGroupId());

    AccessTokenResponse response(DREML_STATUS_OK, "");
    ASSERT_TRUE(response.parse(protoc("encode", "AccessTokenResponse", "status: 12 accesstoken: \"t.k.n\"")));
    EXPECT_EQ(12, response.getStatus());
    EXPECT_EQ("t.k.n", response.getAccessToken());
    ASSERT_TRUE(response.serialize(bytes));
    EXPECT_EQ("status: 12\naccesstoken: \"t.k.n\"\n", protoc("decode", "AccessTokenResponse", bytes));
    EXPECT_EQ(12, response.newProtobuf()->status());
}

TEST(AuthzMessagesTest, AnAuthenticationDeregistrationReadsAsTheAuthorizationOne) {
    std::string bytes;
    ASSERT_TRUE(authentication::DeregisterCallbacksRequest("service-1").serialize(bytes));
    DeregisterCallbacksRequest request("");
    ASSERT_TRUE(request.parse(bytes));
    EXPECT_EQ("service-1", request.getLocalClientId());
}

TEST(AuthzMessagesTest, BrokenBytesLeaveTheObjectAlone) {
    PolicyResponse response(static_cast<DremlStatus>(4), "kept");
    for (const std::string& bytes : {std::string("\x12\x09pol", 5), std::string("\x12\x01\xff", 3),
                                     std::string("\x08", 1)}) {
        EXPECT_FALSE(response.parse(bytes));
        EXPECT_EQ(4, response.getStatus());
        EXPECT_EQ("kept", response.getPolicy());
    }
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
