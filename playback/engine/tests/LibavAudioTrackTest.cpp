// The FFmpeg track end to end: files ffmpeg made, decoded by the track and
// played by the PCM renderer into a recording output, compared with what
// ffmpeg itself makes of them; states, positions, buffering, seeks and
// failures.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "lyrant/AudioRenderer.h"
#include "lyrant/DecoderDelegateFactory.h"
#include "lyrant/FetcherResource.h"
#include "lyrant/LibavAudioTrack.h"
#include "lyrant/MediaFramePool.h"
#include "lyrant/MetricNames.h"
#include "lyrant/testing/MediaFixtures.h"
#include "lyrant/testing/Recorders.h"
#include "lyrant/testing/TestResources.h"
#include "lyrant/testing/TrackSupport.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

using namespace lyrant;
namespace lt = lyrant::testing;
using lyrant::testing::LogRecorder;
using lyrant::testing::RecordingMetricsDelegate;
using State = lyrant::AudioTrack::State;

namespace {

constexpr size_t kFrameBytes = 4;  // 16-bit stereo
constexpr size_t kWavBytesPerSecond = 48000 * kFrameBytes;
constexpr int64_t kNanosPerMs = 1000000;
constexpr double kSnrFloorDb = 60.0;

// FFmpeg's answers replaced where the test says so.
class TrackFacade : public AVWrapper {
public:
    std::atomic<int> readFrameCode{0};
    std::atomic<int> seekCode{0};
    std::atomic<bool> noDecoder{false};
    std::atomic<int> sent{0};
    // The answer for the n-th packet sent (counting from 1); 0: libavcodec's.
    std::function<int(int)> sendAnswer;

