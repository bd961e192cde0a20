// The two resamplers: the linear one that follows the output clock's drift,
// and the format converter over libswresample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "lyrant/LibavResampler.h"
#include "lyrant/LinearResampler.h"
#include "lyrant/MediaDescriptor.h"
#include "lyrant/testing/Recorders.h"

using namespace lyrant;
using lyrant::testing::LogRecorder;

namespace {

// Stereo frames whose samples differ from frame to frame.
std::vector<short> stereoRamp(size_t frames) {
    // Interleaved, so two samples for each frame.
    std::vector<short> samples(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        // Left climbs by 7 a frame and right falls by 5, so frame 3 holds 21 and -15. The modulo
        // keeps both within a short, and the inner cast to int makes the negation signed, as i is
        // unsigned.
        samples[2 * i] = static_cast<short>((i * 7) % 20000);
        samples[2 * i + 1] = static_cast<short>(-static_cast<int>((i * 5) % 20000));
    }
    return samples;
}

// One run: the clock's deviation in parts per million, the input offered and the output room, then
// the counts expected back. The counts are in frames, not samples.
struct DriftCase {
    double ppm;
    unsigned inFrames;
    unsigned room;
    unsigned consumed;
    unsigned produced;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name a failing case, so it has
// to stay in the namespace of DriftCase.
void PrintTo(const DriftCase &c, std::ostream *out) {
    *out << c.ppm << "ppm " << c.inFrames << " in, room " << c.room;
}

class LinearResamplerDrift : public ::testing::TestWithParam<DriftCase> {};

// A frame is dropped right after the first output frame and again a
// thousand frames later (faster), or repeated (slower); with too little
// room only what fits is consumed.
TEST_P(LinearResamplerDrift, DropsOrRepeatsFramesByTheDeviation) {
    const DriftCase c = GetParam();
    LinearResampler resampler(2);
    resampler.init(c.ppm);
    EXPECT_TRUE(resampler.needResample());
    const auto in = stereoRamp(c.inFrames);
    std::vector<short> out(c.room * 2);
    // Both counts go in and come out: before the call they are the frames offered and the room,
    // afterwards the frames used and written.
    unsigned consumed = c.inFrames;
    unsigned produced = c.room;
    resampler.resample(consumed, in.data(), produced, out.data());
    EXPECT_EQ(c.consumed, consumed);
    EXPECT_EQ(c.produced, produced);
}

// 1000 ppm is one frame in a thousand. 2000 frames in lose two and give 1998, or at -1000 ppm gain
// two and give 2002. With room for only 1500, both drops still fall within the output, so 1502
// frames are used.
INSTANTIATE_TEST_SUITE_P(Deviations, LinearResamplerDrift,
                         ::testing::Values(DriftCase{1000, 2000, 4000, 2000, 1998}, DriftCase{-1000, 2000, 4000, 2000, 2002},
                                           DriftCase{1000, 2000, 1500, 1502, 1500}));

TEST(LinearResamplerTest, WithoutDeviationItCopies) {
    LinearResampler resampler(2);
    resampler.init(0);
    EXPECT_FALSE(resampler.needResample());
    const auto in = stereoRamp(2000);
    std::vector<short> out(4000 * 2);
    // The input is the limit here, not the room: 2000 frames are copied although 4000 would fit.
    unsigned consumed = 2000;
    unsigned produced = 4000;
    resampler.resample(consumed, in.data(), produced, out.data());
    ASSERT_EQ(2000u, consumed);
    ASSERT_EQ(2000u, produced);
    EXPECT_EQ(0, std::memcmp(in.data(), out.data(), in.size() * sizeof(short)));
}

TEST(LinearResamplerTest, TheFirstDropFollowsTheFirstFrameAndNeighboursAreInterpolated) {
    LinearResampler resampler(1);
    resampler.init(1000);
    std::vector<short> in(10);
    // Steps of 1000 from 1000 to 10000, so that a phase of 0.001 shows as exactly 1 in the output.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<short>(1000 * (i + 1));
    std::vector<short> out(10);
    unsigned consumed = 10;
    unsigned produced = 10;
    resampler.resampleMono16(consumed, in.data(), produced, out.data());
    // Ten frames in and one dropped leaves nine.
    ASSERT_EQ(9u, produced);
    EXPECT_EQ(1000, out[0]);
    // Frame 1 was taken silently; frame 2 comes 0.001 of the way from it.
    EXPECT_EQ(2001, out[1]);
    // The phase grows by 0.001 with each output frame, so this one lies 0.002 of the way from 3000
    // to 4000: 3000 + 2 = 3002.
    EXPECT_EQ(3002, out[2]);
}

// A stream fed in pieces of any size comes out as if fed at once.
TEST(LinearResamplerTest, ThePhaseCarriesOverFromCallToCall) {
    // At 333 ppm a whole frame is lost only about every 3003 frames, a distance that does not line
    // up with the pieces below.
    for (double ppm : {1000.0, -1000.0, 333.0}) {
        SCOPED_TRACE(ppm);
        const auto in = stereoRamp(5000);
        LinearResampler whole(2);
        whole.init(ppm);
        // Room for 6000 frames is more than 5000 plus the few repeated at -1000 ppm, so the single
        // call takes the whole input.
        std::vector<short> expected(6000 * 2);
        unsigned consumed = 5000;
        unsigned produced = 6000;
        whole.resample(consumed, in.data(), produced, expected.data());
        // Cut to what was written, since the unused tail would spoil the comparison with `got`.
        expected.resize(produced * 2);

        LinearResampler pieces(2);
        pieces.init(ppm);
        std::vector<short> got;
        size_t at = 0;
        // Pieces as small as one frame make the resampler interpolate against a neighbour that it
        // saw in an earlier call. The sizes add up to 2760, so the 5000 frames go round the list
        // more than once.
        const unsigned sizes[] = {1, 7, 999, 3, 1500, 250};
        size_t turn = 0;
        while (at < 5000) {
            // `turn` has already moved on when the room is worked out, so every third piece is the
            // tight one: 999 frames get room for 500, and 250 get room for 126. The others get
            // four frames extra for repeats.
            unsigned piece = std::min<unsigned>(sizes[turn++ % 6], static_cast<unsigned>(5000 - at));
            // Too little room now and then: the rest comes in the next call.
            unsigned room = turn % 3 == 0 ? piece / 2 + 1 : piece + 4;
            std::vector<short> out(room * 2);
            unsigned used = piece;
            pieces.resample(used, in.data() + at * 2, room, out.data());
            got.insert(got.end(), out.begin(), out.begin() + room * 2);
            // Advances by what was used, not by what was offered, so frames that found no room are
            // offered again. The loop ends only because each call uses at least one frame.
            at += used;
        }
        EXPECT_EQ(expected, got);
    }
}

TEST(LinearResamplerTest, OnlyMonoAndStereoAreResampled) {
    // The caller owns what create() returns, hence the unique_ptr.
    std::unique_ptr<LinearResampler> resampler(LinearResampler::create(AUDIO_FORMAT_S16, 6));
    resampler->init(1000);
    std::vector<short> in(600), out(1200);
    unsigned consumed = 100;
    unsigned produced = 200;
    resampler->resample(consumed, in.data(), produced, out.data());
    // Both counts are overwritten with 0, so a caller sees that nothing was done. A loop that
    // feeds until its input is used up would not end with such a channel count.
    EXPECT_EQ(0u, consumed);
    EXPECT_EQ(0u, produced);
}

// A frame of interleaved signed 16-bit samples.
AVFramePtr s16Frame(int rate, uint64_t mask, const std::vector<int16_t> &samples, int64_t pts) {
    AVFramePtr frame(av_frame_alloc());
    av_channel_layout_from_mask(&frame->ch_layout, mask);
    frame->format = AV_SAMPLE_FMT_S16;
    frame->sample_rate = rate;
    // The layout has to be set before this line, as its channel count is the divisor: 200 stereo
    // samples make 100 frames.
    frame->nb_samples = static_cast<int>(samples.size()) / frame->ch_layout.nb_channels;
    frame->pts = pts;
    // av_frame_get_buffer needs the format, layout and a sample count above zero, so an empty
    // frame stays without data. Interleaved samples all lie in data[0], whatever the number of
    // channels.
    if (frame->nb_samples > 0) {
        av_frame_get_buffer(frame.get(), 0);
        std::memcpy(frame->data[0], samples.data(), samples.size() * sizeof(int16_t));
    }
    return frame;
}

// Buffers of a queue in the test's hands: every obtain and release counted.
class CountingQueue : public PcmBufferQueue {
public:
    // At least one byte is allocated even for size 0, while the capacity still states the size
    // asked for.
    std::shared_ptr<PcmBuffer> obtainBuffer(uint32_t size) override {
        ++obtained;
        auto buffer = std::shared_ptr<PcmBuffer>(new PcmBuffer, PcmBufferDeleter());
        buffer->data = new uint8_t[size ? size : 1];
        buffer->capacity = size;
        return buffer;
    }
    void pushBuffer(std::shared_ptr<PcmBuffer>) override {}
    // Only counts. The memory goes with the last shared pointer to the buffer.
    void releaseBuffer(std::shared_ptr<PcmBuffer>) override { ++released; }
    int obtained = 0;
    int released = 0;
};

// Keeps the default formats and layouts, so tests built on it differ in their rates alone.
PlaybackConfig ratesConfig(std::vector<int32_t> rates, int32_t defaultRate = 48000) {
    PlaybackConfig config = PlaybackConfig::defaultConfig();
    config.ratesSupported = std::move(rates);
    config.defaultRate = defaultRate;
    return config;
}

// The rates the output supports, the rate of the source, and the rate the resampler should choose.
struct RateCase {
    std::vector<int32_t> supported;
    int32_t source;
    int32_t target;
};

void PrintTo(const RateCase &c, std::ostream *out) {
    *out << c.source << " Hz of";
    for (int32_t rate : c.supported) *out << ' ' << rate;
}

class TargetRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(TargetRate, IsTheSourcesOwnOrTheClosestDividerOrTheDefault) {
    // 32000 is in none of the supported lists below, so getting it can only mean the fallback.
    const PlaybackConfig config = ratesConfig(GetParam().supported, 32000);
    LibavResampler resampler(std::make_shared<TrackInformation>("t", "1"), std::make_shared<AVWrapper>(), config);
    EXPECT_EQ(GetParam().target, resampler.getTargetRate(GetParam().source));
}

// 44100 is supported and kept. 96000 is twice 48000 but no multiple of 44100. Where 24000 and
// 48000 both divide 96000 the higher one wins, and the 0 in that list is passed over instead of
// used as a divisor. 22050 is no multiple of 48000, and an empty list offers nothing, so both fall
// back to the default.
INSTANTIATE_TEST_SUITE_P(Rates, TargetRate,
                         ::testing::Values(RateCase{{44100, 48000}, 44100, 44100}, RateCase{{44100, 48000}, 96000, 48000},
                                           RateCase{{24000, 0, 48000}, 96000, 48000}, RateCase{{48000}, 22050, 32000},
                                           RateCase{{}, 44100, 32000}, RateCase{{16000, 8000}, 48000, 16000}));

// The members are built in the order they are declared, and the resampler is made from `info` and
// `config`, so these must stay above it. `info` is shared with the resampler, which lets tests
// read the time anchor it sets.
class FormatConverter : public ::testing::Test {
protected:
    std::shared_ptr<TrackInformation> info = std::make_shared<TrackInformation>("music", "req-3");
    PlaybackConfig config = ratesConfig({48000});
    LibavResampler resampler{info, std::make_shared<AVWrapper>(), config};
    CountingQueue queue;
    LogRecorder recorder;
};

TEST_F(FormatConverter, ANewResamplerHasNoTimeAnchor) {
    // The largest int64 stands for "no first time stamp yet".
    EXPECT_EQ(std::numeric_limits<int64_t>::max(), info->firstTimestamp);
}

TEST_F(FormatConverter, AFrameWithoutRateIsRefused) {
    auto frame = s16Frame(48000, AV_CH_LAYOUT_STEREO, std::vector<int16_t>(20, 1), 0);
    // Cleared only after the frame was built, so the rate is the one thing wrong with it.
    frame->sample_rate = 0;
    EXPECT_EQ(nullptr, resampler.resample(frame, AUDIO_FORMAT_S16, LAYOUT_STEREO, {1, 48000}, queue));
    // The refusal comes before a buffer is asked for, so there is none to give back.
    EXPECT_EQ(0, queue.obtained);
    EXPECT_EQ(1u, recorder.count("Lyrant:LibavResampler:initResampler",
                                 "initResampler failed=wrong sample rate specified,sourceRate=0,targetRate=48000"));
}

// The context is kept while layout, format and rate stay; a change of any
// rebuilds it, logged with the old and new settings.
TEST_F(FormatConverter, TheContextFollowsTheInputFormat) {
    const std::vector<int16_t> samples(200, 100);
    ASSERT_NE(nullptr, resampler.resample(s16Frame(48000, AV_CH_LAYOUT_STEREO, samples, 0), AUDIO_FORMAT_S16,
                                          LAYOUT_STEREO, {1, 48000}, queue));
    ASSERT_NE(nullptr, resampler.resample(s16Frame(48000, AV_CH_LAYOUT_STEREO, samples, 100), AUDIO_FORMAT_S16,
                                          LAYOUT_STEREO, {1, 48000}, queue));
    // Two frames of the same format leave one log entry: the second reused the context.
    EXPECT_EQ(1u, recorder.count("Lyrant:LibavResampler:initResampler"));
    ASSERT_NE(nullptr, resampler.resample(s16Frame(24000, AV_CH_LAYOUT_STEREO, samples, 200), AUDIO_FORMAT_S16,
                                          LAYOUT_STEREO, {1, 48000}, queue));
    ASSERT_NE(nullptr, resampler.resample(s16Frame(24000, AV_CH_LAYOUT_MONO, samples, 300), AUDIO_FORMAT_S16,
                                          LAYOUT_STEREO, {1, 48000}, queue));
    const auto lines = recorder.find("Lyrant:LibavResampler:initResampler");
    // One entry for the first set-up, one for the new rate and one for the new layout.
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(LogLevel::DEBUG, lines[1].level);
    // "old" is the input side and "new" the output side, not the context before and after: the
    // frame came in at 24000 and leaves at 48000. Mask 3 is FFmpeg's stereo, mask 4 its mono, and
    // format 1 is AV_SAMPLE_FMT_S16.
    EXPECT_EQ("name=music,id=req-3,oldChannelLayout(mask)=3,newChannelLayout(mask)=3,oldFormat=1,newFormat=1,"
              "oldSampleRate=24000,newSampleRate=48000",
              lines[1].message);
    EXPECT_NE(std::string::npos, lines[2].message.find("oldChannelLayout(mask)=4,"));
    // The decoder's rate and layout are those of the last frame converted, not of the output.
    EXPECT_EQ(24000, resampler.getDecoderRate());
    EXPECT_EQ(AV_CH_LAYOUT_MONO, resampler.getDecoderChannelLayout());
}

// The first frame with a time stamp is time 0; a frame without one gives
// -1 and sets nothing.
TEST_F(FormatConverter, TimeStampsCountFromTheFirstFrame) {
    // 960 samples are 480 stereo frames, or 10 ms at 48 kHz.
    const std::vector<int16_t> samples(960, 7);
    auto untimed = resampler.resample(s16Frame(48000, AV_CH_LAYOUT_STEREO, samples, AV_NOPTS_VALUE), AUDIO_FORMAT_S16,
                                      LAYOUT_STEREO, {1, 1000}, queue);
    ASSERT_NE(nullptr, untimed);
    EXPECT_EQ(-1, untimed->pts);
    EXPECT_EQ(std::numeric_limits<int64_t>::max(), info->firstTimestamp);
    auto first = resampler.resample(s16Frame(48000, AV_CH_LAYOUT_STEREO, samples, 1000), AUDIO_FORMAT_S16,
                                    LAYOUT_STEREO, {1, 1000}, queue);
    auto second = resampler.resample(s16Frame(48000, AV_CH_LAYOUT_STEREO, samples, 1500), AUDIO_FORMAT_S16,
                                     LAYOUT_STEREO, {1, 1000}, queue);
    ASSERT_NE(nullptr, second);
    // With a time base of 1/1000 the stamp 1000 is one second, or 1,000,000,000 ns. The second
    // frame, at 1500, then lies 500,000,000 ns after it.
    EXPECT_EQ(1000000000, info->firstTimestamp);
    EXPECT_EQ(0, first->pts);
    EXPECT_EQ(500000000, second->pts);
    // Logged for the first timed frame only, although two were converted.
    EXPECT_EQ(1u, recorder.count("Lyrant:LibavResampler:resample", "firstTs:=1000000000"));
    EXPECT_EQ(480u * 4, second->size);
    EXPECT_EQ(10000000, second->durationNs);
    EXPECT_EQ(AUDIO_FORMAT_S16, second->format);
    EXPECT_EQ(2, second->channels);
    EXPECT_EQ(48000, second->sampleRate);
}

TEST_F(FormatConverter, NothingConvertedGivesAnEmptyBuffer) {
    auto buffer = resampler.resample(s16Frame(48000, AV_CH_LAYOUT_STEREO, {}, 0), AUDIO_FORMAT_S16, LAYOUT_STEREO,
                                     {1, 48000}, queue);
    // An empty result is still a buffer. Null is kept for failures, so callers must not treat the
    // two alike.
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(0u, buffer->size);
    EXPECT_EQ(0, buffer->durationNs);
}

// A layout the table does not know converts to stereo; values convert
// with libswresample's arithmetic; planar output is plane after plane.
TEST_F(FormatConverter, ConvertsLayoutAndFormat) {
    std::vector<int16_t> mono(100);
    // Counts from -50 to 49, so index 70 holds 20.
    std::iota(mono.begin(), mono.end(), int16_t{-50});
    auto stereo = resampler.resample(s16Frame(48000, AV_CH_LAYOUT_MONO, mono, 0), AUDIO_FORMAT_S16,
                                     static_cast<SpeakerLayout>(99), {1, 48000}, queue);
    ASSERT_NE(nullptr, stereo);
    EXPECT_EQ(2, stereo->channels);
    // 100 frames of two 16-bit channels: 100 * 2 * 2 = 400 bytes.
    ASSERT_EQ(400u, stereo->size);
    const auto *pairs = reinterpret_cast<const int16_t *>(stereo->data);
    // Mono reaches both sides at -3 dB.
    EXPECT_EQ(pairs[2 * 70], pairs[2 * 70 + 1]);
    // 20 * 0.7071 is about 14.1. The tolerance of 1 leaves room for rounding to whole samples.
    EXPECT_NEAR(20 * 0.7071, pairs[2 * 70], 1.0);

    std::vector<int16_t> interleaved{16384, -8192, 16384, -8192};
    auto planar = resampler.resample(s16Frame(48000, AV_CH_LAYOUT_STEREO, interleaved, 0), AUDIO_FORMAT_FLTP,
                                     LAYOUT_STEREO, {1, 48000}, queue);
    ASSERT_NE(nullptr, planar);
    // Two frames of two float channels: 2 * 2 * 4 = 16 bytes.
    ASSERT_EQ(16u, planar->size);
    const auto *floats = reinterpret_cast<const float *>(planar->data);
    // 16-bit values are divided by 32768, so 16384 becomes 0.5 and -8192 becomes -0.25. The left
    // pair comes first, then the right pair, where interleaved output would alternate.
    EXPECT_FLOAT_EQ(0.5f, floats[0]);
    EXPECT_FLOAT_EQ(0.5f, floats[1]);
    EXPECT_FLOAT_EQ(-0.25f, floats[2]);
    EXPECT_FLOAT_EQ(-0.25f, floats[3]);
}

// A rate change may give fewer samples than there was room for: the planes
// of planar output still lie against each other.
TEST_F(FormatConverter, PlanarOutputOfARateChangeIsCompact) {
    // 441 frames are 10 ms at 44100 Hz. That is no multiple of 48000, so the default of 48000 is
    // the target and the rate really changes.
    std::vector<int16_t> samples(2 * 441);
    for (size_t i = 0; i < samples.size(); i += 2) {
        samples[i] = 8000;
        samples[i + 1] = -8000;
    }
    auto buffer = resampler.resample(s16Frame(44100, AV_CH_LAYOUT_STEREO, samples, 0), AUDIO_FORMAT_FLTP,
                                     LAYOUT_STEREO, {1, 44100}, queue);
    ASSERT_NE(nullptr, buffer);
    // Eight bytes for each frame: one float in either plane.
    const size_t frames = buffer->size / 8;
    // Guards the indexes below and makes sure that the filter's start is well behind them.
    ASSERT_GT(frames, 100u);
    const auto *floats = reinterpret_cast<const float *>(buffer->data);
    // Past the filter's start, the left plane is positive and the right negative.
    EXPECT_GT(floats[frames - 2], 0.2f);
    // The right plane is expected to begin at index `frames`, the number really written. If the
    // planes were spaced by the room instead, this index would hit the wrong sample.
    EXPECT_LT(floats[frames + frames - 2], -0.2f);
}

// A conversion libswresample refuses gives no buffer and returns the one obtained.
TEST(FormatConverterFacade, AFailedConversionReturnsItsBuffer) {
    // Only the conversion itself fails. The rest of the facade is the real one, so the context is
    // set up and a buffer obtained before the error.
    class FailingConvert : public AVWrapper {
    public:
        int swrConvert(const SwrContextPtr &, uint8_t **, int, const uint8_t **, int) override { return AVERROR(EINVAL); }
    };
    LogRecorder recorder;
    const PlaybackConfig config = ratesConfig({48000});
    LibavResampler resampler(std::make_shared<TrackInformation>("m", "9"), std::make_shared<FailingConvert>(), config);
    CountingQueue queue;
    EXPECT_EQ(nullptr, resampler.resample(s16Frame(48000, AV_CH_LAYOUT_STEREO, std::vector<int16_t>(8), 0),
                                          AUDIO_FORMAT_S16, LAYOUT_STEREO, {1, 48000}, queue));
    // One obtained and one released: the failing path must give its buffer back, or the queue
    // would lose it.
    EXPECT_EQ(1, queue.obtained);
    EXPECT_EQ(1, queue.released);
    EXPECT_EQ(1u, recorder.count("Lyrant:LibavResampler:resample", "name=m,id=9,resamplingFailed="));
}

TEST_F(FormatConverter, MediaFramesAreFilledOnlyWithAnAudioDescriptor) {
    // 96 samples are 48 stereo frames, or 1 ms at 48 kHz.
    const auto frame = s16Frame(48000, AV_CH_LAYOUT_STEREO, std::vector<int16_t>(96, 3), 2000);
    auto plain = std::make_shared<MediaFrame>(std::make_shared<MediaDescriptor>(), nullptr);
    EXPECT_FALSE(resampler.resample(frame, AUDIO_FORMAT_S16, LAYOUT_STEREO, {1, 1000}, plain));
    // Kept apart from the frame so that the test can read what the resampler writes into it.
    auto descriptor = std::make_shared<AudioDescriptor>();
    auto audio = std::make_shared<MediaFrame>(descriptor, nullptr);
    ASSERT_TRUE(resampler.resample(frame, AUDIO_FORMAT_S16, LAYOUT_MONO, {1, 1000}, audio));
    // Down to mono: 48 frames of one 16-bit sample each, 96 bytes.
    EXPECT_EQ(48u * 2, audio->getBuffer()->size());
    // The stamp of 2000 is the anchor itself, so the frame starts at 0.
    EXPECT_EQ(0, audio->getTimestampNs());
    EXPECT_EQ(1000000, audio->getDurationNs());
    EXPECT_EQ(AUDIO_FORMAT_S16, descriptor->getFormat());
    EXPECT_EQ(1u, descriptor->getChannels());
    EXPECT_EQ(LAYOUT_MONO, descriptor->getLayout());
    EXPECT_EQ(48000, descriptor->getSampleRate());
}

}  // namespace
