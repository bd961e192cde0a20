// The codec layer of the encoder chains and the muxer: FIFO regrouping
// with timestamps, the encoder inside a chunk chain (its Ogg output read by
// ffprobe and ffmpeg), its refusals, the chunk adapters' checks, and the
// container the muxer picks per codec, each output read back by ffprobe.
#include "TranscodeTestSupport.h"
#include "ffmpeg/Ffmpeg.h"
#include "oxad/CodecAdapters.h"
#include "oxad/DemuxedDataSource.h"
#include "oxad/MuxerDataSink.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace Oxad {
namespace test {
namespace {

using FramePtr = std::shared_ptr<ffmpeg::Frame>;

// The texts of the thrown errors, without the category's message that
// std::system_error appends.
std::vector<std::string> texts(const std::vector<std::string> &errors) {
    std::vector<std::string> out;
    for (const std::string &e : errors) out.push_back(e.substr(0, e.find(": Invalid argument")));
    return out;
}

std::shared_ptr<ffmpeg::Frame> stereoFrame(int samples, int64_t pts, int rate = 48000) {
    auto frame = std::make_shared<ffmpeg::Frame>(AV_SAMPLE_FMT_S16, kChannelLayoutStereo, rate, samples);
    auto *s = reinterpret_cast<int16_t *>(frame->frame->data[0]);
    for (int i = 0; i < samples * 2; ++i) s[i] = int16_t(i);
    frame->frame->pts = pts;
    return frame;
}

TEST(FifoTest, RegroupsFramesKeepingTimestamps) {
    ffmpeg::impl::Fifo fifo;
    EXPECT_THROW(fifo.read(1, 1), std::system_error);
    EXPECT_EQ(480, fifo.write(stereoFrame(480, 1000).get()));
    EXPECT_EQ(nullptr, fifo.read(960, 960));
    fifo.write(stereoFrame(480, 1480).get());
    FramePtr out = fifo.read(960, 960);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(960, out->frame->nb_samples);
    EXPECT_EQ(1000, out->frame->pts);
    // The short last frame: what is left, at the next position.
    fifo.write(stereoFrame(100, 2440).get());
    out = fifo.read(1, 960);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(100, out->frame->nb_samples);
    EXPECT_EQ(2440, out->frame->pts);
    // Without a pts the position stays unknown.
    ffmpeg::impl::Fifo unknown;
    unknown.write(stereoFrame(300, AV_NOPTS_VALUE).get());
    EXPECT_EQ(AV_NOPTS_VALUE, unknown.read(100, 100)->frame->pts);
    EXPECT_EQ(AV_NOPTS_VALUE, unknown.read(100, 100)->frame->pts);
    try {
        ffmpeg::impl::Fifo empty;
        empty.read(1, 1);
    } catch (const std::system_error &e) {
        EXPECT_EQ(22, e.code().value());
        EXPECT_EQ(0u, std::string(e.what()).rfind("null av fifo!", 0)) << e.what();
    }
}

OutputAudioFormat pcm(uint32_t rate, uint64_t layout = kChannelLayoutStereo, OxadSampleFormat f = kSampleFormatS16) {
    OutputAudioFormat out;
    out.encoding = Output::PCM;
    out.sampleRate = rate;
    out.sampleFormat = f;
    out.channelLayout = layout;
    return out;
}

// chunks | ChunkToFrame | libopus | PacketToChunk | MuxerDataSink: Opus
// goes to the first preferred container that takes it, a fragmented MP4
// (header first, no trailer), which ffprobe reads as 48 kHz stereo Opus
// holding all of the PCM.
TEST(EncoderChainTest, OpusFromPcmChunksInFragmentedMp4) {
    PipelineFixture fixture;
    port::testing::TempRoot root{"encchain"};
    const Samples pcmIn = ffmpegPcm("sine=frequency=440:duration=1", 2);
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    auto muxer = head | ChunkToFrame() | ffmpeg::Encoder{"libopus"} | PacketToChunk() | MuxerDataSink();
    auto out = qzf::connect(muxer, std::make_shared<Collector>());
    const size_t chunkSamples = 480;
    for (size_t at = 0; at < pcmIn.size() / 2; at += chunkSamples) {
        const size_t n = std::min(chunkSamples, pcmIn.size() / 2 - at);
        head->push(Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(pcmIn.data() + at * 2), uint32_t(n * 4)),
                         int64_t(at), true, pcm(48000), false, nullptr));
    }
    head->pushEos();
    ASSERT_EQ(1, out->eosCount());
    EXPECT_EQ("mp4", muxer->muxerName());
    EXPECT_EQ("ftyp", out->items().front().bytes.substr(4, 4));
    const std::string file = root.path() + "/chain.mp4";
    writeFile(file, out->bytes());
    EXPECT_EQ("opus", probeStream(file, "codec_name"));
    EXPECT_EQ("48000", probeStream(file, "sample_rate"));
    EXPECT_EQ("2", probeStream(file, "channels"));
    const size_t decoded = ffmpegDecode(file).size() / 2;
    EXPECT_GE(decoded, pcmIn.size() / 2);
    EXPECT_LT(decoded, pcmIn.size() / 2 + 960 + 312);
}

