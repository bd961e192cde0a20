// Opus coding through the sinks: framing of the encoder (whatever the chunk
// sizes, gaps, odd bytes, the look-ahead at the end), Ogg-Opus files that
// opusinfo, oggz-validate, ffprobe and opusdec read, the decoder's
// pre-skip, concealment and trimming, its packets of an opusenc file, and
// its run-length and stream metrics.
#include <opus.h>

#include <sstream>

#include "CodecTestSupport.h"
#include "oxad/AdaptiveQualityManager.h"
#include "oxad/DeviceCluster.h"
#include "oxad/OggEncapsulator.h"
#include "oxad/OpusDecoderDataSink.h"
#include "oxad/OpusEncoderDataSink.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace test {
namespace {

constexpr int kStereo = 2;
// The size is 960 samples per channel times 2 channels times 2 bytes. Byte counts below therefore
// divide by 4 to give samples per channel: 1920 bytes are 480 of them, half a frame.
constexpr size_t kFrameBytes = 3840;  // 20 ms of 48 kHz stereo
// Samples per channel at 48 kHz by which the encoder's output trails its input. A finished
// stream's last timestamp is the input length plus this, and decoding has to drop as many samples
// at the front to line up with the input again.
constexpr int64_t kLookahead = 120;

// Sender, encoder and recorder in a row, connected from the source down because each connect takes
// the stage before it. The encoder asks the registered quality manager for its format while it is
// constructed, so the manager has to be in place before a chain is made.
struct EncoderChain {
    explicit EncoderChain(int channels = kStereo) {
        head = std::make_shared<qzf::Sender<Chunk>>();
        encoder = qzf::connect(head, std::make_shared<OpusEncoderDataSink>(channels));
        out = qzf::connect(encoder, std::make_shared<Recorder>());
    }
    // Reads everything recorded since the chain was made, so expected lists in the tests are
    // cumulative: a second packet shows as {960, 1920}, not as {1920}.
    std::vector<int64_t> timestamps() const {
        std::vector<int64_t> t;
        for (const Chunk &c : dataChunks(*out)) t.push_back(c.timestamp);
        return t;
    }
    std::shared_ptr<qzf::Sender<Chunk>> head;
    std::shared_ptr<OpusEncoderDataSink> encoder;
    std::shared_ptr<Recorder> out;
};

class OpusTest : public ::testing::Test {
protected:
    // Runs before each test, so a test that empties the manager's slot, as the one on bad set-up
    // does, leaves nothing behind for the next.
    void SetUp() override { Vp::set(Vp::maqm, std::make_shared<AdaptiveQualityManager>()); }
    TestOSInterface &os() { return fixture.os(); }
    PipelineFixture fixture;
};

// The packets of `pcm` in 20 ms frames, pushed in chunks of `chunkBytes`,
// then the end of the stream.
std::vector<Chunk> encode(const Samples &pcm, size_t chunkSamples, int channels = kStereo) {
    // The chunk length counts interleaved samples over all channels and must not be 0, or the loop
    // would not advance. An odd length is allowed: 1111 samples are 2222 bytes, which ends a chunk
    // between the left and the right sample of a pair but never inside a sample.
    EncoderChain chain(channels);
    for (size_t at = 0; at < pcm.size(); at += chunkSamples) {
        // The last chunk is cut to what is left, for instance 908 samples when 192000 are sent in
        // chunks of 1111.
        chain.head->push(pcmChunk(pcm, at, std::min(chunkSamples, pcm.size() - at)));
    }
    chain.head->pushEos();
    // A failed check here marks the test as failed but does not stop it; the packets recorded so
    // far are still returned.
    EXPECT_TRUE(endedOnce(*chain.out));
    return dataChunks(*chain.out);
}

// An Ogg-Opus file of the packets, whose pre-skip is the encoder's delay.
std::string oggOpusFile(const std::vector<Chunk> &packets, int channels) {
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    auto ogg = qzf::connect(head, std::make_shared<OggOpusEncapsulator>(0x5eed, uint8_t(channels), uint16_t(kLookahead),
                                                                        48000, OpusEncoderDataSink::version()));
    auto out = qzf::connect(ogg, std::make_shared<Recorder>());
    // Packets go in unchanged, so their timestamps must already count the encoder's delay, as the
    // ones from encode() do. The output is joined only after the end is pushed, so that whatever
    // is written at the end of the stream is in the file too.
    for (const Chunk &c : packets) head->push(c);
    head->pushEos();
    return joined(dataChunks(*out));
}

// What the decoder sink makes of the packets, with that pre-skip.
Samples decode(AudioPipeline *pipeline, const std::vector<Chunk> &packets, int channels, int preSkip,
               uint64_t start = 0) {
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    // The pre-skip is handed over explicitly, because a file made by another encoder may name a
    // different one in its header. DecoderChain leaves the argument out and gets the sink's
    // default.
    auto decoder = qzf::connect(head, std::make_shared<OpusDecoderDataSink>(pipeline, channels, start, preSkip));
    auto out = qzf::connect(decoder, std::make_shared<Recorder>());
    for (const Chunk &c : packets) head->push(c);
    head->pushEos();
    return samplesOf(joined(dataChunks(*out)));
}

TEST_F(OpusTest, FramesWholeChunksAndKeepsTheRestForTheNextOne) {
    EncoderChain chain;
    chain.head->push(bytesChunk(kFrameBytes));
    EXPECT_EQ(chain.timestamps(), std::vector<int64_t>({960}));
    EXPECT_EQ(chain.encoder->frameBufferBytesUsed(), 0u);

    // One and a half frames: 3840 bytes become the packet that ends at 1920, and 1920 bytes stay
    // in the buffer. The log line counts these over both channels, 1920 / 2 = 960 samples, which
    // is 480 per channel and not a whole frame.
    chain.head->push(bytesChunk(5760));
    EXPECT_EQ(chain.timestamps(), std::vector<int64_t>({960, 1920}));
    EXPECT_EQ(chain.encoder->frameBufferBytesUsed(), 1920u);
    EXPECT_TRUE(os().logged("960 samples must wait for the next call to process()", 7));

    const Chunk packet = dataChunks(*chain.out).back();
    ASSERT_TRUE(packet.hasFormat);
    EXPECT_EQ(packet.format.encoding, Output::Opus);
    EXPECT_EQ(packet.format.sampleRate, 48000u);
    EXPECT_EQ(packet.format.channelLayout, 0x3u);
    EXPECT_EQ(packet.format.bitrate, AdaptiveQualityManager::kHighBitrate) << "the quality manager's choice";
    // 128000 bit/s for 0.02 s is 2560 bits, or 320 bytes.
    EXPECT_LE(packet.data->size, 320u) << "no packet above 128 kbit/s of a frame";
    EXPECT_EQ(opus_packet_get_nb_samples(packet.data->buffer, opus_int32(packet.data->size), 48000), 960);
}

// Whole frames are pushed, so nothing waits in the encoder's buffer when the rate changes and each
// packet belongs clearly to one setting.
TEST_F(OpusTest, EachPacketCarriesTheRateItWasEncodedAt) {
    // Rates set between frames, the same one twice in a row included: every
    // packet after a setting reports it, none reports the one before.
    EncoderChain chain;
    const std::vector<int64_t> rates = {AdaptiveQualityManager::kHighBitrate, 64000, 64000, 48000, 96000};
    std::vector<int64_t> reported;
    for (size_t i = 0; i < rates.size(); ++i) {
        // The first entry is not set: it is the rate the encoder took from the quality manager
        // when it was constructed.
        if (i > 0) {
            OutputAudioFormat format;
            format.bitrate = rates[i];
            chain.encoder->setOutputFormat(format);
        }
        for (int frame = 0; frame < 2; ++frame) chain.head->push(bytesChunk(kFrameBytes, Chunk::kNoTimestamp, 9));
        const std::vector<Chunk> packets = dataChunks(*chain.out);
        // The recorder returns all packets from the beginning, so reading starts at the count
        // already noted; starting at 0 would enter the earlier packets again in each round.
        for (size_t p = reported.size(); p < packets.size(); ++p) reported.push_back(packets[p].format.bitrate);
    }
    std::vector<int64_t> expected;
    // Two packets per rate, ten in all. The repeated 64000 gives four in a row, which would show a
    // setting that is lost when it equals the one before.
    for (int64_t rate : rates) expected.insert(expected.end(), 2, rate);
    EXPECT_EQ(reported, expected);
}

TEST_F(OpusTest, SmallChunksWithoutTimestampsMakeOnePacketOnTheThird) {
    EncoderChain chain;
    // The whole frame leaves the buffer empty. The three chunks of 1280 bytes after it add up to
    // exactly 3840, so no packet may appear before the last of them.
    chain.head->push(bytesChunk(kFrameBytes));
    chain.head->push(bytesChunk(1280));
    chain.head->push(bytesChunk(1280));
    EXPECT_EQ(chain.timestamps(), std::vector<int64_t>({960}));
    // Logged by the second small chunk, which finds the 1280 bytes of the first one waiting.
    EXPECT_TRUE(os().logged("Prepend data from last time mFrameBufferBytesUsed = 1280", 7));
    chain.head->push(bytesChunk(1280));
    EXPECT_EQ(chain.timestamps(), std::vector<int64_t>({960, 1920}));
}

TEST_F(OpusTest, AnOddByteIsDiscardedAndNeverShiftsTheSamples) {
    // A frame whose last sample pair is marked, sent as an odd chunk (the
    // stray byte is a high byte) and one more byte.
    Samples pcm(1920, 1000);
    EncoderChain marked;
    std::string bytes = bytesOf(pcm);
    // Of 1001 bytes, 1000 are kept and the stray one is dropped. The next chunk starts at offset
    // 1000 and so sends that byte again, as the first half of a whole sample. Had the stray byte
    // stayed in the buffer, all samples after it would be put together from halves of two
    // neighbours.
    marked.head->push(Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(bytes.data()), 1001), -1, false,
                            OutputAudioFormat(), false, nullptr));
    EXPECT_TRUE(os().logged("Chunk supplied partial sample, it will be discarded", 1));
    EXPECT_EQ(marked.encoder->frameBufferBytesUsed(), 1000u);
    marked.head->push(Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(bytes.data()) + 1000, 2840), -1, false,
                            OutputAudioFormat(), false, nullptr));
    EXPECT_EQ(marked.timestamps(), std::vector<int64_t>({960})) << "1000 + 2840 bytes make one frame";
    EXPECT_EQ(marked.encoder->frameBufferBytesUsed(), 0u);
}

