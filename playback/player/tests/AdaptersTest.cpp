// The gapless adjuster in front of a player's gapless output, and the
// software speaker over a filtering output.
#include <cstring>
#include <fstream>

#include "PlayerFixture.h"
#include "lyrantplayer/GaplessAdjuster.h"
#include "lyrantplayer/SoftwareSpeaker.h"

using namespace lyrantplayer::testing;
using lyrant::LogLevel;
using std::chrono::milliseconds;
namespace eq = orlinClientSDK::ocsdkEqualizerInterfaces;

namespace {

using SourceId = LyrantMediaPlayer::SourceId;

class GaplessAdjusterTest : public PlayerFixture {
protected:
    std::shared_ptr<orlinClientSDK::mediaPlayer::QvxLoggingDelegate> logger =
        std::make_shared<orlinClientSDK::mediaPlayer::QvxLoggingDelegate>(LogLevel::DEBUG_3);
};

TEST_F(GaplessAdjusterTest, CreationNeedsBothDelegates) {
    auto gapless = lyrant::GaplessPlaybackDelegate::create(output, nullptr);
    EXPECT_FALSE(lyrant::GaplessAdjuster::create(gapless, nullptr));
    EXPECT_FALSE(lyrant::GaplessAdjuster::create(nullptr, logger));
    // Both creations fail, but this line is expected once in total, so only one of the two
    // refusals may write it.
    EXPECT_EQ(1u, sdkLogs.count({"GaplessAdjuster", "nullptr primary delegate is not allowed"}));
}

TEST_F(GaplessAdjusterTest, WithoutAPlayerTheOutputStartsWithoutAttributes) {
    auto gapless = lyrant::GaplessPlaybackDelegate::create(output, nullptr);
    // No setMediaPlayer call follows, so the adjuster has no player to ask about the coming track.
    // The start must still succeed and reach the real output once.
    auto adjuster = lyrant::GaplessAdjuster::create(gapless, logger);
    EXPECT_EQ(0, adjuster->start(lyrant::AUDIO_FORMAT_S16, 2, 48000, lyrant::LAYOUT_STEREO));
    EXPECT_EQ("", gapless->nextTrackCodec());
    EXPECT_EQ(1u, output->starts().size());
}

// Two tracks of one format back to back through the adjuster: the output
// is started once (no gap between them), and the gapless output was told
// each track's codec and rate before its start.
TEST_F(GaplessAdjusterTest, TracksOfOneFormatFollowInOneOpenOutput) {
    auto gapless = lyrant::GaplessPlaybackDelegate::create(output, nullptr);
    auto adjuster = lyrant::GaplessAdjuster::create(gapless, logger);
    auto config = std::make_shared<orlinClientSDK::mediaPlayer::QvxClientConfigDelegate>(
        root.path() + "/tmp", nullptr, lyrant::TrackConfig{}, true);
    // The adjuster goes in as the player's output, so it has to exist first; the link back from
    // adjuster to player is set by setMediaPlayer once the player is made.
    auto player = LyrantMediaPlayer::create(logger, adjuster, nullptr, "AudioMediaPlayer", fading, nullptr, nullptr,
                                            config, nullptr, nullptr);
    ASSERT_TRUE(player);
    players.push_back(player);
    player->addObserver(observer);
    adjuster->setMediaPlayer(player);

    const std::string first = flac("a.flac");
    const std::string second = flac("b.flac");
    for (const auto &path : {first, second}) {
        const SourceId id = player->setSource(std::make_shared<std::ifstream>(path, std::ios::binary), false, {}, {});
        ASSERT_TRUE(player->play(id));
        ASSERT_TRUE(log->waitFor("finished:" + std::to_string(id))) << log->dump();
        EXPECT_EQ("flac", gapless->nextTrackCodec());
        EXPECT_EQ(48000, gapless->nextTrackSampleRate());
    }
    // Two tracks but one start and no stop: the second track's start must not reach the output.
    EXPECT_EQ(1u, output->starts().size());
    EXPECT_TRUE(output->stops().empty());
    EXPECT_EQ(2u, sdkLogs.count({"GaplessAdjuster.trackCodec", "flac"}));
    // Each file decoded alone, then joined, is the reference. The comparison tolerates tiny sample
    // differences (90 dB or better), while the equal sizes rule out a net gain or loss of even one
    // frame at the seam.
    const std::string both = lyrant::testing::ffmpegPcm(first) + lyrant::testing::ffmpegPcm(second);
    const auto comparison = lyrant::testing::comparePcm(both, output->pcm());
    ASSERT_TRUE(comparison.ok);
    EXPECT_GE(comparison.snrDb, 90.0);
    EXPECT_EQ(both.size(), output->pcm().size());
}

// Puts a speaker over a real filter that writes to a recording output, so tests can check both the
// filter's settings and the resulting PCM. Members initialise in declaration order and each is
// built from the one before it, so they must not be reordered.
class SoftwareSpeakerTest : public ::testing::Test {
protected:
    std::shared_ptr<lyrant::testing::RecordingPlaybackDelegate> output =
        std::make_shared<lyrant::testing::RecordingPlaybackDelegate>();
    std::shared_ptr<lyrant::FilteringPlaybackDelegate> filter = lyrant::FilteringPlaybackDelegate::create(output);
    std::shared_ptr<lyrant::SoftwareSpeaker> speaker = lyrant::SoftwareSpeaker::create("music", filter);
};

TEST_F(SoftwareSpeakerTest, VolumeIsClampedAndMuteKeepsItForUnmuting) {
    EXPECT_FALSE(lyrant::SoftwareSpeaker::create("music", nullptr));
    using Settings = orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface::SpeakerSettings;
    // Holds one call with the volume the filter should then have and the settings the speaker
    // should then report; the two volumes differ while muted.
    struct Step {
        std::function<bool()> call;
        int delegateVolume;
        Settings settings;
    };
    // The steps share one speaker, so their order matters. 127 is clamped to 100 and -5 to 0; the
    // 40 set while muted shows in the settings at once but reaches the filter only at the unmute.
    const Step steps[] = {
        {[&] { return speaker->setVolume(127); }, 100, {100, false}},
        {[&] { return speaker->setVolume(-5); }, 0, {0, false}},
        {[&] { return speaker->setMute(true); }, 0, {0, true}},
        {[&] { return speaker->setVolume(40); }, 0, {40, true}},
        {[&] { return speaker->setMute(false); }, 40, {40, false}},
        {[&] { return speaker->applySpeakerSettings(); }, 40, {40, false}},
    };
    int i = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(i++);
        EXPECT_TRUE(s.call());
        EXPECT_EQ(s.delegateVolume, filter->getVolume());
        Settings settings;
        ASSERT_TRUE(speaker->getSpeakerSettings(&settings));
        EXPECT_EQ(s.settings, settings);
    }
    EXPECT_FALSE(speaker->getSpeakerSettings(nullptr));
}

