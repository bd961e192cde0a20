// The barrier over the subunits' results: results of one datawave wait for
// each other (on real threads), the best subunit is reported, lagging
// subunits get narrower lattice beams, previews pass, a non-final result
// goes on with its best path only, and misuse is refused.
#include "ravix/decoder/multi_trellis_beam_adjuster.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "port/testing/eventually.h"
#include "ravix/decoder/online_determinizer.h"
#include "ravix/decoder/trellis.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using kaldi::Trellis;
using test_support::ScopedLogSink;
using test_support::StartsWith;
using test_support::ThrownText;
using Result = LargeVocabResultPayloadPtr;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kLatticeBeam = 8.0f;

// What reaches one subunit's downstream observer, in order, shared by all.
struct Journal {
  // Workers on different threads write here, hence the lock. Only results carry a payload; it is
  // kept as a pointer, so a test sees the very object that was passed on.
  void note(const std::string& what, Result payload = nullptr) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.emplace_back(what, std::move(payload));
  }
  // Returns a copy, so a test can go through the entries while workers are still adding to them.
  std::vector<std::pair<std::string, Result>> all() const {
    std::lock_guard<std::mutex> lock(mutex);
    return entries;
  }
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, Result>> entries;
};

// Turns each call into a journal entry that carries the subunit's number, such as "result 1", so
// one list shows the order across all subunits.
class Downstream : public ProcessorObserver<Result> {
 public:
  Downstream(Journal* journal, int subunit) : journal_(journal), name_(std::to_string(subunit)) {}
  void receiveSessionEnd() override { journal_->note("session end " + name_); }
  void setupComplete() override { journal_->note("setup " + name_); }
  void signalShutdown() override { journal_->note("shutdown " + name_); }

 protected:
  void process(Result payload) override { journal_->note("result " + name_, std::move(payload)); }
  void processEvent(boost::any event) override {
    // The cast throws for anything but a std::string, so an event sent through here must be one
    // and not a string literal.
    journal_->note("event " + name_ + " " + boost::any_cast<std::string>(event));
  }

 private:
  // Not owned. It points at the fixture's journal, which outlives the adjuster and observers made
  // in a test body.
  Journal* journal_;
  std::string name_;
};

class BestSubunitMetrics : public MetricsSink {
 public:
  // May be called from several worker threads. Each entry becomes a line of the event's index, key
  // and value, such as "7 best_decoder_subunit_0=1".
  void add(const boost::shared_ptr<const MetricsEvent>& event) override {
    auto values = boost::dynamic_pointer_cast<const KeyValueMetricsEvent<IntMetricValue>>(event);
    ASSERT_NE(values, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : values->getEntries()) {
      reports_.push_back(std::to_string(values->getIndex()) + " " + entry.first + "=" +
                         std::to_string(entry.second.get()));
    }
  }
  std::vector<std::string> reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> reports_;
};

// A search of one frame past the start: word 1 on the best path of cost
// `cost` (plus the cost offset, as a search keeps it), word 2 dearer by 3.
Result makeResult(int subunit, uint64_t resultIndex, float cost, float offset = 0, bool reachedFinal = true,
                  AsrResultType type = ASR_FINISHED) {
  auto trellis = boost::make_shared<Trellis>(kLatticeBeam);
  Trellis::Token* start = trellis->AddToken(0, 0, 0);
  trellis->SetStartToken(start);
  Trellis::Token* best = trellis->AddToken(1, 1, kInf);
  Trellis::Token* other = trellis->AddToken(1, 2, kInf);
  // The two costs of the link add up to cost + offset: for cost 20 and offset 1.5 they are 1 and
  // 20.5, together 21.5.
  trellis->AddLink(start, best, 5, 1, 1.0f, cost + offset - 1.0f);
  trellis->AddLink(start, other, 6, 2, 1.0f, cost + offset + 2.0f);
  // Both ends are final at no cost, so the links alone decide which path is best.
  for (Trellis::Token* t : {best, other}) {
    t->final_cost_known = true;
    t->final_cost = 0;
  }
  // Recorded so that the offset can be taken off again when subunits are compared. Without that,
  // costs of 20 with offset 1.5 and 23 with none would seem 1.5 apart instead of 3.
  trellis->SetCostOffset(1, offset);
  auto det = boost::make_shared<OnlineDeterminizer>(trellis, 1, 50, std::numeric_limits<uint32_t>::max(), 5);
  det->setFinalFrameToLast();
  auto result = boost::make_shared<LargeVocabResultPayload>();
  result->mTrellis = trellis;
  result->mOnlineDet = det;
  result->mSubunitIndex = subunit;
  result->resultIndex = resultIndex;
  result->resultType = type;
  result->resultFlag = reachedFinal;
  return result;
}

