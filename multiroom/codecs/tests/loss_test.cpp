// Loss injection: the descriptor's window and pattern empty the chunks they
// cover, and the Opus decoder behind conceals them, keeping the stream's
// sample count and timestamps; descriptors it cannot use lose nothing.
#include <set>

#include "CodecTestSupport.h"
#include "oxad/AdaptiveQualityManager.h"
#include "oxad/LossInjectorDataSink.h"
#include "oxad/OpusDecoderDataSink.h"
#include "oxad/OpusEncoderDataSink.h"
#include "port/testing/deep_input.h"

namespace Oxad {
namespace test {
namespace {

constexpr int64_t kRate = 48000;
constexpr int64_t kPacketSamples = 960;

LossTable table(double start, double duration, double patternDuration, double patternPeriod) {
    return LossTable{{"start", start},
                     {"duration", duration},
                     {"pattern_duration", patternDuration},
                     {"pattern_period", patternPeriod}};
}

std::string descriptor(const std::string &start, const std::string &duration, const std::string &pattern) {
    return "{\"clusterID\":\"c-1\",\"start\":" + start + ",\"duration\":" + duration + ",\"pattern\":" + pattern + "}";
}

class LossTest : public ::testing::Test {
protected:
    TestOSInterface &os() { return fixture.os(); }
    PipelineFixture fixture;
};

TEST_F(LossTest, DescriptorsAndWhatTheyCannotBe) {
    EXPECT_EQ(LossDescriptorJSONParser::stringToJSON(descriptor("10", "5", "{\"duration\":0.1,\"period\":1}")),
              table(10, 5, 0.1, 1));
    EXPECT_FALSE(os().logged("LossDescriptorJSONParser"));
    const LossTable zeros = table(0, 0, 0, 0);
    EXPECT_EQ(LossDescriptorJSONParser::stringToJSON("start=10, duration=5"), zeros);
    EXPECT_TRUE(os().logged("LossDescriptorJSONParser:stringToJSON:error with parsing lossDescriptor string", 1));
    const std::vector<std::string> unusable = {
        "{\"clusterID\":\"c-1\",\"start\":10,\"duration\":5}",                        // no pattern
        descriptor("10", "5", "{\"duration\":0.1}"),                                  // no period
        descriptor("10", "5", "{\"duration\":0.1,\"period\":0}"),                     // zero period
        descriptor("10", "5", "{\"duration\":0.1,\"period\":-1}"),                    // negative period
        descriptor("\"10\"", "5", "{\"duration\":0.1,\"period\":1}"),                 // a string for a number
        descriptor("10", "5", "[0.1, 1]"),                                            // pattern of another type
        "{\"start\":10,\"duration\":5,\"pattern\":{\"duration\":0.1,\"period\":1}}",  // no cluster
        "[1, 2, 3]",
        port::testing::nestedJsonObjects(port::testing::kHostileDepth, "pattern"),
    };
    for (const std::string &text : unusable) {
        EXPECT_EQ(LossDescriptorJSONParser::stringToJSON(text), zeros) << text.substr(0, 80);
    }
}

// Timestamps of chunks every 960 samples from `from` to `to`.
std::vector<int64_t> stamps(int64_t from, int64_t to) {
    std::vector<int64_t> t;
    for (int64_t ts = from; ts <= to; ts += kPacketSamples) t.push_back(ts);
    return t;
}

std::set<int64_t> emptied(const LossTable &lossTable, const std::vector<int64_t> &timestamps) {
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    auto injector = qzf::connect(head, std::make_shared<LossInjectorDataSink>(lossTable, int(kRate)));
    auto out = qzf::connect(injector, std::make_shared<Recorder>());
    for (int64_t ts : timestamps) head->push(bytesChunk(10, ts, 1));
    std::set<int64_t> lost;
    const std::vector<Chunk> chunks = dataChunks(*out);
    EXPECT_EQ(chunks.size(), timestamps.size()) << "every chunk goes on, lost or not";
    for (size_t i = 0; i < chunks.size() && i < timestamps.size(); ++i) {
        EXPECT_EQ(chunks[i].timestamp, timestamps[i]);
        if (chunks[i].data) continue;
        EXPECT_FALSE(chunks[i].hasFormat);
        lost.insert(chunks[i].timestamp);
    }
    return lost;
}

TEST_F(LossTest, WindowAndPatternCountFromStreamTimeZero) {
    const std::vector<int64_t> timestamps = stamps(470400, 730560);
    std::set<int64_t> expected;
    for (int64_t ts : timestamps) {
        // Strictly inside (10 s, 15 s), in the first tenth of a second.
        if (ts > 480000 && ts < 720000 && ts % kRate < kRate / 10) expected.insert(ts);
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(emptied(table(10, 5, 0.1, 1), timestamps), expected);
    EXPECT_EQ(emptied(table(10, 5, 0.1, 1), {480000}).size(), 0u) << "exactly at the window's start";

    // A pattern as long as its period: the whole window.
    std::set<int64_t> window;
    for (int64_t ts : timestamps) {
        if (ts > 480000 && ts < 720000) window.insert(ts);
    }
    EXPECT_EQ(emptied(table(10, 5, 1, 1), timestamps), window);
    EXPECT_EQ(emptied(table(10, 5, 2, 1), timestamps), window);
    // Periods that start before the window still count from 0: a pattern of
    // 0.3 s every 0.7 s.
    const std::set<int64_t> odd = emptied(table(10, 5, 0.3, 0.7), timestamps);
    for (int64_t ts : odd) {
        const double t = double(ts) / kRate;
        EXPECT_LT(t - 0.7 * std::trunc(t / 0.7), 0.3 + 1e-9) << ts;
    }
    EXPECT_FALSE(odd.empty());

    // What loses nothing: a table of zeros, an empty table, a bad period
    // given straight to the filter, unstamped chunks.
    EXPECT_TRUE(emptied(table(0, 0, 0, 0), timestamps).empty());
    EXPECT_TRUE(emptied(LossTable(), timestamps).empty());
    EXPECT_TRUE(emptied(table(10, 5, 0.1, 0), timestamps).empty());
    EXPECT_TRUE(emptied(table(0, 1e9, 0.1, 1), {Chunk::kNoTimestamp}).empty());
    EXPECT_TRUE(os().logged("LossInjectorDataSink:process:Chunk is missing timestamp, passing through", 2));
}

TEST_F(LossTest, TheDecoderConcealsInjectedLossAndKeepsTheTimeline) {
    Vp::set(Vp::maqm, std::make_shared<AdaptiveQualityManager>());
    const Samples pcm = ffmpegPcm("sine=frequency=440:duration=5", 2);
    // Encoded, 20 ms packets stamped with their end.
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    auto encoder = qzf::connect(head, std::make_shared<OpusEncoderDataSink>(2));
    auto injector = qzf::connect(
        encoder, std::make_shared<LossInjectorDataSink>(
                     LossDescriptorJSONParser::stringToJSON(descriptor("1", "3", "{\"duration\":0.1,\"period\":1}")),
                     int(kRate)));
    auto decoder = qzf::connect(injector, std::make_shared<OpusDecoderDataSink>(fixture.pipeline.get(), 2, 0));
    auto out = qzf::connect(decoder, std::make_shared<Recorder>());
    auto lossView = qzf::connect(injector, std::make_shared<Recorder>());
    head->push(pcmChunk(pcm, 0, pcm.size()));
    head->pushEos();

    std::vector<int64_t> lost;
    for (const Chunk &c : dataChunks(*lossView)) {
        if (!c.data) lost.push_back(c.timestamp);
    }
    ASSERT_FALSE(lost.empty());
    // Output: the input's sample count (the look-ahead's 120 samples gone with
    // the pre-skip) and timestamps that follow the sizes without a hole.
    const std::vector<Chunk> chunks = dataChunks(*out);
    ASSERT_GT(chunks.size(), 2u);
    uint64_t position = 120;
    for (size_t i = 0; i + 1 < chunks.size(); ++i) {
        position += chunks[i].data->size / 4;
        EXPECT_EQ(uint64_t(chunks[i].timestamp), position) << "no hole in the timeline";
    }
    // The last packet holds the encoder's look-ahead: 120 samples of it are
    // played, its position counts the whole frame.
    EXPECT_EQ(chunks.back().data->size / 4, 120u);
    EXPECT_EQ(uint64_t(chunks.back().timestamp), position + 960);
    EXPECT_EQ(samplesOf(joined(chunks)).size(), pcm.size());
    EXPECT_EQ(decoder->concealedSamples(), lost.size() * uint64_t(kPacketSamples));
    EXPECT_EQ(decoder->concealedBeforeFirstPacket(), 0u);

    // One concealment run per period; the bucket report keys them by length.
    std::map<std::string, int> runs;
    for (size_t i = 0; i < lost.size();) {
        size_t j = i;
        while (j + 1 < lost.size() && lost[j + 1] == lost[j] + kPacketSamples) ++j;
        ++runs["Size_" + std::to_string((j - i + 1) * 20)];
        i = j + 1;
    }
    const std::vector<MetricRecord> reports = os().metricsNamed("ConsecutiveMsDropped_QRN");
    ASSERT_EQ(reports.size(), 1u) << "the forced report at the end";
    for (const auto &run : runs) EXPECT_EQ(reports[0].dimensions.at(run.first), std::to_string(run.second)) << run.first;
    int total = 0;
    for (const auto &run : runs) total += run.second;
    EXPECT_EQ(total, 3) << "periods 1, 2 and 3 inside the window";
}

}  // namespace
}  // namespace test
}  // namespace Oxad
