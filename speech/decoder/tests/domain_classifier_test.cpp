// The domain classifier over a torch-made network: posteriors of the best
// path's words beside torch (muted words left out, unknown words as the
// unk token), the thresholds and the default class, the JSON record read
// back with jq, the construction texts; its result-chain stage and the
// rescoring model selector that owns one.
#include "ravix/results/domain_classifier.h"

#include <gtest/gtest.h>

#include <fst/symbol-table.h>
#include <boost/make_shared.hpp>
#include <boost/program_options/errors.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/script_output.h"
#include "port/testing/temp_root.h"
#include "ravix/decoder/compact_lattice_lm_rescorer_factory.h"
#include "ravix/decoder/rescoring_model_selectors.h"
#include "ravix/dnn_runtime/dnn_rt_source.h"
#include "ravix/fstext/symbol_sources.h"
#include "ravix/results/domain_classifier_processor.h"
#include "ravix/system/json_files.h"
#include "ravix/testing/chain_recorders.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/json.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using test_support::ThrownText;
using Posteriors = std::unordered_map<std::string, double>;

// An absolute tolerance, for posteriors from two different engines. Comparisons against thresholds
// do not go through it.
constexpr double kTolerance = 1e-5;
const std::string kMultipleText =
    "Multiple domains found to be highly probable (i.e., above threshold specified by rescoring classifier) while "
    "carrying out second pass rescoring! Using default rescoring model.";

// The function-local static runs the torch script at the first call and hands the same directory
// to later callers. The tests take cases.json, classifier.onnx and two_outputs.onnx from it, so
// the script has to write all three.
const std::string& References() {
  static const std::string dir = port::testing::scriptOutput(
      CLASSIFIER_TEST_PYTHON, std::string(CLASSIFIER_TEST_DIR) + "/domain_classifier_ref.py", {}, CLASSIFIER_REF_CACHE);
  return dir;
}

// Parsed once. The static pointer keeps the document alive, so the returned reference and the
// members reached through it stay valid between tests.
const Json& Cases() {
  static const Json::Ptr cases = readJson(boost::filesystem::path(References()) / "cases.json");
  return *cases;
}

// Torch's posteriors for the input ids, by label.
Posteriors Torch(const std::vector<int32_t>& ids) {
  // The members "inputs" and "posteriors" are parallel lists: the row at index i holds torch's
  // answer for the ids at index i. The search for the ids is linear.
  const Json& cases = Cases();
  const auto& inputs = cases.getMember("inputs")->elements();
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::vector<int32_t> listed;
    for (const auto& id : inputs[i]->elements()) listed.push_back(static_cast<int32_t>(id->asInt64()));
    // Order and length both count: {3, 4} does not find a case listed as {4, 3}.
    if (listed != ids) continue;
    const auto& row = cases.getMember("posteriors")->elements()[i]->elements();
    // The columns are read as music, weather, shopping, the same order as classLabels in the
    // fixture. Reordering one of them without the others would compare the wrong classes.
    return {{"music", row[0]->asDouble()}, {"weather", row[1]->asDouble()}, {"shopping", row[2]->asDouble()}};
  }
  // ADD_FAILURE marks the test failed but does not leave the function. The empty map then fails
  // the size check of ExpectPosteriors, while a caller that uses at("weather") on it gets
  // std::out_of_range.
  ADD_FAILURE() << "no torch case for these ids";
  return {};
}

// Runtime word ids and the classifier's own vocabulary (ids 1..6).
enum Word : int32_t { kPlay = 10, kMusic, kThe, kWeather, kToday, kUh, kSilence, kZebra };
// Must equal the id of <unk> in the vocabulary file the fixture writes, since the test cases use
// it as the expected input for zebra.
constexpr int32_t kUnkInput = 1;

