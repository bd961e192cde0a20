// The elementary-stream track between demuxed frames of real files and the
// elementary-stream renderer over a recording PCM output: each codec's PCM
// as ffmpeg decodes it, a codec change replacing the decoder on one
// timeline, a seek while playing rebuffering without an underrun, nothing
// queued before a seek handed out after it, the refusals of play, stop and
// seek, a resource without frames, decoder and seek failures, and a track
// torn down while it plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/codec_par.h>
}

#include "lyrant/AVDemuxerDelegate.h"
#include "lyrant/ClientConfigDelegate.h"
#include "lyrant/ElementaryStreamTrack.h"
#include "lyrant/MetricNames.h"
#include "lyrant/testing/Recorders.h"
#include "lyrant/testing/TestResources.h"
#include "lyrant/testing/TrackSupport.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

using namespace lyrant;
namespace lt = lyrant::testing;

namespace {

constexpr int64_t kNanosPerMs = 1000000;
constexpr size_t kBytesPerFrame = 4;  // 48 kHz stereo s16
constexpr int kRate = 48000;

// One file's packets as encoded frames, all with one descriptor.
class FileFrames {
public:
    explicit FileFrames(const std::string &path)
        : mPath(path), mDemuxer(open()), mDescriptor(std::make_shared<MediaDescriptor>()) {
        if (mDemuxer) mDescriptor->setCodecParameters(mDemuxer->getStream()->codecpar);
    }
    bool ok() const { return mDemuxer != nullptr; }
    // The next frame (its time moved by `offsetNs`), or none at the end.
    MediaFramePtr next(int64_t offsetNs) {
        if (!mReader) return nullptr;
        std::shared_ptr<DemuxerDataChunk> chunk;
        for (;;) {
            const int32_t read = mReader->getDemuxedChunk(chunk, false);
            if (read == DemuxerDelegateInterface::DEMUX_END_OF_FILE || read == DemuxerDelegateInterface::DEMUX_EXIT) {
                return nullptr;
            }
            if (read == DemuxerDelegateInterface::DEMUX_CHUNK) break;
        }
        auto frame = std::make_shared<MediaFrame>(
            mDescriptor, std::make_shared<std::vector<uint8_t>>(chunk->data, chunk->data + chunk->size));
        frame->setTimestampNs(chunk->timestampNs + offsetNs);
        mReader->releaseChunk(chunk);
        return frame;
    }
    // Reads again from the start (the descriptor stays the same).
    void rewind() { mReader = open(); }
    const std::shared_ptr<MediaDescriptor> &descriptor() const { return mDescriptor; }

private:
    std::shared_ptr<AVDemuxerDelegate> open() {
        return AVDemuxerDelegate::create(std::make_shared<TrackInformation>("frames", "f"),
                                         std::make_shared<lt::UriResource>(mPath), std::make_shared<AVWrapper>());
    }
    std::string mPath;
    std::shared_ptr<AVDemuxerDelegate> mDemuxer;
    std::shared_ptr<AVDemuxerDelegate> mReader = mDemuxer;
    std::shared_ptr<MediaDescriptor> mDescriptor;
};

// The frames of one file after another, each later file's times after the
// earlier ones' (as a stream's timeline goes on); a seek, when offered,
// reads the first file again from the first frame at or after the target.
class FilesFrameSource : public ElementaryStreamFrameSource {
public:
    FilesFrameSource(std::vector<std::string> paths, std::vector<int64_t> offsetsNs, bool seeks)
        : mOffsetsNs(std::move(offsetsNs)), mSeeks(seeks) {
        for (const auto &path : paths) mFiles.push_back(std::make_unique<FileFrames>(path));
    }
    bool ok() const {
        for (const auto &f : mFiles) {
            if (!f->ok()) return false;
        }
        return true;
    }
    int64_t landedNs() const {
        std::lock_guard<std::mutex> guard(mMutex);
        return mLandedNs;
    }

protected:
    int getNextFrameImpl(MediaFramePtr &out) override {
        std::lock_guard<std::mutex> guard(mMutex);
        while (mCurrent < mFiles.size()) {
            out = mFiles[mCurrent]->next(mOffsetsNs[mCurrent]);
            if (!out) {
                ++mCurrent;
                continue;
            }
            if (out->getTimestampNs() < mSkipBeforeNs) continue;
            if (mSkipBeforeNs >= 0 && mLandedNs < 0) mLandedNs = out->getTimestampNs();
            return 0;
        }
        return 1;
    }
    bool seekImpl(int64_t targetMs) override {
        if (!mSeeks) return false;
        std::lock_guard<std::mutex> guard(mMutex);
        mCurrent = 0;
        for (auto &f : mFiles) f->rewind();
        mSkipBeforeNs = targetMs * kNanosPerMs;
        mLandedNs = -1;
        return true;
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::unique_ptr<FileFrames>> mFiles;
    std::vector<int64_t> mOffsetsNs;
    bool mSeeks;
    size_t mCurrent = 0;
    int64_t mSkipBeforeNs = -1;
    int64_t mLandedNs = -1;
};

class FrameResource : public ElementaryStreamResourceInterface {
public:
    FrameResource(std::shared_ptr<ElementaryStreamFrameSource> source, bool seekable)
        : mSource(std::move(source)), mSeekable(seekable) {}
    int32_t readData(uint8_t *, int32_t) override { return 0; }
    int64_t seekTo(int64_t, int32_t) override { return -1; }
    std::string getUri() override { return ""; }
    bool isSeekable() override { return mSeekable; }
    void setSourceBitrate(uint32_t) override {}
    std::shared_ptr<ElementaryStreamFrameSource> getFrameSource() override { return mSource; }

private:
    std::shared_ptr<ElementaryStreamFrameSource> mSource;
    bool mSeekable;
};

// Hands on another source's frames only as far as the test allows, blocking
// in between (a link that stalls).
class GatedFrames : public ElementaryStreamFrameSource {
public:
    explicit GatedFrames(std::shared_ptr<ElementaryStreamFrameSource> inner) : mInner(std::move(inner)) {}
    ~GatedFrames() override { allow(1 << 30); }
    void allow(int frames) {
        std::lock_guard<std::mutex> guard(mMutex);
        mAllowed += frames;
        mChanged.notify_all();
    }

protected:
    int getNextFrameImpl(MediaFramePtr &out) override {
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mChanged.wait(lock, [this] { return mAllowed > 0; });
            --mAllowed;
        }
        return mInner->getNextFrame(out);
    }
    bool seekImpl(int64_t targetMs) override { return mInner->seek(targetMs); }

private:
    std::shared_ptr<ElementaryStreamFrameSource> mInner;
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mAllowed = 0;
};

// The profiles with no initial buffering: frames flow as soon as one is
// decoded.
class NoPrimingConfig : public ClientConfigDelegate {
public:
    TrackConfig getTrackConfig() const override {
        TrackConfig config;
        config.second.initialBufferTimeMs = 0;
        return config;
    }
};

// Frames of codec parameters no decoder opens, for ever.
class UnknownCodecFrames : public ElementaryStreamFrameSource {
public:
    explicit UnknownCodecFrames(AVCodecParameters *p) : mDescriptor(std::make_shared<MediaDescriptor>()) {
        mDescriptor->setCodecParameters(p);
    }

protected:
    int getNextFrameImpl(MediaFramePtr &out) override {
        out = std::make_shared<MediaFrame>(mDescriptor, std::make_shared<std::vector<uint8_t>>(64, 1));
        return 0;
    }
    std::shared_ptr<MediaDescriptor> mDescriptor;
};

class ElementaryStreamTrackTest : public ::testing::Test {
protected:
    // A track the renderer served may still be let go of by the render
    // thread; each holds the renderer, which must not end on its own thread.
    void TearDown() override {
        EXPECT_TRUE(port::testing::eventually([&] { return renderer.use_count() == 1; }));
    }
    std::string signal(const std::string &name, const std::vector<std::string> &codec, double seconds = 2.0) {
        const std::string path = lt::makeSignal(root.path(), name, seconds, kRate, 2, codec);
        EXPECT_FALSE(path.empty()) << name;
        return path;
    }
    std::string flac(const std::string &name, double seconds = 2.0) {
        return signal(name, {"-c:a", "flac", "-sample_fmt", "s16"}, seconds);
    }
    std::shared_ptr<ElementaryStreamTrack> track(std::shared_ptr<ElementaryStreamResourceInterface> resource,
                                                 AudioTrack::ResourceType type = AudioTrack::RESOURCE_TYPE_DEMUXED) {
        return ElementaryStreamTrack::create("content", metrics, std::make_shared<lt::TextToken>("tok-1"),
                                             std::move(resource), 0, renderer, observer, nullptr, nullptr, nullptr,
                                             type, nullptr);
    }
    size_t counted(const std::string &name) const {
        size_t n = 0;
        for (const auto &m : metrics.metrics()) n += m.kind == lt::RecordedMetric::COUNT && m.name == name ? 1 : 0;
        return n;
    }
    // Plays to the end; the PCM written.
    std::string playToEnd(const std::shared_ptr<ElementaryStreamTrack> &t) {
        t->initialize();
        EXPECT_TRUE(t->play(0));
        EXPECT_TRUE(observer->waitForState(AudioTrack::STATE_FINISHED)) << recorder.dump();
        return output->pcm();
    }

