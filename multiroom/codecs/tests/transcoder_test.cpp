// The transcoder sink end to end: files made by ffmpeg go in as byte
// chunks, what comes out is read by ffprobe and ffmpeg and compared with
// ffmpeg's own decode of the same file, in every mode; the seek and end
// offsets of a track, dummy chunks, the offset adjustment, bad input and
// shutdown.
#include <atomic>
#include <mutex>
#include <thread>

#include "TranscodeTestSupport.h"
#include "oxad/TranscoderDataSink.h"
#include "port/testing/eventually.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace Oxad {
namespace test {
namespace {

using Transcoder::TranscoderDataSink;
using std::chrono::milliseconds;

constexpr size_t kChunkBytes = 4096;

OutputAudioFormat pcmOutput(uint32_t rate, uint64_t layout = kChannelLayoutStereo,
                            OxadSampleFormat format = kSampleFormatS16) {
    OutputAudioFormat out;
    out.encoding = Output::PCM;
    out.container = "wav";
    out.sampleRate = rate;
    out.sampleFormat = format;
    out.channelLayout = layout;
    return out;
}

struct Options {
    AudioFormat format;
    bool timestamps = false;
    AudioPipeline::SeekHandler handler = AudioPipeline::Fetcher;
    int64_t seekMs = 0;
    int64_t endMs = 0;
    bool flushResampler = true;
};

// One sink between a head sender and a collector, on the test's pipeline.
struct TranscodeRun {
    explicit TranscodeRun(PipelineFixture &f) : fixture(f) {}
    void start(const Options &o) {
        head = std::make_shared<qzf::Sender<Chunk>>();
        const AudioPipeline::SeekHandler handler = o.handler;
        sink = std::make_shared<TranscoderDataSink>(
            fixture.fork, o.format, o.timestamps, [handler] { return handler; }, o.seekMs, o.endMs, nullptr, nullptr,
            nullptr, o.flushResampler, nullptr);
        qzf::connect(head, sink);
        qzf::connect(sink, out);
    }
    void feed(const std::string &bytes, size_t chunk = kChunkBytes) {
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            const size_t n = std::min(chunk, bytes.size() - at);
            head->push(Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(bytes.data() + at), uint32_t(n)), -1,
                             false, OutputAudioFormat(), false, nullptr));
        }
    }
    // The whole file in, then the end of the stream (which drains).
    void transcode(const Options &o, const std::string &path) {
        start(o);
        feed(readFile(path));
        head->pushEos();
    }

    PipelineFixture &fixture;
    std::shared_ptr<qzf::Sender<Chunk>> head;
    std::shared_ptr<TranscoderDataSink> sink;
    std::shared_ptr<Collector> out = std::make_shared<Collector>();
};

class TranscoderTest : public ::testing::Test {
protected:
    void start(const Options &o) { run.start(o); }
    void feed(const std::string &bytes, size_t chunk = kChunkBytes) { run.feed(bytes, chunk); }
    void transcode(const Options &o, const std::string &path) { run.transcode(o, path); }
    TestOSInterface &os() { return fixture.os(); }

    port::testing::TempRoot root{"transcode"};
    PipelineFixture fixture;
    TranscodeRun run{fixture};
    std::shared_ptr<qzf::Sender<Chunk>> &head = run.head;
    std::shared_ptr<TranscoderDataSink> &sink = run.sink;
    std::shared_ptr<Collector> &out = run.out;
};

AudioFormat autodetectTo(const OutputAudioFormat &output) {
    AudioFormat f;
    f.output = output;
    return f;
}

