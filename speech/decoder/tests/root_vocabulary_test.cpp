// Root models with a vocabulary of their own: the replace matchers ask
// them in their labels, give the arcs back under the search's labels and
// correct unknown words' costs; the rescorer factory builds both root
// kinds with such a vocabulary.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <limits>

#include "fst_lm_fixture.h"
#include "ravix/decoder/deterministic_fst_lm.h"
#include "ravix/decoder/generic_fst_lm.h"
#include "ravix/decoder/lm_rescorer_factory.h"
#include "ravix/decoder/rescoring_replace_matcher.h"
#include "ravix/decoder/vocab_converter.h"
#include "ravix/util/recognition_context.h"
#include "srgs/smc_registry.h"

namespace ravix {
namespace {

using test_support::FstTools;

// Stands for a sentence the model cannot read, as opposed to one that is merely expensive.
const float kInf = std::numeric_limits<float>::infinity();
// An unknown word pays the model's <unk> cost minus the natural log of this scale, so 0.25 adds
// about 1.386.
constexpr float kUnkScale = 0.25f;

// Keys are given explicitly so that one text can have different labels in different tables, which
// is what these tests depend on.
std::shared_ptr<fst::SymbolTable> tableOf(const std::vector<std::pair<std::string, int64_t>>& entries) {
  auto table = std::make_shared<fst::SymbolTable>();
  for (const auto& [text, key] : entries) table->AddSymbol(text, key);
  return table;
}

template <class M>
float sentenceCost(GenericFstLm<M>& lm, const std::vector<int32_t>& words) {
  // The state is set before each transition because getTransition() starts from the current one. A
  // missing transition ends the sum at infinity; an empty sentence costs just the start state's
  // final cost.
  int32_t state = lm.getStart();
  float total = 0.0f;
  for (int32_t w : words) {
    lm.setState(state);
    const rescore::Transition t = lm.getTransition(w);
    if (t.nextState == rescore::NO_STATE_ID) return kInf;
    total += t.cost;
    state = t.nextState;
  }
  return total + lm.getFinal(state);
}

class RootVocabularyTest : public ::testing::Test {
 protected:
  // The model's words and the search's: the same texts under other labels,
  // and a search word ("zzz") the model does not know.
  std::shared_ptr<fst::SymbolTable> model_ = tableOf({{"<eps>", 0}, {"<unk>", 1}, {"hello", 2}, {"world", 3}});
  // No word has the same label as in model_, so a label passed on untranslated would give a wrong
  // cost or none. hello, for instance, is 7 here and 2 there.
  std::shared_ptr<fst::SymbolTable> search_ = tableOf({{"<eps>", 0}, {"world", 5}, {"hello", 7}, {"zzz", 9}});
  // Built from model_, so it has to stay declared after it.
  boost::shared_ptr<const VocabConverter> converter_ = boost::make_shared<const VocabConverter>(
      model_, boost::make_shared<const ConstScaleUnkModel>(kUnkScale), "<unk>");
  FstTools tools_;
};

TEST_F(RootVocabularyTest, HashQuantRootAnswersInTheSearchsLabels) {
  // From the start state hello (2) costs 0.5, world (3) costs 1 and <unk> (1) costs 2; state 1 is
  // final at no cost.
  const std::string path = tools_.compile("model", "0 1 2 2 0.5\n0 1 3 3 1\n0 1 1 1 2\n1 0\n");
  auto model = boost::make_shared<DeterministicFstLm>(FstTools::read(path), DeterministicFstLmOptions());
  HashQuantMatcher root("<HashQuantMatcher>", model, model->getStart(), 2, RootVocabulary{converter_, search_});
  // Goes back to the start state on each call, so one query cannot influence the next.
  const auto arcsOf = [&](int32_t label) {
    std::vector<RescoringArc> out;
    root.setState(root.start());
    root.collect(label, out);
    return out;
  };
  // 7 is hello and 5 is world. 9 is zzz, which the model lacks, so it takes the <unk> arc: 2 -
  // ln(0.25) is about 3.386.
  const std::vector<std::pair<int32_t, float>> cases = {{7, 0.5f}, {5, 1.0f}, {9, 2.0f - std::log(kUnkScale)}};
  for (const auto& [label, cost] : cases) {
    const auto arcs = arcsOf(label);
    ASSERT_EQ(arcs.size(), 1u) << label;
    // The arc bears the label that was asked for, 7 for hello, and not the model's own 2.
    EXPECT_EQ(arcs[0].label, label);
    EXPECT_NEAR(arcs[0].cost, cost, 1e-5) << label;
  }
  EXPECT_TRUE(arcsOf(0).empty());

  // Through the replace matcher and the generic model: sentences cost what
  // the model gives their words.
  const std::vector<std::pair<int32_t, boost::shared_ptr<SortedRescoringMatcher>>> none;
  // The list of sub-FSTs is empty, so the root alone answers and a sentence's cost is the root's
  // arc cost plus its final cost of 0.
  auto replace = boost::make_shared<HashQuantReplaceMatcher>(
      boost::make_shared<HashQuantMatcher>("<HashQuantMatcher>", model, model->getStart(), 2,
                                           RootVocabulary{converter_, search_}),
      none, makeHashQuantReplaceStateTable(none));
  GenericFstLm<HashQuantReplaceMatcher> lm(replace);
  EXPECT_NEAR(sentenceCost(lm, {7}), 0.5f, 1e-5);
  EXPECT_NEAR(sentenceCost(lm, {9}), 2.0f - std::log(kUnkScale), 1e-5);
  // Without the vocabulary the model is asked in its own labels.
  HashQuantMatcher plain("<HashQuantMatcher>", model, model->getStart(), 2);
  std::vector<RescoringArc> out;
  plain.setState(plain.start());
  plain.collect(2, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].label, 2);
  EXPECT_NEAR(out[0].cost, 0.5f, 1e-5);
}

// The subword root: the search's subword labels named by text, the model's
// spelling in its own subword labels.
TEST_F(RootVocabularyTest, SubwordRootSpellsInTheModelsSubwords) {
  const auto fstWords = tableOf({{"<eps>", 0}, {"ab", 1}, {"c", 2}});
  // The root works on whole words, ab at cost 1 and c at cost 0.5, while the search asks in
  // subwords that have to spell them.
  auto rootFst = FstTools::read(tools_.compile("sroot", "0 1 1 1 1\n0 1 2 2 0.5\n1 0\n"));
  rootFst->SetInputSymbols(fstWords.get());
  rootFst->SetOutputSymbols(fstWords.get());
  const boost::shared_ptr<const fst::StdFst> root(rootFst);
  // Model subwords by model label; the search numbers them otherwise.
  auto modelUnits = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"<eps>", "c", "a", "b", "<unk>", "</w>"});
  // Must number the subwords just as modelUnits does by position, because the converter finds
  // labels here and the matcher spells with that list.
  const auto modelTable = tableOf({{"<eps>", 0}, {"c", 1}, {"a", 2}, {"b", 3}, {"<unk>", 4}, {"</w>", 5}});
  const auto searchUnits = tableOf({{"<eps>", 0}, {"a", 1}, {"b", 2}, {"c", 3}, {"</w>", 4}, {"x", 6}});
  // Given in the model's labels, since the matcher behind the vocabulary sees translated ones; the
  // search's own </w> is 4.
  constexpr int32_t kModelWordEnd = 5;
  const auto converter = boost::make_shared<const VocabConverter>(
      modelTable, boost::make_shared<const ConstScaleUnkModel>(kUnkScale), "<unk>");
  auto rootMatcher = boost::make_shared<SubwordMatcher>(
      "<SubwordMatcher>",
      std::make_unique<SubwordRescorerMatcher>(root, fst::MATCH_INPUT, -1, kModelWordEnd, 0, modelUnits, fstWords,
                                               "tropical_plus", SubwordBackoffPolicy::BACKOFF_TO_START_STATE),
      RootVocabulary{converter, searchUnits});
  auto matcher = boost::make_shared<SubwordReplaceMatcher>(rootMatcher, SubwordReplaceMatcher::SubFsts{},
                                                           DefaultReplaceStateTableWrapper());
  GenericFstLm<SubwordReplaceMatcher> lm(matcher);
  // The labels 1 2 4 become 2 3 5 in the model, which spell ab at cost 1. Read without translation
  // they would be c, a and <unk>.
  EXPECT_NEAR(sentenceCost(lm, {1, 2, 4}), 1.0f, 1e-5) << "a b </w>";
  EXPECT_NEAR(sentenceCost(lm, {3, 4}), 0.5f, 1e-5) << "c </w>";
  // x has no entry in the model's table. Unlike zzz at the word root, it gets no finite <unk> cost
  // here.
  EXPECT_EQ(sentenceCost(lm, {6, 4}), kInf) << "an unknown subword spells no word";
}

