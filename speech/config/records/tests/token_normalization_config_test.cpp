/*
 * Pins which settings the TokenNormalizationConfig constructor takes and the exact text it throws
 * for the others. Accepted values are checked through the public fields, refused ones through a
 * table of messages.
 */
#include "ravix/config/token_normalization_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ravix::TokenNormalizationConfig;

TEST(TokenNormalizationConfigTest, ValidSettings) {
  const TokenNormalizationConfig lower(1, "NFKD");
  EXPECT_TRUE(lower.removeCasing);
  EXPECT_EQ(lower.normalizationForm, TokenNormalizationConfig::NFKD);
  EXPECT_EQ(TokenNormalizationConfig(0, "NFD").normalizationForm, TokenNormalizationConfig::NFD);
  const TokenNormalizationConfig defaults;
  EXPECT_FALSE(defaults.removeCasing);
  EXPECT_EQ(defaults.normalizationForm, TokenNormalizationConfig::NONE);
}

TEST(TokenNormalizationConfigTest, RefusedSettings) {
  // The messages are compared character for character, so any edit to the constructor's text has
  // to be repeated here.
  const std::string casing =
      " is not valid!Remove casing should be either 0 or 1, 1 means lower case word, 0 means keep the wordunchanged.";
  const std::string form =
      " is not valid!Normalization Mode should be NFD or NFKD if remove diacritics is required. Otherwise, "
      "normalization mode should be set to empty";
  const struct {
    int32_t casing;
    std::string name, message;
  } cases[] = {
      {2, "NFD", "The value: 2" + casing},
      {-1, "NONE", "The value: -1" + casing},
      {0, "nfd", "The value: nfd" + form},
      {0, "", "The value: " + form},
      {1, "NFC", "The value: NFC" + form},
  };
  for (const auto& c : cases) {
    try {
      TokenNormalizationConfig(c.casing, c.name);
      // ADD_FAILURE does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << c.casing << " " << c.name << " accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

}  // namespace
