/*
 * Checks how a rescoring language model is picked for a result and how a chain of lattice
 * rescorers is built from configurations. The selector tests take their models from a factory that
 * looks FSTs up in an in-memory map, and they recognise a chosen model by the cost it gives its
 * start state. The tests of classifier output read the written JSON back through an external
 * program. The factory tests build rescorers and selectors without model sources and check the
 * resulting types and null slots. Refusals are compared by full exception text, which can carry a
 * source file and line, so moving those assertions changes the expected strings here.
 */
#include "ravix/decoder/compact_lattice_lm_rescorer_factory.h"

#include <gtest/gtest.h>

#include <fst/symbol-table.h>

#include <fstream>
#include <map>

#include "lattice_rescoring_test_support.h"
#include "ravix/decoder/nbest_compact_lattice_lm_rescorer.h"
#include "ravix/decoder/push_forward_compact_lattice_lm_rescorer.h"
#include "ravix/decoder/rescoring_model_selectors.h"
#include "ravix/decoder/universal_fst_source.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using rescoring_test::CompactLattice;
using rescoring_test::CompactLatticeArc;
using rescoring_test::weight;
using test_support::ThrownText;

// The deleter captures the std pointer and does nothing else. The context therefore lives until
// the last boost copy destroys its deleter, and the two reference counts never both free it.
boost::shared_ptr<RecognitionContext> recognition() {
  const std::shared_ptr<RecognitionContext> context = makeDefaultRecognitionContext();
  return boost::shared_ptr<RecognitionContext>(context.get(), [context](const RecognitionContext*) {});
}

// Named FSTs as the recognition's reconciled sub-FSTs would give them.
class NamedFsts : public UniversalFstSource {
 public:
  // The base gets no sources, because the lookup below answers from the map alone.
  NamedFsts() : UniversalFstSource(nullptr, nullptr) {}
  FstAndKind lookupFst(const std::string& name) const override {
    const auto found = fsts.find(name);
    // An unknown name gives a null FST and no exception, so a missing model is reported through
    // the pointer.
    return found == fsts.end() ? FstAndKind{nullptr, 0} : FstAndKind{found->second, 0};
  }
  std::map<std::string, ConstStdFstPtr> fsts;
};

// A one-state model whose final cost tells it apart.
ConstStdFstPtr finalCostModel(float finalCost) {
  // One state with self-loops for words 1 to 9 at zero cost: a sentence of those words stays in
  // state 0 and costs nothing until the final cost is added. The loops go in by ascending label,
  // which keeps the arcs sorted on input.
  auto model = boost::make_shared<fst::StdVectorFst>();
  model->AddState();
  model->SetStart(0);
  for (int w = 1; w <= 9; ++w) model->AddArc(0, fst::StdArc(w, w, 0.0f, 0));
  model->SetFinal(0, finalCost);
  return model;
}

// The configuration carries a name and no FST. The model factory has to find that name in its FST
// source when it creates the model.
RescorerLmConfigPtr namedModel(const std::string& name) {
  auto config = boost::make_shared<DeterministicFstLmConfig>();
  config->fstName = name;
  return config;
}

// Dereferences the model without a check, so a selection that may give none has to be compared
// with nullptr instead.
float finalCostOf(const boost::shared_ptr<LanguageModel>& lm) { return lm->finalCost(lm->start()); }

// Shares one model factory between the selector tests. "music" ends at cost 1 and "weather" at
// cost 2, so a single number tells which of them was chosen.
class SelectorTest : public ::testing::Test {
 protected:
  SelectorTest() {
    // 1 and 2 are exact as floats, which lets the tests compare costs with EXPECT_EQ.
    fsts_->fsts["music"] = finalCostModel(1.0f);
    fsts_->fsts["weather"] = finalCostModel(2.0f);
    LmRescorerResources resources;
    // The factory gets the same map object that the fixture holds. The member initialisers have
    // run before this body, so the map exists by now.
    resources.fstSource = fsts_;
    factory_ = std::make_unique<LmRescorerFactory>(nullptr, SupplementalModelCompilerConfig(), resources);
  }

