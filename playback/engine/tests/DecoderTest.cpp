// The PCM decoder and the frame decoder with FFmpeg's own decoders on
// files ffmpeg made, and libavcodec's failures through a facade double.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "lyrant/AVDecoderDelegate.h"
#include "lyrant/AVDecoderDelegate2.h"
#include "lyrant/ChannelLayouts.h"
#include "lyrant/MediaFramePool.h"
#include "lyrant/testing/MediaFixtures.h"
#include "lyrant/testing/Recorders.h"
#include "lyrant/testing/TestResources.h"
#include "lyrant/testing/TrackSupport.h"
#include "port/testing/temp_root.h"

using namespace lyrant;
namespace lt = lyrant::testing;
using lyrant::testing::LogRecorder;

namespace {

// Tag of the lines logged while a codec is opened. Tests count on this exact text, so renaming the
// tag in the decoder breaks them.
const char *const kOpenTag = "Lyrant:AVDecoderDelegate:openCodec";
constexpr int64_t kNanosPerMs = 1000000;
// ffmpeg's FLAC frames at 48 kHz: 4608 samples, 96 ms.
constexpr int64_t kFlacFrameNs = 96 * kNanosPerMs;

// libavcodec's answers replaced where the test says so.
class ScriptedFacade : public AVWrapper {
public:
    // Zero means "not scripted": the call goes on to the real libavcodec. Any other value is
    // returned at once and the codec never sees the packet, so a scripted send leaves nothing to
    // decode.
    int sendCode = 0;
    int receiveCode = 0;
    bool noDecoder = false;
    bool noContext = false;
    int copyCode = 0;
    int openCode = 0;
    bool noDefaultLayout = false;
    // Runs before every receive, even one whose answer is scripted, which lets a test act in the
    // middle of a decode call.
    std::function<void()> onReceive;

    const AVCodec *codecFindDecoder(AVCodecID id) override { return noDecoder ? nullptr : AVWrapper::codecFindDecoder(id); }
    AVCodecContext *codecAllocContext(const AVCodec *codec) override {
        return noContext ? nullptr : AVWrapper::codecAllocContext(codec);
    }
    int codecParametersToContext(const AVCodecContextPtr &context, const AVCodecParameters *parameters) override {
        return copyCode ? copyCode : AVWrapper::codecParametersToContext(context, parameters);
    }
    int codecOpen(const AVCodecContextPtr &context, const AVCodec *codec, AVDictionary **options) override {
        return openCode ? openCode : AVWrapper::codecOpen(context, codec, options);
    }
    uint64_t getDefaultChannelLayout(int channels) override {
        return noDefaultLayout ? 0 : AVWrapper::getDefaultChannelLayout(channels);
    }
    int codecSendPacket(const AVCodecContextPtr &context, const AVPacket *packet) override {
        return sendCode ? sendCode : AVWrapper::codecSendPacket(context, packet);
    }
    int codecReceiveFrame(const AVCodecContextPtr &context, const AVFramePtr &frame) override {
        if (onReceive) onReceive();
        return receiveCode ? receiveCode : AVWrapper::codecReceiveFrame(context, frame);
    }
};

// The first three vectors get one entry for each buffer, so equal indexes describe the same
// buffer, while pcm joins the bytes of all buffers in queue order.
struct Output {
    std::vector<int64_t> pts;
    std::vector<AudioFormat> formats;
    std::vector<int32_t> channels;
    std::string pcm;
};

// Starts from the 48 kHz stereo configuration and replaces just the format and layout wishes, so
// whatever else it sets stays the same in all cases.
PlaybackConfig config(AudioFormat preferred, std::vector<AudioFormat> formats, SpeakerLayout layout,
                      std::vector<SpeakerLayout> layouts) {
    PlaybackConfig made = lt::stereo48k();
    made.preferredFormat = preferred;
    made.supportedFormats = std::move(formats);
    made.preferredLayout = layout;
    made.supportedLayouts = std::move(layouts);
    return made;
}

class DecoderTest : public ::testing::Test {
protected:
    // Has ffmpeg write a test signal and returns its path. A failure is recorded with EXPECT,
    // because ASSERT cannot be used in a function that returns a value; the caller then goes on
    // with an empty path.
    std::string signal(const std::string &name, int rate, int channels, std::vector<std::string> codec,
                       double seconds = 2.0) {
        const std::string path = lt::makeSignal(root.path(), name, seconds, rate, channels, std::move(codec));
        EXPECT_FALSE(path.empty()) << name;
        return path;
    }
    std::string flac48k() { return signal("stereo.flac", 48000, 2, {"-c:a", "flac", "-sample_fmt", "s16"}); }
    // Demuxer and decoder get the same facade and track information. A test that scripts a failure
    // for the decoder therefore creates its demuxer first, while the facade still passes
    // everything through.
    std::shared_ptr<AVDemuxerDelegate> demuxer(const std::string &path, bool seekable = true) {
        return AVDemuxerDelegate::create(info, std::make_shared<lt::UriResource>(path, seekable), facade);
    }
    // The defaults ask for no format to be kept and no shift of the times. The offset is in
    // nanoseconds, unlike the positions given to seek, which are in milliseconds.
    std::shared_ptr<DecoderDelegateInterface> decoder(const std::shared_ptr<AVDemuxerDelegate> &demux,
                                                      const PlaybackConfig &cfg = lt::stereo48k(),
                                                      AudioFormat keep = AUDIO_FORMAT_NONE, int64_t offset = 0) {
        return AVDecoderDelegate::create(demux, info, cfg, facade, keep, offset);
    }
    // Everything queued so far, taken out and handed back.
    void collect(Output &out) {
        // The bytes are copied into out before the buffer goes back, since the queue may use it
        // again after that. Emptying the queue after each chunk also keeps buffers available for
        // the next decode.
        while (queue.size() > 0) {
            auto buffer = queue.pop();
            if (!buffer) continue;
            out.pts.push_back(buffer->pts);
            out.formats.push_back(buffer->format);
            out.channels.push_back(buffer->channels);
            out.pcm.append(reinterpret_cast<const char *>(buffer->data), buffer->size);
            queue.releaseBuffer(buffer);
        }
    }
    // Decodes chunks until the end (then drains) or a result other than 1.
    int decodeAll(const std::shared_ptr<AVDemuxerDelegate> &demux, DecoderDelegateInterface &dec, Output &out,
                  int64_t requestedNs = 0) {
        // A read that gives neither a chunk nor the end of the file is simply tried again. Once
        // the file ends, the result is that of the drain, so a full run answers DECODE_END_OF_DATA
        // instead of the last chunk's result.
        std::shared_ptr<DemuxerDataChunk> chunk;
        for (;;) {
            const int32_t read = demux->getDemuxedChunk(chunk, false);
            if (read == DemuxerDelegateInterface::DEMUX_END_OF_FILE) break;
            if (read != DemuxerDelegateInterface::DEMUX_CHUNK) continue;
            // The result is looked at only after the chunk is released and the queue emptied. A
            // decode that ends the track may still have pushed a buffer, and returning earlier
            // would lose it from out.
            const int result = dec.decode(chunk, queue, requestedNs);
            demux->releaseChunk(chunk);
            collect(out);
            if (result != DecoderDelegateInterface::DECODE_DECODED) return result;
        }
        const int drained = dec.flushBuffers(queue, true);
        collect(out);
        return drained;
    }

