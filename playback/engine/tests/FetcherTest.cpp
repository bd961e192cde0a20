/*
 * Checks the fetcher base class, the resources wrapped around a fetcher, the read-time metric and
 * the repeat state filter without real media or real waiting. Small fakes stand at the far end of
 * each call: a test calls the class under test, which calls the fake, and the fake's counters or
 * its recognisable return values show what arrived. Read durations come from a manual engine clock
 * that a fake resource moves forward inside its own read. The filter needs no fake and is asked
 * about a list of states before and after each change.
 */
#include <gtest/gtest.h>

#include "lyrant/AudioFetcher.h"
#include "lyrant/FetcherResource.h"
#include "lyrant/RepeatStateFilter.h"
#include "lyrant/testing/ManualEngineClock.h"
#include "lyrant/testing/Recorders.h"

using namespace lyrant;
namespace lt = lyrant::testing;
using lyrant::testing::RecordingMetricsDelegate;
using lyrant::testing::ScopedManualClock;

namespace {

// Counts the two reports the tests look at. Calls to the other callbacks leave no trace, so no
// test here can tell whether they happened.
class CountingObserver : public AudioFetcher::AudioFetcherObserver {
public:
    int started = 0;
    int complete = 0;
    void onFetchStarted() override { ++started; }
    void onFetchComplete() override { ++complete; }
    void onFetchError(const std::string &, utils::LyrantError::MediaError) override {}
    void onNewBitrateAdded() override {}
    void onDiscontinuity() override {}
    void onFetcherSeek(uint32_t, bool) override {}
    void onFetcherPlayDuration(uint32_t) override {}
    void onFetcherRateChange(FetcherRateMode, FetcherRateMode) override {}
    void onFetcherBlocked(int64_t) override {}
    void onMetadata(const std::map<std::string, std::string> &) override {}
};

// A fetcher with nothing of its own but what the base requires.
class PlainFetcher : public AudioFetcher {
public:
    // The values handed to the base are read back in TheBaseAnswersItsStoredValuesAndDefaults, so
    // the two have to change together.
    explicit PlainFetcher(std::weak_ptr<AudioFetcherObserver> observer, bool seekable = true)
        : AudioFetcher(std::move(observer), "source", "player", REPEAT_STRATEGY_SEAMLESS, true, 16000, 2500, 9000),
          mSeekable(seekable) {}
    std::shared_ptr<AudioFetcher> clone() override { return nullptr; }
    int32_t readData(uint8_t *buffer, int32_t capacity) override {
        lastCapacity = capacity;
        if (capacity > 0) buffer[0] = 'x';
        // One byte is reported whatever was asked for, so a caller requesting 7 can tell the
        // fetcher's answer from its own request.
        return 1;
    }
    // Packs both arguments into one number, so that a dropped or swapped one shows: (5, 2) gives
    // 52, while (2, 5) would give 25.
    int64_t seekTo(int64_t offset, int32_t whence) override { return offset * 10 + whence; }
    bool isSeekable() override { return mSeekable; }
    bool isSeekableMidPlayback() override { return false; }
    void setSourceBitrate(uint32_t bitsPerSecond) override { bitrate = bitsPerSecond; }
    int32_t lastCapacity = 0;
    uint32_t bitrate = 0;

private:
    bool mSeekable;
};

TEST(AudioFetcherTest, StartAndCompletionAreReportedOnceEachInAnyOrder) {
    auto observer = std::make_shared<CountingObserver>();
    PlainFetcher fetcher(observer);
    // Completion must neither wait for a start nor use up the start's own report: both counts
    // still have to end at 1.
    fetcher.maybeFetchComplete();  // before any start
    fetcher.maybeFetchComplete();
    fetcher.maybeFetchStarted();
    fetcher.maybeFetchStarted();
    EXPECT_EQ(1, observer->started);
    EXPECT_EQ(1, observer->complete);
}

TEST(AudioFetcherTest, WithTheObserverGoneNothingIsCalled) {
    auto observer = std::make_shared<CountingObserver>();
    PlainFetcher fetcher(observer);
    // This drops the only shared_ptr, which leaves the fetcher's weak_ptr expired. There is
    // nothing left to count with, so the test passes when both calls simply return.
    observer.reset();
    fetcher.maybeFetchStarted();
    fetcher.maybeFetchComplete();
}

TEST(AudioFetcherTest, TheBaseAnswersItsStoredValuesAndDefaults) {
    PlainFetcher fetcher({});
    EXPECT_EQ(16000, fetcher.getSampleRateHz());
    EXPECT_EQ(2500, fetcher.getStartOffsetInMs());
    EXPECT_TRUE(fetcher.shouldRepeat());
    EXPECT_EQ(REPEAT_STRATEGY_SEAMLESS, fetcher.getRepeatStrategy());
    EXPECT_FALSE(fetcher.isLiveStream());
    EXPECT_FALSE(fetcher.prepareFetch());
    EXPECT_FALSE(fetcher.setFetchOffset(10));
    EXPECT_FALSE(fetcher.supportsMaxDownloadSpeed(100));
    EXPECT_FALSE(fetcher.isElementaryStreamFetcher());
    EXPECT_EQ(0u, fetcher.getNumBytesBuffered());
    EXPECT_EQ("", fetcher.getPlaylistType());
    EXPECT_TRUE(fetcher.getPlaybackReports(100).empty());
    PlaybackAttributes attributes;
    // Filled in beforehand to show that a false answer leaves the caller's struct untouched.
    attributes.codec = "kept";
    EXPECT_FALSE(fetcher.getPlaybackAttributes(attributes));
    EXPECT_EQ("kept", attributes.codec);
}

TEST(FetcherResourceTest, ForwardsToTheFetcherAndHasNoUri) {
    auto fetcher = std::make_shared<PlainFetcher>(std::weak_ptr<AudioFetcher::AudioFetcherObserver>(), false);
    FetcherResource resource(fetcher);
    uint8_t byte = 0;
    // Asking for 7 bytes with room for one works only because PlainFetcher writes no more than the
    // first byte. A fake that filled the whole capacity would need a larger buffer here.
    EXPECT_EQ(1, resource.readData(&byte, 7));
    EXPECT_EQ(7, fetcher->lastCapacity);
    EXPECT_EQ('x', byte);
    EXPECT_EQ(52, resource.seekTo(5, 2));
    EXPECT_FALSE(resource.isSeekable());
    resource.setSourceBitrate(96000);
    EXPECT_EQ(96000u, fetcher->bitrate);
    EXPECT_EQ("", resource.getUri());
}

class FrameFetcher : public ElementaryStreamFetcher {
public:
    FrameFetcher() : ElementaryStreamFetcher({}, "", "", REPEAT_STRATEGY_DEFAULT, false, 0, 0, 0) {}
    std::shared_ptr<AudioFetcher> clone() override { return nullptr; }
    // The read and the seek fail with different negative codes, which shows that the resource
    // passes each through unchanged and does not mix them up. The buffer is never touched, so the
    // test may pass null.
    int32_t readData(uint8_t *, int32_t) override { return -5; }
    int64_t seekTo(int64_t, int32_t) override { return -6; }
    bool isSeekable() override { return true; }
    bool isSeekableMidPlayback() override { return true; }
    std::shared_ptr<ElementaryStreamFrameSource> getFrameSource() override { return source; }
    void setTagStripDelegate(std::shared_ptr<TagStripDelegate>) override {}
    // Public so that the test can compare pointers and see that the very same source is handed
    // out. NoFrames is declared further down, which is allowed because default member initializers
    // are compiled as if the class were complete.
    std::shared_ptr<ElementaryStreamFrameSource> source = std::make_shared<NoFrames>();

private:
    class NoFrames : public ElementaryStreamFrameSource {
    protected:
        int getNextFrameImpl(MediaFramePtr &out) override {
            out.reset();
            return 1;
        }
    };
};

TEST(ElementaryStreamFetcherResourceTest, HandsOutTheFetchersFrameSource) {
    auto fetcher = std::make_shared<FrameFetcher>();
    EXPECT_TRUE(fetcher->isElementaryStreamFetcher());
    ElementaryStreamFetcherResource resource(fetcher);
    EXPECT_EQ(fetcher->source, resource.getFrameSource());
    EXPECT_EQ(-5, resource.readData(nullptr, 0));
    EXPECT_EQ(-6, resource.seekTo(0, 0));
    EXPECT_TRUE(resource.isSeekable());
    EXPECT_EQ("", resource.getUri());
    MediaFramePtr frame;
    EXPECT_EQ(1, resource.getFrameSource()->getNextFrame(frame));
    EXPECT_FALSE(resource.getFrameSource()->seek(1000));  // a source without a seek of its own
}

// Each read takes as long on the engine clock as the test says.
class SlowResource : public ResourceInterface {
public:
    explicit SlowResource(lt::ManualEngineClock &clock) : mClock(clock) {}
    std::chrono::microseconds readTime{0};
    int32_t readData(uint8_t *, int32_t capacity) override {
        // Moving the clock during the read makes the measured duration exactly readTime, with no
        // sleeping and no jitter.
        mClock.advance(readTime);
        return capacity;
    }
    int64_t seekTo(int64_t, int32_t) override { return 0; }
    std::string getUri() override { return "uri"; }
    bool isSeekable() override { return true; }
    void setSourceBitrate(uint32_t) override {}

private:
    lt::ManualEngineClock &mClock;
};

// Returns the value of the single metric recorded after the given number of equal reads, or -1 if
// none was recorded, which matches no expected value.
int64_t aggregatedReadTime(std::chrono::microseconds each, int reads, const std::string &name,
                           std::string *metricName = nullptr) {
    // Declared first and therefore destroyed last: SlowResource keeps a reference to this clock.
    ScopedManualClock clock;
    auto slow = std::make_shared<SlowResource>(*clock);
    slow->readTime = each;
    RecordingMetricsDelegate metrics;
    ResourceMetrics resource(slow, name, metrics);
    uint8_t buffer[4];
    for (int i = 0; i < reads; ++i) EXPECT_EQ(4, resource.readData(buffer, 4));
    resource.emitReadDataDurationMetricOnce();
    // The second call must add nothing; the size check below expects one metric in total.
    resource.emitReadDataDurationMetricOnce();
    const auto recorded = metrics.metrics();
    EXPECT_EQ(1u, recorded.size());
    // EXPECT_EQ does not leave the function, and ASSERT_EQ cannot be used in one that returns a
    // value, so this guards the accesses to recorded[0].
    if (recorded.empty()) return -1;
    EXPECT_EQ(lt::RecordedMetric::TIME, recorded[0].kind);
    EXPECT_TRUE(recorded[0].dimensions.empty());
    if (metricName) *metricName = recorded[0].name;
    return recorded[0].value;
}

TEST(ResourceMetricsTest, EachReadIsCutToWholeMillisecondsBeforeItIsAdded) {
    // Ten reads of 999 us add 0 ms each, though together they last 9.99 ms. Likewise 1999 us
    // counts as 1 ms, giving 10 where cutting only the sum would give 19.
    EXPECT_EQ(0, aggregatedReadTime(std::chrono::microseconds(999), 10, ""));
    EXPECT_EQ(10, aggregatedReadTime(std::chrono::microseconds(1999), 10, ""));
    EXPECT_EQ(25, aggregatedReadTime(std::chrono::microseconds(5000), 5, ""));
}

TEST(ResourceMetricsTest, TheMetricIsNamedAfterTheResourceWhenItHasAName) {
    std::string name;
    // A read time of zero still has to produce a metric, otherwise there would be no name to
    // compare.
    aggregatedReadTime(std::chrono::microseconds(0), 1, "", &name);
    EXPECT_EQ("PlaybackStartReadDataDurationAggregated", name);
    aggregatedReadTime(std::chrono::microseconds(0), 1, "music", &name);
    EXPECT_EQ("PlaybackStartReadDataDurationAggregated_music", name);
}

TEST(ResourceMetricsTest, ForwardsEverythingButReadsUnchanged) {
    auto fetcher = std::make_shared<PlainFetcher>(std::weak_ptr<AudioFetcher::AudioFetcherObserver>());
    DummyMetricsDelegate metrics;
    // Two wrappers deep: each call passes through ResourceMetrics and FetcherResource before it
    // reaches PlainFetcher, whose 3 * 10 + 1 comes back as 31.
    ResourceMetrics resource(std::make_shared<FetcherResource>(fetcher), "", metrics);
    EXPECT_EQ(31, resource.seekTo(3, 1));
    EXPECT_TRUE(resource.isSeekable());
    EXPECT_EQ("", resource.getUri());
    resource.setSourceBitrate(64000);
    EXPECT_EQ(64000u, fetcher->bitrate);
}

TEST(RepeatStateFilterTest, HidesRepeatedStatesOnlyForTheSeamlessStrategy) {
    using S = AudioTrack::State;
    // A state left out of this list is never checked. The order matters too: blocked() reports in
    // it, and the expected vectors are compared element by element.
    const std::vector<S> all = {AudioTrack::STATE_NULL,    AudioTrack::STATE_BUFFERING, AudioTrack::STATE_PLAYING,
                                AudioTrack::STATE_PLAYING_FORMAT_CHANGE, AudioTrack::STATE_PAUSED,
                                AudioTrack::STATE_UNDERRUN, AudioTrack::STATE_FINISHED,  AudioTrack::STATE_STOPPED,
                                AudioTrack::STATE_ERROR};
    auto blocked = [&](const RepeatStateFilter &filter) {
        std::vector<S> found;
        for (S state : all) {
            if (!filter.allow(state)) found.push_back(state);
        }
        return found;
    };
    struct Case {
        bool shouldRepeat;
        RepeatStrategy strategy;
        std::vector<S> blockedAtFirst;
        std::vector<S> blockedAfterNext;
    };
    const std::vector<S> repeated = {AudioTrack::STATE_BUFFERING, AudioTrack::STATE_PLAYING,
                                     AudioTrack::STATE_PLAYING_FORMAT_CHANGE, AudioTrack::STATE_FINISHED};
    // Repeating and the seamless strategy are both needed before anything is hidden. Then the
    // first pass hides only the finish, so buffering and playing are still reported once; later
    // passes hide all four repeated states. Pauses, stops, underruns and errors get through in
    // every case.
    const std::vector<Case> cases = {
        {true, REPEAT_STRATEGY_RELOAD, {}, {}},
        {true, REPEAT_STRATEGY_DEFAULT, {}, {}},
        {false, REPEAT_STRATEGY_SEAMLESS, {}, {}},
        {true, REPEAT_STRATEGY_SEAMLESS, {AudioTrack::STATE_FINISHED}, repeated},
    };
    for (const auto &c : cases) {
        RepeatStateFilter filter;
        // A filter that has not been given a track yet hides nothing.
        EXPECT_TRUE(blocked(filter).empty());
        filter.newTrack(c.shouldRepeat, c.strategy);
        EXPECT_EQ(c.blockedAtFirst, blocked(filter)) << c.shouldRepeat << " " << c.strategy;
        filter.nextIteration();
        // A second pass must not undo what the first one switched on.
        filter.nextIteration();
        EXPECT_EQ(c.blockedAfterNext, blocked(filter)) << c.shouldRepeat << " " << c.strategy;
        filter.newTrack(false, REPEAT_STRATEGY_SEAMLESS);  // a new source resets it
        EXPECT_TRUE(blocked(filter).empty());
    }
}

}  // namespace
