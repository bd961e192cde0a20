// The small sinks: Ogg pages, WAV and RF64 headers as ffprobe and
// sndfile-info read them, the bitrate extractor on MP3 and Ogg files made by
// ffmpeg, the channel isolator, leading silence and the low-pass gain
// filter against scipy.signal.
#include <cmath>

#include "CodecTestSupport.h"
#include "oxad/AudioFilterGainDataSink.h"
#include "oxad/BitrateExtractorDataSink.h"
#include "oxad/ChannelIsolatorDataSink.h"
#include "oxad/LeadingSilenceDataSink.h"
#include "oxad/OggEncapsulator.h"
#include "oxad/WAVDataSink.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace test {
namespace {

// Wires one element between a sender and a recorder, so a test pushes chunks in at `head` and
// reads what left the element from `out`. `element` stays reachable for checks on the sink's own
// state, such as a learnt bit rate or a packet count.
template <typename Element>
struct Chain {
    explicit Chain(std::shared_ptr<Element> made) {
        head = std::make_shared<qzf::Sender<Chunk>>();
        // `connect` hands back the downstream side with its own type, which is why the result can
        // be stored as `Element` and then serve as the upstream of the recorder.
        element = qzf::connect(head, std::move(made));
        out = qzf::connect(element, std::make_shared<Recorder>());
    }
    std::shared_ptr<qzf::Sender<Chunk>> head;
    std::shared_ptr<Element> element;
    std::shared_ptr<Recorder> out;
};

// Builds the element in place from the given arguments and wires it up. The argument types are
// deduced from the call, so a plain literal travels as an int; callers cast, as in `uint8_t(2)`,
// to hand the constructor the type they mean.
template <typename Element, typename... Args>
Chain<Element> chainOf(Args &&...args) {
    return Chain<Element>(std::make_shared<Element>(std::forward<Args>(args)...));
}

// One chunk holding all of `samples`, interleaved, with a PCM format attached. The format only
// labels the chunk: the bytes remain 16-bit samples whatever `format` says.
Chunk pcmWithFormat(const Samples &samples, uint64_t layout, OxadSampleFormat format = kSampleFormatS16,
                    uint32_t rate = 48000) {
    Chunk c = pcmChunk(samples, 0, samples.size());
    c.hasFormat = true;
    c.format.encoding = Output::PCM;
    c.format.sampleRate = rate;
    c.format.sampleFormat = format;
    c.format.channelLayout = layout;
    return c;
}

class SinksTest : public ::testing::Test {
protected:
    TestOSInterface &os() { return fixture.os(); }
    PipelineFixture fixture;
};

// Follows the stream from the first push to its end: the headers must leave at once, the data only
// when its page is complete or the stream ends. The pages are then joined and parsed back into
// packets, so the checks hold for what a reader would see.
TEST_F(SinksTest, OggOpusHeadersComeFirstEachOnItsPage) {
    auto chain = chainOf<OggOpusEncapsulator>(7, uint8_t(2), uint16_t(312), 44100u, std::string(16, 'v'));
    chain.head->push(bytesChunk(100, 960, 0x11));
    const std::vector<Chunk> pages = dataChunks(*chain.out);
    ASSERT_EQ(pages.size(), 2u) << "the two header pages; the data waits for its page";
    chain.head->push(bytesChunk(100, Chunk::kNoTimestamp, 0x22));
    // The end of the stream releases the page that still holds the two data packets; without it
    // only the headers could be parsed below.
    chain.head->pushEos();
    EXPECT_TRUE(endedOnce(*chain.out));
    for (const Chunk &page : dataChunks(*chain.out)) {
        EXPECT_FALSE(page.hasFormat);
        EXPECT_EQ(page.timestamp, Chunk::kNoTimestamp);
    }
    bool ok = false;
    const std::vector<OggPacket> packets = oggPackets(joined(dataChunks(*chain.out)), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(packets.size(), 4u);
    const std::string &head = packets[0].bytes;
    // The fields checked below fill the packet exactly: 8 bytes of magic, 1 version, 1 channel
    // count, 2 for the 312, 4 for the rate, 2 gain and 1 mapping make 19.
    ASSERT_EQ(head.size(), 19u);
    EXPECT_EQ(head.substr(0, 8), "OpusHead");
    EXPECT_EQ(head[8], 1);
    EXPECT_EQ(head[9], 2);
    EXPECT_EQ(le16(head, 10), 312);
    EXPECT_EQ(le32(head, 12), 44100u);
    EXPECT_EQ(le16(head, 16), 0);
    EXPECT_EQ(head[18], 0);
    EXPECT_TRUE(packets[0].bos);
    const std::string &tags = packets[1].bytes;
    // 8 bytes of magic, a 4-byte vendor length, the 16 vendor bytes and a 4-byte comment count of
    // zero make 32.
    EXPECT_EQ(tags.size(), 32u) << "a 16-byte vendor";
    EXPECT_EQ(tags.substr(0, 8), "OpusTags");
    EXPECT_EQ(le32(tags, 8), 16u);
    EXPECT_EQ(tags.substr(12, 16), std::string(16, 'v'));
    EXPECT_EQ(le32(tags, 28), 0u);
    EXPECT_EQ(packets[2].bytes, std::string(100, '\x11'));
    EXPECT_FALSE(packets[2].bos);
    EXPECT_EQ(packets[3].granule, 0) << "no timestamp, granule 0";

    // Pages of the headers stand alone: a second page starts with the data.
    EXPECT_EQ(dataChunks(*chain.out)[0].data->size, 28u + 19u);
}

// An Opus stream that ends without data still yields both headers, while the plain encapsulator
// adds none of its own, so its first data packet carries the beginning-of-stream mark.
TEST_F(SinksTest, OggStreamsWithoutDataAndPlainOggPackets) {
    auto empty = chainOf<OggOpusEncapsulator>(8, uint8_t(1), uint16_t(0), 48000u, std::string("v"));
    empty.head->pushEos();
    bool ok = false;
    std::vector<OggPacket> packets = oggPackets(joined(dataChunks(*empty.out)), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(packets.size(), 2u) << "both headers, nothing else";

    auto plain = chainOf<OggEncapsulator>(9);
    plain.head->push(bytesChunk(10, 480, 1));
    plain.head->push(bytesChunk(10, 960, 2));
    plain.head->pushEos();
    packets = oggPackets(joined(dataChunks(*plain.out)), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_TRUE(packets[0].bos) << "the stream's first packet is data";
    EXPECT_EQ(packets[1].granule, 960);
    EXPECT_EQ(plain.element->packetCount(), 2);

    // A channel count of zero is refused in the constructor, after logging, so no element with
    // that count can be put in a chain.
    EXPECT_THROW(OggOpusEncapsulator(1, 0, 0, 48000, "v"), std::runtime_error);
    EXPECT_TRUE(os().logged("OggOpusEncapsulator:Constructor:channelCount must not be 0", 1));
}

// Lets two independent readers judge each header and then decodes the file back. The exact round
// trip also shows that the placeholder lengths in the header do not make the decoder cut or pad
// the audio.
TEST_F(SinksTest, WavAndRf64HeadersAsFfprobeAndSndfileReadThem) {
    port::testing::TempRoot root("wav");
    const Samples tone = ffmpegPcm("sine=frequency=1000:duration=0.5", 2);
    for (bool rf64 : {false, true}) {
        auto chain = chainOf<WAVDataSink>(rf64);
        chain.head->push(pcmChunk(tone, 0, 100));  // before any format: dropped
        EXPECT_TRUE(os().logged("can't push header without chunk's format", 2));
        chain.head->push(pcmWithFormat(tone, kChannelLayoutStereo));
        chain.head->pushEos();
        const std::string bytes = joined(dataChunks(*chain.out));
        // The first 100 samples must not be counted here: they came before any format and were
        // dropped. What remains is one header, 80 or 44 bytes, and two bytes for each sample of
        // the tone.
        ASSERT_EQ(bytes.size(), (rf64 ? 80u : 44u) + tone.size() * 2);
        const std::string file = root.path() + (rf64 ? "/tone.rf64.wav" : "/tone.wav");
        writeFile(file, bytes);
        const std::string probe = tool("/usr/bin/ffprobe", {"-v", "error", "-show_entries",
                                                            "stream=codec_name,sample_rate,channels", "-of",
                                                            "default=nw=1", file});
        EXPECT_NE(probe.find("codec_name=pcm_s16le"), std::string::npos) << probe;
        EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
        EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
        const std::string info = tool("/usr/bin/sndfile-info", {file}, true);
        EXPECT_NE(info.find(rf64 ? "RF64" : "RIFF"), std::string::npos) << info;
        EXPECT_NE(info.find("Sample Rate : 48000"), std::string::npos) << info;
        EXPECT_NE(info.find("Channels    : 2"), std::string::npos) << info;
        // 48000 frames a second, each of 2 channels times 2 bytes, give 192000 bytes a second and
        // a block of 4.
        EXPECT_NE(info.find("Bytes/sec     : 192000"), std::string::npos) << info;
        EXPECT_NE(info.find("Block Align   : 4"), std::string::npos) << info;
        // The samples come back as they went in.
        const Samples back = samplesOf(tool("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-i", file, "-f",
                                                                "s16le", "-"}));
        EXPECT_EQ(back, tone) << (rf64 ? "RF64" : "WAV");
    }
}

// Checks the raw header bytes. `header` is given a format but no length, so the size fields have
// to be fixed, very large values, and these must still agree with each other.
TEST_F(SinksTest, HeaderFieldsOfEachSampleFormat) {
    OutputAudioFormat f;
    f.sampleRate = 44100;
    f.channelLayout = kChannelLayoutStereo;
    f.sampleFormat = kSampleFormatFlt;
    std::vector<uint8_t> h = WAVDataSink::header(f, false);
    ASSERT_EQ(h.size(), 44u);
    const std::string s(h.begin(), h.end());
    EXPECT_EQ(le16(s, 20), 3) << "float";
    // The RIFF size counts everything after its own first 8 bytes, so it exceeds the data size by
    // 44 - 8 = 36: 0xFFFFFFF7 - 0xFFFFFFD3 = 0x24.
    EXPECT_EQ(le32(s, 4), 0xFFFFFFF7u);
    EXPECT_EQ(le32(s, 40), 0xFFFFFFD3u);
    EXPECT_EQ(le16(s, 34), 32);
    f.sampleFormat = kSampleFormatS16;
    h = WAVDataSink::header(f, true);
    ASSERT_EQ(h.size(), 80u);
    const std::string r(h.begin(), h.end());
    // Joins two little-endian 32-bit words, the low one first.
    auto le64 = [&](size_t at) { return uint64_t(le32(r, at)) | uint64_t(le32(r, at + 4)) << 32; };
    // The three 64-bit sizes depend on each other. The sample count 0x007FFFFFFFFFFFFF times 4
    // bytes a frame is the data size 0x01FFFFFFFFFFFFFC, and adding the 80 - 8 = 72 header bytes
    // gives the file size 0x0200000000000044. Changing one means changing the others.
    EXPECT_EQ(le64(36), 0x007FFFFFFFFFFFFFULL);
    EXPECT_EQ(le64(28), 0x01FFFFFFFFFFFFFCULL);
    EXPECT_EQ(le64(20), 0x0200000000000044ULL);
    // The format fields sit 36 bytes later than in the short header, behind the block with the
    // 64-bit sizes: the format tag moves from 20 to 56 and the byte rate from 28 to 64. The rate
    // is 44100 * 4 = 176400.
    EXPECT_EQ(le16(r, 56), 1);
    EXPECT_EQ(le32(r, 64), 176400u);
}

// Two chunks go in and three come out: zeros as long as the matching WAV header, then the data as
// it was. The second push must not bring more silence.
TEST_F(SinksTest, LeadingSilenceIsTheHeaderSizeOnce) {
    for (bool rf64 : {false, true}) {
        auto chain = chainOf<LeadingSilenceDataSink>(rf64);
        chain.head->push(bytesChunk(10, 0, 7));
        chain.head->push(bytesChunk(10, 0, 7));
        const std::vector<Chunk> out = dataChunks(*chain.out);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(bytesOf(out[0]), Bytes(rf64 ? 80 : 44, 0));
        EXPECT_EQ(bytesOf(out[1]), Bytes(10, 7));
    }
}

// The bit rate the extractor learns from a file cut into 4096-byte chunks.
uint32_t learnt(const std::shared_ptr<AudioPipeline::Fork> &fork, const std::string &file) {
    auto chain = chainOf<BitrateExtractorDataSink>(fork);
    for (size_t at = 0; at < file.size(); at += 4096) {
        const std::string part = file.substr(at, 4096);
        chain.head->push(Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(part.data()), uint32_t(part.size())),
                               -1, false, OutputAudioFormat(), false, nullptr));
        // Stops feeding as soon as a rate is known, so the output may be only the first part of
        // the file; the comparison below therefore takes a prefix of the same length.
        if (chain.element->bitrate() != 0) break;
    }
    EXPECT_EQ(joined(dataChunks(*chain.out)), file.substr(0, joined(dataChunks(*chain.out)).size()))
        << "passed through unchanged";
    return chain.element->bitrate();
}

// The expected values are kilobits times 1024, not 1000: 128 becomes 131072, although ffmpeg
// itself takes 128k as 128000.
TEST_F(SinksTest, BitrateOfMp3AndOggFilesFromFfmpeg) {
    port::testing::TempRoot root("bitrate");
    const std::vector<std::pair<std::string, uint32_t>> mp3s = {{"128k", 128}, {"64k", 64}, {"320k", 320}};
    for (const auto &c : mp3s) {
        const std::string file = root.path() + "/tone" + c.first + ".mp3";
        // Without the Xing frame and the ID3v2 tag the file begins directly with an ordinary audio
        // frame, so the first header found carries the requested bit rate.
        tool("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=duration=1", "-ar",
                                 "44100", "-b:a", c.first, "-write_xing", "0", "-id3v2_version", "0", file});
        EXPECT_EQ(learnt(fixture.fork, readFile(file)), c.second * 1024) << c.first;
    }
    EXPECT_TRUE(os().logged("BitrateExtractorDataSink:extractBitrate:extractedBitrate=131072", 3));
    // MPEG-2 layer III (22.05 kHz): the other table.
    const std::string lsf = root.path() + "/lsf.mp3";
    tool("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=duration=1", "-ar", "22050",
                             "-b:a", "32k", "-write_xing", "0", "-id3v2_version", "0", lsf});
    EXPECT_EQ(learnt(fixture.fork, readFile(lsf)), 32u * 1024);

    // An Ogg fork's bit rate is fixed without looking.
    const std::string ogg = root.path() + "/tone.ogg";
    tool("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libopus",
                             ogg});
    // The MIME type belongs to the fork that all extractors in this test share, so it is set only
    // after the MP3 cases and before the Ogg extractor runs.
    fixture.pipeline->onOutputMimeType(0, "audio/ogg");
    EXPECT_EQ(learnt(fixture.fork, readFile(ogg)), BitrateExtractorDataSink::kOggBitrate);
}