  // "no_rescore" is a known class with a null model configuration, unlike a name missing from the
  // list, though both end in no model. The default class is a parameter so that tests can make the
  // fallback either a model or none.
  ClassifierModelSelectorConfig classifierConfig(const std::string& defaultClass) const {
    ClassifierModelSelectorConfig config;
    config.selectorType = RescorerModelSelectorConfig::USE_CLASSIFIER_OUTPUT_FROM_PAYLOAD;
    config.classifierConfig.thresholds.defaultClass = defaultClass;
    config.classModels = {{"music", namedModel("music")}, {"weather", namedModel("weather")}, {"no_rescore", nullptr}};
    return config;
  }

  boost::shared_ptr<NamedFsts> fsts_ = boost::make_shared<NamedFsts>();
  std::unique_ptr<LmRescorerFactory> factory_;
  CompactLattice lattice_;
};

// Opens the inherited constructors and the per-domain map to the test, so that domains can be
// added without a configuration for them.
class ExposedDefaultSelector : public DefaultRescoringModelSelector {
 public:
  using DefaultRescoringModelSelector::DefaultRescoringModelSelector;
  // Assignment replaces a model already held under that name.
  void addDomain(const std::string& name, boost::shared_ptr<LanguageModel> lm) { mModelsByDomain[name] = lm; }
};

TEST_F(SelectorTest, TheDefaultSelectorAlwaysGivesItsModel) {
  // The model is created once and then compared by pointer, so the checks prove that the same
  // object comes back and not an equal one.
  const auto lm = factory_->createLanguageModel(*namedModel("music"), nullptr);
  ExposedDefaultSelector selector(lm);
  auto speculative = boost::make_shared<LargeVocabResultPayload>();
  // A speculative result, a different lattice and a suffix are passed below to show that none of
  // them affects the choice.
  speculative->resultType = ASR_SPECULATIVE;
  EXPECT_EQ(selector.selectModel(lattice_, "", nullptr), lm);
  EXPECT_EQ(selector.selectModel(rescoring_test::randomLattice(1, 3), "_speculative1", speculative), lm);
  // The empty string is a domain name like any other and differs from having no domain. With this
  // entry, none gives the default model, "" gives the weather model, and the unlisted "sports"
  // gives null instead of falling back to the default.
  selector.addDomain("", factory_->createLanguageModel(*namedModel("weather"), nullptr));
  EXPECT_EQ(selector.modelForDomain(boost::none), lm);
  EXPECT_NE(selector.modelForDomain(std::string()), lm);
  EXPECT_EQ(selector.modelForDomain(std::string("sports")), nullptr);
  // A null default model is accepted at construction and comes back from the selection as null.
  DefaultRescoringModelSelector empty(nullptr);
  EXPECT_EQ(empty.selectModel(lattice_, "", speculative), nullptr);
}

// The class a classifier left in the result chooses the model; none left,
// the default class's; an unknown class or "no_rescore", no model.
TEST_F(SelectorTest, ClassifierResultsFromTheResultChooseTheModel) {
  // With "music" as the default class, cost 1 below means the fallback was used and cost 2 means
  // the result's own class was followed.
  ModelSelectorUsingClassifierResults selector(classifierConfig("music"), *factory_, recognition());
  auto result = boost::make_shared<LargeVocabResultPayload>();
  // A result without class text and no result at all take the same fallback.
  EXPECT_EQ(finalCostOf(selector.selectModel(lattice_, "", result)), 1.0f);
  EXPECT_EQ(finalCostOf(selector.selectModel(lattice_, "", nullptr)), 1.0f);
  result->namedStringsText = std::string("weather");
  EXPECT_EQ(finalCostOf(selector.selectModel(lattice_, "", result)), 2.0f);
  // "sports" is not in the class list. It must not fall back to "music": the default stands in for
  // a missing class, not for an unknown one.
  result->namedStringsText = std::string("sports");
  EXPECT_EQ(selector.selectModel(lattice_, "", result), nullptr);
  result->namedStringsText = std::string("no_rescore");
  EXPECT_EQ(selector.selectModel(lattice_, "", result), nullptr);

  // Here the default class itself maps to no model, so a missing class gives null, while a class
  // named in the result still wins over that default.
  ModelSelectorUsingClassifierResults noDefault(classifierConfig("no_rescore"), *factory_, recognition());
  EXPECT_EQ(noDefault.selectModel(lattice_, "", nullptr), nullptr);
  result->namedStringsText = std::string("music");
  EXPECT_EQ(finalCostOf(noDefault.selectModel(lattice_, "", result)), 1.0f);
}

