/*
 * Loads models from configuration files written under a temporary root and checks their accessors,
 * log lines and error texts. The fixture owns the root, one set of element caches and a capturing
 * logger, so a test can tell sharing from rebuilding by comparing pointers and counting lines or
 * builder calls. Parts that other components would build come in through callbacks, for which the
 * fakes here return small objects. Expected failures go through errorOf, which turns an exception
 * into its text. The later tests cover rescoring trees, situation-dependent settings and the
 * release order of a plain model struct.
 */
#include "ravix/models/configured_model.h"

#include <fst/arcsort.h>
#include <fst/vector-fst.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <map>
#include <mutex>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/config/decoder_config.h"
#include "ravix/config/lattice_transformer_config.h"
#include "ravix/decoder/lattice_transformer_factory.h"
#include "ravix/adaptation/ivector_stats_accumulator.h"
#include "ravix/confidence/token_static_data.h"
#include "ravix/input_context/input_context_interpreter.h"
#include "ravix/models/ivector_enrollment_buildtime.h"
#include "ravix/models/model_loading.h"
#include "ravix/models/model_set_manager.h"
#include "ravix/scorer/tvm_rt_env.h"
#include "ravix/util/logging.h"

// Stand-ins for what other engine components build for a model.
namespace federated_learning {
class FLToolkit {
 public:
  explicit FLToolkit(std::string path) : path(std::move(path)) {}
  std::string path;
};
}  // namespace federated_learning

namespace ravix {

// The real factory base: a second definition of it here would be another
// class of the same name in one program.
class NoProcessorEnrollmentFactory : public EnrollmentBuildtimeFactory {
 public:
  // The tests ask whether the model holds a factory, not what the factory makes, so null will do.
  boost::shared_ptr<EnrollmentBuildtimeProcessor> create() override { return nullptr; }
};
// Empty because the tests look just at whether the pointer is set.
class RescorerConfigs {};
class LexiconsInfo {
 public:
  LexiconsInfo(std::string lexicon, std::string subword) : lexicon(std::move(lexicon)), subword(std::move(subword)) {}
  std::string lexicon;
  std::string subword;
};
class LatticeRescorer {
 public:
  explicit LatticeRescorer(std::string leaf) : leaf(std::move(leaf)) {}
  std::string leaf;
};
class CompactLatticeLmRescorerFactory {
 public:
  explicit CompactLatticeLmRescorerFactory(std::string leaf) : leaf(std::move(leaf)) {}
  std::string leaf;
  // Filled by FakeRescoring::createCompactLatticeRescorer, so a test can see which ids the model
  // asked this factory for.
  std::vector<std::string> recognitions;
};

namespace {

using ::testing::HasSubstr;

// Returns the text of the std::exception that body throws. A body that completes gives "no error",
// so a failure that does not happen shows up as a text mismatch. Other thrown types pass through
// and fail the test.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Keeps each logged text, whatever its level, for tests to count. The members are mutable because
// the logging method is const, and the mutex is needed because the model sets load their models on
// parallel tasks.
class Lines : public util::Logger {
 public:
  void logMessage(int, const std::string& text) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines.push_back(text);
  }
  // Matches part anywhere in a line, so a text ending in "component in " is found whatever time
  // follows it.
  size_t count(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  mutable std::mutex mutex_;
  mutable std::vector<std::string> lines;
};

// A one-input network ("feats", 40 wide) in the runtime's ONNX form,
// written by python3-onnx.
const char* const kMakeNetwork = R"(
import sys, onnx
from onnx import helper, TensorProto
x = helper.make_tensor_value_info('feats', TensorProto.FLOAT, [1, 40])
y = helper.make_tensor_value_info('out', TensorProto.FLOAT, [1, 40])
graph = helper.make_graph([helper.make_node('Relu', ['feats'], ['out'])], 'vad', [x], [y])
model = helper.make_model(graph, opset_imports=[helper.make_opsetid('', 13)])
onnx.checker.check_model(model)
onnx.save(model, sys.argv[1])
)";

class ConfiguredModelTest : public ::testing::Test {
 protected:
  // Writes the files that several tests share, then starts capturing the log, so lines a test
  // counts come from its own loads.
  void SetUp() override {
    const auto made = port::testing::runProgram("/usr/bin/python3", {"-c", kMakeNetwork, root_.at("/m/vad.onnx")}, "",
                                                true);
    // A fatal failure in SetUp keeps gtest from running the test body. A python without the onnx
    // package therefore shows up as this script output and not as a row of load errors.
    ASSERT_EQ(made.code, 0) << made.output;
    root_.writeFile("/m/words.txt", "<eps> 0\nhello 1\nworld 2\n");
    root_.writeFile("/m/phones.txt", "<eps> 0\nh 1\nw 2\n");
    // Exists but holds no symbols, for the case of a lexicon given together with an empty phone
    // table.
    root_.writeFile("/m/no_phones.txt", "");
    root_.writeFile("/m/mute.json",
                    R"({"object_type_name": "token_mute_symbol_config", "object_type_version": 1,
                        "mute-symbols": ["uh", "um"]})");
    root_.writeFile("/m/reset.json", R"({"vad_timeout_config": {"timeout_msec": 800}})");
    // Valid JSON without vad_timeout_config, which separates the missing-object error from the
    // cannot-open error.
    root_.writeFile("/m/no_reset.json", R"({"other": 1})");
    // Gives the backoff overrides a map with one entry. A load using it gets past the empty-map
    // assertion and on to the check for the MVN transform path.
    root_.writeFile("/m/no_scorer.json", R"({"scorer.type": 0})");
    // Token 2 is a word of words.txt and token 5 is not, so the file itself reads well and the
    // check against the symbol table fails on 5.
    root_.writeFile("/m/confidence_unknown.jsonl",
                    "{\"object_type_name\": \"AsrConfidenceStaticData\", \"object_type_version\": 1}\n"
                    "{\"tok\": 2, \"nphone\": 5}\n{\"tok\": 5, \"wer\": 0.1}\n");
    util::registerLogger(lines_, "");
  }
  // Undoes the registration made in SetUp, so the capture ends with the test.
  void TearDown() override { util::registerLogger(nullptr, ""); }

  // A manifest of one model whose configuration file holds `config`.
  ModelSetManifest manifest(const std::string& name, const std::string& config) {
    root_.writeFile("/m/" + name + ".json", config);
    return ModelSetManifest({{name, root_.at("/m/" + name + ".json")}}, name);
  }

  // Writes config as /m/<name>.json and builds the model over the fixture's caches, so two loads
  // in one test can share elements. Relative file names in config resolve against /m. With the
  // default, empty builders, a component that needs a callback makes the load throw.
  std::shared_ptr<ConfiguredModel> load(const std::string& name, const std::string& config,
                                        const ModelComponentBuilders& builders = {}) {
    return std::make_shared<ConfiguredModel>(manifest(name, config), name, caches_, "set1", builders);
  }

  port::testing::TempRoot root_;
  // One set of caches per test: loads within a test share elements, and nothing carries over to
  // the next test.
  std::shared_ptr<ModelElementCaches> caches_ = std::make_shared<ModelElementCaches>();
  boost::shared_ptr<Lines> lines_ = boost::make_shared<Lines>();
};

// Mixes nested objects with dotted keys, which name the same kind of setting by its full path. The
// VAD and the endpoint both point at vad.onnx, so sharing can be checked inside one model. Channel
// 1 switches its VAD off with an empty path, while channel 0 sets nothing and inherits.
const char* const kFullConfig = R"({
  "search": {"decoder_type": "none", "word_syms_filepath": "words.txt", "phone_syms_filepath": "phones.txt"},
  "fe": {"audio_analysis": {"channel_arrangements": ["mono", "pair"]},
         "channel": {"1": {"vad": {"network_filepath": ""}}}},
  "vad": {"network_filepath": "vad.onnx", "input_component": "feats"},
  "endpoint.model_filepath": "vad.onnx",
  "result.mute.symbols.filepath": "mute.json",
  "audio_neural_network_reset_config": "reset.json"
})";

TEST_F(ConfiguredModelTest, LoadsAWholeConfigurationFromTheManifest) {
  // No builders are passed: decoder type "none" asks for no decoder factory, and the other
  // settings here are read without callbacks.
  const auto model = load("dictation", kFullConfig);
  EXPECT_FALSE(model->decoderFactory());
  EXPECT_EQ(model->decoderType(), "none");
  ASSERT_TRUE(model->outputSymbols);
  EXPECT_EQ(model->outputSymbols->Find("world"), 2);
  EXPECT_FALSE(model->inputSymbols);
  ASSERT_TRUE(model->phoneSymbols());
  EXPECT_EQ(model->phoneSymbols()->Find("w"), 2);
  EXPECT_FALSE(model->pronProvider);

  // Default channel, channel 0 (inherits), channel 1 (switched off).
  const VadElements& byDefault = model->getVadElements(-1);
  ASSERT_TRUE(byDefault.network);
  // The width comes from the network's own input shape, [1, 40], and not from a setting.
  EXPECT_EQ(byDefault.inputDim, 40);
  EXPECT_EQ(model->getVadElements(0).network, byDefault.network);
  EXPECT_FALSE(model->getVadElements(1).network);
  EXPECT_EQ(model->getVadElements(1).inputDim, 0);
  // Two channel arrangements are configured, so 0 and 1 are valid besides -1 for the default; 2
  // and -2 lie just past either end.
  EXPECT_THROW(model->getVadElements(2), std::out_of_range);
  EXPECT_THROW(model->getVadElements(-2), std::out_of_range);
  // The endpoint setting names the same file as the VAD setting, so both must hold one object, and
  // a lookup by full path must find it too.
  EXPECT_EQ(model->endpointNetwork(), byDefault.network);
  EXPECT_EQ(model->getDnnRt(root_.at("/m/vad.onnx")), byDefault.network);

  EXPECT_EQ(model->muteSymbols(), (std::unordered_set<std::string>{"uh", "um"}));
  ASSERT_TRUE(model->vadTimeoutConfig());
  EXPECT_EQ(model->vadTimeoutConfig()->getMember("timeout_msec")->asInt(), 800);
  EXPECT_TRUE(model->metadataRedactor());

  const auto order = modelLoadingOrder("dictation");
  // The model records the steps it ran. Equality with the planned order shows that none was left
  // out, repeated or moved.
  EXPECT_EQ(model->loadedSteps(), std::vector<int>(order.begin(), order.end()));
  // A count of exactly one also catches a component that is loaded or reported twice.
  for (const char* component : {"decoder", "speaker id", "ivector", "initialization"}) {
    EXPECT_EQ(lines_->count(std::string("Loaded model dictation's ") + component + " component in "), 1u)
        << component;
  }
  EXPECT_EQ(lines_->count("Read symbols from file: " + root_.at("/m/words.txt")), 1u);
}

