/*
 * Drives a Playlist directly, without parsing files or using the network: filling it, stepping
 * through it, seeking by time, merging refreshes and switching variants. Entries are given no
 * sequence number of their own; the base number plus the position supplies it, and merging relies
 * on that. Stepping is state inside the playlist, moved by nextPlaylistEntry() and by the time
 * search and put back by resetIteration(), so the order of calls within a test matters.
 */
#include "media/playlists/PlaylistParser.h"

#include <gtest/gtest.h>

#include "media/testing/LogRecorder.h"

using namespace Media::Sourcer;
using Media::Common::MediaConfigBuilder;
using Media::Testing::LogRecorder;

namespace {
PlaylistEntry segment(const std::string &url, double duration, std::vector<std::string> headers = {}) {
    return PlaylistEntry(url, duration, false, std::move(headers), false);
}

class PlaylistTest : public ::testing::Test {
protected:
    // Read by make() at the time of the call, so a test can change a limit first and then build
    // its lists.
    Media::Common::MediaConfig config = MediaConfigBuilder("7", "").build();
    LogRecorder recorder;

    // URLs carry the sequence number: make(3, 2.0, 5) yields s5, s6 and s7. After a merge the URLs
    // therefore show which entries were kept.
    std::shared_ptr<Playlist> make(int count, double duration, uint64_t base = 1, const std::string &prefix = "s") {
        auto playlist = std::make_shared<Playlist>(config);
        playlist->setBaseSequenceNumber(base);
        for (int i = 0; i < count; ++i) playlist->addPlaylistEntry(segment(prefix + std::to_string(base + i), duration));
        return playlist;
    }
};
}  // namespace

TEST_F(PlaylistTest, StartsEmptyLiveAndUndecided) {
    Playlist playlist(config);
    EXPECT_TRUE(playlist.isLive());
    EXPECT_EQ(Playlist::UNDECIDED, playlist.strategy());
    EXPECT_EQ(1u, playlist.baseSequenceNumber());
    EXPECT_TRUE(playlist.isEmpty());
    EXPECT_FALSE(playlist.hasError());
    // An index past the end gives an invalid entry and a duration of 0 rather than an exception.
    EXPECT_FALSE(playlist.getPlaylistEntry(3).isValid());
    EXPECT_EQ(0.0, playlist.getDurationOfEntry(3));
    EXPECT_FALSE(playlist.nextPlaylistEntry().isValid());
    EXPECT_EQ("| HEAD |", Playlist::headerPrefix);
}

TEST_F(PlaylistTest, SegmentedModeDropsSegmentsWithoutDuration) {
    Playlist playlist(config);
    playlist.setStrategy(Playlist::SEGMENTED);
    // The segment is dropped, yet the call returns true, so the result does not tell whether the
    // list grew. The init section below also has no duration but is kept.
    EXPECT_TRUE(playlist.addPlaylistEntry(segment("a", 0.0)));
    EXPECT_TRUE(playlist.addPlaylistEntry(PlaylistEntry("init", 0.0, true, {}, false)));
    EXPECT_EQ(1u, playlist.playlistEntriesCount());
    EXPECT_TRUE(recorder.has("Playlist:addPlaylistEntry", "skippingSegmentWith0Duration"));
    playlist.setStrategy(Playlist::SEQUENTIAL);
    // The same entry is accepted once the strategy is SEQUENTIAL, which brings the count from 1 to
    // 2.
    playlist.addPlaylistEntry(segment("a", 0.0));
    EXPECT_EQ(2u, playlist.playlistEntriesCount());
}

