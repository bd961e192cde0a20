#include <gtest/gtest.h>

#include <string>

#include "port/testing/process.h"
#include "wlancore/Identity.h"

namespace wlan {
namespace {

std::string md5sumOf(const std::string &bytes) {
    port::testing::Process md5sum({"/bin/sh", "-c", "printf '%s' \"$1\" | md5sum", "sh", bytes});
    std::string line;
    if (!md5sum.readLine(line)) return "(no output)";
    md5sum.wait(std::chrono::milliseconds(5000));
    return line.substr(0, line.find(' '));
}

// md5sum, run beside the test, is the independent reference.
TEST(Identity, SsidDigestMatchesMd5sum) {
    for (const std::string &ssid : {std::string(""), std::string("Home Net"), std::string("Caf\xc3\xa9 \xe2\x98\x95"),
                                    std::string("a\x19"
                                                "b=c,d"),
                                    std::string(32, 'x'), std::string("%s %n\\")}) {
        const std::string digest = ssid_obfuscate(ssid);
        EXPECT_EQ(digest.size(), 32u);
        EXPECT_EQ(digest, md5sumOf(ssid)) << ssid;
    }
    EXPECT_EQ(ssid_obfuscate(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Identity, MacFormat) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"AABBCCDDEEFF", "AA:BB:CC:DD:EE:FF"},
        {"0011223344556677", "00:11:22:33:44:556677"},
        {"", ""},
        {"0011", "00:11:"},
        {"00112", "00:11:2:"},
    };
    for (const auto &c : cases) EXPECT_EQ(mac_format(c.in), c.out) << c.in;
}

TEST(Identity, PlaceholdersAndSections) {
    std::string mac;
    EXPECT_EQ(raw_wifi_mac(mac), "AABBCCDDEEFF");
    EXPECT_EQ(wifi_mac(mac), "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(device_serial(), "dummy-foo");
    EXPECT_EQ(make_sect("Home"), "network_Home");
    EXPECT_EQ(make_sect(""), "network_");
}

}  // namespace
}  // namespace wlan
