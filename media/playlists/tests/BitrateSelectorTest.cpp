// Variant selection over the loopback server: variant playlists fetched on
// demand, unusable variants dropped, a switch up when the estimate rises,
// and limitation reports when mid-stream switching is not allowed.
#include "media/playlists/BitrateSelector.h"

#include <gtest/gtest.h>

#include "media/network/BandwidthMonitor.h"
#include "media/network/DownloadListener.h"
#include "media/network/HttpHandler.h"
#include "media/network/PlaylistDownloader.h"
#include "media/testing/Fixtures.h"
#include "media/testing/HttpTestServer.h"
#include "media/testing/LogRecorder.h"
#include "media/testing/StubFetcherDelegate.h"
#include "port/testing/temp_root.h"

using namespace Media;
using namespace Media::Sourcer;
using std::chrono::milliseconds;

namespace {
// Counts the selector's reports and keeps their values. midStream is the answer to whether a
// variant may be switched while playing, so a test can forbid it.
struct AbrDelegate : Testing::StubFetcherDelegate {
    bool midStream = true;
    std::vector<long long> durations;
    std::vector<long> estimates;
    int enabled = 0;
    int added = 0;
    unsigned lastByteOffset = 0;
    int limited = 0;
    void onDownloadDurationUpdate(const milliseconds &d) override { durations.push_back(d.count()); }
    void onNewBandwidthEstimate(long b) override { estimates.push_back(b); }
    void onABREnabled(const VariantInfo &) override { ++enabled; }
    void onNewBitrateAdded(const VariantInfo &, const VariantInfo &, float, unsigned byteOffset) override {
        ++added;
        lastByteOffset = byteOffset;
    }
    void onABRLimited(const VariantInfo &, const VariantInfo &) override { ++limited; }
    bool isMidStreamABRSupported(const VariantInfo &) override { return midStream; }
};

// The members are built in the order they are declared: root has to exist before the server and
// the config that use its path, and the parser before the selector that holds it.
class BitrateSelectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.makeDir("tmp");
        for (const char *name : {"lo", "hi"}) {
            std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:1\n";
            // Four entries of 6 s, 24 s in all. Only the playlists are written; the .aac files
            // they name do not exist, as these tests compare addresses and never fetch a segment.
            for (int i = 0; i < 4; ++i) text += "#EXTINF:6.0,\n" + std::string(name) + std::to_string(i) + ".aac\n";
            Testing::writeFile(root.path() + "/" + name + ".m3u8", text + "#EXT-X-ENDLIST\n");
        }
        ASSERT_TRUE(server.running());
    }
    // Builds a playlist that has variants but no entries yet; those come from the variant playlist
    // the selector fetches. Indexes follow the order of the list.
    std::shared_ptr<Playlist> master(const std::vector<std::pair<int, std::string>> &variants,
                                     const std::string &codecs = "mp4a.40.2") {
        auto playlist = std::make_shared<Playlist>(config);
        unsigned index = 0;
        for (const auto &v : variants) {
            PlaylistVariant variant;
            variant.info.index = index++;
            variant.info.bitrate = v.first;
            // The given codecs apply above 200000 only, so a low and a high variant can differ in
            // codec as well as in bitrate.
            variant.info.codecs = v.first > 200000 ? codecs : "mp4a.40.2";
            variant.url = server.url("/files/" + v.second);
            playlist->addVariant(variant);
        }
        return playlist;
    }
    // The estimate is handed to a fresh monitor and nothing is downloaded through the manager, so
    // a test sets the bandwidth for a single call by passing a new manager.
    std::shared_ptr<Network::DownloadManager> manager(long estimate) {
        auto monitor = std::make_shared<Network::BandwidthMonitor>(estimate, Network::ClockInterface::defaultClock(),
                                                                   Network::MovingWindowAverage(1 << 20, 10));
        return std::make_shared<Network::DownloadManager>(
            config, new Network::CURLHttpHandler(config, "test", nullptr, nullptr), nullptr, monitor,
            Network::ClockInterface::defaultClock());
    }

    port::testing::TempRoot root{"abr"};
    Testing::HttpTestServer server{root.path()};
    Common::MediaConfig config = Common::MediaConfigBuilder("4", "music").setTempDir(root.path() + "/tmp").build();
    Network::PlaybackContextHeaderMap headers;
    AbrDelegate delegate;
    std::shared_ptr<PlaylistParser> parser = std::make_shared<PlaylistParser>(
        config, std::make_shared<Network::PlaylistDownloader>(config, headers, nullptr), delegate);
    BitrateSelector selector{config, parser, delegate};
    Testing::LogRecorder recorder;
};
}  // namespace

