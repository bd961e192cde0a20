/*
 * Follows scan results from the supplicant's text to the list a host sees. The first tests need no
 * supplicant: they parse a page of text into items, turn single items into exportable records, and
 * check the splitting, masking and sorting helpers. The later ones script access points into a
 * fake supplicant and run whole scans, where pages are fetched one after another and merged. The
 * fake's command lines are used up as they are read, so the order of the checks on them matters.
 */
#include "wlancore/ScanResults.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/wpa/wpa_port.h"
#include "wlancore/Identity.h"
#include "wlancore/Supplicant.h"
#include "fake_supplicant.h"

namespace {

using port::testing::LogCapture;
using port::testing::Process;
using namespace wlan;

// Builds an item from flags with the same two parsers that the code under test offers. Both are
// needed: the first only fills the security list, so what else the flags say about the item has to
// come from the second.
ScanResultItem item(const std::string &ssid, const std::string &flags, int level = -50) {
    ScanResultItem i;
    i.ssid = ssid;
    i.bssid = "aa:bb:cc:dd:ee:ff";
    i.level = level;
    i.frequency = 2412;
    wpaParseKeyMgmtField(flags, i.securityList);
    wpaParseKeyMgmtFieldEx(flags, i);
    return i;
}

TEST(ScanPage, EntriesCloseOnTheirMarksAndCutOnesAreDropped) {
    LogCapture log;
    ScanResultList list;
    // The result is the last id seen, 19, although its entry was cut off before a closing mark and
    // dropped. Asking for the next page from that id fetches the entry again in full. The first id
    // is hexadecimal, so both notations are accepted.
    const int next = wpaParseScanResults("id=0x10\nbssid=00:00:00:00:00:01\nfreq=2412\nlevel=-40\nflags=[IBSS]\n"
                                         "ssid=first\n====\n####\n\nid=18\nbssid=00:00:00:00:00:02\nfreq=oops\n"
                                         "level=-070\nflags=[WPA2-PSK-CCMP][WPS-Conf]\nssid= spaced \n====\n"
                                         "unknown=line\nid=19\nbssid=00:00:00:00:00:03\nssid=cut",
                                         list);
    EXPECT_EQ(next, 19);
    // Three items from two complete entries: the first is closed by ==== and again by ####, and
    // each mark adds an item.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].ssid, "first");
    EXPECT_TRUE(list[0].adhoc);
    // The second closing repeats the level and frequency but not the rest.
    EXPECT_EQ(list[1].ssid, "");
    EXPECT_EQ(list[1].level, -40);
    EXPECT_EQ(list[1].frequency, 2412u);
    EXPECT_FALSE(list[1].adhoc);
    EXPECT_EQ(list[2].ssid, " spaced ");
    EXPECT_EQ(list[2].level, -56);  // octal
    EXPECT_EQ(list[2].frequency, 2412u);  // the bad line is skipped
    EXPECT_EQ(list[2].securityList, std::vector<std::string>{"WPA2-PSK-CCMP"});
    // The WPS flag sets its own field and stays out of the security list.
    EXPECT_TRUE(list[2].wps);
    EXPECT_TRUE(log.contains("int WifiManager::wpaParseScanResults(const std::string &, ScanResultList &)", 4));
    EXPECT_EQ(list[2].str(false), " spaced  (00:00:00:00:00:02)\t2412\t-56\tWPA2-PSK-CCMP,\tWPS\tWS!");
    // With true, the text hides the SSID and the first four bytes of the BSSID. With false, as
    // above, both are shown in full.
    EXPECT_EQ(list[0].str(true), ssid_obfuscate("first") + " (xx:xx:xx:xx:00:01)\t2412\t-40\t\tADHOC");
    EXPECT_EQ(str({list[0]}), list[0].str(true) + "\n");
    // A page without any id gives -1, which cannot be mistaken for an id to go on from.
    EXPECT_EQ(wpaParseScanResults("", list), -1);
}

TEST(ScanExport, RulesForEachKindOfNetwork) {
    struct Case {
        const char *flags;
        const char *secured, *eap, *wps, *method, *security, *shown;
    };
    // With WPA and WPA2 both offered, WPA2 is taken. The method is made of the first two parts of
    // the flag, so WPA2-EAP-CCMP becomes "WPA2 EAP". WPS counts only for the exact flag WPS-Conf,
    // not WPS-Config. eap stays empty for a secured network that is neither EAP nor PSK. A flag
    // without its closing bracket is ignored, which leaves the network open.
    const Case cases[] = {
        {"[WPA2-EAP-CCMP][ESS]", "yes", "yes", "no", "WPA2 EAP", "WPA2-EAP-CCMP", "WPA2-EAP-CCMP"},
        {"[ESS]", "no", "no", "no", "", "", "OPEN"},
        {"[WEP][WPS-Config]", "yes", "", "no", "WEP", "WEP", "WEP"},
        {"[WPA-PSK-TKIP][WPA2-PSK-CCMP][WPS-Conf][ESS]", "yes", "no", "yes", "WPA2 PSK", "WPA2-PSK-CCMP",
         "WPA2-PSK-CCMP"},
        {"[IEEE8021X][ESS]", "yes", "", "no", "IEEE8021X", "IEEE8021X", "IEEE8021X"},
        {"[WPA2--][ESS]", "yes", "", "no", "WPA2", "WPA2--", "WPA2--"},
        {"[WPA2-PSK", "no", "no", "no", "", "", "OPEN"},
    };
    for (const Case &c : cases) {
        ScanResultItemExportable out;
        exportScanResult(item("net", c.flags, -61), out, [](const std::string &ssid) { return ssid == "net"; });
        EXPECT_EQ(out.secured, c.secured) << c.flags;
        EXPECT_EQ(out.eap, c.eap) << c.flags;
        EXPECT_EQ(out.wps, c.wps) << c.flags;
        EXPECT_EQ(out.securityMethod, c.method) << c.flags;
        EXPECT_EQ(out.securityString, c.security) << c.flags;
        EXPECT_EQ(out.known, "yes");
        EXPECT_EQ(out.str(), std::string("ssid=net\x19smethod=") + c.shown + "\x19rssi=-61\n") << c.flags;
        // The literal is split after \x19 because a hex escape takes in every hex digit that
        // follows, and the f of freq is one.
        EXPECT_EQ(out.detailedStr(), "bssid=aa:bb:cc:dd:ee:ff\x19" "freq=2412\x19" + out.str());
        EXPECT_EQ(out.size(), 3 + 3 + strlen(c.security));
    }
}

TEST(ScanExport, HelpersSplitAndMask) {
    std::vector<std::string> tokens;
    // Separators at the start, at the end or in a row produce no empty tokens.
    tokenize("--a-bc---d-", tokens, "-");
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "bc", "d"}));
    tokens.clear();
    tokenize("---", tokens, "-");
    EXPECT_TRUE(tokens.empty());
    EXPECT_EQ(maskBssid("aa:bb:cc:dd:ee:ff"), "xx:xx:xx:xx:ee:ff");
    EXPECT_EQ(maskBssid(""), "");
    // Only a full-length address is masked. Anything shorter comes back unchanged.
    EXPECT_EQ(maskBssid("aa:bb"), "aa:bb");
    ScanResultList list = {item("a", "", -70), item("b", "", -20), item("c", "", -45)};
    sortBySignalStrength(list);
    // Levels are negative, so the strongest is the one nearest zero: -20, -45, -70 gives b, c, a.
    EXPECT_EQ(list[0].ssid + list[1].ssid + list[2].ssid, "bca");
}