    port::testing::TempRoot root{"lyrestrack"};
    lt::LogRecorder recorder;
    lt::RecordingMetricsDelegate metrics;
    lt::SteadyTimeDelegate time;
    std::shared_ptr<lt::RecordingPlaybackDelegate> output = [] {
        auto made = std::make_shared<lt::RecordingPlaybackDelegate>();
        made->knowFirstRenderedAtWrite(1);
        return made;
    }();
    std::shared_ptr<ElementaryStreamRenderer> renderer = std::make_shared<ElementaryStreamRenderer>(
        metrics, std::make_shared<PlaybackDelegateAdapter>(output), time);
    std::shared_ptr<lt::RecordingTrackObserver> observer = std::make_shared<lt::RecordingTrackObserver>();
};

struct CodecCase {
    const char *name;
    std::vector<std::string> codec;
};
void PrintTo(const CodecCase &c, std::ostream *out) { *out << c.name; }

class CodecFrames : public ElementaryStreamTrackTest, public ::testing::WithParamInterface<CodecCase> {};

// Frames carry no decoder-delay side data: the reference keeps what the
// decoder outputs as it is.
TEST_P(CodecFrames, PlayAsFfmpegDecodesThemWithoutTheDecoderDelaySkipped) {
    const std::string path = signal(GetParam().name, GetParam().codec);
    auto source = std::make_shared<FilesFrameSource>(std::vector<std::string>{path}, std::vector<int64_t>{0}, false);
    ASSERT_TRUE(source->ok());
    auto t = track(std::make_shared<FrameResource>(source, false));
    const std::string played = playToEnd(t);
    const std::string reference = lt::ffmpegPcm(path, {"-flags2", "+skip_manual"});
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(reference.size(), played.size());
    EXPECT_TRUE(reference == played) << "prefix " << (reference.compare(0, played.size(), played) == 0) << " suffix "
                                     << (played.size() <= reference.size() &&
                                         reference.compare(reference.size() - played.size(), played.size(), played) == 0);
    EXPECT_TRUE(observer->errors().empty());
    EXPECT_EQ(1u, observer->firstAudioReports());
    const auto entered = observer->entered();
    ASSERT_FALSE(entered.empty());
    EXPECT_EQ(AudioTrack::STATE_PLAYING, entered.front());
    EXPECT_EQ(AudioTrack::STATE_FINISHED, entered.back());
    EXPECT_FALSE(t->getTrackInfo().codecName.empty());
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecFrames,
                         ::testing::Values(CodecCase{"a.flac", {"-c:a", "flac", "-sample_fmt", "s16"}},
                                           CodecCase{"a.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
                                           CodecCase{"a.aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}}),
                         [](const ::testing::TestParamInfo<CodecCase> &info) {
                             std::string name = info.param.name;
                             return name.substr(name.find('.') + 1);
                         });

// Frames of new codec parameters get a decoder of their own, and the
// output's times go on across the change.
TEST_F(ElementaryStreamTrackTest, ACodecChangeReplacesTheDecoderOnOneTimeline) {
    const std::string first = flac("first.flac", 1.0);
    const std::string second = signal("second.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 1.0);
    constexpr int64_t kSecondAtNs = 1000 * kNanosPerMs;
    auto source = std::make_shared<FilesFrameSource>(std::vector<std::string>{first, second},
                                                     std::vector<int64_t>{0, kSecondAtNs}, false);
    ASSERT_TRUE(source->ok());
    auto t = track(std::make_shared<FrameResource>(source, false));
    const std::string played = playToEnd(t);
    const std::string reference = lt::ffmpegPcm(first) + lt::ffmpegPcm(second, {"-flags2", "+skip_manual"});
    EXPECT_TRUE(reference == played) << reference.size() << " " << played.size();
    EXPECT_EQ(1u, recorder.count("Lyrant:ElementaryStreamTrack:decodingThread", "formatChangeDetected"));
    const auto writes = output->writes();
    ASSERT_FALSE(writes.empty());
    for (size_t i = 1; i < writes.size(); ++i) ASSERT_LE(writes[i - 1].ptsNs, writes[i].ptsNs) << "write " << i;
    EXPECT_GE(writes.back().ptsNs, kSecondAtNs);
    EXPECT_GE(t->getPositionMs(), 1900u);
    EXPECT_NE(std::string::npos, t->getTrackInfo().codecName.find("mp3"));
}

// A seek while playing flushes what was queued; the rest plays out from
// where the source landed.
TEST_F(ElementaryStreamTrackTest, ASeekWhilePlayingPlaysOnFromWhereTheSourceLanded) {
    const std::string path = flac("long.flac", 4.0);
    auto source = std::make_shared<FilesFrameSource>(std::vector<std::string>{path}, std::vector<int64_t>{0}, true);
    ASSERT_TRUE(source->ok());
    auto t = track(std::make_shared<FrameResource>(source, true));
    t->initialize();
    output->holdWrites(true);
    ASSERT_TRUE(t->play(0));
    ASSERT_TRUE(output->waitForHeldWrite());
    ASSERT_TRUE(t->seek(2500, true, false));
    // The decoder may wait on a full queue: the renderer goes on to let it.
    output->holdWrites(false);
    ASSERT_TRUE(recorder.waitFor("Lyrant:ElementaryStreamTrack:decodingThread", "flushedBuffersForSeek"));
    ASSERT_TRUE(observer->waitForState(AudioTrack::STATE_FINISHED)) << recorder.dump();
    EXPECT_FALSE(t->isSeeking());
    const int64_t landed = source->landedNs();
    // The first frame at or after the target.
    ASSERT_GE(landed, 2500 * kNanosPerMs);
    ASSERT_LT(landed, 2600 * kNanosPerMs);
    const std::string reference = lt::ffmpegPcm(path);
    const size_t from = static_cast<size_t>(landed * kRate / (1000 * kNanosPerMs)) * kBytesPerFrame;
    const std::string tail = reference.substr(from);
    const std::string played = output->pcm();
    ASSERT_GE(played.size(), tail.size());
    EXPECT_TRUE(played.compare(played.size() - tail.size(), tail.size(), tail) == 0);
    EXPECT_LT(played.size(), reference.size());
}

TEST_F(ElementaryStreamTrackTest, PlayAndStopRefuseWhatIsDoneAlready) {
    const std::string path = flac("p.flac", 3.0);
    auto source = std::make_shared<FilesFrameSource>(std::vector<std::string>{path}, std::vector<int64_t>{0}, false);
    auto t = track(std::make_shared<FrameResource>(source, false));
    t->initialize();
    output->holdWrites(true);
    ASSERT_TRUE(t->play(0));
    ASSERT_TRUE(observer->waitForState(AudioTrack::STATE_PLAYING));
    EXPECT_FALSE(t->play(0));
    // Stopped while the output still holds the first write: let go first,
    // the short file could play out before the stop.
    t->stop();
    EXPECT_EQ(AudioTrack::STATE_STOPPED, t->getState());
    output->holdWrites(false);
    EXPECT_TRUE(renderer->waitForIdle(20000));
    EXPECT_FALSE(t->stop());
    // Played again, it is the renderer's source again and plays out.
    EXPECT_TRUE(t->play(0));
    EXPECT_TRUE(observer->waitForState(AudioTrack::STATE_FINISHED)) << recorder.dump();
}

struct SeekCase {
    bool seekable;
    bool decoderSeek;
    bool reset;
    bool accepted;
};

TEST_F(ElementaryStreamTrackTest, SeeksAreRefusedUnlessTheResourceSeeksAndTheDecoderSide) {
    const std::vector<SeekCase> cases{
        {false, false, false, false}, {false, true, false, false}, {false, false, true, false},
        {false, true, true, false},   {true, false, false, false}, {true, true, true, true},
        {true, false, true, true},    {true, true, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.seekable) + std::to_string(c.decoderSeek) + std::to_string(c.reset));
        auto t = track(std::make_shared<FrameResource>(nullptr, c.seekable));
        EXPECT_EQ(c.accepted, t->seek(700, c.decoderSeek, c.reset));
        EXPECT_EQ(c.accepted && !c.reset, t->isSeeking());
        if (c.accepted && c.reset) EXPECT_EQ(700u, t->getPositionMs());
    }
    EXPECT_EQ(1u, recorder.count("Lyrant:ElementaryStreamTrack:seek", "iterativeSeekingIsDeprecated"));
}

// Without a frame source the renderer is handed the end at once.
TEST_F(ElementaryStreamTrackTest, WithoutFramesTheTrackFinishesEmpty) {
    auto t = track(std::make_shared<FrameResource>(nullptr, false));
    EXPECT_TRUE(playToEnd(t).empty());
    EXPECT_TRUE(observer->errors().empty());
    EXPECT_TRUE(output->writes().empty());
}

TEST_F(ElementaryStreamTrackTest, FramesNoDecoderOpensAreErrorThree) {
    AVCodecParameters *unknown = avcodec_parameters_alloc();
    {
        auto t = track(std::make_shared<FrameResource>(std::make_shared<UnknownCodecFrames>(unknown), false));
        t->initialize();
        ASSERT_TRUE(observer->waitForError());
        const auto errors = observer->errors();
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(utils::LyrantError::MEDIA_ERROR_CANNOT_DEMUX, errors[0].error);
        EXPECT_EQ("Could not decode audio stream", errors[0].message);
        EXPECT_EQ(1u, counted(composeMetricName("content", TRACK_RENDERER_INIT_ERROR)));
    }
    avcodec_parameters_free(&unknown);
}

TEST_F(ElementaryStreamTrackTest, ASeekTheSourceRefusesIsErrorTwo) {
    const std::string path = flac("s.flac", 1.0);
    auto source = std::make_shared<FilesFrameSource>(std::vector<std::string>{path}, std::vector<int64_t>{0}, false);
    auto t = track(std::make_shared<FrameResource>(source, true));
    ASSERT_TRUE(t->seek(500, true, false));
    t->initialize();
    ASSERT_TRUE(observer->waitForError());
    const auto errors = observer->errors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(utils::LyrantError::MEDIA_ERROR_SEEK_FAILED, errors[0].error);
    EXPECT_EQ("Seek failed", errors[0].message);
    EXPECT_EQ(1u, counted(composeMetricName("content", TRACK_RENDERER_SEEK_ERROR)));
}

// Owners let go while the renderer plays, the decoder blocked on a full
// queue: each track is freed once the renderer lets go of it (on the
// render thread, which then waits for the decoding thread); one let go
// before it ever played is freed at once.
TEST_F(ElementaryStreamTrackTest, TracksLetGoMidPlayAreFreedWhenTheRendererLetsGo) {
    const std::string path = flac("t.flac", 4.0);
    std::vector<std::weak_ptr<AudioTrack>> released;
    for (int round = 0; round < 3; ++round) {
        auto source =
            std::make_shared<FilesFrameSource>(std::vector<std::string>{path}, std::vector<int64_t>{0}, false);
        auto t = track(std::make_shared<FrameResource>(source, false));
        t->initialize();
        output->holdWrites(true);
        ASSERT_TRUE(t->play(0));
        ASSERT_TRUE(output->waitForHeldWrite());
        released.push_back(t);
        t.reset();
        output->holdWrites(false);
    }
    auto idle = track(std::make_shared<FrameResource>(
        std::make_shared<FilesFrameSource>(std::vector<std::string>{path}, std::vector<int64_t>{0}, false), false));
    idle->initialize();
    std::weak_ptr<AudioTrack> idleWeak = idle;
    idle.reset();
    EXPECT_TRUE(idleWeak.expired());
    EXPECT_TRUE(port::testing::eventually([&] {
        return std::all_of(released.begin(), released.end(), [](const auto &w) { return w.expired(); });
    }));
}

}  // namespace

namespace {

size_t kindCount(const lt::RecordingMetricsDelegate &metrics, lt::RecordedMetric::Kind kind, const std::string &name) {
    size_t n = 0;
    for (const auto &m : metrics.metrics()) n += m.kind == kind && m.name == name ? 1 : 0;
    return n;
}

// The renderer's side pulled by hand: an empty queue while playing is one
// underrun (counted and timed) that lasts until 750 ms are queued again;
// an empty or refilling queue right after a seek is buffering, no
// underrun, and the next frame is the seek target's.
TEST_F(ElementaryStreamTrackTest, AnEmptyQueueIsAnUnderrunButNotRightAfterASeek) {
    const std::string path = flac("u.flac", 4.0);
    auto files = std::make_shared<FilesFrameSource>(std::vector<std::string>{path}, std::vector<int64_t>{0}, true);
    auto gate = std::make_shared<GatedFrames>(files);
    auto t = ElementaryStreamTrack::create("content", metrics, std::make_shared<lt::TextToken>("tok-1"),
                                           std::make_shared<FrameResource>(gate, true), 0, nullptr, observer,
                                           nullptr, std::make_shared<NoPrimingConfig>(), nullptr,
                                           AudioTrack::RESOURCE_TYPE_DEMUXED, nullptr);
    t->initialize();
    EXPECT_FALSE(t->play(0));  // no renderer to take the track; the queue's bound grows
    MediaFramePtr frame;
    gate->allow(3);
    ASSERT_TRUE(port::testing::eventually([&] { return t->getNextFrame(frame) == 0; }));
    EXPECT_EQ(AudioTrack::STATE_PLAYING, t->getState());
    ASSERT_TRUE(port::testing::eventually([&] {
        t->getNextFrame(frame);
        return t->getState() == AudioTrack::STATE_UNDERRUN;
    }));
    const std::string underrun = composeMetricName("content", PLAYBACK_UNDERRUN_COUNT);
    const std::string underrunTime = composeMetricName("content", PLAYBACK_UNDERRUN_DURATION);
    EXPECT_EQ(1u, counted(underrun));
    EXPECT_EQ(1u, kindCount(metrics, lt::RecordedMetric::START_TIMER, underrunTime));
    EXPECT_EQ(2, t->getNextFrame(frame));
    EXPECT_EQ(1u, counted(underrun));

    gate->allow(1000);
    ASSERT_TRUE(port::testing::eventually([&] { return t->getNextFrame(frame) == 0; }));
    EXPECT_GE(t->frameQueue().durationNs().count() + frame->getDurationNs(), 750 * kNanosPerMs);
    EXPECT_EQ(AudioTrack::STATE_PLAYING, t->getState());
    EXPECT_EQ(1u, kindCount(metrics, lt::RecordedMetric::END_TIMER, underrunTime));

    // A decoder waiting on the full queue goes on to the seek once two
    // frames are taken; one that was not may have flushed the queue first.
    ASSERT_TRUE(t->seek(2000, true, false));
    for (int take = 0; take < 2; ++take) {
        const int status = t->getNextFrame(frame);
        EXPECT_TRUE(status == ElementaryStreamRenderer::kFrame || status == ElementaryStreamRenderer::kNotReady)
            << status;
    }
    ASSERT_TRUE(recorder.waitFor("Lyrant:ElementaryStreamTrack:decodingThread", "flushedBuffersForSeek"));
    ASSERT_TRUE(port::testing::eventually([&] { return t->getNextFrame(frame) == 0; }));
    EXPECT_EQ(AudioTrack::STATE_PLAYING, t->getState());
    EXPECT_EQ(files->landedNs(), frame->getTimestampNs());
    EXPECT_GE(frame->getTimestampNs(), 1900 * kNanosPerMs);
    EXPECT_EQ(static_cast<uint32_t>(frame->getTimestampNs() / kNanosPerMs), t->getPositionMs());
    EXPECT_EQ(1u, counted(underrun));
    const auto entered = observer->entered();
    const auto lastUnderrun = std::find(entered.rbegin(), entered.rend(), AudioTrack::STATE_UNDERRUN);
    ASSERT_NE(entered.rend(), lastUnderrun);
    const std::vector<AudioTrack::State> after(lastUnderrun.base(), entered.end());
    EXPECT_EQ((std::vector<AudioTrack::State>{AudioTrack::STATE_PLAYING, AudioTrack::STATE_BUFFERING,
                                              AudioTrack::STATE_PLAYING}),
              after);
}

// A renderer that serves nothing (the test pulls the frames) and runs a
// hook in each flush, which a seek's flush on the decoding thread calls
// once the track's queue is emptied.
class FlushHookRenderer : public ElementaryStreamRenderer {
public:
    using ElementaryStreamRenderer::ElementaryStreamRenderer;
    bool render(std::shared_ptr<MediaFrameSourceInterface>, std::shared_ptr<Observer>, const std::string &,
                const std::string &) override {
        return true;
    }
    void flush() override {
        if (onFlush) onFlush();
        ElementaryStreamRenderer::flush();
    }
    std::function<void()> onFlush;  // set while no seek runs
};

// A frame asked for while the seek's flush is under way, the queue empty
// and no priming asked: buffering, not an underrun.
TEST_F(ElementaryStreamTrackTest, AnEmptyQueueDuringASeeksFlushIsNoUnderrun) {
    const std::string path = flac("f.flac", 4.0);
    auto files = std::make_shared<FilesFrameSource>(std::vector<std::string>{path}, std::vector<int64_t>{0}, true);
    auto hooked = std::make_shared<FlushHookRenderer>(metrics, std::make_shared<PlaybackDelegateAdapter>(output), time);
    auto t = ElementaryStreamTrack::create("content", metrics, std::make_shared<lt::TextToken>("tok-1"),
                                           std::make_shared<FrameResource>(files, true), 0, hooked, observer, nullptr,
                                           std::make_shared<NoPrimingConfig>(), nullptr,
                                           AudioTrack::RESOURCE_TYPE_DEMUXED, nullptr);
    t->initialize();
    ASSERT_TRUE(t->play(0));
    MediaFramePtr frame;
    ASSERT_TRUE(port::testing::eventually([&] { return t->getNextFrame(frame) == 0; }));
    ASSERT_EQ(AudioTrack::STATE_PLAYING, t->getState());

    std::promise<std::pair<int, AudioTrack::State>> duringFlush;
    hooked->onFlush = [&] {
        MediaFramePtr none;
        const int status = t->getNextFrame(none);
        duringFlush.set_value({status, t->getState()});
    };
    ASSERT_TRUE(t->seek(2000, true, false));
    auto seen = duringFlush.get_future();
    ASSERT_TRUE(port::testing::eventually(
        [&] {
            if (seen.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return true;
            // Frames taken let a decoder waiting on the full queue on to the
            // seek (an empty queue before it takes the seek is an underrun
            // of the old position: none is taken from one).
            MediaFramePtr taken;
            if (t->frameQueue().size() > 0) t->getNextFrame(taken);
            return false;
        },
        std::chrono::seconds(30)))
        << recorder.dump();
    const auto during = seen.get();
    EXPECT_EQ(ElementaryStreamRenderer::kNotReady, during.first);
    EXPECT_EQ(AudioTrack::STATE_BUFFERING, during.second);
    EXPECT_EQ(0u, counted(composeMetricName("content", PLAYBACK_UNDERRUN_COUNT)));

    ASSERT_TRUE(port::testing::eventually([&] { return t->getNextFrame(frame) == 0; }));
    EXPECT_GE(frame->getTimestampNs(), 1900 * kNanosPerMs);
    EXPECT_EQ(AudioTrack::STATE_PLAYING, t->getState());
    EXPECT_EQ(0u, counted(composeMetricName("content", PLAYBACK_UNDERRUN_COUNT)));
    t->stop();
    hooked->onFlush = nullptr;
}

// A seek made while the decoder is held back by the full queue: nothing
// queued from the old position is handed out after it, and the first
// frame handed out is where the source landed.
TEST_F(ElementaryStreamTrackTest, NothingQueuedBeforeASeekIsHandedOutAfterIt) {
    const std::string path = flac("q.flac", 4.0);
    auto files = std::make_shared<FilesFrameSource>(std::vector<std::string>{path}, std::vector<int64_t>{0}, true);
    auto t = ElementaryStreamTrack::create("content", metrics, std::make_shared<lt::TextToken>("tok-1"),
                                           std::make_shared<FrameResource>(files, true), 0, nullptr, observer,
                                           nullptr, std::make_shared<NoPrimingConfig>(), nullptr,
                                           AudioTrack::RESOURCE_TYPE_DEMUXED, nullptr);
    t->initialize();
    // Not played, the queue is bound to 500 ms: the decoder waits for room.
    ASSERT_TRUE(port::testing::eventually(
        [&] { return t->frameQueue().durationNs() > std::chrono::milliseconds(500); }));
    ASSERT_TRUE(t->seek(2000, true, false));
    MediaFramePtr frame;
    ASSERT_TRUE(port::testing::eventually([&] { return t->getNextFrame(frame) == ElementaryStreamRenderer::kFrame; }))
        << recorder.dump();
    EXPECT_EQ(files->landedNs(), frame->getTimestampNs());
    EXPECT_GE(frame->getTimestampNs(), 2000 * kNanosPerMs);
    EXPECT_FALSE(t->isSeeking());
    EXPECT_EQ(0u, counted(composeMetricName("content", PLAYBACK_UNDERRUN_COUNT)));
}

}  // namespace

namespace {

// Lets go of the track's only owner from inside the decoding thread's
// first report: the track is freed by that thread once it is done.
class LetGoOnDecodingThread : public lt::RecordingTrackObserver {
public:
    void onTrackStateChange(std::shared_ptr<AudioTrack> track, AudioTrack::State oldState, AudioTrack::State newState,
                            uint32_t positionMs) override {
        lt::RecordingTrackObserver::onTrackStateChange(track, oldState, newState, positionMs);
        std::lock_guard<std::mutex> guard(mMutex);
        if (std::this_thread::get_id() != mTestThread) mOwner.reset();
    }
    void hold(std::shared_ptr<AudioTrack> owner) {
        std::lock_guard<std::mutex> guard(mMutex);
        mOwner = std::move(owner);
    }

private:
    std::mutex mMutex;
    std::shared_ptr<AudioTrack> mOwner;
    const std::thread::id mTestThread = std::this_thread::get_id();
};

TEST_F(ElementaryStreamTrackTest, ATrackLetGoOnItsOwnDecodingThreadIsFreedThere) {
    AVCodecParameters *unknown = avcodec_parameters_alloc();
    auto letGo = std::make_shared<LetGoOnDecodingThread>();
    std::weak_ptr<AudioTrack> weak;
    {
        // Its decoding thread reports the error state of frames no decoder
        // opens.
        auto t = ElementaryStreamTrack::create(
            "content", metrics, std::make_shared<lt::TextToken>("tok-1"),
            std::make_shared<FrameResource>(std::make_shared<UnknownCodecFrames>(unknown), false), 0, nullptr, letGo,
            nullptr, nullptr, nullptr, AudioTrack::RESOURCE_TYPE_DEMUXED, nullptr);
        weak = t;
        letGo->hold(t);
        t->initialize();
    }
    EXPECT_TRUE(port::testing::eventually([&] { return weak.expired(); }));
    EXPECT_TRUE(recorder.waitFor("Lyrant:ElementaryStreamTrack:~ElementaryStreamTrack", "reason=end"));
    // The owner let go at the error's state report, before the error itself.
    const auto entered = letGo->entered();
    EXPECT_NE(entered.end(), std::find(entered.begin(), entered.end(), AudioTrack::STATE_ERROR));
    avcodec_parameters_free(&unknown);
}

}  // namespace