TEST_F(OpusTest, ATimestampGapSkipsWholeUnitsAndPadsTheRestWithSilence) {
    EncoderChain chain;
    chain.head->push(bytesChunk(kFrameBytes, 960));
    // 1000 samples per channel missing before a frame that ends at 2960.
    chain.head->push(bytesChunk(kFrameBytes, 960 + 1000 + 960));
    // The chunk ends at 2920 and holds 960 samples per channel, so it starts at 1960, which is
    // 1000 after the last position. That is 4000 bytes, and 1000 / 48 gives 20 ms when cut to a
    // whole number.
    EXPECT_TRUE(os().logged("skipped 4000 bytes, 1000 pcm frames, 20 ms", 3));
    EXPECT_TRUE(os().logged("incremented mSamplesProcessed by 960 samples", 5));
    // Of the 1000 missing samples, 960 are skipped by moving the position from 960 to 1920 without
    // a packet. The other 40 are put in as 160 bytes of silence, which together with the chunk
    // make 4000 bytes: one frame that ends at 2880, and 160 bytes left over.
    EXPECT_EQ(chain.timestamps(), std::vector<int64_t>({960, 2880}));
    EXPECT_EQ(chain.encoder->frameBufferBytesUsed(), 160u) << "40 silent samples per channel lead the next frame";
    // No gap check without timestamps.
    chain.head->push(bytesChunk(kFrameBytes));
    EXPECT_EQ(chain.timestamps(), std::vector<int64_t>({960, 2880, 3840}));
}

