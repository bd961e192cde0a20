/*
 * Checks how the JSON topology object of an FST builder becomes configuration fields, which
 * omitted keys are logged, and which settings are refused. The tests are tables of JSON text, each
 * row parsed afresh through one helper that wraps it in a builder object. Log output is captured
 * by a sink that lives for one row, so rows do not affect each other.
 */
#include "ravix/input_context/context_fst_topology_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/json.h"

namespace {

using ravix::ContextFstsTopologyConfig;
using ravix::Json;
using ravix::test_support::ThrownText;

// Empty text gives a builder with no topology member at all, which is a different case from an
// empty topology object. The default label of -1 stands for a model without an unknown-word token.
ContextFstsTopologyConfig Read(const std::string& topology, int64_t unkLabel = -1) {
  const std::string builder = topology.empty() ? "{}" : "{\"context_fst_topology\": " + topology + "}";
  return ContextFstsTopologyConfig(Json::parse(builder), unkLabel);
}

struct Expected {
  const char* topology;
  int fstType, labelType, oovStyle;
  bool determinize;
  float backOffWeight;
  int32_t backoffLabel;
};

// Rescoring moves three defaults together: label type 0 to 1, OOV style 0 to 1 and determinize
// false to true. An explicit label_type or determinize then overrides its own field only, so the
// row with lexicon_to_grammar expects 0, 1, true. The back-off label is narrowed to 32 bits:
// 4294967303 is 2^32 + 7 and is expected as 7, while -2 stays -2.
TEST(ContextFstTopologyConfigTest, FieldsFollowTheUsageTypeThenTheExplicitKeys) {
  const std::vector<Expected> cases{
      {"", 0, 0, 0, false, 0.5f, 0},
      {R"({"usage_type": "rescoring"})", 0, 1, 1, true, 0.5f, 0},
      {R"({"usage_type": "rescoring", "label_type": "lexicon_to_grammar"})", 0, 0, 1, true, 0.5f, 0},
      {R"({"usage_type": "rescoring", "determinize": false})", 0, 1, 1, false, 0.5f, 0},
      {R"({"usage_type": "decoding", "determinize": true})", 0, 0, 0, true, 0.5f, 0},
      {R"({"fst_type": "default", "label_type": "grammar_only"})", 0, 1, 0, false, 0.5f, 0},
      {R"({"fst_type": "endpointing_context", "neg_log_back_off_weight": 2.25})", 6, 0, 0, false, 2.25f, 0},
      {R"({"fst_type": "deterministic_bigram", "backoff_label": 4294967303})", 5, 0, 0, false, 0.5f, 7},
      {R"({"fst_type": "unigram", "backoff_label": -2})", 1, 0, 0, false, 0.5f, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.topology);
    const auto config = Read(c.topology);
    EXPECT_EQ(config.mFstType, c.fstType);
    EXPECT_EQ(config.mLabelType, c.labelType);
    EXPECT_EQ(config.mOovStyle, c.oovStyle);
    EXPECT_EQ(config.mDeterminize, c.determinize);
    EXPECT_FLOAT_EQ(config.mNegLogBackOffWeight, c.backOffWeight);
    EXPECT_EQ(config.mBackoffLabel, c.backoffLabel);
    EXPECT_EQ(config.mUnkLabel, -1);
  }
}

TEST(ContextFstTopologyConfigTest, EveryKeyIsRead) {
  // Apart from the usage type, each value differs from its field's default, and the four weights
  // differ from one another, so a skipped or swapped key shows up. The unknown-word label 12 comes
  // from the argument, not from the JSON.
  const auto config = Read(R"({"fst_type": "grammar_with_unigram_and_start_state_backoff", "usage_type": "decoding",
      "neg_log_match_weight": 1.5, "neg_log_back_off_weight": 2.5, "neg_log_cost_to_stay_in_unigram": 3.5,
      "use_backoff": true, "backoff_label": 77, "determinize": true, "add_unk_token": true,
      "neg_log_unk_weight": 4.5})",
                           12);
  EXPECT_EQ(config.mFstType, 3);
  EXPECT_FLOAT_EQ(config.mNegLogMatchWeight, 1.5f);
  EXPECT_FLOAT_EQ(config.mNegLogBackOffWeight, 2.5f);
  EXPECT_FLOAT_EQ(config.mNegLogCostToStayInUnigram, 3.5f);
  EXPECT_TRUE(config.mUseBackoff);
  EXPECT_EQ(config.mBackoffLabel, 77);
  EXPECT_TRUE(config.mDeterminize);
  EXPECT_TRUE(config.mAddUnkToken);
  EXPECT_EQ(config.mUnkLabel, 12);
  EXPECT_FLOAT_EQ(config.mNegLogUnkWeight, 4.5f);
}