    // Members are destroyed in reverse order, so the directory with the media files goes last,
    // after the queue, the facade and the recorder.
    port::testing::TempRoot root{"lyrdec"};
    // Records from the start of the test and is not cleared between steps, so a count covers all
    // decoders the test has made so far.
    LogRecorder recorder;
    std::shared_ptr<TrackInformation> info = std::make_shared<TrackInformation>("content", "req-1");
    std::shared_ptr<ScriptedFacade> facade = std::make_shared<ScriptedFacade>();
    BufferQueue queue{600000, 4};
};

// A whole file decodes to what ffmpeg makes of it, the drain ends with end
// of data, and the stream facts are the demuxer's.
TEST_F(DecoderTest, DecodesAFileAsFfmpegDoes) {
    const std::string path = flac48k();
    auto demux = demuxer(path);
    ASSERT_NE(nullptr, demux);
    auto dec = decoder(demux);
    ASSERT_NE(nullptr, dec);
    EXPECT_EQ(48000, dec->mSampleRate.load());
    // The signal helper makes 2.0 seconds unless told otherwise, hence 2000 ms.
    EXPECT_EQ(2000, dec->mDurationMs);
    EXPECT_EQ(demux->getBitrate(), dec->mBitrate);
    Output out;
    EXPECT_EQ(DecoderDelegateInterface::DECODE_END_OF_DATA, decodeAll(demux, *dec, out));
    // Compared with EXPECT_TRUE so that a mismatch prints the size and not the samples: two
    // seconds of 16-bit stereo are 2 * 48000 * 4 = 384000 bytes.
    EXPECT_TRUE(lt::ffmpegPcm(path) == out.pcm) << out.pcm.size();
    ASSERT_GE(out.pts.size(), 2u);
    EXPECT_EQ(0, out.pts[0]);
    // The second buffer starts where the first one's 4608 samples end: 4608 / 48000 s = 96 ms.
    EXPECT_EQ(kFlacFrameNs, out.pts[1]);
    EXPECT_EQ(out.pts.back(), dec->mLastPtsNs);
}

TEST_F(DecoderTest, AStartOffsetMovesEveryTimeAndIsLogged) {
    auto demux = demuxer(flac48k());
    auto dec = decoder(demux, lt::stereo48k(), AUDIO_FORMAT_NONE, 5000 * kNanosPerMs);
    ASSERT_NE(nullptr, dec);
    // 5000 ms times 1000000 is the 5000000000 ns in the log text; the first two buffers are then
    // due at 5000 ms and 5096 ms.
    EXPECT_EQ(1u, recorder.count("Lyrant:AVDecoderDelegate:create", "DecoderStartOffset=5000000000"));
    Output out;
    decodeAll(demux, *dec, out);
    ASSERT_GE(out.pts.size(), 2u);
    EXPECT_EQ(5000 * kNanosPerMs, out.pts[0]);
    EXPECT_EQ(5000 * kNanosPerMs + kFlacFrameNs, out.pts[1]);
}

struct FormatCase {
    const char *name;
    std::vector<std::string> codec;
    AudioFormat preferred;
    std::vector<AudioFormat> supported;
    // AUDIO_FORMAT_NONE leaves the choice to the preferred and supported formats; another value is
    // forced on the decoder whatever those say.
    AudioFormat keep;
    AudioFormat granted;
    std::vector<std::string> logged;  // texts among the decoder's lines
};

void PrintTo(const FormatCase &c, std::ostream *out) { *out << c.name; }

class FormatChoice : public DecoderTest, public ::testing::WithParamInterface<FormatCase> {};

// The preferred format when the codec offers it, else the first supported
// one it offers; a stream format the output lacks gives way to the
// preferred one, and a kept format wins.
TEST_P(FormatChoice, GrantsAFormatTheOutputTakes) {
    const FormatCase &c = GetParam();
    // The case name becomes the file's extension, from which ffmpeg picks the container. A case
    // whose name is no such extension, such as "kept", has to name the container with -f among its
    // codec arguments.
    auto demux = demuxer(signal(std::string("choice.") + c.name, 48000, 2, c.codec));
    ASSERT_NE(nullptr, demux);
    auto dec = decoder(demux, config(c.preferred, c.supported, LAYOUT_STEREO, {LAYOUT_STEREO}), c.keep);
    ASSERT_NE(nullptr, dec);
    EXPECT_EQ(c.granted, dec->mFormat);
    // A text may come under either of two tags, so the two counts are added; exactly one line in
    // total has to carry it.
    for (const auto &text : c.logged) EXPECT_EQ(1u, recorder.count(kOpenTag, text) + recorder.count(
                                                        "Lyrant:AVDecoderDelegate:findCompatableFormat", text))
                                          << text << "\n" << recorder.dump();
    Output out;
    decodeAll(demux, *dec, out);
    // Without this check the loop below would pass on a decode that produced nothing. The loop
    // then shows that the granted format also holds for the buffers themselves, not just for
    // mFormat.
    ASSERT_FALSE(out.formats.empty());
    for (AudioFormat format : out.formats) EXPECT_EQ(c.granted, format);
}

// In "invalidPreferred" the list is 3 (FLT) and 6 (S16P). FLAC's decoder does not offer FLT, so
// the search moves on and grants 6. The mp3 decoder yields fltp, which the output does not list,
// so S16 is granted and the resampler converts. "kept" forces FLT although FLAC could give the
// preferred S16 directly.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatChoice,
    ::testing::Values(
        FormatCase{"flac", {"-c:a", "flac", "-sample_fmt", "s16"}, AUDIO_FORMAT_S16, {AUDIO_FORMAT_S16}, AUDIO_FORMAT_NONE,
                   AUDIO_FORMAT_S16,
                   {"available=1,matchesPreferred", "grantedFormat=1"}},
        FormatCase{"invalidPreferred", {"-c:a", "flac", "-sample_fmt", "s16", "-f", "flac"}, static_cast<AudioFormat>(12), {AUDIO_FORMAT_FLT, AUDIO_FORMAT_S16P},
                   AUDIO_FORMAT_NONE, AUDIO_FORMAT_S16P, {"preferredFormat=12,supportedFormats=3 6 ,", "available=6,matchesSupported"}},
        FormatCase{"mp3", {"-c:a", "libmp3lame"}, AUDIO_FORMAT_S16, {AUDIO_FORMAT_S16}, AUDIO_FORMAT_NONE,
                   AUDIO_FORMAT_S16, {"reason=StreamFormatNotSupported,compatibleFormatNotFound",
                                      "reason=streamFormatNotSupported,format=fltp,relyingOnResampler"}},
        FormatCase{"opus", {"-c:a", "libopus", "-f", "ogg"}, AUDIO_FORMAT_S16, {AUDIO_FORMAT_S16}, AUDIO_FORMAT_NONE,
                   AUDIO_FORMAT_S16, {"reason=emptyFormatList", "relyingOnResampler"}},
        FormatCase{"kept", {"-c:a", "flac", "-sample_fmt", "s16", "-f", "flac"}, AUDIO_FORMAT_S16, {AUDIO_FORMAT_S16, AUDIO_FORMAT_FLT},
                   AUDIO_FORMAT_FLT, AUDIO_FORMAT_FLT, {"reason=maintainTrackFormat,forceFormat=3"}}));

