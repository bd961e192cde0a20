#include "ravix/decoder/ravix_keyword.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../../spotter/tests/fake_spotter.h"
#include "port/testing/temp_root.h"
#include "ravix/spotter/external_keyword_classifier.h"
#include "ravix/system/files.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/json.h"
#include "ravix/util/api_event_manager.h"
#include "ravix/util/decode_event.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::FakeSpotter;
using test_support::ThrownText;

// Keeps the JSON data the decoder delivers.
class JsonDataCallback : public EmptyRecognizerCallback {
 public:
  void jsonData(const std::string&, const std::string& name, const boost::shared_ptr<Json>& json, bool,
                bool) override {
    delivered.emplace_back(name, json ? json->toString() : "");
  }
  void decodeEvent(int type, const boost::shared_ptr<Json>&) override { decodeEvents.push_back(type); }
  std::vector<std::pair<std::string, std::string>> delivered;
  std::vector<int> decodeEvents;
};

// Collects the keyword payloads the decoder publishes.
struct PayloadSink : ProcessorObserver<boost::shared_ptr<const KeywordPayload>> {
  void process(boost::shared_ptr<const KeywordPayload> payload) override { payloads.push_back(std::move(payload)); }
  std::vector<boost::shared_ptr<const KeywordPayload>> payloads;
};

struct KeywordDecoderTest : ::testing::Test {
  KeywordDecoderTest() {
    write("words.txt", "<eps> 0\nwake 1\n");
    write("machine.json", R"({"object_type_name": "keyword-spotter-machine-config", "object_type_version": 1,
                              "initial": "idle", "idle": {"rules": [{"name": "wake", "next": "idle"}]}})");
    writeOrchestra("");
    search.keywordSpotter.configFilepath = root.path() + "/orchestra.json";
    search.keywordSpotter.opConfigFilepath = root.path() + "/machine.json";
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(root.path() + "/" + name) << text;
  }
  // A detection and a speculation spotter of "wake", plus `extra` members.
  void writeOrchestra(const std::string& extra) const {
    write("orchestra.json", R"({"object_type_name": "keyword-spotter-orchestra-config", "object_type_version": 2,
        "word-symbol-table": {"filename": "words.txt"},
        "keyword-orchestra": {"keyword-spotters": [{"name": "wake", "type": 0}, {"name": "wake", "type": 1}]})" +
                                extra + "}");
  }
  std::shared_ptr<RecognitionContext> makeContext(const std::string& id = "0001") {
    ChannelTypeList channels;
    channels.types.push_back(ChannelType{0});
    return std::make_shared<RecognitionContext>(
        id, makeDefaultFrameModel(), channels, callback, boost::shared_ptr<ProcessorDebugList>(), recognizer,
        boost::weak_ptr<Pipeline>(), false, boost::shared_ptr<const Json>(), 300,
        boost::make_shared<std::vector<SupplementalSubfstInfo>>(), boost::shared_ptr<const MetadataRedactor>(),
        boost::shared_ptr<TaskGofer>(), boost::make_shared<ApiEventManager>(callback), false,
        std::unique_ptr<TensorProvider>());
  }
  KeywordSpotterMaker maker() {
    return [this](const Json& entry, const KeywordSpotterBuildInputs& inputs) {
      auto spotter = boost::make_shared<FakeSpotter>(entry.getMember("name")->getString(),
                                                     entry.getMember("type")->asInt());
      spotter->activeTokens = 6;
      spotter->keywordLength = 100;
      spotter->latency = 30;
      spotters.push_back(spotter);
      pipes = inputs.configContext.classifierPipes;
      return spotter;
    };
  }
  boost::shared_ptr<RavixKeywordDecoder> build(const std::string& id = "0001") {
    spotters.clear();
    auto decoder = boost::make_shared<RavixKeywordDecoder>(makeContext(id), search, *makeDefaultFrameModel(),
                                                           nullptr, nullptr, maker());
    decoder->addObserver(sink);
    return decoder;
  }
  void frame(RavixKeywordDecoder& decoder) { decoder.receive(boost::make_shared<FramePayload>(0, 1)); }
  FakeSpotter& detection() { return *spotters.at(0); }
  FakeSpotter& speculation() { return *spotters.at(1); }

  port::testing::TempRoot root{"kwdec"};
  SearchConfig search;
  RecognizerConfig recognizer;
  boost::shared_ptr<JsonDataCallback> callback = boost::make_shared<JsonDataCallback>();
  boost::shared_ptr<PayloadSink> sink = boost::make_shared<PayloadSink>();
  std::vector<boost::shared_ptr<FakeSpotter>> spotters;
  boost::shared_ptr<PipeIOStreams> pipes;
};