TEST_F(PlaylistTest, ChunkOffsetFindsTheSegmentStart) {
    auto playlist = make(3, 10.0);
    // The segments start at 0, 10000 and 20000 ms. An offset of exactly 10000 still yields the
    // first segment, and 10500 the second. A negative offset yields 0. Offsets of 25000 and 95000
    // both yield the last start and log that the playlist is exhausted.
    struct Case {
        long long offsetMs;
        long long startMs;
        bool exhausts;
    } cases[] = {{10000, 0, false}, {10500, 10000, false}, {-400, 0, false}, {25000, 20000, true}, {95000, 20000, true}};
    for (const auto &c : cases) {
        // Without this, the exhaustion logged by one case would still be found in the next.
        recorder.clear();
        long long start = -1;
        EXPECT_TRUE(playlist->getChunkOffset(c.offsetMs, start));
        EXPECT_EQ(c.startMs, start) << c.offsetMs;
        EXPECT_EQ(c.exhausts, recorder.has("Playlist:getChunkOffset", "OffsetExhaustsPlaylist")) << c.offsetMs;
    }
    Playlist empty(config);
    long long start = -1;
    // An empty playlist still reports success, and the -1 is overwritten with 0.
    EXPECT_TRUE(empty.getChunkOffset(5000, start));
    EXPECT_EQ(0, start);
}

TEST_F(PlaylistTest, EntryAtTimeOffset) {
    auto playlist = make(3, 10.0);
    // Here the boundary belongs to the later segment: 10.0 s gives s2, whereas getChunkOffset()
    // maps 10000 ms to the start of the first.
    EXPECT_EQ("s2", playlist->mediaEntryAtTimeOffset(10.0).url);
    playlist->resetIteration();
    EXPECT_EQ("s3", playlist->mediaEntryAtTimeOffset(25.0).url);
    playlist->resetIteration();
    EXPECT_FALSE(playlist->mediaEntryAtTimeOffset(31.0).isValid());
    EXPECT_TRUE(recorder.has("Playlist:mediaEntryAtTimeOffset", "reason=offsetNotInPlaylist"));
    // A failed search still moves the iteration: after the reset s1 would be next, but the search
    // for 31.0 leaves it at the last entry.
    EXPECT_EQ("s3", playlist->nextPlaylistEntry().url);
}

TEST_F(PlaylistTest, IterationSkipsUnrangedRepeatAndCarriesTheParseResult) {
    Playlist playlist(config);
    // All three share one URL. The two with different ranges are distinct parts and both come out;
    // the one without a range directly after them is taken as a repeat and skipped while stepping.
    playlist.addPlaylistEntry(segment("a", 1, {"Range: bytes=0-9"}));
    playlist.addPlaylistEntry(segment("a", 1, {"Range: bytes=10-19"}));
    playlist.addPlaylistEntry(segment("a", 1));
    playlist.addPlaylistEntry(segment("b", 1));
    PlaylistParseResult result;
    // Set before the helper is called, and the 404 checked at the end shows that the helper leaves
    // it alone.
    result.responseCode = 404;
    PlaylistParser::fillPlaylistErrorParseResult(result, "gone", PARSER_EXIT_DOWNLOAD_FAILED, Media::NONE);
    playlist.setResult(result);
    std::vector<std::string> seen;
    for (PlaylistEntry e = playlist.nextPlaylistEntry(); e.isValid(); e = playlist.nextPlaylistEntry()) {
        seen.push_back(e.url + (e.headers.empty() ? "" : e.headers[0]));
    }
    EXPECT_EQ((std::vector<std::string>{"aRange: bytes=0-9", "aRange: bytes=10-19", "b"}), seen);
    EXPECT_TRUE(recorder.has("Playlist:validatePlEntry", "previousHeaders=Range: bytes=10-19"));
    // Stepping past the end can be repeated, and the invalid entry returned carries the parse
    // result's message, reason and response code. That is how a consumer learns why the list
    // ended.
    PlaylistEntry end = playlist.nextPlaylistEntry();
    EXPECT_EQ("gone", end.errorMessage);
    EXPECT_EQ(PARSER_EXIT_DOWNLOAD_FAILED, end.exitReason);
    EXPECT_EQ(404, end.responseCode);
    EXPECT_TRUE(playlist.hasError());
}

