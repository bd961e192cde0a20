/*
 * Tests a wrapper that lets a language model with its own vocabulary be scored with the search's
 * labels. A search label is turned into its text, looked up in the model's table and scored by the
 * nested model; a word the model lacks is scored as the unknown word plus a penalty. Results carry
 * the search's labels again. The nested model is a small acceptor whose arc costs are known, so
 * expected values can be worked out by hand.
 */
#include "ravix/decoder/custom_vocab_lm.h"

#include <fst/symbol-table.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>

#include "fst_acceptor_lm.h"
#include "lm_test_fsts.h"
#include "ravix/decoder/lm_arc_types.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::FstAcceptorLm;
using test_support::ThrownText;

// The penalty for scale 0.5, since the unknown-word model adds -log(scale) to the cost.
const float kLn2 = std::log(2.0f);

std::shared_ptr<fst::SymbolTable> table(const std::vector<std::pair<std::string, int64_t>>& entries) {
  auto symbols = std::make_shared<fst::SymbolTable>();
  for (const auto& entry : entries) symbols->AddSymbol(entry.first, entry.second);
  return symbols;
}

// The model's vocabulary: <eps> 0, <unk> 1, hello 2, world 3; the search's:
// hello 7, world 8, there 9 (not in the model).
// Model: 0 -hello/1-> 1, 0 -<unk>/5-> 0, 1 -world/2-> 0, 1 -<unk>/6-> 1.
const char* kModel = "0 1 2 1\n0 0 1 5\n1 0 3 2\n1 1 1 6\n0 0.5\n1 1.5\n";

// Answers batches with one transition too few.
class ShortBatchLm : public FstAcceptorLm {
 public:
  using FstAcceptorLm::FstAcceptorLm;
  BatchQueryResult batchQuery(const BatchQuery& batch) {
    BatchQueryResult result = FstAcceptorLm::batchQuery(batch);
    // Needs a batch with at least one word, as popping from an empty vector is undefined.
    result.transitionResults.pop_back();
    return result;
  }
};

class CustomVocabLmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The nested model is built from this FST, so it has to be compiled first.
    fst_ = fsts_.compile("model", kModel);
    nested_ = test_support::makeFstAcceptorLm(fst_, std::make_shared<FstAcceptorLm::Counts>());
  }
  VocabConverter converter(float scale = 0.5f) {
    return VocabConverter(modelWords_, boost::make_shared<const ConstScaleUnkModel>(scale), "<unk>");
  }
  std::unique_ptr<CustomVocabLm> custom(boost::shared_ptr<LanguageModel> nested) {
    return std::make_unique<CustomVocabLm>(std::move(nested), converter(), searchWords_);
  }

  test_support::CompiledFsts fsts_;
  std::shared_ptr<const fst::StdVectorFst> fst_;
  boost::shared_ptr<LanguageModel> nested_;
  std::shared_ptr<fst::SymbolTable> modelWords_ = table({{"<eps>", 0}, {"<unk>", 1}, {"hello", 2}, {"world", 3}});
  std::shared_ptr<fst::SymbolTable> searchWords_ = table({{"<eps>", 0}, {"hello", 7}, {"world", 8}, {"there", 9}});
};

TEST_F(CustomVocabLmTest, KnownWordsScoreAsTheModelAndUnknownOnesAsItsUnknownWord) {
  auto lm = makeCustomVocabLanguageModel(custom(nested_));
  EXPECT_EQ(lm->name(), "Custom-vocab-lm");
  lm->setCurrentState(lm->start());
  const rescore::Transition hello = lm->transition(7);
  EXPECT_FLOAT_EQ(hello.cost, 1.0f);
  EXPECT_EQ(hello.nextState, 1);
  EXPECT_EQ(hello.label, 7);
  // Asking for a transition does not move the current state, so the next word is also scored from
  // state 0.
  EXPECT_EQ(lm->currentState(), 0);
  const rescore::Transition there = lm->transition(9);
  // "there" takes the unknown-word loop at state 0, which costs 5, plus log 2 for the scale of
  // 0.5. It stays in state 0 and keeps search label 9.
  EXPECT_FLOAT_EQ(there.cost, 5.0f + kLn2);
  EXPECT_EQ(there.nextState, 0);
  EXPECT_EQ(there.label, 9);
  EXPECT_FLOAT_EQ(lm->finalCost(1), 1.5f);
}

