#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "port/testing/net_namespace.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

namespace {

using port::testing::NetNamespace;
using port::testing::Process;

// Everything `argv` prints (standard error too) and its exit status.
struct Output {
    std::string text;
    int status = -1;
};

Output runIn(const std::vector<std::string> &argv) {
    Process::Options options;
    options.stderrTo = Process::Options::Stderr::ToOutput;
    Process process(argv, options);
    Output out;
    std::string line;
    while (process.readLine(line)) out.text += line + "\n";
    int raw = process.wait(std::chrono::milliseconds(5000));
    out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

class NetnsTest : public port::testing::PortRootTest {};

TEST_F(NetnsTest, StationAndAccessPointSidesHoldTheirInterfaces) {
    NetNamespace ns(UJO_NETNS, root_);
    UJO_REQUIRE_NETNS(ns);
    Output station = runIn(ns.command({"ip", "-o", "link"}));
    ASSERT_EQ(station.status, 0) << station.text;
    EXPECT_NE(station.text.find(" wlan0@"), std::string::npos) << station.text;
    EXPECT_NE(station.text.find(" p2p0:"), std::string::npos) << station.text;
    EXPECT_EQ(station.text.find(" ap0"), std::string::npos) << station.text;

    Output side = runIn(ns.command({"ip", "-o", "link"}, NetNamespace::Side::AccessPoint));
    ASSERT_EQ(side.status, 0) << side.text;
    EXPECT_NE(side.text.find(" ap0@"), std::string::npos) << side.text;
    EXPECT_EQ(side.text.find("wlan0"), std::string::npos) << side.text;
}

TEST_F(NetnsTest, ProgramsKeepTheUidAndGetNetworkCapabilities) {
    NetNamespace ns(UJO_NETNS, root_);
    UJO_REQUIRE_NETNS(ns);
    Output id = runIn(ns.command({"id", "-u"}));
    EXPECT_EQ(id.text, std::to_string(getuid()) + "\n");
    // Bringing wlan0 up needs the namespace's network administration; with
    // ap0 up on the other side the pair has its carrier.
    Output up = runIn(ns.command({"ip", "link", "set", "wlan0", "up"}));
    ASSERT_EQ(up.status, 0) << up.text;
    Output shown = runIn(ns.command({"ip", "-o", "link", "show", "wlan0"}));
    EXPECT_NE(shown.text.find("LOWER_UP"), std::string::npos) << shown.text;
    Output variable = runIn(ns.command({"sh", "-c", "echo $UJO_NETNS_STATE"}));
    EXPECT_EQ(variable.text, ns.stateFile() + "\n");
    // A program in the namespace starts another on the access-point side,
    // as a test run inside starts its access point.
    Output nested = runIn(ns.command({UJO_NETNS, "run", ns.stateFile(), "--ap", "--", "ip", "-o", "link"}));
    ASSERT_EQ(nested.status, 0) << nested.text;
    EXPECT_NE(nested.text.find(" ap0@"), std::string::npos) << nested.text;
    EXPECT_EQ(nested.text.find(" wlan0@"), std::string::npos) << nested.text;
}

TEST_F(NetnsTest, NamespacesAreApartAndGoWithTheirHolder) {
    std::string firstState;
    {
        const std::string firstFolder = root_ + "/first";
        ASSERT_EQ(mkdir(firstFolder.c_str(), 0755), 0);
        NetNamespace first(UJO_NETNS, firstFolder);
        NetNamespace second(UJO_NETNS, root_);
        UJO_REQUIRE_NETNS(second);
        ASSERT_TRUE(first.available());
        ASSERT_EQ(runIn(first.command({"ip", "link", "set", "p2p0", "name", "renamed"})).status, 0);
        EXPECT_NE(runIn(second.command({"ip", "-o", "link"})).text.find(" p2p0:"), std::string::npos);
        firstState = first.stateFile();
    }
    Output gone = runIn({UJO_NETNS, "run", firstState, "--", "true"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.text.find("no namespace held"), std::string::npos) << gone.text;
}

TEST_F(NetnsTest, BadUseIsRefused) {
    for (const std::vector<std::string> &argv : std::vector<std::vector<std::string>>{
             {UJO_NETNS}, {UJO_NETNS, "run", root_ + "/x"}, {UJO_NETNS, "jump", "x"}}) {
        Output out = runIn(argv);
        EXPECT_EQ(out.status, 2) << out.text;
        EXPECT_NE(out.text.find("usage:"), std::string::npos);
    }
}

}  // namespace
