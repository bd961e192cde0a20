// Signatures made by openssl over a token's signed content, checked
// against the key's hexadecimal coordinates as a policy carries them.
#include "../src/TokenSignature.h"

#include <gtest/gtest.h>

#include "TestKeys.h"

namespace devicefw {
namespace dreml {
namespace authorization {
namespace {

using port::dreml::authorization::AuthorizationKey;

class TokenSignatureTest : public TestKeys {};

TEST_F(TokenSignatureTest, OnlyTheSignatureOfThisContentByThisKeyVerifies) {
    const AuthorizationKey key = makeKey("k1");
    const AuthorizationKey other = makeKey("k2");
    const std::string content = "eyJhbGciOiJFUzM4NCJ9.eyJzdWIiOiJhIn0";
    const auto signature = sign("k1", content);
    ASSERT_FALSE(signature.empty());
    EXPECT_TRUE(verifySignature(content, signature, key));

    EXPECT_FALSE(verifySignature(content + "x", signature, key));
    EXPECT_FALSE(verifySignature(content, signature, other));
    EXPECT_FALSE(verifySignature(content, {}, key));
    EXPECT_FALSE(verifySignature(content, std::vector<unsigned char>(signature.begin(), signature.end() - 1), key));
    auto altered = signature;
    altered[altered.size() / 2] ^= 0x01;
    EXPECT_FALSE(verifySignature(content, altered, key));

    // Keys that are no point of the curve.
    AuthorizationKey offCurve = key;
    offCurve.y.back() = offCurve.y.back() == '1' ? '2' : '1';
    AuthorizationKey notHex = key;
    notHex.x[5] = 'g';
    AuthorizationKey empty = key;
    empty.y.clear();
    for (const auto& bad : {offCurve, notHex, empty}) {
        EXPECT_FALSE(verifySignature(content, signature, bad)) << bad.x << " " << bad.y;
    }
}

}  // namespace
}  // namespace authorization
}  // namespace dreml
}  // namespace devicefw