    int readFrame(const AVFormatContextPtr &context, AVPacket *packet) override {
        const int code = readFrameCode.load();
        return code ? code : AVWrapper::readFrame(context, packet);
    }
    int seekFrame(const AVFormatContextPtr &context, int index, int64_t timestamp, int flags) override {
        const int code = seekCode.load();
        return code ? code : AVWrapper::seekFrame(context, index, timestamp, flags);
    }
    const AVCodec *codecFindDecoder(AVCodecID id) override { return noDecoder ? nullptr : AVWrapper::codecFindDecoder(id); }
    int codecSendPacket(const AVCodecContextPtr &context, const AVPacket *packet) override {
        const int n = packet ? ++sent : sent.load();
        const int code = packet && sendAnswer ? sendAnswer(n) : 0;
        return code ? code : AVWrapper::codecSendPacket(context, packet);
    }
};

// A minute in both buffering profiles: a track of a shorter file starts
// playing once it is decoded whole, so that an output taking every write
// at once meets no underrun. Tests of buffering set the real profiles.
TrackConfig wholeFiles() {
    TrackConfig config;
    config.first = {60000, 60000, 60000};
    config.second = {60000, 60000, 60000};
    return config;
}

class TestConfig : public ClientConfigDelegate {
public:
    TrackConfig getTrackConfig() const override { return tracks; }
    std::shared_ptr<DecoderDelegateFactory> getCustomDecoderFactory() const override { return factory; }
    TrackConfig tracks = wholeFiles();
    std::shared_ptr<DecoderDelegateFactory> factory;
};

// A client factory that makes no decoder: the engine's is used.
class NoDecoders : public DecoderDelegateFactory {
public:
    std::shared_ptr<DecoderDelegateInterface> createDecoderDelegate(std::shared_ptr<DemuxerDelegateInterface>,
                                                                    std::shared_ptr<TrackInformation>,
                                                                    PlaybackConfig) override {
        ++asked;
        return nullptr;
    }
    std::shared_ptr<DecoderDelegateInterface2> createFrameDecoderDelegate(std::shared_ptr<MediaDescriptor>,
                                                                          std::shared_ptr<TrackInformation>,
                                                                          PlaybackConfig,
                                                                          std::shared_ptr<MediaFramePoolInterface>,
                                                                          std::shared_ptr<MediaFrameConsumerInterface>) override {
        return nullptr;
    }
    std::atomic<int> asked{0};
};

class TrackTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto &resource : held) resource->close();
        output->holdWrites(false);
        // A track and its renderer hold each other until it is withdrawn;
        // the render thread lets go of its track only at the end of its pass,
        // still using this fixture's metrics. Once no track holds the
        // renderer, its destruction here joins that thread.
        if (renderer) renderer->render(nullptr);
        tracks.clear();
        EXPECT_TRUE(port::testing::eventually([&] { return renderer.use_count() == 1; }));
        renderer.reset();
    }
    std::shared_ptr<LibavAudioTrack> track(std::shared_ptr<ResourceInterface> resource,
                                           AudioTrack::ResourceType type = AudioTrack::RESOURCE_TYPE_DEMUXED,
                                           int pcmRate = 0) {
        auto made = LibavAudioTrack::create("music", metrics, std::make_shared<lt::TextToken>("req-7"),
                                            std::move(resource), pcmRate, renderer, observer, nullptr, config, pool,
                                            type, facade);
        tracks.push_back(made);
        return made;
    }
    std::shared_ptr<ResourceInterface> uri(const std::string &path) { return std::make_shared<lt::UriResource>(path); }
    std::shared_ptr<ResourceInterface> fetched(const std::string &path) {
        return std::make_shared<FetcherResource>(
            std::make_shared<lt::FileFetcher>(std::weak_ptr<AudioFetcher::AudioFetcherObserver>(), path));
    }
    std::shared_ptr<lt::HeldBackResource> heldBack(const std::string &path) {
        held.push_back(std::make_shared<lt::HeldBackResource>(lt::readFile(path)));
        return held.back();
    }
    std::string signal(const std::string &name, double seconds, int rate, int channels,
                       std::vector<std::string> codec) {
        const std::string path = lt::makeSignal(root.path(), name, seconds, rate, channels, std::move(codec));
        EXPECT_FALSE(path.empty()) << name;
        return path;
    }
    std::string wav48k(double seconds, const std::string &name = "tone.wav") {
        return signal(name, seconds, 48000, 2, {"-c:a", "pcm_s16le"});
    }
    // A constant-rate MP3, read as a stream that cannot seek: what is let
    // through is what can be decoded (a FLAC reader looks ten frames
    // ahead), so held back its bytes make buffering happen on demand.
    std::string cbrMp3(double seconds, const std::string &name = "steady.mp3") {
        return signal(name, seconds, 48000, 2, {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"});
    }
    std::shared_ptr<lt::HeldBackResource> heldStream(const std::string &path) {
        held.push_back(std::make_shared<lt::HeldBackResource>(lt::readFile(path), false));
        return held.back();
    }
    std::string flac48k(double seconds, const std::string &name = "tone.flac") {
        return signal(name, seconds, 48000, 2, {"-c:a", "flac", "-sample_fmt", "s16"});
    }
    // About this many bytes of `path` hold `seconds` of its audio.
    static size_t bytesFor(const std::string &path, double seconds, double fileSeconds) {
        return static_cast<size_t>(static_cast<double>(lt::readFile(path).size()) * seconds / fileSeconds);
    }
    // Starts the track and waits until it finished (or failed).
    void playToEnd(const std::shared_ptr<LibavAudioTrack> &t, long long commonTime = 0) {
        t->initialize();
        EXPECT_TRUE(t->play(commonTime));
        EXPECT_TRUE(observer->waitForState(AudioTrack::STATE_FINISHED, std::chrono::seconds(60)))
            << recorder.dump().substr(0, 20000);
    }
    size_t counted(const std::string &metric) const {
        size_t count = 0;
        for (const auto &m : metrics.metrics()) {
            if (m.kind == lt::RecordedMetric::COUNT && m.name == metric) count += m.value;
        }
        return count;
    }
    size_t timers(lt::RecordedMetric::Kind kind, const std::string &name) const {
        size_t count = 0;
        for (const auto &m : metrics.metrics()) count += m.kind == kind && m.name == name ? 1 : 0;
        return count;
    }
    double writtenSeconds() const { return static_cast<double>(output->pcm().size()) / kWavBytesPerSecond; }

    port::testing::TempRoot root{"lyrtrk"};
    LogRecorder recorder;
    RecordingMetricsDelegate metrics;
    lt::SteadyTimeDelegate time;
    std::shared_ptr<lt::RecordingPlaybackDelegate> output = std::make_shared<lt::RecordingPlaybackDelegate>();
    std::shared_ptr<AudioRenderer> renderer = std::make_shared<AudioRenderer>(metrics, output, time);
    std::shared_ptr<lt::RecordingTrackObserver> observer = std::make_shared<lt::RecordingTrackObserver>();
    std::shared_ptr<TestConfig> config = std::make_shared<TestConfig>();
    std::shared_ptr<MediaFramePool> pool = std::make_shared<MediaFramePool>();
    std::shared_ptr<TrackFacade> facade = std::make_shared<TrackFacade>();
    std::vector<std::shared_ptr<lt::HeldBackResource>> held;
    std::vector<std::shared_ptr<LibavAudioTrack>> tracks;
};

struct SourceCase {
    const char *name;
    const char *file;
    int rate;
    int channels;
    std::vector<std::string> codec;
    bool exact;  // no rate change: sample for sample
    bool fetched;
};

void PrintTo(const SourceCase &c, std::ostream *out) { *out << c.name << (c.fetched ? " fetched" : " by URI"); }

class PlaysAsFfmpeg : public TrackTest, public ::testing::WithParamInterface<SourceCase> {};

// Every fixture plays to the PCM ffmpeg makes of it: sample for sample
// without a rate change, by SNR after alignment with one; the track goes
// from buffering to playing to finished, with no underrun at the queued end.
TEST_P(PlaysAsFfmpeg, FromBytesToTheOutput) {
    const SourceCase &c = GetParam();
    const std::string path = signal(c.file, 3.0, c.rate, c.channels, c.codec);
    ASSERT_FALSE(path.empty());
    auto t = track(c.fetched ? fetched(path) : uri(path));
    EXPECT_EQ(AudioTrack::STATE_BUFFERING, t->getState());
    EXPECT_EQ(-1, t->getTrackInfo().sampleRate);
    playToEnd(t);
    const std::string expected = lt::ffmpegPcm(path);
    ASSERT_FALSE(expected.empty());
    const std::string got = output->pcm();
    if (c.exact) {
        EXPECT_EQ(expected.size(), got.size());
        EXPECT_TRUE(expected == got);
    } else {
        const auto comparison = lt::comparePcm(expected, got);
        ASSERT_TRUE(comparison.ok);
        EXPECT_GE(comparison.snrDb, kSnrFloorDb);
        EXPECT_LE(std::abs(comparison.lagFrames), 100);
        EXPECT_GE(static_cast<double>(comparison.overlapFrames), 0.98 * static_cast<double>(expected.size() / 4));
    }
    EXPECT_EQ((std::vector<State>{AudioTrack::STATE_PLAYING, AudioTrack::STATE_FINISHED}), observer->entered());
    EXPECT_TRUE(observer->errors().empty());
    EXPECT_EQ(0u, counted(std::string(PLAYBACK_UNDERRUN_COUNT) + "_music"));
    const auto info = t->getTrackInfo();
    EXPECT_EQ(c.rate, info.sampleRate);
    EXPECT_FALSE(info.codecName.empty());
    EXPECT_NEAR(3000, static_cast<double>(t->getDurationMs()), 60);
    ASSERT_EQ(1u, output->starts().size());
    EXPECT_EQ(48000, output->starts()[0].sampleRate);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PlaysAsFfmpeg,
    ::testing::Values(SourceCase{"wav", "tone.wav", 48000, 2, {"-c:a", "pcm_s16le"}, true, false},
                      SourceCase{"wav", "tone.wav", 48000, 2, {"-c:a", "pcm_s16le"}, true, true},
                      SourceCase{"flac", "tone.flac", 48000, 2, {"-c:a", "flac", "-sample_fmt", "s16"}, true, true},
                      SourceCase{"opus", "tone.opus", 48000, 2, {"-c:a", "libopus", "-b:a", "96k"}, true, true},
                      SourceCase{"mono", "mono.wav", 48000, 1, {"-c:a", "pcm_s16le"}, true, false},
                      SourceCase{"mp3", "tone.mp3", 44100, 2, {"-c:a", "libmp3lame", "-b:a", "192k"}, false, true},
                      SourceCase{"aac", "tone.m4a", 44100, 2, {"-c:a", "aac", "-b:a", "160k"}, false, true},
                      SourceCase{"flac96k51", "surround.flac", 96000, 6, {"-c:a", "flac", "-sample_fmt", "s16"}, false,
                                 true}));

TEST_F(TrackTest, ItsThreadsAreNamedAndJoined) {
    auto t = track(heldBack(flac48k(1.0)));
    t->initialize();
    EXPECT_EQ(1u, lt::threadsNamed("LyrantDecodingT"));
    EXPECT_EQ(1u, lt::threadsNamed("LyrantRenderT"));
    held[0]->releaseAll();
    tracks.clear();
    t.reset();
    // Never played, the track had one owner: its thread is joined now.
    EXPECT_EQ(0u, lt::threadsNamed("LyrantDecodingT"));
}

// With the first profile's 2500 ms nothing plays while less is queued; the
// second profile's 500 ms starts with less than one second.
// The first profile's 2500 ms: nothing plays with two seconds queued, and
// it does with three; the second profile's 500 ms plays with a second and
// a half. (Opening an MP3 read as a stream takes 50 frames, 1.2 s.)
TEST_F(TrackTest, PrimingFollowsTheResourceType) {
    config->tracks = TrackConfig();
    const std::string path = cbrMp3(4.0);
    auto first = heldStream(path);
    first->release(bytesFor(path, 2.0, 4.0));
    auto t = track(first, AudioTrack::RESOURCE_TYPE_DEMUXED_FIRST);
    EXPECT_EQ(1u, recorder.count("Lyrant:LibavAudioTrack:LibavAudioTrack", "initialBufferTime(ms)=2500"));
    t->initialize();
    t->play(0);
    ASSERT_TRUE(first->waitUntilStarved());
    EXPECT_FALSE(t->isDecodeBufferPrimed());
    EXPECT_EQ(AudioTrack::STATE_BUFFERING, t->getState());
    EXPECT_TRUE(output->writes().empty());
    first->release(bytesFor(path, 1.0, 4.0));
    ASSERT_TRUE(observer->waitForState(AudioTrack::STATE_PLAYING));
    first->releaseAll();
    ASSERT_TRUE(observer->waitForState(AudioTrack::STATE_FINISHED));

    auto second = heldStream(path);
    second->release(bytesFor(path, 1.5, 4.0));
    auto observer2 = std::make_shared<lt::RecordingTrackObserver>();
    observer = observer2;
    auto u = track(second, AudioTrack::RESOURCE_TYPE_DEMUXED);
    EXPECT_EQ(1u, recorder.count("Lyrant:LibavAudioTrack:LibavAudioTrack", "initialBufferTime(ms)=500"));
    u->initialize();
    u->play(0);
    EXPECT_TRUE(observer2->waitForState(AudioTrack::STATE_PLAYING));
    second->releaseAll();
    EXPECT_TRUE(observer2->waitForState(AudioTrack::STATE_FINISHED));
}

// A queue that runs dry while playing is one underrun with its timer; the
// track waits in underrun until enough is queued again or it ended, and
// nothing is lost across it. The output takes nothing until all that was
// let through is queued, then everything at once: the queue runs dry
// exactly once.
TEST_F(TrackTest, AnUnderrunIsCountedAndTimedOnce) {
    config->tracks.second = {500, 750, 5000};
    const std::string path = cbrMp3(2.6);
    auto resource = heldStream(path);
    resource->release(bytesFor(path, 2.0, 2.6));
    output->holdWrites(true);
    auto t = track(resource);
    t->initialize();
    t->play(0);
    ASSERT_TRUE(output->waitForHeldWrite());
    ASSERT_TRUE(resource->waitUntilStarved());
    output->holdWrites(false);
    ASSERT_TRUE(observer->waitForState(AudioTrack::STATE_UNDERRUN));
    const std::string underruns = std::string(PLAYBACK_UNDERRUN_COUNT) + "_music";
    const std::string timer = std::string(PLAYBACK_UNDERRUN_DURATION) + "_music";
    EXPECT_EQ(1u, counted(underruns));
    EXPECT_EQ(1u, timers(lt::RecordedMetric::START_TIMER, timer));
    EXPECT_EQ(0u, timers(lt::RecordedMetric::END_TIMER, timer));
    EXPECT_TRUE(output->waitForUnderrunSignals(1));
    // Less than the 750 ms that end an underrun is left: the track plays
    // again only once it ended.
    resource->releaseAll();
    ASSERT_TRUE(observer->waitForState(AudioTrack::STATE_FINISHED));
    EXPECT_EQ(1u, counted(underruns));
    EXPECT_EQ(1u, timers(lt::RecordedMetric::END_TIMER, timer));
    EXPECT_EQ((std::vector<State>{AudioTrack::STATE_PLAYING, AudioTrack::STATE_UNDERRUN, AudioTrack::STATE_PLAYING,
                                  AudioTrack::STATE_FINISHED}),
              observer->entered());
    EXPECT_TRUE(lt::ffmpegPcm(path) == output->pcm());
}

TEST_F(TrackTest, ProgressIsReportedOnceAfterTheDelayAndEveryInterval) {
    const std::string path = signal("long.wav", 25.0, 16000, 1, {"-c:a", "pcm_s16le"});
    auto t = track(uri(path));
    t->setProgressReportDelay(3000);
    t->setProgressReportInterval(10000);
    t->setProgressReportInterval(0);  // keeps the interval
    playToEnd(t);
    const auto delays = observer->delayReports();
    ASSERT_EQ(1u, delays.size());
    EXPECT_GE(delays[0], 3000u);
    EXPECT_LT(delays[0], 3200u);
    const auto intervals = observer->intervalReports();
    ASSERT_EQ(2u, intervals.size());
    // The first positions at or past each mark (a buffer is 128 ms here).
    EXPECT_GE(intervals[0], 10000u);
    EXPECT_LT(intervals[0], 10200u);
    EXPECT_GE(intervals[1], 20000u);
    EXPECT_LT(intervals[1], 20200u);
}

// Positions are the buffers' times; the renderer gets them on the common
// time base of play().
TEST_F(TrackTest, PositionsAreTheBuffersTimes) {
    const std::string path = wav48k(2.0);
    auto t = track(uri(path));
    playToEnd(t, 1000 * kNanosPerMs);
    const auto writes = output->writes();
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(1000 * kNanosPerMs, writes[0].ptsNs);
    int64_t expected = 1000 * kNanosPerMs;
    for (const auto &write : writes) {
        EXPECT_NEAR(static_cast<double>(expected), static_cast<double>(write.ptsNs), 1000.0);
        expected += static_cast<int64_t>(write.accepted) * 1000000000 / 48000;
    }
    // The last buffer's start, about one buffer before the end.
    EXPECT_NEAR(2000, static_cast<double>(t->getPositionMs()), 30);
}

TEST_F(TrackTest, APlayDurationEndsTheTrackAfterThatMuchAudio) {
    auto t = track(uri(wav48k(6.0)));
    t->setPlayDuration(3000);
    EXPECT_EQ(1u, recorder.count("Lyrant:LibavAudioTrack:setPlayDuration", "durationToPlay=3000"));
    playToEnd(t);
    EXPECT_GE(writtenSeconds(), 3.0);
    EXPECT_LT(writtenSeconds(), 3.05);
    EXPECT_EQ(1u, recorder.count("Lyrant:AVDecoderDelegate:decode", "End Track at requested duration"));
}

struct SeekCase {
    const char *name;
    const char *file;
    std::vector<std::string> codec;
    bool demuxerSeek;
};

void PrintTo(const SeekCase &c, std::ostream *out) { *out << c.name; }

class SeeksAsFfmpeg : public TrackTest, public ::testing::WithParamInterface<SeekCase> {};

// A seek through the demuxer, or skipped to by the decoder, lands within one
// packet of where "ffmpeg -ss" starts, every sample after it the same.
TEST_P(SeeksAsFfmpeg, LandWhereFfmpegDoes) {
    const SeekCase &c = GetParam();
    const std::string path = signal(c.file, 5.0, 48000, 2, c.codec);
    ASSERT_FALSE(path.empty());
    const auto packets = lt::probePackets(path);
    ASSERT_GE(packets.size(), 2u);
    const long packetFrames = static_cast<long>((packets[1].ptsNs - packets[0].ptsNs) * 48 / kNanosPerMs);
    auto t = track(uri(path));
    ASSERT_TRUE(t->seek(2500, c.demuxerSeek, false));
    playToEnd(t);
    const auto comparison = lt::comparePcm(lt::ffmpegPcm(path, {"-ss", "2.5"}), output->pcm());
    ASSERT_TRUE(comparison.ok);
    EXPECT_GE(comparison.snrDb, 999.0);
    EXPECT_LT(std::abs(comparison.lagFrames), packetFrames);
    if (!c.demuxerSeek) EXPECT_GE(comparison.lagFrames, 0);
    EXPECT_GT(comparison.overlapFrames, 48000 * 2);
}

INSTANTIATE_TEST_SUITE_P(Seeks, SeeksAsFfmpeg,
                         ::testing::Values(SeekCase{"wavDemuxer", "seek.wav", {"-c:a", "pcm_s16le"}, true},
                                           SeekCase{"wavDecoder", "seek.wav", {"-c:a", "pcm_s16le"}, false},
                                           SeekCase{"flacDemuxer", "seek.flac", {"-c:a", "flac", "-sample_fmt", "s16"}, true},
                                           SeekCase{"flacDecoder", "seek.flac", {"-c:a", "flac", "-sample_fmt", "s16"},
                                                    false}));

// A seek while the output holds a write and the queue is full: the decoder,
// waiting for room, carries the seek out at once, and of the old position
// nothing more than the write held is played before the new position.
TEST_F(TrackTest, ASeekWithAFullQueuePlaysNothingMoreOfTheOldPosition) {
    config->tracks.first = {500, 750, 750};
    config->tracks.second = {500, 750, 750};
    const std::string path = flac48k(20.0);
    auto t = track(uri(path));
    output->holdWrites(true);
    t->initialize();
    ASSERT_TRUE(t->play(0));
    ASSERT_TRUE(output->waitForHeldWrite());
    // The queue is full: the decoder waits for room.
    ASSERT_TRUE(port::testing::eventually([&] { return t->bufferedData() >= 700 * kWavBytesPerSecond / 1000; }));
    const size_t before = output->writes().size();
    ASSERT_TRUE(t->seek(10000, true, false));
    output->holdWrites(false);
    constexpr int64_t kNewNs = 9900 * kNanosPerMs;
    ASSERT_TRUE(port::testing::eventually([&] {
        const auto writes = output->writes();
        return std::any_of(writes.begin() + static_cast<long>(before), writes.end(),
                           [](const lt::RecordingPlaybackDelegate::Write &w) { return w.ptsNs >= kNewNs; });
    })) << recorder.dump().substr(0, 20000);
    const auto writes = output->writes();
    size_t old = 0;
    for (size_t i = before; i < writes.size() && writes[i].ptsNs < kNewNs; ++i) ++old;
    EXPECT_LE(old, 1u);
}

// The engine's decoder, whose stopDecodingEarly (which a seek calls on its
// caller's thread) returns only once the decoding thread decoded a few
// packets after taking the seek, or after a bound: the order a loaded
// machine may bring between a seek's request and the drop of the queue.
class LateToStop : public DecoderDelegateInterface {
public:
    static constexpr int kPacketsAfterSeek = 5;

    explicit LateToStop(std::shared_ptr<DecoderDelegateInterface> inner) : mInner(std::move(inner)) { copyFacts(); }
    int flushBuffers(PcmBufferQueue &queue, bool drain) override {
        const int result = mInner->flushBuffers(queue, drain);
        copyFacts();
        return result;
    }
    int decode(std::shared_ptr<DemuxerDataChunk> chunk, PcmBufferQueue &queue, int64_t duration) override {
        const int result = mInner->decode(std::move(chunk), queue, duration);
        copyFacts();
        std::lock_guard<std::mutex> guard(mMutex);
        if (mSeekTaken) ++mDecodedAfterSeek;
        mChanged.notify_all();
        return result;
    }
    bool seek(uint32_t offsetMs, uint32_t currentPositionMs, bool useDemux) override {
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mSeekTaken = true;
        }
        return mInner->seek(offsetMs, currentPositionMs, useDemux);
    }
    bool isSeeking() const override { return mInner->isSeeking(); }
    void stopDecodingEarly() override {
        mInner->stopDecodingEarly();
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait_for(lock, std::chrono::seconds(1), [this] { return mDecodedAfterSeek >= kPacketsAfterSeek; });
    }

private:
    void copyFacts() {
        mBitrate = mInner->mBitrate;
        mSampleRate = mInner->mSampleRate.load();
        mFormat = mInner->mFormat;
        mLayout = mInner->mLayout.load();
        mDurationMs = mInner->mDurationMs;
        mStartOffsetNs = mInner->mStartOffsetNs;
        mLastPtsNs = mInner->mLastPtsNs;
    }

    std::shared_ptr<DecoderDelegateInterface> mInner;
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mSeekTaken = false;
    int mDecodedAfterSeek = 0;
};