// One stream layout against one output configuration. The name is also the file name, so its
// extension decides the container.
struct LayoutCase {
    const char *name;
    const char *channelLayout;  // ffmpeg's name
    std::vector<std::string> codec;
    SpeakerLayout preferred;
    std::vector<SpeakerLayout> supported;
    SpeakerLayout granted;
    // Channels of the buffers that come out, which differ from the stream's whenever the decoder
    // resamples to another layout.
    int outputChannels;
};

void PrintTo(const LayoutCase &c, std::ostream *out) { *out << c.name; }

class LayoutChoice : public DecoderTest, public ::testing::WithParamInterface<LayoutCase> {};

// A supported stream layout stays; otherwise the supported layout with the
// most channels below the stream's, or the first when none has fewer; an
// empty list keeps the stream's, even one the table does not name.
TEST_P(LayoutChoice, GrantsALayoutTheOutputTakes) {
    const LayoutCase &c = GetParam();
    const std::string path = root.path() + "/" + c.name;
    // The fixed seed makes the noise the same in each run, and aformat spreads it over the
    // channels of the wanted layout.
    std::vector<std::string> args{"-f", "lavfi", "-i", "anoisesrc=d=1:r=48000:seed=3:a=0.3", "-af",
                                  std::string("aformat=channel_layouts=") + c.channelLayout};
    // ffmpeg applies options to the file named after them, so the codec arguments have to stand
    // before the output path.
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    args.push_back(path);
    ASSERT_TRUE(lt::runFfmpeg(args));
    auto demux = demuxer(path);
    ASSERT_NE(nullptr, demux);
    auto dec = decoder(demux, config(AUDIO_FORMAT_S16, {AUDIO_FORMAT_S16}, c.preferred, c.supported));
    ASSERT_NE(nullptr, dec);
    EXPECT_EQ(c.granted, dec->mLayout.load());
    Output out;
    decodeAll(demux, *dec, out);
    ASSERT_FALSE(out.channels.empty());
    EXPECT_EQ(c.outputChannels, out.channels.front());
}

