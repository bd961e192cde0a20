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
#include "ujo_vipc.h"

using port::testing::eventually;

namespace {

// The LED controller's "Pattern" property, as glowctl answers it.
int ledService(ujoVipc_parameter_t *p) {
    if (p->type != UJO_VIPC_MSG_SYNC || p->function_id != 4) return 0;
    static const char kPattern[] = "listening";
    auto *out = static_cast<uint8_t *>(p->data);
    out[0] = 1;
    out[1] = 0;
    out[2] = uint8_t(sizeof(kPattern) - 1);
    out[3] = out[4] = out[5] = 0;
    std::memcpy(out + 6, kPattern, sizeof(kPattern) - 1);
    *p->data_length = 6 + sizeof(kPattern) - 1;
    *p->status = 0;
    return 0;
}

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
    ujoVipc_serverConfig_t config;
    std::memset(&config, 0, sizeof(config));
    config.service_uuid = 129;
    config.service_handler = ledService;
    config.max_payload_size = 16384;
    config.thread_option = UJO_VIPC_THREAD_NON_BLOCKING;
    int32_t led = UJO_VIPC_INVALID_HANDLE;
    ASSERT_EQ(ujoVipc_start(&led, &config), 0);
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
    ujoVipc_stop(&led);
    kill(daemon.pid(), SIGTERM);
    kill(host.pid(), SIGTERM);
    EXPECT_EQ(host.wait(), 0);
    daemon.wait();
}

}  // namespace