class LateToStopDecoders : public NoDecoders {
public:
    explicit LateToStopDecoders(std::shared_ptr<AVWrapper> facade) : mFacade(std::move(facade)) {}
    std::shared_ptr<DecoderDelegateInterface> createDecoderDelegate(std::shared_ptr<DemuxerDelegateInterface> demuxer,
                                                                    std::shared_ptr<TrackInformation> information,
                                                                    PlaybackConfig playback) override {
        auto made = AVDecoderDelegate::create(std::dynamic_pointer_cast<AVDemuxerDelegate>(demuxer),
                                              std::move(information), playback, mFacade, AUDIO_FORMAT_NONE, 0);
        return made ? std::make_shared<LateToStop>(made) : nullptr;
    }

private:
    std::shared_ptr<AVWrapper> mFacade;
};

// What the decoding thread decodes from a seek's target is played, however
// late the seek's caller gets to drop what was queued before it.
TEST_F(TrackTest, ASeekTakenAtOnceKeepsTheNewPositionsFirstPcm) {
    config->tracks.first = {500, 750, 750};
    config->tracks.second = {500, 750, 750};
    config->factory = std::make_shared<LateToStopDecoders>(facade);
    const std::string path = flac48k(20.0);
    const auto packets = lt::probePackets(path);
    ASSERT_GE(packets.size(), 2u);
    const int64_t packetNs = packets[1].ptsNs - packets[0].ptsNs;
    auto t = track(uri(path));
    t->initialize();
    ASSERT_TRUE(t->play(0));
    ASSERT_TRUE(port::testing::eventually([&] { return !output->writes().empty(); }));
    constexpr int64_t kTargetNs = 10000 * kNanosPerMs;
    ASSERT_TRUE(t->seek(10000, true, false));
    const auto firstNew = [&]() -> int64_t {
        for (const auto &w : output->writes()) {
            if (w.ptsNs >= kTargetNs - packetNs) return w.ptsNs;
        }
        return -1;
    };
    ASSERT_TRUE(port::testing::eventually([&] { return firstNew() >= 0; })) << recorder.dump().substr(0, 20000);
    // A seek lands within a packet of its target; a buffer more may go with
    // the renderer's flush, none of what was decoded before the drop.
    EXPECT_LT(firstNew(), kTargetNs + 2 * packetNs);
}