TEST_F(ConfiguredModelTest, ModelsNamingTheSameNetworkShareItUntilTheLastGoes) {
  auto first = load("a", kFullConfig);
  auto second = load("b", kFullConfig);
  EXPECT_EQ(first->getVadElements(-1).network, second->getVadElements(-1).network);
  // Watches the network without owning it. The caches stay alive to the end of the test, so the
  // final expiry also shows that they hold no owning reference and that the models alone keep an
  // element loaded.
  boost::weak_ptr<const DnnRtElement> network = first->getVadElements(-1).network;
  first.reset();
  EXPECT_FALSE(network.expired());
  second.reset();
  EXPECT_TRUE(network.expired());
}

// Model sets of configured models, loaded on parallel tasks by the
// manager, share its caches: a file two sets name is read once and goes
// with the last set; a model naming a missing or corrupt network fails only
// its own set.
TEST_F(ConfiguredModelTest, ModelSetsShareElementFilesAndFailAlone) {
  ModelSetManagerImpl manager;
  // Passes on the caches that the manager supplies, not the fixture's, so the sharing seen below
  // is the manager's doing.
  const ModelBuilder build = [](const ModelSetManifest& manifest, const std::string& name, const std::string&,
                                const std::shared_ptr<ModelElementCaches>& caches, const std::string& setId) {
    return std::make_shared<ConfiguredModel>(manifest, name, caches, setId);
  };
  // Writes each model's configuration and lists them in one manifest. The first model becomes the
  // default, so the list must not be empty.
  const auto setOf = [this](const std::vector<std::pair<std::string, std::string>>& models) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& model : models) {
      files.emplace_back(model.first, root_.writeFile("/m/" + model.first + ".json", model.second));
    }
    return boost::make_shared<const ModelSetManifest>(files, models.front().first, "sum");
  };
  const std::string plain = R"({"search": {"word_syms_filepath": "words.txt"}, "endpoint.model_filepath": "vad.onnx"})";
  auto setA = newModelSet(manager, "A", setOf({{"a1", kFullConfig}, {"a2", plain}}), build);
  auto setB = newModelSet(manager, "B", setOf({{"b1", kFullConfig}}), build);
  boost::weak_ptr<const DnnRtElement> network;
  boost::weak_ptr<const fst::SymbolTable> words;
  {
    const auto a1 = std::dynamic_pointer_cast<ConfiguredModel>(setA->findModel("a1"));
    const auto a2 = std::dynamic_pointer_cast<ConfiguredModel>(setA->findModel("a2"));
    const auto b1 = std::dynamic_pointer_cast<ConfiguredModel>(setB->findModel("b1"));
    ASSERT_TRUE(a1 && a2 && b1);
    EXPECT_EQ(a1->getVadElements(-1).network, b1->getVadElements(-1).network);
    EXPECT_EQ(a2->endpointNetwork(), b1->getVadElements(-1).network);
    EXPECT_EQ(a1->outputSymbols, b1->outputSymbols);
    // a2 has a different configuration from b1 and still gets the same table, because sharing goes
    // by the file and not by the configuration.
    EXPECT_EQ(a2->outputSymbols, b1->outputSymbols);
    network = b1->getVadElements(-1).network;
    words = b1->outputSymbols;
  }
  // The line is logged once per model: a1, a2 and b1 make three, although the comparisons above
  // show a single shared table.
  EXPECT_EQ(lines_->count("Read symbols from file: " + root_.at("/m/words.txt")), 3u)
      << "every model reads its tables through the one cache";

  root_.writeFile("/m/corrupt.onnx", std::string("\x08\x07\x12\xff\xff", 5));
  // The two faults arise at different stages. An absent file already fails while its MD5 is
  // computed; the corrupt one can be hashed and fails when it is read as a network.
  const struct {
    std::string network;
    std::string error;
  } failures[] = {
      {"absent.onnx", "Exception while generating MD5 for file " + root_.at("/m/absent.onnx") + ": Cannot open file"},
      {"corrupt.onnx", "dnnRt file (" + root_.at("/m/corrupt.onnx") + ")"},
  };
  for (const auto& failure : failures) {
    const std::string broken = R"({"vad": {"network_filepath": ")" + failure.network + R"("}})";
    // c1 would load by itself, but one failing model makes the creation of its whole set fail.
    EXPECT_THAT(errorOf([&]() { newModelSet(manager, "C", setOf({{"c1", plain}, {"c2", broken}}), build); }),
                HasSubstr(failure.error));
    // A failed set must leave no entry behind, so its name is unknown to the manager afterwards.
    EXPECT_EQ(errorOf([&]() { manager.getModelSet("C"); }), "Unable to find model set 'C'");
  }
  EXPECT_EQ(manager.getNumModelSets(), 2u);
  // Keeps b1 alive past the deletion of its set, to show that a model in use does not lose its
  // elements.
  auto heldModel = manager.getModel("B", "b1");
  // The local set handles go first, so that from here on the manager's references decide how long
  // a set lives.
  setA.reset();
  setB.reset();
  manager.deleteModelSet("A");
  // Set A used the same network, but b1 in set B still refers to it.
  EXPECT_FALSE(network.expired());
  EXPECT_FALSE(words.expired()) << "set B still holds it";
  manager.deleteModelSet("B");
  EXPECT_FALSE(network.expired()) << "a caller still holds b1";
  EXPECT_FALSE(words.expired());
  // Drops the last reference to b1, and with it the network and the word table.
  heldModel.reset();
  EXPECT_TRUE(network.expired());
  EXPECT_TRUE(words.expired());
  EXPECT_TRUE(manager.isEmpty());
}

// The attributes document of a set of configured models reports what their
// configuration files say; jq reads it back.
TEST_F(ConfiguredModelTest, AttributesDocumentOfConfiguredModels) {
  ModelSetManagerImpl manager;
  const ModelBuilder build = [](const ModelSetManifest& manifest, const std::string& name, const std::string&,
                                const std::shared_ptr<ModelElementCaches>& caches, const std::string& setId) {
    return std::make_shared<ConfiguredModel>(manifest, name, caches, setId);
  };
  // The id 7.-2 has a negative second part and must come through unchanged, unlike the malformed
  // ids at the end of the test. The beam width of 12.6 is there to show how it is reported.
  const std::string configured = root_.writeFile("/m/attributes.json", R"({
      "search": {"decoder_type": "none", "supplemental_model_list": "interaction-context-sdsm, contacts",
                 "phoneme_type": "ipa", "phoneme_version": 3, "start_search_from": "wakeword",
                 "beam_width": 12.6, "num_best": 5},
      "lid": {"dl_text_transformation_model_path": "dl.model"},
      "fe": {"audio_analysis": {"samplerate": 8000, "numchannels": 2}, "feat": {"do_mean_norm": 1}},
      "speaker_id": {"enabled": true},
      "versioning": {"mm-mcid": "7.-2", "ep-mcid": "3.4"},
      "recognizer": {"pipeline_type": "audio_to_lattice", "publish_preview_results": true}})");
  // An empty configuration still loads, and its row in the output shows the default attributes.
  const std::string plain = root_.writeFile("/m/plain_attributes.json", "{}");
  // The returned handle is dropped at once; the manager's own reference keeps the set for the
  // query below.
  newModelSet(manager, "set-1",
              boost::make_shared<const ModelSetManifest>(
                  std::vector<std::pair<std::string, std::string>>{{"main", configured}, {"plain", plain}}, "main",
                  "sum-1"),
              build);
  const std::string document = root_.writeFile("/doc.json", manager.getModelSetAttributes("set-1"));
  // Turns each model's attributes into one line of values separated by spaces, so an empty text
  // shows up as two spaces in a row. The fallback to an empty object makes a missing phoneme type
  // print as null/null instead of failing the filter.
  const auto jq = port::testing::runProgram(
      "/usr/bin/jq",
      {"-r",
       ".model_attributes | map([.model_id, (.supplemental_model_list | join(\"+\")), .use_supplemental_model, "
       ".use_interaction_context_sdsm, .use_mutable_model, .use_speaker_id_models, .mutable_model_mcid, "
       ".supplemental_model_mcid, .enrollment_profile_mcid, .speaker_id_model_mcid, .sample_rate_hz, .num_channels, "
       "(.phoneme_type // {} | \"\\(.name)/\\(.version)\"), .pipeline_type, "
       ".informational_attributes.wakeword_mode, .informational_attributes.publishes_preview_results, "
       ".informational_attributes.beam_width, .informational_attributes.max_result_depth, "
       ".dl_text_transformation_model] "
       "| map(tostring) | join(\" \")) | .[]",
       document},
      "", true);
  // Checked before the comparison, so a jq error shows its message and not just a text difference.
  ASSERT_EQ(jq.code, 0) << jq.output;
  // The supplemental list comes back with contacts first and trimmed, 12.6 is reported as 13, and
  // dl.model is resolved to a full path. The plain row shows the defaults, such as 16000 Hz, one
  // channel, id 1.1 for the mutable model and a result depth of -1.
  EXPECT_EQ(jq.output,
            "main contacts+interaction-context-sdsm true true true true 7.-2 2.1 3.4 0.0 8000 2 ipa/3 "
            "audio_to_lattice wakeword true 13 5 " + root_.at("/m/dl.model") + "\n"
            "plain  false false false false 1.1 2.1 0.0 0.0 16000 1 null/null   false 0 -1 null\n");

  // A network-runtime i-vector scorer's online and enrollment statistics
  // count only for that scorer type.
  root_.writeFile("/m/scorer.bin", "scorer");
  root_.writeFile("/m/mm.json", "{}");
  ModelComponentBuilders builders;
  builders.readScorerFile = [](const std::string&) { return boost::make_shared<const std::vector<float>>(); };
  builders.readDefaultMutableModel = [](const std::string&, const ReconciliationConfig&, const VersioningInfo&) {
    return std::vector<char>();
  };
  // Both types get identical settings, so a flag that differs can come from the scorer type alone:
  // 5 must report false and 6 true.
  for (const int type : {5, 6}) {
    const auto model = load("stats" + std::to_string(type), R"({"scorer": {"type": )" + std::to_string(type) +
                                                                R"(, "network_filepath": "scorer.bin",
        "dnnrt_ivector": {"use_online_stats": 1, "use_enrollment_stats": true}},
        "adaptation": {"default_mutable_model": {"config_filepath": "mm.json"}}})",
                            builders);
    EXPECT_EQ(model->getAttributesConfig().mutableFlags.onlineIVectorWithDnnRtScorer, type == 6);
    EXPECT_EQ(model->getAttributesConfig().enrollmentStatsWithDnnRtIVector, type == 6);
  }

  // An id is two numbers joined by a dot. "2" has no second part, and "2.x" has one that is not a
  // number.
  EXPECT_EQ(errorOf([&]() { load("bad_mcid", R"({"versioning": {"sm-mcid": "2"}})"); }),
            "Value of versioning.sm-mcid is not a compatibility id: 2");
  EXPECT_EQ(errorOf([&]() { load("bad_mcid2", R"({"versioning": {"sm-mcid": "2.x"}})"); }),
            "Value of versioning.sm-mcid is not a compatibility id: 2.x");
}

