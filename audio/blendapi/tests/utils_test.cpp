// The mixer directory and its files.
#include "blendapi/MixerUtils.h"

#include "BlendTestSupport.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace {

// Checks the functions that keep the mixer directory: stream-info files, the multi-channel set-up
// line, the ping and two small parsing and time helpers. The tests write through the library and
// read the raw file, or write a raw file and read it through the library, so the format is checked
// from both sides. The files live under the test's own root_, and the directory must exist before
// a test puts a file there by hand. The log mask is a global shared with other tests, so the
// fixture opens it fully and puts it back afterwards.
class UtilsTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        savedMask_ = g_kiln42_log_mask;
        g_kiln42_log_mask = 0xFFFFFFFFu;
    }
    void TearDown() override {
        g_kiln42_log_mask = savedMask_;
        PortRootTest::TearDown();
    }
    std::string dir() const { return root_ + "/data/mixer_streams"; }
    // A missing file reads as an empty string.
    static std::string read(const std::string &path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Keeps the permission bits only, so results compare with octal values such as 0660; a path
    // that cannot be read gives 0.
    static mode_t modeOf(const std::string &path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 0777;
    }
    uint32_t savedMask_ = 0;
};

TEST_F(UtilsTest, AStreamInfoFileHoldsNineLinesAndReadsBack) {
    mixer::sStreamInfo info;
    info.direction = 0;
    info.device = "default";
    info.shmName = "/mstream812_900";
    info.rate = 48000;
    info.numCh = 2;
    info.sampleSize = 2;
    info.pid = 812;
    info.mode = 0;
    info.streamName = "Music";
    ASSERT_EQ(mixer::UtilWriteFile(info), 0);
    // The name brings its own slash, which makes two in a row; the system treats them as one.
    const std::string path = dir() + "//mstream812_900";
    // The order is name, device, direction, rate, channels, sample size in bytes, process id,
    // mode, stream name. The reader goes by position, so a line added or moved breaks both sides.
    EXPECT_EQ(read(path), "/mstream812_900\ndefault\n0\n48000\n2\n2\n812\n0\nMusic\n");
    EXPECT_EQ(modeOf(path), 0660u);
    mixer::sStreamInfo back;
    ASSERT_EQ(mixer::UtilReadFile("mstream812_900", back), 0);
    EXPECT_EQ(back.shmName, "/mstream812_900");
    EXPECT_EQ(back.device, "default");
    EXPECT_EQ(back.rate, 48000u);
    EXPECT_EQ(back.pid, 812);
    EXPECT_EQ(back.streamName, "Music");
    // A name without a leading slash gets one between.
    info.shmName = "abc";
    ASSERT_EQ(mixer::UtilWriteFile(info), 0);
    EXPECT_EQ(read(dir() + "/abc").substr(0, 4), "abc\n");
    mixer::UtilRemoveFile("/mstream812_900");
    mixer::UtilRemoveFile("/mstream812_900");  // a missing file is no error
    struct stat st;
    EXPECT_NE(::stat(path.c_str(), &st), 0);
}

TEST_F(UtilsTest, TheReaderTakesLeadingNumbersAndCutsLongLines) {
    port::testing::LogCapture log;
    // The directory has to be made first, because ofstream creates files but no directories.
    ASSERT_TRUE(mixer::UtilCheckDir());
    const std::string longName(300, 'x');
    std::ofstream(dir() + "/odd") << "/mstreamX\ndev\n1junk\nabc\n 7\n-2\n33\n4\n" << longName << "\n";
    mixer::sStreamInfo info;
    ASSERT_EQ(mixer::UtilReadFile("odd", info), 0);
    // Leading digits count and the rest is dropped: "1junk" gives 1, " 7" gives 7, and "abc", with
    // no digits, gives 0.
    EXPECT_EQ(info.direction, 1);
    EXPECT_EQ(info.rate, 0u);
    EXPECT_EQ(info.numCh, 7u);
    EXPECT_EQ(info.pid, 33);
    // Of the 300 characters, 199 are kept.
    EXPECT_EQ(info.streamName, std::string(199, 'x'));
    // Truncated: the missing lines read as empty and zero.
    std::ofstream(dir() + "/short") << "/mstreamY\ndefault\n1";
    mixer::sStreamInfo part;
    // A short file still returns 0, so success does not mean that all nine lines were there.
    ASSERT_EQ(mixer::UtilReadFile("short", part), 0);
    EXPECT_EQ(part.direction, 1);
    EXPECT_EQ(part.streamName, "");
    EXPECT_EQ(mixer::UtilReadFile("none", part), -1);
    EXPECT_TRUE(log.contains("E Mixer_Utils:AddStream:Failed to open " + dir() + "//none:"));
}