// A new bitrate (a switch to another variant, here of another codec): the
// end of the first stream does not end the track, the resource is opened
// again without a buffering report, and the output format stays.
TEST_F(TrackTest, ACodecChangeMidTrackKeepsTheOutputFormat) {
    PlaybackConfig both = lt::stereo48k();
    both.supportedFormats = {AUDIO_FORMAT_S16, AUDIO_FORMAT_FLTP};
    output = std::make_shared<lt::RecordingPlaybackDelegate>(both);
    renderer = std::make_shared<AudioRenderer>(metrics, output, time);
    const std::string mp3 = signal("first.mp3", 2.0, 48000, 2, {"-c:a", "libmp3lame"});
    const std::string flac = signal("second.flac", 2.0, 48000, 2, {"-c:a", "flac", "-sample_fmt", "s16"});
    const std::string first = lt::readFile(mp3);
    // A stream of two formats cannot seek, as a stream of segments cannot.
    auto resource = std::make_shared<lt::HeldBackResource>(first + lt::readFile(flac), false);
    held.push_back(resource);
    resource->addBoundary(first.size());
    resource->releaseAll();
    auto t = track(resource);
    t->onNewBitrateAdded();
    playToEnd(t);
    ASSERT_EQ(1u, output->starts().size());
    EXPECT_EQ(AUDIO_FORMAT_FLTP, output->starts()[0].format);
    EXPECT_EQ(1u, recorder.count("Lyrant:AVDecoderDelegate:openCodec", "reason=maintainTrackFormat,forceFormat=8"));
    EXPECT_EQ((std::vector<State>{AudioTrack::STATE_PLAYING, AudioTrack::STATE_FINISHED}), observer->entered());
    EXPECT_EQ("flac", t->getTrackInfo().codecName);
    // Both streams played: about four seconds of planar float stereo.
    EXPECT_NEAR(4.0, static_cast<double>(output->pcm().size()) / (48000 * 8), 0.1);
    EXPECT_GT(t->getPositionMs(), 3800u);
}