// Produces no pronunciations. The tests need a provider to exist and to be passed on, not to work.
class FixedG2p : public ravix_g2p::G2PBase {
 public:
  std::vector<srgs::Pronunciation> generate(const std::string&, int) override { return {}; }
};

TEST_F(ConfiguredModelTest, SensitiveWordsFstAndTensors) {
  fst::StdVectorFst words;
  words.AddState();
  words.AddState();
  words.SetStart(0);
  words.SetFinal(1, fst::TropicalWeight::One());
  // The arcs leave state 0 with input label 2 before label 1, so the first file is written
  // unsorted. ArcSort then swaps them for the second file.
  words.AddArc(0, fst::StdArc(2, 2, fst::TropicalWeight::One(), 1));
  words.AddArc(0, fst::StdArc(1, 1, fst::TropicalWeight::One(), 1));
  ASSERT_TRUE(words.Write(root_.at("/m/unsorted.fst")));
  fst::ArcSort(&words, fst::ILabelCompare<fst::StdArc>());
  ASSERT_TRUE(words.Write(root_.at("/m/sorted.fst")));
  const auto saved = port::testing::runProgram(
      "/usr/bin/python3",
      {"-c", "import sys, numpy as np; np.save(sys.argv[1], np.arange(6, dtype=np.float32))",
       root_.at("/m/weights.npy")},
      "", true);
  ASSERT_EQ(saved.code, 0) << saved.output;
  // The entry named extra points at a file that does not exist, but it is marked optional, so the
  // load goes on without it. The same entry without that mark fails further down.
  const std::string tensors = R"("search.tensor_artifacts": [
      {"name": "weights", "format": "numpy", "location": ")" + root_.at("/m/weights.npy") + R"("},
      {"name": "extra", "format": "numpy", "location": ")" + root_.at("/m/absent.npy") + R"(", "optional": true}])";

  const auto model = load("sw", R"({"search": {"filter_sensitive_words": true,
      "sensitive_words_fst_filepath": "sorted.fst"}, )" + tensors + "}");
  ASSERT_TRUE(model->sensitiveWordsFst());
  EXPECT_EQ(model->sensitiveWordsFst()->Start(), 0);
  ASSERT_TRUE(model->tensorStore());
  EXPECT_TRUE(model->tensorStore()->loadTensorArtifact("weights"));

  // A value of 1 switches the filter on just as true does, so this load reaches the sort check.
  EXPECT_EQ(errorOf([&]() {
              load("unsorted", R"({"search": {"filter_sensitive_words": 1,
                                  "sensitive_words_fst_filepath": "unsorted.fst"}})");
            }),
            "sensitive words fst " + root_.at("/m/unsorted.fst") + " must be arc sorted on Ilabel");
  // A tensor supplied at run time names no file, and nothing was stored under its name beforehand,
  // so it cannot be added during the load.
  const std::string runtimeOnly = R"({"search.tensor_artifacts": [
      {"name": "later", "format": "in-memory", "protocol": "runtime", "shape": [2]}]})";
  EXPECT_EQ(errorOf([&]() {
              // Constructed directly and not through load, to give it new caches and another set
              // id that hold nothing from the load above.
              ConfiguredModel(manifest("t", runtimeOnly), "t", std::make_shared<ModelElementCaches>(), "set2");
            }),
            "Unable to add the tensor: later to the Tensor Store because it cannot be found.");
  const std::string missingFile = R"({"search.tensor_artifacts": [
      {"name": "extra", "format": "numpy", "location": ")" + root_.at("/m/absent.npy") + R"("}]})";
  auto otherCaches = std::make_shared<ModelElementCaches>();
  EXPECT_THAT(errorOf([&]() { ConfiguredModel(manifest("f", missingFile), "f", otherCaches, "set3"); }),
              HasSubstr(root_.at("/m/absent.npy")));
}

// Keeps no count itself; the test below counts in the lambda that makes it. createDecoder yields
// null, which is enough while just the presence of the factory is checked.
class CountingFactory : public DecoderFactory {
  boost::shared_ptr<DecoderInterface> createDecoder(const DecoderCreationArgs&) override { return {}; }
};

TEST_F(ConfiguredModelTest, DecoderTypeSelectsTheFactoryAndFlags) {
  int built = 0;
  ModelComponentBuilders builders;
  // Captures built by reference, so copies of the builders that a model may take still add to the
  // same counter.
  builders.decoderFactory = [&built](const ReconciliationConfig& config,
                                     const boost::shared_ptr<RescorerConfigs>& rescorers) {
    ++built;
    // For the two types used here, the lattice decoder must arrive with rescorer configurations
    // and the whisper type with a null pointer.
    EXPECT_EQ(config.text("search.decoder_type") == "kaldi-lattice", static_cast<bool>(rescorers));
    return boost::make_shared<CountingFactory>();
  };
  const std::string config = R"({"search": {"decoder_type": "ravix-whisper"}})";
  const auto model = load("w", config, builders);
  EXPECT_EQ(built, 1);
  EXPECT_TRUE(model->decoderFactory());
  EXPECT_TRUE(model->isWhisper());
  EXPECT_FALSE(model->isEnrollment());
  EXPECT_FALSE(model->rescorerConfigs());
  // Same configuration without a callback: the decoder type, unlike "none", cannot load without a
  // factory.
  EXPECT_EQ(errorOf([&]() { load("w2", config); }), "No decoder factory for decoder type ravix-whisper");

  // Decoder types that rescore get their rescorer configurations first.
  const std::string lattice = R"({"search": {"decoder_type": "kaldi-lattice"}})";
  // The rescorer configurations are asked for before the decoder factory. With their builder
  // missing the load stops early, so built stays at 1 and becomes 2 just with the l1 load.
  EXPECT_EQ(errorOf([&]() { load("l0", lattice, builders); }), "No builder for the rescorer configurations");
  builders.rescorerConfigs = [](const VersioningInfo&, ModelElementCaches&) {
    return boost::make_shared<RescorerConfigs>();
  };
  const auto rescoring = load("l1", lattice, builders);
  EXPECT_TRUE(rescoring->rescorerConfigs());
  EXPECT_EQ(built, 2);
}

// Each entry pairs a configuration with a part of the text its load must fail with, and errors
// about a file name the resolved path where it matters. Numbers are read strictly: "5x" is refused
// for its tail, and 99999999999999999999 because it does not fit in 64 bits. Setting values that
// are refused appear in the message, so a maintainer who rewords one has to adapt the table too.
TEST_F(ConfiguredModelTest, BadConfigurationsFailWithTheirTexts) {
  const std::string mute = root_.at("/m/absent_mute.json");
  const struct {
    std::string config;
    std::string error;
  } cases[] = {
      {R"({"search": {"filter_sensitive_words": true}})",
       "Error : Option search.filter_sensitive_words is true butsearch.sensitive_words_fst_filepath is empty."},
      {R"({"search": {"lexicon_filepath": "lexicon.txt", "word_syms_filepath": "words.txt"}})",
       "search.lexicon_filepath is given without required search.phone_syms_filepath or search.word_syms_filepath."},
      {R"({"search": {"lexicon_filepath": "lexicon.txt", "word_syms_filepath": "words.txt",
                      "phone_syms_filepath": "no_phones.txt"}})",
       "search.lexicon_filepath is given without required search.phone_syms_filepath or search.word_syms_filepath."},
      {R"({"scorer": {"type": 6, "network_filepath": "vad.onnx"}})", "assertion \"!overrideMap.empty()\" failed"},
      {R"({"scorer": {"type": 6, "network_filepath": "vad.onnx",
                      "dnnrt_ivector": {"backoff_scorer_overrides": "no_scorer.json"}}})",
       "Can't use DNN-RT ivector scorer without ivector MVN transform path!"},
      {R"({"scorer": {"type": 5}})", "No scorer file named"},
      {R"({"search": {"word_syms_filepath": "words.txt"},
           "recognizer": {"confidence_data_filepath": "confidence_unknown.jsonl"}})",
       "Token ID 5 in static confidence data not found in symbol table ("},
      {R"({"recognizer": {"confidence_data_filepath": "words.txt"}})",
       "An error occurred while reading '" + root_.at("/m/words.txt") + "': "},
      {R"({"search": {"forced_alignment": {"config_filepath": "absent_fa.json"}}})", "absent_fa.json"},
      {R"({"search": {"forced_alignment": {"config_filepath": "mute.json"}}})",
       "names no phoneme_model_filepath"},
      {R"({"result.mute.symbols.filepath": "absent_mute.json"})",
       "Failed to open token mute json file [" + mute + "]."},
      {R"({"audio_neural_network_reset_config": "absent.json"})",
       "Failed to open audio_neural_network_reset_config json file [" + root_.at("/m/absent.json") + "]."},
      {R"({"audio_neural_network_reset_config": "no_reset.json"})", "is missing object [vad_timeout_config]."},
      {R"({"recognizer": {"type": "aed"}, "scorer": {"type": 8, "network_filepath": "vad.onnx",
           "initialize": {"frame_count": 200}, "batch_scorer_reset_interval_msec": 100}})",
       "Please make sure \"scorer.initialize.frame_count\" <= \"scorer.batch_scorer_reset_interval_msec\" in "
       "configuration"},
      {R"({"scorer": {"type": 8, "network_filepath": "words.txt"}})", "dnnRt file (" + root_.at("/m/words.txt") + ")"},
      {R"({"supplemental_model_reconciler": {"g2p_type": "phonetisaurus", "g2p_model": "g2p.fst", "g2p_nbest": 0}})",
       "nbest must be a positive value"},
      {R"([1, 2])", "is not a JSON object"},
      {R"({"speaker_id": {"enabled": "yes"}})", "Value of speaker_id.enabled is not an integer: yes"},
      {R"({"scorer": {"type": "5x"}})", "Value of scorer.type is not an integer: 5x"},
      {R"({"scorer": {"type": 99999999999999999999}})", "Value of scorer.type is not an integer: "},
      {R"({"supplemental_model_reconciler": {"g2p_type": "phonetisaurus", "g2p_beam": "wide"}})",
       "Value of supplemental_model_reconciler.g2p_beam is not a number: wide"},
  };
  // Given so that a missing callback cannot be the reason why a g2p or scorer case fails.
  ModelComponentBuilders builders;
  builders.g2p = [](const G2pConfig&) { return boost::make_shared<FixedG2p>(); };
  builders.readScorerFile = [](const std::string&) { return boost::make_shared<const std::vector<float>>(); };
  int index = 0;
  for (const auto& c : cases) {
    // A name per case keeps the written configuration files apart.
    const std::string name = "bad" + std::to_string(index++);
    EXPECT_THAT(errorOf([&]() { load(name, c.config, builders); }), HasSubstr(c.error)) << c.config;
  }
}

