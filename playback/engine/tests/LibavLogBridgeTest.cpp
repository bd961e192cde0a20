extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <atomic>

#include "LibavLogBridge.h"
#include "lyrant/AVDemuxerDelegate.h"
#include "lyrant/testing/MediaFixtures.h"
#include "lyrant/testing/Recorders.h"
#include "lyrant/testing/TestResources.h"
#include "port/testing/temp_root.h"

using lyrant::LogLevel;
using lyrant::testing::LogRecorder;

namespace {

// Tag under which each of these tests looks for the bridge's output in the recorder.
const char *const kTag = "Lyrant:Libav";

// Gives each test an installed bridge, a remembered message that is not one of its own, and an
// empty recorder.
class LibavLogBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before each test; a repeated call leaves the current callback alone, as
        // IsInstalledOnceOnly checks.
        lyrant::installLibavLogBridge();
        // The remembered message is process-wide: start from a fresh one.
        av_log(nullptr, AV_LOG_INFO, "start of %s\n", ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Has to follow the message above, which is itself recorded and can also push out the
        // count of a run left over from the previous test.
        recorder.clear();
    }
    LogRecorder recorder;
};

TEST_F(LibavLogBridgeTest, ARunOfIdenticalMessagesIsOneLineAndThenItsCount) {
    // The first of the ten calls is written at once and the other nine are only counted. The
    // different message that follows brings out the "(9 times)" line and then its own, which makes
    // three.
    for (int i = 0; i < 10; ++i) av_log(nullptr, AV_LOG_WARNING, "Packet corrupt (%s)\n", "stream 0");
    av_log(nullptr, AV_LOG_WARNING, "Estimating duration from bitrate\n");
    const auto lines = recorder.find(kTag);
    ASSERT_EQ(3u, lines.size()) << recorder.dump();
    EXPECT_EQ("Packet corrupt (stream 0)", lines[0].message);
    EXPECT_EQ("Packet corrupt (stream 0) (9 times)", lines[1].message);
    EXPECT_EQ("Estimating duration from bitrate", lines[2].message);
    for (auto &line : lines) EXPECT_EQ(LogLevel::WARNING, line.level);
}

TEST_F(LibavLogBridgeTest, LevelsMapAndVerboseTraceAndBlankMessagesAreDropped) {
    struct Case {
        int ffmpegLevel;
        bool kept;
        LogLevel level;
    };
    // The level of a row that is not kept is never read. The value 20 lies between AV_LOG_ERROR
    // (16) and AV_LOG_WARNING (24) and shows that a level without a name of its own is kept as
    // INFO.
    const std::vector<Case> cases = {
        {AV_LOG_PANIC, true, LogLevel::CRITICAL}, {AV_LOG_FATAL, true, LogLevel::CRITICAL},
        {AV_LOG_ERROR, true, LogLevel::ERROR},    {AV_LOG_WARNING, true, LogLevel::WARNING},
        {AV_LOG_INFO, true, LogLevel::INFO},      {AV_LOG_DEBUG, true, LogLevel::DEBUG},
        {AV_LOG_VERBOSE, false, LogLevel::INFO},  {AV_LOG_TRACE, false, LogLevel::INFO},
        {AV_LOG_QUIET, false, LogLevel::INFO},    {20, true, LogLevel::INFO},
        // A warning of a context whose level offset puts it past trace.
        {AV_LOG_WARNING + AV_LOG_DEBUG, false, LogLevel::INFO},
    };
    for (const auto &c : cases) {
        recorder.clear();
        // The number in the text makes each message differ from the one before, so no case is
        // swallowed as a repetition.
        av_log(nullptr, c.ffmpegLevel, "level %d\n", c.ffmpegLevel);
        const auto lines = recorder.find(kTag);
        if (!c.kept) {
            EXPECT_TRUE(lines.empty()) << c.ffmpegLevel;
            continue;
        }
        ASSERT_EQ(1u, lines.size()) << c.ffmpegLevel;
        EXPECT_EQ(c.level, lines[0].level) << c.ffmpegLevel;
        EXPECT_EQ("level " + std::to_string(c.ffmpegLevel), lines[0].message);
    }
    recorder.clear();
    // Both messages use a level that is kept, so only their blank text can be the reason that
    // nothing arrives.
    av_log(nullptr, AV_LOG_ERROR, " \n \t\n");
    av_log(nullptr, AV_LOG_ERROR, "%s", "");
    EXPECT_TRUE(recorder.find(kTag).empty()) << recorder.dump();
}

TEST_F(LibavLogBridgeTest, OnlyOneTrailingNewlineGoesAndLongMessagesAreCut) {
    av_log(nullptr, AV_LOG_INFO, "two lines\n\n");
    const std::string longText(2000, 'x');
    // Of the 2000 characters 1023 remain; the other 977 are dropped and not carried over to
    // another line, since the test expects two lines in total.
    av_log(nullptr, AV_LOG_INFO, "%s", longText.c_str());
    const auto lines = recorder.find(kTag);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("two lines\n", lines[0].message);
    EXPECT_EQ(std::string(1023, 'x'), lines[1].message);
}

// At namespace scope because the callback is a plain function pointer and cannot capture anything
// from the test.
std::atomic<int> otherCalls{0};
void otherCallback(void *, int, const char *, va_list) { ++otherCalls; }

TEST_F(LibavLogBridgeTest, IsInstalledOnceOnly) {
    // Takes the bridge's place. If the next call installed the bridge again, the message would
    // land in the recorder and the counter would stay at 0.
    av_log_set_callback(otherCallback);
    lyrant::installLibavLogBridge();  // a later track: no second installation
    av_log(nullptr, AV_LOG_ERROR, "after\n");
    // Later tests depend on this, because another call of the install function would not put the
    // bridge back.
    av_log_set_callback(lyrant::libavLogBridge);  // as the installation left it
    EXPECT_EQ(1, otherCalls.load());
    EXPECT_TRUE(recorder.find(kTag).empty());
}

TEST_F(LibavLogBridgeTest, CarriesFFmpegsOwnMessagesAboutABrokenFile) {
    port::testing::TempRoot root("lyrlog");
    const std::string path = lyrant::testing::makeFixture(root.path(), lyrant::testing::Fixture::AacMp4);
    ASSERT_FALSE(path.empty());
    std::string bytes = lyrant::testing::readFile(path);
    // An MP4 box starts with a 4-byte size followed by its type, so cutting 4 bytes before the
    // type removes the whole box. The fixture has to contain "moov", as the result of find is used
    // unchecked.
    bytes.resize(bytes.find("moov") - 4);  // the media data without its index
    auto demuxer = lyrant::AVDemuxerDelegate::create(std::make_shared<lyrant::TrackInformation>("t", "1"),
                                                     std::make_shared<lyrant::testing::MemoryResource>(bytes),
                                                     std::make_shared<lyrant::AVWrapper>());
    EXPECT_EQ(nullptr, demuxer);
    // Searches by text as well as tag, so other messages FFmpeg may write about the file do not
    // disturb the count.
    const auto lines = recorder.find(kTag, "moov atom not found");
    ASSERT_EQ(1u, lines.size()) << recorder.dump();
    EXPECT_EQ(LogLevel::ERROR, lines[0].level);
}

}  // namespace
