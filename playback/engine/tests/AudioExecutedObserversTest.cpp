// The executed observers: a fetcher's and a track's callbacks handled on
// the executor's thread in order, stale events dropped (a fetcher's
// silently, a track's with one warning), the blocked report never passed
// on, and queued tasks doing nothing once their executed observer is gone.
#include <gtest/gtest.h>

#include <future>

#include "lyrant/AudioExecutedObservers.h"
#include "lyrant/testing/FetcherSupport.h"
#include "lyrant/testing/Recorders.h"
#include "lyrant/testing/TestResources.h"
#include "lyrant/testing/TrackSupport.h"

using namespace lyrant;
namespace lt = lyrant::testing;
using Kind = lt::RecordingFetcherObserver::Kind;

namespace {

// Records the thread of every callback besides what the recorder keeps.
class ThreadNotingObserver : public lt::RecordingFetcherObserver {
public:
    // Only this callback and onFetcherSeek note their thread; the others go straight to the
    // recorder. A run through all of the callbacks therefore leaves two names.
    void onFetchStarted() override {
        note();
        RecordingFetcherObserver::onFetchStarted();
    }
    void onFetcherSeek(uint32_t offsetMs, bool flag) override {
        note();
        RecordingFetcherObserver::onFetcherSeek(offsetMs, flag);
    }
    // Returns a copy made under the lock, because note() appends on the executor's thread while
    // the test may be reading.
    std::vector<std::string> threads() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mThreads;
    }

private:
    void note() {
        // Linux limits thread names to 16 bytes with the terminator, so 32 is enough; the zeroed
        // array leaves an empty name if the lookup fails.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard<std::mutex> guard(mMutex);
        mThreads.push_back(name);
    }
    std::mutex mMutex;
    std::vector<std::string> mThreads;
};

// Keeps the executor's thread in a task until released.
class HeldExecutor {
public:
    explicit HeldExecutor(LyrantExecutor &executor) {
        // The task holds its own copy of the shared future and never touches this object, which
        // may already be destroyed when the thread wakes up. Tasks enqueued after this one wait
        // behind it.
        std::shared_future<void> released = mRelease.get_future().share();
        executor.enqueue([released] { released.wait(); }, "hold");
    }
    // Leaving the block lets the queue run. Locals declared after the HeldExecutor are destroyed
    // before that, while the thread is still held.
    ~HeldExecutor() { release(); }
    void release() {
        // A second set_value would throw, and release() can run twice: once by hand and once from
        // the destructor. The flag is a plain bool, so both calls belong on one thread.
        if (mReleased) return;
        mReleased = true;
        mRelease.set_value();
    }

private:
    std::promise<void> mRelease;
    bool mReleased = false;
};

// The fetcher gets no observer of its own: the tests call the executed observer directly and use
// the fetcher only for its identity and lifetime.
std::shared_ptr<AudioFetcher> aFetcher() {
    return std::make_shared<lt::FileFetcher>(std::weak_ptr<AudioFetcher::AudioFetcherObserver>(), "/nonexistent");
}

TEST(FetcherExecutedObserverTest, EveryCallbackReachesTheTargetInOrderOnTheExecutorThread) {
    ThreadNotingObserver target;
    LyrantExecutor executor("exec-test");
    AudioFetcherExecutedObserver hop("player-1", target, executor);
    auto fetcher = aFetcher();
    // Has to come before the events, since those arriving without a current fetcher are dropped.
    hop.setCurrentAudioFetcher(fetcher);
    EXPECT_EQ(fetcher, hop.getCurrentFetcherThreadSafe().lock());
    hop.onFetchStarted();
    hop.onFetcherSeek(1500, true);
    hop.onFetchError("fetchFailed,httpStatus=404", utils::LyrantError::MEDIA_ERROR_HTTP_CLIENT);
    hop.onFetcherPlayDuration(3000);
    hop.onFetcherRateChange(FETCHER_RATE_FULL, FETCHER_RATE_TRICKLE);
    hop.onMetadata({{"StreamTitle", "News"}});
    hop.onNewBitrateAdded();
    hop.onDiscontinuity();
    hop.onFetchComplete();
    hop.onFetcherBlocked(250);
    // Lets the queued tasks finish before the target is examined; earlier counts would depend on
    // timing.
    executor.waitAndStop();
    // One name each for the start and the seek, both from the executor's thread and not from the
    // test's.
    EXPECT_EQ((std::vector<std::string>{"LyrantExeT", "LyrantExeT"}), target.threads());
    const auto seeks = target.events(Kind::Seek);
    ASSERT_EQ(1u, seeks.size());
    EXPECT_EQ(1500, seeks[0].value);
    EXPECT_TRUE(seeks[0].flag);
    const auto errors = target.events(Kind::Error);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("fetchFailed,httpStatus=404", errors[0].message);
    EXPECT_EQ(utils::LyrantError::MEDIA_ERROR_HTTP_CLIENT, errors[0].value);
    EXPECT_EQ(3000, target.events(Kind::PlayDuration).at(0).value);
    // The recorder keeps the new rate, the second argument, as the value.
    EXPECT_EQ(FETCHER_RATE_TRICKLE, target.events(Kind::RateChange).at(0).value);
    EXPECT_EQ("News", target.events(Kind::Metadata).at(0).metadata.at("StreamTitle"));
    for (auto kind : {Kind::Started, Kind::Complete, Kind::NewBitrate, Kind::Discontinuity}) {
        EXPECT_EQ(1u, target.count(kind));
    }
    EXPECT_EQ(0u, target.count(Kind::Blocked));
}