class MultiTrellisBeamAdjusterTest : public ::testing::Test {
 protected:
  // An observer's place in the list is its subunit number. Without a timeout, a wait for a subunit
  // that never delivers does not end, so tests that leave one out must avoid the wait or set a
  // timeout.
  std::unique_ptr<MultiTrellisBeamAdjuster> make(int subunits, bool withTimeout = false, int64_t timeoutMsec = 0) {
    std::vector<MultiTrellisBeamAdjuster::ObserverPtr> observers;
    for (int i = 0; i < subunits; ++i) observers.push_back(boost::make_shared<Downstream>(&journal, i));
    context->setMetricsSink(metrics);
    return std::make_unique<MultiTrellisBeamAdjuster>(context, observers, withTimeout, timeoutMsec);
  }
  std::vector<std::string> what() const {
    std::vector<std::string> names;
    for (const auto& entry : journal.all()) names.push_back(entry.first);
    return names;
  }
  // Counts from 0 among the entries of that name only: nth goes down just when the name matches.
  // Gives null when there are too few, which callers check where it would matter.
  Result resultOf(const std::string& name, size_t nth = 0) const {
    for (const auto& entry : journal.all()) {
      if (entry.first == name && nth-- == 0) return entry.second;
    }
    return nullptr;
  }

  Journal journal;
  boost::shared_ptr<BestSubunitMetrics> metrics = boost::make_shared<BestSubunitMetrics>();
  std::shared_ptr<RecognitionContext> context = makeDefaultRecognitionContext();
};

