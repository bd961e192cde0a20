/*
 * Tests the fake supplicant's text handling by calling its functions directly, with no process or
 * socket. parseInstruction reports in three ways: its return value says whether the line is
 * acceptable, `empty` whether it held an instruction at all, and `error` why it was refused. The
 * last test covers the other direction, where access points become the text of a BSS page and an
 * interface prefix is taken off a command.
 */
#include "fake_script.h"

#include <gtest/gtest.h>

namespace {

namespace fake = port::wpa::fake;
using Kind = fake::Instruction::Kind;

TEST(FakeScript, ReadsEachInstruction) {
    struct Case {
        std::string line;
        Kind kind;
        std::string command, text;
    };
    // A real tab ends the command, and the escapes after it are decoded: `\\n` here is a backslash
    // and an n in the script line. The blank in "DRIVER " belongs to the prefix and must be kept.
    // A tab with nothing after it is a valid empty reply.
    for (const Case &c : std::vector<Case>{
             {"reply SIGNAL_POLL\tRSSI=-50\\nLINKSPEED=65\\n", Kind::Reply, "SIGNAL_POLL", "RSSI=-50\nLINKSPEED=65\n"},
             {"reply-prefix DRIVER \tOK\\n", Kind::ReplyPrefix, "DRIVER ", "OK\n"},
             {"after SCAN\tIFNAME=wlan0 <3>CTRL-EVENT-SCAN-RESULTS ", Kind::After, "SCAN",
              "IFNAME=wlan0 <3>CTRL-EVENT-SCAN-RESULTS "},
             {"reply P2P_GROUP_ADD\t", Kind::Reply, "P2P_GROUP_ADD", ""},
             {"event IFNAME=wlan0 <3>a\\\\b\\tc", Kind::Event, "", "IFNAME=wlan0 <3>a\\b\tc"},
             {"clear-aps", Kind::ClearAccessPoints, "", ""},
         }) {
        fake::Instruction i;
        // Starts as true so that the check below proves the parser cleared it.
        bool empty = true;
        std::string error;
        ASSERT_TRUE(fake::parseInstruction(c.line, i, empty, error)) << c.line << ": " << error;
        EXPECT_FALSE(empty);
        EXPECT_EQ(i.kind, c.kind) << c.line;
        EXPECT_EQ(i.command, c.command) << c.line;
        EXPECT_EQ(i.text, c.text) << c.line;
    }
    fake::Instruction ap;
    bool empty;
    std::string error;
    // Fields are split at real tabs before escapes are decoded, so the escaped tab in the last
    // field stays part of the SSID and does not start a sixth field.
    ASSERT_TRUE(fake::parseInstruction("ap 00:11:22:33:44:55\t5180\t-71\t[WPA2-PSK-CCMP][ESS]\tcafe\\tbar", ap, empty,
                                       error));
    EXPECT_EQ(ap.accessPoint.bssid, "00:11:22:33:44:55");
    EXPECT_EQ(ap.accessPoint.frequency, 5180u);
    EXPECT_EQ(ap.accessPoint.level, -71);
    EXPECT_EQ(ap.accessPoint.flags, "[WPA2-PSK-CCMP][ESS]");
    EXPECT_EQ(ap.accessPoint.ssid, "cafe\tbar");
    // Blank lines and comments are accepted, not refused, and `empty` tells the caller there is
    // nothing to apply.
    for (const char *line : {"", "# a comment"}) {
        ASSERT_TRUE(fake::parseInstruction(line, ap, empty, error));
        EXPECT_TRUE(empty);
    }
}

TEST(FakeScript, RefusesBadInstructions) {
    // The refusals cover a missing tab, an empty command, a reply that could pass for a
    // notification, stray arguments and numbers that are malformed or out of range. An SSID
    // holding a line break is refused too: a page gives each field a line of its own, so the break
    // would split the entry.
    for (const char *line : {"jump", "reply PING", "reply \tx", "reply STATUS\t<3>looks like an event",
                             "after SCAN", "event", "clear-aps now", "bss-reply-max 0", "bss-reply-max 65537",
                             "bss-reply-max x", "ap 00:11\t2412\t-40\t[ESS]", "ap 00:11\tfreq\t-40\t[ESS]\tx",
                             "ap \t2412\t-40\t[ESS]\tx", "ap 00:11\t2412\t-40\t[ESS]\ttwo\\nlines",
                             "ap 00:11\t2412\t-99999\t[ESS]\tx"}) {
        fake::Instruction i;
        bool empty = true;
        std::string error;
        EXPECT_FALSE(fake::parseInstruction(line, i, empty, error)) << line;
        // rfind with position 0 can only match at the start, which makes this a test of the
        // prefix.
        EXPECT_EQ(error.rfind("bad instruction: ", 0), 0u) << line;
    }
}

TEST(FakeScript, BssPagesStartAtTheIdAndCutAtTheLimit) {
    std::vector<fake::AccessPoint> aps = {{"aa:aa:aa:aa:aa:00", 2412, -40, "[ESS]", "zero"},
                                          {"aa:aa:aa:aa:aa:01", 5180, -60, "[WPA2-PSK-CCMP][ESS]", "one"}};
    // The id is the access point's index in the vector, so a page from id 1 holds just the second
    // entry.
    const std::string second = "id=1\nbssid=aa:aa:aa:aa:aa:01\nfreq=5180\nlevel=-60\nflags=[WPA2-PSK-CCMP][ESS]\n"
                               "ssid=one\n====\n";
    EXPECT_EQ(fake::bssPage(aps, 1, 4096), second);
    const std::string both = fake::bssPage(aps, 0, 4096);
    EXPECT_EQ(both.substr(both.size() - second.size()), second);
    // The limit counts bytes and may fall inside an entry. Here "id=0" and the bssid line take 5 +
    // 24 = 29 bytes with their newlines, so the page ends after the first letter of the next line.
    EXPECT_EQ(fake::bssPage(aps, 0, 30), both.substr(0, 30));
    // An id past the last entry gives an empty page, which is how a reader learns that the listing
    // is over.
    EXPECT_EQ(fake::bssPage(aps, 2, 4096), "");
    EXPECT_EQ(fake::withoutInterface("IFNAME=wlan0 BSS RANGE=0-"), "BSS RANGE=0-");
    std::string name;
    EXPECT_EQ(fake::withoutInterface("IFNAME=p2p-dev-wlan0 P2P_FIND", &name), "P2P_FIND");
    EXPECT_EQ(name, "p2p-dev-wlan0");
    EXPECT_EQ(fake::withoutInterface("PING"), "PING");
    // A prefix with no command after it leaves an empty command, not the prefix itself.
    EXPECT_EQ(fake::withoutInterface("IFNAME=wlan0"), "");
}

}  // namespace