// Answers with the label given at construction and records what it was asked, so a test can check
// both the choice and the arguments that reached the classifier.
class FixedClassifier : public DomainClassifier {
 public:
  explicit FixedClassifier(boost::optional<std::string> label) : mLabel(std::move(label)) {}
  // The scores stay empty, since the label alone is what these tests let the selector act on.
  std::unordered_map<std::string, double> classify(const kaldi::CompactLattice&) override { return {}; }
  DomainClassifierResult selectClass(const kaldi::CompactLattice&, int32_t subunit, const std::string& suffix) override {
    calls.emplace_back(subunit, suffix);
    // The first member stays empty, and a label of none stands for a classifier that decided on no
    // class.
    return {{}, mLabel};
  }
  std::vector<double> runNetwork(const std::vector<int32_t>&) override { return {}; }
  std::vector<std::pair<int32_t, std::string>> calls;

 private:
  boost::optional<std::string> mLabel;
};

TEST_F(SelectorTest, AClassifierOfItsOwnChoosesAndCanBeReplaced) {
  auto config = classifierConfig("music");
  config.selectorType = RescorerModelSelectorConfig::CONTAINING_CLASSIFIER;
  auto weather = std::make_unique<FixedClassifier>(std::string("weather"));
  // The raw pointer is taken before the move, because the unique_ptr is empty afterwards. The
  // selector owns the object from then on, so the pointer is read only before the replacement
  // further down.
  auto* asked = weather.get();
  // The 3 is the subunit. It must reach the classifier together with the suffix of each selection,
  // which the recorded call confirms.
  ModelSelectorContainingClassifier selector(config, *factory_, recognition(), std::move(weather), 3);
  EXPECT_EQ(finalCostOf(selector.selectModel(lattice_, "_speculative2", nullptr)), 2.0f);
  ASSERT_EQ(asked->calls.size(), 1u);
  EXPECT_EQ(asked->calls[0], std::make_pair(3, std::string("_speculative2")));
  // The replacement gives no label, so the choice moves from "weather" at cost 2 to the default
  // class "music" at cost 1.
  selector.replaceClassifier(std::make_unique<FixedClassifier>(boost::none));
  EXPECT_EQ(finalCostOf(selector.selectModel(lattice_, "", nullptr)), 1.0f);
}

// A lattice of one path through `labels`.
CompactLattice path(const std::vector<int32_t>& labels) {
  CompactLattice lattice;
  // The first state is number 0 and becomes the start, even when there are no labels.
  lattice.SetStart(lattice.AddState());
  for (const int32_t label : labels) {
    const auto next = lattice.AddState();
    // States are numbered in the order they are added, so next - 1 is the state before. For labels
    // {1, 3} the arcs run 0 to 1 and 1 to 2.
    lattice.AddArc(next - 1, CompactLatticeArc(label, label, weight(1, 1, {}), next));
  }
  // The last state added is the final one. Without labels that is the start state itself, which
  // makes a valid lattice with an empty best path instead of one with no path.
  lattice.SetFinal(lattice.NumStates() - 1, weight(0, 0, {}));
  return lattice;
}

// Words 1 "<sil>", 2 "um", 3 "play"; "<sil>" and "um" are ignorable.
class EmptyOneBestTest : public SelectorTest {
 protected:
  EmptyOneBestTest() {
    // Filled through a mutable pointer first, because the member points to a const table.
    auto words = boost::make_shared<fst::SymbolTable>();
    words->AddSymbol("<eps>", 0);
    words->AddSymbol("<sil>", 1);
    words->AddSymbol("um", 2);
    words->AddSymbol("play", 3);
    words_ = words;
  }

