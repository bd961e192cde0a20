/*
 * Exercises the recognition context, which sits between the recognizer and the client: it numbers
 * utterances, adds up timings and statistics, passes events to the client callback and to the
 * pipeline's hooks, and keeps supplemental FST records. The tests fire events or add figures, then
 * look at what a recording callback, a counting processor or the context's own getters show.
 * Several results are meant to hold under concurrent use, so some tests run threads against one
 * context. The decode event version is process-wide state, which the fixture puts back after each
 * test.
 */
#include "ravix/util/recognition_context.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fst/vector-fst.h>
#include <boost/thread/thread.hpp>
#include <thread>

#include "fake_callback.h"
#include "ravix/core/pipeline.h"
#include "ravix/processing/processor.h"
#include "ravix/util/decode_event.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

using testing::RecordingCallback;

class ContextTest : public ::testing::Test {
 protected:
  // The version is set by a free function, outside any context, so a test that raises it would
  // otherwise affect the ones that follow.
  void TearDown() override { setDecodeEventCallbackVersion(1); }
  // Must stay declared before context_, whose initializer uses it; members are initialized in
  // declaration order.
  boost::shared_ptr<RecordingCallback> callback_ = boost::make_shared<RecordingCallback>();
  std::shared_ptr<RecognitionContext> context_ = makeRecognitionContext("abc", callback_);
};

TEST_F(ContextTest, RecognitionIdsAndCounters) {
  EXPECT_EQ(context_->getRecognitionId(false), "abc-0");
  context_->incrementResultUtteranceCount();
  context_->incrementResultUtteranceCount();
  // Counting a second result also lifts the end count to 2, so results never get ahead of ends.
  EXPECT_EQ(context_->getUtteranceCount(false), 2u);
  EXPECT_EQ(context_->getUtteranceCount(true), 2u);
  context_->incrementEndUtteranceCount();
  EXPECT_EQ(context_->getRecognitionId(false), "abc-3");
  // The argument selects the counter: true gives the result count, still 2, and false the end
  // count, now 3.
  EXPECT_EQ(context_->getRecognitionId(true), "abc-2");
  auto json = Json::newObject();
  context_->insertRecognitionId(json, true);
  // A Json object takes the id once; inserting it again is a logic error, not an overwrite.
  EXPECT_THROW(context_->insertRecognitionId(json, true), std::logic_error);
}

TEST_F(ContextTest, CounterInvariantHoldsUnderThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads are running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Two threads add 500 results each and the other two 500 ends each.
        if (t % 2) context_->incrementResultUtteranceCount(); else context_->incrementEndUtteranceCount();
        // Results first: the end count read afterwards can only have grown.
        const uint64_t results = context_->getUtteranceCount(true);
        const uint64_t ends = context_->getUtteranceCount(false);
        EXPECT_LE(results, ends);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Each result increment must count, hence exactly 1000. The end count is at least that, by the
  // invariant, and at most 2000: 1000 increments of its own plus at most one lift per result.
  EXPECT_EQ(context_->getUtteranceCount(true), 1000u);
  EXPECT_GE(context_->getUtteranceCount(false), 1000u);
  EXPECT_LE(context_->getUtteranceCount(false), 2000u);
}

TEST_F(ContextTest, TimingTotals) {
  // With nothing recorded the average is 0, without a division by zero.
  EXPECT_EQ(context_->getAverageAdaptationIVectorInversionUsec(), 0u);
  context_->recordDecoderTime(1500);
  context_->recordDecoderTime(1499);
  // 1500 + 1499 = 2999 usec is reported as 2 msec, truncated and not rounded; the average below
  // drops its fraction too, 31 / 2 giving 15.
  EXPECT_EQ(context_->totalTimeSpentInDecoderMsec(), 2u);
  context_->recordAdaptationIVectorInversionUsec(10);
  context_->recordAdaptationIVectorInversionUsec(21);
  EXPECT_EQ(context_->getAverageAdaptationIVectorInversionUsec(), 15u);
  context_->setMaxEnginePlusDeliveryLatencyPerStream(40);
  context_->setMaxEnginePlusDeliveryLatencyPerStream(30);
  // Only a larger value replaces the stored one, so 30 after 40 changes nothing.
  EXPECT_EQ(context_->getMaxEnginePlusDeliveryLatencyPerStream(), 40);
  EXPECT_EQ(context_->getRecognizerBacklogMsec(), 0);
}