TEST_F(OpusTest, TheEndFlushesTheLookAheadAndASecondEndDoesNothing) {
    EncoderChain atBoundary;
    atBoundary.head->push(bytesChunk(kFrameBytes));
    atBoundary.head->pushEos();
    // The buffer is empty, yet the last 120 samples of the input are still inside the encoder, so
    // the end has to produce one more packet. Its timestamp counts only the samples that matter,
    // 1080, and not the full frame, 1920.
    EXPECT_EQ(atBoundary.timestamps(), std::vector<int64_t>({960, 960 + kLookahead}));

    EncoderChain withRest;
    withRest.head->push(bytesChunk(kFrameBytes + 2000));  // 500 samples per channel left
    withRest.head->pushEos();
    // 500 samples left and 120 of look-ahead are 620, which still fit into one frame, so a single
    // packet ends the stream at 1580.
    EXPECT_EQ(withRest.timestamps(), std::vector<int64_t>({960, 960 + 620}));
    withRest.head->pushEos();
    // The three events are two packets and one end. A second flush would add a packet of silence
    // and a second end behind them.
    EXPECT_EQ(withRest.out->events().size(), 3u) << "nothing more after the first end";
    EXPECT_EQ(withRest.out->events().back().kind, Recorder::Event::Eos);
}

