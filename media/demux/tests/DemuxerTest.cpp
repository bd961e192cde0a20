// Real media made by ffmpeg, demuxed through our callbacks and compared
// with ffprobe's packet table of the same file.
extern "C" {
#include <libavcodec/codec_par.h>
#include <libavformat/avio.h>
}

#include <gtest/gtest.h>

#include <cstring>

#include "media/demux/Demuxer.h"
#include "media/testing/Fixtures.h"
#include "media/testing/LogRecorder.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

using namespace Media::Demuxer;
using Media::Testing::FixtureKind;

namespace {
// A byte resource over memory, seekable or not.
struct MemorySource {
    std::string data;
    size_t position = 0;
    bool seekable = true;

    // The callbacks point back at this object, so the source must stay in place and outlive the
    // demuxer.
    std::shared_ptr<DemuxerResourceInterface> resource() {
        return DemuxerResourceInterface::create(
            [this](unsigned char *buffer, int size) {
                // At the end of the data n is 0, which the demuxer takes as the end of its input.
                // The subtraction cannot wrap because the seek callback keeps position within the
                // data.
                const size_t n = std::min(static_cast<size_t>(size), data.size() - position);
                std::memcpy(buffer, data.data() + position, n);
                position += n;
                return static_cast<int>(n);
            },
            [this](long long offset, int whence) -> long long {
                // A question about the size, answered without moving the position.
                if (whence == AVSEEK_SIZE) return static_cast<long long>(data.size());
                long long target = offset;
                // The mask drops flag bits such as AVSEEK_FORCE and leaves SEEK_SET, SEEK_CUR or
                // SEEK_END. With 1000 bytes, SEEK_END and an offset of -128 give 872.
                if ((whence & 3) == SEEK_CUR) target += static_cast<long long>(position);
                if ((whence & 3) == SEEK_END) target += static_cast<long long>(data.size());
                // The position just past the last byte is allowed; a read there returns 0.
                if (target < 0 || target > static_cast<long long>(data.size())) return -1;
                position = static_cast<size_t>(target);
                return target;
            },
            [this] { return seekable; });
    }
};

// Collects time and size of each frame until the end. The values are copied out because the same
// chunk is refilled by every call. Statuses other than a frame or the end are passed over.
std::vector<std::pair<long long, int>> demuxAll(DemuxerInterface &demuxer) {
    std::vector<std::pair<long long, int>> frames;
    DemuxerInterface::DemuxerDataChunkPtr chunk;
    // The bound keeps a demuxer that never reports its end from hanging the test.
    for (int guard = 0; guard < 100000; ++guard) {
        const auto result = demuxer.getDemuxedChunk(chunk, false);
        if (result == DemuxerInterface::DEMUX_END_OF_STREAM) break;
        if (result == DemuxerInterface::DEMUX_OK) frames.emplace_back(chunk->getPts(), chunk->getSize());
    }
    return frames;
}

// GoogleTest builds this fixture anew for each test, so files and recorded log entries do not
// carry over from one test to another.
class DemuxerTest : public ::testing::Test {
protected:
    port::testing::TempRoot root{"demux"};
    Media::Testing::LogRecorder recorder;
};
}  // namespace