TEST_F(KeywordDecoderTest, DetectionsAndNearMissesIntoPayloadsAndCounters) {
  const auto decoder = build();
  EXPECT_EQ(decoder->getName(), "KeyWordSpotterDecoder");
  frame(*decoder);
  frame(*decoder);
  // Near misses are counted, published only with emit_nearmiss.
  detection().detect(kNearMiss, 10, 20);
  EXPECT_TRUE(sink->payloads.empty());
  detection().detect(kNormalAccept, 100, 150);
  ASSERT_EQ(sink->payloads.size(), 1u);
  const auto& payload = *sink->payloads[0];
  EXPECT_EQ(payload.detectionCount, 1);
  EXPECT_EQ(payload.nearMissCount, 1);
  EXPECT_EQ(payload.keywordDurationMsec, 500u);
  EXPECT_EQ(payload.beginIndex, 100u);
  EXPECT_EQ(payload.framesDecoded, 2u);
  EXPECT_EQ(payload.averageActiveTokens, 12);  // two enabled spotters of 6 tokens each
  EXPECT_EQ(payload.enabledSpotterNames, (std::vector<std::string>{"wake", "wake_SPECULATION"}));
  EXPECT_FALSE(payload.firstDetection);
  EXPECT_EQ(payload.detectionEvent->eventId, 2);  // the near miss had the first

  // A speculation spotter's accept is published and changes no counter.
  speculation().detect(kNormalAccept, 100, 140);
  ASSERT_EQ(sink->payloads.size(), 2u);
  EXPECT_EQ(sink->payloads[1]->detectionCount, 1);
  EXPECT_EQ(sink->payloads[1]->nearMissCount, 1);
  speculation().detect(kNearMiss, 100, 140);
  EXPECT_EQ(sink->payloads.size(), 2u);

  // History: 300 ms of preroll in 10 ms frames, the longest spotter, 10.
  EXPECT_EQ(decoder->getChannelNormHistoryFrameCount(), 30 + 130 + 10);
  // The end of the utterance starts the frame count over; the counters stay.
  decoder->receiveEvent(boost::any(boost::make_shared<FramePayload>(2, 1)));
  EXPECT_EQ(decoder->numFramesDecodedCurrentUtterance(), 0u);
  EXPECT_EQ(decoder->numFramesDecodedTotal(), 2u);
  detection().detect(kEscalatedAccept, 5, 6);
  EXPECT_EQ(sink->payloads.back()->detectionCount, 2);
  // Before the utterance's first frame is counted the average is 0.
  EXPECT_EQ(sink->payloads.back()->averageActiveTokens, 0);
}

TEST_F(KeywordDecoderTest, NearMissesPublishedWhenAsked) {
  search.keywordSpotter.emitNearmiss = true;
  const auto decoder = build();
  detection().detect(kEscalationNearMiss, 10, 20);
  speculation().detect(kNearMiss, 10, 20);
  ASSERT_EQ(sink->payloads.size(), 2u);
  EXPECT_EQ(sink->payloads[0]->nearMissCount, 1);
  EXPECT_EQ(sink->payloads[1]->nearMissCount, 1);
}

TEST_F(KeywordDecoderTest, FirstDetectionSummaryAtEachUtteranceEnd) {
  writeOrchestra(R"(, "keyword-orchestra-monitor": {})");
  {
    const auto decoder = build();
    ASSERT_TRUE(decoder->journal());
    detection().detect(kNearMiss, 10, 20);
    detection().detect(kNormalAccept, 40, 90);
    detection().detect(kNormalAccept, 200, 250);
    speculation().detect(kNormalAccept, 200, 240);
    ASSERT_EQ(sink->payloads.size(), 3u);
    EXPECT_TRUE(sink->payloads[0]->firstDetection);
    EXPECT_EQ(sink->payloads[0]->metadata->toString(), R"({"begin-frame":40,"keyword-spotter-name":"wake"})");
    EXPECT_FALSE(sink->payloads[1]->firstDetection);
    EXPECT_EQ(sink->payloads[2]->metadata->toString(), "{}");  // the journal keeps detection spotters only

    decoder->receiveEvent(boost::any(boost::make_shared<FramePayload>(300, 1)));
    ASSERT_EQ(callback->delivered.size(), 1u);
    EXPECT_EQ(callback->delivered[0].first, "ravix_kws_first_detection_metadata");
    EXPECT_EQ(callback->delivered[0].second,
              R"({"first-detections":[{"begin-frame":40,"keyword-spotter-name":"wake"}]})");
    detection().detect(kNormalAccept, 5, 9);
    EXPECT_TRUE(sink->payloads.back()->firstDetection);
  }
  // The decoder's end delivers the summary of the utterance in progress.
  ASSERT_EQ(callback->delivered.size(), 2u);
  EXPECT_EQ(callback->delivered[1].second, R"({"first-detections":[{"begin-frame":5,"keyword-spotter-name":"wake"}]})");
}

