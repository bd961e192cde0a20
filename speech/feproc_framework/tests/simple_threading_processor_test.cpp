// The threaded frame stage: what reaches the downstream and on which
// thread, urgent work, dropping of old audio, failures of the worker and
// the shutdown; and the fan-out processor.
#include "ravix/feproc_framework/simple_threading_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../../decoder/tests/lattice_decoder_fixture.h"
#include "ravix/feproc_framework/multi_processor.h"

namespace ravix {
namespace {

using FramePtr = boost::shared_ptr<FramePayload>;
using Stage = FrameThreadingProcessor;

// Every call as text, with the thread that made it.
class Downstream : public ProcessorObserver<FramePtr> {
 public:
  void receiveSessionEnd() override { note("session end"); }
  void setupComplete() override { note("setup"); }
  void signalShutdown() override { note("shutdown"); }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  // A plain bool, so set it before setupComplete, while no worker reads it.
  bool failOnFrame = false;

 protected:
  void process(FramePtr payload) override {
    // Thrown before the note, so a failing frame leaves no entry in calls.
    if (failOnFrame) throw std::runtime_error("downstream broke");
    note("frame " + std::to_string(payload->frameIndex()));
  }
  void processEvent(boost::any event) override {
    // Frames sent as events are told apart from those sent through receive by the "in-band" text.
    // Any other event must hold a std::string, or the cast throws on the worker.
    if (event.type() == typeid(FramePtr)) {
      note("in-band frame " + std::to_string(boost::any_cast<FramePtr>(event)->frameIndex()));
    } else {
      note("event " + boost::any_cast<std::string>(event));
    }
  }

 private:
  // Both lists grow under one lock, so the call and the thread at the same position belong
  // together.
  void note(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    threads_.push_back(std::this_thread::get_id());
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> threads_;
};

// A metrics sink several threads may add to.
struct LockedSink : MetricsSink {
  void add(const boost::shared_ptr<const MetricsEvent>& e) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
  }
  // Gives "columnSuffix:name" for generic events and passes over the others, so stage events of
  // another type do not show up here.
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> found;
    for (const auto& e : events) {
      if (auto* g = dynamic_cast<const GenericMetricsEventBase*>(e.get())) found.push_back(g->columnSuffix() + ":" + g->name());
    }
    return found;
  }
  std::mutex mutex;
  std::vector<boost::shared_ptr<const MetricsEvent>> events;
};

class ThreadingStageTest : public ::testing::Test {
 protected:
  // sink_ is declared before context_, so it already exists when the body hands it to the context.
  ThreadingStageTest() : context_(makeContext(boost::make_shared<Sinks>(), nullptr)) {
    context_->setMetricsSink(sink_);
  }
  std::unique_ptr<Stage> makeStage(ThreadingStageOptions options = {}) {
    auto stage = std::make_unique<Stage>("decodethread0", context_,
                                         ThreadAndFrameHistoryEventEmitter(context_, "decodethread0", 0), "ASR",
                                         options);
    // The observer is attached before the caller runs setupComplete, so the set-up call is
    // recorded too.
    stage->addObserver(downstream_);
    return stage;
  }
  // Holds the worker inside a posted task until released.
  void stall(Stage& stage) {
    // The task is not urgent and blocks the worker at the gate. A test must release the gate
    // before it waits for idle or shuts down, or the worker stays blocked.
    stage.postTask([this] {
      entered_ = true;
      gate_.wait();
    }, false);
    // Returns only once the worker is inside the task. Work handed in afterwards then surely stays
    // queued, which makes the order and backlog checks repeatable.
    ASSERT_TRUE(port::testing::eventually([this] { return entered_.load(); }));
  }

