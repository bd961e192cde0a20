/*
 * These tests feed JSON files to the splitbench reader and compare both the definitions it returns
 * and the exact log lines it writes. Faulty content is reported and skipped instead of thrown.
 * Successful reads are cached by path and returned by reference, while a failed open is not
 * remembered, so each case that needs a fresh read uses its own file name.
 */
#include "ravix/util/splitbench.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "port/testing/temp_root.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

class CapturingLogger : public util::Logger {
 public:
  void logMessage(int level, const std::string& text) const override {
    // The level goes in front of the text so that one string comparison checks severity and
    // wording together.
    lines.push_back(std::to_string(level) + ":" + text);
  }
  mutable std::vector<std::string> lines;
};

class SplitbenchTest : public ::testing::Test {
 protected:
  void SetUp() override { util::registerLogger(sink_, ""); }
  void TearDown() override { util::registerLogger(nullptr, ""); }
  boost::shared_ptr<CapturingLogger> sink_ = boost::make_shared<CapturingLogger>();
  port::testing::TempRoot root_;
};

TEST_F(SplitbenchTest, ReadsGoodDefinitionsAndSkipsBadOnes) {
  // EXP_A mixes good and bad treatments, EXP_B lacks its seed type, EXP_C has no treatments, EXP_D
  // names an unknown seed type and EXP_E gives treatments as a string.
  const std::string path = root_.writeFile("sb.json", R"({"splitbench_definitions":[
    {"name":"EXP_A","seed_type":"customerId","treatments":[{"name":"C","weight":1},{"name":"T1","weight":0},
      {"name":"T2","weight":3},{"weight":2}]},
    {"name":"EXP_B"},
    {"name":"EXP_C","seed_type":"hostFqdn"},
    {"name":"EXP_D","seed_type":"deviceId"},
    {"name":"EXP_E","seed_type":"hostFqdn","treatments":"none"}],"other":1})");
  const auto& list = SplitbenchSerializer::readSplitbenchsFromFile(path);
  // Of five definitions A, C and E remain; a bad seed type costs the whole definition.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "EXP_A");
  // T1 has weight 0 and the last treatment has no name, so two of four are left and T2 moves to
  // index 1.
  ASSERT_EQ(list[0].treatments.size(), 2u);
  EXPECT_EQ(list[0].treatments[1].name, "T2");
  EXPECT_EQ(list[0].treatments[1].weight, 3);
  EXPECT_EQ(list[1].name, "EXP_C");
  EXPECT_EQ(list[1].seedType, SEED_HOST_FQDN);
  EXPECT_TRUE(list[1].treatments.empty());
  // Treatments of the wrong type are logged, but the definition itself is kept.
  EXPECT_EQ(list[2].name, "EXP_E");
  // Lines follow file order. A dropped definition produces two, the cause and then the malformed
  // notice, while a dropped treatment produces one. EXP_C adds none, since treatments may be
  // absent.
  const std::vector<std::string> expected{
      "2:Treatment T1 had an invalid weight of 0specified, valid values are positive integers.",
      "3:Expected treatment string member name was missing.",
      "3:Expected splitbench string member seed_type for EXP_B was missing",
      "3:A malformed splitbench was parsed, and will be ignored.",
      "2:Unknown splitbench seed type deviceId found for splitbench EXP_D",
      "3:A malformed splitbench was parsed, and will be ignored.",
      "3:Expected splitbench array member treatments for EXP_E was of the incorrect type.",
  };
  EXPECT_EQ(sink_->lines, expected);
  root_.writeFile("sb.json", "{}");
  // The same address shows that the rewritten file was not read again and that the earlier
  // reference still holds.
  EXPECT_EQ(&SplitbenchSerializer::readSplitbenchsFromFile(path), &list);
  EXPECT_EQ(list.size(), 3u);
}

TEST_F(SplitbenchTest, MissingFileIsTriedAgainLater) {
  const std::string path = root_.at("later.json");
  EXPECT_TRUE(SplitbenchSerializer::readSplitbenchsFromFile(path).empty());
  ASSERT_EQ(sink_->lines.size(), 1u);
  // Only the beginning is compared, because the details come from the exception.
  EXPECT_EQ(sink_->lines[0].rfind("3:Exception thrown trying to read from provided splitbench definition file: " + path +
                                      ". Details: ",
                                  0),
            0u);
  root_.writeFile("later.json", R"({"splitbench_definitions":[{"name":"X","seed_type":"customerId"}]})");
  // Had the empty result been cached for this path, the new file would go unseen.
  EXPECT_EQ(SplitbenchSerializer::readSplitbenchsFromFile(path).size(), 1u);
}

TEST_F(SplitbenchTest, WrongShapes) {
  EXPECT_TRUE(SplitbenchSerializer::readSplitbenchsFromFile(root_.writeFile("a.json", "[1]")).empty());
  EXPECT_TRUE(
      SplitbenchSerializer::readSplitbenchsFromFile(root_.writeFile("b.json", R"({"splitbench_definitions":{}})")).empty());
  EXPECT_TRUE(SplitbenchSerializer::readSplitbenchsFromFile(root_.writeFile("c.json", "{}")).empty());
  // One line per file in reading order: a top level that is no object, a member that is no array,
  // and a member that is absent.
  EXPECT_EQ(sink_->lines, (std::vector<std::string>{
                              "3:Splitbench JSON definitions pointer does not refer to a JSON object.",
                              "3:Expected splitbench definition object array member splitbench_definitions was of the "
                              "incorrect type.",
                              "3:Expected splitbench definition object array member splitbench_definitions was missing.",
                          }));
}

}  // namespace
}  // namespace ravix