// Each input decoded to PCM at its own rate: ffmpeg's decode of the same
// file, sample for sample; AAC loses its 2112 priming samples at the start
// (ffmpeg keeps the 1024 its encoder wrote in ADTS, drops them in MP4).
TEST_F(TranscoderTest, PcmOutputIsFfmpegsDecodeOfEveryInput) {
    struct Case {
        const char *name;
        int rate;
        int channels;
        std::vector<std::string> codec;
        size_t ffmpegExtra;  // samples per channel ffmpeg keeps before ours start
    };
    const Case cases[] = {
        {"a.mp3", 44100, 2, {"-c:a", "libmp3lame"}, 0},
        {"a.flac", 44100, 2, {"-c:a", "flac"}, 0},
        {"a.wav", 22050, 1, {"-c:a", "pcm_s16le"}, 0},
        {"a.opus", 48000, 2, {"-c:a", "libopus"}, 0},
        {"a.aac", 44100, 2, {"-c:a", "aac", "-f", "adts"}, 2112},
        {"a.m4a", 44100, 2, {"-c:a", "aac", "-movflags", "+faststart"}, 2112 - 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = makeMedia(root.path(), c.name, noise(2.5), c.rate, c.channels, c.codec);
        const uint64_t layout = c.channels == 1 ? kChannelLayoutMono : kChannelLayoutStereo;
        TranscodeRun run(fixture);
        run.transcode(Options{autodetectTo(pcmOutput(uint32_t(c.rate), layout))}, path);
        ASSERT_EQ(1, run.out->eosCount());
        const Samples ours = run.out->samples();
        const Samples theirs = ffmpegStreamDecode(path);
        ASSERT_EQ(theirs.size(), ours.size() + c.ffmpegExtra * size_t(c.channels));
        EXPECT_LE(maxDifference(ours, theirs, c.ffmpegExtra * size_t(c.channels)), 1);
        for (const Collector::Item &item : run.out->dataItems()) {
            ASSERT_TRUE(item.hasFormat);
            EXPECT_EQ(Output::PCM, item.format.encoding);
            EXPECT_EQ(uint32_t(c.rate), item.format.sampleRate);
        }
    }
}

// MP3 at 44.1 kHz to 48 kHz PCM: ffmpeg's resample of its own decode has
// the same length and, once numpy has lined the two up, the same audio.
TEST_F(TranscoderTest, ResampledPcmMatchesFfmpegsAfterAlignment) {
    const std::string path = makeMedia(root.path(), "a.mp3", tone(3, 1000), 44100, 2, {"-c:a", "libmp3lame"});
    transcode(Options{autodetectTo(pcmOutput(48000))}, path);
    ASSERT_EQ(1, out->eosCount());
    const Samples ours = out->samples();
    const Samples theirs = ffmpegStreamDecode(path, 48000);
    EXPECT_NEAR(double(theirs.size()), double(ours.size()), 2 * 2);
    writeFile(root.path() + "/ours.raw", bytesOf(ours));
    writeFile(root.path() + "/theirs.raw", bytesOf(theirs));
    const std::string result = pythonOutput(
        "import numpy as np\n"
        "a = np.fromfile('" + root.path() + "/theirs.raw', dtype='<i2').reshape(-1, 2)[:, 0].astype(float)\n"
        "b = np.fromfile('" + root.path() + "/ours.raw', dtype='<i2').reshape(-1, 2)[:, 0].astype(float)\n"
        "n = min(len(a), len(b)) - 200\n"
        "best = max(range(-50, 51), key=lambda k: np.dot(a[100:n], b[100 + k:n + k]))\n"
        "d = a[100:n] - b[100 + best:n + best]\n"
        "print(best, 10 * np.log10(np.sum(a[100:n] ** 2) / max(np.sum(d ** 2), 1e-9)))\n");
    std::istringstream in(result);
    int shift = 99;
    double snr = 0;
    in >> shift >> snr;
    EXPECT_LE(std::abs(shift), 50) << result;
    EXPECT_GT(snr, 30.0) << result;
}

// Opus in Ogg from 44.1 kHz WAV: a file ffprobe reads as Opus at 48 kHz
// stereo whose decode is exactly the input's length at 48 kHz, with the
// MIME type told to the fork.
TEST_F(TranscoderTest, OpusInOggHasTheInputsExactLength) {
    const std::string path = makeMedia(root.path(), "a.wav", tone(2, 1000), 44100, 2, {"-c:a", "pcm_s16le"});
    OutputAudioFormat opus;
    opus.encoding = Output::Opus;
    opus.container = "ogg";
    opus.sampleRate = 48000;
    opus.sampleFormat = kSampleFormatFlt;
    opus.channelLayout = kChannelLayoutStereo;
    opus.bitrate = 128000;
    transcode(Options{autodetectTo(opus)}, path);
    ASSERT_EQ(1, out->eosCount());
    const std::string file = root.path() + "/out.ogg";
    writeFile(file, out->bytes());
    EXPECT_EQ("opus", probeStream(file, "codec_name"));
    EXPECT_EQ("48000", probeStream(file, "sample_rate"));
    EXPECT_EQ("2", probeStream(file, "channels"));
    EXPECT_EQ(size_t(96000 * 2), ffmpegDecode(file).size());
    EXPECT_EQ("audio/ogg", fixture.pipeline->outputMimeType(0, milliseconds(0)));
    const Samples theirs = ffmpegDecode(path, 48000);
    EXPECT_GT(snrDb(theirs, ffmpegDecode(file), 4800), 10.0);
}

// FLAC output: raw packets, each stamped with the sample position after
// it; libavcodec's FLAC decoder gives back the input sample for sample.
TEST_F(TranscoderTest, FlacPacketsDecodeToTheInput) {
    const std::string path = makeMedia(root.path(), "a.wav", noise(1.5), 44100, 2, {"-c:a", "pcm_s16le"});
    OutputAudioFormat flac;
    flac.encoding = Output::Flac;
    flac.container = "flac";
    flac.followInput = true;
    transcode(Options{autodetectTo(flac)}, path);
    ASSERT_EQ(1, out->eosCount());
    const Samples input = ffmpegDecode(path);
    const std::vector<Collector::Item> packets = out->dataItems();
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(int64_t(input.size() / 2), packets.back().timestamp);
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_FLAC);
    AVCodecContext *decoder = avcodec_alloc_context3(codec);
    decoder->sample_rate = 44100;
    decoder->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    decoder->sample_fmt = AV_SAMPLE_FMT_S16;
    ASSERT_EQ(0, avcodec_open2(decoder, codec, nullptr));
    Samples decoded;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int64_t previousEnd = 0;
    for (const Collector::Item &item : packets) {
        packet->data = reinterpret_cast<uint8_t *>(const_cast<char *>(item.bytes.data()));
        packet->size = int(item.bytes.size());
        ASSERT_EQ(0, avcodec_send_packet(decoder, packet));
        while (avcodec_receive_frame(decoder, frame) == 0) {
            const int16_t *s = reinterpret_cast<const int16_t *>(frame->data[0]);
            decoded.insert(decoded.end(), s, s + frame->nb_samples * 2);
            EXPECT_EQ(previousEnd + frame->nb_samples, item.timestamp);
            previousEnd = item.timestamp;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    EXPECT_EQ(input, decoded);
}

// Pass-through: every non-empty chunk goes on unchanged, in order; the
// input is only probed (no decoder, no MIME type).
TEST_F(TranscoderTest, PassThroughForwardsChunksUnchanged) {
    const std::string path = makeMedia(root.path(), "a.mp3", tone(2), 44100, 2, {"-c:a", "libmp3lame"});
    OutputAudioFormat none;
    none.encoding = Output::None;
    start(Options{autodetectTo(none)});
    const std::string bytes = readFile(path);
    feed(bytes);
    head->push(Chunk(nullptr, 5, false, OutputAudioFormat(), false, nullptr));
    head->pushEos();
    EXPECT_EQ(bytes, out->bytes());
    EXPECT_EQ(1, out->eosCount());
    for (const Collector::Item &item : out->items()) EXPECT_FALSE(item.dummy);
    EXPECT_FALSE(os().logged("selected codec"));
    EXPECT_EQ("", fixture.pipeline->outputMimeType(0, milliseconds(0)));
}

// A fetcher that started the track at 28 s (the fork's adjustment -28000
// ms, the AAC stream's start time taken from it) and a target of 30 s: the
// sink skips 88200 samples at 44.1 kHz after the 2112 AAC priming samples,
// stops at the end offset of 31 s (made relative: 3 s, 132300 samples
// counted from the start of the fetched data), and reports -2000 ms.
TEST_F(TranscoderTest, FetcherSeekSkipsAndEndOffsetKeeps) {
    const std::string path = makeMedia(root.path(), "a.aac", noise(5), 44100, 2, {"-c:a", "aac", "-f", "adts"});
    fixture.pipeline->storedOffsetAdjustmentBySourceFetcher(-28000);
    Options o{autodetectTo(pcmOutput(44100))};
    o.seekMs = 30000;
    o.endMs = 31000;
    transcode(o, path);
    ASSERT_EQ(1, out->eosCount());
    EXPECT_TRUE(os().logged("mSamplesToSkip = 88200")) << os().dumpLogs();
    EXPECT_EQ(milliseconds(-2000), sink->offsetAdjustment());
    const Samples ours = out->samples();
    ASSERT_EQ(size_t(132300 - 88200) * 2, ours.size());
    const Samples theirs = ffmpegDecode(path);
    EXPECT_LE(maxDifference(ours, theirs, size_t(2112 + 88200) * 2), 1);
}

// The same fetcher offset with a target equal to it: no skip and no keep
// limit, even with an end offset; the adjustment is 0 at once.
TEST_F(TranscoderTest, FetcherAtTheTargetDisablesTheSeek) {
    const std::string path = makeMedia(root.path(), "a.aac", noise(2), 44100, 2, {"-c:a", "aac", "-f", "adts"});
    fixture.pipeline->storedOffsetAdjustmentBySourceFetcher(-28000);
    Options o{autodetectTo(pcmOutput(44100))};
    o.seekMs = 28000;
    o.endMs = 28500;
    transcode(o, path);
    EXPECT_EQ(milliseconds(0), sink->offsetAdjustment());
    EXPECT_EQ(ffmpegDecode(path).size() - 2112 * 2, out->samples().size());
}

// No seek: the adjustment is known from construction; a seek whose target
// lies beyond the end of the stream is given up at the end (0 ms).
TEST_F(TranscoderTest, OffsetAdjustmentWithoutSeekAndAfterFlush) {
    const std::string path = makeMedia(root.path(), "a.wav", tone(1), 44100, 2, {"-c:a", "pcm_s16le"});
    start(Options{autodetectTo(pcmOutput(44100))});
    EXPECT_EQ(milliseconds(0), sink->offsetAdjustment());
    feed(readFile(path));
    head->pushEos();

    TranscodeRun late(fixture);
    Options o{autodetectTo(pcmOutput(44100))};
    o.seekMs = 60000;
    late.transcode(o, path);
    EXPECT_EQ(milliseconds(0), late.sink->offsetAdjustment());
    EXPECT_TRUE(os().logged("End of stream reached before seek offset could be met."));
    EXPECT_TRUE(late.out->samples().empty());
}

// The fork's fetcher of a file: it pushes the bytes from an offset on a
// thread of its own, and a byte seek aborts that transfer and starts a new
// one there. A transfer that reaches the end ends the stream once the sink
// has told where its seek landed (what comes before belongs to transfers
// the seeks aborted).
class SeekingFetcher : public AudioFetcher {
    static constexpr milliseconds kSeekBound{60000};

public:
    SeekingFetcher(std::shared_ptr<AudioPipeline::Fork> fork, std::string bytes, TestOSInterface &os)
        : AudioFetcher(std::move(fork), "seeking"), mBytes(std::move(bytes)), mOs(os) {}
    ~SeekingFetcher() override { abortCurrentTransfer(); }
    void feed(std::shared_ptr<qzf::Sender<Chunk>> head) { mHead = std::move(head); }
    // The sink's thread seeks (abort, then start) while the test's thread may
    // start or abort too: one transfer at a time, the one before joined.
    void start(int64_t offset) override {
        std::lock_guard<std::mutex> lock(mTransferLock);
        stopTransfer();
        mAbort = false;
        mThread = std::thread([this, offset] { transfer(size_t(offset)); });
    }
    int64_t seekCallback(int64_t offset, int) override {
        ++mSeeks;
        start(offset);
        return offset;
    }
    bool abortCurrentTransfer() override {
        std::lock_guard<std::mutex> lock(mTransferLock);
        stopTransfer();
        return true;
    }
    int64_t contentLength() override { return int64_t(mBytes.size()); }
    bool isSeekHandler() const override { return false; }
    void stop() override {}
    void activate() override {}
    void deactivate() override {}
    void trickle() override {}
    void rateMode(FetcherRateMode, const std::string &) override {}
    std::chrono::milliseconds offsetAdjustment() override { return milliseconds(0); }
    bool finished() const override { return false; }
    int seeks() const { return mSeeks; }

private:
    void stopTransfer() {
        mAbort = true;
        if (mThread.joinable()) mThread.join();
    }
    void transfer(size_t from) {
        for (size_t at = std::min(from, mBytes.size()); at < mBytes.size() && !mAbort; at += kChunkBytes) {
            const size_t n = std::min(kChunkBytes, mBytes.size() - at);
            mHead->push(Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(mBytes.data() + at), uint32_t(n)), -1,
                              false, OutputAudioFormat(), false, nullptr));
        }
        // Bounded: a seek that never lands still ends the stream, and the
        // test's checks of the seek then fail instead of hanging.
        port::testing::eventually([&] { return mAbort || mOs.logged("Seeked to offset"); }, kSeekBound,
                                  milliseconds(5));
        if (!mAbort) mHead->pushEos();
    }
    std::string mBytes;
    TestOSInterface &mOs;
    std::shared_ptr<qzf::Sender<Chunk>> mHead;
    std::atomic<bool> mAbort{false};
    std::atomic<int> mSeeks{0};
    std::mutex mTransferLock;
    std::thread mThread;
};