// The encoder's refusals become stream errors: an unknown encoder at
// construction, a frame at another rate, an empty frame pointer.
TEST(EncoderChainTest, RefusalsBecomeStreamErrors) {
    EXPECT_THROW(ffmpeg::impl::Encoder("no-such-encoder"), std::system_error);
    auto head = std::make_shared<qzf::Sender<FramePtr>>();
    auto encoder = qzf::connect(head, std::make_shared<ffmpeg::impl::Encoder>("flac"));
    struct PacketCounter : qzf::Receiver<std::shared_ptr<ffmpeg::Packet>> {
        ~PacketCounter() override { leaveSenders(); }
        const void *typeId() const override { return this; }
        // The encoder's last word may be a packet of side data only.
        void onData(std::shared_ptr<ffmpeg::Packet> p) override { packets += p->packet->size > 0; }
        void onEos() override { ++eos; }
        void onError(std::exception_ptr e) override {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception &x) {
                errors.push_back(x.what());
            }
        }
        int packets = 0, eos = 0;
        std::vector<std::string> errors;
    };
    auto counter = qzf::connect(encoder, std::make_shared<PacketCounter>());
    head->push(stereoFrame(4608, 0, 44100));
    head->push(stereoFrame(4608, 4608, 48000));
    head->push(nullptr);
    head->push(stereoFrame(100, 4608, 44100));
    head->pushEos();
    EXPECT_EQ(std::vector<std::string>({"unexpected sample rate!", "null input frame!"}), texts(counter->errors));
    // One whole frame, then the short last one of 100 samples.
    EXPECT_EQ(2, counter->packets);
    EXPECT_EQ(1, counter->eos);
}

TEST(ChunkAdaptersTest, ChunkToFrameChecksItsInput) {
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    auto toFrame = qzf::connect(head, std::make_shared<impl::ChunkToFrame>());
    struct Frames : qzf::Receiver<FramePtr> {
        ~Frames() override { leaveSenders(); }
        const void *typeId() const override { return this; }
        void onData(FramePtr f) override { frames.push_back(f); }
        void onEos() override {}
        void onError(std::exception_ptr e) override {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception &x) {
                errors.push_back(x.what());
            }
        }
        std::vector<FramePtr> frames;
        std::vector<std::string> errors;
    };
    auto frames = qzf::connect(toFrame, std::make_shared<Frames>());
    const Bytes bytes(1200, 3);
    auto chunk = [&](int64_t ts, OutputAudioFormat f) {
        return Chunk(Chunk::copyOf(bytes.data(), uint32_t(bytes.size())), ts, true, f, false, nullptr);
    };
    OutputAudioFormat opaque;
    head->push(chunk(0, opaque));
    head->push(chunk(Chunk::kNoTimestamp, pcm(48000)));
    head->push(chunk(0, pcm(48000, 0x3F)));
    head->push(chunk(0, pcm(48000, kChannelLayoutStereo, kSampleFormatFltP)));
    head->push(chunk(960, pcm(48000, 0x60F)));
    EXPECT_EQ(std::vector<std::string>({"ChunkToFrame: invalid format! expecting PCM chunk", "invalid timestamp!",
                                        "invalid ch_layout!", "invalid format!"}),
              texts(frames->errors));
    ASSERT_EQ(1u, frames->frames.size());
    EXPECT_EQ(100, frames->frames[0]->frame->nb_samples);  // 1200 bytes of 6 x 16 bits
    EXPECT_EQ(960, frames->frames[0]->frame->pts);
    EXPECT_EQ(6, frames->frames[0]->frame->ch_layout.nb_channels);
}

