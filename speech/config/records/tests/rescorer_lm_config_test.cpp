/*
 * Checks which FST files the rescoring language model configurations report and whether they count
 * as subword rescorers. collectFstFiles appends (type, path) pairs to a list passed in by the
 * caller, so one list can gather several models and its order is the order of the calls. Wrapper
 * models hold a nested configuration and pass both questions on to it, with one exception tested
 * below. The helpers build the leaf configurations by setting fields directly.
 */
#include "ravix/config/rescorer_lm_config.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

namespace ravix {
namespace {

boost::shared_ptr<CostConditionedLmConfig> ngram(const std::string& type, const std::string& path) {
  auto config = boost::make_shared<CostConditionedLmConfig>();
  config->bigLmType = type;
  config->bigLmFilePath = path;
  return config;
}

// The matcher is taken by value and moved into the configuration, so a caller that keeps its
// pointer shares the matcher with it.
boost::shared_ptr<GenericFstLmConfig> genericFst(boost::shared_ptr<const MatcherConfig> matcher, bool subword) {
  auto config = boost::make_shared<GenericFstLmConfig>();
  config->matcher = std::move(matcher);
  config->subwordRescorer = subword;
  return config;
}

TEST(RescorerLmConfig, CostModelsNameOnlyTheirNgramFsts) {
  // Of the four files named here, two are expected: those of type "ravix-ngram-g", listed under
  // "ravix-const-ngram-fst". The hash-based models add nothing, and in the subtraction model the
  // two sides are judged separately, so its small model is listed without its big one.
  FstFileList files;
  ngram("ravix-ngram-g", "/m/big.fst")->collectFstFiles(files);
  ngram("hash-quant-ngram", "/m/big.hq")->collectFstFiles(files);
  CostSubtractionLmConfig subtraction;
  subtraction.bigLmType = "dash-hash-ngram";
  subtraction.bigLmFilePath = "/m/big.dash";
  subtraction.smallLmType = "ravix-ngram-g";
  subtraction.smallLmFilePath = "/m/small.fst";
  subtraction.collectFstFiles(files);
  const FstFileList expected{{"ravix-const-ngram-fst", "/m/big.fst"}, {"ravix-const-ngram-fst", "/m/small.fst"}};
  EXPECT_EQ(files, expected);
  EXPECT_EQ(subtraction.getType(), RescorerLmConfig::COST_SUBTRACTION);
}

TEST(RescorerLmConfig, NamedFstsAddNoFile) {
  auto byName = boost::make_shared<FstMatcherConfig>();
  // A matcher that refers to its FST by name has no path to report.
  byName->fstName = "g";
  byName->fstType = "open-fst";
  auto byFile = boost::make_shared<FstMatcherConfig>();
  byFile->fstType = "open-fst";
  byFile->fstFilePath = "/m/g.fst";
  FstFileList files;
  genericFst(byName, false)->collectFstFiles(files);
  genericFst(byFile, false)->collectFstFiles(files);
  EXPECT_EQ(files, (FstFileList{{"open-fst", "/m/g.fst"}}));
}

TEST(RescorerLmConfig, WrappersForwardToTheirNestedModel) {
  auto matcher = boost::make_shared<SubwordMatcherConfig>();
  matcher->fstType = "open-fst";
  matcher->fstFilePath = "/m/sub.fst";
  const RescorerLmConfigPtr subword = genericFst(matcher, true);

  // The chain is multi, custom vocabulary, cache, generic FST. Both the file and the subword
  // answer have to travel up through all of it.
  auto cache = boost::make_shared<CacheLmConfig>();
  cache->nestedLm = subword;
  auto custom = boost::make_shared<CustomVocabLmConfig>();
  custom->nestedLm = cache;
  auto multi = boost::make_shared<MultiLmConfig>();
  multi->subLms = {ngram("ravix-ngram-g", "/m/big.fst"), custom};
  // The flag is a field of its own, set here by hand next to the list.
  multi->anySubwordRescorer = true;

  EXPECT_TRUE(cache->isSubwordRescorer());
  EXPECT_TRUE(custom->isSubwordRescorer());
  EXPECT_TRUE(multi->isSubwordRescorer());
  FstFileList files;
  multi->collectFstFiles(files);
  EXPECT_EQ(files, (FstFileList{{"ravix-const-ngram-fst", "/m/big.fst"}, {"open-fst", "/m/sub.fst"}}));
  // A word-to-subword model forwards its files but is no subword rescorer.
  WordToSubwordLmConfig toSubword;
  // The nested model does answer true, so the false below is this wrapper's own answer.
  toSubword.nestedLm = subword;
  EXPECT_FALSE(toSubword.isSubwordRescorer());
  FstFileList nested;
  toSubword.collectFstFiles(nested);
  EXPECT_EQ(nested.size(), 1u);
}

TEST(RescorerLmConfig, SpecialTokensDefaults) {
  SpecialTokensHandlingLmConfig config;
  // Keys are checked by position, so reordering the array breaks this test even if the same keys
  // remain.
  EXPECT_EQ(config.tokenKeys[2], "no_rescore_start");
  EXPECT_EQ(config.tokenKeys[8], "skip_rescore_tokens");
  EXPECT_EQ(config.pairedSets.size(), 3u);
  EXPECT_EQ(config.pairedSets[2], (std::pair<uint8_t, uint8_t>{6, 7}));
  EXPECT_TRUE(config.rescoringOnByDefault);
  EXPECT_EQ(config.version, 1);
  EXPECT_FALSE(config.isSubwordRescorer());
}

}  // namespace
}  // namespace ravix
