/*
 * Feeds recognition events to the rectangular serializer, writes its JSON to a temporary file and
 * queries that file with jq, so the checks cover the finished text and not the tables in memory.
 * An event's type picks the table and columns, and one of its indices picks the row; rows that got
 * no value are null. Stores with an index past the row limit are logged and dropped. The last
 * tests look at the events themselves: how they keep large indices and how long a sink keeps them
 * alive. Loggers are registered globally, so a test that installs one removes it again.
 */
#include "ravix/results/meta_data_rectangular_serializer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/results/decoder_frame_events.h"
#include "ravix/results/meta_data_events.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/utterance_detection/end_of_utterance_detection_logic.h"
#include "ravix/utterance_detection/endpoint_decisions.h"
#include "ravix/utterance_detection/utterance_detection_controller.h"

namespace ravix {
namespace {

// Each test starts with an empty serializer and its own temporary folder. Events posted in a test
// add up, and written can be called again at any point to see the state so far.
class MetaDataSerializerTest : public ::testing::Test {
 protected:
  template <typename Event, typename... Args>
  void post(Args&&... args) {
    serializer.add(boost::make_shared<const Event>(std::forward<Args>(args)...));
  }
  // The written "MetaData" object in a file, for jq.
  std::string written(int32_t rowLimit = 100) {
    auto document = Json::newObject();
    serializer.serialize(*document, true, rowLimit);
    // Each call writes a new numbered file, so a path returned earlier still shows the older state
    // when a test compares two.
    return root.writeFile("meta" + std::to_string(++files) + ".json", document->toString());
  }
  // Runs the filter and returns its compact output without the final newline. A failing jq marks
  // the test as failed but does not stop it. The program has to be installed at this path.
  static std::string jq(const std::string& path, const std::string& filter) {
    const auto result = port::testing::runProgram("/usr/bin/jq", {"-c", filter, path}, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
    return result.output.empty() ? result.output : result.output.substr(0, result.output.size() - 1);
  }

  port::testing::TempRoot root;
  MetaDataRectangularSerializer serializer;
  int files = 0;
};

// The total is derived and not passed in: costs 1 and 2 give 3.
FrameBestToken token(int64_t state, int64_t label, double acoustic, double graph) {
  return FrameBestToken{state, label, acoustic, graph, acoustic + graph};
}

TEST_F(MetaDataSerializerTest, EveryLevelIsATableOfTheMetaDataObject) {
  const std::string empty = written();
  EXPECT_EQ(jq(empty, "[.object_type_name, .object_type_version]"), R"(["MetaData",3])");
  EXPECT_EQ(jq(empty, "del(.object_type_name, .object_type_version) | keys"),
            R"(["AudioEventInstrumentation","PerArcData","PerFinalPushFrameData","PerFrameData","PerHypothesisData",)"
            R"("PerResultData","PerStreamData","PerUtteranceData"])");
  // Adds up the number of columns over all the tables; the filter leaves out the name and version,
  // which are not objects. Zero means that the tables are written even when they are empty.
  EXPECT_EQ(jq(empty, "[.[] | objects | length] | add"), "0");

  // Stores the value 4 at row 1, so row 0 is filled with null.
  serializer.withExtraTable("KeywordData", [](RectangularTable& table) { table.storeInt("detections", 1, 4); });
  const std::string extra = written();
  EXPECT_EQ(jq(extra, ".KeywordData.detections"), "[null,4]");
}

TEST_F(MetaDataSerializerTest, FrameEventsFillTheirColumnsAtTheFrameRow) {
  // The events go to frames 0, 1 and 2. The highest row sets the length of every column in the
  // table, which is why a single value at frame 1 reads back as null, 250, null.
  post<PerFramePruningThresholdData>(1, 0, 250, 13.5, 0);
  post<PerFrameEndPointingData>(2, 0, 7, 0.5, 1.5, 2.5, 3.5, -0.25, 11.0, 12.0);
  post<PerFrameAdaptiveEndPointingMode>(0, true);
  post<PerFrameEpDnnPosteriors>(2, 0.75f);
  // The three tokens are the best by total, by acoustic and by graph score, in that order. Their
  // totals are 3, 4.5 and 2.25, so a mix-up of the positions would show.
  post<PerFrameBestScoreData>(1, 0,
                              std::array<FrameBestToken, 3>{token(10, 3, 1.0, 2.0), token(11, 4, 0.5, 4.0),
                                                         token(12, 5, 2.0, 0.25)},
                              0);
  const std::string path = written();
  EXPECT_EQ(jq(path, ".PerFrameData.activeToksCount"), "[null,250,null]");
  EXPECT_EQ(jq(path, ".PerFrameData.searchBeam"), "[null,13.5,null]");
  EXPECT_EQ(jq(path, ".PerFrameData.bestTokNonSpeechCount"), "[null,null,7]");
  EXPECT_EQ(jq(path,
               "[.PerFrameData | .expectedPauseDuration[2], .expectedFinalPauseDuration[2], "
               ".expectedFinalPauseWithBestNSfinal[2], .expectedFinalPauseWithContext[2], .logTotalCostOffset[2], "
               ".oneBestCost[2], .totalCost[2]]"),
            "[0.5,1.5,2.5,3.5,-0.25,11,12]");
  // The true flag is written as the number 1.
  EXPECT_EQ(jq(path, ".PerFrameData.endpointerInSpecialMode"), "[1,null,null]");
  EXPECT_EQ(jq(path, ".PerFrameData.epDnnPosteriors"), "[null,null,0.75]");
  EXPECT_EQ(jq(path,
               "[.PerFrameData | .\"bestTotalScoreToken-stateId\"[1], .\"bestTotalScoreToken-ilabel\"[1], "
               ".\"bestTotalScoreToken-acousticScore\"[1], .\"bestTotalScoreToken-graphScore\"[1], "
               ".\"bestTotalScoreToken-totalScore\"[1], .\"bestAcousticScoreToken-stateId\"[1], "
               ".\"bestGraphScoreToken-totalScore\"[1]]"),
            "[10,3,1,2,3,11,2.25]");
  // The events above that end in 0 are ordinary frames and leave the final-push table without
  // columns.
  EXPECT_EQ(jq(path, ".PerFinalPushFrameData | length"), "0");
}

TEST_F(MetaDataSerializerTest, FinalPushFramesAndOtherSubunitsKeepTheirOwnCells) {
  // The last argument, 2 here, sends this event and the next to the final-push table. The third
  // has 0 there but belongs to subunit 1. All three share frame 3, so only the table and the
  // column name keep them apart.
  post<PerFrameBestScoreData>(3, 0, std::array<FrameBestToken, 3>{}, 2);
  post<PerFramePruningThresholdData>(3, 0, 40, 9.0, 2);
  post<PerFramePruningThresholdData>(3, 1, 41, 8.0, 0);
  const std::string path = written();
  EXPECT_EQ(jq(path, ".PerFinalPushFrameData.activeToksCount"), "[null,null,null,40]");
  // Tokens left at their defaults still create their columns.
  EXPECT_EQ(jq(path, ".PerFinalPushFrameData | has(\"bestGraphScoreToken-ilabel\")"), "true");
  // Columns of subunit 1 carry a suffix, and no plain column appears because the events of subunit
  // 0 went to the other table.
  EXPECT_EQ(jq(path, ".PerFrameData | keys"), R"(["activeToksCount_subunit1","searchBeam_subunit1"])");
  EXPECT_EQ(jq(path, ".PerFrameData.activeToksCount_subunit1[3]"), "41");
}

TEST_F(MetaDataSerializerTest, ArcHypothesisStreamUtteranceAndResultLevels) {
  // Each level has its own row index: the arc index 2 here, the hypothesis index 1 in the next
  // event. The stream event carries no index and lands in row 0.
  post<TokenLatticeScoreEvent>(0, 10, 1, 0, 2, 1.5, 20.25);
  post<NbestHypothesisLatticeScoreEvent>(0, 10, 1, 0, 1, 3.0, 40.5);
  post<ArbitrationEnergyEvent>(0.5f, 8.0f);
  auto embedding = boost::make_shared<kaldi::Vector<float>>(3);
  (*embedding)(0) = 1.0f;
  (*embedding)(1) = -0.5f;
  (*embedding)(2) = 0.25f;
  post<AcousticEmbeddingMetaDataEvent>(1, 0, 0, 10, embedding);
  post<ResultEndpointMetaDataEvent>(1, 0, 0, 10, 2);
  const std::string path = written();
  EXPECT_EQ(jq(path, "[.PerArcData.tokenLatticeGraphScore[2], .PerArcData.tokenLatticeAcousticScore[2]]"),
            "[1.5,20.25]");
  EXPECT_EQ(jq(path, ".PerHypothesisData"), R"({"hypothesisAcousticScore":[null,40.5],"hypothesisGraphScore":[null,3]})");
  EXPECT_EQ(jq(path, ".PerStreamData"), R"({"backgroundEnergy":[0.5],"foregroundEnergy":[8]})");
  // The embedding fills two columns at the row of utterance 1: its length, and its values joined
  // by commas.
  EXPECT_EQ(jq(path, "[.PerUtteranceData.acousticEmbeddingForDeviceDirectedness[1], .PerUtteranceData.embeddingVector[1]]"),
            R"([3,"1,-0.5,0.25"])");
  // The row is the result index 0, and the utterance is stored as a value in it.
  EXPECT_EQ(jq(path, ".PerResultData"), R"({"resultType":[2],"utteranceId":[1]})");
}

TEST_F(MetaDataSerializerTest, ASecondEndpointOfAResultIsLoggedAndOverwritesTheRow) {
  auto log = boost::make_shared<test_support::RecordingLogger>();
  util::registerLogger(log, "");
  post<ResultEndpointMetaDataEvent>(1, 0, 0, 10, 1);
  EXPECT_TRUE(log->texts().empty());
  // The row depends on the result index alone, so result 0 of utterance 2 meets the row left by
  // utterance 1. The message names the event that came second, and that event's values win.
  post<ResultEndpointMetaDataEvent>(2, 0, 0, 10, 2);
  // The logger is removed before the assertions, because a failing ASSERT returns at once and
  // would leave it registered for later tests.
  util::registerLogger(nullptr, "");
  ASSERT_EQ(log->lines().size(), 1u);
  EXPECT_EQ(log->lines()[0], test_support::RecordingLogger::Line(
                                 util::LOG_ERROR, "ResultEndpointMetaDataEvent received already for utterance 2, result 0."));
  EXPECT_EQ(jq(written(), ".PerResultData"), R"({"resultType":[2],"utteranceId":[2]})");
}

TEST_F(MetaDataSerializerTest, ElementsWithoutColumnsAreIgnored) {
  const std::string before = written();
  post<PerFrameEnergy>(3, std::vector<float>{1.0f});
  post<NbestHypothesisGenerationEvent>(0, 4, 1, 0, 0, 0.5, std::vector<uint64_t>{1, 2});
  // The contents are compared through jq because each call wrote a file of its own.
  EXPECT_EQ(jq(written(), "."), jq(before, "."));
  // A null element has to be accepted without a crash.
  serializer.add(nullptr);
}

TEST_F(MetaDataSerializerTest, RowsStopBeforeTheLimitAndARefusedStoreChangesNothing) {
  // The limit is 1048576 rows, so 1048575 is the last index that is accepted.
  constexpr uint64_t kLast = RectangularTable::kMaxRows - 1;
  post<PerFrameEpDnnPosteriors>(kLast, 0.5f);
  // A row limit of 2 cuts the output to the first two rows, both null, although the stored value
  // sits far behind them.
  const std::string accepted = written(2);
  EXPECT_EQ(jq(accepted, ".PerFrameData.epDnnPosteriors"), "[null,null]");

  auto log = boost::make_shared<test_support::RecordingLogger>();
  util::registerLogger(log, "");
  post<PerFrameEpDnnPosteriors>(kLast + 1, 0.25f);
  // The index 2^32 would turn into 0 if it were cut to 32 bits and would then be stored by
  // mistake. Being refused, it gives one warning for each of the event's two columns, which with
  // the one before makes three.
  post<PerFramePruningThresholdData>(uint64_t(1) << 32, 0, 3, 1.0, 0);
  util::registerLogger(nullptr, "");
  ASSERT_EQ(log->lines().size(), 3u);
  EXPECT_EQ(log->lines()[0],
            test_support::RecordingLogger::Line(util::LOG_WARN, "Attempted to store 'epDnnPosteriors' with index 1048576"));
  EXPECT_EQ(log->lines()[1].second, "Attempted to store 'activeToksCount' with index 4294967296");

  // Untruncated, the last accepted row is the table's last.
  auto document = Json::newObject();
  serializer.serialize(*document, false, 0);
  const std::string path = root.writeFile("full.json", document->toString());
  // The refused stores must not leave even an empty column behind.
  EXPECT_EQ(jq(path, ".PerFrameData | keys"), R"(["epDnnPosteriors"])");
  // The column has its full length, the value in its last row and no other value.
  EXPECT_EQ(jq(path, ".PerFrameData.epDnnPosteriors | [length, .[-1], (map(select(. != null)) | length)]"),
            "[1048576,0.5,1]");
}

TEST(MetaDataEventsTest, GenerationAndConfidenceEventsKeepTheLowHalfOfTheirIndices) {
  // The low 32 bits are 7, and those of the result below are 3. The high bits are set so that an
  // event that cuts its indices can be told from one that keeps them whole.
  const uint64_t utterance = (uint64_t(5) << 32) | 7;
  const uint64_t result = (uint64_t(1) << 40) | 3;
  const NbestHypothesisGenerationEvent generated(0, 12, utterance, result, 2, 0.5, {4, 5});
  EXPECT_EQ(generated.utteranceIndex(), 7u);
  EXPECT_EQ(generated.resultIndex(), 3u);
  EXPECT_EQ(generated.nbestIndex(), 2);
  const UttConfidenceMetaDataEvent confidence(2, 12, utterance, result, {1, 3}, {}, {}, {}, {}, {}, {8, 9, 10}, 4,
                                              0.75);
  EXPECT_EQ(confidence.utteranceIndex(), 7u);
  EXPECT_EQ(confidence.resultIndex(), 3u);
  // The count is the end frame minus the start frame, 12 - 2 = 10.
  EXPECT_DOUBLE_EQ(confidence.frameCountAsDouble(), 10.0);
  EXPECT_DOUBLE_EQ(confidence.wordCountAsDouble(), 3.0);
  EXPECT_DOUBLE_EQ(confidence.nbestMaxDepthAsDouble(), 4.0);
  // The callback receives the list {1, 3} and returns its sum.
  EXPECT_DOUBLE_EQ(confidence.calcEnergyStatistics([](const std::vector<double>& v) { return v[0] + v[1]; }), 4.0);
  const TokenLatticeScoreEvent kept(0, 1, utterance, result, 9, 0, 0);
  // Unlike the two events above, this one keeps all 64 bits of the index.
  EXPECT_EQ(kept.utteranceIndex(), utterance);
  EXPECT_EQ(kept.subunitIndex(), 0);
  // The type name is the level's.
  EXPECT_STREQ(kept.TypeNameCStr(), generated.TypeNameCStr());
  const PerFrameEnergy frame(0, {});
  EXPECT_STRNE(frame.TypeNameCStr(), generated.TypeNameCStr());
}

// Keeps every element and shares its ownership, so this list alone can hold an event alive.
class Recorder : public MetaStreamSink {
 public:
  void add(const boost::shared_ptr<const MetaDataElement>& element) override { elements.push_back(element); }
  std::vector<boost::shared_ptr<const MetaDataElement>> elements;
};

TEST(MetaDataEventsTest, AnEventMadeWithStdMakeSharedLivesAsLongAsASinkKeepsIt) {
  auto context = makeDefaultRecognitionContext();
  auto recorder = boost::make_shared<Recorder>();
  context->setMetaStreamSink(recorder);
  std::weak_ptr<const TokenLatticeScoreEvent> watch;
  {
    // The event belongs to a std pointer while the sink takes boost pointers, so posting has to
    // carry the ownership across. The inner block drops the test's own reference at its end.
    auto event = std::make_shared<const TokenLatticeScoreEvent>(0, 1, 2, 3, 4, 0.5, 1.5);
    watch = event;
    postMetaDataEvent(*context, event);
    postMetaDataEvent(*context, nullptr);
    // The null post in between never reaches the sink, and the one element stored is the same
    // object and not a copy.
    ASSERT_EQ(recorder->elements.size(), 1u);
    EXPECT_EQ(recorder->elements[0].get(), event.get());
  }
  // Only the sink's pointer is left at this point, and it still counts as an owner for the std
  // weak pointer. Clearing the list releases the last reference and frees the event.
  EXPECT_FALSE(watch.expired());
  recorder->elements.clear();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace ravix
