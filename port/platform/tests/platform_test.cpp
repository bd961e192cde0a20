/*
 * Checks the settings parser, the export to the environment and the pid file lock through their
 * public calls. Parser cases are fed from memory, and their packed block is unpacked into a list
 * for comparison. The singleton test works under a temporary root and goes through one cycle of
 * taking, refusing, releasing and taking again.
 */
#include "ujo_platform.h"

#include "port/testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The parsed settings block as a list.
std::vector<std::string> settingsOf(const ujoUserConfig_t &config) {
    // A null block and one holding just the final NUL both give an empty list.
    std::vector<std::string> out;
    for (const char *at = config.settings; at != nullptr && *at != '\0'; at += std::strlen(at) + 1)
        out.emplace_back(at);
    return out;
}

int parse(const std::string &text, ujoUserConfig_t &config) {
    FILE *file = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    const int result = ujoUserConfig_parser(file, &config);
    fclose(file);
    return result;
}

TEST(UserConfig, ParsesKeyValueLines) {
    struct Case {
        const char *what;
        std::string text;
        int result;
        std::vector<std::string> settings;
    };
    // Refused cases expect no settings, even when a good line such as "a=1" came before the bad
    // one. The long line has 5003 bytes with its newline, more than one read of the parser can
    // take.
    const std::vector<Case> cases = {
        {"settings, comments and blanks", "# gateway\nPORT_LOG_LEVEL = 2\n\n  name=kitchen speaker \nempty=\n", 0,
         {"PORT_LOG_LEVEL=2", "name=kitchen speaker", "empty="}},
        {"no newline at the end", "a=1", 0, {"a=1"}},
        {"nothing", "", 0, {}},
        {"a line without =", "a=1\nbroken\n", -11, {}},
        {"an empty key", "=1\n", -11, {}},
        {"a key with a space", "two words=1\n", -11, {}},
        {"a line longer than 4095 bytes", "k=" + std::string(5000, 'x') + "\n", -11, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh config for each case: after a refusal its pointer is still null, which free
        // accepts.
        ujoUserConfig_t config = {UJO_USER_CONFIG_VERSION, nullptr};
        EXPECT_EQ(parse(c.text, config), c.result);
        EXPECT_EQ(settingsOf(config), c.settings);
        free(config.settings);
    }
    ujoUserConfig_t config = {UJO_USER_CONFIG_VERSION, nullptr};
    EXPECT_EQ(ujoUserConfig_parser(nullptr, &config), -9);
    // The version is checked before any line is read, so nothing is allocated here and nothing
    // needs freeing.
    config.version = 2;
    EXPECT_EQ(parse("a=1\n", config), -11);
}

TEST(UserConfig, InitExportsSettingsTheProcessLacks) {
    // One variable is set and the other removed first, so the outcome does not depend on the
    // environment the test was started in.
    setenv("UJO_PLATFORM_TEST_KEPT", "mine", 1);
    unsetenv("UJO_PLATFORM_TEST_NEW");
    ujoUserConfig_t config = {UJO_USER_CONFIG_VERSION, nullptr};
    ASSERT_EQ(parse("UJO_PLATFORM_TEST_KEPT=theirs\nUJO_PLATFORM_TEST_NEW=fresh\n", config), 0);
    EXPECT_EQ(ujo_initWithConfig(&config), 0);
    // setenv copies its strings, so the variables outlive the block.
    free(config.settings);
    EXPECT_STREQ(getenv("UJO_PLATFORM_TEST_KEPT"), "mine");
    EXPECT_STREQ(getenv("UJO_PLATFORM_TEST_NEW"), "fresh");
    EXPECT_EQ(ujo_initWithConfig(nullptr), -9);
    EXPECT_EQ(ujo_init(), 0);
    EXPECT_EQ(ujo_init(), 0);
}

TEST(DaemonSingleton, OneInstanceHoldsThePidFile) {
    port::testing::TempRoot root("platform");
    // The singleton call creates the file but not its folder.
    std::filesystem::create_directories(root.at("/data/welcomerd"));
    const char *pidFile = "/data/welcomerd/oobe-daemon.pid";
    const int first = kiln42_daemon_checksingleton(pidFile);
    ASSERT_GE(first, 0);
    std::ifstream in(root.at(pidFile));
    std::string pid;
    std::getline(in, pid);
    EXPECT_EQ(pid, std::to_string(getpid()));
    // flock belongs to each separate open of the file, so a second call conflicts even within the
    // same process.
    EXPECT_LT(kiln42_daemon_checksingleton(pidFile), 0);  // a second instance

    kiln42_daemon_cleansingleton(pidFile, first);
    EXPECT_FALSE(std::filesystem::exists(root.at(pidFile)));
    // The release removed the file, so this call creates and locks a new one.
    const int again = kiln42_daemon_checksingleton(pidFile);
    EXPECT_GE(again, 0);
    kiln42_daemon_cleansingleton(pidFile, again);
    // Fails at open, since the folder was never made.
    EXPECT_LT(kiln42_daemon_checksingleton("/data/missing/folder.pid"), 0);
    EXPECT_EQ(kiln42_daemon_checksingleton(nullptr), -9);
}

}  // namespace
