/*
 * Checks how events become a JSON document of rectangular tables with named columns. The table
 * tests store values directly and look at the JSON that comes out; the serializer tests add
 * events, serialize once after the wanted events are in and inspect the result, in one case by
 * writing it to a temporary file and running jq on it. Gaps are written as null, so the columns of
 * one table have equal length.
 */
#include "ravix/metrics/metrics_timeline_serializer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/metrics/metrics_timeline.h"

namespace ravix {
namespace {

// Runs jq with compact output so answers compare as one-line strings, and cuts off the newline jq
// prints at the end. A failed run is recorded as a test failure and its output is still returned.
std::string jq(const std::string& path, const std::string& filter) {
  const auto result = port::testing::runProgram("/usr/bin/jq", {"-c", filter, path}, "", true);
  EXPECT_EQ(result.code, 0) << result.output;
  return result.output.empty() ? result.output : result.output.substr(0, result.output.size() - 1);
}

std::string written(const RectangularTable& table, bool truncate = false, int32_t limit = 0) {
  auto object = Json::newObject();
  table.writeJson(*object, truncate, limit);
  return object->toString();
}

TEST(RectangularTableTest, ColumnsAreWrittenRowAlignedWithDeltaTimestamps) {
  RectangularTable empty;
  EXPECT_EQ(written(empty), "{}");

  RectangularTable table;
  table.storeTimestamp("t", 0, 1500000);
  table.storeTimestamp("t", 3, 2500000);
  table.storeTimestamp("t", 4, 2600000);
  table.storeInt("count", 1, 7, true, 2);
  table.storeDouble("ratio", 2, 0.5);
  // Timestamps are stored in nanoseconds and written as microsecond differences to the previous
  // stored one: 1500, then 2500 - 1500 = 1000 in row 3, then 100. The highest row, 4, gives all
  // columns five cells, and the columns come out in name order.
  EXPECT_EQ(written(table),
            R"({"count_subunit2":[null,7,null,null,null],"ratio":[null,null,0.500000,null,null],)"
            R"("t":[1500,null,null,1000,100]})");

  RectangularTable sparse;
  sparse.storeInt("x", 10, 1);
  EXPECT_EQ(sparse.rowCount(), 11);
  // Storage has grown to 22 cells, twice the 11 rows in use; the spare cells are not written.
  EXPECT_EQ(sparse.cellsOf("x"), 22u);
  EXPECT_EQ(written(sparse), R"({"x":[null,null,null,null,null,null,null,null,null,null,1]})");

  RectangularTable bounds;
  // Row 1048575 is the last one accepted. The next is dropped without an error, leaving the row
  // count unchanged and column y without cells.
  bounds.storeInt("x", 1048575, 1);
  bounds.storeInt("y", 1048576, 1);
  EXPECT_EQ(bounds.rowCount(), 1048576);
  EXPECT_EQ(bounds.cellsOf("y"), 0u);
}

TEST(RectangularTableTest, TruncationCapsEveryColumn) {
  RectangularTable table;
  for (uint32_t row = 0; row < 7000; ++row) table.storeInt("v", row, row);
  auto capped = Json::newObject();
  table.writeJson(*capped, true, 6000);
  EXPECT_EQ(capped->getMember("v")->size(), 6000u);
  // Without the truncate flag the limit of 6000 has no effect.
  auto full = Json::newObject();
  table.writeJson(*full, false, 6000);
  EXPECT_EQ(full->getMember("v")->size(), 7000u);
}

TEST(MetricsTimelineSerializerTest, DocumentReadsBackWithJq) {
  port::testing::TempRoot root;
  MetricsTimelineRectangularSerializer serializer;
  auto add = [&](MetricsEvent* event) { serializer.add(boost::shared_ptr<const MetricsEvent>(event)); };
  add(new DecoderCreationMetricsEvent(42));
  add(new AudioArrivalMetricsEvent(160, 0, 16));
  add(new AudioArrivalMetricsEvent(160, 160, 16));
  add(new ResultEndpointMetricsEvent(0, 1, 2));
  add(new ResultEndpointMetricsEvent(0, 1, 3));  // a repeat keeps the first type but writes the columns
  add(new EndOfUtteranceDiscoveryFrameMetricsEvent(0, 1, 0, 50, 8000, 3.5f));
  // No frame is given, so eosFrame falls back to 50, the end of utterance frame, while eosSample
  // keeps its own 7000.
  add(new GenericEndOfSpeechDiscoveryMetricsEvent<0>(0, boost::none, int64_t(7000), 50, 8000));
  // Nanoseconds are cut, not rounded, to microseconds: 1, 2 and 0. The history events for frame 3
  // below add a fourth row, hence the null.
  add(new PerFrameComputeLatenciesMetricsEvent({1500, 2500, 999}));
  add(new RecognitionDeliveryMetricsEvent(0, 0, 0, 2, 40, true));
  add(new GenericMetricsEvent<PER_UTTERANCE>(1, "rescoring"));
  add(new Start<GenericMetricsEvent<PER_STREAM>>(0, "session"));
  add(new FrameHistoryMetricsEvent(3, FrameHistoryMetricsEvent::FRAME_HISTORY_RESUME, "fe", 0));
  add(new FrameHistoryMetricsEvent(3, FrameHistoryMetricsEvent::FRAME_HISTORY_BREAK, "fe", 1));
  UttExternalBoundaryMetricsEvent::Fields boundary;
  boundary.startSample = 10;
  boundary.startSampleArrival = 20;
  // endSampleReceived is left unset and is written as -1, not null.
  boundary.endSample = 30;
  add(new UttExternalBoundaryMetricsEvent(boundary));
  auto document = Json::newObject();
  serializer.serialize(*document, true, MetricsTimelineRectangularSerializer::kDefaultRowLimit);
  const std::string path = root.writeFile("timeline.json", document->toString());

  EXPECT_EQ(jq(path, "[.object_type_name, .object_type_version]"), R"(["MetricsTimeline",3])");
  EXPECT_EQ(jq(path, "keys_unsorted | length"), "8");
  EXPECT_EQ(jq(path, ".PerStreamData.decoderCreationTime"), "[42]");
  EXPECT_EQ(jq(path, ".PerAudioArrivalData.startSampleIndex"), "[0,160]");
  EXPECT_EQ(jq(path, "[.PerResultData.resultType, .PerResultData.utteranceId, .PerResultData.eouSample]"),
            "[[null,3],[null,0],[null,8000]]");
  EXPECT_EQ(jq(path, ".PerResultData.expectedEndpointerBackporchFrameCount"), "[null,3.5]");
  EXPECT_EQ(jq(path, "[.PerUtteranceData.eosFrame, .PerUtteranceData.eosSample]"), "[[50,null],[7000,null]]");
  EXPECT_EQ(jq(path, ".PerFrameData.computeLatency"), "[1,2,0,null]");
  EXPECT_EQ(jq(path, "[.PerPreviewData.previewEmitted, .PerPreviewData.eouFrame]"), "[[null,null,1],[null,null,40]]");
  EXPECT_EQ(jq(path, ".PerUtteranceData | has(\"rescoring_TimestampDeltaMicrosec\")"), "true");
  EXPECT_EQ(jq(path, ".PerStreamData | has(\"session_StartTimestampDeltaMicrosec\")"), "true");
  EXPECT_EQ(jq(path, ".PerFrameData | [has(\"feResumeTimestampDeltaMicrosec\"), "
                     "has(\"feBreakTimestampDeltaMicrosec_subunit1\")]"),
            "[true,true]");
  EXPECT_EQ(jq(path, "[.PerUtteranceData.externalUttEndSample, .PerUtteranceData.externalUttEndSampleReceived]"),
            "[[30,null],[-1,null]]");
  // Column lengths by table: 1 for the stream, 2 for arrivals, results and utterances, 3 for
  // previews and 4 for frames.
  EXPECT_EQ(jq(path, "[.[] | objects | to_entries[] | .value | length] | unique"), "[1,2,3,4]");
}

TEST(MetricsTimelineSerializerTest, UtteranceLevelGenericEventsNeedUtteranceLevelResults) {
  MetricsTimelineRectangularSerializer serializer;
  serializer.add(boost::make_shared<ResultEndpointMetricsEvent>(0, 0, 1));
  serializer.add(boost::make_shared<ResultEndpointMetricsEvent>(1, 1, 2));
  // Utterance 0 has a result of type 1, so its generic event is left out. Utterance 1 has type 2
  // and utterance 5 has no result at all, so theirs are kept.
  serializer.add(boost::make_shared<GenericMetricsEvent<PER_UTTERANCE>>(0, "dropped"));
  serializer.add(boost::make_shared<GenericMetricsEvent<PER_UTTERANCE>>(1, "kept"));
  serializer.add(boost::make_shared<GenericMetricsEvent<PER_UTTERANCE>>(5, "unknown"));
  auto document = Json::newObject();
  serializer.serialize(*document, false, 0);
  const auto utterance = document->getMember("PerUtteranceData");
  EXPECT_FALSE(utterance->hasMember("dropped_TimestampDeltaMicrosec"));
  EXPECT_TRUE(utterance->hasMember("kept_TimestampDeltaMicrosec"));
  EXPECT_TRUE(utterance->hasMember("unknown_TimestampDeltaMicrosec"));
  // Milestone 5 is not a known one, and add itself refuses it rather than the later serialize
  // call.
  EXPECT_THROW(serializer.add(boost::make_shared<FrameHistoryMetricsEvent>(0, 5, "x", 0)), std::runtime_error);
}

}  // namespace
}  // namespace ravix
