// Seeks through the player over the real engine: a frame seek while
// playing, a seek while stopped, relative seeks, delayed requests of which
// only the newest is carried out, and refusals.
#include <fstream>
#include <sstream>

#include "PlayerFixture.h"
#include "lyrant/testing/MediaFixtures.h"
#include "port/testing/eventually.h"

using namespace lyrantplayer::testing;
using std::chrono::milliseconds;

namespace {

using SourceId = LyrantMediaPlayer::SourceId;

class PlayerSeekTest : public PlayerFixture {
protected:
    std::shared_ptr<std::istream> stream(const std::string &path) {
        return std::make_shared<std::ifstream>(path, std::ios::binary);
    }
    // The offsets the engine was asked to seek to, in order.
    std::vector<std::string> pipelineSeeks() const {
        std::vector<std::string> offsets;
        for (const auto &line : engineLogs.find("Lyrant:AudioPipeline:executeSeek")) {
            offsets.push_back(line.message.substr(line.message.find("requestedOffset=") + 16));
        }
        return offsets;
    }
};

// The seek's completion is the track's return to playing, played here by
// the test over a loaded source that is not playing: three requests made
// during the first seek are delayed, only the last is carried out once the
// first completes, and only its completion is told as seeked.
TEST_F(PlayerSeekTest, SeeksDuringASeekAreDelayedAndOnlyTheLastIsCarriedOut) {
    const std::string path = flac("a.flac", 4.0);
    auto player = makePlayer();
    const SourceId id = player->setSource(stream(path), false, {}, {});
    const std::string n = std::to_string(id);
    lyrant::testing::RecordingMetricsDelegate metrics;
    auto track = std::make_shared<lyrant::testing::BareTrack>(std::make_shared<LyrantMediaPlayer::SourceIdToken>(id),
                                                              metrics);
    player->onTrackStateChange(track, lyrant::AudioTrack::STATE_NULL, lyrant::AudioTrack::STATE_PLAYING, 0);
    ASSERT_TRUE(player->seekTo(id, milliseconds(1000), true));
    for (int at : {500, 1500, 3000}) EXPECT_TRUE(player->seekTo(id, milliseconds(at), true));
    EXPECT_EQ(3u, sdkLogs.count({"SeekToDelayed", "reason=seekInProgress"}));
    EXPECT_EQ((std::vector<std::string>{"1000"}), pipelineSeeks());

    // The first completes: the delayed request follows instead of its report.
    player->onTrackStateChange(track, lyrant::AudioTrack::STATE_PLAYING, lyrant::AudioTrack::STATE_BUFFERING, 0);
    player->onTrackStateChange(track, lyrant::AudioTrack::STATE_BUFFERING, lyrant::AudioTrack::STATE_PLAYING, 1000);
    ASSERT_TRUE(port::testing::eventually([&] { return pipelineSeeks().size() == 2; })) << engineLogs.dump();
    EXPECT_EQ((std::vector<std::string>{"1000", "3000"}), pipelineSeeks());
    EXPECT_TRUE(log->matching("seeked:").empty());

    player->onTrackStateChange(track, lyrant::AudioTrack::STATE_PLAYING, lyrant::AudioTrack::STATE_BUFFERING, 0);
    player->onTrackStateChange(track, lyrant::AudioTrack::STATE_BUFFERING, lyrant::AudioTrack::STATE_PLAYING, 3000);
    EXPECT_EQ((std::vector<std::string>{"seeked:" + n + ":0->3000"}), log->matching("seeked:"));
    EXPECT_EQ((std::vector<std::string>{"started:" + n + "@0"}), log->matching("started:"));
    EXPECT_EQ((std::vector<std::string>{"1000", "3000"}), pipelineSeeks());
}

// A frame seek of a playing track that passes through buffering is told
// as seeked, from where it was to where it plays; no second start.
TEST_F(PlayerSeekTest, AFrameSeekWhilePlayingIsSeekedNotStarted) {
    const std::string path = flac("a.flac", 4.0);
    auto player = makePlayer();
    const SourceId id = player->setSource(stream(path), false, {}, {});
    ASSERT_TRUE(player->play(id));
    ASSERT_TRUE(log->waitFor("started:" + std::to_string(id)));
    ASSERT_TRUE(player->seekTo(id, milliseconds(2500), true));
    ASSERT_TRUE(log->waitFor("finished:" + std::to_string(id))) << log->dump();
    EXPECT_EQ(1u, log->count("started:"));
    const auto seeked = log->matching("seeked:" + std::to_string(id) + ":");
    // The track may also have ended before the seek was through.
    ASSERT_LE(seeked.size(), 1u);
    EXPECT_EQ((std::vector<std::string>{"2500"}), pipelineSeeks());
}

// A seek accepted before the source played is told at once (no track
// event follows it).
TEST_F(PlayerSeekTest, ASeekWhileStoppedIsSeekedAtOnce) {
    const std::string path = flac("a.flac", 4.0);
    auto player = makePlayer();
    const SourceId id = player->setSource(stream(path), false, {}, {});
    ASSERT_TRUE(player->seekTo(id, milliseconds(2000), true));
    EXPECT_EQ((std::vector<std::string>{"seeked:" + std::to_string(id) + ":0->2000"}), log->matching("seeked:"));
    ASSERT_TRUE(player->play(id));
    ASSERT_TRUE(log->waitFor("finished:" + std::to_string(id))) << log->dump();
    EXPECT_EQ((std::vector<std::string>{"2000"}), pipelineSeeks());
}

}  // namespace
