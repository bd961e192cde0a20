/*
 * Checks the stages of loading a model: choosing the order of its four steps, running and logging
 * them, validating settings that depend on each other, and filling the tensor store shared through
 * a cache bundle. Most checks pass small lambdas in place of loaders and lookups, so a test can
 * count calls or prove that none happened. Errors are mostly compared by their text, which makes
 * the wording part of the tested behaviour. The last test covers parsing of scorer type names.
 */
#include "ravix/models/model_loading.h"

#include <fst/const-fst.h>
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <mutex>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Logging is a const operation, so the mutex and the collected lines are mutable. The lock covers
// writes alone; tests read the lines directly, after the logged work has finished.
class Lines : public util::Logger {
 public:
  void logMessage(int level, const std::string& text) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines.push_back(text);
  }
  mutable std::mutex mutex_;
  mutable std::vector<std::string> lines;
};

TEST(ModelLoadingOrderTest, FixedPerNameAndDifferentAcrossNames) {
  std::set<ModelLoadingOrder> seen;
  for (const std::string name : {"default", "dictation", "kws", "aed", "music", "x"}) {
    const auto order = modelLoadingOrder(name);
    EXPECT_EQ(order, modelLoadingOrder(name));
    auto sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // Sorting must give 0 to 3, which proves that an order neither drops nor repeats a step.
    EXPECT_EQ(sorted, (ModelLoadingOrder{0, 1, 2, 3})) << name;
    seen.insert(order);
  }
  // Four steps allow 24 orders, so two names may well share one. The test asks for at least two
  // distinct orders among the six names.
  EXPECT_GT(seen.size(), 1u);
}

TEST(ModelLoadingStepsTest, EveryStepRunsOnceAndIsLogged) {
  auto sink = boost::make_shared<Lines>();
  util::registerLogger(sink, "");
  std::vector<int> ran;
  std::map<int, std::function<void()>> steps;
  // The step number is captured by value because the loop variable changes, while ran is shared by
  // reference to record the execution order.
  for (int s = 0; s < 4; ++s) steps[s] = [&ran, s]() { ran.push_back(s); };
  const auto order = modelLoadingOrder("dictation");
  runModelLoadingSteps("dictation", order, steps);
  // The steps must follow the given order, not the ascending key order of the map.
  EXPECT_EQ(std::vector<int>(order.begin(), order.end()), ran);
  for (const char* component : {"decoder", "speaker id", "ivector", "initialization"}) {
    const std::string prefix = std::string("Loaded model dictation's ") + component + " component in ";
    EXPECT_EQ(std::count_if(sink->lines.begin(), sink->lines.end(),
                            [&](const std::string& l) { return l.find(prefix) != std::string::npos; }),
              1)
        << component;
  }
  // Step 7 has no entry in the map and is reported by number instead of being skipped.
  EXPECT_EQ(errorOf([&]() { runModelLoadingSteps("m", ModelLoadingOrder{0, 7, 1, 2}, steps); }),
            "Model loading got unknown step [7].");
  // The logger registration is global, so it is cleared here to keep this sink from collecting
  // messages of later tests.
  util::registerLogger(nullptr, "");
}