// A seek the sink carries out itself: it asks the fetcher for the bytes
// at the position libavformat finds for 20 s into a 30 s MP3, the first
// frame decoded after it completes the seek, the offset adjustment is
// minus where it landed, and the PCM is the track from there (a "Seek"
// metric records the success).
TEST_F(TranscoderTest, SeekInsideTheStreamRestartsTheTransferThere) {
    const std::string path = makeMedia(root.path(), "a.mp3", tone(30, 300), 44100, 2, {"-c:a", "libmp3lame"});
    auto fetcher = std::make_shared<SeekingFetcher>(fixture.fork, readFile(path), os());
    fixture.pipeline->fetcher(0, fetcher);
    Options o{autodetectTo(pcmOutput(44100))};
    o.handler = AudioPipeline::Transcoder;
    o.seekMs = 20000;
    start(o);
    fetcher->feed(head);
    fetcher->start(0);
    ASSERT_TRUE(out->waitForEnd());
    const milliseconds adjustment = sink->offsetAdjustment();
    EXPECT_NEAR(-20000, adjustment.count(), 300);  // where the MP3 TOC points
    EXPECT_GE(fetcher->seeks(), 1);
    const std::vector<MetricRecord> seeks = os().metricsNamed("Seek");
    ASSERT_EQ(1u, seeks.size());
    EXPECT_EQ("SeekSuccess", seeks[0].dimensions.at("SeekResult"));
    EXPECT_EQ("SeekHandlerTranscoder", seeks[0].dimensions.at("SeekHandler"));
    const Samples ours = out->samples();
    const size_t expected = size_t(44100 * 30 + adjustment.count() * 441 / 10) * 2;
    EXPECT_NEAR(double(expected), double(ours.size()), 2 * 1152 * 2);
    fetcher->abortCurrentTransfer();
    fixture.pipeline->fetcher(0, nullptr);
}

