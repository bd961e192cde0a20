// Signatures made by openssl over a token's signed content, checked
// against the key's hexadecimal coordinates as a policy carries them.
#include "../src/TokenSignature.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace devicefw {
namespace dreml {
namespace authorization {
namespace {

using port::dreml::authorization::AuthorizationKey;

class TokenSignatureTest : public port::testing::PortRootTest {
protected:
    int openssl(const std::vector<std::string>& args) {
        return port::testing::runProgram("/usr/bin/openssl", args, "", true).code;
    }
    // A new P-384 key pair in `name`.pem and its public point as a policy
    // key.
    AuthorizationKey makeKey(const std::string& name) {
        const std::string pem = root_ + "/" + name + ".pem";
        EXPECT_EQ(0, openssl({"ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out", pem}));
        const std::string text =
            port::testing::runProgram("/usr/bin/openssl", {"ec", "-in", pem, "-noout", "-text"}).output;
        // "pub:" is followed by the uncompressed point in hexadecimal
        // pairs: 04, then X and Y of 48 bytes each.
        std::string hex;
        std::istringstream lines(text.substr(text.find("pub:") + 4));
        for (std::string line; std::getline(lines, line) && line.find("ASN1") == std::string::npos;) {
            for (char c : line) {
                if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
            }
        }
        EXPECT_EQ(194u, hex.size());
        AuthorizationKey key;
        key.x = hex.substr(2, 96);
        key.y = "0x" + hex.substr(98, 96);
        key.keyId = name;
        return key;
    }
    std::vector<unsigned char> sign(const std::string& name, const std::string& content) {
        std::ofstream(root_ + "/content", std::ios::binary) << content;
        EXPECT_EQ(0, openssl({"dgst", "-sha384", "-sign", root_ + "/" + name + ".pem", "-out", root_ + "/sig",
                              root_ + "/content"}));
        std::ifstream in(root_ + "/sig", std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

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