// For 7.1, with 8 channels, both 2 and 6 are fewer; the larger wins, so 5.1 is granted even though
// stereo is preferred. Mono has nothing below its one channel and gets the first entry, stereo.
// The stereo file keeps its layout although mono is both preferred and listed first.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutChoice,
    ::testing::Values(LayoutCase{"seven1.flac", "7.1", {"-c:a", "flac"}, LAYOUT_STEREO, {LAYOUT_STEREO, LAYOUT_5POINT1},
                                 LAYOUT_5POINT1, 6},
                      LayoutCase{"mono.wav", "mono", {"-c:a", "pcm_s16le"}, LAYOUT_STEREO, {LAYOUT_STEREO, LAYOUT_5POINT1},
                                 LAYOUT_STEREO, 2},
                      LayoutCase{"stereo.wav", "stereo", {"-c:a", "pcm_s16le"}, LAYOUT_MONO, {LAYOUT_MONO, LAYOUT_STEREO},
                                 LAYOUT_STEREO, 2},
                      LayoutCase{"topcenter.wav", "FL+FR+TC", {"-c:a", "pcm_s16le"}, LAYOUT_STEREO, {},
                                 LAYOUT_UNSPECIFIED, 2}));

TEST_F(DecoderTest, ALayoutResampledDownIsLoggedWithBothLayouts) {
    const std::string path = root.path() + "/eight.flac";
    ASSERT_TRUE(lt::runFfmpeg({"-f", "lavfi", "-i", "anoisesrc=d=0.5:r=48000", "-af", "aformat=channel_layouts=7.1",
                               "-c:a", "flac", path}));
    auto dec = decoder(demuxer(path), config(AUDIO_FORMAT_S16, {AUDIO_FORMAT_S16}, LAYOUT_STEREO,
                                             {LAYOUT_STEREO, LAYOUT_5POINT1}));
    ASSERT_NE(nullptr, dec);
    // Both supported layouts have fewer channels than 7.1, so the stream is resampled to 5.1.
    EXPECT_EQ(1u, recorder.count(kOpenTag, "reason=streamLayoutNotSupported,streamLayout=24,resamplingTo=12"));
    // The granted line carries 24, the stream's own layout from the line before, and not the 12
    // that is resampled to.
    EXPECT_EQ(1u, recorder.count(kOpenTag, "grantedChannelLayout=24"));
    // A WAV names no layout: FFmpeg's default for its channels is taken.
    auto wav = decoder(demuxer(signal("plain.wav", 48000, 2, {"-c:a", "pcm_s16le"})));
    ASSERT_NE(nullptr, wav);
    // The count covers both decoders, so this also shows that the FLAC file, which does name its
    // layout, needed no guess.
    EXPECT_EQ(1u, recorder.count(kOpenTag, "guessedChannelLayout=2"));
}

// The reason serves twice, as the printed name of the case and as the text expected in the log.
struct OpenFailure {
    const char *reason;
    // Sets the one switch of the facade that makes the open fail at the wanted step; the others
    // keep passing through.
    std::function<void(ScriptedFacade &)> arrange;
};

void PrintTo(const OpenFailure &c, std::ostream *out) { *out << c.reason; }

class OpenFailures : public DecoderTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailures, GiveNoDecoderAndTheReason) {
    // It has to be a WAV without a named layout: only then is the default layout asked for, which
    // the last case makes fail.
    auto demux = demuxer(signal("fail.wav", 48000, 2, {"-c:a", "pcm_s16le"}));
    ASSERT_NE(nullptr, demux);
    // Comes after the demuxer is open, so that the scripted failure meets the decoder's open
    // alone.
    GetParam().arrange(*facade);
    EXPECT_EQ(nullptr, decoder(demux));
    const auto lines = recorder.find(kOpenTag, std::string("reason=") + GetParam().reason);
    // Exactly one line, so a failed open must not be reported a second time further up with the
    // same reason.
    ASSERT_EQ(1u, lines.size()) << recorder.dump();
    EXPECT_EQ(LogLevel::ERROR, lines[0].level);
}

// The first four cases follow the order libavcodec requires: find the decoder, allocate its
// context, copy the parameters, open it. Each lets the steps before it succeed, so the logged
// reason shows how far the open came.
INSTANTIATE_TEST_SUITE_P(
    Reasons, OpenFailures,
    ::testing::Values(OpenFailure{"decoderNotFound", [](ScriptedFacade &f) { f.noDecoder = true; }},
                      OpenFailure{"allocateCodecContextFailed", [](ScriptedFacade &f) { f.noContext = true; }},
                      OpenFailure{"copyCodecParametersToDecoderContextFailed",
                                  [](ScriptedFacade &f) { f.copyCode = AVERROR(EINVAL); }},
                      OpenFailure{"openCodecFailed", [](ScriptedFacade &f) { f.openCode = AVERROR(ENOMEM); }},
                      OpenFailure{"failedToGuessChannelLayout", [](ScriptedFacade &f) { f.noDefaultLayout = true; }}));

struct CodecAnswer {
    const char *name;
    // Picks the call that gets the code: sending the packet when true, receiving the frame when
    // false.
    bool onSend;
    int code;
    int result;
    // An empty tag leaves the log unchecked for that case.
    const char *logged;  // tag of the line it gives
};

void PrintTo(const CodecAnswer &c, std::ostream *out) { *out << c.name; }