// A lattice whose best path (cost 1) carries `best` and whose other path
// (cost 5) carries `other`; `arcs` label 0 would be epsilon.
CompactLattice Lattice(const std::vector<int32_t>& best, const std::vector<int32_t>& other = {kWeather}) {
  CompactLattice lattice;
  const auto start = lattice.AddState();
  lattice.SetStart(start);
  // Both chains leave the same start state and share nothing else, so the lattice has exactly two
  // paths. An empty word list would make the start state itself final, with no arc to carry the
  // cost.
  auto chain = [&lattice, start](const std::vector<int32_t>& words, float cost) {
    auto from = start;
    for (const int32_t word : words) {
      const auto to = lattice.AddState();
      lattice.AddArc(from, CompactLatticeArc(word, word, CompactLatticeWeight(kaldi::LatticeWeight(cost, 0), {}), to));
      // The cost sits on the first arc only. With {kPlay, kMusic} and cost 1 the arcs weigh 1 and
      // 0, so the path total stays 1 whatever its length, and `best` wins over `other` even when
      // it is much longer.
      cost = 0;
      from = to;
    }
    lattice.SetFinal(from, CompactLatticeWeight::One());
  };
  chain(best, 1.0f);
  chain(other, 5.0f);
  return lattice;
}

// Holds a complete, valid configuration and the sources a classifier needs. A test first changes
// config_ and then calls classifier(), so that the change is in place when the object is built.
class DomainClassifierTest : public ::testing::Test {
 protected:
  DomainClassifierTest() {
    // The words uh, <sil> and zebra are left out on purpose of the cases: zebra has to become id
    // 1, while the other two are muted and must not show up as id 1 either.
    const std::string vocabulary =
        root_.writeFile("/models/classifier.syms", "<eps> 0\n<unk> 1\nplay 2\nmusic 3\nthe 4\nweather 5\ntoday 6\n");
    // Mute symbols are listed by text, so they have to be spelled as in the runtime word table
    // below; there they are ids 15 and 16.
    const std::string mute = root_.writeFile(
        "/models/mute.json",
        R"({"object_type_name": "token_mute_symbol_config", "object_type_version": 1, "mute-symbols": ["uh", "<sil>"]})");
    config_.modelPath = References() + "/classifier.onnx";
    config_.inputs.vocabulary.filePath = vocabulary;
    config_.inputs.unkToken = "<unk>";
    config_.classLabels = {"music", "weather", "shopping"};
    // The class shopping has no threshold and is the default, so a chosen "shopping" in these
    // tests means that the choice fell back.
    config_.thresholds.classThresholds = {{"music", 0.9}, {"weather", 0.45}};
    config_.thresholds.defaultClass = "shopping";
    config_.muteTokensConfigPath = mute;
    auto words = boost::make_shared<fst::SymbolTable>();
    // The ids come from the enum, which counts up from 10: play 10, music 11, the 12, weather 13,
    // today 14, uh 15, <sil> 16, zebra 17. The record test spells some of them as literals, so
    // inserting a word in the middle changes its expected text.
    for (const auto& [text, id] : std::vector<std::pair<std::string, int32_t>>{{"<eps>", 0},
                                                                               {"play", kPlay},
                                                                               {"music", kMusic},
                                                                               {"the", kThe},
                                                                               {"weather", kWeather},
                                                                               {"today", kToday},
                                                                               {"uh", kUh},
                                                                               {"<sil>", kSilence},
                                                                               {"zebra", kZebra}}) {
      words->AddSymbol(text, id);
    }
    // The member points to a const table, so the symbols have to be added through the local
    // pointer before this assignment.
    words_ = words;
  }

  // Builds a new classifier from the present config_ at each call. The two parameters decide where
  // a record is written and how its name begins.
  std::unique_ptr<DomainClassifier> classifier(const std::string& outputDirectory = "",
                                               const std::string& recognitionId = "r1") const {
    return std::make_unique<DomainClassifier>(config_, words_, symbols_, networks_, outputDirectory, recognitionId);
  }

  port::testing::TempRoot root_{"dcls"};
  ClassifierConfig config_;
  boost::shared_ptr<const fst::SymbolTable> words_;
  boost::shared_ptr<SymbolTableElementsSource> symbols_ = boost::make_shared<SymbolTableElementsFileSource>();
  boost::shared_ptr<DnnRtSource> networks_ = boost::make_shared<DnnRtDiskSource>();
};