// Runs a subunit's worker: set-up, results, shut-down, on its own thread;
// an exception is kept for the test to see.
class Worker {
 public:
  // The thread starts during construction and writes to this object, so a Worker must stay where
  // it is and be joined before it is destroyed.
  Worker(MultiTrellisBeamAdjuster* adjuster, int subunit, std::vector<Result> results)
      : thread_([=] {
          // An exception that left the thread's function would end the whole process.
          try {
            adjuster->setupComplete(subunit);
            for (const Result& result : results) adjuster->receive(subunit, result);
            adjuster->signalShutdown(subunit);
          } catch (...) {
            error_ = std::current_exception();
          }
        }) {}
  void join() {
    // Joining comes first: only then is error_ no longer written to and fit to be read here.
    thread_.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  // Must be declared before thread_. Members are initialised in this order, and the thread may
  // store an exception as soon as it starts, which a later initialisation of this field would wipe
  // out.
  std::exception_ptr error_;
  std::thread thread_;
};

TEST_F(MultiTrellisBeamAdjusterTest, OnTwoThreadsTheFirstResultWaitsForTheSecondAndTheLaggingBeamNarrows) {
  ScopedLogSink log;
  auto adjuster = make(2);
  // Wave 7: subunit 0 is best by 3; wave 8: subunit 1 by 10, more than the
  // lattice beam.
  Worker first(adjuster.get(), 0, {makeResult(0, 7, 20.0f, 1.5f), makeResult(0, 8, 40.0f)});
  // The log line is the sign that subunit 0 has put its result in and has to wait. Only then does
  // an unchanged journal prove something.
  ASSERT_TRUE(port::testing::eventually(
      [&] { return log.sink->has("Inserted payload from subunit 0 into MultiTrellisBeamAdjuster datawave"); }));
  // Subunit 0's result can only leave once subunit 1's is there.
  EXPECT_EQ(what(), (std::vector<std::string>{"setup 0"}));
  EXPECT_TRUE(metrics->reports().empty());

  // Without offsets, wave 7 compares 20 with 23 and wave 8 compares 40 with 30.
  Worker second(adjuster.get(), 1, {makeResult(1, 7, 23.0f), makeResult(1, 8, 30.0f, 0.25f)});
  first.join();
  second.join();

  const auto reports = metrics->reports();
  // The two threads may report in either order, so lines are counted instead of compared as a
  // list. Two subunits in two waves make four lines.
  EXPECT_EQ(std::count(reports.begin(), reports.end(), "7 best_decoder_subunit_0=1"), 1);
  EXPECT_EQ(std::count(reports.begin(), reports.end(), "7 best_decoder_subunit_1=0"), 1);
  EXPECT_EQ(std::count(reports.begin(), reports.end(), "8 best_decoder_subunit_1=1"), 1);
  EXPECT_EQ(std::count(reports.begin(), reports.end(), "8 best_decoder_subunit_0=0"), 1);
  EXPECT_EQ(reports.size(), 4u);

  const Result wave7Sub0 = resultOf("result 0", 0);
  const Result wave7Sub1 = resultOf("result 1", 0);
  const Result wave8Sub0 = resultOf("result 0", 1);
  const Result wave8Sub1 = resultOf("result 1", 1);
  ASSERT_TRUE(wave7Sub0 && wave7Sub1 && wave8Sub0 && wave8Sub1);
  EXPECT_EQ(wave7Sub0->resultIndex, 7u);
  EXPECT_EQ(wave8Sub1->resultIndex, 8u);
  EXPECT_FLOAT_EQ(wave7Sub0->mTrellis->LatticeBeam(), kLatticeBeam);
  // The beam shrinks by the distance to the best subunit: 8 - 3 = 5. The best one keeps its full
  // beam.
  EXPECT_FLOAT_EQ(wave7Sub1->mTrellis->LatticeBeam(), kLatticeBeam - 3.0f);
  EXPECT_FLOAT_EQ(wave8Sub1->mTrellis->LatticeBeam(), kLatticeBeam);
  // A lag of 10 would give 8 - 10 = -2; the beam stops at 0.
  EXPECT_EQ(wave8Sub0->mTrellis->LatticeBeam(), 0.0f);
  EXPECT_TRUE(log.sink->has("Outputting payload for subunit 1 from MultiTrellisBeamAdjuster"));
  EXPECT_TRUE(log.sink->has("waited "));
  EXPECT_FALSE(log.sink->has("for signalShutdown"));  // every worker shut its own subunit down
}

TEST_F(MultiTrellisBeamAdjusterTest, AThreadServingEverySubunitPassesOnceWithItsLastAndOutputsAllInOrder) {
  auto adjuster = make(3);
  // One thread sets up all three subunits, so it must not block on an early result: nobody else
  // could deliver the others.
  for (int s : {2, 0, 1}) adjuster->setupComplete(s);
  adjuster->receive(2, makeResult(2, 4, 11.0f));
  adjuster->receive(0, makeResult(0, 4, 10.0f));
  // The first two results have been taken in and held back; receive() returned without passing
  // them on.
  EXPECT_EQ(what(), (std::vector<std::string>{"setup 2", "setup 0", "setup 1"}));
  // Completes the wave, so this one call sends out all three results, in the order 2, 0, 1.
  adjuster->receive(1, makeResult(1, 4, 12.5f));
  EXPECT_EQ(what(), (std::vector<std::string>{"setup 2", "setup 0", "setup 1", "result 2", "result 0", "result 1"}));
  EXPECT_FLOAT_EQ(resultOf("result 2")->mTrellis->LatticeBeam(), kLatticeBeam - 1.0f);
  EXPECT_FLOAT_EQ(resultOf("result 0")->mTrellis->LatticeBeam(), kLatticeBeam);
  EXPECT_FLOAT_EQ(resultOf("result 1")->mTrellis->LatticeBeam(), kLatticeBeam - 2.5f);
  // The passing subunit reports itself; the best one is reported once.
  EXPECT_EQ(metrics->reports(), (std::vector<std::string>{"4 best_decoder_subunit_0=1", "4 best_decoder_subunit_1=0"}));
}

TEST_F(MultiTrellisBeamAdjusterTest, TheNextUtterancesResultOfTheSameIndexDoesNotInheritTheEarlierBest) {
  auto adjuster = make(2);
  adjuster->setupComplete(0);
  adjuster->setupComplete(1);
  adjuster->receive(0, makeResult(0, 0, 1.0f));
  adjuster->receive(1, makeResult(1, 0, 2.0f));
  // The next utterance counts its results from 0 again.
  adjuster->receive(0, makeResult(0, 0, 30.0f));
  adjuster->receive(1, makeResult(1, 0, 25.0f));
  EXPECT_FLOAT_EQ(resultOf("result 0", 1)->mTrellis->LatticeBeam(), kLatticeBeam - 5.0f);
  EXPECT_FLOAT_EQ(resultOf("result 1", 1)->mTrellis->LatticeBeam(), kLatticeBeam);
  // In the second utterance the subunit that passes is itself the best, so one line is enough
  // there.
  EXPECT_EQ(metrics->reports(), (std::vector<std::string>{"0 best_decoder_subunit_0=1", "0 best_decoder_subunit_1=0",
                                                          "0 best_decoder_subunit_1=1"}));
}

TEST_F(MultiTrellisBeamAdjusterTest, ASecondResultOfOneSubunitForTheSameWaveFailsTheInsertion) {
  auto adjuster = make(2);
  adjuster->setupComplete(0);
  adjuster->setupComplete(1);
  // Subunit 1 has not delivered, so wave 1 is still open when the same subunit comes again.
  adjuster->receive(0, makeResult(0, 1, 5.0f));
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { adjuster->receive(0, makeResult(0, 1, 5.0f)); }),
                         "assertion \"inserted\" failed"));
}

