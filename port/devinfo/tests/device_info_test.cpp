#include "ujohal_device_info.h"

#include <gtest/gtest.h>
#include <fstream>

#include "port/testing/child.h"
#include "port/testing/deep_input.h"
#include "port/testing/temp_root.h"

namespace {

class DeviceInfo : public port::testing::PortRootTest {};

TEST_F(DeviceInfo, TableEntriesCutAndChangedByHand) {
    char buffer[8] = {};
    EXPECT_EQ(ujoDeviceInfoDsHal_getEntry(UJOHAL_DEVICE_INFO_SERIAL_NUMBER, buffer, sizeof(buffer)), -1);
    ASSERT_EQ(port::testing::runProgram(UJO_DEVINFO, {"set", "10", "G0123"}).code, 0);
    ASSERT_EQ(port::testing::runProgram(UJO_DEVINFO, {"set", "11", "A1B2C3D4E5F6"}).code, 0);
    EXPECT_EQ(ujoDeviceInfoDsHal_getEntry(UJOHAL_DEVICE_INFO_SERIAL_NUMBER, buffer, sizeof(buffer)), 6);
    EXPECT_STREQ(buffer, "G0123");
    EXPECT_EQ(ujoDeviceInfoDsHal_getEntrySize(UJOHAL_DEVICE_INFO_DEVICE_TYPE), 13);
    EXPECT_EQ(ujoDeviceInfoDsHal_getEntry(UJOHAL_DEVICE_INFO_DEVICE_TYPE, buffer, sizeof(buffer)), 8);
    EXPECT_EQ(std::string(buffer, 8), "A1B2C3D4");  // cut, not terminated
    EXPECT_EQ(port::testing::runProgram(UJO_DEVINFO, {"get", "10"}).output, "G0123\n");
    ASSERT_EQ(port::testing::runProgram(UJO_DEVINFO, {"unset", "10"}).code, 0);
    EXPECT_EQ(ujoDeviceInfoDsHal_getEntry(UJOHAL_DEVICE_INFO_SERIAL_NUMBER, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(ujoDeviceInfoDsHal_getEntry(UJOHAL_DEVICE_INFO_SERIAL_NUMBER, nullptr, 4), -2);
}

TEST_F(DeviceInfo, FactoryLocaleEntry) {
    char locale[16] = {};
    EXPECT_EQ(ujoDeviceInfoDsHal_getEntry(UJOHAL_DEVICE_INFO_LOCALE, locale, sizeof(locale)), -1);
    ASSERT_EQ(port::testing::runProgram(UJO_DEVINFO, {"set", "50", "fr-CA"}).code, 0);
    EXPECT_EQ(ujoDeviceInfoDsHal_getEntry(UJOHAL_DEVICE_INFO_LOCALE, locale, sizeof(locale)), 6);
    EXPECT_STREQ(locale, "fr-CA");
}

// A table nested far past the JSON limit reads as no table, unparsed; the
// command writes a good one over it.
TEST_F(DeviceInfo, TableNestedPastTheLimitReadsAsMissing) {
    std::ofstream(root_ + "/devinfo.json") << port::testing::nestedJsonArrays(port::testing::kHostileDepth);
    char buffer[8] = {};
    EXPECT_EQ(ujoDeviceInfoDsHal_getEntry(UJOHAL_DEVICE_INFO_SERIAL_NUMBER, buffer, sizeof(buffer)), -1);
    ASSERT_EQ(port::testing::runProgram(UJO_DEVINFO, {"set", "10", "G0123"}).code, 0);
    EXPECT_EQ(ujoDeviceInfoDsHal_getEntry(UJOHAL_DEVICE_INFO_SERIAL_NUMBER, buffer, sizeof(buffer)), 6);
    EXPECT_STREQ(buffer, "G0123");
}

}  // namespace
