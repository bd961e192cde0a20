/*
 * Exercises the order in which LargeVocabApiEventManager passes events and results to a client
 * callback, and the JSON and names made for decode events. The manager tests feed events by hand
 * and compare what a RecordingCallback noted, so they pin down both the return values and the
 * delivery order. The last test swaps in a logger that keeps its lines to check a warning's exact
 * text.
 */
#include "ravix/util/api_event_manager.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "fake_callback.h"
#include "ravix/util/decode_event.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

using testing::RecordingCallback;

// The tag makes each payload recognizable in the recorded calls: "sou0" is noted as {"t":"sou0"}.
boost::shared_ptr<Json> event(const std::string& tag) {
  auto json = Json::newObject();
  json->addString("t", tag);
  return json;
}

TEST(LargeVocabApiEventManagerTest, ResultWaitsForItsUtterancesEvents) {
  auto callback = boost::make_shared<RecordingCallback>();
  LargeVocabApiEventManager manager(callback);
  EXPECT_TRUE(manager.decodeEvent(START_OF_UTTERANCE, event("sou0"), true));
  EXPECT_TRUE(manager.decodeEvent(START_OF_SPEECH, event("sos0"), true));
  // Only two of utterance 0's four events have arrived, so the result is held and the call returns
  // false.
  EXPECT_FALSE(manager.structuredResult("id", event("r0"), 0, 2, true));
  EXPECT_TRUE(manager.decodeEvent(END_OF_SPEECH, event("eos0"), true));
  EXPECT_TRUE(manager.decodeEvent(END_OF_UTTERANCE, event("eou0"), true));
  // A second result belongs to utterance 1 and waits for its four events.
  EXPECT_FALSE(manager.structuredResult("id", event("r1"), 1, 2, true));
  EXPECT_TRUE(manager.decodeEvent(START_OF_UTTERANCE, event("sou1"), true));
  EXPECT_TRUE(manager.decodeEvent(START_OF_SPEECH, event("sos1"), true));
  EXPECT_TRUE(manager.decodeEvent(END_OF_SPEECH, event("eos1"), true));
  EXPECT_TRUE(manager.decodeEvent(END_OF_UTTERANCE, event("eou1"), true));
  const std::vector<std::string> expected{
      "event0:{\"t\":\"sou0\"}", "event1:{\"t\":\"sos0\"}", "event2:{\"t\":\"eos0\"}", "event3:{\"t\":\"eou0\"}",
      "result:id:0:{\"t\":\"r0\"}", "event0:{\"t\":\"sou1\"}", "event1:{\"t\":\"sos1\"}", "event2:{\"t\":\"eos1\"}",
      "event3:{\"t\":\"eou1\"}", "result:id:1:{\"t\":\"r1\"}"};
  // r0 was handed in after sos0 but must appear right behind eou0, the event that completes its
  // utterance.
  EXPECT_EQ(callback->calls(), expected);
}

TEST(LargeVocabApiEventManagerTest, KeywordTimeoutOnlyUnordered) {
  auto callback = boost::make_shared<RecordingCallback>();
  LargeVocabApiEventManager manager(callback);
  try {
    manager.decodeEvent(KEYWORD_LOCAL_COMMAND_TIMEOUT, event("k"), true);
    // Reached only if nothing was thrown; it fails the test and leaves it.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "LargeVocabApiEventManager: Unexpected ravix decoder event type 4");
  }
  EXPECT_TRUE(manager.decodeEvent(KEYWORD_LOCAL_COMMAND_TIMEOUT, event("k"), false));
  // One call in total shows that the refused event never got to the client.
  EXPECT_EQ(callback->calls().size(), 1u);
}

TEST(LargeVocabApiEventManagerTest, ThrowingClientLeavesTheEventPending) {
  auto callback = boost::make_shared<RecordingCallback>();
  LargeVocabApiEventManager manager(callback);
  // Types 0 to 3 are the four events that complete utterance 0, so the next result is delivered at
  // once and meets the throwing callback.
  for (int type = 0; type < 4; ++type) manager.decodeEvent(type, event("e"), true);
  callback->throwOnResult = true;
  EXPECT_THROW(manager.structuredResult("id", event("r0"), 0, 2, true), std::runtime_error);
  callback->throwOnResult = false;
  // The held result goes out with the next delivery attempt.
  EXPECT_FALSE(manager.structuredResult("id", event("r1"), 1, 2, true));
  EXPECT_EQ(callback->calls().back(), "result:id:0:{\"t\":\"r0\"}");
}

class CapturingLogger : public util::Logger {
 public:
  void logMessage(int level, const std::string& text) const override { lines.push_back(text); }
  // Mutable because the overridden logMessage is const and still has to append.
  mutable std::vector<std::string> lines;
};

TEST(DecodeEventTest, RecordsAndResultTypeNames) {
  EXPECT_EQ(makeDecodeEventJson(32000, END_OF_UTTERANCE, ASR_PREVIEW)->toString(),
            "{\"event_name\":\"EndOfUtt\",\"event_sample_index\":\"32000\",\"object_type_name\":\"RavixEvent\","
            "\"object_type_version\":1,\"recognition_stage\":\"preview\"}");
  // The keyword timeout record leaves the sample index out, although one is passed.
  EXPECT_FALSE(makeDecodeEventJson(1, KEYWORD_LOCAL_COMMAND_TIMEOUT, ASR_FINISHED)->hasMember("event_sample_index"));
  auto sink = boost::make_shared<CapturingLogger>();
  util::registerLogger(sink, "");
  // 7 matches no known result type, so the name falls back to "finished" and one warning is
  // logged.
  EXPECT_EQ(asrResultTypeName(7), "finished");
  // Done before the assertions, as a failing ASSERT_EQ leaves the test and would skip it.
  util::registerLogger(nullptr, "");
  // ASSERT rather than EXPECT, because the next line reads the first element.
  ASSERT_EQ(sink->lines.size(), 1u);
  EXPECT_EQ(sink->lines[0], "Unrecognized ASR result type enum (7), returning finished result.");
}

}  // namespace
}  // namespace ravix