struct ErrorCase {
    const char *name;
    std::function<void(TrackTest &, TrackFacade &, TestConfig &)> arrange;
    utils::LyrantError::MediaError error;
    const char *message;
    const char *metric;
};

void PrintTo(const ErrorCase &c, std::ostream *out) { *out << c.name; }

class TrackErrors : public TrackTest, public ::testing::WithParamInterface<ErrorCase> {};

// One error, with its number and message; the queue ends with the end mark
// so the renderer sees the end, and every thread is joined.
TEST_P(TrackErrors, AreReportedOnceAndEndTheTrack) {
    const ErrorCase &c = GetParam();
    std::string path = wav48k(1.0);
    c.arrange(*this, *facade, *config);
    if (std::string(c.name) == "garbage") {
        path = root.path() + "/garbage.bin";
        lt::writeFile(path, std::string(20000, '\x5a'));
    }
    auto t = track(fetched(path));
    t->initialize();
    t->play(0);
    ASSERT_TRUE(observer->waitForError());
    ASSERT_TRUE(renderer->waitForIdle(20000));
    const auto errors = observer->errors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(c.error, errors[0].error);
    EXPECT_EQ(c.message, errors[0].message);
    EXPECT_EQ(AudioTrack::STATE_ERROR, t->getState()) << recorder.dump();
    // The metric is recorded beside the report, on the track's thread: it
    // may come a moment after the observer heard of the error.
    if (c.metric[0] != '\0') {
        const std::string metric = std::string(c.metric) + "_music";
        EXPECT_TRUE(port::testing::eventually([&] { return counted(metric) >= 1; })) << metric;
        EXPECT_EQ(1u, counted(metric));
    }
    // Once the renderer let go of it too, the track is gone and its thread
    // ends. The pointer expires before the track is freed: the thread that
    // let go last (the renderer's, or the decoding thread itself) frees it
    // a moment later, so the thread's end is waited for, not sampled.
    std::weak_ptr<AudioTrack> weak = t;
    tracks.clear();
    t.reset();
    ASSERT_TRUE(port::testing::eventually([&] { return weak.expired(); }));
    EXPECT_TRUE(port::testing::eventually([] { return lt::threadsNamed("LyrantDecodingT") == 0; }))
        << lt::threadsNamed("LyrantDecodingT") << " decoding threads left";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TrackErrors,
    ::testing::Values(
        ErrorCase{"garbage", [](TrackTest &, TrackFacade &, TestConfig &) {}, utils::LyrantError::MEDIA_ERROR_CANNOT_DEMUX,
                  "Could not demux audio stream", TRACK_RENDERER_INIT_ERROR},
        ErrorCase{"noDecoder",
                  [](TrackTest &, TrackFacade &f, TestConfig &cfg) {
                      f.noDecoder = true;
                      cfg.factory = std::make_shared<NoDecoders>();
                  },
                  utils::LyrantError::MEDIA_ERROR_CANNOT_DEMUX, "Could not decode audio stream",
                  TRACK_RENDERER_INIT_ERROR},
        ErrorCase{"decodeFailure",
                  [](TrackTest &, TrackFacade &f, TestConfig &) {
                      f.sendAnswer = [](int n) { return n == 10 ? AVERROR(ENOMEM) : 0; };
                  },
                  utils::LyrantError::MEDIA_ERROR_PLAYBACK_FAILED, "Failed to decode", TRACK_RENDERER_DECODE_ERROR},
        ErrorCase{"readFailures",
                  [](TrackTest &, TrackFacade &f, TestConfig &) { f.readFrameCode = AVERROR_INVALIDDATA; },
                  utils::LyrantError::MEDIA_ERROR_PLAYBACK_FAILED, "Failed to decode", ""}));

