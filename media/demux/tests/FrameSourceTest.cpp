// The frame source over a delegate that serves fixture bytes from memory,
// with a format boundary where the delegate's reads end the first file.
extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <gtest/gtest.h>

#include <cstring>

#include "media/demux/DemuxedFrameSource.h"
#include "media/testing/Fixtures.h"
#include "media/testing/LogRecorder.h"
#include "port/testing/temp_root.h"

using namespace Media::Demuxer;
using Media::Testing::FixtureKind;
using std::chrono::milliseconds;

namespace {
// Like the fetcher, a read at a format boundary answers end of file once,
// and the next read brings the next format's bytes.
struct MemoryDelegate : DemuxedFrameSourceImpl::Delegate {
    // An empty string is a valid part. It holds no bytes, so the first read that reaches it
    // reports its end at once.
    std::vector<std::string> parts;  // format boundaries between parts
    size_t part = 0;
    size_t position = 0;
    // Chooses the path a time seek takes: true lets the source seek within the running stream,
    // false makes it stop and restart the delegate.
    bool midPlayback = true;
    std::vector<std::pair<unsigned, unsigned>> capacities;
    std::vector<std::map<std::string, std::string>> metadata;
    // The restart test compares this whole list, so an extra call or a changed order fails it.
    std::vector<std::string> calls;

    int readData(unsigned char *buffer, int size) override {
        if (part >= parts.size()) return 0;
        const std::string &data = parts[part];
        // An end is noticed only by the read after the last byte. A last part of 3000 bytes read
        // in blocks of 2000 answers 2000, 1000 and then 0. Because this check comes before the
        // copy, one read never mixes bytes of two parts.
        if (position == data.size()) {
            if (part + 1 == parts.size()) return 0;
            ++part;
            position = 0;
            return AVERROR_EOF;
        }
        const size_t n = std::min(static_cast<size_t>(size), data.size() - position);
        std::memcpy(buffer, data.data() + position, n);
        position += n;
        return static_cast<int>(n);
    }
    // Offsets count from the start of the current part, so a seek cannot cross a format boundary.
    long long seekTo(long long offset, int whence) override {
        const std::string &data = parts[part];
        // A size query must not move the position. It is answered before the masking below, which
        // would strip the AVSEEK_SIZE bit and make the query look like SEEK_SET.
        if (whence == AVSEEK_SIZE) return static_cast<long long>(data.size());
        long long target = offset;
        // The mask removes FFmpeg's extra flags, such as AVSEEK_FORCE, and leaves the plain
        // origin. At position 100, an offset of 50 with SEEK_CUR gives 150.
        if ((whence & 3) == SEEK_CUR) target += static_cast<long long>(position);
        if ((whence & 3) == SEEK_END) target += static_cast<long long>(data.size());
        // A target equal to the size is allowed, and the next read then takes the end-of-part
        // path.
        if (target < 0 || target > static_cast<long long>(data.size())) return -1;
        position = static_cast<size_t>(target);
        return target;
    }
    void seekToTime(milliseconds offset) override { calls.push_back("seekToTime:" + std::to_string(offset.count())); }
    void stop() override { calls.push_back("stop"); }
    // Rewinds within the current part and leaves the part index alone. Since seekToTime only
    // records its argument, a restarted stream replays this part from its first byte, whatever
    // time was asked for.
    void start() override {
        calls.push_back("start");
        position = 0;
    }
    bool isSeekable() const override { return true; }
    bool isSeekableMidPlayback() const override { return midPlayback; }
    milliseconds getStartOffset() const override { return milliseconds(0); }
    void onMetadata(const std::map<std::string, std::string> &m) override { metadata.push_back(m); }
    // Records each request and grants it. Tests also use the number of entries to count the
    // demuxers that were set up.
    bool requestSinkCapacity(unsigned seconds, unsigned bitrate) override {
        capacities.emplace_back(seconds, bitrate);
        return true;
    }
    void setResetInProgress(bool flag) override { calls.push_back(flag ? "reset:1" : "reset:0"); }
};

class FrameSourceTest : public ::testing::Test {
protected:
    // The file stays under root so that tests can probe it for the expected packets, while the
    // delegate serves the copy in memory. A fatal failure here makes gtest skip the test body.
    void SetUp() override {
        mp3 = Media::Testing::readFile(Media::Testing::makeFixture(root.path(), "a.mp3", FixtureKind::Mp3, 3.0));
        ASSERT_FALSE(mp3.empty());
    }
    std::shared_ptr<DemuxedFrameSourceImpl> source(milliseconds start = milliseconds(0),
                                                   milliseconds end = milliseconds(0)) {
        return std::make_shared<DemuxedFrameSourceImpl>(config, delegate, start, end);
    }
    // Counts frames until another status or the limit, which bounds the loop if a source never
    // ends. The final status is dropped, so callers who must tell an end from an error have to
    // check it themselves.
    int drain(DemuxedFrameSourceImpl &frames, int limit = 100000) {
        DemuxerInterface::DemuxerDataChunkPtr chunk;
        int count = 0;
        while (count < limit && frames.getNextFrame(chunk, nullptr) == DemuxedFrameSourceInterface::kFrame) ++count;
        return count;
    }
    port::testing::TempRoot root{"frames"};
    Media::Common::MediaConfig config = Media::Common::MediaConfigBuilder("3", "music").build();
    std::shared_ptr<MemoryDelegate> delegate = std::make_shared<MemoryDelegate>();
    std::string mp3;
    Media::Testing::LogRecorder recorder;
};
}  // namespace

