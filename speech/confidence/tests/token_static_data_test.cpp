/*
 * Checks how static confidence files are read, by writing small files into a temporary root and
 * then querying the table or comparing the error text. A file starts with a header record giving
 * its type and version, followed by one JSON record per line for a token. The fixture writes the
 * text and strips the file-specific error prefix, so the cases can state just the fault.
 */
#include "ravix/confidence/token_static_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "port/testing/temp_root.h"

namespace ravix {
namespace {

using ::testing::HasSubstr;

// A valid header, put in front of each case that is meant to get as far as the token records.
const std::string kHeader = R"({"object_type_name": "AsrConfidenceStaticData", "object_type_version": 1})";

class TokenStaticDataTest : public ::testing::Test {
 protected:
  // Uses the same path every time, so a text has to be read before the next one is written.
  std::string write(const std::string& text) {
    root_.writeFile("/data.jsonl", text);
    return root_.at("/data.jsonl");
  }
  // Returns the message without its prefix, or "no error" if reading succeeds. The prefix is
  // checked here for each bad file.
  std::string errorOf(const std::string& text) {
    const std::string path = write(text);
    try {
      TokenStaticDataDeserializer().deserialize(path);
    } catch (const std::runtime_error& e) {
      const std::string prefix = "An error occurred while reading '" + path + "': ";
      const std::string what = e.what();
      EXPECT_EQ(what.compare(0, prefix.size(), prefix), 0) << what;
      return what.substr(prefix.size());
    }
    return "no error";
  }

  port::testing::TempRoot root_;
};

TEST_F(TokenStaticDataTest, ReadsRecordsAndLaterRecordsOverwriteTheirKeys) {
  // The literal begins with a line break that ends the header line, and holds a blank line that
  // the reader must skip.
  const auto table = TokenStaticDataDeserializer().deserialize(write(kHeader + R"(
{"tok": 7, "wer": 0.5, "wef": 3, "extra": "ignored"}

{"tok": 7, "wer": 0.25}
{"tok": 8, "wer": 0, "cor": 97.5, "nphone": 70000}
)"));
  // Overwriting works per field: the second record for 7 changes the rate from 0.5 to 0.25 but
  // leaves the frequency of 3 from the first.
  EXPECT_EQ(table->wordErrRate(7), 0.25);
  EXPECT_EQ(table->wordErrFreqAsDouble(7), 3);
  // -1 marks a value that was not given, which keeps it apart from the stored 0 of token 8.
  EXPECT_EQ(table->percentCorrect(7), -1);
  EXPECT_EQ(table->wordErrRate(8), 0);
  EXPECT_EQ(table->percentCorrect(8), 97.5);
  // The count wraps: 70000 - 65536 = 4464.
  EXPECT_EQ(table->phonemeCountAsDouble(8), 4464);  // 70000 in 16 bits
  EXPECT_EQ(table->phonemeCountAsDouble(9), -1);

  // A header without records is a valid file and gives empty maps.
  const auto empty = TokenStaticDataDeserializer().deserialize(write(kHeader + "\n"));
  EXPECT_TRUE(empty->mWordErrRate.empty() && empty->mPercentCorrect.empty() && empty->mWordErrFreq.empty() &&
              empty->mPhonemeCount.empty());
  EXPECT_EQ(empty->wordErrRate(1), -1);
}

TEST_F(TokenStaticDataTest, BadFilesNameTheirFault) {
  // Most texts have one fault each, so the reported message can be tied to it. The count of 40000
  // wraps to 40000 - 65536 = -25536 and is then refused as negative.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"object_type_version": 1})",
       "File format type not specified. Expected an AsrConfidenceStaticData record as first line of the confidence "
       "static data file."},
      {R"({"object_type_name": "Other", "object_type_version": 1})",
       "Unknown confidence static data file format type Other. Expected AsrConfidenceStaticData"},
      {R"({"object_type_name": "AsrConfidenceStaticData"})", "The JSON field object_type_version is required"},
      {R"({"object_type_name": "AsrConfidenceStaticData", "object_type_version": 2})",
       "AsrConfidenceStaticData version 2 not supported."},
      {kHeader + "\n{\"wer\": 1}", "Confidence token record missing token ID ('tok') field tok"},
      {kHeader + "\n{\"tok\": -4}",
       "Token IDs cannot be negative in confidence static data file. Found negative tid -4"},
      {kHeader + "\n{\"tok\": 1, \"wer\": -0.5}", "Static token double cannot be negative: -0.5"},
      {kHeader + "\n{\"tok\": 1, \"cor\": -2}", "Static token double cannot be negative: -2"},
      {kHeader + "\n{\"tok\": 1, \"wer\": inf}", "Static token double cannot be inf: inf"},
      {kHeader + "\n{\"tok\": 1, \"cor\": -inf}", "Static token double cannot be inf: -inf"},
      {kHeader + "\n{\"tok\": 1, \"wef\": -3}", "Static token int cannot be negative: -3"},
      {kHeader + "\n{\"tok\": 1, \"nphone\": 40000}", "Static token int cannot be negative: -25536"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.text), c.error) << c.text;
  // The record is cut off in the middle, and only the stable part of the parser's message is
  // compared.
  EXPECT_THAT(errorOf(kHeader + "\n{\"tok\": 1, \"wer\": "), HasSubstr("Error while parsing JSON string"));
  EXPECT_NE(errorOf(""), "no error");
  EXPECT_THROW(TokenStaticDataDeserializer().deserialize(root_.at("/absent.jsonl")), std::runtime_error);
}

}  // namespace
}  // namespace ravix
