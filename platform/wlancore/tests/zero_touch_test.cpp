/*
 * Tests the ZeroTouch commands against a fake supplicant process, and the candidate dump parser on
 * its own. The parser test runs on literal tables. The fixture test starts the fake, gives it a
 * reply for the dump, opens a SupplicantControl on wlan0 and hands that to ZeroTouch. It then
 * checks the system properties the calls leave behind and the command lines the fake reports.
 */
#include "wlancore/ZeroTouch.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/wpa/wpa_port.h"
#include "wlancore/Supplicant.h"

namespace {

using port::testing::Process;
using namespace wlan;

std::string property(const char *name) {
    char value[PROPERTY_VALUE_MAX];
    property_get(name, value, "");
    return value;
}

TEST(ZqsTable, CandidatesFromTheDump) {
    struct Case {
        std::string reply;
        std::vector<std::string> candidates;
    };
    // Header rows, blank rows and rows with fewer than three fields yield nothing. A run of tabs
    // counts as one separator and a fourth field is ignored, so row 2 still gives "Plug 3". In the
    // last case the explicit length 16 keeps the zero byte inside the string; parsing ends there
    // and the x and y row is not listed.
    for (const Case &c : std::vector<Case>{
             {"id\tmac\tssid\n", {}},
             {"id\tmac\tssid\n0\taa:bb:cc:dd:ee:01\tCam-1\n\n1\tonly-two\n2\t\taa:bb:cc:dd:ee:03\t\tPlug 3\textra\n",
              {"aa:bb:cc:dd:ee:01 Cam-1", "aa:bb:cc:dd:ee:03 Plug 3"}},
             {"", {}},
             {std::string("id\n0\tm\ts\0\n1\tx\ty\n", 16), {"m s"}},
         }) {
        std::vector<ZqsCandidateItem> out;
        parseZqsTable(c.reply, out);
        std::vector<std::string> shown;
        for (const auto &item : out) shown.push_back(item.mac + " " + item.ssid);
        EXPECT_EQ(shown, c.candidates) << c.reply;
    }
}

class ZeroTouchTest : public port::testing::PortRootTest {};

TEST_F(ZeroTouchTest, CommandsAndTheProxyService) {
    mkdir((root_ + "/dev").c_str(), 0755);
    mkdir((root_ + "/dev/socket").c_str(), 0770);
    Process fake({FAKEWPAD, port::wpa::socketPath("@android:wpa_wlan0")});
    ASSERT_EQ(fake.waitLine("ready"), "ready");
    // The doubled backslashes send the escapes as two characters each, so the whole reply stays on
    // one input line of the fake.
    ASSERT_TRUE(fake.writeLine("reply ZQS_CANDIDATE_DUMP\tid\\tmac\\tssid\\n0\\t02:00:00:00:00:01\\tcam\\n"));
    ASSERT_EQ(fake.waitLine("ok"), "ok");
    property_set("init.svc.p2p_supplicant", "running");
    SupplicantControl control("wlan0");
    ASSERT_EQ(control.openSupplicantConnection(), 0);
    ZeroTouch zqs(control);
    zqs.doZqsInit();
    EXPECT_EQ(property("sys.wifi.socks.shutdown"), "false");
    EXPECT_EQ(property("ctl.start"), "socks5stream");
    // Overlong arguments are expected to be clipped: the 18 characters of "ZQS_CANDIDATE_ADD "
    // plus 237 make 255, and the 21 of "ZQS_CANDIDATE_REMOVE " plus 42 make 63.
    zqs.doZqsAdd(std::string(300, 'c'));
    zqs.doZqsRemove(std::string(100, 'r'));
    zqs.doHideSsid();
    zqs.doZqsDeInit();
    EXPECT_EQ(property("sys.wifi.socks.shutdown"), "true");
    EXPECT_EQ(property("ctl.restart"), "socks5stream");
    std::vector<ZqsCandidateItem> list;
    zqs.zqsCandidateList(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].mac, "02:00:00:00:00:01");
    for (const std::string &sent :
         {std::string("ZQS_CANDIDATE_INIT"), "ZQS_CANDIDATE_ADD " + std::string(237, 'c'),
          "ZQS_CANDIDATE_REMOVE " + std::string(42, 'r'), std::string("SET HIDE_AUTO_GO_SSID 1"),
          std::string("ZQS_CANDIDATE_DEINIT"), std::string("ZQS_CANDIDATE_DUMP")})
        EXPECT_EQ(fake.waitLine("cmd IFNAME"), "cmd IFNAME=wlan0 " + sent);
}

}  // namespace