TEST_F(ConfiguredModelTest, ReconciliationModelReadsTheManifestsConfiguration) {
  root_.writeFile("/m/prons.txt", "<eps> 0\nh 1\n");
  const auto set = manifest("rec", R"({
    "search": {"prons_syms_filepath": "prons.txt", "input_syms_filepath": "prons.txt"},
    "supplemental_model_reconciler": {"g2p_type": "engine-choice", "g2p_nbest": 3},
    "supplemental_model_compiler": {"g2p_model": "compiler_g2p.fst", "g2p_model_read_mode": "map"}})");
  // Filled by the callback below, so the settings it received can be checked after the constructor
  // has returned.
  G2pConfig seen;
  // Just the symbol-table cache is passed, since this model loads tables and a pronunciation
  // provider and no networks.
  const ReconciliationModel model(set, "rec", caches_->symbolTables, [&seen](const G2pConfig& config) {
    seen = config;
    return boost::make_shared<FixedG2p>();
  });
  // The configured type "engine-choice" is not handed on as written. The model path and the read
  // mode come from the supplemental_model_compiler section, because the reconciler section names
  // none, while the nbest of 3 comes from the reconciler.
  EXPECT_EQ(seen.type, "phonetisaurus-decoder");
  EXPECT_EQ(seen.modelPath, root_.at("/m/compiler_g2p.fst"));
  EXPECT_EQ(seen.readMode, "map");
  EXPECT_EQ(seen.nbest, 3);
  EXPECT_TRUE(model.pronProvider);
  ASSERT_TRUE(model.pronsSymbols);
  // Both settings name prons.txt, so the cache must give one table for the two.
  EXPECT_EQ(model.pronsSymbols, model.inputSymbols);
  // The manifest has no entry for x, so the constructor ends there and the empty provider callback
  // plays no part.
  EXPECT_EQ(errorOf([&]() { ReconciliationModel(ModelSetManifest({}, "x"), "x", caches_->symbolTables, {}); }),
            "No configuration file for model 'x'");
}

TEST_F(ConfiguredModelTest, AedPersonalizedArtifact) {
  root_.writeFile("/m/first.json", R"({"sounds": []})");
  root_.writeFile("/m/second.json", R"({"sounds": ["knock"]})");
  root_.writeFile("/m/broken.json", "not json");
  const auto plain = load("plain", R"({})");
  EXPECT_THAT(errorOf([&]() { plain->setAedPersonalizedArtifact(root_.at("/m/first.json")); }),
              HasSubstr("Model plain in ModelSet set1 is not an AED model"));
  // The missing file is reported although this model is not an AED model, so the file is checked
  // before the recognizer type. Swapping the two checks would change this text.
  EXPECT_EQ(errorOf([&]() { plain->setAedPersonalizedArtifact(root_.at("/m/absent.json")); }),
            "AED personalized artifact " + root_.at("/m/absent.json") + " is empty or does not exist");

  // An AED recognizer alone is not enough: this one lacks the scorer and frame settings that the
  // next model has.
  const auto noCustom = load("nc", R"({"recognizer": {"type": "aed"}})");
  EXPECT_EQ(errorOf([&]() { noCustom->setAedPersonalizedArtifact(root_.at("/m/first.json")); }),
            "Model nc in ModelSet set1 does not support Custom Sound.");

  // Four frames of 10 msec make 40 msec, well under the reset interval of 1000, so this load
  // passes the check that refuses 200 frames against 100 msec.
  const auto aed = load("aed", R"({"recognizer": {"type": "aed"}, "fe": {"frame_shift_msec": 10},
    "scorer": {"type": 8, "network_filepath": "vad.onnx", "initialize": {"frame_count": 4},
               "batch_scorer_reset_interval_msec": 1000}})");
  // The refused file must not become the current artifact, or setting first.json next would be
  // logged as a switch.
  EXPECT_THAT(errorOf([&]() { aed->setAedPersonalizedArtifact(root_.at("/m/broken.json")); }),
              HasSubstr("AED personalized artifact " + root_.at("/m/broken.json") + " is not valid"));
  aed->setAedPersonalizedArtifact(root_.at("/m/first.json"));
  // The first artifact replaces nothing, so no switch is logged.
  EXPECT_EQ(lines_->count("Switch AED personalized artifact"), 0u);
  aed->setAedPersonalizedArtifact(root_.at("/m/second.json"));
  // The second one does replace another, and the message tells callers that existing decoders keep
  // the old artifact.
  EXPECT_EQ(lines_->count("Switch AED personalized artifact from \"" + root_.at("/m/first.json") + "\" to \"" +
                          root_.at("/m/second.json") + "\". Please create a new decoder to pick up the new artifact."),
            1u);
  EXPECT_EQ(aed->aedPersonalizedArtifact(), root_.at("/m/second.json"));
}

// A dimension of 1 is enough: the speaker-id configuration used here has no scoring parts, so
// SpeakerIdElements::validate returns before it compares dimensions.
class OneDimExtractor : public IVectorExtractorElements {
 public:
  int32_t iVectorDim() const override { return 1; }
};

// Tokenizes nothing; it just remembers the flag it was created with.
struct TrueTokenizer : zarn::Tokenizer {
  explicit TrueTokenizer(bool flag) : flag(flag) {}
  void tokenizeText(const std::string&, std::vector<zarn::ScoredSpans>*) override {}
  void tokenizeSpans(const std::vector<zarn::Span>&, std::vector<zarn::ScoredSpans>*) override {}
  // Lets the sharing test see that the model asks its factory for a tokenizer with true.
  bool flag;
};

// Passes the requested flag on to the tokenizer, and the configured path to the base class.
struct FileTokenizerFactory : zarn::NonMecabTokenizerFactory {
  explicit FileTokenizerFactory(const std::string& path)
      : NonMecabTokenizerFactory(boost::make_shared<const int>(0), path) {}
  boost::shared_ptr<zarn::Tokenizer> createTokenizer(bool flag) override {
    return boost::make_shared<TrueTokenizer>(flag);
  }
};

// Counts the builds of every component, so sharing through the caches shows.
class CountingBuilders {
 public:
  // The lambdas capture this, and the first one captures root by reference. Both must therefore
  // outlive the loads that use the builders, and a copy of the builders still counts in the object
  // it was copied from.
  explicit CountingBuilders(const port::testing::TempRoot& root) {
    builders.speakerIdConfig = [&root](const ReconciliationConfig& config) -> boost::optional<SpeakerIdCommonConfig> {
      // Returning none tells the model that there is no speaker id, so the same builders serve
      // configurations with and without it.
      if (!config.flag("speaker_id.enabled")) return boost::none;
      auto components = boost::make_shared<SpeakerIdCommonConfigComponents>();
      auto transforms = boost::make_shared<LfbeToMfccConfig>();
      // A configuration that leaves this path out is what ComponentChecksFailTheModel uses to
      // reach the empty-filename assertion.
      transforms->lfbeToMfccTransformFilePath = config.text("speaker_id.transform_filepath");
      components->iVectorExtractionConfig =
          boost::make_shared<UbmIVectorExtractionConfig>("ubm", "t", 0, 0, transforms, 0, 2);
      SpeakerIdCommonConfig speakerId;
      // This path is also the key under which getSpeakerIdElements caches the elements. It is the
      // same for each model, so the extractor is built once.
      speakerId.path = root.at("/m/speaker_id.json");
      speakerId.common = components;
      return speakerId;
    };
    builders.speakerIdServices.buildIVectorExtractorElements = [this](const std::string&, const std::string&,
                                                                      const DeltaFeatureOption&) {
      ++count["speaker id"];
      return boost::make_shared<OneDimExtractor>();
    };
    builders.gmmIVectorAdaptation = [this](const ReconciliationConfig&) {
      ++count["gmm"];
      return boost::make_shared<GmmIVectorStatsElements>(nullptr);
    };
    builders.readStaticConfidenceData = [this](const std::string&) {
      ++count["confidence"];
      // Word 2 appears in every map; all are words of the model.
      return boost::make_shared<TokenStaticData>(std::map<int64_t, double>{{1, 0.5}, {2, 0.25}},
                                                 std::map<int64_t, double>{{2, 90}}, std::map<int64_t, int64_t>{{2, 3}},
                                                 std::map<int64_t, int16_t>{{1, 2}, {2, 5}});
    };
    // These bytes differ from the 'm', 'f' of the reader callback in a later test, so a model's
    // bytes tell which way they came.
    builders.buildDefaultMutableModel = [this](const VersioningInfo&) {
      ++count["mutable"];
      return std::vector<char>{'m', 'm'};
    };
    builders.buildLexiconsInfo = [this](const std::string& lexicon, const std::string& subword,
                                        const fst::SymbolTable& phones) {
      ++count["lexicon"];
      // The lexicon is built over the phone table, so that table has to be loaded first; w is 2 in
      // phone_list.txt.
      EXPECT_EQ(phones.Find("w"), 2);
      return boost::make_shared<LexiconsInfo>(lexicon, subword);
    };
    builders.readScorerFile = [this](const std::string& path) {
      ++count["scorer"];
      // One number made from the path length is enough, as the tests compare file names and call
      // counts and not the data.
      return boost::make_shared<const std::vector<float>>(1, static_cast<float>(path.size()));
    };
    builders.buildTvmPool = [this](const std::string&) {
      ++count["pool"];
      return boost::make_shared<LowMemoryTvmRtPool>(0, 0, std::make_tuple(TvmScorerConfig()));
    };
    builders.inputContextInterpreter = [this](const ConfiguredModel& model, const std::string& path) {
      ++count["context"];
      // The interpreter works on the model's word table, so the symbols have to be loaded before
      // this step. The real loader runs afterwards, and just the call is counted.
      EXPECT_TRUE(model.outputSymbols);
      return loadInputContextInterpreter(model, path);
    };
    builders.federatedLearning = [this](const std::string& path) {
      ++count["federated"];
      return boost::make_shared<federated_learning::FLToolkit>(path);
    };
    builders.tokenizer = [this](const std::string& path) {
      ++count["tokenizer"];
      return boost::make_shared<FileTokenizerFactory>(path);
    };
  }