// Equal sizes plus every expected label being present make the label sets identical, so an extra
// label fails too. The ASSERT on count comes before at(), which would throw on a missing label. A
// failed ASSERT leaves this helper only; the calling test goes on.
void ExpectPosteriors(const Posteriors& actual, const Posteriors& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (const auto& [label, value] : expected) {
    ASSERT_EQ(actual.count(label), 1u) << label;
    EXPECT_NEAR(actual.at(label), value, kTolerance) << label;
  }
}

// Muted words never reach the network; words the classifier's vocabulary
// lacks go in as the unk token; only the best path counts.
TEST_F(DomainClassifierTest, PosteriorsOfTheBestPathBesideTorch) {
  struct Case {
    std::vector<int32_t> words;
    std::vector<int32_t> inputs;
  };
  // Second case traced: uh and <sil> are dropped, music becomes 3 and the becomes 4, giving {3, 4}
  // in spoken order. The costlier path of each lattice holds weather, so an id 5 would slip into
  // the input if that path were used.
  const std::vector<Case> cases = {
      {{kPlay}, {2}},
      {{kUh, kMusic, kThe, kSilence}, {3, 4}},
      {{kWeather, kZebra, kPlay}, {5, kUnkInput, 2}},
      {{kThe, kThe, kUh, kMusic, kToday}, {4, 4, 3, 6}},
      {{kZebra}, {kUnkInput}},
  };
  // One classifier serves all the cases, so a word left over from an earlier lattice would change
  // a later result.
  auto made = classifier();
  for (const auto& c : cases) {
    ExpectPosteriors(made->classify(Lattice(c.words)), Torch(c.inputs));
    // Here the classifier's own ids go straight to the network, without the lattice step. The
    // result is a plain vector in the order of classLabels, so index 1 is weather.
    const std::vector<double> run = made->runNetwork(c.inputs);
    ASSERT_EQ(run.size(), 3u);
    EXPECT_NEAR(run[1], Torch(c.inputs).at("weather"), kTolerance);
  }
}

// Counts the network runs of a real classifier.
class CountingClassifier : public DomainClassifier {
 public:
  using DomainClassifier::DomainClassifier;
  // Works because classify reaches the network through this virtual method. The qualified call to
  // the base is needed; an unqualified one would call itself without end.
  std::vector<double> runNetwork(const std::vector<int32_t>& inputIds) override {
    ++runs;
    return DomainClassifier::runNetwork(inputIds);
  }
  int runs = 0;
};

TEST_F(DomainClassifierTest, ASingleStateOrOnlyMutedWordsGiveTheDefaultWithoutARun) {
  CountingClassifier made(config_, words_, symbols_, networks_, "", "r1");
  CompactLattice single;
  // The first state added gets id 0, which the next line relies on. Start and final are the same
  // state and there is no arc, so the best path has no words.
  single.SetStart(single.AddState());
  single.SetFinal(0, CompactLatticeWeight::One());
  // Compared exactly, without the tolerance: these values are set, not computed by the network.
  // The default class gets 1 and the others 0.
  const Posteriors defaults = {{"music", 0.0}, {"weather", 0.0}, {"shopping", 1.0}};
  EXPECT_EQ(made.classify(single), defaults);
  // With every word muted the input list is empty. runNetwork refuses an empty list with an
  // assertion, so classify has to answer before calling it.
  EXPECT_EQ(made.classify(Lattice({kUh, kSilence, kUh})), defaults);
  EXPECT_EQ(made.runs, 0);
  // The counterpart of the zero above: one unmuted word does raise the counter, which shows that
  // it really sees the runs made by classify.
  made.classify(Lattice({kPlay}));
  EXPECT_EQ(made.runs, 1);
}

