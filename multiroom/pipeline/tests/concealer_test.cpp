// The PCM concealer: chunks that fit pass as they are, holes are padded in
// front, overlaps trimmed in front, old chunks dropped; gaps too large to
// pad, missing timestamps and unowned data.
#include "../../codecs/tests/CodecTestSupport.h"
#include "oxad/PCMConcealerDataSink.h"

namespace Oxad {
namespace test {
namespace {

// Runs the PCM concealer between a sender and a recorder and checks what it does with a chunk
// whose position does not follow the previous one. A chunk's timestamp is the position where it
// ends, so 960 frames at 1960 cover 1000 to 1960 and follow a chunk at 1000 exactly. The concealer
// remembers the last timestamp, starting from 0, so the order of the pushes decides the result.
// The tests push into the head, then read the data or errors from the recorder, clearing it first
// where only later chunks count.
struct ConcealerChain {
    ConcealerChain() {
        head = std::make_shared<qzf::Sender<Chunk>>();
        // 16 bits and 2 channels make a frame 4 bytes, which the byte counts in the tests rest on:
        // 960 frames are 3840 bytes.
        concealer = qzf::connect(head, std::make_shared<PCMConcealerDataSink>(16, 2));
        out = qzf::connect(concealer, std::make_shared<Recorder>());
    }
    std::shared_ptr<qzf::Sender<Chunk>> head;
    std::shared_ptr<PCMConcealerDataSink> concealer;
    std::shared_ptr<Recorder> out;
};

// 960 stereo frames whose samples count up from 1.
Chunk frames(int64_t timestamp, size_t count = 960) {
    Samples s(2 * count);
    // The values tell which frame came through first: after trimming n frames the first sample is
    // 2 * n + 1.
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(i + 1);
    return pcmChunk(s, 0, s.size(), timestamp);
}

TEST(ConcealerTest, FitPadTrimDrop) {
    struct Case {
        int64_t timestamp;
        size_t outBytes;
        size_t zeroBytesInFront;  // padding
        int16_t firstSample;      // after the padding
    };
    // Each case follows a chunk ending at 1000. At 2000, 1000 frames are due and 960 come, so 40 *
    // 4 = 160 zero bytes go in front. At 1900 only 900 are due, so 60 frames go, 3600 bytes stay
    // and the first sample is 2 * 60 + 1 = 121.
    const std::vector<Case> cases = {
        {1960, 3840, 0, 1},    // fits: unchanged
        {2000, 4000, 160, 1},  // 40 frames missing: padded
        {1900, 3600, 0, 121},  // 60 frames overlap: trimmed
    };
    for (const Case &c : cases) {
        ConcealerChain chain;
        chain.head->push(frames(1000, 500));  // first: 500 frames padded up to 1000
        chain.out->clear();
        const Chunk in = frames(c.timestamp);
        chain.head->push(in);
        const std::vector<Chunk> out = dataChunks(*chain.out);
        ASSERT_EQ(out.size(), 1u) << c.timestamp;
        EXPECT_EQ(out[0].timestamp, c.timestamp);
        EXPECT_EQ(out[0].data->size, c.outBytes) << c.timestamp;
        const Samples s = samplesOf(joined(out));
        EXPECT_EQ(Samples(s.begin(), s.begin() + c.zeroBytesInFront / 2), Samples(c.zeroBytesInFront / 2, 0));
        EXPECT_EQ(s[c.zeroBytesInFront / 2], c.firstSample);
        // Compares the pointers, not the samples: padding or trimming needs a new buffer.
        EXPECT_EQ(out[0].data == in.data, c.outBytes == 3840) << "only a chunk that fits is shared";
        EXPECT_EQ(chain.concealer->previousTimestamp(), uint64_t(c.timestamp));
    }
}

TEST(ConcealerTest, OldChunksAndTheFirstOne) {
    PipelineFixture fixture;
    ConcealerChain chain;
    chain.head->push(frames(0));
    EXPECT_TRUE(dataChunks(*chain.out).empty()) << "a first timestamp of 0 is not newer than 0";
    chain.head->push(frames(1500));
    ASSERT_EQ(dataChunks(*chain.out).size(), 1u);
    EXPECT_EQ(dataChunks(*chain.out)[0].data->size, 1500u * 4) << "padded by the difference";
    // An equal timestamp counts as old just as a smaller one does, so neither this chunk nor the
    // next reaches the recorder.
    chain.head->push(frames(1500));
    chain.head->push(frames(1000));
    EXPECT_EQ(dataChunks(*chain.out).size(), 1u);
    EXPECT_TRUE(fixture.os().logged("timestamp already processed, drop the chunk, previousTS=1500, currentTs=1000", 2));
    chain.head->pushEos();
    EXPECT_TRUE(endedOnce(*chain.out));
}

TEST(ConcealerTest, GapsTooLargeToPadAndBadChunks) {
    PipelineFixture fixture;
    ConcealerChain chain;
    chain.head->push(frames(960));
    chain.out->clear();
    // Beyond 32 bits of padding: passed on unpadded at its position.
    const int64_t far = int64_t(1) << 40;
    chain.head->push(frames(far));
    std::vector<Chunk> out = dataChunks(*chain.out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data->size, 3840u);
    EXPECT_EQ(out[0].timestamp, far);
    EXPECT_TRUE(fixture.os().logged("gap too large to pad", 2));
    EXPECT_EQ(chain.concealer->previousTimestamp(), uint64_t(far));
    chain.head->push(frames(far + 960));
    EXPECT_EQ(dataChunks(*chain.out).size(), 2u) << "and the stream goes on from there";

    chain.out->clear();
    chain.head->push(frames(Chunk::kNoTimestamp));
    uint8_t reused[8] = {};
    // The timestamp is newer than the last one, so only the missing ownership can be the reason
    // for the error.
    chain.head->push(Chunk(std::make_shared<Chunk::Data>(reused, 8, false), far + 5000, false, OutputAudioFormat(),
                           false, nullptr));
    const std::vector<Recorder::Event> events = chain.out->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].error, "Chunk is missing timestamp");
    EXPECT_EQ(events[1].error, "Chunk owns is false");

    // With no bits and no channels a frame has no size; the conversions must give 0 rather than
    // divide by it.
    PCMConcealerDataSink zero(0, 0);
    EXPECT_EQ(zero.bytesToSamples(4000), 0u);
    EXPECT_EQ(zero.samplesToBytes(10), 0);
}

}  // namespace
}  // namespace test
}  // namespace Oxad