TEST_F(OpusTest, VersionAndBadSetUp) {
    EXPECT_EQ(OpusEncoderDataSink::version(), std::string("oxad ") + opus_get_version_string());
    EXPECT_THROW(OpusEncoderDataSink(0), std::runtime_error);
    EXPECT_TRUE(os().logged("OpusEncoderDataSink:OpusEncoderDataSink:Can't create encoder:", 1));
    // The length is in milliseconds: 0.01 ms at 48 kHz is 0.48 of a sample, which leaves no whole
    // one.
    EXPECT_THROW(OpusEncoderDataSink(2, 0.01f), std::runtime_error) << "a frame of no samples never fills";
    EXPECT_THROW(OpusDecoderDataSink(nullptr, 0, 0), std::runtime_error);

    // With an empty slot the constructor still succeeds and falls back to a default format; only
    // the log tells that no manager was asked.
    Vp::set(Vp::maqm, std::shared_ptr<AdaptiveQualityManager>());
    OpusEncoderDataSink without(2);
    EXPECT_TRUE(os().logged("failed to obtain output format from AQM, defaulting to max", 1));
}

// The limit at 0.5 is inclusive: 0.5 still gives 128000 and 0.49 gives 64000. A target of 0 gives
// the highest rate, not the lowest. The limit between 64000 and 48000 lies somewhere from 0.2 to
// 0.33 and is not pinned down here.
TEST_F(OpusTest, QualityManagerBitrates) {
    AdaptiveQualityManager quality;
    InputAudioFormat opus;
    opus.encoding = Input::Opus;
    const std::vector<std::pair<float, int64_t>> cases = {{0.0f, 128000}, {1.0f, 128000}, {0.5f, 128000},
                                                          {0.49f, 64000}, {0.33f, 64000}, {0.2f, 48000}};
    for (const auto &c : cases) {
        quality.setTargetQuality(c.first);
        OutputAudioFormat format;
        // The result is 1 when the format was filled in and 0 when the codec is not supported, so
        // the fields are looked at only after this check.
        ASSERT_EQ(quality.getFormat(opus, &format), 1);
        EXPECT_EQ(format.bitrate, c.second) << c.first;
        EXPECT_EQ(format.channelLayout, kChannelLayoutStereo);
    }
    InputAudioFormat pcm;
    pcm.encoding = Input::PCM;
    // A new format starts as Opaque. Finding it so after the call shows that a refused codec
    // leaves the caller's format alone.
    OutputAudioFormat untouched;
    EXPECT_EQ(quality.getFormat(pcm, &untouched), 0);
    EXPECT_EQ(untouched.encoding, Output::Opaque);
    EXPECT_TRUE(os().logged("AdaptiveQualityManager:getOutputFormat:codec currently unsupported: 1", 1));
}

TEST_F(OpusTest, OggOpusFileIsReadByTheToolsAndOpusdecAgreesWithTheDecoder) {
    port::testing::TempRoot root("opus");
    // Noise rather than a tone, because the correlation further down needs a single clear peak; a
    // tone would match itself again after each period.
    const Samples pcm = ffmpegPcm("anoisesrc=d=2:c=pink:a=0.3:r=48000", kStereo);
    ASSERT_EQ(pcm.size(), 2u * 96000);
    // A chunk has 2222 bytes and a frame 3840, so every full frame is put together from at least
    // two chunks.
    const std::vector<Chunk> packets = encode(pcm, 1111);  // chunk sizes unrelated to frames
    ASSERT_EQ(packets.back().timestamp, 96000 + kLookahead);
    const std::string file = root.path() + "/stream.opus";
    writeFile(file, oggOpusFile(packets, kStereo));

    const std::string info = tool("/usr/bin/opusinfo", {file}, true);
    EXPECT_NE(info.find("Channels: 2"), std::string::npos) << info;
    EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
    EXPECT_NE(info.find(OpusEncoderDataSink::version()), std::string::npos) << "vendor of the comment header\n" << info;
    tool("/usr/bin/oggz-validate", {file}, true);
    // The tolerance of 0.0001 s is under 5 samples, while the encoder's delay is 120 samples or
    // 2.5 ms, so a file that left the delay out of its positions would fail.
    const double duration = std::stod(tool("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=duration",
                                                                 "-of", "default=nw=1:nk=1", file}));
    // ffprobe counts the granule positions, the encoder's delay included.
    EXPECT_NEAR(duration, (96000.0 + kLookahead) / 48000, 0.0001);

    const std::string raw = root.path() + "/opusdec.raw";
    // Dither adds noise to the 16-bit output and another rate would resample it; either would make
    // a comparison sample by sample meaningless.
    tool("/usr/bin/opusdec", {"--quiet", "--rate", "48000", "--no-dither", file, raw}, true);
    const Samples reference = samplesOf(readFile(raw));
    const Samples ours = decode(fixture.pipeline.get(), packets, kStereo, int(kLookahead));
    // Both drop the encoder's delay and end where the input ended.
    ASSERT_EQ(reference.size(), pcm.size());
    // Both lengths are asserted, not just expected, because the loop below indexes the two buffers
    // together and the script splits the joined data in the middle.
    ASSERT_EQ(ours.size(), pcm.size());
    size_t worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        worst = std::max<size_t>(worst, size_t(std::abs(int(ours[i]) - int(reference[i]))));
    }
    // One step of 16 bits is allowed, for two decoders may round the same value differently.
    EXPECT_LE(worst, 1u);

    // The decoded left channel lines up with the input: numpy finds the
    // correlation peak at lag 0.
    const std::string lag = pythonOutput(
        "import sys, numpy as np\n"
        "d = np.frombuffer(sys.stdin.buffer.read(), dtype='<i2').astype(np.float64)\n"
        "n = len(d) // 2\n"
        "a, b = d[:n][0::2], d[n:][0::2]\n"
        "c = np.correlate(b[2000:-2000], a[2000 - 300:-2000 + 300], mode='valid')\n"
        "print(300 - int(np.argmax(c)))\n",
        bytesOf(pcm) + bytesOf(ours));
    // The script gets input and output joined and takes the left channel of each half. It compares
    // 601 shifts, from -300 to 300, with index 300 as no shift. An encoder delay that was not
    // dropped would show up here as a shift of 120 samples.
    EXPECT_EQ(std::stoi(lag), 0);
}

