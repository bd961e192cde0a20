/*
 * Runs TQXMapper against real directories and checks what it leaves on disk: a `configuration`
 * link that names either `.d1` or `.d2`, with the files of the configuration in use behind it.
 * Each successful onConfigurations fills the directory the link does not name and then moves the
 * link, so a write that fails halfway leaves the old configuration readable. The tests look at the
 * link and the files directly as well as through readChannelMask, and start new mappers to show
 * that this state is found again from the disk alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "oxad/TQXMapper.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace {

// A file that can't be opened gives the same empty string as an empty file, so the tests compare
// against non-empty contents.
std::string readFile(const std::string &path) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Reads the link itself without following it. readlink adds no terminating zero, so the string is
// built from the returned length; a missing link gives an empty string.
std::string linkTarget(const std::string &link) {
    char buffer[4096];
    ssize_t n = readlink(link.c_str(), buffer, sizeof(buffer));
    return n < 0 ? std::string() : std::string(buffer, size_t(n));
}

class HomeTheaterStoreTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        // The base class is set up first and torn down last, so the runtime exists only within its
        // span.
        PortRootTest::SetUp();
        runtime_ = std::make_unique<test::EngineRuntime>(false);
    }
    void TearDown() override {
        runtime_.reset();
        PortRootTest::TearDown();
    }
    test::TestOSInterface &os() { return runtime_->os(); }
    std::string tqx() { return os().getWritableSettingsDirectory() + "/TQX"; }
    std::unique_ptr<test::EngineRuntime> runtime_;
};

TEST_F(HomeTheaterStoreTest, ConfigurationsAlternateBetweenTheTwoDirectories) {
    TQXMapper mapper;
    EXPECT_EQ(mapper.dataDir(), tqx());
    EXPECT_EQ(mapper.microphoneDataDir(), tqx() + "/microphoneData");
    // The empty entry is the TQX directory itself. The mapper's constructor alone must have made
    // all four, open to the owner only.
    for (const char *dir : {"", "/microphoneData", "/.d1", "/.d2"}) {
        struct stat st {};
        ASSERT_EQ(stat((tqx() + dir).c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    EXPECT_TRUE(os().logged("TQXMapper:Constructor:No active configuration directory", 3));

    ASSERT_TRUE(mapper.onConfigurations({1, 2, 0, 3}, {'s', 't'}, 0));
    EXPECT_TRUE(os().logged("TQXMapper:onConfigurations:First time setting directory. ActiveDirectory:, "
                            "WritableDirectory:" + tqx() + "/.d1"));
    EXPECT_EQ(linkTarget(tqx() + "/configuration"), tqx() + "/.d1");
    // The length is given because the data holds a zero byte, where a plain literal would end
    // after two characters.
    EXPECT_EQ(readFile(tqx() + "/configuration/deviceConfig"), std::string("\x01\x02\x00\x03", 4));
    EXPECT_EQ(readFile(tqx() + "/configuration/streamingConfig"), "st");
    EXPECT_EQ(readFile(tqx() + "/configuration/channelMask"), "0");

    // An empty streaming configuration is accepted too, and the link moves from `.d1` to `.d2`.
    ASSERT_TRUE(mapper.onConfigurations({9}, {}, 5));
    EXPECT_EQ(linkTarget(tqx() + "/configuration"), tqx() + "/.d2");
    EXPECT_EQ(mapper.readChannelMask(), 5u);
    EXPECT_FALSE(std::ifstream(tqx() + "/.d1/deviceConfig").good());  // emptied for the next one

    ASSERT_TRUE(mapper.onConfigurations({7}, {8}, 6));
    EXPECT_EQ(linkTarget(tqx() + "/configuration"), tqx() + "/.d1");
    EXPECT_EQ(readFile(tqx() + "/configuration/deviceConfig"), "\x07");
    EXPECT_EQ(mapper.readChannelMask(), 6u);

    TQXMapper restarted;  // finds the link again: .d1 active, .d2 writable
    EXPECT_EQ(restarted.readChannelMask(), 6u);
    ASSERT_TRUE(restarted.onConfigurations({1}, {1}, 11));
    EXPECT_EQ(linkTarget(tqx() + "/configuration"), tqx() + "/.d2");
}

TEST_F(HomeTheaterStoreTest, FailedWriteKeepsTheActiveConfigurationReadable) {
    {
        // This mapper is gone at the end of the block, so the next one learns that `.d1` is active
        // from the disk.
        TQXMapper mapper;
        ASSERT_TRUE(mapper.onConfigurations({1}, {2}, 42));
    }
    TQXMapper mapper;
    // The next write goes to .d2; a directory where its file should be cuts it off.
    ASSERT_EQ(mkdir((tqx() + "/.d2/streamingConfig").c_str(), 0700), 0);
    EXPECT_FALSE(mapper.onConfigurations({3}, {4}, 43));
    EXPECT_TRUE(os().logged("TQXMapper:onConfigurations:Problem writing the streamingConfig. Not updating configs.", 1));
    EXPECT_EQ(linkTarget(tqx() + "/configuration"), tqx() + "/.d1");
    EXPECT_EQ(readFile(tqx() + "/configuration/deviceConfig"), "\x01");
    EXPECT_EQ(mapper.readChannelMask(), 42u);
    // With the obstacle removed, the same call succeeds: the failure left nothing behind that
    // blocks a retry.
    rmdir((tqx() + "/.d2/streamingConfig").c_str());
    EXPECT_TRUE(mapper.onConfigurations({3}, {4}, 43));
    EXPECT_EQ(mapper.readChannelMask(), 43u);
}

TEST_F(HomeTheaterStoreTest, ChannelMaskTexts) {
    // Parsing skips leading blanks and stops at the first non-digit, so "12abc" gives 12. Text
    // without a number, or one above 2^64 - 1, gives 0 and a log line; only the log tells that 0
    // from a stored one.
    struct Case {
        const char *text;
        uint64_t mask;
        bool invalid;
    } cases[] = {
        {"18446744073709551615", UINT64_MAX, false},
        {"12abc", 12, false},
        {"  7", 7, false},
        {"abc", 0, true},
        {"", 0, true},
        {"18446744073709551616", 0, true},
    };
    TQXMapper mapper;
    // A first configuration makes the link, through which the loop then overwrites the mask file.
    ASSERT_TRUE(mapper.onConfigurations({}, {}, 1));
    for (const Case &c : cases) {
        os().clearLogs();
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the mask is read.
        std::ofstream(tqx() + "/configuration/channelMask", std::ios::trunc) << c.text;
        EXPECT_EQ(mapper.readChannelMask(), c.mask) << c.text;
        EXPECT_EQ(os().logged(std::string("TQXMapper:getChannelMask:Invalid channel mask ") + c.text, 1), c.invalid)
            << c.text;
    }
}

// The layout is made by hand before any mapper exists, with `.d2` active and no `.d1`; the next
// write must still end up in `.d1`.
TEST_F(HomeTheaterStoreTest, StartWithLinkToSecondDirectory) {
    std::string base = os().getWritableSettingsDirectory() + "/TQX";
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((base + "/.d2").c_str(), 0700), 0);
    std::ofstream(base + "/.d2/channelMask") << "99";
    ASSERT_EQ(symlink((base + "/.d2").c_str(), (base + "/configuration").c_str()), 0);
    TQXMapper mapper;
    EXPECT_FALSE(os().logged("No active configuration directory"));
    EXPECT_EQ(mapper.readChannelMask(), 99u);
    ASSERT_TRUE(mapper.onConfigurations({1}, {1}, 3));
    EXPECT_EQ(linkTarget(base + "/configuration"), base + "/.d1");
}

}  // namespace
}  // namespace Oxad