// With timestamps: a dummy chunk with nothing pending goes on at once; one
// that arrives while audio up to a later input timestamp is still being
// transcoded comes out right after the PCM chunk that reaches that
// timestamp (it is later than that chunk).
TEST_F(TranscoderTest, DummyChunksKeepTheirPlace) {
    const std::string path = makeMedia(root.path(), "a.flac", tone(1), 48000, 2, {"-c:a", "flac"});
    Options o{autodetectTo(pcmOutput(48000))};
    o.timestamps = true;
    start(o);
    OutputAudioFormat fmt = pcmOutput(48000);
    head->push(Chunk(nullptr, 7, true, fmt, false, nullptr));
    const std::string bytes = readFile(path);
    const size_t half = bytes.size() / 2;
    head->push(Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(bytes.data()), uint32_t(half)), 48000, true, fmt,
                     false, nullptr));
    head->push(Chunk(nullptr, 60000, true, fmt, false, nullptr));
    head->push(Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(bytes.data() + half), uint32_t(bytes.size() - half)),
                     -1, true, fmt, false, nullptr));
    head->pushEos();
    const std::vector<Collector::Item> items = out->items();
    ASSERT_GE(items.size(), 3u);
    EXPECT_TRUE(items.front().dummy);
    EXPECT_EQ(7, items.front().timestamp);
    ASSERT_TRUE(items.back().dummy);
    EXPECT_EQ(60000, items.back().timestamp);
    EXPECT_EQ(48000, items[items.size() - 2].timestamp);
    int64_t previous = 0;
    for (const Collector::Item &item : out->dataItems()) {
        EXPECT_EQ(previous + int64_t(item.bytes.size() / 4), item.timestamp);
        previous = item.timestamp;
    }
}