TEST_F(ContextTest, EventsReachTheCallbackInOrder) {
  context_->fireStartOfUttDetected(100);
  context_->fireStartOfSpeechDetected(200);
  context_->fireEndOfSpeechDetected(300);
  context_->fireEndOfUttDetected(400, true, ASR_FINISHED);
  context_->makeLoggingCallback(4, "hi");
  const auto calls = callback_->calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0],
            "event0:{\"event_name\":\"StartOfUtt\",\"event_sample_index\":\"100\",\"object_type_name\":\"RavixEvent\","
            "\"object_type_version\":1,\"recognition_id\":\"abc-0\",\"recognition_stage\":\"finished\"}");
  EXPECT_NE(calls[1].find("\"StartOfSpeech\""), std::string::npos);
  EXPECT_NE(calls[2].find("\"EndOfSpeech\""), std::string::npos);
  // rfind with position 0 matches only at the very beginning, which makes this a prefix test for
  // the event code.
  EXPECT_EQ(calls[3].rfind("event3:", 0), 0u);
  // The log text is prefixed with the recognition id. It is still abc-0, so firing the end event
  // does not itself advance the utterance counter.
  EXPECT_EQ(calls[4], "log:4:recognition_id=abc-0: hi");
}

TEST_F(ContextTest, NonFinalEndOfUtteranceNeedsCallbackVersion2) {
  context_->fireEndOfUttDetected(5, false, ASR_PREVIEW);
  // Under callback version 1 a non-final end of utterance is dropped silently; from version 2 the
  // same call is delivered with its stage.
  EXPECT_TRUE(callback_->calls().empty());
  setDecodeEventCallbackVersion(2);
  context_->fireEndOfUttDetected(5, false, ASR_PREVIEW);
  ASSERT_EQ(callback_->calls().size(), 1u);
  EXPECT_NE(callback_->calls()[0].find("\"recognition_stage\":\"preview\""), std::string::npos);
}

TEST_F(ContextTest, SampleIndicesAreReportedAtTheSourceRate) {
  // Frames are extracted at 16000 Hz while the frame model is given a source rate of 8000, so
  // sample 3200 is reported as 3200 * 8000 / 16000 = 1600.
  const FrameExtractorConfig config(16000, 10.0f, 25.0f, 0.0f, false, "", false, 1, false, false);
  auto context = std::make_shared<RecognitionContext>(
      "up", std::make_shared<RavixRecognitionFrameModel>(config, 8000, 1, 0), ChannelTypeList{{ChannelType{}}, -1},
      callback_, nullptr, RecognizerConfig(), boost::weak_ptr<Pipeline>(), false, nullptr, 500, nullptr, nullptr,
      nullptr, nullptr, true, nullptr);
  context->fireStartOfSpeechDetected(3200);
  ASSERT_EQ(callback_->calls().size(), 1u);
  EXPECT_NE(callback_->calls()[0].find("\"event_sample_index\":\"1600\""), std::string::npos);
}

TEST_F(ContextTest, ThrowingClientCallbackReachesTheCaller) {
  callback_->throwOnResult = true;
  EXPECT_THROW(context_->makeStructuredResultCallback(Json::newObject(), 0, 2, false), std::runtime_error);
  // The context remains usable after a client callback has thrown.
  EXPECT_EQ(context_->makeGetSplitbenchValueCallback("exp"), "T1:exp");
}

