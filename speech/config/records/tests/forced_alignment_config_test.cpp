/*
 * Tests the forced-alignment settings reader on JSON files written to a temporary folder, and the
 * way ConfigSet reaches the same reader through a parameter that names the file. The fixture's
 * write() puts the required header in front of each test's body, so a test states just the keys it
 * is about. Expected paths are built from the folder because relative model paths resolve against
 * the place of the file.
 */
#include "ravix/config/forced_alignment_config.h"

#include "ravix/config/config_set.h"
#include "ravix/system/json_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "port/testing/temp_root.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/json.h"

namespace ravix {
namespace {

using test_support::ThrownText;

const std::string kHeader = R"("object_type_name": "forced_alignment_config", "object_type_version": 1)";
// One path is relative and the other absolute, so a single document covers both the resolved and
// the untouched case.
const std::string kModels = R"("phoneme_model_filepath": "hc.fst", "phoneme_symbol_table_filepath": "/abs/phones.txt")";

class ForcedAlignmentConfigTest : public ::testing::Test {
 protected:
  std::string write(const std::string& body) {
    const std::string path = root_.path() + "/fa.json";
    // The separator is left out for an empty body, as a trailing comma would be invalid JSON. The
    // stream is a temporary that closes at the end of the statement, so the file is complete
    // before the path is returned.
    std::ofstream(path) << "{" << kHeader << (body.empty() ? "" : ", ") << body << "}";
    return path;
  }
  port::testing::TempRoot root_;
};

TEST_F(ForcedAlignmentConfigTest, DefaultsAndPathsResolvedAgainstTheFilesFolder) {
  const ForcedAlignmentConfig config = readForcedAlignmentConfig(write(kModels));
  EXPECT_TRUE(config.enabled);
  EXPECT_TRUE(config.timeReduced);
  EXPECT_FALSE(config.updatePhonemes);
  EXPECT_EQ(config.phonemeModelFilepath, root_.path() + "/hc.fst");
  EXPECT_EQ(config.phonemeSymbolTableFilepath, "/abs/phones.txt");
  EXPECT_EQ(config.decoderType, 0);
  // These three are optional and must stay unset rather than hold a number, so a caller can tell
  // "not configured" from a configured value.
  EXPECT_FALSE(config.beamWidth || config.beamDelta || config.maxActive);
  EXPECT_EQ(config.timeAlignmentOffsetMs, 0);
  EXPECT_EQ(config.lastTokenEndTimeAlignmentOffsetMs, 0);
}

TEST_F(ForcedAlignmentConfigTest, EveryKeyIsRead) {
  // The values differ from the defaults, so a key that was ignored would show: time_reduced is
  // false here and true by default.
  const ForcedAlignmentConfig config = readForcedAlignmentConfig(
      write(kModels + R"(, "decoder_type": "kaldi-lattice", "beam_width": 12.5, "beam_delta": 0.25,
          "max_active": 500, "time_alignment_offset_ms": 20, "last_token_end_time_alignment_offset_ms": 30,
          "time_reduced": false, "update_phonemes": true)"));
  EXPECT_EQ(config.decoderType, 1);
  // value_or(0) turns an unset optional into a failed comparison instead of an access to an empty
  // one.
  EXPECT_EQ(config.beamWidth.value_or(0), 12.5);
  EXPECT_EQ(config.beamDelta.value_or(0), 0.25);
  EXPECT_EQ(config.maxActive.value_or(0), 500);
  EXPECT_EQ(config.timeAlignmentOffsetMs, 20);
  EXPECT_EQ(config.lastTokenEndTimeAlignmentOffsetMs, 30);
  EXPECT_FALSE(config.timeReduced);
  EXPECT_TRUE(config.updatePhonemes);
}

TEST_F(ForcedAlignmentConfigTest, TheLastTokenOffsetDefaultsToTheTimeOffset) {
  // Only the general offset is given, and the last token's must follow it to -15 instead of
  // staying at 0. Negative offsets are legal.
  const auto config = readForcedAlignmentConfig(write(kModels + R"(, "time_alignment_offset_ms": -15)"));
  EXPECT_EQ(config.lastTokenEndTimeAlignmentOffsetMs, -15);
}

TEST_F(ForcedAlignmentConfigTest, NoPathIsNotEnabledAndAMissingFileFails) {
  // An empty path means the feature is not configured and is no error, whereas a path that names
  // no file throws.
  EXPECT_FALSE(readForcedAlignmentConfig("").enabled);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { readForcedAlignmentConfig(root_.path() + "/none.json"); }),
            "Config file defines the file path, but it does not exist in the model. The file path is: " + root_.path() +
                "/none.json");
}

TEST_F(ForcedAlignmentConfigTest, EveryProblemIsReportedTogether) {
  // Four keys have unusable values and both model paths are absent, which makes six problems for
  // one exception. 9999999999 is valid JSON but lies beyond the range of a 32-bit integer.
  const std::string path =
      write(R"("decoder_type": "viterbi", "max_active": 9999999999, "time_reduced": "yes", "beam_width": "wide")");
  try {
    readForcedAlignmentConfig(path);
    FAIL() << "nothing thrown";
  } catch (const ConfigParseException& e) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& error : e.errors()) {
      // A failed ASSERT returns from the test at once, so front() is never called on an empty
      // path.
      ASSERT_EQ(error.keyPath.size(), 1u);
      EXPECT_EQ(error.keyPath.front().name, "forced_alignment_config");
      found.emplace_back(error.key, error.message);
    }
    // This guards the fixed index 4 used below.
    ASSERT_EQ(found.size(), 6u);
    // The order is part of the expectation. The max_active message is copied from the result, so
    // its wording is left open and only the offending number is looked for afterwards.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"phoneme_model_filepath", "phoneme_model_filepath is missing."},
        {"phoneme_symbol_table_filepath", "phoneme_symbol_table_filepath is missing."},
        {"decoder_type", "decoder_type is not a valid value: viterbi"},
        {"beam_width", "Invalid value: \"wide\""},
        {"max_active", found[4].second},
        {"time_reduced", "Invalid value: \"yes\""},
    };
    EXPECT_EQ(found, expected);
    EXPECT_NE(found[4].second.find("9999999999"), std::string::npos) << found[4].second;
  }
}