TEST_F(PlaylistTest, HeadersContainTemplate) {
    Playlist playlist(config);
    std::vector<std::string> none;
    std::vector<std::string> one{"X-A: b"};
    // An empty template matches as soon as there is a header, but not in an empty list. Otherwise
    // the template may sit anywhere in a header, and letter case counts.
    EXPECT_FALSE(playlist.headersContainTemplate(none, ""));
    EXPECT_TRUE(playlist.headersContainTemplate(one, ""));
    EXPECT_TRUE(playlist.headersContainTemplate(one, "A: b"));
    EXPECT_FALSE(playlist.headersContainTemplate(one, "a: b"));
}

TEST_F(PlaylistTest, AppendMergesBySequenceNumber) {
    auto playlist = make(4, 2.0, 3);  // 3..6
    playlist->append(make(3, 2.0, 5));  // 5..7
    // The old list ends at 6 and the new one at 7, so only s7 is added; at base 3 it sits at
    // position 4.
    ASSERT_EQ(5u, playlist->playlistEntriesCount());
    EXPECT_EQ("s7", playlist->getPlaylistEntry(4).url);
    EXPECT_TRUE(recorder.has("Playlist:append", "newEntries=1"));
    playlist->append(make(2, 2.0, 6));  // 6..7: equal
    EXPECT_TRUE(recorder.has("Playlist:append", "reason=listsEqual"));
    // Ends at 4, below the stored 7, so it is treated as outdated and neither the entries nor the
    // base change.
    playlist->append(make(1, 2.0, 4));  // smaller
    EXPECT_TRUE(recorder.has("Playlist:append", "reason=listDecreased"));
    EXPECT_EQ(5u, playlist->playlistEntriesCount());
    EXPECT_EQ(3u, playlist->baseSequenceNumber());
}

// The entry limit: a list is kept up to it (what lies beyond is left out,
// reported once); a live list that keeps growing forgets the entries it
// has handed out, and merges by sequence number go on as before.
TEST_F(PlaylistTest, EntriesStayWithinTheLimit) {
    // Has to be set before make() is called, as that is where the config is handed to the
    // playlist.
    config.maxPlaylistEntries = 4;
    auto vod = make(6, 2.0, 0);  // s0..s5
    EXPECT_EQ(4u, vod->playlistEntriesCount());
    EXPECT_EQ("s3", vod->getPlaylistEntry(3).url);
    // Both s4 and s5 were refused, but the limit is logged once.
    EXPECT_EQ(1u, recorder.count("Playlist:addPlaylistEntry", "reason=entryLimitReached,maxPlaylistEntries=4"));
    auto live = make(4, 2.0, 0);  // s0..s3
    for (const char *url : {"s0", "s1", "s2"}) EXPECT_EQ(url, live->nextPlaylistEntry().url);
    EXPECT_EQ(2u, live->append(make(4, 2.0, 2)));  // s2..s5: s4 and s5 are new
    // Four stored plus two new would exceed 4, so the handed-out s0 to s2 are dropped. That leaves
    // s3, s4 and s5, and the base moves from 0 to 3 so that numbers still match positions.
    EXPECT_EQ(3u, live->playlistEntriesCount());
    EXPECT_EQ(3u, live->baseSequenceNumber());
    EXPECT_EQ("s3", live->nextPlaylistEntry().url);
    // Only s3 has been handed out since, so dropping it makes room for s6 and s7 and fills the
    // list with s4 to s7.
    EXPECT_EQ(2u, live->append(make(4, 2.0, 4)));  // s4..s7
    // Nothing handed out since: no room for s8 yet; it comes with a later refresh.
    EXPECT_EQ(0u, live->append(make(4, 2.0, 5)));  // s5..s8
    EXPECT_EQ(4u, live->playlistEntriesCount());
    // Handing out s4 frees one place, so repeating the same refresh now brings in s8.
    EXPECT_EQ("s4", live->nextPlaylistEntry().url);
    EXPECT_EQ(1u, live->append(make(4, 2.0, 5)));
    std::vector<std::string> rest;
    for (PlaylistEntry e = live->nextPlaylistEntry(); e.isValid(); e = live->nextPlaylistEntry()) rest.push_back(e.url);
    EXPECT_EQ((std::vector<std::string>{"s5", "s6", "s7", "s8"}), rest);
}