// 48 kHz PCM in, 44.1 kHz PCM out: no demuxer, whole frames only (a trailing
// odd byte stays queued), and ffmpeg's own resample of the same PCM.
TEST_F(TranscoderTest, PcmInputIsResampledDirectly) {
    const Samples input = ffmpegPcm("sine=frequency=500:duration=1", 2);
    AudioFormat f;
    f.input.encoding = Input::PCM;
    f.input.sampleFormat = kSampleFormatS16;
    f.input.channelLayout = kChannelLayoutStereo;
    f.input.sampleRate = 48000;
    f.output = pcmOutput(44100);
    start(Options{f});
    feed(bytesOf(input) + "x", 1001);
    head->pushEos();
    ASSERT_EQ(1, out->eosCount());
    EXPECT_EQ(size_t(44100 * 2), out->samples().size());
    EXPECT_EQ(1536000, sink->inputBitrate() * 2);
    writeFile(root.path() + "/in.raw", bytesOf(input));
    const Samples theirs = samplesOf(tool("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "s16le", "-ar",
                                                              "48000", "-ac", "2", "-i", root.path() + "/in.raw", "-ar",
                                                              "44100", "-f", "s16le", "-"}));
    EXPECT_GT(snrDb(theirs, out->samples(), 200), 30.0);
}

