// The demuxed paths: the media library's frame source over MP3, ADTS AAC,
// FLAC and Ogg files through the demuxed data source (one chunk per frame,
// the last one flagged, bitrate reports, demuxer errors), and the demuxed
// transcoder's PCM against ffmpeg's decode, with the codec delay and
// padding of the stand-in table and a mid-track bitrate switch.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <deque>

#include "TranscodeTestSupport.h"
#include "lyrant/CodecDelayParams.h"
#include "oxad/DemuxedDataSource.h"
#include "oxad/DemuxedTranscoderDataSink.h"

namespace Oxad {
namespace test {
namespace {

using Media::Demuxer::DemuxedFrameSourceInterface;
using Media::Demuxer::DemuxerInterface;

struct Frame : DemuxerInterface::DemuxerDataChunk {
    Frame(std::string b, long long p) : bytes(std::move(b)), pts(p) {}
    int getSize() override { return int(bytes.size()); }
    void setSize(int size) override { bytes.resize(size_t(size)); }
    unsigned char *getData() override { return reinterpret_cast<unsigned char *>(&bytes[0]); }
    long long getPts() override { return pts; }
    void setPts(long long p) override { pts = p; }
    long long getDuration() override { return 0; }
    void setDuration(long long) override {}
    std::string bytes;
    long long pts;
};

// A frame source of the test's own: frames of one or more files read with
// libavformat, switching file after `switchAt` frames (a new descriptor
// with its own bitrate), then the end; or a script of answers.
class FileFrames : public DemuxedFrameSourceInterface {
public:
    struct Input {
        std::string path;
        int64_t bitrate;
    };
    FileFrames(std::vector<Input> inputs, int switchAt) : mSwitchAt(switchAt) {
        for (const Input &in : inputs) {
            AVFormatContext *context = nullptr;
            EXPECT_EQ(0, avformat_open_input(&context, in.path.c_str(), nullptr, nullptr));
            EXPECT_GE(avformat_find_stream_info(context, nullptr), 0);
            AVCodecParameters *p = avcodec_parameters_alloc();
            avcodec_parameters_copy(p, context->streams[0]->codecpar);
            p->bit_rate = in.bitrate;
            mContexts.push_back(context);
            mParameters.push_back(p);
        }
    }
    ~FileFrames() override {
        for (AVFormatContext *c : mContexts) avformat_close_input(&c);
        for (AVCodecParameters *p : mParameters) avcodec_parameters_free(&p);
    }
    int getNextFrame(DemuxerInterface::DemuxerDataChunkPtr &chunk, Media::Demuxer::TagStripper) override {
        if (mRead == mSwitchAt && mCurrent + 1 < mContexts.size()) {
            ++mCurrent;
            // The new file from the same frame on.
            for (int i = 0; i < mSwitchAt; ++i) {
                AVPacket *skip = av_packet_alloc();
                av_read_frame(mContexts[mCurrent], skip);
                av_packet_free(&skip);
            }
        }
        AVPacket *packet = av_packet_alloc();
        const int r = av_read_frame(mContexts[mCurrent], packet);
        if (r < 0) {
            av_packet_free(&packet);
            return kEndOfStream;
        }
        const AVRational tb = mContexts[mCurrent]->streams[0]->time_base;
        chunk = std::make_shared<Frame>(std::string(reinterpret_cast<char *>(packet->data), size_t(packet->size)),
                                        av_rescale_q(packet->pts, tb, AVRational{1, 1000000000}));
        av_packet_free(&packet);
        ++mRead;
        return kFrame;
    }
    void *getOpaqueFormatDescriptor() override { return mParameters[mCurrent]; }
    void seekToTime(std::chrono::milliseconds) override {}
    std::chrono::milliseconds getStartOffset() const override { return std::chrono::milliseconds(0); }

private:
    std::vector<AVFormatContext *> mContexts;
    std::vector<AVCodecParameters *> mParameters;
    size_t mCurrent = 0;
    int mSwitchAt;
    int mRead = 0;
};

class ScriptedFrames : public DemuxedFrameSourceInterface {
public:
    explicit ScriptedFrames(std::deque<int> answers) : mAnswers(std::move(answers)) {
        mParameters = avcodec_parameters_alloc();
        mParameters->sample_rate = 48000;
    }
    ~ScriptedFrames() override { avcodec_parameters_free(&mParameters); }
    int getNextFrame(DemuxerInterface::DemuxerDataChunkPtr &chunk, Media::Demuxer::TagStripper) override {
        const int answer = mAnswers.empty() ? kEndOfStream : mAnswers.front();
        if (!mAnswers.empty()) mAnswers.pop_front();
        if (answer == kFrame) {
            chunk = std::make_shared<Frame>("frame" + std::to_string(mCount), mCount * 20000000LL);
            ++mCount;
        }
        return answer;
    }
    void *getOpaqueFormatDescriptor() override { return mParameters; }
    void seekToTime(std::chrono::milliseconds) override {}
    std::chrono::milliseconds getStartOffset() const override { return std::chrono::milliseconds(0); }

private:
    std::deque<int> mAnswers;
    AVCodecParameters *mParameters;
    long long mCount = 0;
};

struct SourceRun {
    SourceRun(PipelineFixture &fixture, std::shared_ptr<DemuxedFrameSourceInterface> frames) {
        fetcher = std::make_shared<FrameSourceFetcher>(fixture.fork, frames);
        source = std::make_shared<DemuxedDataSourceImpl>(
            9, fetcher, [this](int64_t b) { bitrates.push_back(b); },
            [this](lyrant::utils::LyrantError::MediaError e) { errors.push_back(int(e)); }, nullptr);
    }
    std::shared_ptr<FrameSourceFetcher> fetcher;
    std::shared_ptr<DemuxedDataSourceImpl> source;
    std::vector<int64_t> bitrates;
    std::vector<int> errors;
};

size_t packetCount(const std::string &path) {
    const std::string out = tool("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                      "packet=size", "-of", "csv=p=0", path});
    return size_t(std::count(out.begin(), out.end(), '\n'));
}

class DemuxedTest : public ::testing::Test {
protected:
    PipelineFixture fixture;
    port::testing::TempRoot root{"demuxed"};
};

// Every frame the library's frame source reads becomes one chunk (about as
// many as ffprobe counts packets in the file), all sharing the
// stream's codec parameters, only the final one flagged last, then one end
// of stream; the bitrate is reported once, where the parameters give one.
TEST_F(DemuxedTest, LibraryFramesBecomeChunks) {
    struct Case {
        const char *name;
        std::vector<std::string> codec;
        bool hasBitrate;
    };
    const Case cases[] = {
        {"a.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, true},
        {"a.aac", {"-c:a", "aac", "-f", "adts"}, true},
        {"a.flac", {"-c:a", "flac"}, false},
        {"a.ogg", {"-c:a", "libvorbis"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = makeMedia(root.path(), c.name, tone(2), 44100, 2, c.codec);
        LibraryFrames library(readFile(path));
        SourceRun run(fixture, library.frames);
        auto out = qzf::connect(run.source, std::make_shared<Collector>());
        run.source->enable(true, true, true);
        ASSERT_TRUE(out->waitForEnd());
        const std::vector<Collector::Item> items = out->items();
        // One chunk per frame, bytes and order kept: the same frame source
        // drained directly over the same bytes.
        LibraryFrames direct(readFile(path));
        std::vector<std::string> frames;
        DemuxerInterface::DemuxerDataChunkPtr frame;
        while (direct.frames->getNextFrame(frame, nullptr) == DemuxedFrameSourceInterface::kFrame) {
            frames.emplace_back(reinterpret_cast<const char *>(frame->getData()), size_t(frame->getSize()));
        }
        ASSERT_EQ(frames.size(), items.size());
        for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(frames[i], items[i].bytes) << i;
        EXPECT_NEAR(double(packetCount(path)), double(items.size()), 2);
        for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(i + 1 == items.size(), items[i].last) << i;
        const auto parameters = out->parameters();
        ASSERT_EQ(items.size(), parameters.size());
        for (const auto &p : parameters) EXPECT_EQ(parameters.front(), p);
        EXPECT_EQ(44100u, items.front().format.sampleRate);
        EXPECT_EQ(c.hasBitrate ? 1u : 0u, run.bitrates.size());
        EXPECT_EQ(1, out->eosCount());
        EXPECT_TRUE(run.errors.empty());
        run.source.reset();
    }
}

// A one-frame stream leaves with the end-of-stream news, flagged last; an
// end as the first answer sends no chunk; a demuxer error after some
// frames sends the held one unflagged, tells the error callback 4, ends.
TEST_F(DemuxedTest, LastFlagEndsAndDemuxerErrors) {
    {
        SourceRun run(fixture, std::make_shared<ScriptedFrames>(std::deque<int>{0, 1}));
        auto out = qzf::connect(run.source, std::make_shared<Collector>());
        run.source->enable(true, true, true);
        ASSERT_TRUE(out->waitForEnd());
        ASSERT_EQ(1u, out->items().size());
        EXPECT_TRUE(out->items()[0].last);
        EXPECT_EQ("frame0", out->items()[0].bytes);
    }
    {
        SourceRun run(fixture, std::make_shared<ScriptedFrames>(std::deque<int>{1}));
        auto out = qzf::connect(run.source, std::make_shared<Collector>());
        run.source->enable(true, true, true);
        ASSERT_TRUE(out->waitForEnd());
        EXPECT_TRUE(out->items().empty());
        EXPECT_TRUE(fixture.os().logged("EOS received while chunk queue is empty"));
    }
    {
        SourceRun run(fixture, std::make_shared<ScriptedFrames>(std::deque<int>{0, 0, 0, -1}));
        auto out = qzf::connect(run.source, std::make_shared<Collector>());
        run.source->enable(true, true, true);
        ASSERT_TRUE(out->waitForEnd());
        const std::vector<Collector::Item> items = out->items();
        ASSERT_EQ(3u, items.size());
        for (const Collector::Item &i : items) EXPECT_FALSE(i.last);
        EXPECT_EQ(960, items[1].timestamp);  // 20 ms at 48 kHz
        EXPECT_EQ(std::vector<int>({4}), run.errors);
        EXPECT_EQ(1, out->eosCount());
    }
}

AudioFormat pcmFormat(uint32_t rate) {
    AudioFormat f;
    f.output.encoding = Output::PCM;
    f.output.sampleRate = rate;
    f.output.sampleFormat = kSampleFormatS16;
    f.output.channelLayout = kChannelLayoutStereo;
    return f;
}

// Library frames through the demuxed transcoder to PCM: ffmpeg's decode of
// the stream, less the table's delay at the start and padding at the end
// (AAC: 2112 and 1024; MP3 and FLAC: none that ffmpeg keeps).
TEST_F(DemuxedTest, TranscoderPcmIsFfmpegsDecodeLessDelayAndPadding) {
    struct Case {
        const char *name;
        std::vector<std::string> codec;
        size_t delay;
        size_t padding;
    };
    const Case cases[] = {
        {"a.mp3", {"-c:a", "libmp3lame"}, 0, 0},
        {"a.flac", {"-c:a", "flac"}, 0, 0},
        {"a.aac", {"-c:a", "aac", "-f", "adts"}, lyrant::CodecDelayParams::getCodecDelay("aac"),
         lyrant::CodecDelayParams::getCodecPadding("aac")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = makeMedia(root.path(), c.name, noise(2), 44100, 2, c.codec);
        LibraryFrames library(readFile(path));
        SourceRun run(fixture, library.frames);
        auto sink = qzf::connect(run.source, std::make_shared<DemuxedTranscoderDataSink>(fixture.fork, pcmFormat(44100), true));
        auto out = qzf::connect(sink, std::make_shared<Collector>());
        run.source->enable(true, true, true);
        ASSERT_TRUE(out->waitForEnd());
        const Samples theirs = ffmpegStreamDecode(path);
        const Samples ours = out->samples();
        ASSERT_EQ(theirs.size(), ours.size() + (c.delay + c.padding) * 2);
        EXPECT_LE(maxDifference(ours, theirs, c.delay * 2), 1);
        run.source.reset();
    }
}

// The same audio at two AAC bitrates, the stream switching file after 40
// frames: the decoder is rebuilt once, the timeline goes on without a gap
// or an overlap, the audio before the switch is the first file's and, once
// the new decoder has one frame behind it, the second file's (within the
// noise its fresh state leaves).
TEST_F(DemuxedTest, BitrateSwitchRestartsTheDecoderKeepingPcmContinuous) {
    const std::string low =
        makeMedia(root.path(), "low.aac", tone(3, 1000), 44100, 2, {"-c:a", "aac", "-b:a", "64k", "-f", "adts"});
    const std::string high =
        makeMedia(root.path(), "high.aac", tone(3, 1000), 44100, 2, {"-c:a", "aac", "-b:a", "192k", "-f", "adts"});
    constexpr int kSwitchAt = 40;
    auto frames = std::make_shared<FileFrames>(std::vector<FileFrames::Input>{{low, 64000}, {high, 192000}}, kSwitchAt);
    SourceRun run(fixture, frames);
    auto sink = qzf::connect(run.source, std::make_shared<DemuxedTranscoderDataSink>(fixture.fork, pcmFormat(44100), true));
    auto out = qzf::connect(sink, std::make_shared<Collector>());
    run.source->enable(true, true, true);
    ASSERT_TRUE(out->waitForEnd());
    EXPECT_EQ(std::vector<int64_t>({64000, 192000}), run.bitrates);
    EXPECT_EQ(1u, fixture.os().countLogged("dealloc decoder"));
    // Frame times pass through nanoseconds, so a timestamp may be a sample
    // off; the timeline never drifts from the samples delivered.
    const std::vector<Collector::Item> items = out->dataItems();
    ASSERT_FALSE(items.empty());
    const int64_t start = items.front().timestamp - int64_t(items.front().bytes.size() / 4);
    EXPECT_NEAR(2112, start, 1);
    int64_t delivered = 0;
    for (const Collector::Item &item : items) {
        delivered += int64_t(item.bytes.size() / 4);
        EXPECT_NEAR(start + delivered, item.timestamp, 1);
    }
    const Samples ours = out->samples();
    const Samples lowPcm = ffmpegDecode(low);
    const Samples highPcm = ffmpegDecode(high);
    const size_t switchSample = size_t(kSwitchAt) * 1024 - 2112;  // in our output
    const Samples before(ours.begin(), ours.begin() + switchSample * 2);
    EXPECT_LE(maxDifference(before, lowPcm, 2112 * 2), 1);
    const Samples after(ours.begin() + (switchSample + 1024) * 2, ours.end());
    const Samples highAfter(highPcm.begin() + (2112 + switchSample + 1024) * 2, highPcm.end());
    EXPECT_GT(snrDb(highAfter, after), 30.0);
    EXPECT_EQ(highPcm.size(), ours.size() + (2112 + 1024) * 2);
    run.source.reset();
}

}  // namespace
}  // namespace test
}  // namespace Oxad