TEST(ModelLoadingChecksTest, SensitiveWords) {
  int loads = 0;
  auto vectorFst = boost::make_shared<fst::StdVectorFst>();
  vectorFst->AddState();
  vectorFst->SetStart(0);
  auto load = [&](const std::string&) -> boost::shared_ptr<const fst::StdFst> {
    ++loads;
    return vectorFst;
  };
  EXPECT_FALSE(loadSensitiveWordsFst(false, "", load));
  EXPECT_EQ(errorOf([&]() { loadSensitiveWordsFst(true, "", load); }),
            "Error : Option search.filter_sensitive_words is true butsearch.sensitive_words_fst_filepath is empty.");
  // Neither the disabled option nor the empty path may reach the loader.
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(loadSensitiveWordsFst(true, "/g/sens.fst", load), vectorFst);
  vectorFst->AddState();
  // Input labels 5 and then 2 are out of order. The loader returns this same object, so the next
  // call sees the arcs added here, whereas the call above saw an FST with no arcs.
  vectorFst->AddArc(0, fst::StdArc(5, 5, 0, 1));
  vectorFst->AddArc(0, fst::StdArc(2, 2, 0, 1));
  EXPECT_EQ(errorOf([&]() { loadSensitiveWordsFst(true, "/g/sens.fst", load); }),
            "sensitive words fst /g/sens.fst must be arc sorted on Ilabel");
  EXPECT_NE(errorOf([&]() { loadSensitiveWordsFst(true, "/g/x.fst", [](const std::string&) { return nullptr; }); })
                .find("assertion \"retrievedFstElement.fstPtr\" failed"),
            std::string::npos);
  // The loader returns a valid FST of another concrete type. The check needs a vector FST, so this
  // fails on a different assertion than the null result above.
  EXPECT_NE(errorOf([&]() {
              loadSensitiveWordsFst(true, "/g/x.fst", [](const std::string&) {
                return boost::make_shared<fst::StdConstFst>(fst::StdVectorFst());
              });
            }).find("assertion \"sensitiveWordsVectorFst\" failed"),
            std::string::npos);
}

TEST(ModelLoadingChecksTest, ConfigurationConsistency) {
  EXPECT_EQ(errorOf([]() { checkLexiconSettings("/m/lexicon", true, false); }),
            "search.lexicon_filepath is given without required search.phone_syms_filepath or search.word_syms_filepath.");
  // Without a lexicon path the symbol tables aren't required; with one, both are.
  checkLexiconSettings("", false, false);
  checkLexiconSettings("/m/lexicon", true, true);

  const ScorerTypeConfig dnnRtIVector{ScorerTypeConfig::DNNRT_IVECTOR};
  const std::map<std::string, std::string> overrides{{"a", "b"}};
  const auto some = [&overrides]() { return overrides; };
  const auto none = []() { return std::map<std::string, std::string>(); };
  // This collector throws if it is called, so using it proves that a branch finishes without
  // collecting overrides.
  const auto unused = []() -> std::map<std::string, std::string> { throw std::logic_error("collected"); };
  EXPECT_NE(errorOf([&]() { collectIVectorOverrides(true, dnnRtIVector, unused); })
                .find("assertion \"!(iVectRuntimeConfig && scorerType.getType() == "
                      "ScorerTypeConfig::DNNRT_IVECTOR)\" failed"),
            std::string::npos);
  // Overrides are collected when exactly one of the two i-vector sources is on. Both together are
  // refused before collecting, and neither gives an empty map without collecting.
  EXPECT_EQ(collectIVectorOverrides(false, dnnRtIVector, some), overrides);
  EXPECT_EQ(collectIVectorOverrides(true, ScorerTypeConfig{}, some), overrides);
  // Once i-vectors are configured at run time, an empty set of overrides counts as an error.
  EXPECT_NE(errorOf([&]() { collectIVectorOverrides(true, ScorerTypeConfig{}, none); })
                .find("assertion \"!overrideMap.empty()\" failed"),
            std::string::npos);
  EXPECT_TRUE(collectIVectorOverrides(false, ScorerTypeConfig{}, unused).empty());
  EXPECT_EQ(errorOf([&]() { checkIVectorMvnPath(dnnRtIVector, ""); }),
            "Can't use DNN-RT ivector scorer without ivector MVN transform path!");
  checkIVectorMvnPath(dnnRtIVector, "/m/mvn");
  checkIVectorMvnPath(ScorerTypeConfig{}, "");

  // The reset interval of 1000 divided by 10 gives 100 frames. A skip count of 1 makes the step 2,
  // and 100 - 30 = 70 divides evenly by it.
  AedScorerTiming timing{30, 1000, true, 1, 10};
  checkAedScorerTiming(timing);  // (100 - 30) is a multiple of 2
  struct Case {
    AedScorerTiming timing;
    std::string error;
  };
  // The first case has 2000 frames, far beyond the interval. The second has 1 frame where the skip
  // count needs at least 1 + 1 = 2; since 100 - 1 = 99 is odd too, its message shows that the
  // minimum is tested first. The third leaves 100 - 31 = 69, which isn't a multiple of 2.
  const Case cases[] = {
      {{2000, 1000, false, 0, 10}, "\"scorer.initialize.frame_count\" <= \"scorer.batch_scorer_reset_interval_msec\""},
      {{1, 1000, true, 1, 10}, ">= (\"scorer.score_upsampling.default_skip_frame_count\" + 1)"},
      {{31, 1000, true, 1, 10}, "AED model scorer configuration for feature window doesn't match"},
  };
  for (const auto& c : cases) EXPECT_NE(errorOf([&]() { checkAedScorerTiming(c.timing); }).find(c.error), std::string::npos);
}