TEST_F(ContextTest, InterruptedThreadStopsAtTheNextCallback) {
  bool interrupted = false;
  // It has to be a boost::thread, since std::thread has no interruption.
  boost::thread worker([&] {
    try {
      for (;;) {
        context_->makeBacklogEventCallback(1, 2, 3);
        // The standard sleep is not a Boost interruption point, so the exception caught below can
        // only come out of the callback call.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } catch (const boost::thread_interrupted&) {
      interrupted = true;
    }
  });
  // A request made before the worker reaches its loop stays pending, so no synchronization is
  // needed here.
  worker.interrupt();
  worker.join();
  // Reading the plain bool is free of a race because join() has completed.
  EXPECT_TRUE(interrupted);
}

// Stands in for a processor in the pipeline. A final end adds 10 and any other adds 1, so a single
// number shows how many of each arrived.
class HookCounter : public PassThrough<int> {
 public:
  HookCounter() : PassThrough<int>("hooks", nullptr) {}
  void onStartOfUtterance() override { ++starts; }
  void onEndOfUtterance(bool final) override { ends += final ? 10 : 1; }
  int getBacklogMsec() override { return 25; }
  int starts = 0;
  int ends = 0;
};

TEST_F(ContextTest, UtteranceHooksRunOnThePipelineWhileItLives) {
  auto hooks = boost::make_shared<HookCounter>();
  auto pipeline = boost::make_shared<Pipeline>(Pipeline::Processors{hooks});
  auto context = std::make_shared<RecognitionContext>(
      "p", makeDefaultFrameModel(), ChannelTypeList{{ChannelType{}}, -1}, callback_, nullptr, RecognizerConfig(),
      pipeline, false, nullptr, 500, nullptr, nullptr, nullptr, nullptr, true, nullptr);
  context->fireStartOfUttDetected(0);
  context->fireEndOfUttDetected(10, true, ASR_FINISHED);
  EXPECT_EQ(hooks->starts, 1);
  EXPECT_EQ(hooks->ends, 10);
  EXPECT_EQ(context->getRecognizerBacklogMsec(), 25);
  // The context holds the pipeline weakly, so dropping this last pointer destroys it. After that,
  // hooks are skipped and the backlog reads 0 instead of the processor's 25.
  pipeline.reset();
  hooks.reset();
  EXPECT_NO_THROW(context->fireStartOfUttDetected());
  EXPECT_EQ(context->getRecognizerBacklogMsec(), 0);
}

TEST_F(ContextTest, SupplementalCacheIsPerThreadAndInfosAreAddedOnce) {
  auto infos = boost::make_shared<std::vector<SupplementalSubfstInfo>>();
  auto context = std::make_shared<RecognitionContext>(
      "s", makeDefaultFrameModel(), ChannelTypeList{{ChannelType{}}, -1}, callback_, nullptr, RecognizerConfig(),
      boost::weak_ptr<Pipeline>(), false, nullptr, 500, infos, nullptr, nullptr, nullptr, true, nullptr);
  context->addSupplementalSubfstInfo({"contacts", "v1"});
  context->addSupplementalSubfstInfo({"contacts", "v1"});
  // The context appends to the vector passed to it, so the test sees the entries directly; an
  // identical name and version is added once.
  EXPECT_EQ(infos->size(), 1u);
  SupplementalFstAndVersionTpl record;
  record.version = "v1";
  record.model = boost::make_shared<fst::StdVectorFst>();
  record.sizeBytes = 12;
  record.auxValue = 7;
  record.rnnt = true;
  record.symbols.reset(new fst::SymbolTable("nt"));
  record.symbols->AddSymbol("contacts", -4);
  context->cacheSupplementalSubfst("contacts", record);
  // Changes the caller's table after caching, to show that the cached symbols are independent of
  // it.
  record.symbols->AddSymbol("later", -5);  // the cache keeps its own copy
  SupplementalFstAndVersionTpl out;
  EXPECT_TRUE(context->getCachedSupplementalSubfst("contacts", out));
  // The whole record comes back, not only its FST and version.
  EXPECT_EQ(out.version, "v1");
  // Pointer equality: the FST itself is shared with the cached record, unlike the symbol table.
  EXPECT_EQ(out.model, record.model);
  EXPECT_EQ(out.sizeBytes, 12u);
  EXPECT_EQ(out.auxValue, 7u);
  EXPECT_TRUE(out.rnnt);
  ASSERT_TRUE(out.symbols);
  EXPECT_EQ(out.symbols->Find("contacts"), -4);
  EXPECT_EQ(out.symbols->Find("later"), fst::kNoSymbol);
  // Starts as true so that the final false must come from the lookup on the other thread.
  bool other = true;
  std::thread([&] {
    SupplementalFstAndVersionTpl elsewhere;
    other = context->getCachedSupplementalSubfst("contacts", elsewhere);
  }).join();
  EXPECT_FALSE(other);
}

// A client that stores one FST ("contacts") and pronunciations of "anna".
class StoringCallback : public EmptyRecognizerCallback {
 public:
  boost::optional<SupplementalFstAndVersionTpl> storedFst(const std::string& name) override {
    // Each request is noted, including those that find nothing, so the test can check the exact
    // sequence of calls.
    asked.push_back("fst:" + name);
    if (name != "contacts") return boost::none;
    SupplementalFstAndVersionTpl record;
    record.version = "v7";
    // Handing out the same pointer each time lets the test check identity with fst_.
    record.model = fst_;
    return record;
  }
  std::vector<Pronunciation> storedPron(const std::string& name) override {
    asked.push_back("pron:" + name);
    if (name != "anna") return {};
    return {{{"a", 1}, {"n", 2}, {"a", 1}}, {{"a", 1}, {"n", 2}}};
  }
  boost::shared_ptr<const DynamicFstMap> storedDfm(const std::string& name) override {
    asked.push_back("dfm:" + name);
    return nullptr;
  }
  const boost::shared_ptr<const fst::StdFst> fst_ = boost::make_shared<fst::StdVectorFst>();
  std::vector<std::string> asked;
};

TEST(ContextStoredItemsTest, StoredItemsComeFromTheClientByName) {
  const auto client = boost::make_shared<StoringCallback>();
  const auto context = makeRecognitionContext("r", client);
  const auto found = context->makeStoredFstCallback("contacts");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "v7");
  EXPECT_EQ(found->model, client->fst_);
  EXPECT_FALSE(context->makeStoredFstCallback("other"));
  EXPECT_EQ(context->makeStoredPronCallback("anna").size(), 2u);
  // The second of anna's two pronunciations, so the client's order is kept.
  EXPECT_EQ(context->makeStoredPronCallback("anna")[1], (Pronunciation{{"a", 1}, {"n", 2}}));
  EXPECT_TRUE(context->makeStoredPronCallback("bob").empty());
  EXPECT_FALSE(context->makeStoredDfmCallback("choice"));
  // "pron:anna" appears twice because the context passes each request on and does not remember the
  // answers. Failed lookups for "other" and "bob" reach the client as well.
  EXPECT_EQ(client->asked, (std::vector<std::string>{"fst:contacts", "fst:other", "pron:anna", "pron:anna",
                                                     "pron:bob", "dfm:choice"}));
  // A context without a client of its own stores nothing.
  const auto plain = makeDefaultRecognitionContext();
  EXPECT_FALSE(plain->makeStoredFstCallback("contacts"));
  EXPECT_TRUE(plain->makeStoredPronCallback("anna").empty());
  EXPECT_FALSE(plain->makeStoredDfmCallback("choice"));
}