  boost::shared_ptr<LockedSink> sink_ = boost::make_shared<LockedSink>();
  std::shared_ptr<RecognitionContext> context_;
  boost::shared_ptr<Downstream> downstream_ = boost::make_shared<Downstream>();
  Gate gate_;
  // Written by the worker and polled by the test thread, hence atomic. It is not reset, so a
  // second stall in one test would not wait.
  std::atomic<bool> entered_{false};
};

// Payloads, events, in-band frames and the session end share one queue, so the downstream sees
// them in the order they were handed in.
TEST_F(ThreadingStageTest, DeliversEverythingInOrderOnItsWorkerThread) {
  auto stage = makeStage();
  stage->setupComplete();
  stage->receive(boost::make_shared<FramePayload>(0, 1));
  stage->receiveEvent(std::string("ping"));
  auto ending = boost::make_shared<FramePayload>(1, 1);
  ending->setSpeculative(true);
  stage->receiveEvent(ending);
  stage->receiveSessionEnd();
  stage->waitUntilIdle();
  EXPECT_EQ(stage->backlogCount(), 0);
  const int worker = stage->workerThreadId();
  EXPECT_NE(worker, 0);
  stage->signalShutdown();
  const std::vector<std::string> expected = {"setup",           "frame 0",     "event ping",
                                             "in-band frame 1", "session end", "shutdown"};
  EXPECT_EQ(downstream_->calls(), expected);
  // Set-up and shutdown are included: the downstream is called from one thread throughout, and it
  // is not the caller's.
  for (const auto& thread : downstream_->threads()) {
    EXPECT_EQ(thread, downstream_->threads().front());
    EXPECT_NE(thread, std::this_thread::get_id());
  }
  // Queued, taken up, and the thread events around the delivery; the
  // speculative frame is named apart.
  const auto names = sink_->names();
  EXPECT_NE(std::find(names.begin(), names.end(), "StartTimestampDeltaMicrosec:decodethread0"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "EndTimestampDeltaMicrosec:decodethread0"), names.end());
  // Work handed in after the shutdown is dropped.
  stage->receive(boost::make_shared<FramePayload>(2, 1));
  // The size is unchanged, so frame 2 never reached the downstream.
  EXPECT_EQ(downstream_->calls().size(), expected.size());
}

TEST_F(ThreadingStageTest, UrgentWorkOvertakesQueuedWorkInTheOrderPosted) {
  auto stage = makeStage();
  stage->setupComplete();
  // Without the stall the worker could deliver the frames before the urgent tasks are posted.
  stall(*stage);
  stage->receive(boost::make_shared<FramePayload>(0, 1));
  stage->receive(boost::make_shared<FramePayload>(1, 1));
  // Urgent tasks pass both waiting frames but keep their own order, a before b.
  stage->postTask([this] { downstream_->receiveEvent(std::string("urgent a")); }, true);
  stage->postTask([this] { downstream_->receiveEvent(std::string("urgent b")); }, true);
  gate_.release();
  stage->waitUntilIdle();
  stage->signalShutdown();
  const std::vector<std::string> expected = {"setup",   "event urgent a", "event urgent b",
                                             "frame 0", "frame 1",        "shutdown"};
  EXPECT_EQ(downstream_->calls(), expected);
}

// The frames are handed in before setupComplete, when no worker takes them, so the figures stand
// still while they are read.
TEST_F(ThreadingStageTest, BacklogFiguresOfTheQueue) {
  auto stage = makeStage();
  EXPECT_EQ(stage->getBacklogMsec(), 0);
  stage->receive(boost::make_shared<FramePayload>(0, 1));
  EXPECT_EQ(stage->getBacklogMsec(), 1) << "a queue without backlog function";
  stage->setBacklogFunction([](const FramePtr&) { return 0; });
  stage->receive(boost::make_shared<FramePayload>(1, 1));
  EXPECT_EQ(stage->getBacklogMsec(), 1) << "queued frames worth nothing still count";
  EXPECT_EQ(stage->backlogCount(), 2);
  stage->setupComplete();
  stage->waitUntilIdle();
  EXPECT_EQ(stage->getBacklogMsec(), 0);
  stage->signalShutdown();
  EXPECT_THROW(FramePayloadBacklogFunction(0), std::runtime_error);
  // A null payload is worth one frame shift.
  EXPECT_EQ(FramePayloadBacklogFunction(10)(nullptr), 10);
}

// Each frame is worth 100 ms and the queue is filled behind a stalled worker. Seventy frames make
// 7000, plus 1 for the batch in flight, and all stay. Frame 70 raises the queue to 7100, and the
// oldest frames go until 2000 is left: 51 frames, 5100 ms, are dropped and frames 51 to 70 remain.
TEST_F(ThreadingStageTest, DropsTheOldestAudioAboveTheHighThreshold) {
  ThreadingStageOptions options;
  options.skippingEnabled = true;
  auto stage = makeStage(options);
  stage->setBacklogFunction(FramePayloadBacklogFunction(100));
  stage->setupComplete();
  stall(*stage);
  stage->receiveEvent(std::string("first"));
  for (int i = 0; i < 70; ++i) stage->receive(boost::make_shared<FramePayload>(i, 1));
  // The stalled batch in flight counts 1.
  EXPECT_EQ(stage->getBacklogMsec(), 7001) << "exactly at the limit nothing goes";
  EXPECT_EQ(context_->getSkippedAudioBacklogSizeMsec(), 0u);
  // Queued between frames 69 and 70, this event shows that dropping around it keeps its place.
  stage->receiveEvent(std::string("among"));
  stage->receive(boost::make_shared<FramePayload>(70, 1));
  EXPECT_EQ(stage->getBacklogMsec(), 2001);
  EXPECT_EQ(context_->getSkippedAudioBacklogSizeMsec(), 5100u);
  gate_.release();
  stage->waitUntilIdle();
  stage->signalShutdown();
  // Work without audio stays where it was.
  std::vector<std::string> expected = {"setup", "session end", "event first"};
  for (int i = 51; i < 70; ++i) expected.push_back("frame " + std::to_string(i));
  expected.insert(expected.end(), {"event among", "frame 70", "shutdown"});
  EXPECT_EQ(downstream_->calls(), expected);
}

// One frame worth 9000 ms is above the limit by itself, yet it is delivered because it is the only
// payload queued. The session end still comes ahead of it.
TEST_F(ThreadingStageTest, NeverDropsTheLastPayload) {
  ThreadingStageOptions options;
  options.skippingEnabled = true;
  auto stage = makeStage(options);
  stage->setBacklogFunction(FramePayloadBacklogFunction(9000));
  stage->setupComplete();
  stall(*stage);
  stage->receive(boost::make_shared<FramePayload>(0, 1));
  EXPECT_EQ(stage->getBacklogMsec(), 9001);
  gate_.release();
  stage->waitUntilIdle();
  stage->signalShutdown();
  const std::vector<std::string> expected = {"setup", "session end", "frame 0", "shutdown"};
  EXPECT_EQ(downstream_->calls(), expected);
}

TEST_F(ThreadingStageTest, AFailureOfTheWorkerReachesTheNextCaller) {
  LogScope log;
  auto stage = makeStage();
  // Set before setupComplete, so the worker sees it from the first frame on.
  downstream_->failOnFrame = true;
  stage->setupComplete();
  stage->receive(boost::make_shared<FramePayload>(0, 1));
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { stage->waitUntilIdle(); }), "downstream broke");
  // The failure is kept after the first report: a later receive throws the same error again.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { stage->receive(boost::make_shared<FramePayload>(1, 1)); }),
            "downstream broke");
  // Shutdown neither throws nor logs the failure, since callers have already seen it.
  EXPECT_NO_THROW(stage->signalShutdown());
  EXPECT_EQ(log.count("caught an exception"), 0) << "the failure was already reported to a caller";
}