// Neither missing playlist exists on the server, so both have to fail before lo.m3u8 is taken.
// Adaptive bitrate is enabled once, for the variant that worked.
TEST_F(BitrateSelectorTest, UnusableVariantsAreDropped) {
    auto playlist = master({{500000, "gone.m3u8"}, {300000, "gone2.m3u8"}, {64000, "lo.m3u8"}});
    ASSERT_TRUE(selector.selectFirstVariant(playlist, 1000000));
    EXPECT_EQ(64000, playlist->currentVariantBitrate());
    EXPECT_EQ(4u, playlist->playlistEntriesCount());
    EXPECT_EQ(Playlist::SEGMENTED, playlist->strategy());
    EXPECT_FALSE(playlist->isLive());
    EXPECT_EQ(1, delegate.enabled);
    EXPECT_EQ(2u, recorder.count("BitrateSelector:downloadVariant", "reason=failedToParseVariant"));

    // With its only variant unusable, the selection fails as a whole.
    auto none = master({{500000, "gone.m3u8"}});
    EXPECT_FALSE(selector.selectFirstVariant(none, 1000000));
    EXPECT_TRUE(recorder.has("BitrateSelector:selectFirstVariant", "reason=noValidVariantFound"));
}

// 100000 has room for the 64000 variant only; 1000000 has room for both.
TEST_F(BitrateSelectorTest, SwitchesUpWhenTheEstimateRises) {
    auto playlist = master({{64000, "lo.m3u8"}, {256000, "hi.m3u8"}});
    ASSERT_TRUE(selector.selectFirstVariant(playlist, 100000));
    EXPECT_EQ(64000, playlist->currentVariantBitrate());
    PlaylistEntry first = playlist->nextPlaylistEntry();
    PlaylistEntry second = playlist->nextPlaylistEntry();
    // A call adds the 6 s of its entry to the downloaded duration whether or not it switches.
    // second is passed twice and counts twice, so the three calls make 6 + 6 + 6 = 18 s.
    selector.switchVariant(playlist, first, manager(100000), 1000);
    EXPECT_FALSE(selector.switchVariant(playlist, second, manager(100000), 2000));
    EXPECT_TRUE(selector.switchVariant(playlist, second, manager(1000000), 3000));
    EXPECT_EQ(256000, playlist->currentVariantBitrate());
    EXPECT_EQ(1, delegate.added);
    // The switch is reported where the source says the next bytes begin.
    EXPECT_EQ(3000u, delegate.lastByteOffset);
    // 18 s downloaded: the first three low segments stay, the high one follows.
    EXPECT_EQ(server.url("/files/lo2.aac"), playlist->getPlaylistEntry(2).url);
    EXPECT_EQ(server.url("/files/hi3.aac"), playlist->getPlaylistEntry(3).url);
    EXPECT_TRUE(recorder.has("BitrateSelector:switchVariant", "reason=newBitrateAdded"));
}

// The high variant differs in codec and the delegate forbids switching to it. The estimate would
// allow the switch on all three calls, yet the owner hears of the limitation once and the low
// variant stays.
TEST_F(BitrateSelectorTest, LimitationIsReportedOnce) {
    delegate.midStream = false;
    auto playlist = master({{64000, "lo.m3u8"}, {384000, "hi.m3u8"}}, "ec-3");
    ASSERT_TRUE(selector.selectFirstVariant(playlist, 100000));
    PlaylistEntry entry = playlist->nextPlaylistEntry();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(selector.switchVariant(playlist, entry, manager(1000000), 0));
    EXPECT_EQ(1, delegate.limited);
    EXPECT_EQ(64000, playlist->currentVariantBitrate());
}

TEST_F(BitrateSelectorTest, DurationsAndSeeks) {
    // Without variants there is nothing to choose: the selection succeeds, no adaptive bitrate is
    // enabled, and switchVariant() returns before adding the entry's duration.
    auto plain = std::make_shared<Playlist>(config);
    EXPECT_TRUE(selector.selectFirstVariant(plain, 100000));
    PlaylistEntry entry("u", 6.0, false, {}, false);
    EXPECT_FALSE(selector.switchVariant(plain, entry, manager(1), 0));
    EXPECT_TRUE(recorder.has("BitrateSelector:switchVariant", "reason=noVariantsToSwitch"));
    EXPECT_EQ(0.0f, plain->getDurationDownloaded());
    EXPECT_EQ(0, delegate.enabled);

    auto playlist = master({{64000, "lo.m3u8"}});
    ASSERT_TRUE(selector.selectFirstVariant(playlist, 100000));
    // The entry's 6 s are added to these 12, and the owner is told the sum in milliseconds, 18000.
    playlist->setDurationDownloaded(12.0);
    selector.switchVariant(playlist, entry, manager(100000), 0);
    EXPECT_EQ(18.0f, playlist->getDurationDownloaded());
    EXPECT_EQ(18000, delegate.durations.back());
    // A seek replaces the downloaded duration instead of adding to it: 18 becomes 95.5, reported
    // as 95500.
    selector.onSeek(playlist, 95.5);
    EXPECT_EQ(95.5f, playlist->getDurationDownloaded());
    EXPECT_EQ(95500, delegate.durations.back());
    EXPECT_TRUE(recorder.has("BitrateSelector:onSeek", "seekDuration=95.5"));
}