TEST(ContextFstTopologyConfigTest, MissingKeysThatTheTypeUsesAreLogged) {
  // A full line reads, for example, "fst type is specified as default but neg_log_match_weight
  // config param is not specified. Using default value - 0".
  const std::string head = "fst type is specified as ";
  const std::string tail = " config param is not specified. Using default value - ";
  struct Case {
    const char* topology;
    std::vector<std::string> lines;
  };
  // What is logged depends on the FST type: unigram alone logs nothing, while deterministic_bigram
  // reports four keys. A topology object without fst_type is reported as "default", but a missing
  // topology object logs nothing. In the last row only the cost to stay in the unigram is both
  // used and absent.
  const std::vector<Case> cases{
      {"", {}},
      {R"({"fst_type": "unigram"})", {}},
      {R"({"usage_type": "decoding"})", {head + "default but neg_log_match_weight" + tail + "0"}},
      {R"({"fst_type": "deterministic_bigram"})",
       {head + "deterministic_bigram but neg_log_match_weight" + tail + "0",
        head + "deterministic_bigram but neg_log_back_off_weight" + tail + "0.5",
        head + "deterministic_bigram but use_backoff" + tail + "0",
        head + "deterministic_bigram but backoff_label" + tail + "0"}},
      {R"({"fst_type": "grammar_with_unigram_and_per_state_back_off", "neg_log_back_off_weight": 1,
           "backoff_label": 3, "determinize": true})",
       {head + "grammar_with_unigram_and_per_state_back_off but neg_log_cost_to_stay_in_unigram" + tail + "0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.topology);
    // Must exist before the read, since the lines are logged while the configuration is
    // constructed.
    ravix::test_support::ScopedLogSink log;
    Read(c.topology);
    std::vector<std::string> infos;
    for (const auto& line : log.sink->lines()) {
      // Keeps only entries of level 4, so output at other levels cannot fail a row; the comparison
      // below still checks order and count.
      if (line.first == 4) infos.push_back(line.second);
    }
    EXPECT_EQ(infos, c.lines);
  }
}

TEST(ContextFstTopologyConfigTest, BadSettingsAreRefused) {
  const std::string tail = " specified in the fst topology config of the context interpreter json";
  const std::string noUnk =
      "Context FST topology specified to add unk token, but model config does not specify a valid string for "
      "\"search.unk_token\"";
  struct Case {
    const char* topology;
    std::string error;
  };
  // The last two rows expect the same error, as giving a weight for the unknown-word token does
  // not make up for the missing label.
  const std::vector<Case> cases{
      {R"({"fst_type": "trigram"})", "Unknown Fst Type - trigram" + tail},
      {R"({"usage_type": "training"})", "Unknown Usage Type - training" + tail},
      {R"({"label_type": "phones"})", "Unknown Label Type - phones" + tail},
      {R"({"add_unk_token": true})", noUnk},
      {R"({"add_unk_token": true, "neg_log_unk_weight": 2})", noUnk},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { Read(c.topology); }), c.error) << c.topology;
  }
  // A member of the wrong kind fails in the JSON accessors.
  for (const char* topology : {R"({"neg_log_match_weight": "high"})", R"({"use_backoff": 1})",
                               R"({"fst_type": 4})"}) {
    // Accepts any exception type, as the accessors choose it. Numbers are not converted: 1 is no
    // boolean, and 4 is refused as a type although the enum has that value.
    EXPECT_ANY_THROW(Read(topology)) << topology;
  }
  // The setting refused above is accepted once a label, here 9, is supplied.
  EXPECT_TRUE(Read(R"({"add_unk_token": true})", 9).mAddUnkToken);
}

}  // namespace
