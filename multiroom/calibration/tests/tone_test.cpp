// The calibration-tone layout written through the WAV sink to a file, as
// ffprobe and ffmpeg read it back: half a second of silence and the tone on
// one channel, or on the left and then the right channel after half a
// second of silence each; the reference is the tone as received.
#include "../../codecs/tests/CodecTestSupport.h"
#include "oxad/CalibrationToneTransformDataSink.h"
#include "oxad/WAVDataSink.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace test {
namespace {

// One tone sink feeds two branches: `blocks` records its PCM chunks as they leave, and `wav` turns
// the same chunks into file bytes recorded by `out`. A test can so check block sizes and
// timestamps apart from the finished file.
struct ToneChain {
    explicit ToneChain(unsigned mode) {
        std::promise<std::vector<int16_t>> promise;
        // The future is taken before the promise is moved into the sink; afterwards the local
        // promise has no state to give one.
        reference = promise.get_future();
        head = std::make_shared<qzf::Sender<Chunk>>();
        tone = qzf::connect(head, std::make_shared<CalibrationToneTransformDataSink>(mode, std::move(promise)));
        blocks = qzf::connect(tone, std::make_shared<Recorder>());
        wav = qzf::connect(tone, std::make_shared<WAVDataSink>(false));
        out = qzf::connect(wav, std::make_shared<Recorder>());
    }
    // Cuts the samples into chunks, the last one shorter: 48000 samples by 1234 make 38 full
    // chunks and one of 1108. The end of stream follows, so call this once per chain; chunkSamples
    // must not be 0, or the loop would not advance.
    void send(const Samples &samples, size_t chunkSamples) {
        for (size_t at = 0; at < samples.size(); at += chunkSamples) {
            head->push(pcmChunk(samples, at, std::min(chunkSamples, samples.size() - at)));
        }
        head->pushEos();
    }
    std::future<std::vector<int16_t>> reference;
    std::shared_ptr<qzf::Sender<Chunk>> head;
    std::shared_ptr<CalibrationToneTransformDataSink> tone;
    std::shared_ptr<Recorder> blocks;
    std::shared_ptr<WAVDataSink> wav;
    std::shared_ptr<Recorder> out;
};

class ToneTest : public ::testing::Test {
protected:
    // The file's samples as ffmpeg decodes them, and its channel count.
    Samples played(const ToneChain &chain, int *channels) {
        const std::string file = root.path() + "/tone.wav";
        // The chain must have received its end of stream by now, since the recorded chunks are
        // joined into the file just once, here.
        writeFile(file, joined(dataChunks(*chain.out)));
        *channels = std::stoi(tool("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=channels", "-of",
                                                        "default=nw=1:nk=1", file}));
        // The output is raw interleaved 16-bit samples, so a stereo file gives two entries per
        // frame.
        return samplesOf(tool("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-i", file, "-f", "s16le", "-"}));
    }
    PipelineFixture fixture;
    // Each test has its own fixture object and so its own directory, and the fixed name tone.wav
    // can't clash between tests.
    port::testing::TempRoot root{"tone"};
};

TEST_F(ToneTest, MonoIsSilenceThenTheTone) {
    const Samples tone = ffmpegPcm("sine=frequency=2000:duration=1", 1);
    ASSERT_EQ(tone.size(), 48000u);
    ToneChain chain(1);
    // 1234 does not divide the block size, so this also shows that output blocks don't follow the
    // input chunks.
    chain.send(tone, 1234);
    int channels = 0;
    const Samples file = played(chain, &channels);
    EXPECT_EQ(channels, 1);
    ASSERT_EQ(file.size(), 24000u + 48000u);
    EXPECT_EQ(Samples(file.begin(), file.begin() + 24000), Samples(24000, 0));
    EXPECT_EQ(Samples(file.begin() + 24000, file.end()), tone);
    EXPECT_EQ(chain.reference.get(), tone);
    std::vector<int64_t> positions;
    for (const Chunk &c : dataChunks(*chain.blocks)) {
        positions.push_back(c.timestamp);
        // 16000 bytes are 8000 mono samples of two bytes; 72000 samples in all make nine blocks.
        EXPECT_EQ(c.data->size, 16000u);
        EXPECT_EQ(c.format.channelLayout, kChannelLayoutMono);
    }
    // A timestamp counts the samples up to the end of its block: the first is 8000, not 0, and the
    // last equals the total length.
    EXPECT_EQ(positions, (std::vector<int64_t>{8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 72000}));
}