// One class at or above its threshold is chosen; none or several give the
// default class (several with the ERROR line), the posteriors staying the
// network's.
TEST_F(DomainClassifierTest, ThresholdsChooseOneClassOrTheDefault) {
  // Taken from torch and used as a threshold in the last two cases. They lie one double step
  // apart, at the posterior and at the next value above it, so they need the network's weather
  // value to equal torch's to the last bit.
  const double playWeather = Torch({2}).at("weather");
  struct Case {
    const char* what;
    std::unordered_map<std::string, double> thresholds;
    std::vector<int32_t> words;
    std::vector<int32_t> inputs;
    std::string chosen;
    bool multiple;
  };
  // In "both above" music reaches 0.9 and weather 0.45, together at least 1.35. The posteriors are
  // therefore scores per class and need not add up to one.
  const std::vector<Case> cases = {
      {"weather alone", {{"music", 0.9}, {"weather", 0.45}}, {kPlay}, {2}, "weather", false},
      {"both above", {{"music", 0.9}, {"weather", 0.45}}, {kZebra}, {kUnkInput}, "shopping", true},
      {"none above",
       {{"music", 0.9}, {"weather", 0.45}},
       {kThe, kThe, kMusic, kToday},
       {4, 4, 3, 6},
       "shopping",
       false},
      {"exactly at the threshold", {{"weather", playWeather}}, {kPlay}, {2}, "weather", false},
      {"just above the posterior", {{"weather", std::nextafter(playWeather, 1.0)}}, {kPlay}, {2}, "shopping", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    config_.thresholds.classThresholds = c.thresholds;
    // A new sink for each case, in place before the classifier is built, so that lines logged by
    // one case do not count in the next.
    test_support::ScopedLogSink log;
    // The classifier is rebuilt for each case, after the thresholds were changed above.
    const DomainClassifierResult result = classifier()->selectClass(Lattice(c.words), 0, "");
    ASSERT_TRUE(result.chosenClass);
    EXPECT_EQ(*result.chosenClass, c.chosen);
    ExpectPosteriors(result.posteriors, Torch(c.inputs));
    const std::vector<test_support::RecordingLogger::Line> multiple = {{2, kMultipleText}};
    // For the ambiguous case the log must be exactly this one line. For the others it only has to
    // differ from that.
    EXPECT_EQ(log.sink->lines() == multiple, c.multiple);
  }
}

TEST_F(DomainClassifierTest, AThresholdOfAnUnknownClassFailsEveryResult) {
  // The label news is not among classLabels. Construction happens outside the ThrownText lambdas
  // and has to succeed; the error belongs to selectClass.
  config_.thresholds.classThresholds = {{"weather", 0.5}, {"news", 0.5}};
  auto made = classifier();
  // The second list is muted throughout and takes the default posteriors without a network run. It
  // fails with the same text, so the thresholds are checked on that route as well.
  for (const auto& words : {std::vector<int32_t>{kPlay}, std::vector<int32_t>{kUh}}) {
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { made->selectClass(Lattice(words), 0, ""); }),
              "Domain Name: news not found in the output of the rescorer classifier!");
  }
}

class ClassifierRecordTest : public DomainClassifierTest {
 protected:
  // The written record through jq's filter.
  std::string query(const std::string& file, const std::string& filter) const {
    // A file that could not be opened reads as empty text. On empty input jq prints nothing and
    // exits with 0, so a missing record shows up at the caller as an empty string, not at the exit
    // code check.
    std::ifstream in(file);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The text goes in through standard input. With -c jq prints each result on one line ending in
    // a newline, hence the "\n" in the expected strings.
    const auto result = port::testing::runProgram("/usr/bin/jq", {"-c", filter}, text);
    EXPECT_EQ(result.code, 0) << text;
    return result.output;
  }

  // Initialised after the base class, so root_ already exists.
  const std::string directory_ = root_.makeDir("/out");
};