  // The subunit and the recognition id form the file name together with the selection's suffix.
  // Suffix "_speculative4" gives rec-7_speculative4_subunit1.classifier_output.json, and an empty
  // suffix gives rec-7_subunit1.classifier_output.json.
  EmptyOneBestModelSelector::Output output(const std::string& directory) const {
    return {directory, 1, "rec-7"};
  }

  // Runs a filter over a written file and returns the compact output without its trailing
  // newlines. This needs the program at the fixed path below.
  std::string jq(const std::string& filter, const std::string& file) const {
    const auto result = port::testing::runProgram("/usr/bin/jq", {"-c", filter, file}, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
    // When the output is empty or all newlines, the search gives npos, which wraps to 0 after
    // adding 1, so the result is an empty string.
    return result.output.substr(0, result.output.find_last_not_of('\n') + 1);
  }

  boost::shared_ptr<LanguageModel> model(const std::string& name) const {
    return factory_->createLanguageModel(*namedModel(name), nullptr);
  }

  boost::shared_ptr<const fst::SymbolTable> words_;
  port::testing::TempRoot root_{"emptyonebest"};
  // Matches by word text, so the selector needs the symbol table to turn the lattice's labels into
  // these words.
  const std::unordered_set<std::string> ignorable_{"<sil>", "um"};
};

TEST_F(EmptyOneBestTest, AnIgnorableOneBestGetsTheEmptyModelAndItsClassifierOutput) {
  EmptyOneBestModelSelector selector(model("music"), model("weather"), words_, ignorable_, "empty_class", "full_class",
                                     output(root_.path()));
  // The best path reads "<sil> um <sil>", all ignorable, so the first model is chosen, with cost
  // 1.
  EXPECT_EQ(finalCostOf(selector.selectModel(path({1, 2, 1}), "_speculative4", nullptr)), 1.0f);
  const std::string file = root_.path() + "/rec-7_speculative4_subunit1.classifier_output.json";
  EXPECT_EQ(jq(".class_label_chosen", file), "\"empty_class\"");
  // No network runs here: the chosen class gets 1 and the other 0, in the form a classifier's
  // output would have.
  EXPECT_EQ(jq(".classifier_output_posteriors", file), "{\"empty_class\":1,\"full_class\":0}");
  EXPECT_EQ(jq(".classifier_thresholds", file), "{\"empty_class\":0.5,\"full_class\":0.5}");
  // The labels are written as they stood on the path, with the ignorable ones kept.
  EXPECT_EQ(jq(".one_best_result_runtime_symbols", file), "[1,2,1]");
  EXPECT_EQ(jq("[.output_type, .model_path]", file), "[\"output_posteriors\",\"\"]");

  // No words at all count as empty too; a real word chooses the other class.
  EXPECT_EQ(finalCostOf(selector.selectModel(path({}), "", nullptr)), 1.0f);
  EXPECT_EQ(jq(".one_best_result_runtime_symbols", root_.path() + "/rec-7_subunit1.classifier_output.json"), "[]");
  // "play" is not ignorable, so one real word after a silence is enough for the second model. The
  // suffix is empty again, so this selection writes the same file as the one before, and the label
  // read next comes from the newer contents.
  EXPECT_EQ(finalCostOf(selector.selectModel(path({1, 3}), "", nullptr)), 2.0f);
  EXPECT_EQ(jq(".class_label_chosen", root_.path() + "/rec-7_subunit1.classifier_output.json"), "\"full_class\"");
}

TEST_F(EmptyOneBestTest, TheInnerSelectorChoosesForOtherResultsAndNothingIsWritten) {
  // The inner selector takes the place of a second model and class name, and the outer one keeps
  // no other pointer to it.
  auto inner = std::make_unique<DefaultRescoringModelSelector>(model("weather"));
  EmptyOneBestModelSelector selector(nullptr, std::move(inner), words_, ignorable_, "no_rescore",
                                     output(root_.path()));
  EXPECT_EQ(finalCostOf(selector.selectModel(path({3}), "", nullptr)), 2.0f);
  // This check has to come before the next selection, which creates the file.
  EXPECT_FALSE(std::ifstream(root_.path() + "/rec-7_subunit1.classifier_output.json").good());
  // "um" alone counts as empty and the model for that case is null. The output is still written,
  // with "MODEL_SELECTOR" standing for the side that has no class name.
  EXPECT_EQ(selector.selectModel(path({2}), "", nullptr), nullptr);
  EXPECT_EQ(jq(".classifier_output_posteriors", root_.path() + "/rec-7_subunit1.classifier_output.json"),
            "{\"MODEL_SELECTOR\":0,\"no_rescore\":1}");
}

TEST_F(EmptyOneBestTest, OutputFailures) {
  // The directory is not checked at construction. The exception comes from the first selection,
  // which is why that call alone is wrapped below.
  EmptyOneBestModelSelector notADirectory(model("music"), model("weather"), words_, ignorable_, "e", "f",
                                          output(root_.path() + "/missing"));
  EXPECT_EQ(ThrownText<std::logic_error>([&] { notADirectory.selectModel(path({1}), "", nullptr); }),
            "specified rescoring_classifier_output_save_directory is not a directory: " + root_.path() + "/missing");
  // The recognition id names a file in the directory, never another place.
  EmptyOneBestModelSelector escaping(model("music"), model("weather"), words_, ignorable_, "e", "f",
                                     {root_.path(), 0, "../x"});
  // With subunit 0 the name becomes "../x_subunit0.classifier_output.json". It is refused for its
  // separator, although the directory itself exists.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { escaping.selectModel(path({1}), "", nullptr); }),
            "Exception while writing classifier output info as a json file named ../x_subunit0.classifier_output.json "
            "to disk : the name holds a path separator");
  // Without a directory nothing is written and nothing fails.
  EmptyOneBestModelSelector silent(model("music"), model("weather"), words_, ignorable_, "e", "f", {"", 0, "../x"});
  // The same id passes here, because an empty directory turns writing off before the name matters.
  EXPECT_EQ(finalCostOf(silent.selectModel(path({1}), "", nullptr)), 1.0f);
}