  ModelComponentBuilders builders;
  // A key appears at the first call, so a component that was not built has none. Comparing the
  // whole map therefore also catches builds that were not expected.
  std::map<std::string, int> count;
};

TEST_F(ConfiguredModelTest, ComponentsOfOtherEnginePartsAreBuiltOnceAndShared) {
  root_.writeFile("/m/classes.txt", "# phone classes\nNONSPEECH_CLASS h\n");
  root_.writeFile("/m/phone_list.txt", "<eps> 0\nh 1\nw 2\n");
  // Callbacks take the place of the readers of these files, so the contents carry no meaning.
  // Writing each file's own path into it keeps the contents distinct.
  for (const char* file : {"/m/speaker_id.json", "/m/adaptation.json", "/m/confidence.jsonl", "/m/lexicon.txt",
                           "/m/subword.txt", "/m/scorer.bin", "/m/pool.so", "/m/tok.json"}) {
    root_.writeFile(file, file);
  }
  // Names no components, which is why the model gets an interpreter without a literals part.
  root_.writeFile("/m/context.json", R"({"object_type_name": "context_interpreter", "object_type_version": 1})");
  root_.writeFile("/m/transform.mat", " [\n 1 0\n 0 1 ]\n");
  root_.makeDir("/m/fa");
  // The FST name is relative to the folder of fa.json and not to the model's configuration, so the
  // file has to lie in /m/fa.
  root_.writeFile("/m/fa/fa.json", R"({"phoneme_model_filepath": "phonemes.fst", "decoder_type": "kaldi-lattice"})");
  fst::StdVectorFst phonemes;
  phonemes.AddState();
  // One state that is both start and final makes the smallest FST that accepts something, and its
  // final weight can be recognised after loading.
  phonemes.SetStart(0);
  phonemes.SetFinal(0, fst::TropicalWeight::One());
  ASSERT_TRUE(phonemes.Write(root_.at("/m/fa/phonemes.fst")));
  // The model-wide scorer has type 5 and channel 0 overrides it with type 7. One load thus goes
  // through the scorer reader as well as the pool builder.
  const std::string config = R"({
    "search": {"word_syms_filepath": "words.txt", "phone_syms_filepath": "phone_list.txt",
               "lexicon_filepath": "lexicon.txt", "subword_lexicon_filepath": "subword.txt",
               "tokenizer_filepath": "tok.json", "forced_alignment": {"config_filepath": "fa/fa.json"}},
    "phone_class.filepath": "classes.txt",
    "speaker_id": {"enabled": true, "transform_filepath": "transform.mat"},
    "adaptation": {"config_filepath": "adaptation.json"},
    "recognizer": {"confidence_data_filepath": "confidence.jsonl",
                   "context_interpreter": {"json_filename": "context.json"}},
    "fe": {"audio_analysis": {"channel_arrangements": ["mono"]},
           "channel": {"0": {"scorer": {"type": 7, "network_filepath": "pool.so"}}}},
    "scorer": {"type": 5, "network_filepath": "scorer.bin"},
    "federated_learning": {"enabled": true, "config_filepath": "fl.json"}
  })";
  CountingBuilders counting(root_);
  // Two models with different names and the same configuration: whatever is built twice belongs to
  // the model, and whatever is built once came from the caches.
  auto first = load("components", config, counting.builders);
  auto second = load("again", config, counting.builders);

  ASSERT_TRUE(first->id2phone());
  // Phone h, with id 1, is the one that classes.txt lists under NONSPEECH_CLASS; id 2 is w.
  EXPECT_TRUE(first->id2phone()->contains(1));
  EXPECT_EQ(first->id2phone()->getPhone(2), "w");
  ASSERT_TRUE(first->speakerIdElements());
  EXPECT_EQ(first->featureTransformFiles(), std::vector<std::string>{root_.at("/m/transform.mat")});
  EXPECT_TRUE(first->gmmIVectorAdaptationElements());
  // Each load logs the line, although the counts below show that the elements were built just
  // once.
  EXPECT_EQ(lines_->count("Built GmmIVectorAdaptationElements in "), 2u);
  ASSERT_TRUE(first->staticConfidenceData());
  // The 5 is the entry for word 2 in the last map of the confidence callback.
  EXPECT_EQ(first->staticConfidenceData()->phonemeCountAsDouble(2), 5);
  ASSERT_TRUE(first->defaultMutableModel());
  EXPECT_EQ(*first->defaultMutableModel(), (std::vector<char>{'m', 'm'}));
  ASSERT_TRUE(first->lexiconsInfo());
  EXPECT_EQ(first->lexiconsInfo()->lexicon, root_.at("/m/lexicon.txt"));
  EXPECT_EQ(first->lexiconsInfo()->subword, root_.at("/m/subword.txt"));
  EXPECT_EQ(first->scorerElementFiles(), std::vector<std::string>{root_.at("/m/scorer.bin")});
  EXPECT_EQ(first->tvmPoolFiles(), std::vector<std::string>{root_.at("/m/pool.so")});
  ASSERT_TRUE(first->inputContextInterpreter());
  EXPECT_FALSE(first->inputContextInterpreter()->getContextLiteralsInterpreter());
  ASSERT_TRUE(first->federatedLearning());
  // No fl.json was written, so the path must reach the callback without the model opening the
  // file.
  EXPECT_EQ(first->federatedLearning()->path, root_.at("/m/fl.json"));
  ASSERT_TRUE(first->tokenizer());
  EXPECT_TRUE(boost::static_pointer_cast<TrueTokenizer>(first->tokenizer())->flag);
  ASSERT_TRUE(first->forcedAlignment().fst);
  EXPECT_EQ(first->forcedAlignment().fst->Final(0), fst::TropicalWeight::One());
  EXPECT_EQ(first->forcedAlignment().settings->getMember("decoder_type")->asString(), "kaldi-lattice");

  // File-backed elements come once from the caches; per-model parts are
  // built for each model.
  EXPECT_EQ(counting.count, (std::map<std::string, int>{{"confidence", 1},
                                                         {"context", 2},
                                                         {"federated", 2},
                                                         {"gmm", 1},
                                                         {"lexicon", 1},
                                                         {"mutable", 2},
                                                         {"pool", 1},
                                                         {"scorer", 1},
                                                         {"speaker id", 1},
                                                         {"tokenizer", 2}}));
  EXPECT_EQ(first->speakerIdElements(), second->speakerIdElements());
  EXPECT_EQ(first->lexiconsInfo(), second->lexiconsInfo());
  EXPECT_EQ(first->staticConfidenceData(), second->staticConfidenceData());
  // The caches are still alive at the end of the test, so the lexicon can expire just if they do
  // not own it.
  boost::weak_ptr<LexiconsInfo> lexicon = first->lexiconsInfo();
  first.reset();
  second.reset();
  EXPECT_TRUE(lexicon.expired());
}