class CodecAnswers : public DecoderTest, public ::testing::WithParamInterface<CodecAnswer> {};

// libavcodec's answers while sending or receiving, as decode results.
TEST_P(CodecAnswers, BecomeDecodeResults) {
    const CodecAnswer &c = GetParam();
    auto demux = demuxer(flac48k());
    auto dec = decoder(demux);
    ASSERT_NE(nullptr, dec);
    std::shared_ptr<DemuxerDataChunk> chunk;
    // The chunk is a real one from the file. The code is set only afterwards, so the decoder has
    // been opened normally and meets the scripted answer in its first decode.
    ASSERT_EQ(DemuxerDelegateInterface::DEMUX_CHUNK, demux->getDemuxedChunk(chunk, false));
    (c.onSend ? facade->sendCode : facade->receiveCode) = c.code;
    EXPECT_EQ(c.result, dec->decode(chunk, queue, 0));
    if (c.logged[0] != '\0') EXPECT_EQ(1u, recorder.count(c.logged)) << recorder.dump();
}

// A code gives the same result on both sides: invalid data 4, exit 0, end 3, anything else 5. What
// differs is the tag, decode for sending and decodePacketError for receiving. EAGAIN while sending
// is logged but still gives 1, which is DECODE_DECODED, so a loop like decodeAll would carry on.
INSTANTIATE_TEST_SUITE_P(
    Answers, CodecAnswers,
    ::testing::Values(CodecAnswer{"sendInvalid", true, AVERROR_INVALIDDATA, 4, "Lyrant:AVDecoderDelegate:decode"},
                      CodecAnswer{"sendExit", true, AVERROR_EXIT, 0, "Lyrant:AVDecoderDelegate:decode"},
                      CodecAnswer{"sendAgain", true, AVERROR(EAGAIN), 1, "Lyrant:AVDecoderDelegate:decode"},
                      CodecAnswer{"sendEnd", true, AVERROR_EOF, 3, "Lyrant:AVDecoderDelegate:decode"},
                      CodecAnswer{"sendOther", true, AVERROR(ENOMEM), 5, "Lyrant:AVDecoderDelegate:decode"},
                      CodecAnswer{"receiveInvalid", false, AVERROR_INVALIDDATA, 4, "Lyrant:AVDecoderDelegate:decodePacketError"},
                      CodecAnswer{"receiveOther", false, AVERROR_UNKNOWN, 5, "Lyrant:AVDecoderDelegate:decodePacketError"},
                      CodecAnswer{"receiveExit", false, AVERROR_EXIT, 0, ""},
                      CodecAnswer{"receiveEnd", false, AVERROR_EOF, 3, ""}));

TEST_F(DecoderTest, AChunkOfAnotherKindIsAnError) {
    auto dec = decoder(demuxer(flac48k()));
    ASSERT_NE(nullptr, dec);
    // A plain DemuxerDataChunk is not the kind the FFmpeg demuxer hands out. The decoder notices
    // and answers 5, as for an unknown codec error.
    EXPECT_EQ(5, dec->decode(std::make_shared<DemuxerDataChunk>(), queue, 0));
    EXPECT_EQ(1u, recorder.count("Lyrant:AVDecoderDelegate:decode", "name=content,id=req-1,InvalidDemuxerFrame"));
}

// A seek without the demuxer restarts the times at the next frame and drops
// buffers until one reaches the target; one exactly at it fulfils the seek.
TEST_F(DecoderTest, ADecoderSideSeekSkipsToItsTarget) {
    auto demux = demuxer(flac48k());
    auto dec = decoder(demux);
    ASSERT_NE(nullptr, dec);
    // The last argument keeps the demuxer out of it: the file is still read from its start, and
    // the decoder throws away what comes before 960 ms.
    EXPECT_TRUE(dec->seek(960, 10, false));
    EXPECT_TRUE(dec->isSeeking());
    Output out;
    decodeAll(demux, *dec, out);
    EXPECT_FALSE(dec->isSeeking());
    ASSERT_FALSE(out.pts.empty());
    EXPECT_EQ(960 * kNanosPerMs, out.pts.front());
    // With 96 ms a frame, the buffers at 0, 96, ... up to 864 ms are skipped, which makes ten. The
    // eleventh starts at exactly 960 ms and is the first one pushed.
    EXPECT_EQ(10u, recorder.count("Lyrant:AVDecoderDelegate:decode", "Skipping buffer due to seek."));
    EXPECT_EQ(1u, recorder.count("Lyrant:AVDecoderDelegate:decode",
                                 "Seek Fulfilled,bufPts=960000000,rescaledOffset=960000000"));
    // What is left is ffmpeg's PCM from the target on.
    const std::string whole = lt::ffmpegPcm(demux->getUri());
    // 960 ms at 48 samples per ms and 4 bytes per stereo sample frame put the target 184320 bytes
    // into the PCM. Equality from there on shows that no sample is lost or doubled at the seek.
    EXPECT_TRUE(whole.substr(960 * 48 * 4) == out.pcm);
}

TEST_F(DecoderTest, SeeksToZeroAndThroughTheDemuxer) {
    auto demux = demuxer(flac48k());
    auto dec = decoder(demux);
    // Leaves a seek pending, since nothing is decoded before the next call.
    ASSERT_TRUE(dec->seek(500, 0, false));
    // Both at zero cancels a pending decoder-side seek without the demuxer.
    EXPECT_TRUE(dec->seek(0, 0, true));
    EXPECT_FALSE(dec->isSeeking());
    // The last argument asked for the demuxer, yet the seek to zero must not have reached it. This
    // check has to stand before the seek to 700, which does reach it.
    EXPECT_EQ(0u, recorder.count("Lyrant:AVDemuxerDelegate:seekFrame"));
    EXPECT_TRUE(dec->seek(700, 0, true));
    EXPECT_EQ(1u, recorder.count("Lyrant:AVDemuxerDelegate:seekFrame", "offsetMs=700"));
    // The same file behind a resource that cannot seek: the demuxer's refusal comes back as false
    // from the decoder.
    auto fixed = decoder(demuxer(demux->getUri(), false));
    EXPECT_FALSE(fixed->seek(700, 0, true));
}