TEST_F(ContextTest, SubfstInfosDifferingInTheirFlagsAreKeptApart) {
  auto infos = boost::make_shared<std::vector<SupplementalSubfstInfo>>();
  auto context = std::make_shared<RecognitionContext>(
      "s", makeDefaultFrameModel(), ChannelTypeList{{ChannelType{}}, -1}, callback_, nullptr, RecognizerConfig(),
      boost::weak_ptr<Pipeline>(), false, nullptr, 500, infos, nullptr, nullptr, nullptr, true, nullptr);
  context->addSupplementalSubfstInfo({"contacts", "v1", true, true});
  context->addSupplementalSubfstInfo({"contacts", "v1", true, false});
  context->addSupplementalSubfstInfo({"contacts", "v1", false, true});
  context->addSupplementalSubfstInfo({"contacts", "v1", true, true});
  // The two flags are part of an entry's identity. Of four additions the last equals the first and
  // is dropped, and the other three stay in insertion order.
  ASSERT_EQ(infos->size(), 3u);
  EXPECT_TRUE((*infos)[0].inRuntimeSymbols && (*infos)[0].hasFst);
  EXPECT_FALSE((*infos)[1].hasFst);
  EXPECT_FALSE((*infos)[2].inRuntimeSymbols);
}

TEST_F(ContextTest, SupplementalStatisticsSumTotalsAndKeepTheLatestContextFigures) {
  EXPECT_EQ(context_->getSupplementalStatistics().reconciliationMsec, 0u);
  // The first three figures are added up and the remaining five are replaced by the latest call.
  context_->addSupplementalStatistics({3, 1, 20, 4, 5, 6, 7, 8});
  context_->addSupplementalStatistics({2, 0, 15, 1, 0, 2, 3, 9});
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The threads pass identical values, so the "latest" figures do not depend on which thread
    // finishes last.
    threads.emplace_back([this] { context_->addSupplementalStatistics({1, 1, 1, 1, 0, 2, 3, 9}); });
  }
  for (auto& thread : threads) thread.join();
  const SupplementalStatistics stats = context_->getSupplementalStatistics();
  // Over all six calls: 3 + 2 + 4 = 9 here, 1 + 0 + 4 = 5 below, and 20 + 15 + 4 = 39 for the
  // reconciliation time.
  EXPECT_EQ(stats.generatedOovPronFsts, 9u);
  EXPECT_EQ(stats.discardedSupplementalModels, 5u);
  EXPECT_EQ(stats.reconciliationMsec, 39u);
  // From here on the values are those of the last call, not sums: adding up would give 4 + 1 + 4 =
  // 9 context FSTs.
  EXPECT_EQ(stats.contextFsts, 1u);
  EXPECT_EQ(stats.literalFsts, 0u);
  EXPECT_EQ(stats.contextPhaseMsec, 2u);
  EXPECT_EQ(stats.contextFstMsec, 3u);
  EXPECT_EQ(stats.interpretationMsec, 9u);
}