// The default builder reads the interpreter over what the loading model
// gives it: its configuration set (the unknown-word token, the dump folder),
// its word table and the model set's folder (the schema's keys are
// carried over, booleans as numbers, other keys left out), against which the selector
// file resolves even though the model's own file lies deeper.
TEST_F(ConfiguredModelTest, InputContextInterpreterReadsTheLoadingModel) {
  // The unknown-word token has id 3 here, the label expected from the literals interpreter once
  // search.unk_token names it.
  root_.writeFile("/set/asr/words.txt", "<eps> 0\nplay 1\nsongs 2\n<unk> 3\n");
  root_.writeFile("/set/selectors.json", R"({"context_attributes_fst_selectors": []})");
  root_.writeFile("/set/asr/context.json", R"({"object_type_name": "context_interpreter", "object_type_version": 1,
      "components": [
        {"component_name": "context_literals_fst_builder", "context_literal_groups": [{"context_literal_builders": [
          {"context_fst_topology": {"add_unk_token": true},
           "context_literals": [{"id": "songs", "fst_name": "songs.fst"}]}]}]},
        {"component_name": "context_attributes_fst_selectors", "context_attributes_fst_selectors": "selectors.json"}]})");
  // The key unknown_to_the_schema must be dropped without an error, whereas samplerate is known
  // and has to convert; the last check of this test fails on the value "fast".
  root_.writeFile("/set/asr/asr.json", R"({
    "search": {"word_syms_filepath": "words.txt", "unk_token": "<unk>"},
    "fe": {"use_energy_feature": true, "audio_analysis": {"samplerate": 8000}, "unknown_to_the_schema": "x"},
    "recognizer": {"context_interpreter": {"json_filename": "context.json", "save_directory": "/tmp/dumps"}}})");
  root_.writeFile("/set/manifest.json", R"({"object_type_name": "ModelSetManifest", "object_type_version": 1,
      "default_model_name": "asr", "models": {"asr": {"config_file_path": "asr/asr.json"}}})");
  // Read from a file, because the set's folder, /set below, is the one the manifest lies in and
  // not the one of asr.json.
  const auto manifest = ModelSetManifest::readManifestFile(root_.at("/set/manifest.json"));
  const auto model = std::make_shared<ConfiguredModel>(manifest, "asr", caches_, "set1");

  // The unknown-word label and the dump folder below come from it.
  ASSERT_TRUE(model->getConfigSet());
  ASSERT_TRUE(model->getWordSymbolTable());
  EXPECT_EQ(model->getWordSymbolTable(), model->outputSymbols);
  EXPECT_EQ(model->getPronProvider(), model->pronProvider);
  EXPECT_EQ(model->getModelSetDirectory(), root_.at("/set"));

  ASSERT_TRUE(model->inputContextInterpreter());
  // The cast gives null if the loader chose another kind of literals interpreter, and the
  // assertion after it stops the test before the pointer is used.
  const auto* literals = dynamic_cast<const ContextLiteralsInterpreterV2*>(
      model->inputContextInterpreter()->getContextLiteralsInterpreter().get());
  ASSERT_NE(literals, nullptr);
  EXPECT_EQ(literals->idInfosById().at("songs").at(0)->fstName, "songs.fst");
  EXPECT_EQ(literals->unkLabel(), 3);
  const auto attributes = model->inputContextInterpreter()->getContextAttributesInterpreter();
  ASSERT_TRUE(attributes);
  // Compares pointers: the interpreter must use the model's own word table and not a copy read
  // again.
  EXPECT_EQ(attributes->mWordSymbolTable, model->outputSymbols);
  EXPECT_EQ(attributes->mDumpDirectory, "/tmp/dumps");

  // A fault of the interpreter file, or a value the configuration cannot
  // hold, fails the model.
  root_.writeFile("/m/bad_context.json", R"({"object_type_name": "context_interpreter", "object_type_version": 1,
      "components": [{"component_name": "speller"}]})");
  // The message comes through unchanged, so a fault inside the interpreter file fails the load
  // with its own text.
  EXPECT_EQ(errorOf([&]() { load("bad", R"({"recognizer.context_interpreter.json_filename": "bad_context.json"})"); }),
            "unknown context interpreter component [speller].");
  EXPECT_THAT(errorOf([&]() { load("rate", R"({"fe.audio_analysis.samplerate": "fast"})"); }),
              HasSubstr("fe.audio_analysis.samplerate"));
}

TEST_F(ConfiguredModelTest, EnrollmentModelsWithoutSpeakerIdGetBuildTimeElements) {
  root_.writeFile("/m/speaker_id.json", "{}");
  root_.writeFile("/m/transform.mat", " [\n 1 0\n 0 1 ]\n");
  CountingBuilders counting(root_);
  ModelComponentBuilders& builders = counting.builders;
  // Set so that the decoder step succeeds and the failure checked next can come just from the
  // missing enrollment factory.
  builders.decoderFactory = [](const ReconciliationConfig&, const boost::shared_ptr<RescorerConfigs>&) {
    return boost::make_shared<CountingFactory>();
  };
  const std::string enrollment = R"({"search": {"decoder_type": "ravix-enrollment"}})";
  // An enrollment decoder without speaker id needs the build-time factory, and the counting
  // builders do not set one.
  EXPECT_EQ(errorOf([&]() { load("e0", enrollment, builders); }),
            "No builder for the enrollment build-time factory");
  int built = 0;
  builders.enrollmentBuildtimeFactory = [&built](const ReconciliationConfig&) {
    ++built;
    return boost::make_shared<NoProcessorEnrollmentFactory>();
  };
  const auto enrolling = load("e1", enrollment, builders);
  EXPECT_TRUE(enrolling->isEnrollment());
  EXPECT_TRUE(enrolling->decoderFactory());
  EXPECT_TRUE(enrolling->enrollmentBuildtimeFactory());
  EXPECT_EQ(built, 1);

  // With speaker id enabled, the same decoder type no longer makes an enrollment model.
  const auto speakerId = load("e2", R"({"search": {"decoder_type": "ravix-enrollment"},
      "speaker_id": {"enabled": true, "transform_filepath": "transform.mat"}})", builders);
  EXPECT_FALSE(speakerId->isEnrollment());
  // Asking a model without the factory trips an assertion instead of returning null, so callers
  // should look at isEnrollment first.
  EXPECT_THAT(errorOf([&]() { speakerId->enrollmentBuildtimeFactory(); }),
              HasSubstr("assertion \"mEnrollmentBuildtimeFactory\" failed"));
  // Still 1 from the e1 load: the speaker-id model did not call the builder at all.
  EXPECT_EQ(built, 1);
}

TEST_F(ConfiguredModelTest, ComponentChecksFailTheModel) {
  root_.writeFile("/m/confidence.jsonl", "data");
  root_.writeFile("/m/speaker_id.json", "{}");
  CountingBuilders counting(root_);
  // A copy with one callback replaced; the others are the counting ones.
  auto unknownWord = counting.builders;
  unknownWord.readStaticConfidenceData = [](const std::string&) {
    // Token 9 appears in the third map alone, next to token 1, which is a known word. The check
    // against the symbol table therefore has to cover that map as well.
    return boost::make_shared<TokenStaticData>(std::map<int64_t, double>{}, std::map<int64_t, double>{},
                                               std::map<int64_t, int64_t>{{1, 1}, {9, 1}},
                                               std::map<int64_t, int16_t>{});
  };
  const ModelComponentBuilders none;
  const struct {
    std::string config;
    // A reference, so the builder sets named in the table must be declared before it and live as
    // long as it does.
    const ModelComponentBuilders& builders;
    std::string error;
  } cases[] = {
      {R"({"search": {"word_syms_filepath": "words.txt"},
           "recognizer": {"confidence_data_filepath": "confidence.jsonl"}})",
       unknownWord, "Token ID 9 in static confidence data not found in symbol table ("},
      {R"({"speaker_id": {"enabled": true}})", counting.builders, "assertion \"!filename.empty()\" failed"},
      {R"({"federated_learning": {"enabled": true}})", none,
       "No builder for the federated-learning toolkit"},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string name = "check" + std::to_string(index++);
    EXPECT_THAT(errorOf([&]() { load(name, c.config, c.builders); }), HasSubstr(c.error)) << c.config;
  }
  // Enabled without a path: the toolkit is still made, and says so itself.
  const auto model = load("fl", R"({"federated_learning": {"enabled": true}})", counting.builders);
  ASSERT_TRUE(model->federatedLearning());
  EXPECT_EQ(model->federatedLearning()->path, "");
}

TEST_F(ConfiguredModelTest, AedArtifactMustMatchTheModelsVersionAndOutputs) {
  root_.writeFile("/m/aed.json", R"({"model_compatibility_version": "1"})");
  root_.writeFile("/m/v2.json", R"({"model_compatibility_version": "2"})");
  // Writes an artifact of version 1 whose first event reads the given output component. The second
  // event, bell, names no component, and good.json below shows that this is accepted.
  const auto artifact = [this](const std::string& file, const std::string& component) {
    root_.writeFile("/m/" + file, R"({"model_compatibility_version": "1", "configuration": {"acoustic_event": [
        {"name": "knock", "score_output_component": ")" + component + R"("}, {"name": "bell"}]}})");
    return root_.at("/m/" + file);
  };
  const auto aed = load("aedv", R"({"recognizer": {"type": "aed", "acoustic_event_detection":
      {"config_filepath": "aed.json"}}, "fe": {"frame_shift_msec": 10},
      "scorer": {"type": 8, "network_filepath": "vad.onnx", "initialize": {"frame_count": 4},
                 "batch_scorer_reset_interval_msec": 1000}})");
  // The version in aed.json is 1, so an artifact of version 2 is refused before its events matter.
  EXPECT_EQ(errorOf([&]() { aed->setAedPersonalizedArtifact(root_.at("/m/v2.json")); }),
            "Personalized artifact AED \"model_compatibility_version\" 2 dose not match with "
            "\"model_compatibility_version\" 1 in the model");
  // The network has one output, named out, so logits matches nothing.
  EXPECT_THAT(errorOf([&]() { aed->setAedPersonalizedArtifact(artifact("other.json", "logits")); }),
              HasSubstr("\"score_output_component\": logits in AED configuration doesn't match with the network "
                        "output components."));
  // Neither refusal may leave its file behind as the current artifact.
  EXPECT_EQ(aed->aedPersonalizedArtifact(), "");
  aed->setAedPersonalizedArtifact(artifact("good.json", "out"));
  EXPECT_EQ(aed->aedPersonalizedArtifact(), root_.at("/m/good.json"));
}

// Puts backoff, a JSON member without enclosing braces, into a runtime configuration of the given
// version. The tests pair version 1 with backoff_scorer_config and version 2 with
// backoff_model_overrides; version 3 lies past the highest one accepted.
std::string runtimeConfig(int version, const std::string& backoff) {
  return R"({"object_type_name": "enrollment_model_runtime_config", "object_type_version": 1,
      "i_vector_runtime_configuration": {"object_type_name": "i_vector_runtime_config",
      "object_type_version": )" + std::to_string(version) + R"(, "dnnrt_lfbe_stream_name": "lfbe",
      "dnnrt_ivector_stream_name": "ivector", )" + backoff + "}}";
}