TEST_F(ForcedAlignmentConfigTest, AnotherObjectTypeIsRefused) {
  const std::string path = root_.path() + "/other.json";
  // The version is the accepted one, and the error has to name the object type that was wanted.
  std::ofstream(path) << R"({"object_type_name": "decoder_config", "object_type_version": 1})";
  EXPECT_NE(ThrownText<std::runtime_error>([&] { readForcedAlignmentConfig(path); }).find("forced_alignment_config"),
            std::string::npos);
}

TEST_F(ForcedAlignmentConfigTest, TheConfigurationSetReadsTheFileItNames) {
  ConfigSet set(root_.path());
  set.registerSchema();
  // With nothing configured the set answers with disabled settings and does not throw.
  EXPECT_FALSE(set.getForcedAlignmentConfig().enabled);
  write(kModels + R"(, "update_phonemes": true)");
  std::string name = "search.forced_alignment.config_filepath";
  // The value is parsed as JSON text, so a string needs its own quotes inside the literal.
  std::string value = "\"fa.json\"";
  set.setParamFromText(name, value, false, root_.path());
  const ForcedAlignmentConfig config = set.getForcedAlignmentConfig();
  EXPECT_TRUE(config.enabled);
  // update_phonemes is false by default, so true proves that the file was read.
  EXPECT_TRUE(config.updatePhonemes);
  EXPECT_EQ(config.phonemeModelFilepath, root_.path() + "/hc.fst");
}

}  // namespace
}  // namespace ravix
