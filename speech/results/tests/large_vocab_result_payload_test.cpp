/*
 * Fixes what a result payload and its tokens and hypotheses contain before anything fills them,
 * and the small rules other code builds on: which index identifies a result, how dump names are
 * told apart, how a word id becomes text and how tokens of a bin are ordered. Each test builds its
 * own objects and shares no state with the others. Defaults are checked field by field, because an
 * unset pointer or optional is how a payload says that a value has not been computed.
 */
#include "ravix/results/large_vocab_result_payload.h"

#include <gtest/gtest.h>

#include <fst/symbol-table.h>

#include <boost/make_shared.hpp>
#include <stdexcept>

namespace ravix {
namespace {

TEST(LargeVocabResultPayloadTest, AFreshPayloadHoldsNothingYet) {
  const LargeVocabResultPayload payload;
  EXPECT_FALSE(payload.lattice);
  EXPECT_FALSE(payload.confusionNetwork);
  EXPECT_FALSE(payload.nbest);
  EXPECT_FALSE(payload.nbestTokenLists);
  EXPECT_FALSE(payload.framePosteriors);
  EXPECT_FALSE(payload.mTrellis);
  EXPECT_FALSE(payload.mOnlineDet);
  EXPECT_FALSE(payload.subwordsByWordId);
  EXPECT_FALSE(payload.heldHypothesis);
  EXPECT_FALSE(payload.taggedValue);
  EXPECT_FALSE(payload.stageOneAudioLengthSamples);
  EXPECT_FALSE(payload.reservedOptional);
  EXPECT_FALSE(payload.namedStringsText);
  EXPECT_TRUE(payload.bestPathLabels.empty());
  EXPECT_TRUE(payload.creatorPairs.empty());
  EXPECT_TRUE(payload.creatorMaskA.empty());
  EXPECT_TRUE(payload.creatorMaskB.empty());
  EXPECT_TRUE(payload.utteranceMetrics.empty());
  EXPECT_TRUE(payload.namedStrings.empty());
  // 1.0 is the standard default of an unordered map; the check fails if a constructor sets another
  // load factor.
  EXPECT_FLOAT_EQ(payload.utteranceMetrics.max_load_factor(), 1.0f);
  EXPECT_FLOAT_EQ(payload.namedStrings.max_load_factor(), 1.0f);
  // An empty Kaldi matrix owns no memory, so its data pointer is null as well as its row count
  // zero.
  for (const auto& matrix : payload.embeddingMatrices) {
    EXPECT_EQ(matrix.NumRows(), 0);
    EXPECT_EQ(matrix.Data(), nullptr);
  }
  // A result counts as a preview until its type is set, so code that makes a final result has to
  // say so.
  EXPECT_EQ(payload.resultType, ASR_PREVIEW);
  EXPECT_FALSE(payload.wordAligned);
}

TEST(LargeVocabResultPayloadTest, TheResultIndexTellsResultsApartWhereTheBaseUsesTheUtterance) {
  ResultPayload base;
  base.utteranceIndex = 4;
  base.numAudioFramesCurrentUtterance = 120;
  base.numFramesDecodedCurrentUtterance = 118;
  base.lastFrameIndex = 519;
  EXPECT_EQ(base.resultIndexValue(), 4u);

  const LargeVocabResultPayload result(base, true, ASR_SPECULATIVE, 7, 2);
  // Called through the base type on purpose: the answer 7 instead of 4 shows that the call is
  // dispatched to the derived class, as code holding only a ResultPayload needs.
  const ResultPayload& asBase = result;
  EXPECT_EQ(asBase.resultIndexValue(), 7u);
  EXPECT_EQ(result.utteranceIndex, 4u);
  EXPECT_EQ(result.numAudioFramesCurrentUtterance, 120u);
  EXPECT_EQ(result.numFramesDecodedCurrentUtterance, 118u);
  EXPECT_EQ(result.lastFrameIndex, 519u);
  EXPECT_TRUE(result.resultFlag);
  EXPECT_EQ(result.resultType, ASR_SPECULATIVE);
  EXPECT_EQ(result.previewIndex, 2u);
  EXPECT_FALSE(result.stageOneAudioLengthSamples);
  EXPECT_FLOAT_EQ(result.utteranceMetrics.max_load_factor(), 1.0f);

  // The last argument is optional. Given, it fills the audio length; left out, as for the result
  // above, the optional stays empty and does not become 0.
  const LargeVocabResultPayload rebuilt(base, false, ASR_FINISHED, 0, 0, 16000);
  ASSERT_TRUE(rebuilt.stageOneAudioLengthSamples);
  EXPECT_EQ(*rebuilt.stageOneAudioLengthSamples, 16000u);
}

TEST(LargeVocabResultPayloadTest, OnlySpeculativeResultsHaveASuffix) {
  const struct {
    AsrResultType type;
    uint64_t index;
    const char* suffix;
  } cases[] = {{ASR_FINISHED, 3, ""}, {ASR_PREVIEW, 3, ""}, {ASR_SPECULATIVE, 3, "_speculative3"},
               {ASR_SPECULATIVE, 0, "_speculative0"}};
  // Index 0 gets a suffix too, so the first speculative result does not share a name with the
  // finished one. For the other types the index has no effect.
  for (const auto& c : cases) {
    LargeVocabResultPayload payload;
    payload.resultType = c.type;
    payload.resultIndex = c.index;
    EXPECT_EQ(speculativeSuffix(payload), c.suffix) << c.type;
  }
}

TEST(LargeVocabResultPayloadTest, TokenTextsComeFromTheSymbolTableOrAreTheDecimalId) {
  // Only ids 0 and 5 are present, which leaves 7 as an id the table does not know.
  auto words = std::make_shared<fst::SymbolTable>("words");
  words->AddSymbol("<eps>", 0);
  words->AddSymbol("hello", 5);
  const ID2TokenMap named(words);
  EXPECT_EQ(lookupTokenText(named, 5), ID2TokenMap::Token("hello", 0));
  try {
    lookupTokenText(named, 7);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    // The text ends with the table's own name, the "words" given to its constructor above.
    EXPECT_STREQ(error.what(), "Unrecognized ID '7' cannot be converted to a token using symbol table (words)");
  }
  // Without a table no id can be unknown: each is shown as its decimal number and nothing is
  // thrown.
  const ID2TokenMap bare;
  EXPECT_EQ(lookupTokenText(bare, 42), ID2TokenMap::Token("42", 0));
}

TEST(LargeVocabResultPayloadTest, HypothesesStartWithTheirPosteriorAsConfidence) {
  ResultToken token;
  // A new token has a marker in place of an arc id, so a token not yet tied to an arc can be
  // recognised.
  EXPECT_EQ(token.arcId, ResultToken::kUnassignedArcId);
  token.tokenId = 3;
  const Hypothesis hypothesis({token}, 0.25f);
  EXPECT_FLOAT_EQ(hypothesis.posterior, 0.25f);
  // The posterior serves as the confidence until something better is computed; the further scores
  // stay unset and so can be told from a real score of 0.
  EXPECT_FLOAT_EQ(hypothesis.confidence, 0.25f);
  EXPECT_EQ(hypothesis.index, 0u);
  EXPECT_FALSE(hypothesis.confidenceStable || hypothesis.confidenceV2 || hypothesis.directedness ||
               hypothesis.directednessStable || hypothesis.directednessBinning);
  ASSERT_EQ(hypothesis.tokens.size(), 1u);
  EXPECT_EQ(hypothesis.tokens[0].tokenId, 3);
}

TEST(LargeVocabResultPayloadTest, TokensOfABinSortByPosteriorThenWordId) {
  auto make = [](int32_t id, float negLog) {
    ResultToken token;
    token.tokenId = id;
    token.negLogPosterior = negLog;
    return token;
  };
  // Order runs by ascending negative log, which is descending posterior. Words 9 and 4 tie at 0.5,
  // so 4 goes first. std::sort does not keep the order of equal elements, so without the id as
  // second key their order would not be fixed. Only negLogPosterior is set here, not posterior.
  std::vector<ResultToken> bin{make(9, 0.5f), make(2, 1.0f), make(4, 0.5f), make(1, 2.0f)};
  std::sort(bin.begin(), bin.end(), tokenOrder);
  std::vector<int32_t> order;
  for (const auto& token : bin) order.push_back(token.tokenId);
  EXPECT_EQ(order, (std::vector<int32_t>{4, 9, 2, 1}));
}

}  // namespace
}  // namespace ravix