TEST(ModelLoadingChecksTest, StaticConfidenceTokenIds) {
  fst::SymbolTable words("words.txt");
  words.AddSymbol("<eps>", 0);
  words.AddSymbol("play", 1);
  words.AddSymbol("$contact", 2);
  int lookups = 0;
  auto typeOf = [&lookups](const std::string& symbol) {
    ++lookups;
    return symbol[0] == '$' ? std::string("CLASS") : std::string();
  };
  std::unordered_set<int64_t> checked;
  // The set remembers ids that have passed, so the three calls cost one type lookup. The set must
  // therefore be used with one symbol table throughout.
  for (int i = 0; i < 3; ++i) checkStaticConfidenceTokenId(1, checked, words, typeOf);
  EXPECT_EQ(lookups, 1);  // each id once
  EXPECT_EQ(errorOf([&]() { checkStaticConfidenceTokenId(9, checked, words, typeOf); }),
            "Token ID 9 in static confidence data not found in symbol table (words.txt, plus OOV)");
  // Id 2 is in the table, but its symbol has a type. Static confidence data may refer only to
  // symbols whose type is empty.
  EXPECT_EQ(errorOf([&]() { checkStaticConfidenceTokenId(2, checked, words, typeOf); }),
            "Token ID 2 in static confidence data was type CLASS which is not part of the static ASR model");
}

TEST(ModelLoadingTensorsTest, ListedTensorsLoadIntoTheBundleStore) {
  port::testing::TempRoot root;
  const std::string present = root.at("present.npy");
  // NumPy writes the file so that the loader is tested against a real array of three float32
  // values. The path is passed as an argument, which avoids quoting it inside the script.
  const auto saved = port::testing::runProgram(
      "/usr/bin/python3", {"-c", "import sys, numpy as np; np.save(sys.argv[1], np.ones(3, dtype=np.float32))", present},
      "", true);
  ASSERT_EQ(saved.code, 0) << saved.output;
  auto spec = [](const std::string& name, const std::string& path) {
    return TensorDataStore::parseTensorArtifactConfig(name, path, std::string("numpy"), "static", {}, "", boost::none);
  };
  ModelElementCaches caches;
  // An empty list returns no store and doesn't create one in the bundle either.
  EXPECT_FALSE(loadModelTensors(caches, {}, {}));
  EXPECT_FALSE(caches.hasTensorDataStore());
  // The file for "extra" doesn't exist, but its name is in the last argument, which lists tensors
  // that may be missing. The load therefore succeeds with "weights" alone.
  const auto store = loadModelTensors(caches, {spec("weights", present), spec("extra", root.at("absent.npy"))}, {"extra"});
  ASSERT_TRUE(store);
  EXPECT_EQ(store->loadTensorArtifact("weights")->values().size(), 3u);
  // A second model shares the bundle's store; a missing required tensor fails it.
  ModelElementCaches other;
  // This tensor has no path and is to be supplied at run time, so there is nothing to load when
  // the model asks for it.
  const auto runtimeOnly =
      TensorDataStore::parseTensorArtifactConfig("later", boost::none, std::string("in-memory"), "runtime", {2}, "",
                                                 boost::none);
  EXPECT_EQ(errorOf([&]() { loadModelTensors(other, {spec("weights", present), runtimeOnly}, {}); }),
            "Unable to add the tensor: later to the Tensor Store because it cannot be found.");
  // The same absent file as before now fails the load, because the set of tensors allowed to be
  // missing is empty.
  ModelElementCaches third;
  EXPECT_NE(errorOf([&]() { loadModelTensors(third, {spec("extra", root.at("absent.npy"))}, {}); }).find("absent.npy"),
            std::string::npos);
  // Loading "weights" again through the first bundle is accepted and gives back the store made
  // earlier.
  EXPECT_EQ(loadModelTensors(caches, {spec("weights", present)}, {}), store);
}