// First the fallback: chunks without a usable header are counted, and the tenth of at least three
// bytes settles on the default rate. Then the header scan is called directly on small byte arrays.
TEST_F(SinksTest, BitrateExtractorCountsOnlyChunksOfThreeBytesAndMore) {
    fixture.pipeline->onOutputMimeType(0, "audio/mpeg");
    auto chain = chainOf<BitrateExtractorDataSink>(fixture.fork);
    // If these 20 two-byte chunks counted, the default would already be set here and the next
    // check would fail.
    for (int i = 0; i < 20; ++i) chain.head->push(bytesChunk(2, -1, 0xFF));
    EXPECT_EQ(chain.element->bitrate(), 0u);
    for (int i = 0; i < 9; ++i) chain.head->push(bytesChunk(3, -1, 0x00));
    EXPECT_EQ(chain.element->bitrate(), 0u);
    chain.head->push(bytesChunk(3, -1, 0x00));
    EXPECT_EQ(chain.element->bitrate(), BitrateExtractorDataSink::kDefaultBitrate);
    // 20 + 9 + 1: chunks too short to count are still forwarded.
    EXPECT_EQ(dataChunks(*chain.out).size(), 30u);

    const uint8_t header[] = {0x00, 0xFF, 0xFB, 0x90, 0x64};
    // The header starts at index 1 and needs four bytes, so a size of 5 just holds it and a size
    // of 4 does not. The upper half of 0x90 is bit rate index 9, which is 128 in the MPEG-1 layer
    // III table.
    EXPECT_EQ(BitrateExtractorDataSink::scanMp3Kbps(header, sizeof header), 128u);
    EXPECT_EQ(BitrateExtractorDataSink::scanMp3Kbps(header, 4), 0u) << "a header that does not fit";
    // The version bits in 0xE3 say MPEG 2.5, which the scan does not report a rate for.
    const uint8_t mpeg25[] = {0xFF, 0xE3, 0x90, 0x00};
    EXPECT_EQ(BitrateExtractorDataSink::scanMp3Kbps(mpeg25, 4), 0u);
    // Two headers in a row: the first has bit rate index 0, which names no rate, the second has
    // index 5, which is 64.
    const uint8_t freeFormat[] = {0xFF, 0xFB, 0x00, 0x00, 0xFF, 0xFB, 0x50, 0x00};
    EXPECT_EQ(BitrateExtractorDataSink::scanMp3Kbps(freeFormat, 8), 64u) << "the search goes on past index 0";
}