TEST_F(ConfiguredModelTest, SecondaryIVectorModelUsesTheOverrides) {
  root_.writeFile("/m/scorer.bin", "primary");
  root_.writeFile("/m/backoff.bin", "backoff");
  root_.writeFile("/m/mvn.mat", " [\n 1 0\n 0 1 ]\n");
  // Replaces the type 6 of the main model by 5, so the secondary model is an ordinary scorer model
  // over backoff.bin.
  root_.writeFile("/m/backoff.json", R"({"scorer.type": 5, "scorer.network_filepath": "backoff.bin"})");
  // The scale has more digits than its text form keeps, which makes the conversion visible below.
  root_.writeFile("/m/runtime_v1.json", runtimeConfig(1, R"("backoff_scorer_config": {"model_filetype": "dnnrt",
      "model_filepath": "backoff.bin", "acoustic_scale": 0.1234567, "batch_size": 16,
      "pdfcounts_filepath": "counts.txt", "global_mvn_filepath": "global.mvn"})"));
  ModelComponentBuilders builders;
  builders.readScorerFile = [](const std::string& path) {
    return boost::make_shared<const std::vector<float>>(1, static_cast<float>(path.size()));
  };

  const auto scorer = load("dnnrt", R"({"scorer": {"type": 6, "network_filepath": "scorer.bin",
      "dnnrt_ivector": {"backoff_scorer_overrides": "backoff.json", "ivector_mvn_transform_filepath": "mvn.mat"}}})",
                           builders);
  ASSERT_TRUE(scorer->iVectorMvnTransform());
  EXPECT_EQ(scorer->iVectorMvnTransform()->NumRows(), 2);
  // backoff.bin is missing from this list because it belongs to the secondary model, whose own
  // list is checked further down.
  EXPECT_EQ(scorer->scorerElementFiles(), std::vector<std::string>{root_.at("/m/scorer.bin")});
  const auto withEndpoint = load("ep", R"({"scorer": {"type": 5, "network_filepath": "scorer.bin"},
      "endpoint.model_filepath": "vad.onnx"})", builders);
  // The endpoint network is listed as well, after the scorer file.
  EXPECT_EQ(withEndpoint->scorerElementFiles(),
            (std::vector<std::string>{root_.at("/m/scorer.bin"), root_.at("/m/vad.onnx")}));
  const auto backoff = std::dynamic_pointer_cast<ConfiguredModel>(scorer->secondaryIVectorModel());
  ASSERT_TRUE(backoff);
  EXPECT_EQ(backoff->name(), "dnnrt");
  // The nesting stops after one level: a backoff model has no backoff of its own.
  EXPECT_FALSE(backoff->secondaryIVectorModel());
  EXPECT_EQ(backoff->scorerElementFiles(), std::vector<std::string>{root_.at("/m/backoff.bin")});
  // The secondary model has the same name, so a count of one shows that its load does not log this
  // component again.
  EXPECT_EQ(lines_->count("Loaded model dnnrt's initialization component in "), 1u);

  const auto runtime = load("runtime", R"({"ivector": {"runtime_config_filepath": "runtime_v1.json"}})", builders);
  EXPECT_FALSE(runtime->iVectorMvnTransform());
  const auto secondary = std::dynamic_pointer_cast<ConfiguredModel>(runtime->secondaryIVectorModel());
  ASSERT_TRUE(secondary);
  // The scorer members checked here land under "scorer.", but the global MVN path becomes a
  // front-end setting. File names have been resolved to full paths by then.
  EXPECT_EQ(secondary->configSet->text("scorer.model_filetype"), "dnnrt");
  EXPECT_EQ(secondary->configSet->text("scorer.model_filepath"), root_.at("/m/backoff.bin"));
  // 0.1234567 becomes text with six decimals, rounded up in the last one. The secondary model
  // reads this text, so the lost digit is lost for it too.
  EXPECT_EQ(secondary->configSet->text("scorer.acoustic_scale"), "0.123457");
  EXPECT_EQ(secondary->configSet->text("scorer.batch_size"), "16");
  EXPECT_EQ(secondary->configSet->text("fe.global_mean_var_norm_filepath"), root_.at("/m/global.mvn"));

  // The secondary configuration is read with the same situations and
  // debugging switch.
  const auto situated = std::make_shared<ConfiguredModel>(
      manifest("situated", R"({"ivector": {"runtime_config_filepath#quiet": "runtime_v1.json"},
                               "search": {"dump_lattices": 1}})"),
      "situated", true, std::set<std::string>{"quiet"}, caches_, "set1", builders);
  const auto situatedSecondary = std::dynamic_pointer_cast<ConfiguredModel>(situated->secondaryIVectorModel());
  ASSERT_TRUE(situatedSecondary);
  // The file says 1. The 0 shows that the debugging switch was handed on to the secondary
  // configuration.
  EXPECT_EQ(situatedSecondary->configSet->text("search.dump_lattices"), "0");
  EXPECT_EQ(situatedSecondary->configSet->text("scorer.batch_size"), "16");

  // A configuration naming a default mutable model has no i-vector step;
  // the model's bytes come from the reader, once per configuration file.
  root_.writeFile("/m/mm.json", "{}");
  const std::string mutableConfig = R"({"ivector": {"runtime_config_filepath": "runtime_v1.json"},
      "adaptation": {"default_mutable_model": {"config_filepath": "mm.json"}},
      "versioning": {"mm-mcid": "7.2"}})";
  // The counting callbacks are not used here, so the reader is still unset and the load has to
  // name it.
  EXPECT_EQ(errorOf([&]() { load("mm", mutableConfig, builders); }), "No builder for the default mutable model reader");
  int reads = 0;
  // Captures everything by reference to count calls and to check that the reader gets the resolved
  // path and the model's whole configuration.
  builders.readDefaultMutableModel = [&](const std::string& path, const ReconciliationConfig& config,
                                         const VersioningInfo&) {
    ++reads;
    EXPECT_EQ(path, root_.at("/m/mm.json"));
    EXPECT_EQ(config.text("versioning.mm-mcid"), "7.2");
    return std::vector<char>{'m', 'f'};
  };
  const auto mutableModel = load("mm", mutableConfig, builders);
  EXPECT_FALSE(mutableModel->secondaryIVectorModel());
  ASSERT_TRUE(mutableModel->defaultMutableModel());
  EXPECT_EQ(*mutableModel->defaultMutableModel(), (std::vector<char>{'m', 'f'}));
  // Another model name with the same mm.json must get the very same object, not equal bytes.
  EXPECT_EQ(load("mm2", mutableConfig, builders)->defaultMutableModel(), mutableModel->defaultMutableModel());
  EXPECT_EQ(reads, 1);
  // Both successful loads log the line, although the reader ran once; the failed load before them
  // logs nothing.
  EXPECT_EQ(lines_->count("Built default mutable model from " + root_.at("/m/mm.json") + " in "), 2u);
}

TEST_F(ConfiguredModelTest, BadIVectorOverridesFailTheModel) {
  // The scorer type is acceptable; it is the decoder type that is refused, since a backoff model
  // may not be an enrollment model.
  root_.writeFile("/m/runtime_v2.json", runtimeConfig(2, R"("backoff_model_overrides": {"scorer.type": 5,
      "search.decoder_type": "ravix-enrollment"})"));
  // Override values are turned into text, which works for numbers and strings and not for a
  // boolean.
  root_.writeFile("/m/runtime_bool.json", runtimeConfig(2, R"("backoff_model_overrides": {"scorer.enabled": true})"));
  root_.writeFile("/m/runtime_v3.json", runtimeConfig(3, R"("backoff_model_overrides": {"a": "b"})"));
  root_.writeFile("/m/runtime_empty.json", runtimeConfig(2, R"("backoff_model_overrides": {})"));
  // A well-formed object of another type name, so the type check is what fails and not the JSON
  // parser.
  root_.writeFile("/m/wrong_type.json", R"({"object_type_name": "other", "object_type_version": 1})");
  const struct {
    std::string file;
    std::string error;
  } cases[] = {
      {"runtime_v2.json", "assertion \"decoderType != RuntimeDecoderTypes::ENROLLMENT\" failed"},
      {"runtime_bool.json", "Can't get string value for non-Number or non-String Json true"},
      {"runtime_v3.json", "assertion \"objectVersion <= 2\" failed"},
      {"runtime_empty.json", "assertion \"!overrideMap.empty()\" failed"},
      {"wrong_type.json",
       "expected: object_type_name=enrollment_model_runtime_config object_type_version={1,} : in JSON text: "},
      {"absent.json", "Cannot open JSON file " + root_.at("/m/absent.json")},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string name = "ivector" + std::to_string(index++);
    // No builders are passed: the expected texts come from reading the overrides, before a
    // callback is needed.
    EXPECT_THAT(errorOf([&]() { load(name, R"({"ivector": {"runtime_config_filepath": ")" + c.file + R"("}})"); }),
                HasSubstr(c.error))
        << c.file;
  }
}

// The name is the key by which FakeRescoring looks up what it should say about this leaf.
boost::shared_ptr<SingleDecoderConfig> leafNamed(const std::string& name) {
  auto leaf = boost::make_shared<SingleDecoderConfig>();
  leaf->name = name;
  return leaf;
}

// A node has a leaf and no list, or a list and no leaf; this helper makes the first kind and multi
// makes the second.
DecoderConfigTree single(const boost::shared_ptr<SingleDecoderConfig>& leaf) { return {"kaldi-lattice", leaf, nullptr}; }

DecoderConfigTree multi(std::vector<DecoderConfigTree> subs) {
  return {"multi-lattice", nullptr, boost::make_shared<std::vector<DecoderConfigTree>>(std::move(subs))};
}

// What the rescoring components are told of each leaf, by leaf name.
struct LeafTraits {
  // Stays unset for a leaf without a network of its own, and no symbol table is then expected for
  // it.
  boost::optional<NetworkWithSymbols> network;
  LatticeTransformerConfigs transformers;
  bool compactLattice = false;
  // Written by createLmRescorer with the model's name, so a test can see that the step ran for
  // this leaf and with which model.
  std::string lmFactory;
};
using LeafTraitsByName = std::map<std::string, LeafTraits>;

