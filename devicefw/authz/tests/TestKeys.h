/* Test keys and signatures made by openssl: P-384 key pairs, their public
 * points as a policy carries them, and signatures over a content. */
#ifndef DEVICEFW_AUTHZ_TESTS_TEST_KEYS_H
#define DEVICEFW_AUTHZ_TESTS_TEST_KEYS_H

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dreml/Base64.h"
#include "port/dreml/AuthzV3Helper.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace devicefw {
namespace dreml {
namespace authorization {

using port::dreml::authorization::AuthorizationKey;

// Base64url without padding, as the parts of a token are written.
inline std::string base64url(const std::string& bytes) {
    std::string out;
    EXPECT_TRUE(Base64::encode(bytes, &out));
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

class TestKeys : public port::testing::PortRootTest {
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

}  // namespace authorization
}  // namespace dreml
}  // namespace devicefw

#endif
