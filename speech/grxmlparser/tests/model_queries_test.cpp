/*
 * Tests the C functions that answer questions about a registered model set: its compatibility
 * version, its hash, its release, and whether compiled models fit it. The fixture turns values_
 * into a ConfigSet, registers it under an id and recomputes the expected hash independently with
 * md5sum. Log lines are caught by a callback into gLines, since much of the behaviour shows only
 * there. Registered sets outlive a single call and an id cannot be registered twice, so tests
 * release the ids they used. The last test reads the configuration from a manifest on disk instead
 * of building it in memory.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/config/config_set.h"
#include "ravix/config/param.h"
#include "ravix/models/model.h"
#include "ravix/models/reconciliation_model.h"
#include "ravix/sm_store/supplemental_model.h"
#include "srgs/model_queries.h"
#include "srgs/smc_api.h"
#include "srgs/smc_registry.h"

namespace {

using port::testing::runProgram;
using port::testing::TempRoot;

// Keys whose values are file paths. They enter the hash by the digest of the file's contents, not
// by the path.
const std::vector<std::string> kPathKeys = {"id2word.mapping_filepath", "search.core_vocabulary_filepath",
                                            "search.vocabulary_filepath", "supplemental_model_compiler.g2p_model"};
bool isPathKey(const std::string& key) { return std::find(kPathKeys.begin(), kPathKeys.end(), key) != kPathKeys.end(); }

// The callback is a plain function without a context argument, so the lines it catches have to go
// into a global; SetUp empties it for each test.
std::vector<std::pair<int, std::string>> gLines;
void recordLine(int32_t level, const char*, const char* message) { gLines.emplace_back(level, message); }

class ModelQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLines.clear();
    SMCApi_SetLoggingCallback(recordLine);
    vocabulary_ = root_.writeFile("/words.txt", "<eps> 0\nplay 1\n");
    values_ = {{"search.vocabulary_filepath", vocabulary_},
               {"search.decoder_type", "kaldi-faster"},
               {"supplemental_model_compiler.g2p_type", "none"},
               {"versioning.sm-mcid", "3.7"}};
  }
  // Unhooks the callback so that later tests do not log into gLines.
  void TearDown() override { SMCApi_SetLoggingCallback(nullptr); }

  // Every compiler key declared: paths as file paths, g2p_nbest as a
  // number, the rest as strings; values from values_, else empty.
  boost::shared_ptr<ravix::ConfigSet> makeConfig() const {
    // Values are taken from values_ at this moment. A test that changes values_ must register a
    // new set to see the effect; sets registered before keep theirs.
    auto config = boost::make_shared<ravix::ConfigSet>(root_.path());
    for (const auto& key : srgs::compilerKeySet()) {
      const auto found = values_.find(key);
      const std::string value = found == values_.end() ? "" : found->second;
      if (isPathKey(key)) {
        config->declareParam(std::make_shared<ravix::FilePathParam>(key, value, "", root_.path()));
      } else if (key == "supplemental_model_compiler.g2p_nbest") {
        // The 2 is fixed here and written out again in referenceHash(), so the two must change
        // together.
        config->declareParam(std::make_shared<ravix::Param<int>>(key, 2, ""));
      } else {
        config->declareParam(std::make_shared<ravix::Param<std::string>>(key, value, ""));
      }
    }
    return config;
  }
  // The same text made here, digested by Debian's md5sum.
  uint64_t referenceHash() const {
    // One line per key in the order of compilerKeySet(), for example versioning.sm-mcid = "3.7"
    // with the quotes. Paths and the number stand without quotes, and the decoder type is left
    // out. The three cases must match those of makeConfig().
    std::string text;
    for (const auto& key : srgs::compilerKeySet()) {
      if (key == "search.decoder_type") continue;
      const auto found = values_.find(key);
      const std::string value = found == values_.end() ? "" : found->second;
      if (isPathKey(key)) {
        // An unset path gives an empty value, not the digest of empty input.
        text += key + " = " + (value.empty() ? "" : md5sum({value})) + "\n";
      } else if (key == "supplemental_model_compiler.g2p_nbest") {
        text += key + " = 2\n";
      } else {
        text += key + " = \"" + value + "\"\n";
      }
    }
    // The first 16 of the 32 hexadecimal digits are the upper 64 bits of the digest, which just
    // fill a uint64_t.
    return std::stoull(md5sum({}, text).substr(0, 16), nullptr, 16);
  }
  static std::string md5sum(const std::vector<std::string>& files, const std::string& input = "") {
    // With no file names md5sum digests its standard input. The digest is the first 32 characters
    // of the output; the file name after it is cut off.
    const auto run = runProgram("/usr/bin/md5sum", files, input);
    EXPECT_EQ(run.code, 0);
    return run.output.substr(0, 32);
  }
  // Throws if the id is still in use, so an id left behind by one test would break another that
  // uses it in the same process.
  void registerSet(const std::string& id) {
    auto model = std::make_shared<srgs::SmcModel>();
    model->configSet = makeConfig();
    srgs::registerModelSet(id, model);
  }

  TempRoot root_{"queries"};
  std::string vocabulary_;
  std::map<std::string, std::string> values_;
};

TEST_F(ModelQueriesTest, GenericSetsNeedNoAllocation) {
  const SMC_CompatibilityInfo generic = SMC_GetCompatibilityInfo("generic");
  EXPECT_EQ(std::make_tuple(generic.status, generic.formatVersion, generic.major, generic.minor),
            std::make_tuple(0, uint64_t{5}, uint64_t{1}, uint64_t{1}));
  for (const char* id : {"generic", "generic-transducer"}) {
    // Both generic ids share one fixed hash, though nothing was registered under either.
    const SMC_HashResult hash = SMC_GetHash(id);
    EXPECT_EQ(hash.status, 0);
    EXPECT_EQ(hash.hash, 10611802u);
    EXPECT_EQ(SMC_DeallocateResources(id), 0);
  }
  // Releasing a generic id logs nothing, whereas releasing another id that is not in use logs a
  // line about doing nothing.
  EXPECT_TRUE(gLines.empty());
}

TEST_F(ModelQueriesTest, UnknownSetsGiveZeroedRecords) {
  // The cast gives the null the same type as the string literals, which the list in a range-based
  // for needs.
  for (const char* id : {"nobody", "", static_cast<const char*>(nullptr)}) {
    gLines.clear();
    const SMC_CompatibilityInfo info = SMC_GetCompatibilityInfo(id);
    EXPECT_EQ(std::make_tuple(info.status, info.formatVersion, info.major, info.minor),
              std::make_tuple(2, uint64_t{0}, uint64_t{0}, uint64_t{0}));
    const SMC_HashResult hash = SMC_GetHash(id);
    EXPECT_EQ(std::make_pair(hash.status, hash.hash), std::make_pair(2, uint64_t{0}));
    // One line from each of the two calls. A null and an empty id share one message, while an
    // unknown id is named in its message.
    ASSERT_EQ(gLines.size(), 2u);
    const std::string why = id && *id ? std::string("Modelset not found ") + id : "null or empty SMC_String";
    EXPECT_EQ(gLines[0], std::make_pair(2, why + " in SMC_GetCompatibilityInfo"));
    EXPECT_EQ(gLines[1], std::make_pair(2, why + " in SMC_GetHash"));
  }
}

TEST_F(ModelQueriesTest, HashFollowsFileContentsNotTheDecoderType) {
  registerSet("first");
  const SMC_HashResult first = SMC_GetHash("first");
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.hash, referenceHash()) << "the digest of the same text by md5sum";

  // The new value reaches only the set registered next; "first" keeps its own configuration.
  values_["search.decoder_type"] = "kaldi-lattice";
  registerSet("other-decoder");
  EXPECT_EQ(SMC_GetHash("other-decoder").hash, first.hash);

  // The set is not registered again, so the changed hash shows that file contents are read on each
  // call and not kept from registration.
  root_.writeFile("/words.txt", "<eps> 0\nplay 1\nstop 2\n");
  const SMC_HashResult changed = SMC_GetHash("first");
  EXPECT_NE(changed.hash, first.hash) << "same path, new content";
  EXPECT_EQ(changed.hash, referenceHash());

  const SMC_CompatibilityInfo info = SMC_GetCompatibilityInfo("first");
  EXPECT_EQ(std::make_tuple(info.status, info.formatVersion, info.major, info.minor),
            std::make_tuple(0, uint64_t{5}, uint64_t{3}, uint64_t{7}));
  // A version needs a major and a minor part; without the dot the query fails with status 2,
  // although the registration itself went through.
  values_["versioning.sm-mcid"] = "3";
  registerSet("bad-version");
  EXPECT_EQ(SMC_GetCompatibilityInfo("bad-version").status, 2);
  EXPECT_NE(gLines.back().second.find("3 is not a valid version string: "), std::string::npos);

  // This comes last because each set in this test refers to the same vocabulary file.
  ASSERT_EQ(std::remove(vocabulary_.c_str()), 0);
  EXPECT_EQ(SMC_GetHash("first").status, 2) << "a configured file that is gone";
  for (const char* id : {"first", "other-decoder", "bad-version"}) SMC_DeallocateResources(id);
}

TEST_F(ModelQueriesTest, RegistrationAndRelease) {
  registerSet("set");
  // Holding a second reference lets the test compare identity after the refused registration and
  // use the set after its release.
  const auto held = srgs::findModelSet("set");
  try {
    registerSet("set");
    ADD_FAILURE() << "a second registration under one id";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "ModelSetId already in use: set");
  }
  EXPECT_EQ(srgs::findModelSet("set"), held) << "the first registration stays";

  gLines.clear();
  // Releasing is idempotent: both calls return 0, and only the log tells the real deletion (level
  // 4) from the second call (level 3). An empty id, by contrast, gives 2.
  EXPECT_EQ(SMC_DeallocateResources("set"), 0);
  EXPECT_EQ(SMC_DeallocateResources("set"), 0);
  EXPECT_EQ(gLines, (std::vector<std::pair<int, std::string>>{
                        {4, "{SMC} Deleted model set set"}, {3, "{SMC} ModelSetId set not in use, deleteModelSet() is no-op"}}));
  EXPECT_EQ(SMC_GetHash("set").status, 2);
  EXPECT_TRUE(held->configSet) << "a holder keeps the model set";
  EXPECT_EQ(SMC_DeallocateResources(""), 2);
}

// A compiled model's bytes with the given supplemental-model id.
void compiledModel(std::vector<std::vector<unsigned char>>& store, std::vector<SMC_Buffer>& buffers, long long major,
                   long long minor) {
  ravix::SupplementalModel model{ravix::ModelCompatibilityInfo(major, minor)};
  model.setBlob("grammar", {1, 2, 3});
  store.emplace_back();
  model.write(store.back());
  // The buffer borrows the bytes of the vector just written, so store must outlive buffers and its
  // entries must stay unchanged.
  buffers.push_back({store.back().size(), store.back().data()});
}

TEST_F(ModelQueriesTest, CompiledModelsAreValidatedAgainstTheSetsId) {
  registerSet("versioned");  // supplemental-model id 3.7
  std::vector<std::vector<unsigned char>> store;
  std::vector<SMC_Buffer> buffers;
  // Five models go in, so neither vector reallocates while the pointers into them are in use.
  store.reserve(8);
  buffers.reserve(8);
  // The indexes used below: 0 is version 0.1, 1 is 3.1, 2 is 3.9, 3 is 2.1 and 4 is 1.5.
  for (const auto& id : std::vector<std::pair<long long, long long>>{{0, 1}, {3, 1}, {3, 9}, {2, 1}, {1, 5}})
    compiledModel(store, buffers, id.first, id.second);
  // Validates the models at the given indexes in that order and returns the status with the last
  // line logged, or an empty text if there was none.
  const auto validate = [&](std::vector<int> which, const char* set) {
    std::vector<SMC_Buffer*> models;
    for (int i : which) models.push_back(&buffers[i]);
    gLines.clear();
    const int status = smc_validate_compiled_model("v-1", static_cast<int>(models.size()), models.data(), set);
    return std::make_pair(status, gLines.empty() ? std::string() : gLines.back().second);
  };
  EXPECT_EQ(validate({0, 1, 2}, "versioned"), std::make_pair(0, std::string("validation ID: v-1, Successfully validated 3 models")))
      << "a generic model (major 0) fits every set; a newer minor is only logged";
  // Version 3.1 fits the set's 3.7, but 2.1 has another major number, and one misfit refuses the
  // whole batch.
  const auto refused = validate({1, 3}, "versioned");
  EXPECT_EQ(refused.first, 1);
  EXPECT_EQ(refused.second.rfind("incompatible MCID values: ", 0), 0u) << refused.second;
  EXPECT_EQ(validate({}, "versioned"), std::make_pair(0, std::string("validation ID: v-1, Successfully validated 0 models")));
  // Version 1.5 shares the major number 1 with the expected 1.1, and 0.1 is generic; 2.1 in the
  // next check is refused.
  EXPECT_EQ(validate({4, 0}, "generic").first, 0) << "generic sets expect 1.1";
  EXPECT_EQ(validate({3}, "generic-transducer").first, 1);

  // The first three bytes of a real model, too few to be read as one.
  SMC_Buffer garbage{3, store[0].data()};
  SMC_Buffer* bad[] = {&garbage, nullptr};
  EXPECT_EQ(smc_validate_compiled_model("v-2", 1, bad, "generic"), 1) << "bytes that are no model";
  // The unreadable model stands before the null entry and decides the status: 1 here, against 2
  // when the null entry comes alone.
  EXPECT_EQ(smc_validate_compiled_model("v-2", 2, bad + 0, "generic"), 1);
  EXPECT_EQ(smc_validate_compiled_model("v-2", 1, bad + 1, "generic"), 2) << "a null entry";
  EXPECT_EQ(smc_validate_compiled_model("", 0, nullptr, "generic"), 2);
  // The set is looked up even when there are no models to check, so an unknown id still gives 2.
  EXPECT_EQ(smc_validate_compiled_model("v-3", 0, nullptr, "nobody"), 2);
  SMC_DeallocateResources("versioned");
}

// A model set as a client ships it: a manifest file naming a configuration
// file of "key = value" lines, read with the compiler's key filter.
TEST_F(ModelQueriesTest, ConfigurationReadFromAModelSetManifest) {
  root_.writeFile("/model/words.txt", "<eps> 0\nplay 1\n");
  // Rewrites the same two files on each call and returns a model that is not registered yet. An
  // empty version leaves the key out of the file, so that the default applies.
  const auto write = [this](const std::string& decoder, const std::string& version) {
    root_.writeFile("/model/model.conf", "search.vocabulary_filepath = \"words.txt\"\n"
                                         "search.decoder_type = \"" + decoder + "\"\n" +
                                         (version.empty() ? "" : "versioning.sm-mcid = \"" + version + "\"\n") +
                                         "fe.audio_analysis.samplerate = 16000\n");
    root_.writeFile("/model/manifest.json",
                    "{\"object_type_name\": \"ModelSetManifest\", \"object_type_version\": 1, "
                    "\"default_model_name\": \"asr\", \"models\": {\"asr\": {\"config_file_path\": \"model.conf\"}}}");
    // The model name "asr" picks the entry of the manifest, and through it the configuration file.
    const auto manifest = ravix::ModelSetManifest::readManifestFile(root_.at("/model/manifest.json"));
    auto config = ravix::ConfigSet::forModel(manifest, "asr");
    config->setParamFilter(srgs::compilerKeySet());
    auto model = std::make_shared<srgs::SmcModel>();
    model->configSet = config;
    return model;
  };
  srgs::registerModelSet("shipped", write("kaldi-faster", ""));
  const SMC_CompatibilityInfo defaults = SMC_GetCompatibilityInfo("shipped");
  EXPECT_EQ(std::make_pair(defaults.major, defaults.minor), std::make_pair(uint64_t{2}, uint64_t{1}))
      << "the schema's default supplemental-model id";
  // Kept as the baseline for the comparisons below, and taken before the next write() replaces
  // model.conf.
  const uint64_t hash = SMC_GetHash("shipped").hash;
  // The configuration says only "words.txt"; the path comes back resolved against the model's
  // directory.
  EXPECT_EQ(srgs::findModelSet("shipped")->configSet->getFilePath("search.vocabulary_filepath"),
            root_.at("/model/words.txt"));

  srgs::registerModelSet("lattice", write("kaldi-lattice", ""));
  EXPECT_EQ(SMC_GetHash("lattice").hash, hash) << "the decoder type does not count";
  // The parts are read with C prefixes: 0x3 is 3, and 010 is octal, so 8 and not 10.
  srgs::registerModelSet("versioned", write("kaldi-faster", "0x3.010"));
  // Unlike the decoder type, the version is part of the hash.
  EXPECT_NE(SMC_GetHash("versioned").hash, hash);
  const SMC_CompatibilityInfo hex = SMC_GetCompatibilityInfo("versioned");
  EXPECT_EQ(std::make_pair(hex.major, hex.minor), std::make_pair(uint64_t{3}, uint64_t{8}))
      << "hexadecimal and octal parts";
  root_.writeFile("/model/words.txt", "<eps> 0\nplay 1\nstop 2\n");
  EXPECT_NE(SMC_GetHash("shipped").hash, hash);
  for (const char* id : {"shipped", "lattice", "versioned"}) SMC_DeallocateResources(id);
}

}  // namespace