TEST_F(MultiTrellisBeamAdjusterTest, APreviewPassesThroughWithoutWaitingOrMetrics) {
  ScopedLogSink log;
  auto adjuster = make(2);
  adjuster->setupComplete(0);
  const Result preview = makeResult(0, 3, 5.0f, 0, false, ASR_PREVIEW);
  adjuster->receive(0, preview);  // subunit 1 never delivers: a wait would not end
  // The very same payload goes on, with its beam untouched.
  EXPECT_EQ(resultOf("result 0"), preview);
  EXPECT_FLOAT_EQ(preview->mTrellis->LatticeBeam(), kLatticeBeam);
  EXPECT_TRUE(metrics->reports().empty());
  EXPECT_FALSE(log.sink->has("Inserted payload"));
}

TEST_F(MultiTrellisBeamAdjusterTest, ANonFinalResultGoesOnWithItsBestPathOnly) {
  ScopedLogSink log;
  // With a single subunit each result completes its wave, so nothing here waits.
  auto adjuster = make(1);
  adjuster->setupComplete(0);
  const Result received = makeResult(0, 2, 6.0f, 0.5f, false, ASR_SPECULATIVE);
  adjuster->receive(0, received);
  EXPECT_TRUE(log.sink->has("Trellis from subunit 0 is non-final; replacing with best path trellis"));
  const Result sent = resultOf("result 0");
  ASSERT_NE(sent, nullptr);
  // The cut-down trellis goes into a new payload, which keeps the result index.
  EXPECT_NE(sent, received);
  EXPECT_EQ(sent->resultIndex, 2u);
  EXPECT_EQ(received->mTrellis->NumTokens(), 3);  // the received one is left alone
  // The start and word 1 remain; the token for word 2, dearer by 3, is gone.
  EXPECT_EQ(sent->mTrellis->NumTokens(), 2);
  // The costs on the kept path still contain the offset of 0.5, so the offsets have to go along
  // with it.
  EXPECT_EQ(sent->mTrellis->GetCostOffsets(), received->mTrellis->GetCostOffsets());
  // The new payload needs a determinizer of its own, since one built over the received trellis
  // would still see word 2.
  ASSERT_NE(sent->mOnlineDet, received->mOnlineDet);
  EXPECT_EQ(sent->mOnlineDet->getFinalFrame(), 1u);
  sent->mOnlineDet->finalize(ASR_SPECULATIVE, false);
  kaldi::CompactLattice lattice;
  sent->mOnlineDet->writeLattice(&lattice);
  // One path: word 1 over transition id 5.
  ASSERT_EQ(lattice.NumStates(), 2);
  ASSERT_EQ(lattice.NumArcs(lattice.Start()), 1u);
  fst::ArcIterator<kaldi::CompactLattice> arc(lattice, lattice.Start());
  EXPECT_EQ(arc.Value().ilabel, 1);
  // The weight's string holds the transition ids along the arc; the dropped path would have shown
  // 6.
  EXPECT_EQ(arc.Value().weight.String(), (std::vector<int32_t>{5}));
}

