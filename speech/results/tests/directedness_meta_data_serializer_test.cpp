// The directedness evaluations as the client reads them: a "MetaData"
// object whose "DirectednessData" holds each utterance's evaluations, read
// back with jq.
#include "ravix/results/directedness_meta_data_serializer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/confidence/directedness_metadata_event.h"
#include "ravix/testing/recording_logger.h"

namespace ravix {
namespace {

class DirectednessSerializerTest : public ::testing::Test {
 protected:
  // The bounds 0.25 and 0.75 are the same for every evaluation, so their columns are constant in
  // the expected output. The index is the evaluation's place within its utterance, counted from 0
  // for each utterance separately.
  void evaluation(int64_t utterance, int64_t frame, int64_t msec, double score, double stable, const char* decision,
                  int64_t index) {
    serializer.add(boost::make_shared<const DirectednessMetadataEvent>(utterance, frame, msec, score, stable, decision,
                                                                       0.25, 0.75, index));
  }
  // Each call writes a new numbered file, so a path returned earlier still shows the state at that
  // time.
  std::string written(int32_t rowLimit = 100) {
    auto document = Json::newObject();
    serializer.serialize(*document, true, rowLimit);
    return root.writeFile("directedness" + std::to_string(++files) + ".json", document->toString());
  }
  // With -c, jq prints the value on one line; the newline at its end is cut so that results
  // compare with plain literals.
  static std::string jq(const std::string& path, const std::string& filter) {
    const auto result = port::testing::runProgram("/usr/bin/jq", {"-c", filter, path}, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
    return result.output.empty() ? result.output : result.output.substr(0, result.output.size() - 1);
  }

  port::testing::TempRoot root;
  DirectednessMetaDataSerializer serializer;
  int files = 0;
};

TEST_F(DirectednessSerializerTest, EachUtteranceHoldsARowPerEvaluation) {
  // Taken before anything is added: the list is then present and empty, not left out.
  const std::string empty = written();
  EXPECT_EQ(jq(empty, "[.object_type_name, .object_type_version, .DirectednessData]"), R"(["MetaData",3,[]])");

  // Utterance 9 arrives before 3 and their evaluations alternate, so the ascending order checked
  // below cannot come from arrival. The scores are sums of powers of two and print exactly.
  evaluation(9, 40, 400, 0.5, 0.625, "DEFER", 0);
  evaluation(3, 20, 200, 0.125, 0.25, "DEFER", 0);
  evaluation(9, 80, 800, 0.875, 0.75, "ACCEPT", 1);
  evaluation(3, 40, 400, 0.0625, 0.125, "REJECT", 1);
  const std::string path = written();
  EXPECT_EQ(jq(path, "del(.object_type_name, .object_type_version) | keys"), R"(["DirectednessData"])");
  EXPECT_EQ(jq(path, "[.DirectednessData[].Utterance]"), "[3,9]");
  // Position 1 is utterance 9, because 3 sorts before it.
  const std::string nine = ".DirectednessData[1].DirectednessIntervalData";
  // jq's keys sorts the names, so this checks which columns exist and not the order they were
  // written in.
  EXPECT_EQ(jq(path, nine + " | keys"),
            R"(["audioLengthMsec","decision","directednessConfidence","directednessConfidenceStable",)"
            R"("frameIndex","scoreLowerBound","scoreUpperBound"])");
  // The table is stored by column: entry i of each array belongs to evaluation i. Evaluation 1
  // reads across as frame 80, 800 ms, ACCEPT.
  EXPECT_EQ(jq(path, nine + " | [.frameIndex, .audioLengthMsec, .decision]"),
            R"([[40,80],[400,800],["DEFER","ACCEPT"]])");
  EXPECT_EQ(jq(path, nine + " | [.directednessConfidence, .directednessConfidenceStable]"),
            "[[0.5,0.875],[0.625,0.75]]");
  EXPECT_EQ(jq(path, nine + " | [.scoreLowerBound, .scoreUpperBound]"), "[[0.25,0.25],[0.75,0.75]]");
  EXPECT_EQ(jq(path, ".DirectednessData[0].DirectednessIntervalData.decision"), R"(["DEFER","REJECT"])");
}

TEST_F(DirectednessSerializerTest, OtherElementsAreIgnoredAndANegativeEvaluationIndexIsSkipped) {
  // Has to be in place before the bad evaluation is added, since the message is logged during
  // add().
  test_support::ScopedLogSink log;
  serializer.add(boost::make_shared<const PerFrameEnergy>(0, std::vector<float>{1.0f}));
  serializer.add(nullptr);
  evaluation(1, 5, 50, 0.5, 0.5, "DEFER", -1);
  EXPECT_TRUE(log.sink->has("DirectednessMetadataEvent of utterance 1 with negative evaluation index -1 skipped"));
  // An utterance whose only evaluation was skipped gets no entry, not even one with an empty
  // table.
  EXPECT_EQ(jq(written(), ".DirectednessData"), "[]");
}

TEST_F(DirectednessSerializerTest, TheRowLimitCutsEveryUtterancesTable) {
  for (int64_t i = 0; i < 4; ++i) evaluation(2, 10 * i, 100 * i, 0.5, 0.5, "DEFER", i);
  // Of the frames 0, 10, 20 and 30 the first two stay: the limit cuts from the end of the table.
  EXPECT_EQ(jq(written(2), ".DirectednessData[0].DirectednessIntervalData.frameIndex"), "[0,10]");
}

}  // namespace
}  // namespace ravix