// Demuxes each container and expects the same number of packets as the probe, with equal sizes and
// matching times.
TEST_F(DemuxerTest, FramesAndTimesMatchFfprobe) {
    struct Case {
        FixtureKind kind;
        const char *file;
        const char *codec;
        bool streamable;  // MP4 with its index at the end needs seeking
    } cases[] = {{FixtureKind::Mp3, "a.mp3", "mp3", true},
                 {FixtureKind::AacAdts, "a.aac", "aac", true},
                 {FixtureKind::AacMp4, "a.m4a", "aac", false},
                 {FixtureKind::AacMpegTs, "a.ts", "aac", true},
                 {FixtureKind::OggOpus, "a.ogg", "opus", true},
                 {FixtureKind::Flac, "a.flac", "flac", true}};
    for (const auto &c : cases) {
        const std::string path = Media::Testing::makeFixture(root.path(), c.file, c.kind, 2.0);
        ASSERT_FALSE(path.empty()) << c.file;
        // Read as a file (seekable, of known size) and as a stream arrives.
        for (const bool seekable : {true, false}) {
            if (!seekable && !c.streamable) continue;
            SCOPED_TRACE(std::string(c.file) + (seekable ? " as a file" : " as a stream"));
            // What a container reveals can depend on whether it can be sought, so each way of
            // reading is compared with a probe made the same way.
            const auto probed =
                seekable ? Media::Testing::probePackets(path) : Media::Testing::probeStreamPackets(path);
            ASSERT_FALSE(probed.empty());
            MemorySource source{Media::Testing::readFile(path)};
            source.seekable = seekable;
            auto demuxer = DemuxerInterface::create("1", "test", source.resource());
            ASSERT_TRUE(demuxer);
            EXPECT_EQ(c.codec, demuxer->getCodecName());
            EXPECT_NE(nullptr, demuxer->getOpaqueFormatDescriptor());
            const auto frames = demuxAll(*demuxer);
            ASSERT_EQ(probed.size(), frames.size());
            for (size_t i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(probed[i].size, frames[i].second) << "frame " << i;
                // Times may differ by up to one microsecond, which leaves room for rounding
                // between time bases.
                EXPECT_NEAR(probed[i].ptsNs, frames[i].first, 1000) << "frame " << i;
            }
        }
    }
}

// seekFrame only files the request. The next read reports it pending, the one after that carries
// it out, and the third delivers a chunk from the new place.
TEST_F(DemuxerTest, SeekIsCarriedOutByTheReadingThread) {
    const std::string path = Media::Testing::makeFixture(root.path(), "s.flac", FixtureKind::Flac, 3.0);
    MemorySource source{Media::Testing::readFile(path)};
    auto demuxer = DemuxerInterface::create("1", "test", source.resource());
    ASSERT_TRUE(demuxer);
    EXPECT_TRUE(demuxer->seekFrame(1500, 0));
    DemuxerInterface::DemuxerDataChunkPtr chunk;
    EXPECT_EQ(DemuxerInterface::DEMUX_SEEK_PENDING, demuxer->getDemuxedChunk(chunk, false));
    EXPECT_EQ(DemuxerInterface::DEMUX_SEEK_DONE, demuxer->getDemuxedChunk(chunk, false));
    // The offset is converted to the stream's time base: 1500 ms at 44100 samples per second is
    // 66150.
    EXPECT_TRUE(recorder.has("AVDemuxer:performSeek", "rescaledSeekOffset=66150"));
    ASSERT_EQ(DemuxerInterface::DEMUX_OK, demuxer->getDemuxedChunk(chunk, false));
    // The seek has to land at or before the target, so that nothing wanted is missed, and less
    // than 200 ms ahead of it.
    EXPECT_LE(chunk->getPts(), 1500000000LL);
    EXPECT_GT(chunk->getPts(), 1300000000LL);
    // A negative offset is accepted and logged, not refused.
    EXPECT_TRUE(demuxer->seekFrame(-5, 0));
    EXPECT_TRUE(recorder.has("AVDemuxer:seekFrame", "negativeSeekOffset=-5"));
    MemorySource fixed{Media::Testing::readFile(path)};
    // The same bytes still open when they can only be read forwards, but a seek is then refused at
    // once.
    fixed.seekable = false;
    auto unseekable = DemuxerInterface::create("1", "test", fixed.resource());
    ASSERT_TRUE(unseekable);
    EXPECT_TRUE(recorder.has("AVDemuxer:open", "seekingCallbackEnabled=false"));
    EXPECT_FALSE(unseekable->seekFrame(1000, 0));
}

TEST_F(DemuxerTest, TruncatedFileEndsCleanly) {
    const std::string path = Media::Testing::makeFixture(root.path(), "t.mp3", FixtureKind::Mp3, 2.0);
    const std::string whole = Media::Testing::readFile(path);
    // The cut is made by byte count without regard to frame borders, so the last frame may be
    // incomplete.
    MemorySource source{whole.substr(0, whole.size() / 2 + 7)};
    auto demuxer = DemuxerInterface::create("1", "test", source.resource());
    ASSERT_TRUE(demuxer);
    const auto frames = demuxAll(*demuxer);
    const auto probed = Media::Testing::probePackets(path);
    // About half the frames should survive. The loose lower bound of a third allows for uneven
    // frame sizes, and the upper one shows that the cut had an effect.
    EXPECT_GT(frames.size(), probed.size() / 3);
    EXPECT_LT(frames.size(), probed.size());
}