TEST_F(TrackTest, AFailedSeekIsReportedAsSuch) {
    facade->seekCode = -1;
    auto t = track(fetched(wav48k(1.0)));
    ASSERT_TRUE(t->seek(500, true, false));
    t->initialize();
    ASSERT_TRUE(observer->waitForError());
    EXPECT_EQ(utils::LyrantError::MEDIA_ERROR_SEEK_FAILED, observer->errors()[0].error);
    EXPECT_EQ("Seek failed", observer->errors()[0].message);
    EXPECT_EQ(1u, counted(std::string(TRACK_RENDERER_SEEK_ERROR) + "_music"));
}

// The first 1024 read failures of a demuxer are retried; the next one is a failure.
TEST_F(TrackTest, ReadFailuresAreRetried1024Times) {
    facade->readFrameCode = AVERROR_INVALIDDATA;
    auto t = track(fetched(wav48k(1.0)));
    t->initialize();
    ASSERT_TRUE(observer->waitForError());
    EXPECT_EQ(1024u, recorder.count("Lyrant:LibavAudioTrack:readFrameFailed"));
    EXPECT_EQ(1u, recorder.count("Lyrant:LibavAudioTrack:readFrameFailed",
                                 "attemptsMade=1024,seekingEnabledForNextAttempt=1"));
    EXPECT_EQ("Failed to decode", observer->errors()[0].message);
}

// Ten invalid chunks in a row are skipped; the eleventh ends the track; a
// valid chunk between them starts the count again.
TEST_F(TrackTest, ElevenInvalidChunksInARowEndTheTrack) {
    facade->sendAnswer = [](int n) { return n >= 5 && n <= 15 ? AVERROR_INVALIDDATA : 0; };
    auto t = track(uri(wav48k(1.0)));
    t->initialize();
    ASSERT_TRUE(observer->waitForError());
    EXPECT_EQ(10u, recorder.count("Lyrant:LibavAudioTrack:skipReadFrame", "reason=receivedInvalidEncodedData"));
    EXPECT_EQ(1u, recorder.count("Lyrant:LibavAudioTrack:DecodeInvalidFailure", "consecutiveInvalidDataFailures=11"));
    EXPECT_EQ(utils::LyrantError::MEDIA_ERROR_PLAYBACK_FAILED, observer->errors()[0].error);
    EXPECT_EQ(1u, counted(std::string(TRACK_RENDERER_DECODE_ERROR) + "_music"));
    EXPECT_EQ(1u, counted(std::string(TRACK_DECODER_INVALID_FAILURES) + "_music"));
}

TEST_F(TrackTest, AValidChunkBetweenInvalidOnesRestartsTheCount) {
    facade->sendAnswer = [](int n) { return (n >= 5 && n <= 14) || (n >= 16 && n <= 25) ? AVERROR_INVALIDDATA : 0; };
    auto t = track(uri(wav48k(1.0)));
    playToEnd(t);
    EXPECT_EQ(20u, recorder.count("Lyrant:LibavAudioTrack:skipReadFrame"));
    EXPECT_TRUE(observer->errors().empty());
}

// A renderer failure is error 5; the track is not ended.
TEST_F(TrackTest, ARenderErrorIsReportedWithoutEndingTheTrack) {
    output->failWrites(-32);
    auto t = track(uri(wav48k(1.0)));
    t->initialize();
    t->play(0);
    ASSERT_TRUE(observer->waitForError());
    EXPECT_EQ(utils::LyrantError::MEDIA_ERROR_PLAYBACK_FAILED, observer->errors()[0].error);
    EXPECT_EQ("Error playing audio", observer->errors()[0].message);
    EXPECT_EQ(AudioTrack::STATE_ERROR, t->getState());
    EXPECT_EQ(0u, recorder.count("Lyrant:LibavAudioTrack:stopDecodingThread"));
}