TEST_F(ContextTest, ConstructionAndOneShotChecks) {
  try {
    // A null frame model is refused in the constructor, so no context ever exists without one.
    RecognitionContext("x", nullptr, {}, callback_, nullptr, RecognizerConfig(), boost::weak_ptr<Pipeline>(), false,
                       nullptr, 500, nullptr, nullptr, nullptr, nullptr, true, nullptr);
    FAIL();
  } catch (const std::runtime_error& e) {
    // Compares only the start of the message, leaving out the line number after the colon.
    EXPECT_EQ(std::string(e.what()).rfind("assertion \"!!mFrameModel\" failed at util/recognition_context:", 0), 0u);
  }
  // Zeros leave the session end unset, so this call may be repeated. The first nonzero value sets
  // it, and a further attempt throws even with the same value.
  context_->setPushScorerSessionEnd(0, 0, this);
  context_->setPushScorerSessionEnd(0, 0, this);
  EXPECT_FALSE(context_->pushScorerSessionEnd());
  context_->setPushScorerSessionEnd(5, 0, this);
  EXPECT_TRUE(context_->pushScorerSessionEnd());
  EXPECT_THROW(context_->setPushScorerSessionEnd(5, 0, this), std::runtime_error);
  EXPECT_EQ(makeDefaultRecognitionContext()->getChannelTypeList().types.size(), 1u);
}

}  // namespace
}  // namespace ravix
