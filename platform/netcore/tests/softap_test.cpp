// The soft access point machine: what it asks of the HAL (recorded under
// the device root) for each request, and what it refuses.
#include "netsvc_internal.h"

#include "port/testing/temp_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace netcore;

constexpr uint16_t kStopped = 1;
constexpr uint16_t kStarted = 2;

std::vector<uint8_t> request(const std::string &ssid, const std::string &psk, uint16_t freq) {
    std::vector<uint8_t> r(100, 0);
    std::memcpy(r.data(), ssid.data(), std::min<size_t>(ssid.size(), 32));
    r[32] = static_cast<uint8_t>(ssid.size());
    std::memcpy(r.data() + 33, psk.data(), std::min<size_t>(psk.size(), 64));
    r[97] = static_cast<uint8_t>(psk.size());
    r[98] = static_cast<uint8_t>(freq);
    r[99] = static_cast<uint8_t>(freq >> 8);
    return r;
}

class SoftAp : public ::testing::Test {
protected:
    void SetUp() override { softApInit(); }
    std::string recorded() {
        std::ifstream in(root_.at("/data/wifihal/ap"));
        if (!in) return "none";
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void send(uint32_t event, const std::vector<uint8_t> &data = {}) {
        softApEvent(event, data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size()));
    }
    port::testing::TempRoot root_{"sa"};
};

TEST_F(SoftAp, CreateRequestsAndTheirRefusals) {
    EXPECT_EQ(softApInState(kStopped), 1);
    send(141, request("setup", "1234567", 0));  // a 7-character key
    EXPECT_EQ(recorded(), "none");
    EXPECT_EQ(softApInState(kStopped), 1);
    std::vector<uint8_t> longSsid = request(std::string(32, 's'), "", 0);
    longSsid[32] = 33;
    send(141, longSsid);
    EXPECT_EQ(recorded(), "none");
    send(141, request("setup", "", 0));  // open
    EXPECT_EQ(recorded(), "ssid=setup\nkey_length=0\nfreq=2437\n");
    EXPECT_EQ(softApInState(kStarted), 1);
    send(142);
    EXPECT_EQ(recorded(), "none");
    EXPECT_EQ(softApInState(kStopped), 1);
    send(141, request("setup", "apsecret1", 5180));
    EXPECT_EQ(recorded(), "ssid=setup\nkey_length=9\nfreq=5180\n");
}

TEST_F(SoftAp, DisabledInterfaceRemovesAndRefuses) {
    send(141, request("setup", "apsecret1", 2412));
    ASSERT_EQ(softApInState(kStarted), 1);
    send(122);  // disable: the running access point goes
    EXPECT_EQ(recorded(), "none");
    EXPECT_EQ(softApInState(kStopped), 1);
    send(141, request("other", "", 0));
    EXPECT_EQ(recorded(), "none");
    EXPECT_EQ(softApInState(kStopped), 1);
    send(121);
    send(141, request("other", "", 0));
    EXPECT_EQ(recorded(), "ssid=other\nkey_length=0\nfreq=2437\n");
}

TEST_F(SoftAp, HalRestartRecreatesTheRunningAccessPoint) {
    send(129);  // stopped: nothing to recreate
    EXPECT_EQ(recorded(), "none");
    send(141, request("setup", "apsecret1", 2462));
    const std::string first = recorded();
    ASSERT_EQ(unlink(root_.at("/data/wifihal/ap").c_str()), 0);  // the restarted HAL knows none
    send(129);
    EXPECT_EQ(recorded(), first);
    EXPECT_EQ(softApInState(kStarted), 1);
    // The HAL's own state reports move the machine too.
    uint8_t down[4] = {0, 0, 0, 0};
    softApEvent(105, down, sizeof down);
    EXPECT_EQ(softApInState(kStopped), 1);
}

TEST_F(SoftAp, DefaultSsidFromTheSerialNumberOrRandom) {
    root_.writeFile("/devinfo.json", "{\"10\":\"SN0012345XYZ\"}");
    send(141, request("", "", 0));
    EXPECT_EQ(recorded(), "ssid=Corvane-XYZ\nkey_length=0\nfreq=2437\n");
    send(142);
    root_.writeFile("/devinfo.json", "{}");
    send(141, request("", "", 0));
    const std::string text = recorded();
    ASSERT_EQ(text.rfind("ssid=Corvane-", 0), 0u) << text;
    const std::string suffix = text.substr(13, text.find('\n') - 13);
    ASSERT_EQ(suffix.size(), 3u) << text;
    for (char c : suffix) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << text;
}

}  // namespace