TEST_F(KeywordDecoderTest, SpottersOutlivingTheDecoderNoLongerReachIt) {
  for (const char* extra : {"", R"(, "keyword-orchestra-monitor": {})"}) {
    writeOrchestra(extra);
    search.keywordSpotter.debugEvents = true;
    build();  // gone at once; the fixture keeps its spotters
    const auto left = spotters;
    detection().detect(kNormalAccept, 0, 10);
    speculation().classification(0, 10, 0.5f);
    EXPECT_TRUE(sink->payloads.empty());
    // The continuous-wake and event-id observers may stay: they keep no
    // pointer back.
    for (const auto& spotter : left) EXPECT_LE(spotter->observers().size(), 2u);
  }
}

TEST_F(KeywordDecoderTest, NoJournalNoSummary) {
  {
    const auto decoder = build();
    detection().detect(kNormalAccept, 40, 90);
    decoder->receiveEvent(boost::any(boost::make_shared<FramePayload>(300, 1)));
  }
  EXPECT_TRUE(callback->delivered.empty());
}

TEST_F(KeywordDecoderTest, DebugLines) {
  search.keywordSpotter.debugEvents = true;
  const auto decoder = build();
  test_support::ScopedLogSink log;
  detection().detect(kNormalAccept, 100, 150, 0.9f);
  detection().detect(kNearMiss, 100, 150, 0.2f);  // emit_nearmiss is off
  speculation().classification(100, 150, 0.25f);
  detection().likelihoodRatioTest(20, 45, -1.5f);
  detection().escalationPeriod(kEscalationPeriodStart, 250);
  speculation().escalationPeriod(kEscalationPeriodEnd, 300);
  std::vector<std::string> debug;
  for (const auto& line : log.sink->lines()) {
    if (line.first == util::LOG_DEBUG) debug.push_back(line.second);
  }
  EXPECT_EQ(debug, (std::vector<std::string>{
                       "what=DEBUG_RAVIX_KEYWORD_DETECTION_NORMAL when=1s duration=0.5s keyword-spotter-name=wake "
                       "confidence=0.9",
                       "what=DEBUG_RAVIX_KEYWORD_CLASSIFICATION when=1s duration=0.5s "
                       "keyword-spotter-name=wake_SPECULATION score=0.25",
                       "what=DEBUG_RAVIX_KEYWORD_LIKELIHOOD_RATIO_TEST when=0.2s duration=0.25s "
                       "keyword-spotter-name=wake score=-1.5",
                       "what=DEBUG_RAVIX_KEYWORD_START_ESCALATION_PERIOD when=2.5s keyword-spotter-name=wake",
                       "what=DEBUG_RAVIX_KEYWORD_END_ESCALATION_PERIOD when=3s keyword-spotter-name=wake",
                   }));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { detection().escalationPeriod(5, 1); }),
                       "logic assertion failed"));
}

TEST_F(KeywordDecoderTest, ContinuousWakeMonitorFromTheRestartTrigger) {
  search.keywordSpotter.continuousWakePrevention = true;
  {
    const auto decoder = build();
    ASSERT_TRUE(decoder->continuousWakeMonitor());
    EXPECT_EQ(decoder->continuousWakeMonitor()->maxEventCount(), 12);
    EXPECT_EQ(decoder->continuousWakeMonitor()->spanFrames(), 6000u);
    EXPECT_EQ(decoder->eventIdProcessor()->keywordCount(), 1u);
  }
  writeOrchestra(R"(, "restart-trigger": {"max-event-count": 2, "evaluation-span-msec": 1000})");
  const auto decoder = build();
  EXPECT_EQ(decoder->continuousWakeMonitor()->spanFrames(), 100u);
  detection().detect(kNormalAccept, 0, 10);
  detection().detect(kNormalAccept, 20, 30);
  ASSERT_EQ(sink->payloads.size(), 2u);
  EXPECT_FALSE(sink->payloads[0]->detectionEvent->continuousWake);
  EXPECT_TRUE(sink->payloads[1]->detectionEvent->continuousWake);
  EXPECT_EQ(sink->payloads[1]->detectionEvent->windowAcceptCount, 2);
}