TEST_F(PlaylistTest, ClearUndownloadedEntries) {
    // Two segments of 4.0 s make 8.0 s. The second value stands for a small rounding excess, which
    // must not count as having begun the third segment.
    for (double downloaded : {8.0, 8.0005}) {
        auto playlist = make(5, 4.0);
        playlist->setDurationDownloaded(downloaded);
        EXPECT_EQ(3u, playlist->clearUndownloadedEntries()) << downloaded;
        EXPECT_EQ(2u, playlist->playlistEntriesCount());
        // Two entries remain and none was handed out here, yet there is no next one: clearing also
        // moves the iteration past the kept entries.
        EXPECT_FALSE(playlist->nextPlaylistEntry().isValid());
    }
    auto whole = make(5, 4.0);
    whole.get()->setDurationDownloaded(20.0);
    EXPECT_EQ(0u, whole->clearUndownloadedEntries());
}

TEST_F(PlaylistTest, SwitchingVariantContinuesAtTheDownloadedPosition) {
    // Index and bitrate run in opposite directions, so mixing them up would show. The high variant
    // also begins with an init section of no duration, which shifts its media segments by one
    // position.
    PlaylistVariant low;
    low.info.index = 1;
    low.info.bitrate = 64000;
    PlaylistVariant high;
    high.info.index = 0;
    high.info.bitrate = 256000;
    high.url = "hi.m3u8";
    high.entries.push_back(PlaylistEntry("hi-init", 0, true, {}, false));
    for (int i = 0; i < 5; ++i) {
        low.entries.push_back(segment("lo" + std::to_string(i), 4.0));
        high.entries.push_back(segment("hi" + std::to_string(i), 4.0));
    }
    Playlist playlist(config);
    playlist.setStrategy(Playlist::SEGMENTED);
    playlist.addVariant(low);
    playlist.addVariant(high);
    // Ninety percent of 100000 is 90000, which admits 64000 but not 256000. Asking again with the
    // same rate returns false because nothing changes.
    EXPECT_TRUE(playlist.selectVariant(100000, false));
    EXPECT_EQ(64000, playlist.currentVariantBitrate());
    EXPECT_EQ(5u, playlist.playlistEntriesCount());
    EXPECT_FALSE(playlist.selectVariant(100000, false));

    // Equals two segments of 4.0 s, so lo0 and lo1 are kept, lo2 to lo4 are dropped and the new
    // variant continues at hi2. Its init section goes in first, ahead of the media segments that
    // belong to it.
    playlist.setDurationDownloaded(8.0);
    EXPECT_TRUE(playlist.selectVariant(1000000, false));
    EXPECT_EQ(0u, playlist.currentVariantIndex());
    std::vector<std::string> urls;
    for (const auto &e : playlist.getPlaylistEntries()) urls.push_back(e.url);
    EXPECT_EQ((std::vector<std::string>{"lo0", "lo1", "hi-init", "hi2", "hi3", "hi4"}), urls);
    EXPECT_FALSE(playlist.switchToVariantIfRequired(PlaylistVariant()));
    EXPECT_TRUE(recorder.has("Playlist:switchToVariantIfRequired", "reason=invalidNewVariant"));

    std::string url = "unchanged";
    // The lookup needs the exact bitrate, and on a miss the output string is left untouched.
    EXPECT_FALSE(playlist.getVariantURLFromBitrate(255999, url));
    EXPECT_EQ("unchanged", url);
    EXPECT_TRUE(playlist.getVariantURLFromBitrate(256000, url));
    EXPECT_EQ("hi.m3u8", url);
}
