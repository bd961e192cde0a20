// The repair of the earlier Wi-Fi adapter's database, over files sqlite3
// builds in that adapter's layout.
#include <gtest/gtest.h>

#include <string>

#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "traitkit/CapabilityDbVersionHelper.h"

namespace smarthome {
namespace {

using captest::sqlite;
using port::testing::LogCapture;

// Builds files in the earlier adapter's layout, runs fixLegacyWifiAdapterDbFile over them and
// reads the result back with sqlite. Each SQL text here makes one table, and a test joins those it
// needs, so it decides which tables the repair will find. The adapter table matters most: without
// it the others stay as they are. A successful repair leaves user_version at 0.
const std::string LEGACY_ADAPTER =
    "CREATE TABLE CAP_ADAPTER (ContainerLabel TEXT PRIMARY KEY, Capability_Instances TEXT, AdapterState TEXT);"
    "INSERT INTO CAP_ADAPTER VALUES('bulb','[CAP_POWER_CONTROLLER, CAP_OTA]','on'),"
    "('strip','[CAP_BASIC_CAPABILITY, CAP_COLOR_TEMPERATURE_CONTROLLER, CAP_COLOR_CONTROLLER]','off');";
// The categories are a bracketed list with spaces, and the two identification columns the repair
// adds are missing.
const std::string LEGACY_BASIC =
    "CREATE TABLE CAP_BASIC_CAPABILITY (ContainerLabel TEXT PRIMARY KEY, DisplayCategories TEXT);"
    "INSERT INTO CAP_BASIC_CAPABILITY VALUES('bulb','[LIGHT, SWITCH]');";
const std::string LEGACY_POWER =
    "CREATE TABLE CAP_POWER_CONTROLLER (ContainerLabel TEXT PRIMARY KEY, supported TEXT, lastChangeTimestamp INTEGER);"
    "INSERT INTO CAP_POWER_CONTROLLER VALUES('bulb','[powerState]',1600000000123);";
// Like the power table it has no timeOfSample, and it also lacks colorMode, which the repair adds
// to this table only.
const std::string LEGACY_COLOR =
    "CREATE TABLE CAP_COLOR_CONTROLLER (ContainerLabel TEXT PRIMARY KEY, supported TEXT, lastChangeTimestamp INTEGER);"
    "INSERT INTO CAP_COLOR_CONTROLLER VALUES('strip','[color, brightness]',1600000000456);";

class LegacyWifiTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        file_ = root_ + "/legacy.db";
    }
    // Opens a new database object for every call, so a second repair knows the first one only
    // through the file.
    bool repair() {
        return CapabilityDbVersionHelper::fixLegacyWifiAdapterDbFile(std::make_shared<ThreadSafeSQLiteDatabase>(file_));
    }
    std::string columns(const std::string& table) {
        return sqlite(file_, "SELECT name, type FROM pragma_table_info('" + table + "');");
    }

    std::string file_;
};

TEST_F(LegacyWifiTest, EveryTableIsRewrittenIntoTheLayoutOfVersionZero) {
    // Starts at version 3, so the 0 checked below can only come from the repair.
    sqlite(file_, LEGACY_ADAPTER + LEGACY_BASIC + LEGACY_POWER + LEGACY_COLOR + "PRAGMA user_version=3;");
    ASSERT_TRUE(repair());
    EXPECT_EQ(sqlite(file_, "PRAGMA user_version;"), "0\n");
    EXPECT_EQ(sqlite(file_, "PRAGMA integrity_check;"), "ok\n");
    // AdapterState is gone and Capability_Instances has lost its underscore.
    EXPECT_EQ(columns("CAP_ADAPTER"), "ContainerLabel|TEXT\nCapabilityInstances|TEXT\n");
    // The brackets and spaces go and each table name becomes a capability name:
    // [CAP_POWER_CONTROLLER, CAP_OTA] turns into PowerControllerCapability,OtaCapability.
    EXPECT_EQ(sqlite(file_, "SELECT * FROM CAP_ADAPTER ORDER BY ContainerLabel;"),
              "bulb|PowerControllerCapability,OtaCapability\n"
              "strip|BasicCapability,ColorTemperatureControllerCapability,ColorControllerCapability\n");
    // No table of this name may be left over from the rewriting.
    EXPECT_EQ(sqlite(file_, "SELECT count(*) FROM sqlite_master WHERE name='CAP_ADAPTER_OLD';"), "0\n");
    EXPECT_EQ(columns("CAP_BASIC_CAPABILITY"),
              "ContainerLabel|TEXT\nDisplayCategories|TEXT\nadditionalIdentification|TEXT\nidentifiers|TEXT\n");
    // The added columns have nothing to be filled from and stay NULL; quote() makes that visible.
    EXPECT_EQ(sqlite(file_, "SELECT DisplayCategories, quote(additionalIdentification) FROM CAP_BASIC_CAPABILITY;"),
              "LIGHT,SWITCH|NULL\n");
    EXPECT_EQ(columns("CAP_POWER_CONTROLLER"),
              "ContainerLabel|TEXT\nsupported|TEXT\nlastChangeTimestamp|INTEGER\ntimeOfSample|INTEGER\n");
    // timeOfSample takes over the value of lastChangeTimestamp, which keeps its own column.
    EXPECT_EQ(sqlite(file_, "SELECT supported, timeOfSample FROM CAP_POWER_CONTROLLER;"), "powerState|1600000000123\n");
    EXPECT_EQ(columns("CAP_COLOR_CONTROLLER"),
              "ContainerLabel|TEXT\nsupported|TEXT\nlastChangeTimestamp|INTEGER\ntimeOfSample|INTEGER\ncolorMode|TEXT\n");
    EXPECT_EQ(sqlite(file_, "SELECT supported, timeOfSample, quote(colorMode) FROM CAP_COLOR_CONTROLLER;"),
              "color,brightness|1600000000456|NULL\n");
}