// --- the factory ---------------------------------------------------------

class UnknownAlgorithmConfig : public RescorerConfig {
 public:
  // A value for which the factory has no rescorer. It reappears as the number in the expected
  // message.
  Type getType() const override { return static_cast<Type>(2); }
};

// Claims a type without being of the class that belongs to it, so the factory's cast to that class
// gives null and its assertion fires.
class MislabelledConfig : public RescorerConfig {
 public:
  explicit MislabelledConfig(Type type) : mType(type) {}
  Type getType() const override { return mType; }

 private:
  Type mType;
};

// A type outside the ones the factory handles. It falls through to the last branch, which asserts
// that the type is the payload one.
class UnknownSelectorConfig : public RescorerModelSelectorConfig {
 public:
  Type getType() const override { return static_cast<Type>(7); }
};

std::unique_ptr<RescorerModelSelectorConfig> defaultSelector(RescorerLmConfigPtr model) {
  auto selector = std::make_unique<DefaultModelSelectorConfig>();
  selector->defaultModel = std::move(model);
  return selector;
}

// Both classes have no model, but a selector exists, and that is enough for a rescorer to be built
// without any FST source.
std::unique_ptr<RescorerModelSelectorConfig> emptyOneBestSelector() {
  auto selector = std::make_unique<EmptyOneBestSelectorConfig>();
  selector->emptyClassName = "no_rescore";
  selector->nonEmptyClassName = "no_rescore";
  return selector;
}

// Moves the selector into a configuration of the wanted class and returns the concrete type, so
// callers can still set its threshold before handing it to the factory.
template <class C>
boost::shared_ptr<C> rescorerConfig(std::unique_ptr<RescorerModelSelectorConfig> selector) {
  auto config = boost::make_shared<C>();
  config->modelSelectorConfig = std::move(selector);
  return config;
}