TEST_F(UtilsTest, ARegularFileInTheDirectorysPlaceIsReplaced) {
    ::mkdir((root_ + "/data").c_str(), 0755);
    // Puts a plain file where the directory belongs, closed again before UtilCheckDir looks at it.
    std::ofstream(dir()) << "not a directory";
    ASSERT_TRUE(mixer::UtilCheckDir());
    struct stat st;
    ASSERT_EQ(::stat(dir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(mixer::UtilPing());
    EXPECT_EQ(read(dir() + "/Ping"), "");
}

TEST_F(UtilsTest, ADirectoryThatCannotBeMadeFailsThePing) {
    port::testing::LogCapture log;
    ::mkdir((root_ + "/data").c_str(), 0555);  // no writing
    // The ping needs the directory, and making it fails in a parent without write permission. The
    // permission bits do not hold back a process with root's privileges, so the test depends on
    // running as an ordinary user.
    EXPECT_FALSE(mixer::UtilPing());
    EXPECT_TRUE(log.contains("E Mixer_Utils:create_directory failed"));
    ::chmod((root_ + "/data").c_str(), 0755);
}

TEST_F(UtilsTest, MultiChannelSetUpLines) {
    const int32_t channels[] = {0, 1, 2};
    ASSERT_TRUE(mixer::UtilMultiChAsrSetup(channels, 3, true, 0));
    EXPECT_EQ(read(dir() + "/MultiChSetup"), "mic_channels=[0,1,2];ASR_out=true;ref_out=0\n");
    EXPECT_EQ(modeOf(dir() + "/MultiChSetup"), 0660u);
    // The newline that ends the line in the file is not part of what the reader returns.
    EXPECT_EQ(mixer::UtilReadMultiChAsrSetup("MultiChSetup"), "mic_channels=[0,1,2];ASR_out=true;ref_out=0");
    ASSERT_TRUE(mixer::UtilMultiChAsrSetup(channels, 0, false, 1));
    EXPECT_EQ(mixer::UtilReadMultiChAsrSetup("MultiChSetup"), "mic_channels=[];ASR_out=false;ref_out=1");
    // A negative count is treated like 0 and gives an empty list; the array is not read.
    ASSERT_TRUE(mixer::UtilMultiChAsrSetup(channels, -3, false, 1));
    EXPECT_EQ(mixer::UtilReadMultiChAsrSetup("MultiChSetup"), "mic_channels=[];ASR_out=false;ref_out=1");
    EXPECT_EQ(mixer::UtilReadMultiChAsrSetup("missing"), "");
}

TEST_F(UtilsTest, StoiAndTimeDiff) {
    port::testing::LogCapture log;
    int32_t v = 5;
    EXPECT_EQ(mixer::UtilStoi("12abc", &v), 0);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(mixer::UtilStoi("  -40", &v), 0);
    EXPECT_EQ(v, -40);
    EXPECT_EQ(mixer::UtilStoi("abc", &v), -1);
    EXPECT_TRUE(log.contains("E Mixer_Utils:UtilStoi:Invalid argument:"));
    // Above 2147483647, the largest int32_t, so it is refused rather than cut down.
    EXPECT_EQ(mixer::UtilStoi("99999999999", &v), -1);
    EXPECT_TRUE(log.contains("E Mixer_Utils:UtilStoi:Out of Range error:"));
    // Neither failure touched the output, which still holds the last good value.
    EXPECT_EQ(v, -40);
    uint32_t ms = 9;
    // From 5.9 s to 6.1 s: the nanosecond part falls by 800 ms while the seconds rise by 1000 ms,
    // leaving 200.
    EXPECT_EQ(mixer::UtilTimeDiffMs({5, 900000000}, {6, 100000000}, &ms), 0);
    EXPECT_EQ(ms, 200u);
    // An all-zero start time is refused, and ms keeps its earlier 200.
    EXPECT_EQ(mixer::UtilTimeDiffMs({0, 0}, {6, 100000000}, &ms), -1);
    EXPECT_EQ(ms, 200u);
}

}  // namespace
