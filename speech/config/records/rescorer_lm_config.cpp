/*
 * Gathers the FST files a configured model needs by walking its nested records: wrappers hand the
 * caller's list down, and the records that own files append to it. Nothing is cleared or
 * deduplicated, so a file used by two sub-models is listed twice. A null nested model ends the
 * walk without an error.
 */
#include "ravix/config/rescorer_lm_config.h"

namespace ravix {

namespace {

// The n-gram FST format a cost model's "ravix-ngram-g" file is loaded as.
constexpr const char* kNgramFstType = "ravix-const-ngram-fst";

// A model of another type adds nothing, so its path never reaches the list.
void addNgramFst(const std::string& type, const std::string& path, FstFileList& files) {
  if (type == "ravix-ngram-g") files.emplace_back(kNgramFstType, path);
}

// A null nested model counts as word-level.
bool nestedIsSubword(const RescorerLmConfigPtr& nested) { return nested && nested->isSubwordRescorer(); }

void nestedFiles(const RescorerLmConfigPtr& nested, FstFileList& files) {
  if (nested) nested->collectFstFiles(files);
}

}  // namespace

UnkModelConfig::~UnkModelConfig() = default;

MatcherConfig::~MatcherConfig() = default;
// Matchers that don't override this, such as the hash-quantised one, report no files.
void MatcherConfig::collectFstFiles(FstFileList&) const {}

void FstMatcherConfig::collectFstFiles(FstFileList& files) const {
  // A non-empty name wins even when a path is also set.
  if (fstName.empty()) files.emplace_back(fstType, fstFilePath);
}

void SubwordMatcherConfig::collectFstFiles(FstFileList& files) const {
  if (fstName.empty()) files.emplace_back(fstType, fstFilePath);
}

RescorerLmConfig::~RescorerLmConfig() = default;
bool RescorerLmConfig::isSubwordRescorer() const { return false; }
void RescorerLmConfig::collectFstFiles(FstFileList&) const {}

void CostConditionedLmConfig::collectFstFiles(FstFileList& files) const {
  addNgramFst(bigLmType, bigLmFilePath, files);
}

void CostSubtractionLmConfig::collectFstFiles(FstFileList& files) const {
  addNgramFst(bigLmType, bigLmFilePath, files);
  addNgramFst(smallLmType, smallLmFilePath, files);
}

void MultiLmConfig::collectFstFiles(FstFileList& files) const {
  for (const RescorerLmConfigPtr& sub : subLms) nestedFiles(sub, files);
}

// The pairs index tokenKeys, which follows the declaration order of the token sets: {2, 3} joins
// no_rescore_start with no_rescore_end. Reordering the keys means changing the pairs too; entries
// 0, 1 and 8 are unpaired.
SpecialTokensHandlingLmConfig::SpecialTokensHandlingLmConfig()
    : tokenKeys{"utterance_start",    "utterance_end", "no_rescore_start", "no_rescore_end",     "ignore_score_start",
                "ignore_score_end",   "rescore_start", "rescore_end",      "skip_rescore_tokens"},
      pairedSets{{2, 3}, {4, 5}, {6, 7}} {
  for (TokenSet* set : {&utteranceStartTokens, &utteranceEndTokens, &noRescoreStartTokens, &noRescoreEndTokens,
                        &ignoreScoreStartTokens, &ignoreScoreEndTokens, &rescoreStartTokens, &rescoreEndTokens,
                        &skipRescoreTokens}) {
    set->max_load_factor(1.0f);
  }
}
bool SpecialTokensHandlingLmConfig::isSubwordRescorer() const { return nestedIsSubword(nestedLm); }
void SpecialTokensHandlingLmConfig::collectFstFiles(FstFileList& files) const { nestedFiles(nestedLm, files); }

void GenericFstLmConfig::collectFstFiles(FstFileList& files) const {
  if (matcher) matcher->collectFstFiles(files);
}

bool CacheLmConfig::isSubwordRescorer() const { return nestedIsSubword(nestedLm); }
void CacheLmConfig::collectFstFiles(FstFileList& files) const { nestedFiles(nestedLm, files); }

bool CustomVocabLmConfig::isSubwordRescorer() const { return nestedIsSubword(nestedLm); }
void CustomVocabLmConfig::collectFstFiles(FstFileList& files) const { nestedFiles(nestedLm, files); }

// Only the files are forwarded: isSubwordRescorer keeps the base answer, false, even when the
// nested model is a subword one.
void WordToSubwordLmConfig::collectFstFiles(FstFileList& files) const { nestedFiles(nestedLm, files); }

}  // namespace ravix
