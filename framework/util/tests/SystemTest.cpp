/*
 * Runs the system helpers against a temporary device root: folder paths, shell commands,
 * properties, the boot-time clock and the kernel's entropy figure. Each test gets a new fixture
 * with its own root and log capture. Refused or failed calls are judged twice, by the value
 * returned and by the line found in the captured log.
 */
#include "vantorutil/EntropyReader.h"
#include "vantorutil/System.h"

#include "TestSupport.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

using corvane::util::System;

class SystemTest : public ::testing::Test {
protected:
    port::testing::TempRoot root;
    port::testing::LogCapture log;
};

TEST_F(SystemTest, FoldersFollowTheDeviceRoot) {
    EXPECT_EQ(System::tempFolder(), root.path() + "/data/qvx/");
    EXPECT_EQ(System::etcFolder(), root.path() + "/system/etc/");
    EXPECT_EQ(System::shareFolder(), root.path() + "/system/local/share/");
    EXPECT_EQ(System::dataFolder(), root.path() + "/data/");
    EXPECT_EQ(System::hybridrouterFolder(), root.path() + "/data/hybridrouter/");
}

TEST_F(SystemTest, ExecuteReturnsTheCommandStatus) {
    // The result is a wait status, not the plain exit code, so it has to pass through WIFEXITED
    // and WEXITSTATUS before it is compared with 3. Zero can be compared directly.
    int status = System::execute("exit 3");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(System::execute("true"), 0);
}

TEST_F(SystemTest, PropertyNameLengthLimit) {
    std::string name91(91, 'a');
    std::string name92(92, 'b');
    // 91 characters is the longest name accepted. At 92 the set is refused, and a read of that
    // name gives the default.
    EXPECT_TRUE(System::setProperty(name91.c_str(), "v"));
    EXPECT_EQ(System::getProperty(name91.c_str(), "d"), "v");
    EXPECT_FALSE(System::setProperty(name92.c_str(), "v"));
    EXPECT_TRUE(log.contains("System::setProperty - Property name is too long", 4));
    EXPECT_EQ(System::getProperty(name92.c_str(), "d"), "d");
}

TEST_F(SystemTest, PropertyValueLimits) {
    // 91 characters fit the 92-byte value buffer; 92 are refused by the store
    // and reported, never silently cut.
    std::string value91(91, 'x');
    EXPECT_TRUE(System::setProperty("test.value", value91.c_str()));
    EXPECT_EQ(System::getProperty("test.value", ""), value91);
    EXPECT_FALSE(System::setProperty("test.value", std::string(92, 'y').c_str()));
    EXPECT_TRUE(log.contains("Set property failed: -1", 4));
    // A refused write leaves the value stored before it in place.
    EXPECT_EQ(System::getProperty("test.value", ""), value91);
    // A default longer than the buffer comes back cut to what it holds.
    EXPECT_EQ(System::getProperty("test.missing", std::string(200, 'd').c_str()), std::string(91, 'd'));
}

TEST_F(SystemTest, PropertyArgumentChecks) {
    EXPECT_FALSE(System::setProperty(nullptr, "v"));
    EXPECT_TRUE(log.contains("Cannot set property that is null"));
    EXPECT_FALSE(System::setProperty("test.name", nullptr));
    EXPECT_TRUE(log.contains("Cannot set property with null value"));
    // Null arguments do not all fall back to the default: the string read gives "", the bool read
    // gives false although the default is true, and the int read returns its default, 17.
    EXPECT_EQ(System::getProperty(nullptr, "d"), "");
    EXPECT_TRUE(log.contains("System::getProperty - Cannot get property that is null"));
    EXPECT_EQ(System::getProperty("test.name", nullptr), "");
    EXPECT_TRUE(log.contains("Cannot get property with a null default value"));
    EXPECT_FALSE(System::getPropertyBool(nullptr, true));
    EXPECT_TRUE(log.contains("System::getPropertyBool - Cannot get property that is null"));
    EXPECT_EQ(System::getPropertyInt(nullptr, 17), 17);
    EXPECT_TRUE(log.contains("System::getPropertyInt - Cannot get property that is null"));
}

TEST_F(SystemTest, MissingPropertyGivesDefaultAndLogsOnlyWhenEmpty) {
    EXPECT_EQ(System::getProperty("test.absent", "fallback"), "fallback");
    // This check must come before the read with the empty default, which logs this very text.
    EXPECT_FALSE(log.contains("does not exist"));
    EXPECT_EQ(System::getProperty("test.absent", ""), "");
    EXPECT_TRUE(log.contains("System::getProperty - Cannot get property does not exist", 4));
}

TEST_F(SystemTest, TypedProperties) {
    ASSERT_TRUE(System::setProperty("test.flag", "true"));
    ASSERT_TRUE(System::setProperty("test.number", "-42"));
    EXPECT_TRUE(System::getPropertyBool("test.flag", false));
    EXPECT_FALSE(System::getPropertyBool("test.absent", false));
    EXPECT_TRUE(System::getPropertyBool("test.absent", true));
    EXPECT_EQ(System::getPropertyInt("test.number", 0), -42);
    // The stored text "true" is not a number, so the default 5 comes back.
    EXPECT_EQ(System::getPropertyInt("test.flag", 5), 5);
}

TEST_F(SystemTest, BootTimeClockAdvancesAndAgreesInUnits) {
    System::TimePoint first, second;
    std::chrono::milliseconds ms{0};
    // The millisecond reading is taken between two time points and so must lie between them. The
    // bounds are inclusive because all three can fall in the same millisecond: 10.2 and 10.9 ms
    // are both cut to 10.
    ASSERT_TRUE(System::getCurrentBootTimePoint(first));
    ASSERT_TRUE(System::getCurrentBootTimeMillis(ms));
    ASSERT_TRUE(System::getCurrentBootTimePoint(second));
    EXPECT_LE(first, second);
    auto firstMs = std::chrono::duration_cast<std::chrono::milliseconds>(first.time_since_epoch());
    auto secondMs = std::chrono::duration_cast<std::chrono::milliseconds>(second.time_since_epoch());
    EXPECT_GE(ms, firstMs);
    EXPECT_LE(ms, secondMs);
}

TEST_F(SystemTest, EntropyFromTheKernelFile) {
    root.writeFile("/proc/sys/kernel/random/entropy_avail", "256\n");
    EXPECT_DOUBLE_EQ(corvane::util::readEntropy(), 256.0);
    // Text without a number reads as 0.0, the same value a missing file gives, so callers cannot
    // tell the two apart by the result.
    root.writeFile("/proc/sys/kernel/random/entropy_avail", "garbage\n");
    EXPECT_DOUBLE_EQ(corvane::util::readEntropy(), 0.0);
}

TEST_F(SystemTest, EntropyMissingFileWarns) {
    // Nothing was written under this test's new root, so opening the file fails.
    EXPECT_DOUBLE_EQ(corvane::util::readEntropy(), 0.0);
    EXPECT_TRUE(log.contains("EntropyReader::readEntropy - Failed to open entropy_avail file.", 3));
}
