#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "vantor/app/DeviceIdentity.h"

using corvane::vantorApp::createDeviceInfo;
using port::testing::LogCapture;
using port::testing::PortRootTest;

namespace {

class DeviceIdentityTest : public PortRootTest {
protected:
    void write(const std::string& text) { std::ofstream(root_ + "/deviceprop.json") << text; }
};

TEST_F(DeviceIdentityTest, TypeIdAndSerialEachFillTwoFields) {
    write(R"({"serialNumber":"S123","deviceTypeId":"T9","productName":""})");
    const auto info = createDeviceInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getClientId(), "clientId");
    EXPECT_EQ(info->getProductId(), "T9");
    EXPECT_EQ(info->getDeviceType(), "T9");
    EXPECT_EQ(info->getDeviceSerialNumber(), "S123");
    EXPECT_EQ(info->getDefaultEndpointId(), "S123");
    EXPECT_EQ(info->getFriendlyName(), "");
    EXPECT_EQ(info->getRegistrationKey(), "legacyIdentifier");
    EXPECT_EQ(info->getProductIdKey(), "deviceType");
}

TEST_F(DeviceIdentityTest, MissingSerialOrTypeIdGivesNothing) {
    struct Case {
        std::string file;
        const char* logged;
        const char* notLogged;
    };
    for (const Case& c : {Case{R"({"deviceTypeId":"T9"})", "Failed to get DSN", "Failed to get DeviceType"},
                          Case{"", "Failed to get DSN", "Failed to get DeviceType"},
                          Case{R"({"serialNumber":"S1","deviceTypeId":""})", "Failed to get DeviceType", "DSN"}}) {
        write(c.file);
        LogCapture log;
        EXPECT_FALSE(createDeviceInfo()) << c.file;
        EXPECT_TRUE(log.contains(c.logged)) << log.dump();
        EXPECT_FALSE(log.contains(c.notLogged)) << log.dump();
    }
}

}  // namespace
