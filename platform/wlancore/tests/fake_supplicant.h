// A test under its own device root with fakewpad serving the daemon's
// control address, shown to the daemon as the running supplicant service.
#ifndef WLANCORE_TESTS_FAKE_SUPPLICANT_H
#define WLANCORE_TESTS_FAKE_SUPPLICANT_H

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/wpa/wpa_port.h"

namespace wlan_test {

class FakeSupplicantTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        mkdir((root_ + "/dev").c_str(), 0755);
        mkdir((root_ + "/dev/socket").c_str(), 0770);
        fake.reset(new port::testing::Process({FAKEWPAD, port::wpa::socketPath("@android:wpa_wlan0")}));
        ASSERT_EQ(fake->waitLine("ready"), "ready");
        property_set("init.svc.p2p_supplicant", "running");
    }
    void TearDown() override {
        port::wpa::setRequestHook(nullptr);
        PortRootTest::TearDown();
    }
    // One instruction of the fake's script, applied.
    void script(const std::string &line) {
        ASSERT_TRUE(fake->writeLine(line));
        ASSERT_EQ(fake->waitLine("ok"), "ok");
    }
    std::unique_ptr<port::testing::Process> fake;
};

}  // namespace wlan_test

#endif