TEST_F(OpusTest, DecoderTakesThePacketsOfAnOpusencFile) {
    port::testing::TempRoot root("opusenc");
    const std::string wav = root.path() + "/in.wav";
    const std::string file = root.path() + "/in.opus";
    tool("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=660:duration=1.5",
                             "-ac", "2", "-ar", "48000", wav});
    tool("/usr/bin/opusenc", {"--quiet", "--bitrate", "96", wav, file}, true);
    bool ok = false;
    const std::vector<OggPacket> ogg = oggPackets(readFile(file), &ok);
    ASSERT_TRUE(ok);
    // Two header packets come first, so more than three means that at least two audio packets
    // follow.
    ASSERT_GT(ogg.size(), 3u);
    ASSERT_EQ(ogg[0].bytes.substr(0, 8), "OpusHead");
    // An OpusHead packet keeps its pre-skip as a 16-bit little-endian number at byte 10. It is
    // taken from the file, since opusenc chooses its own value.
    const int preSkip = le16(ogg[0].bytes, 10);
    std::vector<Chunk> packets;
    // Timestamps mark the end of a packet, so the length is added before the packet is stamped.
    // The length is read from the packet itself and no frame size is assumed. The sum includes the
    // pre-skip samples, which the decoder drops on its own.
    int64_t position = 0;
    for (size_t i = 2; i < ogg.size(); ++i) {
        const std::string &p = ogg[i].bytes;
        position += opus_packet_get_nb_samples(reinterpret_cast<const unsigned char *>(p.data()), opus_int32(p.size()),
                                               48000);
        packets.push_back(Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(p.data()), uint32_t(p.size())),
                                position, false, OutputAudioFormat(), false, nullptr));
    }
    const Samples ours = decode(fixture.pipeline.get(), packets, kStereo, preSkip);
    const std::string raw = root.path() + "/opusdec.raw";
    tool("/usr/bin/opusdec", {"--quiet", "--rate", "48000", "--no-dither", file, raw}, true);
    const Samples reference = samplesOf(readFile(raw));
    // opusdec ends at the last granule position; the sink plays every
    // sample of the last packet.
    ASSERT_GE(ours.size(), reference.size());
    // 1.5 s at 48 kHz is 72000 samples per channel. The check before this one keeps the loop
    // inside our buffer, as it runs over the length of the reference.
    ASSERT_EQ(reference.size(), size_t(kStereo) * 72000);
    size_t worst = 0;
    // Only the common part is compared; what the sink plays past the reference's end is padding of
    // the last packet.
    for (size_t i = 0; i < reference.size(); ++i) {
        worst = std::max<size_t>(worst, size_t(std::abs(int(ours[i]) - int(reference[i]))));
    }
    EXPECT_LE(worst, 1u);
}