// The factory builds a subword root with the configured vocabulary instead
// of refusing it; a vocabulary without its table fails as the converter
// does.
TEST_F(RootVocabularyTest, TheFactoryGivesTheSubwordRootItsVocabulary) {
  const auto fstWords = tableOf({{"<eps>", 0}, {"ab", 1}, {"c", 2}});
  const std::string rootPath =
      tools_.compile("froot", "0 1 1 1 1\n0 1 2 2 0.5\n1 0\n", tools_.symbols("fw", {{"<eps>", 0}, {"ab", 1}, {"c", 2}}),
                     tools_.symbols("fw2", {{"<eps>", 0}, {"ab", 1}, {"c", 2}}));
  const auto modelTable = tableOf({{"<eps>", 0}, {"c", 1}, {"a", 2}, {"b", 3}, {"<unk>", 4}, {"</w>", 5}});
  const auto searchUnits = tableOf({{"<eps>", 0}, {"a", 1}, {"b", 2}, {"c", 3}, {"</w>", 4}});

  LmRescorerResources resources;
  resources.words = searchUnits;
  resources.subwordUnits = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"<eps>", "c", "a", "b", "<unk>", "</w>"});
  resources.subwordWordEndLabel1 = 5;
  // Knows a single path and answers null for others, which the failing case at the end relies on.
  // modelTable is captured by reference and has to outlive the factory calls.
  resources.symbolTables = [&](const std::string& path) -> std::shared_ptr<const fst::SymbolTable> {
    return path == "/models/units.syms" ? modelTable : nullptr;
  };
  resources.models = [](const std::string&, const std::string& path) -> std::shared_ptr<const fst::StdFst> {
    return std::shared_ptr<const fst::StdFst>(FstTools::read(path)->Copy());
  };
  auto matcher = boost::make_shared<SubwordMatcherConfig>();
  matcher->fstType = "open-fst";
  matcher->fstFilePath = rootPath;
  matcher->rootFstVocabulary.filePath = "/models/units.syms";
  auto unk = boost::make_shared<ConstScaleUnkModelConfig>();
  unk->unkToken = "<unk>";
  unk->scale = kUnkScale;
  matcher->unkModel = unk;
  auto config = boost::make_shared<GenericFstLmConfig>();
  config->matcher = matcher;
  config->subwordRescorer = true;

  const auto context = makeDefaultRecognitionContext();
  // Turns a std::shared_ptr into a boost one. The deleter frees nothing itself but holds a copy of
  // context, so the object lives as long as the last boost pointer.
  const boost::shared_ptr<const RecognitionContext> caller(context.get(), [context](const void*) {});
  const auto lm = LmRescorerFactory(config, SupplementalModelCompilerConfig(), resources).createRescorer(caller);
  ASSERT_TRUE(lm);
  // Same sum as sentenceCost(), but taken through the interface of the rescorer that the factory
  // returns.
  const auto cost = [&](const std::vector<int32_t>& labels) {
    int32_t state = lm->start();
    float total = 0.0f;
    for (const int32_t label : labels) {
      lm->setCurrentState(state);
      const rescore::Transition t = lm->transition(label);
      if (t.nextState == rescore::NO_STATE_ID) return kInf;
      total += t.cost;
      state = t.nextState;
    }
    return total + lm->finalCost(state);
  };
  EXPECT_NEAR(cost({1, 2, 4}), 1.0f, 1e-5);
  EXPECT_NEAR(cost({3, 4}), 0.5f, 1e-5);

  // config holds this same matcher object, so the new path takes effect in the next factory
  // without rebuilding the configuration.
  matcher->rootFstVocabulary.filePath = "/models/missing.syms";
  // If nothing is thrown the text is "no error", the search finds no match and the check fails, so
  // a silent success cannot pass.
  EXPECT_NE(std::string([&] {
              try {
                LmRescorerFactory(config, SupplementalModelCompilerConfig(), resources).createRescorer(caller);
              } catch (const std::exception& e) {
                return std::string(e.what());
              }
              return std::string("no error");
            }())
                .find("assertion \"mSymbolTable != nullptr\" failed"),
            std::string::npos);
}

}  // namespace
}  // namespace ravix