// A buffer exactly at the requested duration is pushed and decoding goes
// on; the first one beyond it is pushed and ends decoding.
TEST_F(DecoderTest, TheRequestedDurationEndsDecoding) {
    auto demux = demuxer(flac48k());
    auto dec = decoder(demux);
    Output out;
    // The limit is 10 * 96 = 960 ms. The buffer at index 10 starts at exactly 960 ms and does not
    // end decoding; index 11, at 1056 ms, is beyond it. Indexes 0 to 11 make the twelve buffers
    // expected below.
    EXPECT_EQ(DecoderDelegateInterface::DECODE_DONE, decodeAll(demux, *dec, out, 10 * kFlacFrameNs));
    ASSERT_EQ(12u, out.pts.size());
    EXPECT_EQ(11 * kFlacFrameNs, out.pts.back());
    EXPECT_EQ(1u, recorder.count("Lyrant:AVDecoderDelegate:decode",
                                 "End Track at requested duration,bufPts=1056000000,RequestedDuration=960000000"));
    auto unlimited = decoder(demuxer(demux->getUri()));
    Output all;
    // A negative duration sets no limit, just like the 0 that decodeAll passes by default, so the
    // file runs to its end.
    EXPECT_EQ(DecoderDelegateInterface::DECODE_END_OF_DATA, decodeAll(demuxer(demux->getUri()), *unlimited, all, -5));
}

TEST_F(DecoderTest, AnEarlyStopEndsTheDecodeAtTheNextFrame) {
    auto demux = demuxer(flac48k());
    auto dec = decoder(demux);
    std::shared_ptr<DemuxerDataChunk> chunk;
    ASSERT_EQ(DemuxerDelegateInterface::DEMUX_CHUNK, demux->getDemuxedChunk(chunk, false));
    // Made between two calls, the request has no effect on the next one.
    dec->stopDecodingEarly();
    EXPECT_EQ(DecoderDelegateInterface::DECODE_DECODED, dec->decode(chunk, queue, 0));
    // The first buffer is left in the queue on purpose, so the count of 2 further down means that
    // the second decode added exactly one.
    EXPECT_EQ(1u, queue.size());
    ASSERT_EQ(DemuxerDelegateInterface::DEMUX_CHUNK, demux->getDemuxedChunk(chunk, false));
    int receives = 0;
    // Installed after the first decode, so receives counts the second call only. Its first receive
    // delivers the chunk's frame, and the stop arrives during the next one. The lambda refers to
    // locals of this test, so nothing may decode once the test body has ended.
    facade->onReceive = [&] {
        if (++receives == 2) dec->stopDecodingEarly();
    };
    EXPECT_EQ(DecoderDelegateInterface::DECODE_DECODED, dec->decode(chunk, queue, 0));
    // The frame received before the stop is kept, and the result stays DECODE_DECODED: stopping
    // early is not an error and discards nothing already queued.
    EXPECT_EQ(2u, queue.size());
    EXPECT_EQ(2, receives);
}

// Reads of a raw-PCM source in turn.
class ScriptedReads : public ResourceInterface {
public:
    explicit ScriptedReads(std::vector<std::string> reads, std::vector<int32_t> codes = {})
        : mReads(std::move(reads)), mCodes(std::move(codes)) {}
    int32_t readData(uint8_t *buffer, int32_t capacity) override {
        // mTurn runs on from the reads into the codes. With three reads and two codes, turns 0 to
        // 2 give data, turn 3 gives codes[0], turn 4 gives codes[1], and from then on the answer
        // is 0 without moving further.
        if (mTurn >= mReads.size()) return mTurn - mReads.size() < mCodes.size() ? mCodes[mTurn++ - mReads.size()] : 0;
        const std::string &read = mReads[mTurn++];
        // Never writes past the caller's buffer. Each call uses up a whole entry, so bytes beyond
        // the capacity are dropped and not kept for the next call.
        const size_t count = std::min(read.size(), static_cast<size_t>(capacity));
        std::memcpy(buffer, read.data(), count);
        return static_cast<int32_t>(count);
    }
    int64_t seekTo(int64_t, int32_t) override { return -1; }
    std::string getUri() override { return ""; }
    bool isSeekable() override { return false; }
    void setSourceBitrate(uint32_t) override {}

private:
    std::vector<std::string> mReads;
    std::vector<int32_t> mCodes;
    size_t mTurn = 0;
};