// Sender, decoder and recorder in a row. The start is the stream position just before the first
// sample, so the first packet of 20 ms is expected with the timestamp start + 960.
struct DecoderChain {
    DecoderChain(AudioPipeline *pipeline, uint64_t start) {
        head = std::make_shared<qzf::Sender<Chunk>>();
        decoder = qzf::connect(head, std::make_shared<OpusDecoderDataSink>(pipeline, kStereo, start));
        out = qzf::connect(decoder, std::make_shared<Recorder>());
    }
    // (samples per channel, timestamp) of each chunk pushed.
    std::vector<std::pair<size_t, int64_t>> pushed() const {
        std::vector<std::pair<size_t, int64_t>> p;
        // Each sample pair takes 4 bytes. The data is read without a check, so this relies on the
        // decoder putting out samples even for chunks that came in without any.
        for (const Chunk &c : dataChunks(*out)) p.emplace_back(c.data->size / 4, c.timestamp);
        return p;
    }
    std::shared_ptr<qzf::Sender<Chunk>> head;
    std::shared_ptr<OpusDecoderDataSink> decoder;
    std::shared_ptr<Recorder> out;
};

// One 20 ms stereo packet of a tone.
Chunk tonePacket(int64_t timestamp) {
    // Encoded once, at the first call, and shared by all later ones, so every caller gets the same
    // bytes and differs only in the timestamp. The quality manager must be registered by then, as
    // for any encoder.
    static const std::vector<Chunk> packets = [] {
        Samples pcm(2 * 960 * 4);
        // A square wave of 96 samples per period, 500 Hz at 48 kHz. Dividing the index by 2 gives
        // the left and right sample of a pair the same value.
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(8000 * ((i / 2) % 96 < 48 ? 1 : -1));
        EncoderChain chain;
        chain.head->push(pcmChunk(pcm, 0, pcm.size()));
        return dataChunks(*chain.out);
    }();
    // The second packet is used, so that the encoder's start-up is not part of the tone. The copy
    // is stamped and the shared packet keeps its own timestamp.
    Chunk c = packets[1];
    c.timestamp = timestamp;
    return c;
}

TEST_F(OpusTest, DecoderDropsThePreSkipConcealsGapsAndTrimsOverlaps) {
    const uint64_t start = 48000;
    DecoderChain chain(fixture.pipeline.get(), start);
    chain.head->push(tonePacket(start + 960));
    // 960 samples less the pre-skip of 120 leave 840, but the timestamp still marks the end of the
    // whole packet.
    EXPECT_EQ(chain.pushed(), (std::vector<std::pair<size_t, int64_t>>{{840, start + 960}}));
    EXPECT_TRUE(os().logged("Opus preskip discarding 120 samples", 3));

    // 2880 past the last with a packet of 960: two concealed frames of 960.
    chain.head->push(tonePacket(start + 960 + 2880));
    EXPECT_TRUE(os().logged("Performing PLC of 1920 samples", 3));
    EXPECT_EQ(chain.decoder->concealedAfterFirstPacket(), 1920u);
    EXPECT_EQ(chain.decoder->outputPosition(), start + 960 + 2880);

    // No packet and a gap of 1000: frames of 960, the second trimmed by 920.
    chain.out->clear();
    chain.head->push(Chunk(nullptr, int64_t(start + 3840 + 1000), false, OutputAudioFormat(), false, nullptr));
    // The timestamp of the trimmed chunk counts its whole frame, 3840 + 1920 = 5760, though the
    // stream was asked only up to 4840. Output timestamps therefore run ahead of the input's from
    // here on, which the expectations below include.
    EXPECT_EQ(chain.pushed(),
              (std::vector<std::pair<size_t, int64_t>>{{960, start + 3840 + 960}, {40, start + 3840 + 1920}}));
    EXPECT_TRUE(os().logged("Opus trimming 920 samples at the end", 3));

    // A packet of 960 only 480 past the last: its last 480 are trimmed.
    chain.out->clear();
    chain.head->push(tonePacket(start + 4840 + 480));
    EXPECT_EQ(chain.pushed(), (std::vector<std::pair<size_t, int64_t>>{{480, start + 5760 + 960}}));

    // Equal, older and unstamped chunks change nothing.
    chain.out->clear();
    chain.head->push(tonePacket(start + 5320));
    chain.head->push(tonePacket(start + 100));
    chain.head->push(tonePacket(Chunk::kNoTimestamp));
    EXPECT_TRUE(chain.pushed().empty());
    // The comparison is with the last input timestamp, 48000 + 5320 = 53320, and not with the
    // output's, which is already at 54720.
    EXPECT_TRUE(os().logged("Inconsistent timestamp 53320 following 53320", 2));
    EXPECT_TRUE(os().logged("Packet doesn't have a timestamp.  Ignoring it.", 1));
    // Only the samples kept are counted: the gap of 1000 adds 1000, not the 1920 that were made
    // for it. The three ignored chunks add nothing.
    EXPECT_EQ(chain.decoder->concealedSamples(), 1920u + 1000u);

    // A corrupt packet is concealed like a lost one.
    const uint8_t junk[] = {0xFF, 0xFF, 0xFF};
    chain.head->push(Chunk(Chunk::copyOf(junk, 3), int64_t(start + 5320 + 960), false, OutputAudioFormat(), false,
                           nullptr));
    EXPECT_TRUE(os().logged("Corrupt packet gives invalid number of samples per channel", 1));
    EXPECT_EQ(chain.pushed(), (std::vector<std::pair<size_t, int64_t>>{{960, start + 5760 + 960 + 960}}));
}