// Every source is null and the classifier directory is empty. Tests that use this can build
// rescorers that need no model, and their selectors write no files.
std::unique_ptr<CompactLatticeLmRescorerFactory> makeFactory(std::vector<RescorerConfigPtr> configs) {
  return std::make_unique<CompactLatticeLmRescorerFactory>(std::move(configs), SupplementalModelCompilerConfig(),
                                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr, 0, "");
}

TEST(RescorerFactoryTest, OneRescorerPerConfigurationInOrder) {
  auto pushForward = rescorerConfig<PushForwardRescorerConfig>(emptyOneBestSelector());
  pushForward->histogramThreshold = 3;
  auto nBest = rescorerConfig<NBestRescorerConfig>(emptyOneBestSelector());
  nBest->nBestThreshold = 2;
  // A default selector whose model the recognition does not have.
  auto absent = rescorerConfig<PushForwardRescorerConfig>(defaultSelector(namedModel("absent")));
  auto factory = makeFactory({pushForward, absent, nBest});
  std::vector<boost::shared_ptr<CompactLatticeLmRescorer>> rescorers;
  factory->createRescorers(rescorers, recognition(), "rec-1");
  // Stops the test on a wrong size, since the next lines index the vector.
  ASSERT_EQ(rescorers.size(), 3u);
  EXPECT_TRUE(boost::dynamic_pointer_cast<PushForwardCompactLatticeLmRescorer>(rescorers[0]));
  // The configuration without a model leaves a null pointer in its slot instead of being dropped,
  // so index i in the vector still belongs to configuration i. Callers have to skip the null ones.
  EXPECT_FALSE(rescorers[1]);
  EXPECT_TRUE(boost::dynamic_pointer_cast<NBestCompactLatticeLmRescorer>(rescorers[2]));
  // The vector still holds three entries from the first call. The factory refuses a filled vector
  // and does not append to it or clear it.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { factory->createRescorers(rescorers, recognition(), "rec-1"); }),
            "assertion \"rescorers.empty()\" failed at decoder/compact_lattice_lm_rescorer_factory:52");
}

