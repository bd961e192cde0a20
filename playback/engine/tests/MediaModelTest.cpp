extern "C" {
#include <libavcodec/codec_par.h>
}

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lyrant/MediaDescriptor.h"
#include "lyrant/MediaFrame.h"
#include "lyrant/MediaFramePool.h"
#include "lyrant/MediaFrameQueue.h"
#include "lyrant/testing/Recorders.h"

using namespace lyrant;
namespace lt = lyrant::testing;
using lyrant::testing::LogRecorder;
using std::chrono::milliseconds;

namespace {

// Nanoseconds in one millisecond. Frame times are kept in nanoseconds, so 20 * kMs is 20,000,000
// ns.
constexpr int64_t kMs = 1000000;

// Adds no field, so a fresh one holds the same values as a fresh AudioDescriptor and only its type
// can make equals() say no.
class DerivedAudioDescriptor : public AudioDescriptor {};

TEST(MediaDescriptorTest, AudioDescriptorsAreEqualOnlyWithTheSameTypeAndEveryField) {
    AudioDescriptor base;
    EXPECT_EQ(2, base.getFormatType());
    EXPECT_EQ(AUDIO_FORMAT_NONE, base.getFormat());
    EXPECT_EQ(LAYOUT_UNSPECIFIED, base.getLayout());
    EXPECT_EQ(0u, base.getChannels());
    EXPECT_EQ(0, base.getSampleRate());
    EXPECT_EQ(nullptr, base.getCodecParameters());

    AVCodecParameters parameters{};
    // Each entry moves one field of a fresh descriptor away from its default. If equals() skipped
    // a field, the index printed with the failure would name the entry. A field added to
    // AudioDescriptor needs an entry here, or the test will not notice that it is left out of the
    // comparison.
    const std::vector<std::function<void(AudioDescriptor &)>> changes = {
        [&](AudioDescriptor &d) { d.setCodecParameters(&parameters); },
        [](AudioDescriptor &d) { d.setFormatType(7); },
        [](AudioDescriptor &d) { d.setExtra(1); },
        [](AudioDescriptor &d) { d.setFormat(AUDIO_FORMAT_S16); },
        [](AudioDescriptor &d) { d.setLayout(LAYOUT_STEREO); },
        [](AudioDescriptor &d) { d.setChannels(2); },
        [](AudioDescriptor &d) { d.setSampleRate(48000); },
    };
    // Both directions are checked because equals() is a method of one side, and nothing forces the
    // two answers to agree.
    for (size_t i = 0; i < changes.size(); ++i) {
        AudioDescriptor changed;
        changes[i](changed);
        EXPECT_FALSE(base.equals(changed)) << i;
        EXPECT_FALSE(changed.equals(base)) << i;
    }
    AudioDescriptor same;
    EXPECT_TRUE(base.equals(same));
    DerivedAudioDescriptor derived;
    EXPECT_FALSE(base.equals(derived));
    // With format type 2 the base fields match those of a default AudioDescriptor, so the refusal
    // comes from the type alone. Equality is therefore one-sided between the two classes: the
    // audio side refuses the plain one, the plain side accepts the audio one.
    MediaDescriptor plain;
    plain.setFormatType(2);
    EXPECT_FALSE(base.equals(plain));
    // The base comparison sees the three base fields only.
    EXPECT_TRUE(plain.equals(base));
    // The channel count belongs to the audio class, so a plain descriptor on the left still finds
    // no difference.
    AudioDescriptor stereo;
    stereo.setChannels(2);
    EXPECT_TRUE(plain.equals(stereo));
}

TEST(MediaFrameTest, EmptyPartsAreReplacedAndTimesStartAtZero) {
    // Null for either part is allowed: the frame makes its own descriptor and an empty buffer, so
    // readers of a frame need no null check.
    MediaFrame frame(nullptr, nullptr);
    ASSERT_NE(nullptr, frame.getDescriptor());
    ASSERT_NE(nullptr, frame.getBuffer());
    EXPECT_TRUE(frame.getBuffer()->empty());
    EXPECT_EQ(0, frame.getDescriptor()->getFormatType());
    EXPECT_EQ(0, frame.getTimestampNs());
    EXPECT_EQ(0, frame.getDurationNs());
}

TEST(FrameConsumerCallbackTest, ForwardsToItsFunctionOrAcceptsWithoutOne) {
    int seen = 0;
    // The first real frame gives 1 + 10 = 11 and a null one gives -1, which shows that the
    // function's result is passed through unchanged and that a null frame still reaches it.
    FrameConsumerCallback<MediaFramePtr> counting([&](MediaFramePtr frame) { return frame ? ++seen + 10 : -1; });
    EXPECT_EQ(11, counting.putFrame(std::make_shared<MediaFrame>(nullptr, nullptr)));
    EXPECT_EQ(-1, counting.putFrame(nullptr));
    // Without a function even a null frame is accepted, with result 0.
    FrameConsumerCallback<MediaFramePtr> empty(nullptr);
    EXPECT_EQ(0, empty.putFrame(nullptr));
}

TEST(PlaybackConfigTest, TheDefaultIsStereoSixteenBitAt48kHz) {
    const auto config = PlaybackConfig::defaultConfig();
    EXPECT_EQ(48000, config.defaultRate);
    EXPECT_EQ(std::vector<int32_t>{4800}, config.ratesSupported);
    EXPECT_EQ(AUDIO_FORMAT_S16, config.preferredFormat);
    EXPECT_EQ(std::vector<AudioFormat>{AUDIO_FORMAT_S16}, config.supportedFormats);
    EXPECT_EQ(LAYOUT_STEREO, config.preferredLayout);
    EXPECT_EQ((std::vector<SpeakerLayout>{LAYOUT_MONO, LAYOUT_STEREO}), config.supportedLayouts);
    EXPECT_EQ(0, config.trailingValue);
}

// The buffer stays empty because the queue counts the duration a frame states, not its bytes. The
// time stamp serves as a tag that tells frames apart when they come out.
MediaFramePtr frameOf(int64_t durationNs, int64_t timestampNs = 0) {
    auto frame = std::make_shared<MediaFrame>(nullptr, nullptr);
    frame->setDurationNs(durationNs);
    frame->setTimestampNs(timestampNs);
    return frame;
}

TEST(MediaFrameQueueTest, CountsDurationsAndHandsOutTheEndMarkerAsStatusOne) {
    MediaFrameQueue queue(milliseconds(100), nullptr);
    queue.putFrame(frameOf(20 * kMs, 1));
    // A null frame is the end marker. It takes a place in the queue, so size() is 3, but adds no
    // time: 20 + 0 + 30 = 50 ms.
    queue.putFrame(nullptr);
    queue.putFrame(frameOf(30 * kMs, 2));
    EXPECT_EQ(3u, queue.size());
    EXPECT_EQ(50 * kMs, queue.durationNs().count());
    MediaFramePtr out;
    EXPECT_EQ(MediaFrameQueue::FRAME, queue.getNextFrame(out));
    EXPECT_EQ(1, out->getTimestampNs());
    EXPECT_EQ(30 * kMs, queue.durationNs().count());
    // Taking the marker clears `out` and leaves the 30 ms untouched. It does not close the queue:
    // the frame behind it is still handed out next.
    EXPECT_EQ(MediaFrameQueue::END_MARKER, queue.getNextFrame(out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(30 * kMs, queue.durationNs().count());
    EXPECT_EQ(MediaFrameQueue::FRAME, queue.getNextFrame(out));
    EXPECT_EQ(2, out->getTimestampNs());
    EXPECT_EQ(0u, queue.size());
}

TEST(MediaFrameQueueTest, AFrameLongerThanWhatIsBufferedIsClampedAndReported) {
    LogRecorder recorder;
    MediaFrameQueue queue(milliseconds(100), nullptr);
    auto frame = frameOf(10 * kMs);
    queue.putFrame(frame);
    // The queue shares this frame object, so it meets 25 ms on the way out while its total still
    // holds 10 ms. The difference of 15 ms is what the log reports as 15000000, and cutting the
    // frame to 10 ms brings the total to 0 instead of below it.
    frame->setDurationNs(25 * kMs);  // grown after it was counted
    MediaFramePtr out;
    ASSERT_EQ(0, queue.getNextFrame(out));
    EXPECT_EQ(10 * kMs, out->getDurationNs());
    EXPECT_EQ(0, queue.durationNs().count());
    const auto lines = recorder.find("Lyrant:MediaFrameQueue:getNextFrameImpl");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(LogLevel::ERROR, lines[0].level);
    EXPECT_EQ("reason=Buffer duration too large,diffNs=15000000", lines[0].message);
}

TEST(MediaFrameQueueTest, FlushDropsEverythingAndLogsTheEmptyDuration) {
    LogRecorder recorder;
    MediaFrameQueue queue(milliseconds(100), nullptr);
    queue.putFrame(frameOf(10 * kMs));
    queue.putFrame(nullptr);
    // The end marker goes together with the frames. The log line is written after the emptying,
    // hence its duration of 0.
    queue.flush();
    EXPECT_EQ(0u, queue.size());
    EXPECT_EQ(0, queue.durationNs().count());
    const auto lines = recorder.find("Lyrant:MediaFrameQueue:flushImpl");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(LogLevel::DEBUG, lines[0].level);
    EXPECT_EQ("AfterFlush,bufferDurationNs=0", lines[0].message);
}

// A pool that tells how much the queue held when a producer's frame was
// finally made.
class WatchingPool : public MediaFramePoolInterface {
public:
    // Set after construction because the queue needs its pool first. It must be set before the
    // first obtain, which dereferences it, and the pool does not own it.
    const MediaFrameQueue *queue = nullptr;
    // Filled on the producer's thread and read only after the future's get(), which orders the two
    // accesses, so no lock is needed.
    std::vector<int64_t> bufferedAtObtain;

protected:
    // Notes the queued time in nanoseconds first, then lets a real pool make the frame, so the
    // producer gets a usable one.
    MediaFramePtr obtainFrameImpl(uint32_t size, MediaDescriptorPtr descriptor) override {
        bufferedAtObtain.push_back(queue->durationNs().count());
        return mPool.obtainFrame(size, std::move(descriptor));
    }

private:
    MediaFramePool mPool;
};

TEST(MediaFrameQueueTest, AProducerIsHeldBackWhileMoreThanTheMaximumIsQueued) {
    auto pool = std::make_shared<WatchingPool>();
    MediaFrameQueue queue(milliseconds(30), pool);
    pool->queue = &queue;
    queue.putFrame(frameOf(20 * kMs));
    queue.putFrame(frameOf(20 * kMs));  // 40 ms, over the 30 ms maximum
    // std::launch::async forces a thread of its own. A deferred call would run only inside get()
    // and never overlap with the consumer.
    auto produced = std::async(std::launch::async, [&] { return queue.obtainFrame(16, nullptr); });
    MediaFramePtr out;
    queue.getNextFrame(out);  // 20 ms left: room again
    auto frame = produced.get();
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(16u, frame->getBuffer()->size());
    ASSERT_EQ(1u, pool->bufferedAtObtain.size());
    // Holds whichever thread runs first: at 40 ms the producer has to wait, and after one frame is
    // taken 20 ms are left, which is within the maximum of 30 ms.
    EXPECT_LE(pool->bufferedAtObtain[0], 30 * kMs);
}

TEST(MediaFrameQueueTest, NoMaximumNeverHoldsAProducerBack) {
    MediaFrameQueue queue(milliseconds(0), nullptr);
    // One frame of 60 s. With a maximum of 0 the obtain below runs on this same thread, so if it
    // were held back the test would hang.
    queue.putFrame(frameOf(60000 * kMs));
    EXPECT_NE(nullptr, queue.obtainFrame(8, nullptr));
    // A raised limit, and a flush, let a held-back producer go on.
    queue.setMaxBufferTime(milliseconds(1));
    // 60 s are queued against 1 ms, so the producer waits until the limit becomes 120 s. If its
    // thread starts only after that, it passes straight through, and the result is the same.
    auto raised = std::async(std::launch::async, [&] { return queue.obtainFrame(8, nullptr); });
    queue.setMaxBufferTime(milliseconds(120000));
    EXPECT_NE(nullptr, raised.get());
    // Obtaining a frame does not queue it or take one out, so the 60 s frame is still there and
    // the low limit holds the next producer until the flush.
    queue.setMaxBufferTime(milliseconds(1));
    auto flushed = std::async(std::launch::async, [&] { return queue.obtainFrame(8, nullptr); });
    queue.flush();
    EXPECT_NE(nullptr, flushed.get());
}

}  // namespace