// Without a fetcher, or with one destroyed while its events wait in the
// queue, nothing reaches the target; a replaced fetcher that still lives
// has its queued events delivered.
TEST(FetcherExecutedObserverTest, EventsOfAFetcherThatIsGoneAreDropped) {
    lt::RecordingFetcherObserver target;
    LyrantExecutor executor("exec-test");
    AudioFetcherExecutedObserver hop("player-1", target, executor);
    // No fetcher has been set yet, so this start must not be counted below.
    hop.onFetchStarted();
    auto gone = aFetcher();
    auto replaced = aFetcher();
    {
        // Holding the thread keeps both events queued until the fetchers have been swapped;
        // otherwise the completion could be delivered before its fetcher is destroyed.
        HeldExecutor held(executor);
        hop.setCurrentAudioFetcher(gone);
        hop.onFetchComplete();
        hop.setCurrentAudioFetcher(replaced);
        hop.onDiscontinuity();
        hop.setCurrentAudioFetcher(aFetcher());
        // Drops the test's only reference while onFetchComplete is still queued. The expected
        // count of 0 holds only if neither the queue nor the executed observer keeps the fetcher
        // alive.
        gone.reset();
    }
    executor.waitAndStop();
    EXPECT_EQ(0u, target.count(Kind::Started));
    EXPECT_EQ(0u, target.count(Kind::Complete));
    // The local variable replaced still owns its fetcher, so being no longer current does not stop
    // the event queued earlier.
    EXPECT_EQ(1u, target.count(Kind::Discontinuity));
}

// The recorder, metrics and target are fixture members, so they outlive the executor and the
// executed observer, which each test holds as locals.
class TrackExecutedObserverTest : public ::testing::Test {
protected:
    // Each call makes a new track with the same token text, so an old track cannot be told from
    // the current one by that text.
    std::shared_ptr<AudioTrack> track() {
        return std::make_shared<lt::BareTrack>(std::make_shared<lt::TextToken>("t"), metrics);
    }
    // Compares the whole message, in which the first name is the executed observer's and the
    // second the callback's. For onTrackError it is
    // "name=player-2,reason=obsoleteEvent,name=onTrackError".
    size_t obsoleteWarnings(const std::string &callback) const {
        size_t n = 0;
        for (const auto &line : recorder.find("Lyrant:AudioTrackExecutedObserver:checkAndLogObsoleteEvent")) {
            n +=
                line.level == LogLevel::WARNING && line.message == "name=player-2,reason=obsoleteEvent,name=" + callback
                    ? 1
                    : 0;
        }
        return n;
    }

    lt::LogRecorder recorder;
    DummyMetricsDelegate metrics;
    lt::RecordingTrackObserver target;
};