// The record of a speculative result: its name, its members in order, the
// input ids without muted words (unknown words as unk), the choice.
TEST_F(ClassifierRecordTest, ASpeculativeResultIsWrittenUnderItsNames) {
  auto made = classifier(directory_, "r1");
  made->selectClass(Lattice({kUh, kPlay, kZebra}), 0, "_speculative7");
  // The name is put together from the recognition id, the name suffix of the result and the
  // subunit number: "r1", "_speculative7", "_subunit0".
  const std::string file = directory_ + "/r1_speculative7_subunit0.classifier_output.json";
  // The engine's JSON objects keep their members sorted by name.
  EXPECT_EQ(query(file, "keys_unsorted"),
            "[\"class_label_chosen\",\"classifier_output_posteriors\",\"classifier_thresholds\",\"model_path\","
            "\"one_best_result_classifier_input_symbols\",\"one_best_result_runtime_symbols\",\"output_type\"]\n");
  // The runtime list keeps the muted word: uh, play, zebra are 15, 10, 17. The classifier list
  // drops it and maps the rest to 2 and 1. The model path is compared inside jq, which leaves a
  // plain true in the expected text.
  EXPECT_EQ(query(file, "[.output_type, .model_path == \"" + config_.modelPath +
                            "\", .one_best_result_runtime_symbols, .one_best_result_classifier_input_symbols, "
                            ".class_label_chosen, .classifier_thresholds]"),
            "[\"output_posteriors\",true,[15,10,17],[2,1],\"shopping\",{\"music\":0.9,\"weather\":0.45}]\n");
  // Only the labels are checked here. The values are compared with torch in the classify tests.
  EXPECT_EQ(query(file, ".classifier_output_posteriors | keys"), "[\"music\",\"shopping\",\"weather\"]\n");
  // A later single-state result lists no words of this one.
  made->setRecognitionId("r2");
  // This lattice has a start state but no final one, so it has no path at all and still has to
  // give the default class. The new id and subunit 1 send its record to a second file.
  CompactLattice single;
  single.SetStart(single.AddState());
  made->selectClass(single, 1, "");
  EXPECT_EQ(query(directory_ + "/r2_subunit1.classifier_output.json",
                  "[.one_best_result_runtime_symbols, .classifier_output_posteriors.shopping, .class_label_chosen]"),
            "[[],1,\"shopping\"]\n");
}

TEST_F(ClassifierRecordTest, WritingErrors) {
  const std::string file = root_.writeFile("/plain", "");
  // Construction and selection both run inside the lambda, so the test fixes the text but not
  // which of the two steps throws.
  EXPECT_EQ(ThrownText<boost::program_options::error>([&] { classifier(file)->selectClass(Lattice({kPlay}), 0, ""); }),
            "specified rescoring_classifier_output_save_directory is not a directory: " + file);
  // Joined to the directory, an id of "../r" would place the record in the parent directory. The
  // name is refused for its separator instead.
  EXPECT_EQ(
      ThrownText<std::runtime_error>([&] { classifier(directory_, "../r")->selectClass(Lattice({kPlay}), 0, ""); }),
      "Exception while writing classifier output info as a json file named ../r_subunit0.classifier_output.json "
      "to disk : the name holds a path separator");
  // Calls the writer directly, to give it contents that the classifiers above do not produce. The
  // class label is filled in so that the output type is the one thing wrong.
  ClassifierOutput output;
  output.outputType = static_cast<ClassifierConfig::OutputType>(1);
  output.chosenClass = "music";
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { writeClassifierOutput(directory_, "r", "", 0, output); }),
            "Classifier output type not supported! at decoder/domain_classifier:105");
  // Now the type is valid and the label empty, which isolates the other check.
  output.outputType = ClassifierConfig::OUTPUT_POSTERIORS;
  output.chosenClass.clear();
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { writeClassifierOutput(directory_, "r", "", 0, output); }),
            "No class label found! at decoder/domain_classifier:102");
}

// A symbol-table source that has no table.
class NoTables : public SymbolTableElementsSource {
 public:
  using SymbolTableElementsSource::load;
  // Returns null without throwing, so the classifier has to notice the absent vocabulary itself.
  // The using declaration above keeps the other load overloads visible, which this override would
  // otherwise hide.
  std::shared_ptr<fst::SymbolTable> load(const std::string&, const std::string&, bool) override { return nullptr; }
};

// What a classifier is built from.
struct Parts {
  ClassifierConfig config;
  boost::shared_ptr<const fst::SymbolTable> words;
  boost::shared_ptr<SymbolTableElementsSource> symbols;
  boost::shared_ptr<DnnRtSource> networks;
};