TEST_F(CustomVocabLmTest, BatchesKeepTheirOrderAndSearchLabels) {
  auto lm = makeCustomVocabLanguageModel(custom(nested_));
  const BatchQueryResult result = lm->query({{{0, {7, 9, 8}}, {1, {8, 9}}}, {0, 1}});
  ASSERT_EQ(result.transitionResults.size(), 5u);
  const std::vector<int32_t> labels{7, 9, 8, 8, 9};
  // The third value is infinite because world is known to the model but has no arc from state 0; a
  // known word does not fall back to the unknown arc. From state 1 the same word costs 2.
  const std::vector<float> costs{1.0f, 5.0f + kLn2, rescore::INFINITE_COST, 2.0f, 6.0f + kLn2};
  for (size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(result.transitionResults[i].label, labels[i]) << i;
    EXPECT_FLOAT_EQ(result.transitionResults[i].cost, costs[i]) << i;
  }
  EXPECT_EQ(result.finalCosts, (std::vector<float>{0.5f, 1.5f}));

  auto shortLm = makeLanguageModel(std::make_unique<ShortBatchLm>(fst_, std::make_shared<FstAcceptorLm::Counts>()));
  auto broken = custom(shortLm);
  // Two words go in and one result comes back, so the wrapper stops instead of pairing results
  // with the wrong words.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { broken->batchQuery({{{0, {7, 8}}}, {}}); }),
            "assertion \"staticModelCustomVocabWordPairs.size() == batchQueryResult.transitionResults.size()\" failed "
            "at decoder/custom_vocab_lm:66");
}

TEST_F(CustomVocabLmTest, ConverterMapsThroughTextsAndSharesItsCache) {
  const VocabConverter first = converter();
  const VocabConverter copy = first;
  EXPECT_EQ(first.convert(7, searchWords_.get()), 2);
  EXPECT_EQ(first.convert(9, searchWords_.get()), 1);
  auto unkText = table({{"<unk>", 4}});
  // The text of label 4 is the unknown token itself, which maps to the model's unknown label like
  // any other entry of its table.
  EXPECT_EQ(first.convert(4, unkText.get()), first.unkLabel());
  // The copy answers from the shared cache, whatever the table now says.
  auto renamed = table({{"world", 7}});
  // By the new table, 7 would be world and give 3. The cache goes by label and does not notice a
  // different table, so a converter and its copies must be used with one search vocabulary.
  EXPECT_EQ(copy.convert(7, renamed.get()), 2);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] {
              VocabConverter(table({{"hello", 2}}), boost::make_shared<const ConstScaleUnkModel>(0.5f), "<unk>");
            }),
            "Custom vocabulary must contain unk token \"<unk>\". at decoder/vocab_converter:33");
}

TEST_F(CustomVocabLmTest, ConfiguredConverterChecksItsParts) {
  auto unk = boost::make_shared<ConstScaleUnkModelConfig>();
  unk->unkToken = "<unk>";
  unk->scale = 0.25f;
  VocabularyConfig vocabulary;
  vocabulary.filePath = "/models/words.syms";
  std::string asked;
  const SymbolTableLoader load = [&](const std::string& path) -> std::shared_ptr<const fst::SymbolTable> {
    asked = path;
    return modelWords_;
  };
  const VocabConverter configured(vocabulary, unk, load);
  EXPECT_EQ(asked, "/models/words.syms");
  EXPECT_EQ(configured.unkLabel(), 1);
  // A scale of 0.25 adds -log(0.25) = log 4, so a cost of 1 becomes 1 + log 4.
  EXPECT_FLOAT_EQ(configured.unkModel().cost(1.0f), 1.0f + std::log(4.0f));
  // A null loader ends in the same assertion that guards the symbol table itself.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { VocabConverter(vocabulary, unk, nullptr); }),
            "assertion \"mSymbolTable != nullptr\" failed at decoder/vocab_converter:42");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { VocabConverter(vocabulary, nullptr, load); }),
            "assertion \"!!constScaleUnkModelConfig\" failed at decoder/vocab_converter:19");
}

TEST_F(CustomVocabLmTest, ConstScaleUnkModel) {
  EXPECT_FLOAT_EQ(ConstScaleUnkModel(1.0f).cost(3.0f), 3.0f);
  EXPECT_NEAR(ConstScaleUnkModel(0.5f).cost(0.0f), 0.6931f, 1e-4);
  // Zero is refused, since its negative log would be infinite.
  EXPECT_THROW(ConstScaleUnkModel(0.0f), std::invalid_argument);
  auto unk = boost::make_shared<ConstScaleUnkModelConfig>();
  unk->scale = 0.5f;
  EXPECT_TRUE(makeConstScaleUnkModel(unk));
  // A null configuration gives a null model instead of throwing; the converter's own check turns
  // that into an error, as tested above.
  EXPECT_FALSE(makeConstScaleUnkModel(nullptr));
}

TEST_F(CustomVocabLmTest, DescriptionsGoThroughACustomVocabularyChild) {
  auto lm = custom(nested_);
  fst::StateDescription description;
  lm->describeState(0, searchWords_.get(), &description, false);
  ASSERT_EQ(description.NumChildren(), 1u);
  // Arc types are compared by address, so the description must point to the shared instance and
  // not to an equal copy.
  EXPECT_EQ(description.GetChild(0).arcType, &CustomVocabLmSDAT::instance());
  EXPECT_EQ(CustomVocabLmSDAT::instance().separator(), "-CV-");
  std::vector<fst::StateDescription> targets;
  lm->describeTransition(0, nullptr, 9, 0, &targets, searchWords_.get());
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].GetChild(0).arcType, &CustomVocabLmSDAT::instance());
}

}  // namespace
}  // namespace ravix
