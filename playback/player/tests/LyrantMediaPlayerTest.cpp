// The player over the real engine: each kind of source plays what ffmpeg
// decodes of it into the output, ids are the process's and only the
// current one is obeyed, refused sources return 0, and the power resource,
// fade-in and normalisation follow each source.
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "PlayerFixture.h"
#include "clientsdk/cloud/Attachments.h"
#include "lyrant/Metrics.h"
#include "lyrant/testing/MediaFixtures.h"
#include "media/testing/HttpTestServer.h"
#include "port/testing/eventually.h"

using namespace lyrantplayer::testing;
using std::chrono::milliseconds;
namespace att = orlinClientSDK::qvxCommon::qvx::attachment;
namespace sdkplayer = orlinClientSDK::qvxCommon::utils::mediaPlayer;
namespace metrics = orlinClientSDK::qvxCommon::utils::metrics;

namespace {

using SourceId = LyrantMediaPlayer::SourceId;

sdkplayer::SourceConfig fadeIn(bool normalize) {
    auto config = sdkplayer::SourceConfig::createWithFadeIn(10, 90, milliseconds(300));
    config.normalizationEnabled = normalize;
    return config;
}

class PlayerTest : public PlayerFixture {
protected:
    std::shared_ptr<std::istream> stream(const std::string &path) {
        return std::make_shared<std::ifstream>(path, std::ios::binary);
    }
    void playToEnd(const std::shared_ptr<LyrantMediaPlayer> &player, SourceId id) {
        ASSERT_TRUE(player->play(id));
        ASSERT_TRUE(log->waitFor("finished:" + std::to_string(id))) << log->dump();
    }
    // Writes `bytes` into the attachment from a thread of its own, then closes it.
    void feed(std::unique_ptr<att::AttachmentWriter> writer, std::string bytes) {
        feeder = std::thread([writer = std::move(writer), bytes] {
            const size_t piece = 8192;
            for (size_t at = 0; at < bytes.size(); at += piece) {
                auto status = att::AttachmentWriter::WriteStatus::OK;
                writer->write(bytes.data() + at, std::min(piece, bytes.size() - at), &status, milliseconds(0));
            }
            writer->close();
        });
    }
    void TearDown() override {
        if (feeder.joinable()) feeder.join();
        PlayerFixture::TearDown();
    }
    std::thread feeder;
};

// A stream plays through: one start with its acquire just before it, the
// finish and its release, the fade-in of the source and its normalisation
// switch on play.
TEST_F(PlayerTest, StreamPlaysThroughWithThePowerResourceAroundIt) {
    const std::string path = flac();
    auto player = makePlayer();
    ASSERT_TRUE(player);
    const SourceId id = player->setSource(stream(path), false, fadeIn(true), orlinClientSDK::qvxCommon::utils::MediaType::UNKNOWN);
    ASSERT_NE(0u, id);
    playToEnd(player, id);
    expectPlayed(path);

    const auto events = log->events();
    const std::string n = std::to_string(id);
    EXPECT_EQ("create:music:0:1", events.front());
    EXPECT_EQ(1u, log->count("fadeIn:1:10:90:300"));
    EXPECT_EQ(1u, log->count("normalize:1"));
    EXPECT_EQ(1u, log->count("started:" + n));
    EXPECT_EQ(1u, log->count("finished:" + n));
    const auto started = std::find_if(events.begin(), events.end(),
                                      [&](const std::string &e) { return e.rfind("started:" + n, 0) == 0; });
    ASSERT_NE(events.begin(), started);
    EXPECT_EQ("acquire:music:0", *(started - 1));
    EXPECT_EQ("release:music", log->events().back()) << log->dump();
    EXPECT_EQ(0u, sdkLogs.count({"Unexpected player state encountered."}));
}

// Both URL fetchers over the loopback server; with the bytes fetcher a
// start offset is a pipeline seek, with the frames fetcher the fetcher
// starts there itself.
TEST_F(PlayerTest, UrlPlaysWithEitherFetcherFromItsStartOffset) {
    const std::string path = flac("a.flac", 4.0);
    Media::Testing::HttpTestServer server(root.path() + "/media");
    ASSERT_TRUE(server.running());
    for (bool demux : {true, false}) {
        for (int offsetMs : {0, 1500}) {
            SCOPED_TRACE(std::to_string(demux) + "/" + std::to_string(offsetMs));
            output = std::make_shared<lyrant::testing::RecordingPlaybackDelegate>();
            sdkLogs.clear();
            auto player = makePlayer("music", demux);
            const std::string url = server.url("/files/a.flac");
            const SourceId id = player->setSource(url, milliseconds(offsetMs), fadeIn(false), false, {});
            ASSERT_NE(0u, id);
            EXPECT_EQ(url, player->getUri());
            EXPECT_EQ((offsetMs > 0 && !demux) ? 1u : 0u, sdkLogs.count({"setSourceUrl", "SettingSeek"}));
            playToEnd(player, id);
            expectPlayed(path, offsetMs / 1000.0);
            // Gone before the next: its fetch lets go of the server.
            player->shutdown();
            players.clear();
            player.reset();
        }
    }
}

// A playlist's stream cannot be seeked in place: the seek is a hard one
// (the track stopped and a new fetch from the new position), told as
// seeked from where it was playing to where it plays on, with no stop and
// no second start.
TEST_F(PlayerTest, AHardSeekIsSeekedFromTheOldPosition) {
    const std::string path = flac("long.flac", 10.0);
    Media::Testing::HttpTestServer server(root.path() + "/media");
    ASSERT_TRUE(server.running());
    {
        std::ofstream list(root.path() + "/media/list.pls");
        list << "[playlist]\nFile1=" << server.url("/files/long.flac") << "\nNumberOfEntries=1\n";
    }
    auto player = makePlayer("music", false);
    const SourceId id = player->setSource(server.url("/files/list.pls"), milliseconds(0), {}, false, {});
    ASSERT_NE(0u, id);
    const std::string n = std::to_string(id);
    ASSERT_TRUE(player->play(id));
    ASSERT_TRUE(output->waitForBytes(2 * kRate * kBytesPerFrame)) << log->dump();
    // Held, the track stays where it is until the seek.
    output->holdWrites(true);
    ASSERT_TRUE(output->waitForHeldWrite());
    // Two seconds were played; the seek goes back before them.
    const int64_t before = player->getOffset(id).count();
    ASSERT_GE(before, 1500);
    ASSERT_TRUE(player->seekTo(id, milliseconds(300), true));
    output->holdWrites(false);
    ASSERT_TRUE(log->waitFor("seeked:" + n + ":")) << log->dump();
    EXPECT_EQ(1u, engineLogs.count("Lyrant:AudioPipeline:executeHardSeek")) << engineLogs.dump();
    const std::string seeked = log->matching("seeked:" + n + ":")[0];
    const auto arrow = seeked.find("->");
    const int64_t from = std::stoll(seeked.substr(seeked.rfind(':', arrow) + 1, arrow));
    const int64_t to = std::stoll(seeked.substr(arrow + 2));
    EXPECT_GE(from, before) << seeked;
    EXPECT_GE(to, 300) << seeked;
    EXPECT_LT(to, before) << seeked;
    EXPECT_EQ(1u, log->count("started:" + n)) << log->dump();
    EXPECT_EQ(0u, log->count("stopped:" + n)) << log->dump();
    ASSERT_TRUE(player->stop(id));
}

// A server that stalls in the middle of the body: the track runs dry and
// is told as an underrun, the bytes let go refill it and it plays on to
// the end, nothing lost; the power resource is taken for each of the two.
TEST_F(PlayerTest, AStalledServerIsAnUnderrunAndARefill) {
    const std::string path = flac("long.flac", 12.0);
    Media::Testing::HttpTestServer server(root.path() + "/media");
    ASSERT_TRUE(server.running());
    struct stat info {};
    ASSERT_EQ(0, ::stat(path.c_str(), &info));
    for (bool demux : {true, false}) {
        SCOPED_TRACE(demux);
        output = std::make_shared<lyrant::testing::RecordingPlaybackDelegate>();
        log->clear();
        const std::string key = demux ? "frames" : "bytes";
        // Half the file comes (more than the track buffers before it
        // starts), then the rest waits for the release.
        const std::string url =
            server.url("/hold/" + key + "/long.flac?after=" + std::to_string(info.st_size / 2));
        auto player = makePlayer("music", demux);
        const SourceId id = player->setSource(url, milliseconds(0), {}, false, {});
        ASSERT_NE(0u, id);
        const std::string n = std::to_string(id);
        ASSERT_TRUE(player->play(id));
        ASSERT_TRUE(log->waitFor("underrun:" + n)) << log->dump();
        EXPECT_TRUE(server.held(key));
        EXPECT_TRUE(log->matching("refilled:").empty());
        server.release(key);
        ASSERT_TRUE(log->waitFor("finished:" + n)) << log->dump();
        std::vector<std::string> told;
        for (const auto &c : callbacks()) {
            for (const char *name : {"started:", "underrun:", "refilled:", "finished:"}) {
                if (c.rfind(name, 0) == 0) told.push_back(c);
            }
        }
        // The unpaced output may run dry again before the rest is in: each
        // underrun is followed by its refill.
        ASSERT_GE(told.size(), 4u) << log->dump();
        EXPECT_EQ("started:" + n, told.front());
        EXPECT_EQ("finished:" + n, told.back());
        for (size_t i = 1; i + 1 < told.size(); ++i) {
            EXPECT_EQ((i % 2 ? "underrun:" : "refilled:") + n, told[i]) << i << "\n" << log->dump();
        }
        const auto events = log->events();
        for (auto at = events.begin(); at != events.end(); ++at) {
            if (at->rfind("underrun:", 0) != 0 && at->rfind("refilled:", 0) != 0) continue;
            ASSERT_NE(events.begin(), at);
            EXPECT_EQ("acquire:music:0", *(at - 1)) << *at;
        }
        expectPlayed(path);
        player->shutdown();
        players.clear();
        player.reset();
    }
}

TEST_F(PlayerTest, EveryUrlSourceRecordsSetSourceWithItsId) {
    flac();
    Media::Testing::HttpTestServer server(root.path() + "/media");
    auto player = makePlayer();
    const SourceId id = player->setSource(server.url("/files/a.flac"), milliseconds(0), {}, false, {});
    const auto events = recorder->named("MEDIA_PLAYER-SetSource");
    ASSERT_EQ(1u, events.size());
    std::vector<std::string> points;
    for (const auto &p : events[0]->getDataPoints()) points.push_back(p.getName() + "=" + p.getValue());
    EXPECT_EQ((std::vector<std::string>{"SetSource=1", "segment_id=" + std::to_string(id), "actor=LyrantMediaPlayer",
                                        "entry_type=INSTANCE", "entry_name=SetSource"}),
              points);
}

// The engine's error value and message reach the observers unchanged,
// and the power resource is given back.
TEST_F(PlayerTest, ErrorsReachObserversUnchanged) {
    Media::Testing::HttpTestServer server(root.path() + "/media");
    for (bool demux : {true, false}) {
        SCOPED_TRACE(demux);
        log->clear();
        sdkLogs.clear();
        auto player = makePlayer("music", demux);
        const SourceId id = player->setSource(server.url("/files/missing.flac"), milliseconds(0), {}, false, {});
        // The fetch may fail before the play, which is then refused.
        player->play(id);
        ASSERT_TRUE(log->waitFor("error:" + std::to_string(id)));
        const auto reported = sdkLogs.find({"LyrantMediaPlayer:onTrackError", "error="});
        ASSERT_EQ(1u, reported.size()) << log->dump();
        const std::string &text = reported[0].text;
        const auto error = text.substr(text.find("error=") + 6, text.find(",message=") - text.find("error=") - 6);
        const auto message = text.substr(text.find(",message=") + 9);
        EXPECT_EQ("error:" + std::to_string(id) + ":" + error + ":" + message, log->matching("error:")[0]);
        // An HTTP status of the 400s; with the bytes fetcher the track may
        // first find no media in the empty stream (3).
        if (demux) {
            EXPECT_EQ("40", error);
        } else {
            EXPECT_TRUE(error == "40" || error == "3") << error;
        }
        // A release follows the error once the pipeline has stopped (the
        // source's own acquires may come between when the fetch failed
        // while it was still being set).
        EXPECT_TRUE(port::testing::eventually([&] {
            const auto events = log->events();
            const auto at = std::find(events.begin(), events.end(), log->matching("error:")[0]);
            return at != events.end() && std::find(at, events.end(), "release:music") != events.end();
        })) << log->dump();
        player->shutdown();
        players.clear();
        player.reset();
    }
}

// Raw PCM at the rate given plays unchanged; without a format the bytes
// are media; a start offset is where the source's offsets begin.
TEST_F(PlayerTest, AttachmentsPlayAsRawPcmOrMediaAndReportFromTheirStartOffset) {
    const std::string path = flac();
    const std::string pcm = lyrant::testing::ffmpegPcm(path);
    ASSERT_FALSE(pcm.empty());
    struct Case {
        bool raw;
        int64_t startOffsetMs;
    };
    for (const Case c : {Case{true, 0}, Case{false, 0}, Case{true, 5000}}) {
        SCOPED_TRACE(std::to_string(c.raw) + "/" + std::to_string(c.startOffsetMs));
        output = std::make_shared<lyrant::testing::RecordingPlaybackDelegate>();
        auto player = makePlayer("speech");
        auto attachment = std::make_shared<att::InProcessAttachment>("dir:audio");
        auto reader = std::shared_ptr<att::AttachmentReader>(attachment->createReader(att::AttachmentReader::Policy::BLOCKING));
        orlinClientSDK::qvxCommon::utils::AudioFormat format;
        format.sampleRateHz = kRate;
        format.numChannels = 2;
        format.sampleSizeInBits = 16;
        const SourceId id = c.startOffsetMs > 0
                                ? player->setSource(reader, milliseconds(c.startOffsetMs), &format, {})
                                : player->setSource(reader, c.raw ? &format : nullptr, {});
        ASSERT_NE(0u, id);
        EXPECT_EQ("", player->getUri());
        if (feeder.joinable()) feeder.join();
        feed(attachment->createWriter(), c.raw ? pcm : lyrant::testing::readFile(path));
        ASSERT_TRUE(player->play(id));
        ASSERT_TRUE(output->waitForBytes(kRate * kBytesPerFrame / 2));
        EXPECT_GE(player->getOffset(id).count(), c.startOffsetMs);
        ASSERT_TRUE(log->waitFor("finished:" + std::to_string(id))) << log->dump();
        if (c.raw) {
            EXPECT_EQ(pcm, output->pcm());
        } else {
            expectPlayed(path);
        }
        player->shutdown();
    }
    EXPECT_EQ(3u, recorder->named("MEDIA_PLAYER-SET_SOURCE_ACQUIRE_POWER_RESOURCE").size());
}

// Ids are handed out across players; a replaced source's id is refused by
// every control call and never reaches the pipeline.
TEST_F(PlayerTest, IdsAreTheProcessesAndStaleOnesAreRefused) {
    const std::string path = flac();
    auto first = makePlayer("a");
    auto second = makePlayer("b");
    const SourceId a1 = first->setSource(stream(path), false, {}, {});
    const SourceId b1 = second->setSource(stream(path), false, {}, {});
    const SourceId a2 = first->setSource(stream(path), false, {}, {});
    EXPECT_EQ(a1 + 1, b1);
    EXPECT_EQ(b1 + 1, a2);

    sdkLogs.clear();
    EXPECT_FALSE(first->play(a1));
    EXPECT_FALSE(first->pause(a1));
    EXPECT_FALSE(first->resume(a1));
    EXPECT_FALSE(first->stop(a1));
    EXPECT_FALSE(first->seekTo(a1, milliseconds(10), true));
    EXPECT_EQ(-1, first->getOffset(a1).count());
    EXPECT_EQ(4294967295, first->getMediaPlayerState(a1).value().offset.count());
    EXPECT_FALSE(first->play(b1));
    // seekTo checks the id twice (its offset, then itself); the replaced
    // source's own late events may add theirs.
    EXPECT_LE(8u, sdkLogs.count({"token ID is not equal to SourceId", ":id=" + std::to_string(a1) + ",",
                                 "tokenId=" + std::to_string(a2)}));
    EXPECT_TRUE(output->starts().empty());

    playToEnd(first, a2);
    expectPlayed(path);
    EXPECT_EQ(0u, log->count("started:" + std::to_string(a1)));
}

TEST_F(PlayerTest, RefusedSourcesReturnZero) {
    const std::string path = flac();
    auto player = makePlayer();
    const SourceId current = player->setSource(stream(path), false, {}, {});
    ASSERT_NE(0u, current);

    auto failed = stream(path);
    failed->setstate(std::ios::failbit);
    struct Case {
        std::function<SourceId()> set;
        std::vector<std::string> line;
    };
    const Case cases[] = {
        {[&] { return player->setSource(std::shared_ptr<std::istream>(), false, {}, {}); },
         {"setSource IStreamReader failed", "reason=streamIsNullPtr"}},
        {[&] { return player->setSource(failed, false, {}, {}); },
         {"setSource IStreamReader failed", "reason=streamIsInvalid"}},
        {[&] { return player->setSource(std::shared_ptr<att::AttachmentReader>(), nullptr, {}); },
         {"setSource AttachmentReader failed", "reason=readerIsNullPtr"}},
        {[&] { return player->setSource("", milliseconds(0), {}, false, {}); },
         {"setSourceFailed", "reason=UrlIsEmpty"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.back());
        sdkLogs.clear();
        EXPECT_EQ(0u, c.set());
        EXPECT_EQ(1u, sdkLogs.count(c.line));
    }
    // The source before them is still the current one.
    playToEnd(player, current);
}

TEST_F(PlayerTest, CreationNeedsItsCollaborators) {
    auto config = std::make_shared<orlinClientSDK::mediaPlayer::QvxClientConfigDelegate>("/tmp", nullptr,
                                                                                         lyrant::TrackConfig{}, true);
    auto logger = engineLogs.logger();
    struct Case {
        std::shared_ptr<lyrant::LoggingDelegate> logger;
        std::shared_ptr<lyrant::PlaybackDelegate> output;
        std::shared_ptr<orlinClientSDK::mediaPlayer::FadingInterface> fading;
        std::shared_ptr<lyrant::ClientConfigDelegate> config;
        const char *line;
    };
    const Case cases[] = {
        {nullptr, output, fading, config, "LoggingDelegate is null"},
        {logger, nullptr, fading, config, "PlaybackDelegate is null"},
        {logger, output, nullptr, config, "FadingInterface is null"},
        {logger, output, fading, nullptr, "clientConfigDelegate is null"},
    };
    for (const auto &c : cases) {
        sdkLogs.clear();
        EXPECT_FALSE(orlinClientSDK::mediaPlayer::MediaPlayer::create(c.logger, c.output, nullptr, "x", c.fading,
                                                                      nullptr, nullptr, c.config, nullptr, nullptr));
        EXPECT_EQ(1u, sdkLogs.count({c.line})) << c.line;
    }
    // Without a power manager the player works and says so at each use.
    auto player = orlinClientSDK::mediaPlayer::MediaPlayer::create(logger, output, nullptr, "x", fading, nullptr,
                                                                   nullptr, config, nullptr, nullptr);
    ASSERT_TRUE(player);
    const SourceId id = player->setSource(stream(flac()), false, {}, {});
    EXPECT_NE(0u, id);
    // (the loaded track's first read may add its own)
    EXPECT_LE(1u, sdkLogs.count({"acquirePowerResource", "powerResourceManager is null"}));
    EXPECT_EQ("com.corvane.lyrant", player->getFingerprint().package);
    player->shutdown();
}

TEST_F(PlayerTest, ARefusedPowerResourceIsLoggedAndPlaybackGoesOn) {
    power = std::make_shared<RecordingPowerManager>(log, true);
    auto player = makePlayer("alerts");
    EXPECT_EQ(1u, sdkLogs.count({"LyrantMediaPlayer:LyrantMediaPlayer", "reason=createRawPowerResourceFailed",
                                 "name=alerts"}));
    const SourceId id = player->setSource(stream(flac()), false, {}, {});
    playToEnd(player, id);
    EXPECT_EQ(0u, log->count("acquire"));
    EXPECT_GE(sdkLogs.count({"powerResourceId is null"}), 2u);
}

// A new source while the last is still playing is unexpected: one metric
// and one warning naming the last id.
TEST_F(PlayerTest, ReplacingAPlayingSourceIsCountedOnce) {
    const std::string path = flac("long.flac", 6.0);
    auto player = makePlayer("music");
    const SourceId first = player->setSource(stream(path), false, {}, {});
    // The unpaced output would let the first play out before the second
    // comes on a loaded machine: it holds its writes until then.
    output->holdWrites(true);
    ASSERT_TRUE(player->play(first));
    ASSERT_TRUE(log->waitFor("started:" + std::to_string(first)));
    const SourceId second = player->setSource(stream(path), false, {}, {});
    EXPECT_EQ(1u, sdkLogs.count({"LyrantMediaPlayer:initialize", "lastId=" + std::to_string(first),
                                 "Unexpected player state encountered."}));
    EXPECT_EQ(1u, recorder->named("MEDIA_PLAYER-UnexpectedPriorTrackState_music").size());
    output->holdWrites(false);
    ASSERT_TRUE(player->play(second));
    ASSERT_TRUE(log->waitFor("finished:" + std::to_string(second))) << log->dump();
    EXPECT_EQ(1u, recorder->named("MEDIA_PLAYER-UnexpectedPriorTrackState_music").size());
}

TEST_F(PlayerTest, TheLastPlayerGoneLeavesNoEngineMetricsDelegate) {
    auto player = makePlayer();
    EXPECT_NE(&lyrant::MetricsRecorder::metrics(), nullptr);
    lyrant::MetricsRecorder::metrics().recordCount("Probe", 1, {});
    EXPECT_EQ(1u, recorder->named("MEDIA_PLAYER-Probe").size());
    player->shutdown();
    players.clear();
    player.reset();
    lyrant::MetricsRecorder::metrics().recordCount("Probe", 1, {});
    EXPECT_EQ(1u, recorder->named("MEDIA_PLAYER-Probe").size());
}

}  // namespace