TEST_F(FrameSourceTest, FirstFrameCreatesTheDemuxerAndSizesTheSink) {
    delegate->parts = {mp3};
    auto frames = source();
    // The descriptor is null until a frame is asked for, because constructing the source does not
    // yet create a demuxer.
    EXPECT_EQ(nullptr, frames->getOpaqueFormatDescriptor());
    DemuxerInterface::DemuxerDataChunkPtr chunk;
    ASSERT_EQ(DemuxedFrameSourceInterface::kFrame, frames->getNextFrame(chunk, nullptr));
    EXPECT_EQ(0, chunk->getPts());
    EXPECT_NE(nullptr, frames->getOpaqueFormatDescriptor());
    ASSERT_EQ(1u, delegate->capacities.size());
    EXPECT_EQ(30u, delegate->capacities[0].first);
    EXPECT_EQ(128000u, delegate->capacities[0].second);
    const auto probed = Media::Testing::probePackets(root.path() + "/a.mp3");
    // One packet fewer than probed, because the first frame was already taken above.
    EXPECT_EQ(static_cast<int>(probed.size()) - 1, drain(*frames));
    EXPECT_EQ(DemuxedFrameSourceInterface::kEndOfStream, frames->getNextFrame(chunk, nullptr));
}

TEST_F(FrameSourceTest, FormatBoundaryReplacesTheDemuxer) {
    delegate->parts = {mp3, mp3};
    auto frames = source();
    frames->onNewBitrateAdded(256000);
    const auto probed = Media::Testing::probePackets(root.path() + "/a.mp3");
    // Both parts hold the same bytes, so the total is exactly twice the probed count, with no
    // frame lost or repeated at the boundary.
    EXPECT_EQ(static_cast<int>(probed.size() * 2), drain(*frames));
    EXPECT_TRUE(recorder.has("DemuxedFrameSourceImpl:getNextFrame", "reason=switchingDemuxerToNewBitrate,formatChangeQueueSize=1"));
    ASSERT_EQ(2u, delegate->capacities.size());
    EXPECT_EQ(256000u, delegate->capacities[1].second);
}

