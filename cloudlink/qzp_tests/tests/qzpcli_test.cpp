#include "ujo_qzp.h"

#include "port/testing/child.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Result = port::testing::ProgramResult;

Result runCli(const std::vector<std::string> &args, const std::string &input = "") {
    return port::testing::runProgram(QZPCLI, args, input, true);
}

class QzpCli : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        setenv("PORT_LOG_LEVEL", "0", 1);  // every log line, to show no secret is in any
    }
    void TearDown() override {
        unsetenv("PORT_LOG_LEVEL");
        PortRootTest::TearDown();
    }
};

TEST_F(QzpCli, RegistersAndChecksWithoutShowingTheToken) {
    struct Step {
        std::vector<std::string> args;
        std::string input;
        int code;
        std::string output;  // expected at the end of the output
    } steps[] = {
        {{"state"}, "", 0, "state: 0\n"},
        {{"token"}, "", 1, "getAccessToken: -2401\n"},
        {{"account"}, "", 1, "getAccountId: -2403\n"},
        {{"register", "acct.Q", "FR"}, "", 0, "register: 0\n"},
        {{"state"}, "", 0, "state: 2\n"},
        {{"account"}, "", 0, "account: acct.Q\n"},
        {{"country"}, "", 0, "country: FR\n"},
        {{"set-token", "3600"}, "cli-secret-token\n", 0, "set-token: 0\n"},
        {{"token"}, "", 0, "token: valid, 16 bytes\n"},
        {{"set-token", "60"}, "cli-secret-token\n", 0, "set-token: 0\n"},
        {{"token"}, "", 1, "getAccessToken: -2408\n"},
        {{"set-token", "3600"}, "has space\n", 1, "set-token: -11\n"},
        {{"set-token", "3600"}, std::string(3000, 'a') + "\n", 1, "set-token: -11\n"},
        {{"set-token", "soon"}, "x\n", 2, ""},
        {{"token"}, "", 1, "getAccessToken: -2408\n"},  // refused tokens left the old one
        {{"clear"}, "", 0, "clear: 0\n"},
        {{"state"}, "", 0, "state: 0\n"},
        {{"bogus"}, "", 2, ""},
    };
    for (auto &s : steps) {
        SCOPED_TRACE(s.args[0]);
        Result r = runCli(s.args, s.input);
        EXPECT_EQ(r.code, s.code) << r.output;
        if (!s.output.empty()) {
            ASSERT_GE(r.output.size(), s.output.size()) << r.output;
            EXPECT_EQ(r.output.substr(r.output.size() - s.output.size()), s.output) << r.output;
        }
        EXPECT_EQ(r.output.find("cli-secret-token"), std::string::npos) << r.output;
    }
}

}  // namespace
