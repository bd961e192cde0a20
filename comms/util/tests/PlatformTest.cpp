/*
 * Checks Platform's answers against state the tests set up themselves: system properties for the
 * name servers and a JSON table under the test root for the device identity. Both must be written
 * before the call that reads them. The last test covers answers that need no setup.
 */
#include "talkutil/Platform.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include "RecordingLogger.h"
#include "port/testing/temp_root.h"

namespace {

using commsPackage::Platform;
using talkutil_test::RecordedLog;

class TalkPlatform : public port::testing::PortRootTest {};

TEST_F(TalkPlatform, NameServersStopAtTheFirstMissingEntry) {
    ASSERT_EQ(property_set("dhcp.wlan0.dns1", "10.0.0.1"), 0);
    ASSERT_EQ(property_set("dhcp.wlan0.dns2", "10.0.0.2"), 0);
    // dns3 is not set, so the scan ends there and dns4 is not reported.
    ASSERT_EQ(property_set("dhcp.wlan0.dns4", "10.0.0.4"), 0);
    EXPECT_EQ(Platform::getNameServers(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    // An empty value counts as missing, so dns2 is no longer reached either.
    ASSERT_EQ(property_set("dhcp.wlan0.dns1", ""), 0);
    EXPECT_TRUE(Platform::getNameServers().empty());
}

TEST_F(TalkPlatform, DeviceIdentityAndUserAgentComeFromDeviceInfo) {
    RecordedLog log;
    // Entry 10 (the serial) is missing.
    std::string table = R"({"1":"7.2.1","3":"Kitchen","11":"A3XYZ"})";
    std::FILE *file = std::fopen((root_ + "/devinfo.json").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(table.c_str(), file);
    std::fclose(file);

    Platform::DeviceInfo info;
    // A missing entry must clear the field, not leave what the caller had in it.
    info.deviceSerial = "stale";
    Platform::getDeviceInfo(info);
    EXPECT_EQ(info.deviceType, "A3XYZ");
    EXPECT_EQ(info.deviceSerial, "");
    EXPECT_EQ(info.deviceName, "Kitchen");
    EXPECT_TRUE(log.has("getDeviceInfoFromUjoHal: Failed to read entry 10 from UJO HAL. Result = -1"));

    std::string agent = "talk/";
    Platform::populateUserAgent(agent, "2.14");
    // The version passed in appears twice; entry 11 supplies the device type and entry 1 the
    // software version.
    EXPECT_EQ(agent, "talk/2.14 PJMEDIA/2.14 DeviceType/A3XYZ SoftwareVersion/7.2.1");
}

TEST_F(TalkPlatform, FixedAnswers) {
    EXPECT_EQ(Platform::getRootCaCertFilePath(), root_ + "/system/etc/security/cacerts");
    EXPECT_FALSE(Platform::isCameraPresentOnDevice());
    Platform::ScreenOrientation orientation = Platform::ScreenOrientation::LANDSCAPE;
    Platform::ScreenRotation rotation = Platform::ScreenRotation::ROTATION_90;
    EXPECT_FALSE(Platform::getDeviceOrientation(orientation, rotation));
    // A false return leaves the caller's orientation as it was.
    EXPECT_EQ(orientation, Platform::ScreenOrientation::LANDSCAPE);
    EXPECT_EQ(Platform::createDir("/x", "0755"), -1);
    timespec wall = Platform::getSystemTime();
    timespec mono = Platform::getMonotonicTime();
    // The bound is about fifty years in seconds, which a clock counting from boot would not reach.
    EXPECT_GT(wall.tv_sec, 1600000000);
    EXPECT_GT(mono.tv_sec + mono.tv_nsec, 0);
}

}  // namespace