// The demuxed packets of each file re-muxed: the container chosen for the
// codec (MP3 forced to "mp3", AAC to the preferred "adts", Opus and FLAC to
// the preferred "mp4"; Speex, which no preferred muxer takes, to the first
// registered one that does), header first, and ffprobe reads it back.
TEST(MuxerTest, ChoosesTheContainerPerCodecAndFfprobeReadsIt) {
    PipelineFixture fixture;
    port::testing::TempRoot root{"muxer"};
    struct Case {
        const char *name;
        int rate;
        std::vector<std::string> codec;
        const char *muxer;
        const char *probed;
        const char *magic;
    };
    const Case cases[] = {
        {"a.mp3", 48000, {"-c:a", "libmp3lame"}, "mp3", "mp3", "ID3"},
        {"a.aac", 48000, {"-c:a", "aac", "-f", "adts"}, "adts", "aac", "sync"},
        {"a.opus", 48000, {"-c:a", "libopus"}, "mp4", "opus", "ftyp"},
        {"a.flac", 48000, {"-c:a", "flac"}, "mp4", "flac", "ftyp"},
        {"a.spx", 16000, {"-c:a", "libspeex"}, "asf", "speex", "asf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = makeMedia(root.path(), c.name, tone(1.5), c.rate, 1, c.codec);
        LibraryFrames library(readFile(path));
        auto fetcher = std::make_shared<FrameSourceFetcher>(fixture.fork, library.frames);
        auto source = std::make_shared<DemuxedDataSourceImpl>(1, fetcher, nullptr, nullptr, nullptr);
        auto muxer = qzf::connect(source, std::make_shared<MuxerDataSinkImpl>());
        auto out = qzf::connect(muxer, std::make_shared<Collector>());
        source->enable(true, true, true);
        ASSERT_TRUE(out->waitForEnd());
        EXPECT_EQ(c.muxer, muxer->muxerName());
        const std::string bytes = out->bytes();
        const std::string magic = c.magic;
        if (magic == "ftyp") {
            EXPECT_EQ(magic, bytes.substr(4, 4));
        } else if (magic == "sync") {
            EXPECT_EQ(0xff, uint8_t(bytes[0]));
        } else if (magic == "asf") {
            EXPECT_EQ(0x30, uint8_t(bytes[0]));  // the ASF header object's GUID
        } else {
            EXPECT_EQ(magic, bytes.substr(0, magic.size()));
        }
        const std::string file = root.path() + "/remux-" + c.name;
        writeFile(file, bytes);
        EXPECT_EQ(c.probed, probeStream(file, "codec_name"));
        EXPECT_EQ(std::to_string(c.rate), probeStream(file, "sample_rate"));
        source.reset();
    }
    EXPECT_TRUE(fixture.os().logged("to mux Codec_ID("));
}

TEST(MuxerTest, ForcedMuxersAndEndOfStreamWithoutContext) {
    EXPECT_STREQ("mp4", MuxerDataSinkImpl::forceUseMuxerForCodec(AVCodecID(196608))->name);
    EXPECT_STREQ("mp3", MuxerDataSinkImpl::forceUseMuxerForCodec(AV_CODEC_ID_MP3)->name);
    EXPECT_EQ(nullptr, MuxerDataSinkImpl::forceUseMuxerForCodec(AV_CODEC_ID_AAC));
    PipelineFixture fixture;
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    auto muxer = qzf::connect(head, std::make_shared<MuxerDataSinkImpl>());
    auto out = qzf::connect(muxer, std::make_shared<Collector>());
    head->pushEos();
    head->pushEos();
    EXPECT_EQ(0, out->eosCount());
    EXPECT_EQ(2u, fixture.os().countLogged("EOS received with null context!"));
}

}  // namespace
}  // namespace test
}  // namespace Oxad