TEST_F(LegacyWifiTest, OnlyTheTablesThatExistAreTouched) {
    // The adapter rows name basic and power capabilities, but their tables do not exist, and the
    // repair must not create them.
    sqlite(file_, LEGACY_ADAPTER + LEGACY_COLOR);
    ASSERT_TRUE(repair());
    EXPECT_EQ(sqlite(file_, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;"),
              "CAP_ADAPTER\nCAP_COLOR_CONTROLLER\n");
    EXPECT_EQ(sqlite(file_, "SELECT timeOfSample, quote(colorMode) FROM CAP_COLOR_CONTROLLER;"), "1600000000456|NULL\n");

    // The file has to go first, or creating CAP_ADAPTER a second time would fail.
    std::remove(file_.c_str());
    sqlite(file_, LEGACY_ADAPTER);
    ASSERT_TRUE(repair());
    EXPECT_EQ(sqlite(file_, "SELECT name FROM sqlite_master WHERE type='table';"), "CAP_ADAPTER\n");
}

// A missing adapter table counts as success: the version goes from 5 to 0, while the power table
// keeps its brackets and gets no timeOfSample.
TEST_F(LegacyWifiTest, AFileWithoutAnAdapterTableOnlyGetsVersionZero) {
    sqlite(file_, LEGACY_POWER + "PRAGMA user_version=5;");
    LogCapture capture;
    ASSERT_TRUE(repair());
    EXPECT_TRUE(capture.contains("fixLegacyWifiAdapterDbFile:Unable to find CAP_ADAPTER"));
    EXPECT_EQ(sqlite(file_, "PRAGMA user_version;"), "0\n");
    EXPECT_EQ(columns("CAP_POWER_CONTROLLER"), "ContainerLabel|TEXT\nsupported|TEXT\nlastChangeTimestamp|INTEGER\n");
    EXPECT_EQ(sqlite(file_, "SELECT supported FROM CAP_POWER_CONTROLLER;"), "[powerState]\n");
}

TEST_F(LegacyWifiTest, ASecondRunFailsAndLeavesTheFileAsItWas) {
    sqlite(file_, LEGACY_ADAPTER + LEGACY_BASIC + LEGACY_POWER + LEGACY_COLOR);
    ASSERT_TRUE(repair());
    // Taken after the first repair, as the state that the failing second one has to leave
    // untouched.
    const std::string copy = file_ + ".first";
    ASSERT_TRUE(port::testing::runProgram("/bin/cp", {file_, copy}).code == 0);

    LogCapture capture;
    EXPECT_FALSE(repair());
    // The adapter table no longer has its Capability_Instances column, and the second run stops
    // when the statement that copies the rows cannot be prepared.
    EXPECT_TRUE(capture.contains("fixLegacyWifiAdapterDbFile:reason=unableToCreateStatement, sqlQuery=INSERT INTO "
                                 "CAP_ADAPTER (ContainerLabel, CapabilityInstances) SELECT"));
    const auto compared = port::testing::runProgram("/usr/bin/cmp", {copy, file_}, "", true);
    // Compares the files byte by byte, so a change made before the failure must not have stayed in
    // the file.
    EXPECT_EQ(compared.code, 0) << compared.output;
}

TEST_F(LegacyWifiTest, AFileThatCannotBeMadeIsNotRepaired) {
    // sqlite creates a missing file but not the folders above it, so opening fails.
    file_ = root_ + "/no/such/folder/legacy.db";
    LogCapture capture;
    EXPECT_FALSE(repair());
    EXPECT_TRUE(capture.contains("fixLegacyWifiAdapterDbFile:event=FailedToOpenDatabase"));
}

}  // namespace
}  // namespace smarthome