TEST_F(SoftwareSpeakerTest, BandsAndFadeInReachTheFilter) {
    speaker->setEqualizerBandLevels({{eq::EqualizerBand::TREBLE, 4}});
    EXPECT_EQ((std::array<int, 3>{{0, 0, 4}}), filter->getEqualizerBandLevels());
    // Treble is left out this time, so its earlier 4 must fall back to 0.
    speaker->setEqualizerBandLevels({{eq::EqualizerBand::BASS, -2}, {eq::EqualizerBand::MIDRANGE, 3}});
    EXPECT_EQ((std::array<int, 3>{{-2, 3, 0}}), filter->getEqualizerBandLevels());
    EXPECT_EQ(filter->getMinimumBandLevel(), speaker->getMinimumBandLevel());
    EXPECT_EQ(filter->getMaximumBandLevel(), speaker->getMaximumBandLevel());

    // A disabled fade-in changes nothing; an enabled one ramps the PCM.
    filter->start(lyrant::AUDIO_FORMAT_S16, 2, 1000, lyrant::LAYOUT_STEREO);
    // At 1000 Hz, 2 ms is two frames, so the ramp from gain 0 to 100 spans exactly one block of
    // this test.
    orlinClientSDK::qvxCommon::utils::mediaPlayer::SourceConfig::FadeInConfig fade{false, 0, 100, milliseconds(2)};
    EXPECT_TRUE(speaker->applyFadeIn(fade));
    std::vector<int16_t> block(4, 800);
    uint32_t frames = 2;
    filter->write(0, block.data(), &frames);
    fade.enabled = true;
    EXPECT_TRUE(speaker->applyFadeIn(fade));
    frames = 2;
    filter->write(0, block.data(), &frames);
    const std::string pcm = output->pcm();
    std::vector<int16_t> values(pcm.size() / 2);
    std::memcpy(values.data(), pcm.data(), pcm.size());
    // Samples are interleaved stereo. The first block passes at 800; in the second, frame 0 has
    // gain 0 and frame 1 is halfway up the ramp, giving 800 * 50 / 100 = 400 in both channels.
    EXPECT_EQ((std::vector<int16_t>{800, 800, 800, 800, 0, 0, 400, 400}), values);
}

}  // namespace