// Bad input never hangs: the end of stream (or destruction) returns, and
// what the transcoder promises comes out: set-up failures are recorded and end the
// sink without an end of stream; streams that open but break end with one.
TEST_F(TranscoderTest, BadInputEndsCleanly) {
    const std::string mp3 = readFile(makeMedia(root.path(), "a.mp3", tone(2), 44100, 2, {"-c:a", "libmp3lame"}));
    const std::string flac = readFile(makeMedia(root.path(), "a.flac", tone(1), 44100, 2, {"-c:a", "flac"}));
    std::string garbage(20000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 7919 + 13) % 251);
    struct Case {
        const char *name;
        std::string bytes;
        bool setupFails;
    };
    const Case cases[] = {
        {"nothing", "", true},
        {"text", std::string(3000, 'a') + "this is not media\n", true},
        {"garbage", garbage, true},
        {"truncated", mp3.substr(0, mp3.size() / 3), false},
        {"format change", mp3 + flac, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        os().clearLogs();
        os().clearMetrics();
        TranscodeRun run(fixture);
        run.start(Options{autodetectTo(pcmOutput(44100))});
        run.feed(c.bytes);
        run.head->pushEos();
        if (c.setupFails) {
            // The probe waits for bytes until the end of the input, so the
            // set-up fails after it: the end of stream still goes out.
            EXPECT_EQ(1, run.out->eosCount());
            EXPECT_TRUE(run.out->samples().empty());
            const std::vector<MetricRecord> errors = os().metricsNamed("TranscoderError");
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(0u, errors[0].dimensions.at("ErrorReason").rfind("OpenInput:", 0)) << errors[0].dimensions.at("ErrorReason");
            EXPECT_TRUE(os().logged("fatal error during setup"));
            run.head->push(Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>("abc"), 3), -1, false,
                                 OutputAudioFormat(), false, nullptr));
            EXPECT_TRUE(os().logged("skipping chunk b/c we are finished"));
        } else {
            EXPECT_EQ(1, run.out->eosCount());
            EXPECT_FALSE(run.out->samples().empty());
        }
    }
}

// Destruction while the thread waits for bytes that never come, and a
// join before any end of stream: no drain, no end of stream, a later end
// of stream only logs.
TEST_F(TranscoderTest, JoinAndDestructionStopAWaitingThread) {
    const std::string path = makeMedia(root.path(), "a.mp3", tone(2), 44100, 2, {"-c:a", "libmp3lame"});
    start(Options{autodetectTo(pcmOutput(44100))});
    feed(readFile(path).substr(0, 30000));
    sink->join();
    head->pushEos();
    EXPECT_EQ(0, out->eosCount());
    EXPECT_TRUE(os().logged("mClosed: true"));

    TranscodeRun waiting(fixture);
    waiting.start(Options{autodetectTo(pcmOutput(44100))});
    waiting.feed(readFile(path).substr(0, 500));
    waiting.head.reset();
    waiting.sink.reset();
    waiting.out.reset();
    EXPECT_TRUE(os().logged("destruction complete"));
}

}  // namespace
}  // namespace test
}  // namespace Oxad