TEST_F(ThreadingStageTest, ShutdownWithoutSetUpIsRefused) {
  auto stage = makeStage();
  // The worker's future becomes valid only through setupComplete, so a shutdown without it fails
  // this assertion.
  EXPECT_NE(ThrownText<std::runtime_error>([&] { stage->signalShutdown(); }).find("assertion \"mWorkerFuture.valid()\" failed"),
            std::string::npos);
}

// The fan-out: payloads between the hooks, events as copies, set-up in
// order and tear-down in reverse, every tear-down run before the first
// failure is rethrown.
class Fanout : public MultiProcessor<FramePtr, FramePtr, FramePtr> {
 public:
  using MultiProcessor::MultiProcessor;
  std::vector<std::string> hooks;
  std::vector<int64_t> forwarded;
  // An in-band frame comes here instead of going straight to the sub-processors. It is boxed again
  // and sent to all of them as an event, so they record "in-band frame 4".
  void receiveForwarded(FramePtr payload) override {
    forwarded.push_back(payload->frameIndex());
    eventToAll(boost::any(payload));
  }

 protected:
  void beforePayload(const FramePtr& p) override { hooks.push_back("before " + std::to_string(p->frameIndex())); }
  void afterPayload(const FramePtr& p) override { hooks.push_back("after " + std::to_string(p->frameIndex())); }
};

// Notes its name before throwing, so the order list shows every tear-down that was started. The
// list belongs to the test and must outlive this object.
class FailingTearDown : public Downstream {
 public:
  explicit FailingTearDown(std::string text, std::vector<std::string>* order) : text_(std::move(text)), order_(order) {}
  void signalShutdown() override {
    order_->push_back(text_);
    throw std::runtime_error(text_);
  }

 private:
  std::string text_;
  std::vector<std::string>* order_;
};

TEST(MultiProcessorTest, HandsEverythingToEverySubProcessor) {
  auto a = boost::make_shared<Downstream>();
  auto b = boost::make_shared<Downstream>();
  Fanout fanout("MultiDecoder", nullptr, {a, b});
  fanout.setupComplete();
  fanout.receive(boost::make_shared<FramePayload>(3, 1));
  fanout.receiveEvent(std::string("ping"));
  fanout.receiveEvent(boost::make_shared<FramePayload>(4, 1));
  fanout.receiveSessionEnd();
  const std::vector<std::string> expected = {"setup", "frame 3", "event ping", "in-band frame 4", "session end"};
  EXPECT_EQ(a->calls(), expected);
  EXPECT_EQ(b->calls(), expected);
  // Frame 4 came in as an event, so the payload hooks ran for frame 3 alone.
  EXPECT_EQ(fanout.hooks, (std::vector<std::string>{"before 3", "after 3"}));
  EXPECT_EQ(fanout.forwarded, std::vector<int64_t>{4});

  std::vector<std::string> order;
  Fanout failing("MultiDecoder", nullptr,
                 {boost::make_shared<FailingTearDown>("first", &order),
                  boost::make_shared<FailingTearDown>("second", &order)});
  // Tear-down runs in reverse, so "second" fails first and is the error the caller gets. "first"
  // still runs, and its own failure is not the one thrown.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { failing.signalShutdown(); }), "second");
  EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
}

}  // namespace
}  // namespace ravix
