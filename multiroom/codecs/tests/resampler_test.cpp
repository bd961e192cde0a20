// The resampler sink in front of local rendering: chunks already in the
// output format (or not PCM, or without format) pass untouched; others are
// converted (ffmpeg's resample of the same PCM as the reference), the
// converter rebuilt and drained on every format change and at the end;
// failures end up in one metric.
#include "TranscodeTestSupport.h"
#include "oxad/ResamplerDataSink.h"

namespace Oxad {
namespace test {
namespace {

OutputAudioFormat pcm(uint32_t rate, uint64_t layout = kChannelLayoutStereo, OxadSampleFormat f = kSampleFormatS16) {
    OutputAudioFormat out;
    out.encoding = Output::PCM;
    out.sampleRate = rate;
    out.sampleFormat = f;
    out.channelLayout = layout;
    return out;
}

class ResamplerTest : public ::testing::Test {
protected:
    void SetUp() override {
        head = std::make_shared<qzf::Sender<Chunk>>();
        sink = qzf::connect(head, std::make_shared<ResamplerDataSink>(pcm(48000)));
        qzf::connect(sink, out);
    }
    void pushPcm(const Samples &s, const OutputAudioFormat &f, size_t chunkFrames, int channels) {
        for (size_t at = 0; at < s.size(); at += chunkFrames * size_t(channels)) {
            const size_t n = std::min(chunkFrames * size_t(channels), s.size() - at);
            head->push(Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(s.data() + at), uint32_t(n * 2)), 100,
                             true, f, false, nullptr));
        }
    }
    PipelineFixture fixture;
    port::testing::TempRoot root{"resampler"};
    std::shared_ptr<qzf::Sender<Chunk>> head;
    std::shared_ptr<ResamplerDataSink> sink;
    std::shared_ptr<Collector> out = std::make_shared<Collector>();
};

// 44.1 kHz stereo to 48 kHz: every sample comes out by the end of the
// stream (the tail last), no timestamps, and the audio is ffmpeg's resample.
TEST_F(ResamplerTest, ConvertsAndPushesTheTailAtTheEnd) {
    const Samples in = samplesOf(tool("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                          "sine=frequency=700:duration=1:sample_rate=44100", "-ac", "2",
                                                          "-f", "s16le", "-"}));
    pushPcm(in, pcm(44100), 441, 2);
    const size_t beforeEnd = out->samples().size();
    head->pushEos();
    EXPECT_EQ(1, out->eosCount());
    const Samples ours = out->samples();
    EXPECT_EQ(size_t(48000 * 2), ours.size());
    EXPECT_LT(beforeEnd, ours.size());
    for (const Collector::Item &item : out->dataItems()) {
        EXPECT_EQ(Chunk::kNoTimestamp, item.timestamp);
        EXPECT_TRUE(item.format == pcm(48000));
    }
    writeFile(root.path() + "/in.raw", bytesOf(in));
    const Samples theirs = samplesOf(tool("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "s16le", "-ar",
                                                              "44100", "-ac", "2", "-i", root.path() + "/in.raw", "-ar",
                                                              "48000", "-f", "s16le", "-"}));
    EXPECT_GT(snrDb(theirs, ours, 400), 30.0);
}

// The output format, non-PCM data and chunks without format pass untouched
// (the same payload, the timestamp kept), one warning per kind, and the
// converter for another format survives them; A, B and back to A build it
// three times, each old one drained first.
TEST_F(ResamplerTest, PassesThroughAndRebuildsOnFormatChange) {
    const Samples tone = ffmpegPcm("sine=frequency=300:duration=0.1", 2);
    pushPcm(tone, pcm(44100), 441, 2);
    auto direct = Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(tone.data()), 400), 4242, true, pcm(48000),
                        false, nullptr);
    head->push(direct);
    OutputAudioFormat opus;
    opus.encoding = Output::Opus;
    head->push(Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(tone.data()), 40), 7, true, opus, false, nullptr));
    head->push(Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(tone.data()), 40), 8, true, opus, false, nullptr));
    head->push(Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(tone.data()), 40), 9, false, OutputAudioFormat(),
                     false, nullptr));
    const std::vector<Collector::Item> passed = out->items();
    ASSERT_GE(passed.size(), 4u);
    EXPECT_EQ(4242, passed[passed.size() - 4].timestamp);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(tone.data()), 400), passed[passed.size() - 4].bytes);
    EXPECT_EQ(7, passed[passed.size() - 3].timestamp);
    EXPECT_EQ(1u, fixture.os().countLogged("can't resample non-PCM data"));
    EXPECT_EQ(1u, fixture.os().countLogged("can't resample a chunk without a format"));
    EXPECT_EQ(1u, fixture.os().countLogged("input format change"));
    pushPcm(tone, pcm(44100), 441, 2);  // the same converter
    EXPECT_EQ(1u, fixture.os().countLogged("input format change"));
    const Samples mono = ffmpegPcm("sine=frequency=300:duration=0.1", 1);
    pushPcm(mono, pcm(32000, kChannelLayoutMono), 320, 1);
    pushPcm(tone, pcm(44100), 441, 2);
    EXPECT_EQ(3u, fixture.os().countLogged("input format change"));
    EXPECT_GE(fixture.os().countLogged("flushing"), 2u);
    head->pushEos();
    EXPECT_EQ(1, out->eosCount());
}

// Failures are collected into one metric at destruction: reasons joined
// by "_", an allocation failure as its own entry; a sink without failures
// records nothing.
TEST_F(ResamplerTest, FailuresBecomeOneMetricAtDestruction) {
    head->pushEos();
    sink.reset();
    head.reset();
    EXPECT_TRUE(fixture.os().metricsNamed("ResamplerError").empty());
    auto failing = std::make_shared<ResamplerDataSink>(pcm(48000));
    auto feed = std::make_shared<qzf::Sender<Chunk>>();
    qzf::connect(feed, failing);
    const Bytes bytes(64, 1);
    OutputAudioFormat badRate = pcm(0);
    OutputAudioFormat unallocatable = pcm(0xFFFFFFFFu);
    feed->push(Chunk(Chunk::copyOf(bytes.data(), 64), -1, true, badRate, false, nullptr));
    feed->push(Chunk(Chunk::copyOf(bytes.data(), 64), -1, true, badRate, false, nullptr));
    feed->push(Chunk(Chunk::copyOf(bytes.data(), 64), -1, true, unallocatable, false, nullptr));
    failing.reset();
    feed.reset();
    const std::vector<MetricRecord> metrics = fixture.os().metricsNamed("ResamplerError");
    ASSERT_EQ(1u, metrics.size());
    EXPECT_EQ("ResamplerDataSink", metrics[0].source);
    // A failed init does not take the format: its next chunk fails again.
    EXPECT_EQ("Invalid argument_Invalid argument", metrics[0].dimensions.at("OtherFailureReason"));
    EXPECT_EQ("1", metrics[0].dimensions.at("AllocFailure"));
}

}  // namespace
}  // namespace test
}  // namespace Oxad