TEST_F(DomainClassifierTest, ConstructionTexts) {
  struct Case {
    const char* what;
    std::function<void(Parts&)> change;
    std::string text;
  };
  // Each change breaks a single part of an otherwise valid set, so the text names the check that
  // fired.
  const std::vector<Case> cases = {
      {"no network source", [](Parts& t) { t.networks.reset(); },
       "dnn rt source cannot be nullptr. at decoder/domain_classifier:154"},
      {"no word table", [](Parts& t) { t.words.reset(); },
       "runtimeSymbolTable cannot be null. at decoder/domain_classifier:155"},
      {"no symbol-table source", [](Parts& t) { t.symbols.reset(); },
       "Symbol table source cannot be nullptr at decoder/domain_classifier:156"},
      {"another vocabulary kind",
       [](Parts& t) { t.config.inputs.vocabulary.vocabType = static_cast<VocabularyConfig::Type>(1); },
       "assertion \"inputVocabConfig.type == RcVocabulary::FST_SYMBOL_TABLE\" failed at "
       "decoder/domain_classifier:162"},
      {"no vocabulary", [](Parts& t) { t.symbols = boost::make_shared<NoTables>(); },
       "input vocabulary cannot be empty. at decoder/domain_classifier:170"},
      {"an unk token the vocabulary lacks", [](Parts& t) { t.config.inputs.unkToken = "<oov>"; },
       "Input vocabulary must contain unk token \"<oov>\". at decoder/domain_classifier:172"},
      {"no class labels", [](Parts& t) { t.config.classLabels.clear(); },
       "Class labels were not found for the classifier. at decoder/domain_classifier:173"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Copied from the fixture for every case, so a part reset by one change is back for the next.
    Parts parts{config_, words_, symbols_, networks_};
    c.change(parts);
    EXPECT_EQ(ThrownText<std::runtime_error>(
                  [&] { DomainClassifier(parts.config, parts.words, parts.symbols, parts.networks, "", "r1"); }),
              c.text);
  }
  // Done after the loop because it alters the fixture's own config_, from which the cases are
  // copied.
  config_.muteTokensConfigPath = root_.at("/models/absent.json");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { classifier(); }),
            "Failed to open token mute json file [" + config_.muteTokensConfigPath + "].");
}

TEST_F(DomainClassifierTest, NetworkRunErrors) {
  auto made = classifier();
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { made->runNetwork({}); }),
            "assertion \"!rescoringWordIds.empty()\" failed at decoder/domain_classifier:218");
  // This network's output does not match the three class labels. Construction still succeeds,
  // outside the lambda; the mismatch comes out when classify compares the sizes after a run.
  config_.modelPath = References() + "/two_outputs.onnx";
  auto two = classifier();
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { two->classify(Lattice({kPlay})); }),
            "assertion \"posteriors.size() == classLabels.size()\" failed at decoder/domain_classifier:81");
}

class DomainClassifierProcessorTest : public DomainClassifierTest {
 protected:
  // The sink is attached as an observer and records what the stage passes on. As with
  // classifier(), changes to config_ have to be made before the call.
  boost::shared_ptr<DomainClassifierProcessor> processor(const std::string& outputDirectory = "") {
    auto made =
        boost::make_shared<DomainClassifierProcessor>(context_, config_, words_, symbols_, networks_, outputDirectory);
    made->addObserver(sink_);
    return made;
  }

  // The type, index 4 and subunit 2 reappear in the record's file name as
  // "_speculative4_subunit2".
  static LargeVocabResultPayloadPtr payload(boost::shared_ptr<CompactLattice> lattice) {
    auto made = boost::make_shared<LargeVocabResultPayload>();
    made->resultType = ASR_SPECULATIVE;
    made->resultIndex = 4;
    made->mSubunitIndex = 2;
    made->lattice = std::move(lattice);
    return made;
  }

  std::shared_ptr<RecognitionContext> context_ = makeDefaultRecognitionContext();
  boost::shared_ptr<test_support::PublishedRecorder<LargeVocabResultPayloadPtr>> sink_ =
      boost::make_shared<test_support::PublishedRecorder<LargeVocabResultPayloadPtr>>();
};