TEST_F(TrackTest, PauseStopAndPlayAgain) {
    auto t = track(uri(wav48k(2.0)));
    t->initialize();
    output->holdWrites(true);
    EXPECT_TRUE(t->play(0));
    ASSERT_TRUE(output->waitForHeldWrite());
    EXPECT_FALSE(t->play(0));
    EXPECT_TRUE(t->pause());
    EXPECT_FALSE(t->pause());
    output->holdWrites(false);
    // The renderer sees the pause and lets the track go.
    ASSERT_TRUE(renderer->waitForIdle(20000));
    EXPECT_EQ(IMMEDIATE, output->stops().back());
    EXPECT_TRUE(t->stop());
    EXPECT_FALSE(t->stop());
    EXPECT_EQ(AudioTrack::STATE_STOPPED, t->getState());
    EXPECT_TRUE(t->play(0));
    EXPECT_TRUE(observer->waitForState(AudioTrack::STATE_FINISHED));
    EXPECT_EQ((std::vector<State>{AudioTrack::STATE_PLAYING, AudioTrack::STATE_PAUSED, AudioTrack::STATE_STOPPED,
                                  AudioTrack::STATE_PLAYING, AudioTrack::STATE_FINISHED}),
              observer->entered());
    // Nothing was lost on the way.
    EXPECT_TRUE(lt::ffmpegPcm(t->getResourceUri()) == output->pcm());
}

// A stop does not wait for the output to make room: the write waiting for
// it gives up, and nothing more of the stopped track is offered. The
// output here never makes room of itself.
TEST_F(TrackTest, AStopGivesUpTheWriteWaitingForRoom) {
    auto t = track(uri(wav48k(2.0)));
    t->initialize();
    output->holdWrites(true);
    EXPECT_TRUE(t->play(0));
    ASSERT_TRUE(output->waitForHeldWrite());
    EXPECT_TRUE(t->stop());
    EXPECT_EQ(AudioTrack::STATE_STOPPED, t->getState());
    EXPECT_EQ(IMMEDIATE, output->stops().back());
    const auto writes = output->writes();
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(0u, writes[0].accepted);
    EXPECT_TRUE(output->pcm().empty());
}

// Stopped with a seek pending, the position is the seek's target; a reset
// only sets the position.
TEST_F(TrackTest, APendingSeekIsThePositionOfAStoppedTrack) {
    const std::string path = flac48k(3.0);
    auto resource = heldBack(path);
    resource->release(bytesFor(path, 1.0, 3.0));
    auto t = track(resource);
    t->initialize();
    ASSERT_TRUE(recorder.waitFor("Lyrant:LibavAudioTrack:reportMetadataComplete"));
    ASSERT_TRUE(resource->waitUntilStarved());
    EXPECT_TRUE(t->stop());
    ASSERT_TRUE(t->seek(2200, true, false));
    EXPECT_TRUE(t->isSeeking());
    EXPECT_EQ(2200u, t->getPositionMs());
    EXPECT_TRUE(t->seek(5000, false, true));
    EXPECT_EQ(1u, recorder.count("Lyrant:LibavAudioTrack:seek", "offsetMs=5000,useDecoderSeek=0,positionMs=0,reset=1"));
}

TEST_F(TrackTest, AResourceThatCannotSeekRefusesEverySeek) {
    auto t = track(std::make_shared<lt::UriResource>(wav48k(1.0), false));
    EXPECT_FALSE(t->seek(100, true, false));
    EXPECT_FALSE(t->seek(100, false, false));
    EXPECT_FALSE(t->seek(100, false, true));
    EXPECT_FALSE(t->isSeeking());
}

TEST_F(TrackTest, TheDecodersLayoutAndRateWhileItDecodes) {
    PlaybackConfig surround = lt::stereo48k();
    surround.supportedLayouts = {LAYOUT_STEREO, LAYOUT_5POINT1};
    output = std::make_shared<lt::RecordingPlaybackDelegate>(surround);
    renderer = std::make_shared<AudioRenderer>(metrics, output, time);
    const std::string path = root.path() + "/six.flac";
    ASSERT_TRUE(lt::runFfmpeg({"-f", "lavfi", "-i", "anoisesrc=d=2:r=44100", "-af", "aformat=channel_layouts=5.1(side)",
                               "-c:a", "flac", path}));
    auto resource = heldBack(path);
    resource->release(bytesFor(path, 1.0, 2.0));
    auto t = track(resource);
    t->initialize();
    ASSERT_TRUE(recorder.waitFor("Lyrant:LibavAudioTrack:reportMetadataComplete"));
    ASSERT_TRUE(resource->waitUntilStarved());
    EXPECT_EQ(0x60Fu, t->getDecoderChannelLayout());
    EXPECT_EQ(44100, t->getDecoderSampleRate());
    EXPECT_EQ(44100, t->getTrackInfo().sampleRate);
    EXPECT_EQ("flac", t->getTrackInfo().codecName);
}

// The end of a track whose end mark a stop's flush took away: the renderer
// is answered at once.
TEST_F(TrackTest, AnEmptyQueueOfAnEndedTrackDoesNotBlock) {
    auto t = LibavAudioTrack::create("music", metrics, std::make_shared<lt::TextToken>("req-8"), uri(wav48k(0.3)), 0,
                                     nullptr, observer, nullptr, config, pool, AudioTrack::RESOURCE_TYPE_DEMUXED, facade);
    t->initialize();
    ASSERT_TRUE(port::testing::eventually([] { return lt::threadsNamed("LyrantDecodingT") == 0; },
                                          std::chrono::seconds(20)));
    std::shared_ptr<PcmBuffer> buffer;
    EXPECT_EQ(AudioTrack::STATE_PLAYING_FORMAT_CHANGE, t->getNextBuffer(buffer));
    t->releaseBuffer(buffer);
    t->stopDecodingThread();
    auto answer = std::async(std::launch::async, [&] {
        std::shared_ptr<PcmBuffer> none;
        return t->getNextBuffer(none);
    });
    ASSERT_EQ(std::future_status::ready, answer.wait_for(port::testing::scaled(std::chrono::seconds(20))));
    EXPECT_EQ(AudioTrack::STATE_FINISHED, answer.get());
    // Stopped twice: nothing left to join, nothing reported any more.
    t->stopDecodingThread();
    EXPECT_EQ(1u, recorder.count("Lyrant:LibavAudioTrack:stopDecodingThread", "reason=failedToJoinDecodingThread"));
    const size_t reported = observer->states().size();
    t->pause();
    EXPECT_EQ(reported, observer->states().size());
}