TEST_F(KeywordDecoderTest, RefusedConstructions) {
  recognizer.publishPreviewResults = true;
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { build(); }), "RavixKeywordDecoder does not support preview results");
  recognizer.publishPreviewResults = false;

  write("machine.json", R"({"object_type_name": "keyword-spotter-machine-config", "object_type_version": 2,
                            "initial": "idle", "idle": {}})");
  EXPECT_TRUE(Contains(ThrownText<std::exception>([&] { build(); }), "keyword-spotter-machine-config"));
  write("machine.json", R"({"object_type_name": "keyword-spotter-machine-config", "object_type_version": 1,
                            "initial": "idle", "idle": {}})");
  write("orchestra.json", R"({"object_type_name": "keyword-spotter-orchestra-config", "object_type_version": 2,
                             "keyword-orchestra": {"keyword-spotters": []}})");
  EXPECT_TRUE(Contains(ThrownText<std::exception>([&] { build(); }), "word-symbol-table"));
  writeOrchestra("");
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] {
                         RavixKeywordDecoder(makeContext(), search, *makeDefaultFrameModel(), nullptr, nullptr);
                       }),
                       "keyword spotter"));
}

// The external classifier child: answering, gone or talking nonsense.
TEST_F(KeywordDecoderTest, ClassifierChildOnThePipes) {
  const auto features = Json::parse(R"({"score": 0.75})");
  struct Case {
    const char* command;
    const char* fragment;  // of the refusal; empty when the child answers
  };
  const std::vector<Case> cases{
      {"while read -r line; do echo 0.75; done", ""},
      {"exit 0", "Exception piping data to external KWS classifier. "},
      // Echoes the request: JSON, not a score.
      {"cat", "Exception converting external KWS classifier output to float. "},
      {"head -c 3000 /dev/zero | tr '\\0' 7", "Exception piping data to external KWS classifier. "},
  };
  for (const auto& c : cases) {
    search.keywordSpotter.externalClassifierExec = c.command;
    test_support::ScopedLogSink log;
    const auto decoder = build();
    ASSERT_TRUE(pipes) << c.command;
    EXPECT_EQ(decoder->classifierPipes(), pipes);
    EXPECT_TRUE(log.sink->has(std::string("Creating external classifier child process. Command: ") + c.command));
    const ExternalKeywordClassifier classifier(pipes);
    if (*c.fragment == '\0') {
      EXPECT_FLOAT_EQ(classifier.classify(*features), 0.75f);
      EXPECT_FLOAT_EQ(classifier.classify(*features), 0.75f);
    } else {
      const auto text = ThrownText<std::runtime_error>([&] { classifier.classify(*features); });
      EXPECT_TRUE(Contains(text, c.fragment)) << c.command << ": " << text;
    }
    pipes->closeToCommand();
  }
  EXPECT_EQ(ThrownText<std::runtime_error>([] { ExternalKeywordClassifier(nullptr).classify(Json()); }),
            "External classifier has not been initialized");
}

TEST_F(KeywordDecoderTest, LocalCommandTimeoutReachesTheClient) {
  write("machine.json", R"({"object_type_name": "keyword-spotter-machine-config", "object_type_version": 1,
                            "initial": "idle", "idle": {"rules": [{"name": "wake", "next": "command"}]},
                            "command": {"rules": [{"name": "wake", "next": "idle"}],
                                        "timeout": {"duration": 1, "next": "idle"}}})");
  const auto decoder = build();
  detection().detect(kNormalAccept, 0, 10);
  EXPECT_EQ(decoder->machine()->currentState()->name, "command");
  EXPECT_TRUE(callback->decodeEvents.empty());
  frame(*decoder);
  EXPECT_EQ(decoder->machine()->currentState()->name, "idle");
  EXPECT_EQ(callback->decodeEvents, (std::vector<int>{KEYWORD_LOCAL_COMMAND_TIMEOUT}));
}

TEST_F(KeywordDecoderTest, VettingRecognitionStartsNoClassifier) {
  search.keywordSpotter.externalClassifierExec = "cat";
  const auto decoder = build("dummy_for_vetting_Recognizer-17");
  EXPECT_FALSE(decoder->classifierPipes());
  EXPECT_FALSE(pipes);
}

}  // namespace
}  // namespace ravix