// Without a key, the value of the first record with that name. -1 means that none was sent, which
// lets a test tell a reported 0 from a missing report.
int64_t counter(TestOSInterface &os, const std::string &name, const std::string &key = "") {
    for (const MetricRecord &m : os.metricsNamed(name)) {
        if (key.empty()) return m.value;
    }
    return -1;
}

// Without a record the map is empty, and at() on it throws, so a missing report fails the test
// instead of reading as some default.
std::map<std::string, std::string> lastDimensions(TestOSInterface &os, const std::string &name) {
    const std::vector<MetricRecord> m = os.metricsNamed(name);
    return m.empty() ? std::map<std::string, std::string>() : m.back().dimensions;
}

TEST_F(OpusTest, ConcealmentRunsLandInTheirBuckets) {
    DecoderMetricsTracker tracker("OpusDecoderDataSink", "Opus", 200, 20, fixture.pipeline.get());
    // Lengths are in samples per channel, 48 to the millisecond. The good packet after each run
    // ends it; without it the two runs of 40 ms would be counted as one of 80.
    for (uint64_t runMs : {40, 40, 260}) {
        tracker.trackPLCBuckets(48000, true, runMs * 48);
        tracker.trackPLCBuckets(48000, false, 960);
    }
    tracker.maybeReportBucketMetrics(false);
    EXPECT_TRUE(os().metricsNamed("ConsecutiveMsDropped_QRN").empty()) << "not five minutes yet";
    tracker.maybeReportBucketMetrics(true);
    const auto buckets = lastDimensions(os(), "ConsecutiveMsDropped_QRN");
    EXPECT_EQ(buckets.at("Size_40"), "2");
    EXPECT_EQ(buckets.at("Size_200Plus"), "1");
    // Buckets are 20 ms wide up to 180, and runs from 200 ms share the last one. A bucket that saw
    // no run is still reported, as "0".
    for (int length = 20; length < 200; length += 20) {
        if (length != 40) EXPECT_EQ(buckets.at("Size_" + std::to_string(length)), "0") << length;
    }
    EXPECT_TRUE(buckets.count("msDuration"));
    EXPECT_TRUE(os().logged("PLC bucket counts for each bucket size were: 40ms:2 260ms:1 ", 3));
    // The longest run keeps its exact length, 12480 samples, even though its bucket only says 200
    // or more.
    EXPECT_EQ(tracker.longestRun(), 260u * 48);

    // Five minutes later on the boot-time clock the report goes by itself.
    os().clearMetrics();
    // The clocks stand still from here, so the first call surely comes too early and the second
    // comes 1 ms past the five minutes, 300000 ms.
    os().holdClocks();
    tracker.maybeReportBucketMetrics(false);
    EXPECT_TRUE(os().metricsNamed("ConsecutiveMsDropped_QRN").empty());
    os().moveClocks(std::chrono::milliseconds(300001));
    tracker.maybeReportBucketMetrics(false);
    // The earlier run of 260 ms is gone: a report starts the counts anew.
    EXPECT_EQ(lastDimensions(os(), "ConsecutiveMsDropped_QRN").at("Size_200Plus"), "0");
    EXPECT_TRUE(os().logged("PLC bucket counts for each bucket size were: None", 3));
}