// An observer holding the last pointer lets go of it on the decoding
// thread: the track stops decoding and is freed once that thread is done.
TEST_F(TrackTest, TheLastPointerReleasedOnTheDecodingThread) {
    class Abandoning : public lt::RecordingTrackObserver {
    public:
        void onMetadata(std::shared_ptr<AudioTrack> track, const std::map<std::string, std::string> &m,
                        uint32_t p) override {
            lt::RecordingTrackObserver::onMetadata(track, m, p);
            // The test lets go of its own pointer first, so that this one
            // is the last (a quick open reaches here before it would).
            testLetGo.wait_for(port::testing::scaled(std::chrono::seconds(20)));
            std::lock_guard<std::mutex> guard(mutex);
            held.reset();
        }
        std::mutex mutex;
        std::shared_ptr<AudioTrack> held;
        std::promise<void> testLetGoPromise;
        std::shared_future<void> testLetGo = testLetGoPromise.get_future().share();
    };
    auto abandoning = std::make_shared<Abandoning>();
    observer = abandoning;
    auto resource = heldBack(wav48k(2.0));
    resource->releaseAll();
    auto t = LibavAudioTrack::create("music", metrics, std::make_shared<lt::TextToken>("req-9"), resource, 0, nullptr,
                                     observer, nullptr, config, pool, AudioTrack::RESOURCE_TYPE_DEMUXED, facade);
    std::weak_ptr<AudioTrack> weak = t;
    abandoning->held = t;
    t->initialize();
    t.reset();
    abandoning->testLetGoPromise.set_value();
    ASSERT_TRUE(port::testing::eventually([] { return lt::threadsNamed("LyrantDecodingT") == 0; },
                                          std::chrono::seconds(20)));
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(recorder.waitFor("Lyrant:LibavAudioTrack:~LibavAudioTrack", "reason=end"));
    EXPECT_EQ(1u, recorder.count("Lyrant:LibavAudioTrack:stopDecodingThread", "reason=failedToJoinDecodingThread"));
}

TEST_F(TrackTest, ANewTrackIsBufferingAndHasNoStreamFacts) {
    config->tracks = TrackConfig();
    auto t = track(uri(wav48k(1.0)));
    EXPECT_EQ(AudioTrack::STATE_BUFFERING, t->getState());
    EXPECT_TRUE(observer->states().empty());
    EXPECT_EQ(0u, t->getPositionMs());
    EXPECT_EQ(0u, t->getDurationMs());
    EXPECT_FALSE(t->isSeeking());
    EXPECT_EQ(1u, recorder.count("Lyrant:LibavAudioTrack:LibavAudioTrack", "initialBufferTime(ms)=500"));
}

// Raw PCM of a given rate plays as it is, resampled to the output's rate.
TEST_F(TrackTest, RawPcmPlaysAtItsRate) {
    const std::string wav = signal("raw.wav", 1.0, 24000, 2, {"-c:a", "pcm_s16le", "-f", "s16le"});
    auto t = track(fetched(wav), AudioTrack::RESOURCE_TYPE_RAW_PCM, 24000);
    playToEnd(t);
    const std::string expected = lt::ffmpegPcm(wav, {"-f", "s16le", "-ar", "24000", "-ac", "2"});
    const auto comparison = lt::comparePcm(expected, output->pcm());
    ASSERT_TRUE(comparison.ok);
    EXPECT_GE(comparison.snrDb, kSnrFloorDb);
    EXPECT_NEAR(1.0, writtenSeconds(), 0.01);
    EXPECT_NEAR(1000, static_cast<double>(t->getPositionMs()), 5);
}

// An output clock that runs 500 ppm fast takes 500 ppm less audio, one that
// runs slow as much more: counted by sox in what the output was given.
TEST_F(TrackTest, AnOutputClockDriftShortensOrLengthensTheAudio) {
    const std::string path = wav48k(10.0);
    constexpr double kFrames = 480000;
    for (double ppm : {500.0, -500.0}) {
        SCOPED_TRACE(ppm);
        time.setDriftPpm(ppm);
        observer = std::make_shared<lt::RecordingTrackObserver>();
        output = std::make_shared<lt::RecordingPlaybackDelegate>();
        renderer = std::make_shared<AudioRenderer>(metrics, output, time);
        playToEnd(track(uri(path)));
        const std::string wav = root.path() + "/drift.wav";
        lt::writeWav(wav, output->pcm(), 48000);
        const auto counted = port::testing::runProgram("/usr/bin/sox", {"--i", "-s", wav});
        ASSERT_EQ(0, counted.code) << counted.output;
        EXPECT_NEAR(kFrames * (1.0 - ppm / 1000000.0), std::stod(counted.output), 2.0);
    }
}

// Truncated media plays what it holds and ends; nothing hangs.
TEST_F(TrackTest, TruncatedMediaPlaysWhatItHolds) {
    for (const auto &c : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"cut.mp3", {"-c:a", "libmp3lame"}},
             {"cut.flac", {"-c:a", "flac", "-sample_fmt", "s16"}},
             {"cut.aac", {"-c:a", "aac", "-f", "adts"}}}) {
        SCOPED_TRACE(c.first);
        const std::string whole = lt::readFile(signal(c.first, 3.0, 48000, 2, c.second));
        const std::string cut = root.path() + "/half-" + c.first;
        lt::writeFile(cut, whole.substr(0, whole.size() / 2));
        observer = std::make_shared<lt::RecordingTrackObserver>();
        output = std::make_shared<lt::RecordingPlaybackDelegate>();
        renderer = std::make_shared<AudioRenderer>(metrics, output, time);
        auto t = track(fetched(cut));
        playToEnd(t);
        EXPECT_NEAR(1.5, writtenSeconds(), 0.3);
    }
}

}  // namespace
