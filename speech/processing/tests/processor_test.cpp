/*
 * Checks processor chains by comparing a shared log of strings with the exact expected sequence,
 * which pins both the set of calls and their nesting. Small recording processors append to the
 * log, and a sink at the end shows what comes out. The cases cover plain chains, exceptions and
 * thread interruption in the fan-out, a pipeline nested in a processor, and the wiring and backlog
 * figures of a pipeline. Processors hold the log by reference, so each test declares it first and
 * it is destroyed last.
 */
#include "ravix/processing/processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <thread>

#include "ravix/core/pipeline.h"
#include "ravix/processing/pipeline_processor.h"

namespace ravix {
namespace {

using Log = std::vector<std::string>;

// Records every signal it sees and passes payloads on doubled.
class Doubler : public Processor<int, int> {
 public:
  Doubler(const std::string& name, Log& log) : Processor<int, int>(name, nullptr), log_(log) {}

 protected:
  void preProcess(const int& p) override { log_.push_back(getName() + ":pre" + std::to_string(p)); }
  void process(int p) override {
    log_.push_back(getName() + ":process" + std::to_string(p));
    // Runs the whole downstream chain before returning, which is why the postProcess entry of this
    // stage follows the entries of later stages.
    publish(p * 2);
  }
  void postProcess(const int& p) override { log_.push_back(getName() + ":post" + std::to_string(p)); }
  void preSessionEnd() override { log_.push_back(getName() + ":preEnd"); }
  void processSessionEnd() override { log_.push_back(getName() + ":end"); }
  void postSessionEnd() override { log_.push_back(getName() + ":postEnd"); }

 private:
  Log& log_;
};

class Sink : public ProcessorObserver<int> {
 public:
  explicit Sink(Log& log) : log_(log) {}
  void setupComplete() override { log_.push_back("sink:setup"); }
  void signalShutdown() override { log_.push_back("sink:shutdown"); }

 protected:
  void process(int p) override { log_.push_back("sink:" + std::to_string(p)); }
  // Expects an int inside the event; another type would make any_cast throw.
  void processEvent(boost::any e) override { log_.push_back("sink:event" + std::to_string(boost::any_cast<int>(e))); }
  void processSessionEnd() override { log_.push_back("sink:end"); }

 private:
  Log& log_;
};

// Payload calls nest while session ends do not. The 1 is doubled to 2 by a and to 4 by b, and
// "a:post1" comes after "b:post2" because a publishes from inside process(). At the session end, a
// runs its three hooks first and then publishes, so "a:postEnd" precedes "b:preEnd". The event 7
// arrives unchanged, as Doubler keeps the default forwarding.
TEST(ProcessorTest, SignalsTravelInChainOrder) {
  Log log;
  auto a = boost::make_shared<Doubler>("a", log);
  auto b = boost::make_shared<Doubler>("b", log);
  a->addObserver(b);
  b->addObserver(boost::make_shared<Sink>(log));
  a->receive(1);
  a->receiveEvent(boost::any(7));
  a->receiveSessionEnd();
  a->setupComplete();
  a->signalShutdown();
  EXPECT_EQ(log, (Log{"a:pre1", "a:process1", "b:pre2", "b:process2", "sink:4", "b:post2", "a:post1", "sink:event7",
                      "a:preEnd", "a:end", "a:postEnd", "b:preEnd", "b:end", "b:postEnd", "sink:end", "sink:setup",
                      "sink:shutdown"}));
  EXPECT_EQ(a->backlogCount(), 0);
  EXPECT_EQ(a->getBacklogMsec(), 0);
}

class Thrower : public Processor<int, int> {
 public:
  Thrower() : Processor<int, int>("thrower", nullptr) {}