TEST(ModelLoadingChecksTest, SettingsFiles) {
  port::testing::TempRoot root;
  std::unordered_set<std::string> mute;
  // An empty path means that no mute file is configured and returns quietly, unlike a path that
  // can't be opened.
  loadMuteSymbols("", mute);
  EXPECT_EQ(errorOf([&]() { loadMuteSymbols(root.at("absent.json"), mute); }),
            "Failed to open token mute json file [" + root.at("absent.json") + "].");
  const std::string reset = root.writeFile("reset.json", "{\"vad_timeout_config\": {\"timeout_msec\": 8000}}");
  // The returned object is the inner vad_timeout_config, not the document root, so its members are
  // read directly.
  EXPECT_EQ(readVadTimeoutConfig(reset)->getMember("timeout_msec")->asInt64(), 8000);
  EXPECT_EQ(errorOf([&]() { readVadTimeoutConfig(root.at("none.json")); }),
            "Failed to open audio_neural_network_reset_config json file [" + root.at("none.json") + "].");
  // This file is valid JSON, so the failure must come from the missing object and not from
  // parsing.
  const std::string other = root.writeFile("other.json", "{\"x\": 1}");
  EXPECT_NE(errorOf([&]() { readVadTimeoutConfig(other); }).find("is missing object [vad_timeout_config]."),
            std::string::npos);
}

}  // namespace
}  // namespace ravix

namespace ravix {
namespace {

TEST(ScorerTypeConfigTest, SpellingsAndTheMapSuffix) {
  const std::pair<const char*, int> spellings[] = {
      {"kgmm", 0}, {"kaldi-gmm", 0}, {"gmm", 1}, {"rgmm", 1}, {"ravix-gmm", 1}, {"hgmm", 2},
      {"hierarchical-gmm", 2}, {"rhgmm", 2}, {"hierarchical-ravix-gmm", 2}, {"qgmm", 3}, {"quantized-gmm", 3},
      {"kaldi-mlp", 4}, {"mlp", 4}, {"dnnrt", 5}, {"dnnrt-ivector", 6}, {"tvm", 7}, {"tvm-cnn", 7},
      {"tensilrt-base", 8}};
  for (const auto& s : spellings) {
    const ScorerTypeConfig plain = ScorerTypeConfig::parse(s.first);
    EXPECT_EQ(plain.getType(), s.second) << s.first;
    EXPECT_FALSE(plain.memoryMap);
    // The suffix turns on memory mapping and leaves the type unchanged: "gmm" and "gmm-map" are
    // both type 1.
    const ScorerTypeConfig mapped = ScorerTypeConfig::parse(std::string(s.first) + "-map");
    EXPECT_EQ(mapped.getType(), s.second) << s.first;
    EXPECT_TRUE(mapped.memoryMap);
  }
  // Names are case-sensitive, and the suffix counts only at the very end. It is removed once, so
  // "dnnrt-map-map" leaves "dnnrt-map", which isn't a known name, and "-map" leaves nothing.
  for (const char* bad : {"GMM", "gmm-mapped", "-map", "", "dnnrt-map-map"}) {
    try {
      ScorerTypeConfig::parse(bad);
      ADD_FAILURE() << bad;
    } catch (const std::logic_error& e) {
      // The message repeats the full text as given, including any suffix.
      EXPECT_EQ(std::string(e.what()), std::string("unknown type: ") + bad);
    }
  }
}

}  // namespace
}  // namespace ravix