TEST_F(ToneTest, StereoIsTheToneLeftThenRight) {
    const Samples tone = ffmpegPcm("sine=frequency=3000:duration=1", 1);
    ToneChain chain(2);
    chain.send(tone, 4096);
    int channels = 0;
    const Samples file = played(chain, &channels);
    EXPECT_EQ(channels, 2);
    // 144000 frames of two samples: silence, left tone, silence, right tone.
    ASSERT_EQ(file.size(), 2u * (24000 + 48000 + 24000 + 48000));
    Samples left, right;
    for (size_t f = 0; f < file.size() / 2; ++f) {
        left.push_back(file[2 * f]);
        right.push_back(file[2 * f + 1]);
    }
    const Samples silence(24000, 0);
    EXPECT_EQ(Samples(left.begin(), left.begin() + 24000), silence);
    EXPECT_EQ(Samples(left.begin() + 24000, left.begin() + 72000), tone);
    // Left stays silent from frame 72000 on, through the second silence and the right channel's
    // tone. Right is silent for the first 96000 frames, which cover the left tone.
    EXPECT_EQ(Samples(left.begin() + 72000, left.end()), Samples(72000, 0));
    EXPECT_EQ(Samples(right.begin(), right.begin() + 96000), Samples(96000, 0));
    EXPECT_EQ(Samples(right.begin() + 96000, right.end()), tone);
    EXPECT_EQ(chain.reference.get(), tone);
    const std::vector<Chunk> blocks = dataChunks(*chain.blocks);
    // Stereo blocks hold 4000 frames, so 24000 frames of silence take 6 and 48000 of tone take 12;
    // the 36 blocks end at frame 144000.
    EXPECT_EQ(blocks.size(), 6u + 12u + 6u + 12u);
    EXPECT_EQ(blocks.back().timestamp, 144000);
}

TEST_F(ToneTest, EmptyAndOddTones) {
    ToneChain empty(2);
    empty.head->pushEos();
    EXPECT_EQ(dataChunks(*empty.blocks).size(), 12u) << "the two silences only";
    EXPECT_TRUE(empty.reference.get().empty());

    // 4001 frames are one more than a block. The last frame goes out in a block of its own, both
    // times the tone is played, and is not filled up from the silence that follows.
    ToneChain odd(2);
    const Samples tone(4001, 123);
    odd.send(tone, 4001);
    std::vector<uint32_t> sizes;
    // A stereo frame is two 16-bit samples, hence four bytes.
    for (const Chunk &c : dataChunks(*odd.blocks)) sizes.push_back(c.data->size / 4);
    const std::vector<uint32_t> silence(6, 4000);
    std::vector<uint32_t> expected = silence;
    expected.insert(expected.end(), {4000, 1});
    expected.insert(expected.end(), silence.begin(), silence.end());
    expected.insert(expected.end(), {4000, 1});
    EXPECT_EQ(sizes, expected);

    ToneChain byte(1);
    // Two of the three bytes make the sample 0x7F7F; the third has no partner.
    byte.head->push(bytesChunk(3, -1, 0x7F));
    byte.head->pushEos();
    EXPECT_EQ(byte.reference.get(), Samples(1, 0x7F7F)) << "the odd byte is ignored";
}

TEST_F(ToneTest, BadModesAndBrokenReferences) {
    std::promise<std::vector<int16_t>> promise;
    EXPECT_THROW(CalibrationToneTransformDataSink(3, std::move(promise)), std::runtime_error);
    // Declared outside the block so that it outlives the sink holding the promise.
    std::future<std::vector<int16_t>> reference;
    {
        std::promise<std::vector<int16_t>> p;
        reference = p.get_future();
        // The sink is destroyed at the end of the block without an end of stream, so get() below
        // throws instead of waiting forever.
        CalibrationToneTransformDataSink gone(1, std::move(p));
    }
    EXPECT_THROW(reference.get(), std::future_error) << "a sink gone before the end breaks its promise";
}

}  // namespace
}  // namespace test
}  // namespace Oxad
