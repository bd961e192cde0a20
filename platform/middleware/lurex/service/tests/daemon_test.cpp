// lurexd and the power host as processes of their own, asked by lurexq.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "led_standin.h"

using port::testing::eventually;

namespace {

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Lurexd, AnalysisAndRebootOverServiceFourteen) {
    port::testing::TempRoot root("lrd");
    root.makeDir("/dev/vipc");
    root.writeFile("/devinfo.json", R"({"9":"build-42","0":"OS 7"})");
    const std::string lib = root.makeDir("/system/lib");
    ASSERT_EQ(symlink(POWER_CONFIG, (lib + "/libujo_power_config.so").c_str()), 0);
    port::testing::Child host([] {
        execl(POWER_HOST, "power_host", "--library", POWER_CORE, static_cast<char *>(nullptr));
        return 127;
    });
    port::testing::Child daemon([] {
        execl(LUREXD, "lurexd", static_cast<char *>(nullptr));
        return 127;
    });
    lurextest::LedStandin led("listening");
    ASSERT_TRUE(led.started());
    ASSERT_TRUE(eventually([&] {
        return access(root.at("/dev/vipc/14/ss").c_str(), F_OK) == 0 && readFile(root.at("/data/pwrhal/calls")) == "init\n";
    }));
    const auto analysis = port::testing::runProgram(LUREXQ, {"analyze", "2"});
    EXPECT_EQ(analysis.code, 0);
    EXPECT_EQ(analysis.output,
              "SystemInfoAnalyzer SYSTEM_INFO INFO\nLedPatternAnalyzer DEVICE_STATE_LED_PATTERN INFO\nend LedPatternAnalyzer\n");
    const auto reboot = port::testing::runProgram(LUREXQ, {"action", "0"});
    EXPECT_EQ(reboot.output, "status 0 4 Reboot invoked\n");
    ASSERT_TRUE(eventually([&] { return readFile(root.at("/data/pwrhal/calls")) == "init\nreboot 0 Remote reboot\n"; }));
    kill(daemon.pid(), SIGTERM);
    kill(host.pid(), SIGTERM);
    EXPECT_EQ(host.wait(), 0);
    daemon.wait();
}

}  // namespace