TEST_F(OpusTest, StreamSummaryGoesOnceAndOnlyForAReceivedStreamOfTwoSeconds) {
    struct Case {
        bool localSource;
        ClientId client;
        int packets;
    };
    for (const Case c : {Case{false, ClientId::AudioPlayer, 150}, Case{false, ClientId::ZELT, 150},
                         Case{true, ClientId::AudioPlayer, 150}, Case{false, ClientId::AudioPlayer, 50}}) {
        TestPipeline::Settings settings;
        settings.localDeviceSource = c.localSource;
        settings.client = c.client;
        PipelineFixture local(settings);
        Vp::set(Vp::maqm, std::make_shared<AdaptiveQualityManager>());
        {
            // The chain lives in its own block, so the sink is destroyed before the metrics are
            // read and a second summary sent on destruction would be found.
            DecoderChain chain(local.pipeline.get(), 0);
            for (int i = 0; i < c.packets; ++i) {
                // Packets 5, 15 up to 145 are left out, 15 of 150. Each loss stands alone and
                // shows only through the next packet's timestamp. The last packet is always sent,
                // so no loss is left open at the end.
                if (i % 10 == 5) continue;  // every tenth packet lost
                chain.head->push(tonePacket(960 * (i + 1)));
            }
            chain.head->pushEos();
        }
        TestOSInterface &os = local.os();
        const std::string suffix = c.client == ClientId::ZELT ? "" : "_QRN";
        const std::vector<std::map<std::string, std::string>> sent = local.pipeline->systemMetricsToSource();
        EXPECT_EQ(os.metricsNamed("ConsecutiveMsDropped" + suffix).size(), 1u) << "the forced bucket report";
        // 50 packets are 1000 ms. The bucket report checked above is still sent for such a short
        // stream; only the summary is held back.
        if (c.packets < 100) {
            EXPECT_TRUE(sent.empty()) << "under two seconds";
            EXPECT_TRUE(os.metricsNamed("OpusMillisecondsDroppedPerHour_QRN").empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << "once, at the end and not again when the sink goes";
        EXPECT_EQ(sent[0].at("decoderType"), "Opus");
        EXPECT_EQ(sent[0].at("numChannels"), "2");
        // The track's length counts the concealed time twice (the output
        // position already holds it): 3000 ms of positions and 300 concealed.
        EXPECT_EQ(sent[0].at("trackDuration"), "3300");
        if (c.localSource) {
            // The three fields are the ones checked above. A local source gets no figures on loss,
            // though the same packets were missing.
            EXPECT_EQ(sent[0].size(), 3u);
            EXPECT_TRUE(os.metricsNamed("OpusMillisecondsDroppedPerHour_QRN").empty());
            continue;
        }
        // 15 lost packets of 20 ms: 300 ms of the 3300, 327272 ms per hour.
        EXPECT_EQ(sent[0].at("MillisecondsDroppedPerHour"), "327272");
        EXPECT_EQ(sent[0].at("MaxConsecutivePacketLoss"), "20");
        ASSERT_EQ(os.metricsNamed("OpusMillisecondsDroppedPerHour" + suffix).size(), 1u);
        EXPECT_EQ(counter(os, "OpusMillisecondsDroppedPerHour" + suffix), 327272);
        // The first packet arrives, so no loss falls before the start of the track and the figure
        // after the start equals the total. The 0 is a real report, since a missing one would give
        // -1.
        EXPECT_EQ(counter(os, "OpusMillisecondsDroppedBeforeTrackStart" + suffix), 0);
        EXPECT_EQ(counter(os, "OpusMillisecondsDroppedPerHourAfterTrackStart" + suffix), 327272);
        const auto dims = lastDimensions(os, "OpusMillisecondsDroppedPerHour" + suffix);
        EXPECT_EQ(dims.at("ClientId"), std::to_string(int(c.client)));
        EXPECT_EQ(dims.at("trackDuration"), "3300");
        EXPECT_EQ(dims.at("trimmedTrackDuration"), "3300");
    }
}

TEST_F(OpusTest, ASingletonReportsNothingAndADropoutDropsEverything) {
    auto cluster = std::make_shared<DeviceCluster>(ClusterType::Singleton, DeviceSet(), DeviceSet());
    TestPipeline::Settings settings;
    settings.cluster = cluster;
    PipelineFixture singleton(settings);
    // Asserted first, because the empty results below would mean little if the pipeline did not
    // count as a singleton.
    ASSERT_TRUE(singleton.pipeline->isPlayingSingleton());
    {
        DecoderChain chain(singleton.pipeline.get(), 0);
        // 150 packets are 3 s, more than the two seconds a summary needs, so the length of the
        // stream is not what keeps the metrics away.
        for (int i = 0; i < 150; ++i) chain.head->push(tonePacket(960 * (i + 1)));
        chain.head->pushEos();
    }
    EXPECT_TRUE(singleton.pipeline->systemMetricsToSource().empty());
    EXPECT_TRUE(singleton.os().metricsNamed("ConsecutiveMsDropped_QRN").empty());
    EXPECT_EQ(singleton.pipeline->dropoutUpdates().size(), 150u) << "the dropout tracker hears of every packet";
}

}  // namespace
}  // namespace test
}  // namespace Oxad