TEST_F(TrackExecutedObserverTest, TheCurrentTracksEventsReachTheTargetWithTheirTrack) {
    LyrantExecutor executor("exec-test");
    AudioTrackExecutedObserver hop("player-2", target, executor);
    auto current = track();
    hop.setCurrentAudioTrack(current);
    // Unlike the fetcher's callbacks, these carry their track as an argument, which is what gets
    // compared with the current one.
    hop.onTrackStateChange(current, AudioTrack::STATE_BUFFERING, AudioTrack::STATE_PLAYING, 0);
    hop.onProgressReportDelay(current, 3000);
    hop.onProgressReportInterval(current, 10000);
    hop.onTrackError(current, utils::LyrantError::MEDIA_ERROR_CANNOT_DEMUX, "demuxFailed", 1200);
    hop.onMetadata(current, {{"title", "A"}}, 40);
    hop.onFirstAudioRendered(current, AudioTrack::TimePoint(std::chrono::seconds(5)));
    executor.waitAndStop();
    ASSERT_EQ(1u, target.states().size());
    EXPECT_EQ(AudioTrack::STATE_PLAYING, target.states()[0].to);
    EXPECT_EQ(std::vector<uint32_t>{3000}, target.delayReports());
    EXPECT_EQ(std::vector<uint32_t>{10000}, target.intervalReports());
    ASSERT_EQ(1u, target.errors().size());
    EXPECT_EQ("demuxFailed", target.errors()[0].message);
    EXPECT_EQ(1200u, target.errors()[0].positionMs);
    EXPECT_EQ("A", target.metadata().at(0).at("title"));
    EXPECT_EQ(1u, target.firstAudioReports());
    EXPECT_EQ(0u, recorder.count("Lyrant:AudioTrackExecutedObserver:checkAndLogObsoleteEvent"));
}

// An old track's event, and any event while no track is current, is
// dropped at once with one warning; events queued before the track was
// replaced are still delivered.
TEST_F(TrackExecutedObserverTest, AnObsoleteTracksEventsAreDroppedWithAWarning) {
    LyrantExecutor executor("exec-test");
    AudioTrackExecutedObserver hop("player-2", target, executor);
    auto old = track();
    hop.onProgressReportDelay(old, 1);
    // Checked before the executor is stopped, so the warning must come from the calling thread and
    // not from a queued task.
    EXPECT_EQ(1u, obsoleteWarnings("onProgressReportDelay"));
    {
        HeldExecutor held(executor);
        hop.setCurrentAudioTrack(old);
        // old is still current at this call, so the event passes the check and is queued; the
        // replacement below comes too late to drop it. The error after the replacement fails the
        // same check at once, leaving the report of 2 as the one event delivered.
        hop.onProgressReportInterval(old, 2);
        hop.setCurrentAudioTrack(track());
        hop.onTrackError(old, utils::LyrantError::MEDIA_ERROR_PLAYBACK_FAILED, "late", 3);
    }
    executor.waitAndStop();
    EXPECT_EQ(std::vector<uint32_t>{2}, target.intervalReports());
    EXPECT_TRUE(target.errors().empty());
    EXPECT_EQ(1u, obsoleteWarnings("onTrackError"));
}

// Tasks still queued when their executed observers go do nothing; one
// destroying its executed observer from inside the target's callback ends.
TEST(ExecutedObserverLifetimeTest, QueuedTasksOutliveNothing) {
    lt::RecordingFetcherObserver target;
    LyrantExecutor executor("exec-test");
    auto fetcher = aFetcher();
    {
        HeldExecutor held(executor);
        // Declared after held and so destroyed before it: the observer is gone by the time the
        // thread is released and reaches the queued start. With the two swapped, the task could
        // run while its observer still lived.
        AudioFetcherExecutedObserver hop("player-3", target, executor);
        hop.setCurrentAudioFetcher(fetcher);
        hop.onFetchStarted();
    }
    class SelfEnding : public lt::RecordingFetcherObserver {
    public:
        std::unique_ptr<AudioFetcherExecutedObserver> hop;
        void onFetchComplete() override {
            // Destroys the executed observer while its own task is still calling this method, so
            // that task must not touch it afterwards or wait for itself. The recorder call that
            // follows uses only the target, which is still alive.
            hop.reset();
            RecordingFetcherObserver::onFetchComplete();
        }
    } ending;
    // Set after construction because each refers to the other: the observer needs ending as its
    // target, and ending owns the observer.
    ending.hop.reset(new AudioFetcherExecutedObserver("player-3", ending, executor));
    ending.hop->setCurrentAudioFetcher(fetcher);
    ending.hop->onFetchComplete();
    // ending is destroyed before the executor, being declared later, so its task has to be
    // finished here.
    executor.waitAndStop();
    EXPECT_EQ(0u, target.count(Kind::Started));
    EXPECT_EQ(1u, ending.count(Kind::Complete));
    EXPECT_FALSE(ending.hop);
}

}  // namespace
