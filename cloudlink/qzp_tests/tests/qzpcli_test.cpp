#include "ujo_qzp.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Result {
    int code;
    std::string output;  // stdout and stderr
};

Result runCli(const std::vector<std::string> &args, const std::string &input = "") {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return {-1, "pipe"};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        std::vector<char *> argv{const_cast<char *>(QZPCLI)};
        for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(QZPCLI, argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    }
    close(in[1]);
    Result r{0, ""};
    char buf[1024];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class QzpCli : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qzpcliXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("PORT_ROOT", root_.c_str(), 1);
        setenv("PORT_LOG_LEVEL", "0", 1);  // every log line, to show no secret is in any
    }
    void TearDown() override {
        unsetenv("PORT_ROOT");
        unsetenv("PORT_LOG_LEVEL");
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string root_;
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
