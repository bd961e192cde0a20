/*
 * Runs the command-line program as a child process and checks its exit code and exact output
 * against a loopback HTTP server. The test first points the host and port properties at that
 * server. For each case it then sets the raw answer the server will give and runs one command, so
 * a row in the table is a complete scenario.
 */
#include "cloudlink_test/loopback_http.h"
#include "cutils/properties.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::pair<int, std::string> linkcli(const std::vector<std::string> &args) {
    port::testing::ProgramResult r = port::testing::runProgram(LINKCLI, args);
    return {r.code, r.output};
}

TEST(LinkCli, DetectionAndConnectionTestsAgainstALoopbackServer) {
    port::testing::TempRoot root("linkcli");
    cloudlink_test::LoopbackHttpServer server;
    property_set("persist.acm.http_port", std::to_string(server.port()).c_str());
    property_set("persist.acm.cpd_host", "127.0.0.1");
    property_set("persist.acm.content_host", "127.0.0.1");

    // The same redirect is a successful detection (Captive, exit code 0) but a failed fetch
    // (QOS_NACK_REMOTE, exit code 1).
    const std::string noContent = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    const std::string redirect = "HTTP/1.1 302 Found\r\nLocation: http://login.example/\r\nContent-Length: 0\r\n\r\n";
    const std::string page = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
    struct Case {
        std::string answer;
        std::vector<std::string> args;
        int code;
        std::string output;
    } cases[] = {
        {noContent, {"cpd"}, 0, "{\"type\":\"cpd\",\"result\":\"OK\"}\n"},
        {redirect, {"cpd"}, 0, "{\"type\":\"cpd\",\"result\":\"Captive\"}\n"},
        {"", {"cpd"}, 0, "{\"type\":\"cpd\",\"result\":\"No internet\"}\n"},
        {page, {"fetch", "wifidiag"}, 0, "wifidiag: QOS_ACK_REMOTE, 5 bytes\n"},
        {redirect, {"fetch", "wifidiag"}, 1, "wifidiag: QOS_NACK_REMOTE, 0 bytes\n"},
        {page, {"fetch", "wifidiagbk"}, 1, "wifidiagbk: UNREACHABLE, 0 bytes\n"},  // no backup host set
        {page, {"fetch", "other"}, 2, "unknown stream type other\n"},
        {page, {"token"}, 1, "token: not usable (-2401)\n"},
    };
    // The answer is set before the child starts, because the child connects during its run and
    // linkcli() returns after it has ended.
    for (auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.output);
        server.answer(c.answer);
        auto r = linkcli(c.args);
        EXPECT_EQ(r.first, c.code);
        EXPECT_EQ(r.second, c.output);
    }
}

}  // namespace