// The end of a format is told by the delegate's reads alone: a boundary
// nobody announced still replaces the demuxer, an announcement left over at
// the end of the stream is no boundary, and a boundary at the very end (no
// bytes after it) ends the stream. Demuxers that ask again after their end
// of file never get the next format's bytes.
TEST_F(FrameSourceTest, FormatBoundariesComeFromTheReads) {
    const auto probed = Media::Testing::probePackets(root.path() + "/a.mp3");
    const struct {
        const char *name;
        // In the last case the empty middle part yields two ends of file in a row: one read leaves
        // part 0, the next leaves part 1, and the third brings bytes of part 2. Only two demuxers
        // may result.
        std::vector<std::string> parts;
        int announced;
        size_t frames;
        int demuxers;
    } cases[] = {{"unannounced", {mp3, mp3}, 0, probed.size() * 2, 2},
                 {"left over", {mp3}, 2, probed.size(), 1},
                 {"at the end", {mp3, ""}, 1, probed.size(), 1},
                 {"two at one place", {mp3, "", mp3}, 2, probed.size() * 2, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own delegate, since part, position and the recorded capacities would
        // otherwise carry over from the case before.
        auto memory = std::make_shared<MemoryDelegate>();
        memory->parts = c.parts;
        auto frames = std::make_shared<DemuxedFrameSourceImpl>(config, memory, milliseconds(0), milliseconds(0));
        for (int i = 0; i < c.announced; ++i) frames->onNewBitrateAdded(64000);
        std::vector<int> sizes;
        DemuxerInterface::DemuxerDataChunkPtr chunk;
        int status = DemuxedFrameSourceInterface::kFrame;
        while ((status = frames->getNextFrame(chunk, nullptr)) == DemuxedFrameSourceInterface::kFrame) {
            sizes.push_back(chunk->getSize());
        }
        EXPECT_EQ(DemuxedFrameSourceInterface::kEndOfStream, status);
        ASSERT_EQ(c.frames, sizes.size());
        // The modulo maps frames of the second part back to the same probe: with 100 packets,
        // frame 100 is compared with packet 0.
        for (size_t i = 0; i < sizes.size(); ++i) ASSERT_EQ(probed[i % probed.size()].size, sizes[i]) << i;
        EXPECT_EQ(static_cast<size_t>(c.demuxers), memory->capacities.size());
    }
    // Checked once for all the cases: neither an empty part nor a leftover announcement may count
    // as a failed initialization.
    EXPECT_EQ(0u, recorder.metricCount("onAudioTrackInitializationError_music"));
}

TEST_F(FrameSourceTest, TimeSeekInsideTheStream) {
    delegate->parts = {mp3};
    auto frames = source();
    DemuxerInterface::DemuxerDataChunkPtr chunk;
    ASSERT_EQ(0, frames->getNextFrame(chunk, nullptr));
    // The seek is carried out by the next getNextFrame. Chunk times then restart at 0 and the
    // start offset holds the target, so the place in the track is the sum of both.
    frames->seekToTime(milliseconds(2000));
    ASSERT_EQ(0, frames->getNextFrame(chunk, nullptr));
    EXPECT_EQ(0, chunk->getPts());  // time 0 of the new timeline
    EXPECT_EQ(milliseconds(2000), frames->getStartOffset());
    EXPECT_TRUE(recorder.has("DemuxedFrameSourceImpl:getNextFrame", "reason=demuxerSeek,offsetMs=2000"));
    const int rest = drain(*frames);
    // One second at 26 ms a frame is about 38 frames, one of them already taken. The wide bounds
    // allow for where the seek lands.
    EXPECT_GT(rest, 20);
    EXPECT_LT(rest, 45);  // about one second of 26 ms frames
}

TEST_F(FrameSourceTest, TimeSeekByRestartingTheFetcher) {
    delegate->parts = {mp3};
    delegate->midPlayback = false;
    auto frames = source();
    DemuxerInterface::DemuxerDataChunkPtr chunk;
    ASSERT_EQ(0, frames->getNextFrame(chunk, nullptr));
    frames->seekToTime(milliseconds(1000));
    ASSERT_EQ(0, frames->getNextFrame(chunk, nullptr));
    // The reset flag has to be raised before the stop, and the new time set between stop and
    // start.
    EXPECT_EQ((std::vector<std::string>{"reset:1", "stop", "seekToTime:1000", "start"}), delegate->calls);
    // The second request shows that a new demuxer was set up after the restart.
    EXPECT_EQ(2u, delegate->capacities.size());
}

TEST_F(FrameSourceTest, SkipSeekDropsFramesBeforeTheTarget) {
    delegate->parts = {mp3};
    auto frames = source();
    // The seek arrives before any frame was read, so the first chunk handed out is already the one
    // at the target, with time 0.
    frames->onMediaSourceSeek(1000, false);
    DemuxerInterface::DemuxerDataChunkPtr chunk;
    ASSERT_EQ(0, frames->getNextFrame(chunk, nullptr));
    EXPECT_EQ(0, chunk->getPts());
    EXPECT_EQ(milliseconds(1000), frames->getStartOffset());
    EXPECT_TRUE(recorder.has("DemuxedFrameSourceImpl:getNextFrame", "reason=skipseeking,"));
    EXPECT_TRUE(recorder.has("DemuxedFrameSourceImpl:getNextFrame", "reason=skipseekingComplete"));
}

TEST_F(FrameSourceTest, EndsTheTrackAtTheRequestedDuration) {
    delegate->parts = {mp3};
    auto frames = source(milliseconds(0), milliseconds(1000));
    const int count = drain(*frames);
    // 1000 ms at 26 ms a frame is about 38 frames, whereas the whole three-second file would give
    // about 115.
    EXPECT_GT(count, 35);
    EXPECT_LT(count, 42);
    EXPECT_TRUE(recorder.has("DemuxedFrameSourceImpl:getNextFrame", "End Track at requested duration"));
}

TEST_F(FrameSourceTest, TagStripperShortensFramesAndReportsTags) {
    delegate->parts = {mp3};
    auto frames = source();
    DemuxerInterface::DemuxerDataChunkPtr chunk;
    // The size is passed by reference: the stripper shortens the frame through it, without
    // touching the bytes, and appends the tags it found to the list.
    TagStripper stripper = [](unsigned char *, unsigned int &size, std::list<std::map<std::string, std::string>> &tags) {
        size -= 28;
        tags.push_back({{"tag", "x"}});
        return true;
    };
    ASSERT_EQ(0, frames->getNextFrame(chunk, stripper));
    const auto probed = Media::Testing::probePackets(root.path() + "/a.mp3");
    EXPECT_EQ(probed[0].size - 28, chunk->getSize());
    ASSERT_FALSE(delegate->metadata.empty());
    EXPECT_EQ("x", delegate->metadata.back().at("tag"));
}

TEST_F(FrameSourceTest, UnreadableStreamAndGoneDelegate) {
    // A run of one repeated letter matches no media format, so creating the demuxer fails and is
    // counted once.
    delegate->parts = {std::string(3000, 'z')};
    auto frames = source();
    DemuxerInterface::DemuxerDataChunkPtr chunk;
    EXPECT_EQ(DemuxedFrameSourceInterface::kError, frames->getNextFrame(chunk, nullptr));
    EXPECT_EQ(1u, recorder.metricCount("onAudioTrackInitializationError_music"));
    // The fixture gives up its pointer here, and the next call has to answer end of stream instead
    // of a second error.
    delegate.reset();
    EXPECT_EQ(DemuxedFrameSourceInterface::kEndOfStream, frames->getNextFrame(chunk, nullptr));
}
