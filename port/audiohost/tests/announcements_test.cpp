// The stand-in mixer's readers of the mixer directory's files.
#include "port/audiohost/Announcements.h"

#include <gtest/gtest.h>

namespace {

using port::audiohost::MultiChannelSetup;
using port::audiohost::parseMultiChannelSetup;
using port::audiohost::parseStreamAnnouncement;
using port::audiohost::StreamAnnouncement;

// Nine lines, each ended by a newline. The refusal cases below are mostly this text with one line
// changed, so that each has a single reason to fail.
const std::string kMusic = "/mstream812_900\ndefault\n0\n48000\n2\n2\n812\n0\nMusic\n";

TEST(Announcements, ACompleteStreamInfoFileIsRead) {
    StreamAnnouncement a;
    ASSERT_TRUE(parseStreamAnnouncement(kMusic, a));
    EXPECT_EQ(a.shmName, "/mstream812_900");
    EXPECT_EQ(a.device, "default");
    EXPECT_EQ(a.direction, 0);
    EXPECT_EQ(a.rate, 48000u);
    EXPECT_EQ(a.channels, 2u);
    EXPECT_EQ(a.sampleSize, 2u);
    EXPECT_EQ(a.pid, 812);
    EXPECT_EQ(a.streamName, "Music");
    // Direction 1 is accepted with a rate and sample size of 0, which the refusal cases below show
    // is an error for direction 0. Reading into the same object also checks that the earlier
    // values are replaced.
    ASSERT_TRUE(parseStreamAnnouncement("/mstream1_2\ndefault\n1\n0\n9\n0\n77\n0\nmicMultiChAsr\n", a));
    EXPECT_EQ(a.direction, 1);
    EXPECT_EQ(a.channels, 9u);
}

TEST(Announcements, TruncatedAndMalformedFilesAreRefused) {
    struct Case {
        std::string text, error;
    } cases[] = {
        {"", "incomplete"},
        {kMusic.substr(0, kMusic.size() - 1), "incomplete"},  // last line not ended yet
        {"/mstream812_900\ndefault\n0\n", "incomplete"},
        {kMusic + "extra\n", "text after the ninth line"},
        {"/mstream812_900\ndefault\n2\n48000\n2\n2\n812\n0\nMusic\n", "bad number on line 3"},
        {"/mstream812_900\ndefault\n0\n48k\n2\n2\n812\n0\nMusic\n", "bad number on line 4"},
        {"/mstream812_900\ndefault\n0\n99999999999999999999\n2\n2\n812\n0\nMusic\n", "bad number on line 4"},
        {"/mstream812_900\ndefault\n0\n48000\n2\n2\n-5\n0\nMusic\n", "bad number on line 7"},
        {"mstream812_900\ndefault\n0\n48000\n2\n2\n812\n0\nMusic\n", "bad region name"},
        {"/../etc/x\ndefault\n0\n48000\n2\n2\n812\n0\nMusic\n", "bad region name"},
        {"/mstream812_900\ndefault\n0\n48000\n2\n2\n812\n0\n\n", "no stream name"},
        {"/mstream812_900\ndefault\n0\n0\n2\n2\n812\n0\nMusic\n", "playback without a format"},
        {"/mstream812_900\n" + std::string(300, 'd') + "\n0\n48000\n2\n2\n812\n0\nMusic\n", "line too long"},
    };
    for (const Case &c : cases) {
        StreamAnnouncement a;
        std::string error;
        // The input is printed on failure because the loop gives no other hint of which case
        // broke.
        EXPECT_FALSE(parseStreamAnnouncement(c.text, a, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(Announcements, MultiChannelSetUpLines) {
    MultiChannelSetup s;
    // This line ends in a newline and the next accepted one does not; both forms must parse.
    ASSERT_TRUE(parseMultiChannelSetup("mic_channels=[0,1,2];ASR_out=true;ref_out=0\n", s));
    EXPECT_EQ(s.channels, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(s.asrOut);
    EXPECT_EQ(s.refOut, 0);
    // The object still holds 0, 1, 2 from the first parse, so an empty list has to clear the
    // channels rather than add to them.
    ASSERT_TRUE(parseMultiChannelSetup("mic_channels=[];ASR_out=false;ref_out=1", s));
    EXPECT_TRUE(s.channels.empty());
    EXPECT_FALSE(s.asrOut);
    EXPECT_EQ(s.refOut, 1);
    // In order: no text, an unclosed list, an empty element, a trailing comma, a channel that is
    // no number, a flag that is neither true nor false, a missing number, and text after the
    // number.
    for (const char *bad : {"", "mic_channels=[0,1", "mic_channels=[0,,1];ASR_out=true;ref_out=0",
                            "mic_channels=[0,];ASR_out=true;ref_out=0", "mic_channels=[x];ASR_out=true;ref_out=0",
                            "mic_channels=[0];ASR_out=maybe;ref_out=0", "mic_channels=[0];ASR_out=true;ref_out=",
                            "mic_channels=[0];ASR_out=true;ref_out=1x"}) {
        EXPECT_FALSE(parseMultiChannelSetup(bad, s)) << bad;
    }
}

}  // namespace