// Raw 16-bit stereo moves in whole sample frames; a frame a read cut in
// two is completed by the next read instead of shifting all that follows.
TEST_F(DecoderTest, RawPcmMovesWholeSampleFrames) {
    // This create takes no demuxer; the PCM comes straight from the resource given to transferPcm.
    auto pcm = AVDecoderDelegate::create(info, lt::stereo48k(), facade);
    // The calls below meet these answers in order: 5 bytes, 3 bytes, 3 bytes, EAGAIN, -1. The
    // split is chosen so that the first read ends one byte into the second sample frame.
    auto source = std::make_shared<ScriptedReads>(
        std::vector<std::string>{std::string("\x01\x02\x03\x04\x05", 5), std::string("\x06\x07\x08", 3),
                                 std::string("\x09\x0a\x0b", 3)},
        std::vector<int32_t>{AVERROR(EAGAIN), -1});
    const std::vector<uint8_t> scratch(2048);
    auto nextBytes = [&] {
        auto buffer = queue.pop();
        return std::string(reinterpret_cast<char *>(buffer->data), buffer->size);
    };
    // Five bytes are one sample frame; the fifth waits for the next read.
    EXPECT_TRUE(pcm->transferPcm(source, 48000, scratch, queue));
    ASSERT_EQ(1u, queue.size());
    EXPECT_EQ(std::string("\x01\x02\x03\x04", 4), nextBytes());
    EXPECT_EQ(LAYOUT_STEREO, pcm->mLayout.load());
    EXPECT_TRUE(pcm->transferPcm(source, 48000, scratch, queue));
    // The byte 05 held over from the first read and the three new ones make up one frame of 2
    // channels * 2 bytes. Nothing is left over after it.
    EXPECT_EQ(std::string("\x05\x06\x07\x08", 4), nextBytes());
    // Three bytes make no sample frame yet.
    EXPECT_TRUE(pcm->transferPcm(source, 48000, scratch, queue));
    EXPECT_EQ(0u, queue.size());
    // Another failure is tried again; -1 ends the source, as the end of
    // data and a read of 0 do.
    EXPECT_TRUE(pcm->transferPcm(source, 48000, scratch, queue));
    EXPECT_FALSE(pcm->transferPcm(source, 48000, scratch, queue));
    // Each code gets a fresh source without reads, so it is the answer to the very first call.
    for (int32_t end : {AVERROR_EOF, 0}) {
        auto ended = std::make_shared<ScriptedReads>(std::vector<std::string>{}, std::vector<int32_t>{end});
        EXPECT_FALSE(pcm->transferPcm(ended, 48000, scratch, queue));
    }
    // No demuxer: a demuxer-side seek is refused.
    EXPECT_FALSE(pcm->seek(100, 0, true));
}

// The frame decoder: frames of a demuxer's chunks in, decoded frames out
// to the consumer.
class FrameDecoderTest : public DecoderTest {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can use demux and
    // descriptor without checking them. The codec parameters belong to the demuxer's stream, which
    // the fixture keeps for the whole test.
    void SetUp() override {
        path = flac48k();
        demux = demuxer(path);
        ASSERT_NE(nullptr, demux);
        descriptor = std::make_shared<MediaDescriptor>();
        descriptor->setCodecParameters(demux->getStream()->codecpar);
    }
    // Both the consumer and the pool may be null.
    std::shared_ptr<DecoderDelegateInterface2> frameDecoder(std::shared_ptr<MediaFrameConsumerInterface> sink,
                                                            std::shared_ptr<MediaFramePoolInterface> pool = nullptr) {
        return AVDecoderDelegate2::create(descriptor, info, lt::stereo48k(), facade, AUDIO_FORMAT_NONE, std::move(pool),
                                          std::move(sink));
    }
    // The next chunk as an encoded media frame.
    std::shared_ptr<MediaFrame> nextFrame() {
        std::shared_ptr<DemuxerDataChunk> chunk;
        while (demux->getDemuxedChunk(chunk, false) == DemuxerDelegateInterface::DEMUX_CHUNK) {
            // The bytes are copied into a vector of their own, because the chunk goes back to the
            // demuxer before the frame is used.
            auto bytes = std::make_shared<std::vector<uint8_t>>(chunk->data, chunk->data + chunk->size);
            auto frame = std::make_shared<MediaFrame>(descriptor, bytes);
            frame->setTimestampNs(chunk->timestampNs);
            demux->releaseChunk(chunk);
            return frame;
        }
        // Reached at the end of the file, and equally on any other answer that is not a chunk.
        // Loops over nextFrame stop on this null.
        return nullptr;
    }
    // Keeps each decoded frame in frames and answers 0, the value for success. The callback holds
    // this, so a decoder using it must not outlive the fixture.
    std::shared_ptr<MediaFrameConsumerInterface> collector() {
        return std::make_shared<FrameConsumerCallback<MediaFramePtr>>([this](MediaFramePtr frame) {
            frames.push_back(frame);
            return 0;
        });
    }
    std::string pcm() const {
        std::string all;
        for (const auto &frame : frames) all.append(frame->getBuffer()->begin(), frame->getBuffer()->end());
        return all;
    }

    std::string path;
    std::shared_ptr<AVDemuxerDelegate> demux;
    std::shared_ptr<MediaDescriptor> descriptor;
    std::vector<MediaFramePtr> frames;
};

TEST_F(FrameDecoderTest, DecodesEveryFrameAndAnEmptyOneDrains) {
    auto dec = frameDecoder(collector());
    ASSERT_NE(nullptr, dec);
    // The output descriptor is already filled in when create returns, so a consumer can be set up
    // before the first frame arrives.
    auto output = std::dynamic_pointer_cast<AudioDescriptor>(dec->mOutputDescriptor);
    ASSERT_NE(nullptr, output);
    EXPECT_EQ(MediaDescriptor::FORMAT_TYPE_PCM, output->getFormatType());
    EXPECT_EQ(AUDIO_FORMAT_S16, output->getFormat());
    EXPECT_EQ(LAYOUT_STEREO, output->getLayout());
    while (auto frame = nextFrame()) ASSERT_EQ(0, dec->putFrame(frame));
    // Has to come before the comparison: whatever the codec still holds is delivered by the drain,
    // and the PCM would otherwise be short by that much.
    EXPECT_EQ(0, dec->putFrame(nullptr));
    EXPECT_TRUE(lt::ffmpegPcm(path) == pcm());
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(0, frames[0]->getTimestampNs());
    EXPECT_EQ(kFlacFrameNs, frames[1]->getTimestampNs());
    // A frame's duration comes from its sample count, 4608 at 48 kHz, and so equals the distance
    // to the next timestamp.
    EXPECT_EQ(kFlacFrameNs, frames[0]->getDurationNs());
    EXPECT_EQ(2u, std::static_pointer_cast<AudioDescriptor>(frames[0]->getDescriptor())->getChannels());
}

