/*
 * Pushes small text chunks through graphs of senders, filters and sinks and checks what comes out
 * at the far end. A test builds a head sender, hangs elements behind it with qzf::connect or the |
 * operator, pushes, and reads back what a Recorder or a TestSink saw. Timestamps double as item
 * identities: a recorder's timeline() lists them in arrival order, with -2 for the end of the
 * stream. Where a worker thread delivers, the test waits with waitFor or eventually before it
 * reads; synchronous chains are read straight after the push. Chunk data observers and the
 * pipeline manager are registered globally, so tests that install one remove it before they end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "StreamTestSupport.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/Chunk.h"
#include "oxad/Vp.h"
#include "oxad/qzf/Elements.h"
#include "oxad/qzf/Filter.h"
#include "oxad/qzf/Sink.h"
#include "port/testing/eventually.h"

namespace Oxad {
namespace {

using namespace std::chrono_literals;
using port::testing::eventually;
using test::Recorder;
using test::textChunk;
using test::textOf;
using Event = Recorder::Event;

// Counts the sender's hook calls. The counters are atomic because a push may run on a helper
// thread, as in the first test below.
class CountingSender : public qzf::Sender<Chunk> {
public:
    void onConnect(ReceiverPtr, bool) override { ++connects; }
    void onPush(const Chunk &) override { ++pushes; }
    std::atomic<int> connects{0};
    std::atomic<int> pushes{0};
};

// Passes items on; throws for the item "bad".
class PassFilter : public qzf::SyncFilter<Chunk, Chunk> {
public:
    // Disconnects in this destructor, while process() and eos() can still be reached. Once the
    // body ends, a virtual call from an upstream push would no longer land in this class.
    ~PassFilter() override { disconnectAll(); }
    // The address of kTag is the identity, its value is irrelevant. Every PassFilter returns the
    // same pointer, and the static elementTypeId() gives it without needing an instance.
    const void *typeId() const override { return &kTag; }
    static const void *elementTypeId() { return &kTag; }

protected:
    void process(Chunk chunk) override {
        // The exception does not leave the upstream push: receivers behind the filter get it as an
        // error event, and the next item is processed normally.
        if (textOf(chunk) == "bad") throw std::runtime_error("bad item");
        push(std::move(chunk));
    }
    void eos() override { pushEos(); }

private:
    static constexpr char kTag = 0;
};

// A recipe that always builds a new element, as the muxer's does.
struct FreshPass {
    using Element = PassFilter;
    static const void *elementTypeId() { return PassFilter::elementTypeId(); }
    // This outweighs matches(), which accepts any element: two uses of FreshPass on one sender
    // give two filters.
    static bool reusable() { return false; }
    bool matches(const Element &) const { return true; }
    std::shared_ptr<Element> make() const { return std::make_shared<Element>(); }
};

// The predicate leaves its bool pointer untouched and accepts every chunk. The lambda is written
// once here, so all calls return recipes with the same predicate type, and the graph test expects
// two of them on one sender to share one element.
qzf::History<Chunk> keepAll() {
    return qzf::History<Chunk>{[](const Chunk &, bool *) { return true; }};
}

TEST(QzfSenderTest, PushWaitsForAReceiverAndCancelReleasesIt) {
    auto head = std::make_shared<CountingSender>();
    std::thread pusher([&] { head->push(textChunk("first", 960)); });
    auto recorder = std::make_shared<Recorder>();
    qzf::connect(head, recorder);
    pusher.join();
    // Delivered although the push started before any receiver existed.
    ASSERT_EQ(recorder->timeline(), (std::vector<int64_t>{960}));
    // Takes away the sole receiver, so that the next push has nobody to deliver to and would wait
    // again.
    head->removeReceiver(recorder.get());

    std::thread waiting([&] { head->push(textChunk("second", 1920)); });
    // The cancel may come before or after the helper thread enters its push. Both orders must end
    // the same way, because the cancelled state lasts: the third push below does not wait either.
    head->cancelPush();
    waiting.join();
    EXPECT_EQ(head->pushes, 2) << "onPush runs for a cancelled push too";
    // Still one entry: the recorder was removed before the second push.
    EXPECT_EQ(recorder->timeline().size(), 1u);
    head->push(textChunk("third", 2880));  // returns at once: cancelled
    EXPECT_EQ(head->pushes, 3);
}

TEST(QzfSenderTest, NonblockingPushWithoutReceiverRunsOnPush) {
    auto head = std::make_shared<CountingSender>();
    head->pushNonblocking(textChunk("lost", 960));
    head->pushEosNonblocking();
    // The item counts although nobody received it; the end of stream does not go through onPush,
    // otherwise this would be 2.
    EXPECT_EQ(head->pushes, 1);
}

TEST(QzfSenderTest, ConnectingTwiceConnectsOnce) {
    auto head = std::make_shared<CountingSender>();
    auto recorder = std::make_shared<Recorder>();
    qzf::connect(head, recorder);
    // The repeat must change nothing on either side: no second onConnect, no second entry in the
    // recorder's sender list and no doubled delivery of the item pushed below.
    qzf::connect(head, recorder);
    EXPECT_EQ(head->receiverCount(), 1u);
    EXPECT_EQ(head->connects, 1);
    EXPECT_EQ(recorder->senders().size(), 1u);
    head->push(textChunk("once", 960));
    EXPECT_EQ(recorder->events().size(), 1u);
}

TEST(QzfSenderTest, ErrorsAndEndOfStreamReachEveryReceiverInOrder) {
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    // connect() hands back its receiver argument, which lets the chain be built link by link.
    auto filter = qzf::connect(head, std::make_shared<PassFilter>());
    auto a = qzf::connect(filter, std::make_shared<Recorder>());
    auto b = qzf::connect(filter, std::make_shared<Recorder>());
    head->push(textChunk("ok1", 960));
    head->push(textChunk("bad", 1920));
    head->push(textChunk("ok2", 2880));
    // An error pushed from upstream travels the same way as one thrown in process(): the filter
    // passes it on in its place between items. With two good items, two errors and the end, each
    // recorder holds five events.
    head->pushError(std::make_exception_ptr(std::runtime_error("upstream failed")));
    head->pushEos();
    for (const auto &recorder : {a, b}) {
        std::vector<Event> events = recorder->events();
        ASSERT_EQ(events.size(), 5u);
        EXPECT_EQ(textOf(events[0].chunk), "ok1");
        EXPECT_EQ(events[1].kind, Event::Error);
        EXPECT_EQ(events[1].error, "bad item");
        EXPECT_EQ(textOf(events[2].chunk), "ok2") << "the filter goes on after an error";
        EXPECT_EQ(events[3].error, "upstream failed");
        EXPECT_EQ(events[4].kind, Event::Eos);
    }
}

TEST(QzfFilterTest, CidComesFromTheFirstUpstreamSenderAndIsKept) {
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    auto filter = std::make_shared<PassFilter>();
    // With no sender upstream there is nobody to ask, so the id is the invalid one.
    EXPECT_EQ(filter->cid(), qzf::EnableCid::InvalidCid);
    head->setCid(7);
    qzf::connect(head, filter);
    auto second = qzf::connect(filter, std::make_shared<PassFilter>());
    // The second filter has no id of its own and its sender is the first filter, so the answer 7
    // comes from the head, two links up.
    EXPECT_EQ(second->cid(), 7) << "asked through the chain";
    head->setCid(9);
    // The filter holds on to the id it once obtained: neither a change at the head nor, below,
    // losing the head altogether alters it.
    EXPECT_EQ(filter->cid(), 7);
    head->removeReceiver(filter.get());
    EXPECT_EQ(second->cid(), 7);
}

TEST(QzfGraphTest, OperatorReusesEquivalentElementsOnly) {
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    auto first = head | keepAll();
    auto again = head | keepAll();
    EXPECT_EQ(first, again);
    // Both functions are empty in both recipes, which counts as equivalent, so the second use
    // returns the existing throttle.
    auto throttle = head | qzf::Throttle<Chunk>{nullptr, nullptr};
    EXPECT_EQ(throttle, (head | qzf::Throttle<Chunk>{nullptr, nullptr}));
    auto fresh = head | FreshPass();
    auto another = head | FreshPass();
    EXPECT_NE(fresh, another);
    // One shared history, one shared throttle and two separate pass filters: 1 + 1 + 2 = 4.
    EXPECT_EQ(head->receiverCount(), 4u);
}

TEST(QzfHistoryTest, LateReceiverGetsTheReplayThenTheEndBeforeLaterItems) {
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    auto history = head | keepAll();
    // The history never blocks its producer, even with nobody behind it.
    head->push(textChunk("a", 960));
    head->push(textChunk("b", 1920));
    head->push(textChunk("c", 2880));
    head->pushEos();
    auto late = qzf::connect(history, std::make_shared<Recorder>());
    // The stream may go on after its end. A late receiver gets the end mark where it happened,
    // after 2880 and ahead of this item.
    head->push(textChunk("d", 3840));
    EXPECT_EQ(late->timeline(), (std::vector<int64_t>{960, 1920, 2880, -2, 3840}));
}

TEST(QzfHistoryTest, PredicateDecidesWhatIsKeptAndTrimmed) {
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    auto nothing = head | qzf::History<Chunk>{[](const Chunk &, bool *) { return false; }};
    head->push(textChunk("a", 960));
    head->pushEos();
    EXPECT_EQ(nothing->kept(), 0u);
    auto late = qzf::connect(nothing, std::make_shared<Recorder>());
    // The end of stream is remembered apart from the predicate: no chunk was kept, yet the late
    // receiver still learns that the stream ended.
    EXPECT_EQ(late->timeline(), (std::vector<int64_t>{-2}));

    // Keeps the chunks from the newest marker on: trimming drops all before.
    auto head2 = std::make_shared<qzf::Sender<Chunk>>();
    auto fromMarker = head2 | qzf::History<Chunk>{[](const Chunk &c, bool *) { return c.last; }};
    Chunk marker = textChunk("m", 1920);
    marker.last = true;
    head2->push(textChunk("a", 960));
    head2->push(marker);
    head2->push(textChunk("b", 2880));
    EXPECT_EQ(fromMarker->kept(), 1u);
}

TEST(QzfAsyncFilterTest, ErrorOvertakesItemsWaitingForPacing) {
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    // Everything after the first item waits an hour.
    auto throttle = head | qzf::Throttle<Chunk>{[](qzf::MediaTime) { return qzf::MediaTime(3600LL * 1000000); },
                                                 nullptr};
    auto recorder = qzf::connect(throttle, std::make_shared<Recorder>());
    head->push(textChunk("a", 960));
    // Makes sure "a" is through first. Only then are "b" and "c" certain to be the items held back
    // by the hour, with the error behind them.
    ASSERT_TRUE(recorder->waitFor(1));
    head->push(textChunk("b", 1920));
    head->push(textChunk("c", 2880));
    head->pushError(std::make_exception_ptr(std::runtime_error("stop")));
    // The second event arrives at once although two items were queued before it, which shows that
    // errors do not wait for the pacing.
    ASSERT_TRUE(recorder->waitFor(2));
    const std::vector<Event> events = recorder->events();
    EXPECT_EQ(events[1].kind, Event::Error);
    EXPECT_EQ(events[1].error, "stop");
    // Teardown cuts the hour short.
}

TEST(QzfTransformTest, MapsOrEmitsAnyNumberOfItems) {
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    auto upper = qzf::connect(head, std::make_shared<strevo::TransformImpl<Chunk, Chunk>>(
                                        strevo::TransformImpl<Chunk, Chunk>::Map([](Chunk c) {
                                            std::string t = textOf(c);
                                            for (char &ch : t) ch = char(std::toupper(ch));
                                            // Builds a new chunk from the text but carries the
                                            // timestamp over, so the item keeps its place on the
                                            // timeline.
                                            return textChunk(t, c.timestamp);
                                        })));
    auto twice = qzf::connect(head, std::make_shared<strevo::TransformImpl<Chunk, Chunk>>(
                                        strevo::TransformImpl<Chunk, Chunk>::Emit(
                                            [](Chunk c, std::function<void(Chunk)> emit) {
                                                // Returning without a call to emit drops the item.
                                                // "ab" leaves twice and "skip" not at all, hence
                                                // 960, 960, -2 below.
                                                if (textOf(c) == "skip") return;
                                                emit(c);
                                                emit(c);
                                            })));
    auto a = qzf::connect(upper, std::make_shared<Recorder>());
    auto b = qzf::connect(twice, std::make_shared<Recorder>());
    head->push(textChunk("ab", 960));
    head->push(textChunk("skip", 1920));
    head->pushEos();
    // Map gives one output for each input, so this side does get "skip", in capitals: two items
    // and the end.
    ASSERT_EQ(a->events().size(), 3u);
    EXPECT_EQ(textOf(a->events()[0].chunk), "AB");
    EXPECT_EQ(b->timeline(), (std::vector<int64_t>{960, 960, -2}));
}

// Receivers come and go on four threads while items are pushed: each one
// sees one unbroken run of the stream, and nothing hangs or crashes.
TEST(QzfSenderTest, ReceiversComeAndGoWhileItemsArePushed) {
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    constexpr int kItems = 3000;
    std::atomic<bool> done{false};
    std::vector<std::vector<int64_t>> runs;
    std::mutex runsMutex;
    std::vector<std::thread> churners;
    for (int t = 0; t < 4; ++t) {
        churners.emplace_back([&] {
            while (!done) {
                auto recorder = std::make_shared<Recorder>();
                qzf::connect(head, recorder);
                std::this_thread::yield();
                // Removal comes before the timeline is read, so the run recorded for this receiver
                // is complete by then.
                head->removeReceiver(recorder.get());
                std::lock_guard<std::mutex> lock(runsMutex);
                runs.push_back(recorder->timeline());
            }
        });
    }
    // Must be the non-blocking push: at times all four threads are between two receivers, and a
    // blocking push would then wait. The timestamps count 1, 2, 3 and so on, which makes gaps
    // visible.
    for (int i = 1; i <= kItems; ++i) head->pushNonblocking(textChunk("x", i));
    done = true;
    for (auto &t : churners) t.join();
    ASSERT_FALSE(runs.empty());
    for (const auto &run : runs) {
        // A run such as 41, 42, 43 passes; 41, 43 (lost item) or 41, 41 (doubled item) fails. Runs
        // with no item or one item have nothing to compare.
        for (size_t i = 1; i < run.size(); ++i) ASSERT_EQ(run[i], run[i - 1] + 1);
    }
}

// Stores the reported id and element type of each tagging call, so a test can tell which element
// handled a payload.
class TaggingManager : public AudioPipelineManager {
public:
    void onAudioDataTag(const std::shared_ptr<Chunk::Data> &, int cid, const void *typeId) override {
        std::lock_guard<std::mutex> lock(mutex);
        tags.emplace_back(cid, typeId);
    }
    std::mutex mutex;
    std::vector<std::pair<int, const void *>> tags;
};

// Counts blocks made and freed. The hooks run on whichever thread makes or frees a block, hence
// the atomics.
struct CountingObserver : Chunk::Data::Observer {
    void onAudioDataCreate(Chunk::Data *) override { ++created; }
    void onAudioDataDelete(Chunk::Data *) override { ++deleted; }
    std::atomic<int> created{0};
    std::atomic<int> deleted{0};
};

TEST(QzfChunkTest, DataHooksAndReleaseCallbackRunOnce) {
    CountingObserver observer;
    std::atomic<int> &created = observer.created;
    std::atomic<int> &deleted = observer.deleted;
    Chunk::Data::installObserver(&observer);
    std::atomic<int> released{0};
    {
        auto head = std::make_shared<qzf::Sender<Chunk>>();
        std::vector<std::shared_ptr<Recorder>> recorders;
        for (int i = 0; i < 3; ++i) recorders.push_back(qzf::connect(head, std::make_shared<Recorder>()));
        {
            // The inner scope ends the test's own copy of the chunk, leaving the three recorders
            // as the last holders of the payload.
            Chunk chunk = textChunk("payload", 960);
            chunk.releaseCallback = makeReleaseCallback([&] { ++released; });
            head->push(chunk);
        }
        EXPECT_EQ(created, 1);
        recorders[0]->clear();
        recorders[1]->clear();
        EXPECT_EQ(released, 0) << "one copy is still held";
        recorders[2]->clear();
        // Copies share one payload and one release callback. Both go with the last copy: not at
        // the first or second clear(), but exactly once at the third.
        EXPECT_EQ(released, 1);
        EXPECT_EQ(deleted, 1);
        // Bytes that are not owned stay their producer's.
        static uint8_t borrowed[4] = {1, 2, 3, 4};
        { auto data = std::make_shared<Chunk::Data>(borrowed, 4, false); }
        EXPECT_EQ(borrowed[3], 4);
    }
    // The pushed payload and the borrowed block make two. Head and recorders are gone by now, so
    // nothing is left to free.
    EXPECT_EQ(created, 2);
    EXPECT_EQ(deleted, 2);
    // The observer lives on this stack frame, so it has to be removed before the test returns.
    Chunk::Data::removeObserver(&observer);
}

// Observers come and go while other threads make and free blocks: once
// removed, an observer is never called again, and each call it got
// finished before its removal returned.
TEST(QzfChunkTest, ObserversChangeWhileBlocksComeAndGo) {
    std::atomic<bool> running{true};
    std::vector<std::thread> makers;
    for (int i = 0; i < 4; ++i) {
        makers.emplace_back([&] {
            while (running) Chunk::copyOf(reinterpret_cast<const uint8_t *>("abcd"), 4);
        });
    }
    for (int round = 0; round < 50; ++round) {
        auto observer = std::make_unique<CountingObserver>();
        // The loop below waits for a first call, so the removal happens while four threads are
        // busy making and freeing blocks.
        Chunk::Data::installObserver(observer.get());
        while (observer->created == 0) std::this_thread::yield();
        Chunk::Data::removeObserver(observer.get());
        // Snapshots the counts right after the removal. The makers keep running, so a call that
        // came late would show as a difference; the observer is also destroyed at the end of each
        // round, which is sound just because calls have stopped.
        const int created = observer->created;
        const int deleted = observer->deleted;
        std::this_thread::yield();
        EXPECT_EQ(observer->created, created);
        EXPECT_EQ(observer->deleted, deleted);
    }
    running = false;
    for (auto &maker : makers) maker.join();
    CountingObserver other;
    Chunk::Data::removeObserver(&other);  // not installed: nothing happens
}

TEST(QzfChunkTest, MediaTimeNeedsATimestampAFormatAndARate) {
    // 480 samples giving 10000 microseconds means 48 samples per millisecond. A timestamp of 0
    // counts as missing, the same as a negative one.
    EXPECT_EQ(textChunk("a", 480).mediaTime(), qzf::MediaTime(10000));
    EXPECT_EQ(textChunk("a", 0).mediaTime(), qzf::kNoMediaTime);
    EXPECT_EQ(textChunk("a", -1).mediaTime(), qzf::kNoMediaTime);
    Chunk noFormat = textChunk("a", 480);
    noFormat.hasFormat = false;
    EXPECT_EQ(noFormat.mediaTime(), qzf::kNoMediaTime);
    Chunk noRate = textChunk("a", 480);
    // A rate of zero cannot turn samples into time, as it would be the divisor.
    noRate.format.sampleRate = 0;
    EXPECT_EQ(noRate.mediaTime(), qzf::kNoMediaTime);
}

TEST(QzfChunkTest, FiltersTagThePayloadTheyHandle) {
    auto manager = std::make_shared<TaggingManager>();
    Vp::set<AudioPipelineManager>(Vp::mapm, manager);
    qzf::tagData(Chunk(), 3, nullptr);
    EXPECT_TRUE(manager->tags.empty()) << "a chunk without payload is not reported";
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    head->setCid(5);
    auto filter = qzf::connect(head, std::make_shared<PassFilter>());
    auto recorder = qzf::connect(filter, std::make_shared<Recorder>());
    head->push(textChunk("a", 960));
    // One push, one tag: the filter reports the payload, while the plain sender and the recorder
    // do not. The id 5 is the head's, obtained through the connection.
    ASSERT_EQ(manager->tags.size(), 1u);
    EXPECT_EQ(manager->tags[0].first, 5);
    EXPECT_EQ(manager->tags[0].second, filter->typeId());
    // Unregisters the manager so that chunks of later tests are not reported to it.
    Vp::set<AudioPipelineManager>(Vp::mapm, nullptr);
}

// A sink that records which thread processed what.
class TestSink : public qzf::Sink<Chunk> {
public:
    TestSink(const ErrorCallback &onError, const EosCallback &onEos, const Latency &latency,
             const qzf::ProgressFunction &progress = nullptr)
        : qzf::Sink<Chunk>(false, onError, progress, onEos, latency, "TestSink") {
        worker().enable(true, true, true);
    }
    // Stops the worker before the members go. It calls process() and eos() on this object, which
    // use the mutex and the texts and would otherwise run on destroyed members.
    ~TestSink() override { stop(); }
    void play(std::chrono::microseconds, std::chrono::nanoseconds) override {}
    void pause(std::chrono::nanoseconds) override {}
    const void *typeId() const override { return &kTag; }

    std::vector<std::string> processed() {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }
    // Written under the mutex. The test reads it after a call to processed(), which takes the same
    // mutex, so the worker's write is visible by then.
    std::thread::id workerThread;

protected:
    void process(Chunk chunk) override {
        // Throws before anything is recorded, so a failed item leaves no trace in texts.
        if (textOf(chunk) == "throw") throw std::runtime_error("sink failed");
        std::lock_guard<std::mutex> lock(mutex);
        workerThread = std::this_thread::get_id();
        texts.push_back(textOf(chunk));
    }
    void eos() override {
        std::lock_guard<std::mutex> lock(mutex);
        // Recorded among the items, so that its order relative to them can be checked.
        texts.push_back("<eos>");
    }
    void underrun() override {}

private:
    static constexpr char kTag = 0;
    std::mutex mutex;
    std::vector<std::string> texts;
};

TEST(QzfSinkTest, ProcessesInOrderOnItsWorkerAndReportsErrorsOnAnotherThread) {
    // The callbacks hold references to these locals. They are declared ahead of the sink and
    // therefore outlive it.
    std::atomic<int> eosCalls{0};
    std::mutex errorMutex;
    std::thread::id errorThread;
    std::string errorText;
    auto sink = std::make_shared<TestSink>(
        [&](std::exception_ptr e) {
            std::lock_guard<std::mutex> lock(errorMutex);
            errorThread = std::this_thread::get_id();
            try {
                std::rethrow_exception(e);
            } catch (const std::exception &x) {
                errorText = x.what();
            }
        },
        [&] { ++eosCalls; }, nullptr);
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    head->setCid(12);
    qzf::connect(head, sink);
    head->push(textChunk("a", 960));
    head->push(textChunk("throw", 1920));
    head->push(textChunk("b", 2880));
    head->pushEos();
    ASSERT_TRUE(eventually([&] { return eosCalls == 1; }));
    // "throw" is missing and "b" is there: a failing item is skipped and the worker carries on.
    EXPECT_EQ(sink->processed(), (std::vector<std::string>{"a", "b", "<eos>"}));
    EXPECT_NE(sink->workerThread, std::this_thread::get_id());
    // Needs a wait of its own: the error is reported on a different thread from the worker's and
    // may arrive after the end-of-stream callback.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(errorMutex);
        return !errorText.empty();
    }));
    std::lock_guard<std::mutex> lock(errorMutex);
    EXPECT_EQ(errorText, "sink failed");
    EXPECT_NE(errorThread, sink->workerThread);
    EXPECT_EQ(sink->cid(), 12);
}

TEST(QzfSinkTest, LatencyPacesByTheLastPositionAndStopEndsTheWait) {
    std::mutex mutex;
    std::vector<int64_t> asked;
    std::vector<int64_t> progress;
    // The first call, for position 10000, makes the list one long and answers 0, so item 2 runs.
    // The second, for 20000, answers an hour and holds item 3. The LL matters, as 3600 * 1000000
    // does not fit a 32-bit int.
    auto sink = std::make_shared<TestSink>(nullptr, nullptr,
                                           [&](qzf::MediaTime position) {
                                               std::lock_guard<std::mutex> lock(mutex);
                                               asked.push_back(position.count());
                                               // Only the first two go through.
                                               return asked.size() < 2 ? qzf::MediaTime(0)
                                                                       : qzf::MediaTime(3600LL * 1000000);
                                           },
                                           [&](qzf::ProgressEvent event, qzf::MediaTime position) {
                                               std::lock_guard<std::mutex> lock(mutex);
                                               if (event == qzf::kProcessing) progress.push_back(position.count());
                                           });
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    qzf::connect(head, sink);
    // Positions are 10000, 20000, 30000 and 40000 microseconds. The sink queues them, so pushing
    // does not block although items 3 and 4 are never due.
    for (int i = 1; i <= 4; ++i) head->push(textChunk(std::to_string(i), 480 * i));
    // The worker asks for the latency after it processed an item, so the
    // second answer (an hour) comes a moment after the second item.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return asked.size() >= 2;
    }));
    {
        // Held for this block alone. The worker's callbacks take the same mutex, so it must be
        // free again when stop() is called.
        std::lock_guard<std::mutex> lock(mutex);
        // Not asked before the first item: no position was known yet.
        ASSERT_GE(asked.size(), 2u);
        EXPECT_EQ(asked[0], 10000);
        EXPECT_EQ(asked[1], 20000);
        EXPECT_EQ(progress, (std::vector<int64_t>{10000, 20000}));
    }
    EXPECT_EQ(sink->processed().size(), 2u);
    // Has to return promptly in spite of the hour's wait. It leaves items 3 and 4 unprocessed and
    // also detaches the sink from the head.
    sink->stop();
    EXPECT_EQ(sink->processed().size(), 2u) << "nothing is processed after stop";
    EXPECT_EQ(head->receiverCount(), 0u);
}

TEST(QzfActiveTest, JoinRunsQueuedCommandsAndDropsTheRest) {
    std::atomic<int> commands{0};
    std::atomic<int> steps{0};
    qzf::Active active("JoinTest");
    active.push(0, [&] { ++commands; });
    active.push(1, [&] { ++steps; });  // list 1 is not enabled
    active.join();
    // A second join is harmless and runs nothing again. List 0 ran without being enabled; what sat
    // in list 1 was dropped.
    active.join();
    EXPECT_EQ(commands, 1);
    EXPECT_EQ(steps, 0);
}

// A function on the worker may let go of the worker's object last: the
// object goes there and then, and the worker ends after the function.
TEST(QzfActiveTest, AWorkerThatLetsGoOfItsOwnObjectEndsOnItsOwn) {
    // The extra shared_ptr around the pointer lets the queued function reach the worker's
    // reference and move it out, leaving the test without one. The weak pointer shows when the
    // object is gone.
    auto owner = std::make_shared<std::shared_ptr<qzf::Active>>(std::make_shared<qzf::Active>("SelfRelease"));
    std::weak_ptr<qzf::Active> watched = *owner;
    std::atomic<bool> finished{false};
    std::atomic<int> later{0};
    (*owner)->push(0, [owner, &finished, &later] {
        std::shared_ptr<qzf::Active> self = std::move(*owner);
        // Queued behind: dropped with the object.
        self->push(0, [&later] { ++later; });
        // Drops the last reference, so the Active is destroyed on its own worker thread, where a
        // plain join would wait for itself.
        self.reset();
        // Runs after the object has gone and still uses a captured reference, so the function
        // being run has to outlive the Active that queued it.
        finished = true;
    });
    ASSERT_TRUE(port::testing::eventually([&] { return finished.load() && watched.expired(); }));
    EXPECT_EQ(later, 0);
}

}  // namespace
}  // namespace Oxad