class ScanListTest : public wlan_test::FakeSupplicantTest {
protected:
    void SetUp() override {
        FakeSupplicantTest::SetUp();
        ASSERT_EQ(control.openSupplicantConnection(), 0);
    }
    // Adds one row to the fake's scan table. The fields are separated by tabs, in the order BSSID,
    // frequency, level, flags, SSID.
    void ap(const std::string &bssid, int level, const std::string &flags, const std::string &ssid) {
        script("ap " + bssid + "\t2437\t" + std::to_string(level) + "\t" + flags + "\t" + ssid);
    }
    // The paged requests the fake got.
    int pagesAsked() {
        // Reads until no command has come for 200 ms, and uses up the other commands on the way.
        // Call it after the scan has finished and before waiting for later commands.
        int pages = 0;
        for (std::string line; !(line = fake->waitLine("cmd ", std::chrono::milliseconds(200))).empty();)
            if (line.find("BSS RANGE=") != std::string::npos) ++pages;
        return pages;
    }
    SupplicantControl control{"wlan0"};
};

TEST_F(ScanListTest, TwoHundredAccessPointsOverSeveralPages) {
    for (int n = 0; n < 200; ++n) {
        // 17 characters of address and the closing null.
        char bssid[18];
        snprintf(bssid, sizeof bssid, "02:00:00:00:%02x:%02x", n / 256, n % 256);
        // Levels run from -30 to -90 and start over every 61 entries: number 199 gets -46. Every
        // third network is open.
        ap(bssid, -30 - n % 61, n % 3 ? "[WPA2-PSK-CCMP][ESS]" : "[ESS]", "network " + std::to_string(n));
    }
    ScanResults scans(control, {});
    ScanResultList items;
    scans.wpaGetScanResults(items);
    // Exactly 200 also shows that the entries fetched twice, where pages overlap, are not kept
    // twice. It has to be an ASSERT, as the loop below indexes the list.
    ASSERT_EQ(items.size(), 200u);
    for (int n = 0; n < 200; ++n) {
        EXPECT_EQ(items[n].ssid, "network " + std::to_string(n));
        EXPECT_EQ(items[n].level, -30 - n % 61);
    }
    // Each page cut in an entry: the pages overlap by that entry.
    EXPECT_GE(pagesAsked(), 3);
}