TEST(RescorerFactoryTest, Refusals) {
  // A null configuration is refused when the factory is constructed, earlier than the cases below,
  // which fail when rescorers are created.
  EXPECT_EQ(ThrownText<std::runtime_error>([] { makeFactory({nullptr}); }),
            "assertion \"!!mRescorersConfig[i]\" failed at decoder/compact_lattice_lm_rescorer_factory:40");
  struct Case {
    const char* what;
    RescorerConfigPtr config;
    std::string text;
  };
  auto zero = rescorerConfig<PushForwardRescorerConfig>(emptyOneBestSelector());
  // A zero threshold passes through the configuration and the factory's constructor, and the
  // rescorer refuses it when it is made.
  zero->histogramThreshold = 0;
  auto zeroBest = rescorerConfig<NBestRescorerConfig>(emptyOneBestSelector());
  zeroBest->nBestThreshold = 0;
  const std::vector<Case> cases = {
      {"algorithm 2", rescorerConfig<UnknownAlgorithmConfig>(emptyOneBestSelector()),
       "Unsupported rescorer algo type enum 2"},
      {"zero threshold", zero,
       "assertion \"histogramThreshold != 0\" failed at decoder/push_forward_compact_lattice_lm_rescorer:42"},
      {"zero n", zeroBest, "assertion \"nBestThreshold != 0\" failed at decoder/nbest_compact_lattice_lm_rescorer:30"},
      {"selector type 7", rescorerConfig<PushForwardRescorerConfig>(std::make_unique<UnknownSelectorConfig>()),
       "assertion \"selectorType == RescorerModelSelectorConfig::Type::USE_CLASSIFIER_OUTPUT_FROM_PAYLOAD\" failed at "
       "decoder/compact_lattice_lm_rescorer_factory:136"},
  };
  for (const Case& c : cases) {
    auto factory = makeFactory({c.config});
    // A fresh vector for each case, because a filled one would trip the emptiness assertion first.
    std::vector<boost::shared_ptr<CompactLatticeLmRescorer>> rescorers;
    EXPECT_EQ(ThrownText<std::exception>([&] { factory->createRescorers(rescorers, recognition(), "r"); }), c.text)
        << c.what;
  }
  // One entry for each algorithm type, pairing it with the assertion that guards its cast.
  const struct {
    RescorerConfig::Type claimed;
    const char* text;
  } casts[] = {
      {RescorerConfig::PUSH_FORWARD,
       "assertion \"!!pushForwardRescorerConfig\" failed at decoder/compact_lattice_lm_rescorer_factory:185"},
      {RescorerConfig::N_BEST, "assertion \"!!nBestRescorerConfig\" failed at decoder/compact_lattice_lm_rescorer_factory:177"},
  };
  for (const auto& c : casts) {
    auto config = boost::make_shared<MislabelledConfig>(c.claimed);
    // A valid selector is set so that the selector cannot be the cause of the failure and the cast
    // is what gets tested.
    config->modelSelectorConfig = emptyOneBestSelector();
    auto factory = makeFactory({config});
    std::vector<boost::shared_ptr<CompactLatticeLmRescorer>> rescorers;
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { factory->createRescorers(rescorers, recognition(), "r"); }), c.text);
  }
  // A classifier selector needs its classifier's configuration, and a
  // factory without a network source cannot build the classifier.
  auto factory = makeFactory({});
  LmRescorerFactory models(nullptr, SupplementalModelCompilerConfig(), LmRescorerResources());
  // Overrides the accessor to report no classifier configuration while staying of the expected
  // class, so the cast succeeds and the check after it fails.
  struct NoClassifier : ClassifierModelSelectorConfig {
    boost::optional<ClassifierConfig> getClassifierConfig() const override { return boost::none; }
  } without;
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { factory->createModelSelector(without, models, recognition(), "r"); }),
            "assertion \"selectorConfig->getClassifierConfig()\" failed at "
            "decoder/compact_lattice_lm_rescorer_factory:84");
  // Left at its defaults it does have a classifier configuration, so creation gets past that check
  // and stops at the missing network source.
  ClassifierModelSelectorConfig with;
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { factory->createModelSelector(with, models, recognition(), "r"); }),
            "dnn rt source cannot be nullptr. at decoder/domain_classifier:154");
}

// An empty-one-best selector that nests another selector gets it made
// first; the default selector type gives a selector even without a model.
TEST(RescorerFactoryTest, SelectorsFromTheirConfigurations) {
  auto factory = makeFactory({});
  LmRescorerFactory models(namedModel("absent"), SupplementalModelCompilerConfig(), LmRescorerResources());
  auto nested = std::make_unique<EmptyOneBestSelectorConfig>();
  // The nested selector names a model that cannot be found. Creation must still succeed, with the
  // missing model showing up later as a null selection.
  nested->nonEmptySelector = defaultSelector(namedModel("absent"));
  nested->emptyClassName = "no_rescore";
  auto selector = factory->createModelSelector(*nested, models, recognition(), "r");
  EXPECT_TRUE(dynamic_cast<EmptyOneBestModelSelector*>(selector.get()));
  // An empty path takes the empty class, whose model is null, so the nested selector is not needed
  // for this answer.
  EXPECT_EQ(selector->selectModel(path({}), "", nullptr), nullptr);
  auto plain = factory->createModelSelector(*defaultSelector(namedModel("absent")), models, recognition(), "r");
  EXPECT_TRUE(dynamic_cast<DefaultRescoringModelSelector*>(plain.get()));
  ClassifierModelSelectorConfig fromPayload;
  // Has to be set: with the default type the factory tries to build a classifier and fails for
  // want of a network source. The payload type needs no network.
  fromPayload.selectorType = RescorerModelSelectorConfig::USE_CLASSIFIER_OUTPUT_FROM_PAYLOAD;
  EXPECT_TRUE(dynamic_cast<ModelSelectorUsingClassifierResults*>(
      factory->createModelSelector(fromPayload, models, recognition(), "r").get()));
}

}  // namespace
}  // namespace ravix