// Input that cannot be opened must give a null demuxer at creation, not one that fails on its
// first read.
TEST_F(DemuxerTest, NotMediaIsAClearError) {
    for (const std::string &text : {std::string("#EXTM3U\nhttp://x/y.mp3\n"), std::string(), std::string(5000, '\0')}) {
        MemorySource source{text};
        EXPECT_FALSE(DemuxerInterface::create("1", "test", source.resource()));
    }
    EXPECT_TRUE(recorder.has("AVDemuxer:couldNotOpenOrParseInput") || recorder.has("AVDemuxer:open"));
    // A missing resource is caught as well and logged with its own reason.
    EXPECT_FALSE(DemuxerInterface::create("1", "test", nullptr));
    EXPECT_TRUE(recorder.has("AVDemuxer:demuxFailed", "reason=nullResource"));
}

// Covers what a demuxer reports besides frames, and how it treats the chunk object the caller
// hands in.
TEST_F(DemuxerTest, ChunksMetadataAndConfiguration) {
    const std::string path = root.path() + "/m.mka";
    // The container and its audio stream get different titles, so the check below can tell which
    // one was used.
    ASSERT_EQ(0, port::testing::runProgram("/usr/bin/ffmpeg",
                                           {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                            "sine=duration=1", "-c:a", "aac", "-metadata", "title=Container",
                                            "-metadata:s:a:0", "title=Stream", path})
                     .code);
    MemorySource source{Media::Testing::readFile(path)};
    auto demuxer = DemuxerInterface::create("1", "test", source.resource());
    ASSERT_TRUE(demuxer);
    // Where both carry the same key, the stream's value wins.
    EXPECT_EQ("Stream", demuxer->getMetadata().at("title"));
    void *data = nullptr;
    unsigned size = 0;
    // The caller owns the returned buffer and releases it with free. The checks below want equal
    // bytes at a different address, which shows that it is not the demuxer's own memory.
    EXPECT_TRUE(demuxer->getConfigurationData(data, size));
    const auto *parameters = static_cast<AVCodecParameters *>(demuxer->getOpaqueFormatDescriptor());
    ASSERT_EQ(static_cast<unsigned>(parameters->extradata_size), size);  // a copy of the decoder configuration
    EXPECT_EQ(0, std::memcmp(data, parameters->extradata, size));
    EXPECT_NE(parameters->extradata, data);
    std::free(data);
    EXPECT_EQ(44100, demuxer->getSamplerate());
    // The tolerance leaves room for the encoder, which works in whole frames and may pad the one
    // second of sound.
    EXPECT_NEAR(1000, demuxer->getDurationMs(), 100);
    // A chunk that implements the interface but was not made by the demuxer. It must be refused
    // with DEMUX_ERROR, since the demuxer cannot fill a type it does not know.
    struct Foreign : DemuxerInterface::DemuxerDataChunk {
        int getSize() override { return 0; }
        void setSize(int) override {}
        unsigned char *getData() override { return nullptr; }
        long long getPts() override { return 0; }
        void setPts(long long) override {}
        long long getDuration() override { return 0; }
        void setDuration(long long) override {}
    };
    DemuxerInterface::DemuxerDataChunkPtr foreign = std::make_shared<Foreign>();
    EXPECT_EQ(DemuxerInterface::DEMUX_ERROR, demuxer->getDemuxedChunk(foreign, false));
    EXPECT_TRUE(recorder.has("AVDemuxer:getDemuxedChunk", "FailedIncompatibleContext"));
    DemuxerInterface::DemuxerDataChunkPtr chunk;
    ASSERT_EQ(DemuxerInterface::DEMUX_OK, demuxer->getDemuxedChunk(chunk, false));
    auto *first = chunk.get();
    // Reads on to the end with the same chunk pointer, so the checks below see what the final call
    // leaves in it.
    while (demuxer->getDemuxedChunk(chunk, false) != DemuxerInterface::DEMUX_END_OF_STREAM) {
    }
    EXPECT_EQ(first, chunk.get());  // the handed-in chunk is reused
    // At the end the chunk object stays but is emptied. DemuxedFrameSourceImpl::getNextFrame tests
    // getData for null before it reports a frame.
    EXPECT_EQ(0, chunk->getSize());
    EXPECT_EQ(nullptr, chunk->getData());
}