TEST_F(ScanListTest, OneRecordPerNetworkStrongestFirst) {
    ap("02:00:00:00:00:01", -70, "[WPA2-PSK-CCMP][ESS]", "home");
    ap("02:00:00:00:00:02", -40, "[WPA2-PSK-CCMP][ESS]", "home");
    ap("02:00:00:00:00:03", -55, "[ESS]", "home");
    ap("02:00:00:00:00:04", -20, "[IBSS]", "adhoc");
    ap("02:00:00:00:00:05", -80, "[ESS]", "cafe");
    ap("02:00:00:00:00:06", -35, "[WPA2-EAP-CCMP][ESS]", "office");
    ScanResults scans(control, [](const std::string &ssid) { return ssid == "office"; });
    LogCapture log;
    std::vector<ScanResultItemExportable> list;
    // The 0 is the signal threshold, and as the log line below confirms, it filters nothing out
    // here.
    scans.scanList(list, 0);
    std::vector<std::string> shown;
    for (const auto &r : list) shown.push_back(r.ssid + " " + std::to_string(r.rssi) + " " + r.known);
    // The weaker secured "home" goes, though the open one sorts between them.
    EXPECT_EQ(shown, (std::vector<std::string>{"office -35 yes", "home -40 no", "home -55 no", "cafe -80 no"}));
    EXPECT_TRUE(log.contains("scanList: num-ssid=4, num-filtered-out-aps=0, ss-threshold=0", 2));

    std::vector<ScanResultItemExportable> detailed;
    scans.detailedScanList(detailed);
    shown.clear();
    // Position 15 of a 17-character address is where its last byte starts.
    for (const auto &r : detailed) shown.push_back(r.bssid.substr(15));
    // The detailed list keeps both secured access points of "home" and the order of the scan. Only
    // the ad hoc network, 04, is left out, as it is in the short list despite having the strongest
    // signal.
    EXPECT_EQ(shown, (std::vector<std::string>{"01", "02", "03", "05", "06"}));
    EXPECT_TRUE(log.contains("detailedScanList: num-ssid=5", 2));
}

TEST_F(ScanListTest, AnEmptyTableTakesOneRequest) {
    ScanResults scans(control, {});
    std::vector<ScanResultItemExportable> list;
    scans.scanList(list, 0);
    EXPECT_TRUE(list.empty());
    // This also clears the scan list's commands from the fake's output, so the next two lines read
    // are the SCAN commands.
    EXPECT_EQ(pagesAsked(), 1);
    scans.wpaScan(1);
    scans.wpaScan(0);
    EXPECT_EQ(fake->waitLine("cmd "), "cmd IFNAME=wlan0 SCAN TYPE=ONLY");
    EXPECT_EQ(fake->waitLine("cmd "), "cmd IFNAME=wlan0 SCAN");
}

}  // namespace