TEST_F(DomainClassifierProcessorTest, StoresThePosteriorsAndTheChoiceInThePayload) {
  const std::string directory = root_.makeDir("/out");
  auto stage = processor(directory);
  const auto lattice = boost::make_shared<CompactLattice>(Lattice({kPlay}));
  auto result = payload(lattice);
  // An entry from before must not survive: the map has to end with exactly the three classes, and
  // a fourth label would fail the size check.
  result->namedStrings["stale"] = 0.5;
  stage->receive(result);
  ASSERT_EQ(sink_->received.size(), 1u);
  // Pointer equality: the stage fills in the payload it was given and passes on the same object,
  // not a copy.
  EXPECT_EQ(sink_->received[0], result);
  ExpectPosteriors(result->namedStrings, Torch({2}));
  ASSERT_TRUE(result->namedStringsText);
  EXPECT_EQ(*result->namedStringsText, "weather");
  EXPECT_EQ(result->lattice, lattice);
  std::ifstream written(directory + "/" + context_->getRecognitionId(true) +
                        "_speculative4_subunit2.classifier_output.json");
  EXPECT_TRUE(written.good());
  // Without a lattice a payload passes unclassified.
  auto bare = payload(nullptr);
  stage->receive(bare);
  ASSERT_EQ(sink_->received.size(), 2u);
  EXPECT_TRUE(bare->namedStrings.empty());
  EXPECT_FALSE(bare->namedStringsText);
}

TEST_F(DomainClassifierProcessorTest, AFailedClassificationPublishesNothing) {
  config_.thresholds.classThresholds["news"] = 0.5;
  auto stage = processor();
  // The exception leaves receive and reaches its caller. The empty sink below shows that
  // publishing comes after classification.
  EXPECT_EQ(ThrownText<std::runtime_error>(
                [&] { stage->receive(payload(boost::make_shared<CompactLattice>(Lattice({kPlay})))); }),
            "Domain Name: news not found in the output of the rescorer classifier!");
  EXPECT_TRUE(sink_->received.empty());
  // The context is null here too, yet the text is about the symbol source, so constructing the
  // stage gets as far as that check without needing a context.
  EXPECT_EQ(ThrownText<std::runtime_error>(
                [&] { DomainClassifierProcessor(nullptr, config_, words_, nullptr, networks_, ""); }),
            "Symbol table source cannot be nullptr at decoder/domain_classifier:156");
}

// The rescorer factory's own-classifier selector: the classifier gets the
// factory's vocabulary, sources, output directory and subunit, and the
// recognition id.
TEST_F(DomainClassifierTest, TheFactoryBuildsASelectorWithItsOwnClassifier) {
  const std::string directory = root_.makeDir("/selector");
  // The last two arguments, 3 and the directory, are the subunit and the output directory, as the
  // name of the written file confirms.
  CompactLatticeLmRescorerFactory factory({}, SupplementalModelCompilerConfig(), words_, symbols_, networks_, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, 3, directory);
  ClassifierModelSelectorConfig selectorConfig;
  selectorConfig.classifierConfig = config_;
  LmRescorerFactory models(nullptr, SupplementalModelCompilerConfig(), LmRescorerResources());
  const std::shared_ptr<RecognitionContext> owner = makeDefaultRecognitionContext();
  // Bridges the two kinds of shared pointer. The deleter destroys nothing itself, but its captured
  // copy of owner keeps the context alive for as long as a boost pointer to it exists.
  const boost::shared_ptr<RecognitionContext> context(owner.get(), [owner](const RecognitionContext*) {});
  auto selector = factory.createModelSelector(selectorConfig, models, context, "rec-9");
  ASSERT_TRUE(dynamic_cast<ModelSelectorContainingClassifier*>(selector.get()));
  // The selection yields no model here, but the classifier inside has run by then, which the
  // record checked below proves.
  EXPECT_FALSE(selector->selectModel(Lattice({kPlay}), "_speculative1", nullptr));
  std::ifstream written(directory + "/rec-9_speculative1_subunit3.classifier_output.json");
  EXPECT_TRUE(written.good());
}

}  // namespace
}  // namespace ravix