TEST_F(MultiTrellisBeamAdjusterTest, EventsSessionEndsSetUpAndShutDownReachTheSubunitsObserver) {
  auto adjuster = make(2);
  // input(1) gives a handle tied to subunit 1, so its calls carry no number, and observer 0 hears
  // nothing.
  adjuster->input(1)->setupComplete();
  adjuster->input(1)->receiveEvent(std::string("e"));
  adjuster->input(1)->receiveSessionEnd();
  adjuster->input(1)->signalShutdown();
  EXPECT_EQ(what(), (std::vector<std::string>{"setup 1", "event 1 e", "session end 1", "shutdown 1"}));
}

TEST_F(MultiTrellisBeamAdjusterTest, MisuseIsRefused) {
  auto adjuster = make(2);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { adjuster->setupComplete(5); }),
            "setupComplete invoked on invalid subunit 5");
  // With two subunits the valid numbers are 0 and 1, so 2 is the first one too high. Negative
  // numbers fail a check of their own.
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { adjuster->receiveEvent(2, boost::any()); }),
                         "assertion \"subunit < mObservers.size()\" failed"));
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { adjuster->receiveSessionEnd(-1); }),
                         "assertion \"subunit >= 0\" failed"));
  // The payload names subunit 0 but comes in as subunit 1.
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { adjuster->receive(1, makeResult(0, 1, 1.0f)); }),
                         "assertion \"subunit == payload->mSubunitIndex\" failed"));
  // Each refusal comes before anything is passed on to an observer.
  EXPECT_TRUE(journal.all().empty());
}

TEST_F(MultiTrellisBeamAdjusterTest, WithATimeoutAnIncompleteWaveFailsTheWaitingThread) {
  // A limit of 1 millisecond keeps the test short; it cannot fail by chance, as the wave is never
  // completed.
  auto adjuster = make(2, true, 1);
  // This thread sets up subunit 0 alone, so its result has to wait for subunit 1, unlike in the
  // tests where one thread sets up both.
  adjuster->setupComplete(0);
  // Subunit 1 never delivers, however fast the machine.
  const std::string text = ThrownText<std::runtime_error>([&] { adjuster->receive(0, makeResult(0, 1, 1.0f)); });
  // The wait happens on the calling thread, so the message names the thread running this test.
  EXPECT_EQ(text, "Thread " + threadIdText(pthread_self()) +
                      " (subunit 0) timed out after 1 milliseconds waiting in MultiTrellisBeamAdjuster");
  // The result that timed out is not passed downstream.
  EXPECT_EQ(what(), (std::vector<std::string>{"setup 0"}));
}

}  // namespace
}  // namespace ravix