TEST_F(FrameDecoderTest, AResetDeliversNothingAndADrainingFlushDoes) {
    auto dec = frameDecoder(collector());
    ASSERT_EQ(0, dec->putFrame(nextFrame()));
    // Taken after one frame was decoded, so the check compares against real output and would
    // notice anything the reset passes on.
    const size_t before = frames.size();
    EXPECT_EQ(0, dec->flushBuffers(DecoderDelegateInterface2::FLUSH_RESET));
    EXPECT_EQ(before, frames.size());
    EXPECT_EQ(0, dec->flushBuffers(DecoderDelegateInterface2::FLUSH_DRAIN));
}

TEST_F(FrameDecoderTest, WithoutConsumerFramesAreConvertedAndDropped) {
    class CountingPool : public MediaFramePoolInterface {
    public:
        int obtained = 0;

    protected:
        // Counts the requests and serves each with a new frame of the wanted size in bytes.
        MediaFramePtr obtainFrameImpl(uint32_t size, MediaDescriptorPtr d) override {
            ++obtained;
            return std::make_shared<MediaFrame>(d, std::make_shared<std::vector<uint8_t>>(size));
        }
    };
    auto pool = std::make_shared<CountingPool>();
    auto dec = frameDecoder(nullptr, pool);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, dec->putFrame(nextFrame()));
    // With no consumer, the pool is the only witness: one output frame obtained for each of the
    // three inputs shows that the conversion took place.
    EXPECT_EQ(3, pool->obtained);
}

struct FrameAnswer {
    const char *name;
    bool onSend;
    int code;
    bool mpegH;
    // 0 means the frame was accepted, 1 that it is to be skipped, and -1 that decoding failed.
    int result;
};

void PrintTo(const FrameAnswer &c, std::ostream *out) { *out << c.name; }

class FrameAnswers : public FrameDecoderTest, public ::testing::WithParamInterface<FrameAnswer> {};

// Invalid data is a frame to skip; an unknown error fails, but for an
// MPEG-H stream's frame the decoder could not take.
TEST_P(FrameAnswers, BecomeFrameResults) {
    const FrameAnswer &c = GetParam();
    // Works on a copy, so that changing the tag leaves the demuxer's stream as it is.
    AVCodecParameters *parameters = avcodec_parameters_alloc();
    avcodec_parameters_copy(parameters, demux->getStream()->codecpar);
    // Only the tag says MPEG-H; the codec id stays FLAC, so the decoder still opens and decodes
    // the file's frames.
    if (c.mpegH) parameters->codec_tag = MKTAG('m', 'h', 'a', '1');
    // Must precede the creation of the decoder, which is opened from the descriptor's parameters.
    descriptor->setCodecParameters(parameters);
    auto dec = frameDecoder(collector());
    ASSERT_NE(nullptr, dec);
    auto frame = nextFrame();
    (c.onSend ? facade->sendCode : facade->receiveCode) = c.code;
    EXPECT_EQ(c.result, dec->putFrame(frame));
    // The decoder goes first, so that it cannot be left holding parameters that the next line
    // frees.
    dec.reset();
    avcodec_parameters_free(&parameters);
}

// The exception for MPEG-H covers sending alone: an unknown error then gives 1 instead of -1,
// whereas the same error while receiving stays -1 even with the MPEG-H tag. EAGAIN on sending
// counts as success.
INSTANTIATE_TEST_SUITE_P(Answers, FrameAnswers,
                         ::testing::Values(FrameAnswer{"sendInvalid", true, AVERROR_INVALIDDATA, false, 1},
                                           FrameAnswer{"sendUnknown", true, AVERROR_UNKNOWN, false, -1},
                                           FrameAnswer{"sendUnknownMpegH", true, AVERROR_UNKNOWN, true, 1},
                                           FrameAnswer{"sendAgain", true, AVERROR(EAGAIN), false, 0},
                                           FrameAnswer{"receiveInvalid", false, AVERROR_INVALIDDATA, false, 1},
                                           FrameAnswer{"receiveUnknownMpegH", false, AVERROR_UNKNOWN, true, -1}));

TEST_F(FrameDecoderTest, AFailedOpenGivesNoDecoder) {
    facade->noDecoder = true;
    EXPECT_EQ(nullptr, frameDecoder(collector()));
    EXPECT_EQ(1u, recorder.count("Lyrant:AVDecoderDelegate2:openCodec", "reason=decoderNotFound"));
    // A descriptor that was never given codec parameters yields null as well, here with no facade,
    // pool or consumer either.
    EXPECT_EQ(nullptr, AVDecoderDelegate2::create(std::make_shared<MediaDescriptor>(), info, lt::stereo48k(), nullptr,
                                                  AUDIO_FORMAT_NONE, nullptr, nullptr));
}

}  // namespace