TEST_F(SinksTest, ChannelIsolatorKeepsOneChannelTwice) {
    struct Case {
        uint8_t channels;
        uint8_t channel;
        Samples in;
        Samples out;
    };
    // With channels 2 and channel 1, the frame (10, 11) becomes (11, 11). With six channels each
    // frame shrinks to one pair, so 12 samples become 4. An incomplete last frame is dropped, as
    // the 20 in the three-sample case.
    const std::vector<Case> cases = {
        {2, 1, {10, 11, 20, 21}, {11, 11, 21, 21}},
        {2, 0, {10, 11, 20, 21}, {10, 10, 20, 20}},
        {6, 2, {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15}, {2, 2, 12, 12}},
        {2, 2, {10, 11, 20, 21}, {10, 11, 20, 21}},        // no such channel: untouched
        {2, 0, {10, 11, 20}, {10, 10}},                    // a partial frame never writes past the end
        {1, 0, {7, 8, 9}, {7, 7, 8, 8, 9, 9}},             // mono doubles into a new buffer
        {0, 0, {1, 2}, {1, 2}},
    };
    for (const Case &c : cases) {
        auto chain = chainOf<ChannelIsolatorDataSink>(c.channels, c.channel);
        chain.head->push(pcmChunk(c.in, 0, c.in.size(), 960));
        const std::vector<Chunk> out = dataChunks(*chain.out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(samplesOf(joined(out)), c.out) << int(c.channels) << "/" << int(c.channel);
        EXPECT_EQ(out[0].timestamp, 960);
    }
    EXPECT_TRUE(os().logged("ChannelIsolatorDataSink:ChannelIsolatorDataSink:numChannels=6,channel=2", 3));
    auto chain = chainOf<ChannelIsolatorDataSink>(uint8_t(2), uint8_t(0));
    chain.head->push(Chunk(nullptr, 0, false, OutputAudioFormat(), false, nullptr));
    EXPECT_EQ(dataChunks(*chain.out).size(), 1u) << "a chunk without data passes";
}

// The limit is the current size, not the six bytes first copied: after shrinking to 4, asking for
// 5 throws and leaves the size at 4.
TEST_F(SinksTest, ShrinkNeverGrows) {
    auto data = Chunk::copyOf(reinterpret_cast<const uint8_t *>("abcdef"), 6);
    data->shrink(4);
    EXPECT_EQ(data->size, 4u);
    EXPECT_THROW(data->shrink(5), std::runtime_error);
    EXPECT_EQ(data->size, 4u);
}

TEST_F(SinksTest, GainFilterMatchesScipyAcrossChunks) {
    // Two channels: a 1 kHz tone on the left, a 100 Hz tone on the right, in
    // chunks of odd sizes so the state runs across them.
    Samples pcm(2 * 9600);
    // 9600 frames are 0.2 s at 48 kHz. Different tones on the two sides would expose filter state
    // shared between channels.
    for (size_t f = 0; f < 9600; ++f) {
        pcm[2 * f] = int16_t(std::lround(8000 * std::sin(2 * M_PI * 1000 * double(f) / 48000)));
        pcm[2 * f + 1] = int16_t(std::lround(3000 * std::sin(2 * M_PI * 100 * double(f) / 48000)));
    }
    auto chain = chainOf<AudioFilterGainDataSink>(2u);
    // A step is 333 whole frames, or 666 samples, so no frame is split. 28 such chunks leave a
    // last one of 276 frames.
    for (size_t at = 0, step = 2 * 333; at < pcm.size(); at += step) {
        chain.head->push(pcmChunk(pcm, at, std::min(step, pcm.size() - at)));
    }
    const Samples ours = samplesOf(joined(dataChunks(*chain.out)));
    ASSERT_EQ(ours.size(), pcm.size());
    const float *c = AudioFilterGainDataSink::kCoefficients;
    std::ostringstream script;
    // The default of six significant digits would round the coefficients in the script and shift
    // the reference.
    script.precision(12);
    // The sink's feedback coefficients are added, while scipy subtracts its own, hence the minus
    // signs on `c[0]` and `c[1]`. `b + a` joins the Python lists into one six-value section, and
    // listing it twice runs the same section two times in series. Scaling, rounding and clipping
    // come last.
    script << "import sys, numpy as np, scipy.signal as ss\n"
           << "x = np.frombuffer(sys.stdin.buffer.read(), dtype='<i2').reshape(-1, 2).astype(np.float64) / 32768\n"
           << "b = [" << c[2] << ", " << c[3] << ", " << c[4] << "]\n"
           << "a = [1, " << -c[0] << ", " << -c[1] << "]\n"
           << "sos = np.array([b + a, b + a])\n"
           << "y = ss.sosfilt(sos, x, axis=0) * " << AudioFilterGainDataSink::kGain << " * 32768\n"
           << "y = np.clip(np.round(y), -32768, 32767).astype('<i2')\n"
           << "sys.stdout.buffer.write(y.tobytes())\n";
    const Samples reference = samplesOf(pythonOutput(script.str(), bytesOf(pcm)));
    ASSERT_EQ(reference.size(), ours.size());
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(reference[i])));
    EXPECT_LE(worst, 2) << "single against double precision";
    // The 1 kHz tone is some 56 dB down before the gain; 100 Hz passes.
    double left = 0, right = 0;
    // Looks only at the second half, once the filter's start-up has died away; the peaks then show
    // the steady level.
    for (size_t f = 4800; f < 9600; ++f) {
        left = std::max(left, std::fabs(double(ours[2 * f])));
        right = std::max(right, std::fabs(double(ours[2 * f + 1])));
    }
    // The bound allows 50 dB of loss: 8000 * 10^-2.5 is about 25, times the gain. The right side
    // must keep at least 80 percent of its amplified peak.
    EXPECT_LT(left, 8000 * AudioFilterGainDataSink::kGain * std::pow(10, -50.0 / 20));
    EXPECT_GT(right, 3000 * AudioFilterGainDataSink::kGain * 0.8);
}

// A constant input passes a low-pass, so the gain alone decides the final level. It must stop at
// 32767; a wrap past the top of the 16-bit range would come out negative.
TEST_F(SinksTest, GainFilterSaturatesHalfScale) {
    auto chain = chainOf<AudioFilterGainDataSink>(1u);
    const Samples half(48000, 16384);
    chain.head->push(pcmChunk(half, 0, half.size()));
    const Samples out = samplesOf(joined(dataChunks(*chain.out)));
    EXPECT_EQ(out.back(), 32767);
    EXPECT_LT(out.front(), 100) << "the low-pass starts from rest";
    // Zero channels with 5 bytes, which is not even a whole number of samples: the chunk must
    // still come out.
    auto odd = chainOf<AudioFilterGainDataSink>(0u);
    odd.head->push(bytesChunk(5));
    EXPECT_EQ(dataChunks(*odd.out).size(), 1u) << "no channels: nothing filtered, nothing lost";
}

}  // namespace
}  // namespace test
}  // namespace Oxad