 protected:
  void process(int) override { throw std::runtime_error("bad payload"); }
};

// The order of the two addObserver() calls matters: the thrower comes first, its exception leaves
// the loop in publishToAll(), and the sink behind it is never called.
TEST(ProcessorTest, ExceptionsStopTheFanOut) {
  Log log;
  PassThrough<int> head("head", nullptr);
  head.addObserver(boost::make_shared<Thrower>());
  head.addObserver(boost::make_shared<Sink>(log));
  EXPECT_THROW(head.receive(3), std::runtime_error);
  EXPECT_TRUE(log.empty());
}

TEST(ProcessorTest, InterruptedThreadStopsAtTheNextPayload) {
  Log log;
  PassThrough<int> head("head", nullptr);
  head.addObserver(boost::make_shared<Sink>(log));
  bool interrupted = false;
  boost::thread worker([&] {
    try {
      // Ends only by exception. std::this_thread::sleep_for is not a boost interruption point, so
      // the request has to be noticed by the checks inside receive() and the publishing loop. A
      // request made before the thread gets going stays pending until such a check.
      while (true) {
        head.receive(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } catch (const boost::thread_interrupted&) {
      interrupted = true;
    }
  });
  worker.interrupt();
  // Joining before the flag is read makes the plain bool sufficient.
  worker.join();
  EXPECT_TRUE(interrupted);
}

TEST(PipelineProcessorTest, InnerChainRunsBeforeOuterObserversAndSessionEndOnce) {
  Log log;
  auto inner1 = boost::make_shared<Doubler>("i1", log);
  auto inner2 = boost::make_shared<Doubler>("i2", log);
  // Links the inner stages by hand; the expected log has each i2 entry once, so this is their one
  // connection.
  inner1->addObserver(inner2);
  auto pipeline = boost::make_shared<Pipeline>(Pipeline::Processors{inner1, inner2});
  PipelineProcessor<int, int> outer("outer", nullptr, pipeline);
  outer.addObserver(boost::make_shared<Sink>(log));
  outer.receive(1);
  outer.receiveSessionEnd();
  outer.setupComplete();
  // "sink:4" stands before "i2:post2" because the relay hands the payload to the outer sink while
  // i2 is still in process(). "sink:end" appears once, after both inner stages have ended.
  EXPECT_EQ(log, (Log{"i1:pre1", "i1:process1", "i2:pre2", "i2:process2", "sink:4", "i2:post2", "i1:post1", "i1:preEnd",
                      "i1:end", "i1:postEnd", "i2:preEnd", "i2:end", "i2:postEnd", "sink:end", "sink:setup"}));
}

TEST(PipelineProcessorTest, WiringErrors) {
  Log log;
  try {
    PipelineProcessor<int, int>("outer", nullptr, boost::make_shared<Pipeline>());
    FAIL();
  } catch (const std::runtime_error& e) {
    // rfind() with position 0 is a prefix test, so the rest of the assertion message is left open.
    EXPECT_EQ(std::string(e.what()).rfind("assertion \"!pipeline_->getProcessors().empty()\" failed", 0), 0u);
  }
  auto strings = boost::make_shared<PassThrough<std::string>>("texts", nullptr);
  try {
    PipelineProcessor<int, int>("outer", nullptr, boost::make_shared<Pipeline>(Pipeline::Processors{strings}));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed dynamic cast to ProcessorPublisher type: texts");
  }
  auto last = boost::make_shared<PassThrough<int>>("ints", nullptr);
  // The last processor publishes int, so construction succeeds although the first one takes
  // strings; the mismatch shows when receive() needs the first processor.
  PipelineProcessor<int, int> outer("outer", nullptr, boost::make_shared<Pipeline>(Pipeline::Processors{strings, last}));
  try {
    outer.receive(1);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "The first processor, texts, has an unexpected type.");
  }
}

TEST(PipelineTest, AppendingWiresTheNewLastProcessor) {
  Log log;
  Pipeline pipeline;
  auto first = boost::make_shared<Doubler>("first", log);
  pipeline.appendProcessor(first);
  EXPECT_TRUE(first->observers().empty());
  auto second = boost::make_shared<Doubler>("second", log);
  pipeline.appendProcessor(second);
  ASSERT_EQ(first->observers().size(), 1u);
  second->addObserver(boost::make_shared<Sink>(log));
  first->receive(3);
  // 3 becomes 6 in the first stage and 12 in the second.
  EXPECT_NE(std::find(log.begin(), log.end(), "sink:12"), log.end());
  // A processor of another payload type behind it: refused, nothing changed.
  auto texts = boost::make_shared<PassThrough<std::string>>("texts", nullptr);
  try {
    pipeline.appendProcessor(texts);
    FAIL();
  } catch (const std::runtime_error& e) {
    // The message names the existing last processor, whose int output cannot feed a string stage,
    // and not the one being appended.
    EXPECT_STREQ(e.what(), "Failed dynamic cast to ProcessorPublisher type: second");
  }
  EXPECT_EQ(pipeline.getProcessors().size(), 2u);
  EXPECT_EQ(second->observers().size(), 1u);
}

class Backlogged : public PassThrough<int> {
 public:
  Backlogged(int ms, int& waits) : PassThrough<int>("backlogged", nullptr), ms_(ms), waits_(waits) {}
  int getBacklogMsec() override { return ms_; }
  void waitUntilIdle() override { ++waits_; }
  int ms_;
  int& waits_;
};

TEST(PipelineTest, BacklogAccounting) {
  int waits = 0;
  auto head = boost::make_shared<Backlogged>(30, waits);
  Pipeline pipeline({head, boost::make_shared<Backlogged>(12, waits)});
  EXPECT_EQ(pipeline.getBacklogMsec(), 42);
  pipeline.updateMaxAudioBacklog();
  head->ms_ = 10;
  pipeline.updateMaxAudioBacklog();
  // The backlog getter adds 30 and 12 to 42, but the recorded maximum is 30, and it stays there
  // when the head drops to 10 before the second update.
  EXPECT_EQ(pipeline.getMaxAudioBacklogMsec(), 30);
  pipeline.resetMaxAudioBacklog();
  EXPECT_EQ(pipeline.getMaxAudioBacklogMsec(), 0);
  pipeline.waitUntilIdle();
  EXPECT_EQ(waits, 2);
}

}  // namespace
}  // namespace ravix