// Rescoring components over the leaves of a fixed decoder configuration.
class FakeRescoring : public RescoringBuilder {
 public:
  // The traits are shared with the test, which can change them between two loads without making a
  // new object.
  explicit FakeRescoring(DecoderConfigTree tree,
                         std::shared_ptr<LeafTraitsByName> traits = std::make_shared<LeafTraitsByName>())
      : tree(std::move(tree)), traits(std::move(traits)) {}
  DecoderConfigTree decoderConfig(const ReconciliationConfig&) override { return tree; }
  boost::optional<NetworkWithSymbols> networkWithSymbols(const SingleDecoderConfig& leaf) override {
    // The lookup adds default traits for a leaf the test did not describe, so an unknown name
    // means "no network" and not an error.
    return (*traits)[leaf.name].network;
  }
  LatticeTransformerConfigs latticeTransformerConfigs(const SingleDecoderConfig& leaf) override {
    return (*traits)[leaf.name].transformers;
  }
  bool hasCompactLatticeRescoring(const SingleDecoderConfig& leaf) override {
    return (*traits)[leaf.name].compactLattice;
  }
  boost::shared_ptr<LatticeRescorer> createLmRescorer(SingleDecoderConfig& leaf, ConfiguredModel& model) override {
    (*traits)[leaf.name].lmFactory = "factory of " + model.name();
    return boost::make_shared<LatticeRescorer>(leaf.name);
  }
  boost::shared_ptr<LatticeTransformerFactory> createLatticeTransformerFactory(ConfiguredModel&) override {
    // The test uses the factory just for its address, so it is made without any of its parts.
    return boost::make_shared<LatticeTransformerFactory>(nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // Records the types handed to the model's factory.
  void addLatticeTransformerConfig(LatticeTransformerFactory& factory,
                                   const LatticeTransformerProcessorsConfig& config) override {
    const auto type = config.getType();
    // The comparison relies on ATTENDER being the highest type in use; a type added after it would
    // be refused here.
    if (type > LatticeTransformerProcessorsConfig::ATTENDER) {
      throw std::runtime_error("Error! LatticeTransformerConfig type is not supported");
    }
    // Stores the bare address, for comparison with the model's factory later; nothing here owns
    // it.
    added.emplace_back(&factory, type);
  }
  boost::shared_ptr<CompactLatticeLmRescorerFactory> createCompactLatticeRescorerFactory(
      const SingleDecoderConfig& leaf, ConfiguredModel&) override {
    return boost::make_shared<CompactLatticeLmRescorerFactory>(leaf.name);
  }
  void createCompactLatticeRescorer(CompactLatticeLmRescorerFactory& factory, const std::string& id) override {
    factory.recognitions.push_back(id);
  }
  DecoderConfigTree tree;
  std::shared_ptr<LeafTraitsByName> traits;
  std::vector<std::pair<LatticeTransformerFactory*, LatticeTransformerProcessorsConfig::Type>> added;
};

// A transformer configuration of a type no factory knows.
class UnknownTransformerConfig : public LatticeTransformerProcessorsConfig {
 public:
  // One past the last accepted type, cast so that it reaches the check in
  // addLatticeTransformerConfig.
  Type getType() const override { return static_cast<Type>(ATTENDER + 1); }
};

TEST_F(ConfiguredModelTest, RescorersAndLatticeTransformersOfEveryLeaf) {
  auto a = leafNamed("a");
  auto b = leafNamed("b");
  auto c = leafNamed("c");
  auto traits = std::make_shared<LeafTraitsByName>();
  (*traits)["a"].transformers = {{"music", {boost::make_shared<const AugmenterLatticeTransformerProcessorsConfig>(),
                                            boost::make_shared<const AttenderLatticeTransformerProcessorsConfig>()}}};
  (*traits)["c"].transformers = {
      {"shopping", {boost::make_shared<const ReweighterLatticeTransformerProcessorsConfig>()}}};
  (*traits)["b"].network = NetworkWithSymbols{root_.at("/m/vad.onnx"), root_.at("/m/words.txt")};
  (*traits)["a"].compactLattice = true;
  (*traits)["c"].compactLattice = true;
  ModelComponentBuilders builders;
  // Leaf a sits at the top and b and c one level lower, so a walk that does not descend would miss
  // two of the three.
  auto rescoring = std::make_shared<FakeRescoring>(multi({single(a), multi({single(b), single(c)})}), traits);
  builders.rescoring = rescoring;

  const auto model = load("rescoring", "{}", builders);
  std::vector<std::string> rescored;
  for (const auto& rescorer : model->rescorers()) rescored.push_back(rescorer->leaf);
  // Leaves are visited depth first and left to right, which gives a, b, c for this tree.
  EXPECT_EQ(rescored, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ((*traits)["a"].lmFactory, "factory of rescoring");
  ASSERT_TRUE(model->latticeTransformerFactory());
  LatticeTransformerFactory* const factory = model->latticeTransformerFactory().get();
  using Added = std::vector<std::pair<LatticeTransformerFactory*, LatticeTransformerProcessorsConfig::Type>>;
  // The two transformers of a come in their listed order, followed by the one of c; b has none.
  // The same address in each pair shows that the leaves share one factory per model.
  EXPECT_EQ(rescoring->added, (Added{{factory, LatticeTransformerProcessorsConfig::AUGMENTER},
                                     {factory, LatticeTransformerProcessorsConfig::ATTENDER},
                                     {factory, LatticeTransformerProcessorsConfig::REWEIGHTER}}));
  // Leaves a and c ask for compact lattice rescoring and b does not, so index 1 is c.
  ASSERT_EQ(model->compactLatticeRescorerFactories().size(), 2u);
  EXPECT_EQ(model->compactLatticeRescorerFactories()[1]->leaf, "c");
  // The model uses each new factory once with this made-up id while it loads.
  EXPECT_EQ(model->compactLatticeRescorerFactories()[0]->recognitions,
            std::vector<std::string>{"dummy_recognition_id"});
  // Leaf b alone names a network with symbols, so there is one table, the one read from words.txt.
  ASSERT_EQ(model->leafSymbolTables().size(), 1u);
  EXPECT_EQ(model->leafSymbolTables().begin()->first->Find("world"), 2);
  EXPECT_FALSE(caches_->dnnRt->isEmpty());  // the leaf network stays loaded

  (*traits)["c"].transformers = {{"shopping", {boost::make_shared<const UnknownTransformerConfig>()}}};
  // The builders still hold the same FakeRescoring, which sees the changed traits through the
  // shared map.
  EXPECT_EQ(errorOf([&]() { load("unsupported", "{}", builders); }),
            "Error! LatticeTransformerConfig type is not supported");
  // A multi-decoder node with neither leaf nor list has nothing to descend into and must be
  // refused, not treated as empty.
  builders.rescoring = std::make_shared<FakeRescoring>(DecoderConfigTree{"multi-lattice", nullptr, nullptr});
  EXPECT_THAT(errorOf([&]() { load("no_subs", "{}", builders); }), HasSubstr("assertion \"multiDecoderConfig\" failed"));
}

TEST_F(ConfiguredModelTest, SituationsAndTheDebuggingSwitch) {
  // A key with a "#" suffix holds the value for one situation. The file puts beam#loud before
  // beam, but word_syms_filepath#quiet after its base key, so the outcome may not depend on the
  // order of the two.
  const auto set = manifest("sit", R"({"search": {"word_syms_filepath": "words.txt",
      "word_syms_filepath#quiet": "phones.txt", "dump_lattices": 1, "beam#loud": 9, "beam": 3}})");
  const auto quiet = ReconciliationConfig::read(set, "sit", {{}, {"quiet"}, false});
  EXPECT_EQ(quiet->outputSymbolsPath, root_.at("/m/phones.txt"));
  // The loud value of 9 is not for this situation, so the base value of 3 stays, and the suffixed
  // key is dropped from the result.
  EXPECT_EQ(quiet->text("search.beam"), "3");
  EXPECT_FALSE(quiet->has("search.beam#loud"));
  EXPECT_EQ(quiet->text("search.dump_lattices"), "1");
  // The override is logged with the resolved path, so the log shows which table was really used.
  EXPECT_EQ(lines_->count("Situation 'quiet' is enabled. Setting 'search.word_syms_filepath' to '" +
                          root_.at("/m/phones.txt") + "'."),
            1u);
  EXPECT_EQ(ReconciliationConfig::read(set, "sit", {{}, {"loud"}, false})->text("search.beam"), "9");

  // With the switch on, lattice dumping is forced to 0 although the file says 1, debugging output
  // is off and the dump folder is empty. Other settings, such as the symbol path, keep their
  // values.
  const auto secure = ReconciliationConfig::read(set, "sit", {{}, {}, true});
  EXPECT_EQ(secure->outputSymbolsPath, root_.at("/m/words.txt"));
  EXPECT_EQ(secure->text("search.dump_lattices"), "0");
  EXPECT_EQ(secure->text("debug_level"), "DEBUG_OFF");
  EXPECT_EQ(secure->text("recognizer.context_interpreter.save_directory"), "");

  const ConfiguredModel model(set, "sit", true, {"quiet"}, caches_, "set1");
  // Just phones.txt contains w, with id 2, so finding it shows that the quiet path was taken.
  EXPECT_EQ(model.outputSymbols->Find("w"), 2);
  EXPECT_EQ(model.configSet->text("search.dump_lattices"), "0");
  const ReconciliationModel reconciliation(set, "sit", false, {"quiet"}, caches_->symbolTables, {});
  // Both kinds of model go through the same symbol-table cache, so they must end up with one
  // table.
  EXPECT_EQ(reconciliation.outputSymbols, model.outputSymbols);
  // The suffix is refused on an object such as search; it belongs on a single value.
  EXPECT_THAT(errorOf([&]() { ReconciliationConfig::read(manifest("bad", R"({"search#quiet": {"beam": 1}})"), "bad"); }),
              HasSubstr("only settings carry a situation"));
}

TEST(SmcModelTest, ReleasesItsMembersInReverseOrder) {
  // Declared outside the inner block, because the deleters write to it while the model is being
  // destroyed.
  std::vector<std::string> released;
  const auto noting = [&released](const std::string& name) {
    // Takes the name by value, as the parameter is gone by the time the deleter runs, and the list
    // by reference.
    return [&released, name](srgs::SmcModel::SymbolSet* set) {
      released.push_back(name);
      delete set;
    };
  };
  {
    srgs::SmcModel model;
    model.vocabularySymbols.reset(new srgs::SmcModel::SymbolSet, noting("vocabulary"));
    model.vocabularyTable.reset(new fst::SymbolTable, [&released](fst::SymbolTable* table) {
      released.push_back("table");
      delete table;
    });
    model.g2pInputSymbols.reset(new srgs::SmcModel::SymbolSet, noting("graphemes"));
  }
  // C++ destroys members in reverse order of declaration, whatever the order of the reset calls
  // above. This result therefore fixes the order of the three members in the class: reordering
  // them would release the vocabulary symbols too early and fail here.
  EXPECT_EQ(released, (std::vector<std::string>{"graphemes", "table", "vocabulary"}));
}

}  // namespace
}  // namespace ravix
