/*
 * Drives static model sets through the C interface of the SMC library and then looks into its
 * registry and log. The fixture writes symbol tables, a manifest and a configuration file under a
 * temporary root. A test edits the settings map, has it written out, allocates a set by id, and
 * checks the tables, token checker and G2P provider found under that id. Ids live outside the
 * fixture, so sets are released by name, and log lines reach the tests through a global list that
 * has to be emptied before a check that depends on fresh lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fst/arcsort.h>
#include <fst/vector-fst.h>

#include "port/testing/temp_root.h"
#include "ravix/fstext/label_providers.h"
#include "ravix/models/reconciliation_model.h"
#include "srgs/smc_api.h"
#include "srgs/smc_registry.h"

namespace {

using port::testing::TempRoot;

// The logging callback is a plain function with no pointer to the fixture, so its lines have to go
// to a global.
std::vector<std::string> gLines;
// Copies the message into a string, so the line stays valid after the callback returns.
void recordLine(int32_t, const char*, const char* message) { gLines.emplace_back(message); }

// A static model set on disk: a manifest naming one model "asr" and its
// configuration file of compiler keys.
class ModelSetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Emptied before the callback is set, so a test sees only lines logged during its own run.
    gLines.clear();
    SMCApi_SetLoggingCallback(recordLine);
    root_.writeFile("/m/words.txt", "<eps> 0\nplay 1\nmusic 2\nhidden 3\n");
    // Leaves out "hidden", which words.txt and id2word.txt both hold as 3. That one word tells the
    // masked vocabulary from the unmasked output table.
    root_.writeFile("/m/core.txt", "play\nmusic\n");
    root_.writeFile("/m/id2word.txt", "<eps> 0\nplay 1\nmusic 2\nhidden 3\n");
    root_.writeFile("/m/manifest.json",
                    "{\"object_type_name\": \"ModelSetManifest\", \"object_type_version\": 1, "
                    "\"default_model_name\": \"asr\", \"models\": {\"asr\": {\"config_file_path\": \"model.conf\"}}}");
    // String values carry their own quotes because manifest() copies them verbatim; numeric
    // settings are given bare. The paths are relative and resolve to the directory of the
    // manifest.
    settings_ = {{"search.vocabulary_filepath", "\"words.txt\""},
                 {"search.core_vocabulary_filepath", "\"core.txt\""},
                 {"id2word.mapping_filepath", "\"id2word.txt\""}};
  }
  void TearDown() override { SMCApi_SetLoggingCallback(nullptr); }

  // Writes one "key = value" line per setting and returns the manifest's path. That path is the
  // same for every configuration, since each call overwrites model.conf, so a set must be
  // allocated before the next call changes the file.
  std::string manifest() {
    std::string text;
    for (const auto& setting : settings_) text += setting.first + " = " + setting.second + "\n";
    root_.writeFile("/m/model.conf", text);
    return root_.at("/m/manifest.json");
  }
  // Returns the status with the error text, which is empty when the buffer was left null. The text
  // is copied before smc_release gives the buffer back.
  static std::pair<int, std::string> allocate(const char* id, const char* model, const std::string& path) {
    SMC_Buffer error{0, nullptr};
    const int status = SMC_AllocateResources(id, model, path.c_str(), &error);
    std::string text = error.data ? reinterpret_cast<const char*>(error.data) : "";
    smc_release(&error);
    return {status, text};
  }
  // Matches a whole line exactly, so a test must spell out the full message with its paths.
  bool logged(const std::string& line) const { return std::find(gLines.begin(), gLines.end(), line) != gLines.end(); }

  TempRoot root_{"modelsets"};
  std::map<std::string, std::string> settings_;
};

TEST_F(ModelSetsTest, AModelSetWithoutG2pReadsItsTables) {
  const std::string path = manifest();
  ASSERT_EQ(allocate("main", "asr", path), std::make_pair(0, std::string()));
  const auto model = srgs::findModelSet("main");
  ASSERT_TRUE(model->vocabularyTable && model->outputTable && model->graphemeTokenChecker && model->configSet);
  EXPECT_EQ(model->vocabularyTable->Find("play"), 1);
  EXPECT_EQ(model->vocabularyTable->Find("hidden"), fst::kNoSymbol) << "masked by the core vocabulary";
  EXPECT_EQ(model->outputTable->Find("hidden"), 3);
  EXPECT_TRUE(model->graphemeTokenChecker->isValidToken("hidden")) << "graphemes checked on the output table";
  EXPECT_FALSE(model->graphemeTokenChecker->isValidToken("x"));
  EXPECT_FALSE(model->g2pPronProvider);
  EXPECT_TRUE(model->vocabularySymbols && model->vocabularySymbols->empty());
  const std::string dir = root_.at("/m/");
  EXPECT_TRUE(logged("{SMC} Read symbols from file: " + dir + "words.txt with mask file: " + dir + "core.txt applied."));
  EXPECT_TRUE(logged("{SMC} Read symbols from file: " + dir + "id2word.txt"));
  EXPECT_TRUE(logged("{SMC} Created model set main from " + path));

  // The same id is refused even though model and path are unchanged.
  EXPECT_EQ(allocate("main", "asr", path), std::make_pair(2, std::string("ModelSetId already in use: main in SMC_AllocateResources")));
  EXPECT_EQ(srgs::findModelSet("main"), model) << "the first registration stays";
  EXPECT_EQ(SMC_DeallocateResources("main"), 0);

  // Without table files the tables are empty.
  settings_.clear();
  // The only setting left, so the configuration names no table file at all.
  settings_["search.decoder_type"] = "\"kaldi-lattice-fast\"";
  ASSERT_EQ(allocate("bare", "asr", manifest()).first, 0);
  // Zero symbols means that not even <eps> is added to an empty table.
  EXPECT_EQ(srgs::findModelSet("bare")->vocabularyTable->NumSymbols(), 0u);
  EXPECT_EQ(srgs::findModelSet("bare")->outputTable->NumSymbols(), 0u);
  SMC_DeallocateResources("bare");
}

// A letter-to-phone model over the letters a and b, as the G2P engine
// reads it: input and output tables, sorted on input labels.
void writeG2pModel(const std::string& path) {
  // Ids 0 to 3 mean the same in both tables; 4 and 5 are the letters on one side and their phones
  // on the other. The function returns void because ASSERT_TRUE needs that, and a failed write
  // leaves only this function, not the calling test.
  fst::SymbolTable letters, phones;
  for (auto* table : {&letters, &phones}) {
    table->AddSymbol("<eps>", 0);
    table->AddSymbol("|", 1);
    table->AddSymbol("<s>", 2);
    table->AddSymbol("</s>", 3);
  }
  letters.AddSymbol("a", 4);
  letters.AddSymbol("b", 5);
  phones.AddSymbol("AH", 4);
  phones.AddSymbol("B", 5);
  fst::StdVectorFst model;
  // The declarators are evaluated left to right, so start is 0, body is 1 and end is 2.
  const int start = model.AddState(), body = model.AddState(), end = model.AddState();
  model.SetStart(start);
  model.SetFinal(end, 0);
  // Every word is framed by <s> and </s>, and its letters loop on body. For "ab" the input labels
  // are 2 4 5 3, the states 0 1 1 1 2 and the cost 0.5 + 0.5 = 1, which gives the phones AH B.
  model.AddArc(start, fst::StdArc(2, 2, 0, body));
  model.AddArc(body, fst::StdArc(3, 3, 0, end));
  model.AddArc(body, fst::StdArc(4, 4, 0.5, body));
  model.AddArc(body, fst::StdArc(5, 5, 0.5, body));
  fst::ArcSort(&model, fst::ILabelCompare<fst::StdArc>());
  // The FST takes its own copy of each table, so the local tables may go out of scope, and Write
  // stores them in the file.
  model.SetInputSymbols(&letters);
  model.SetOutputSymbols(&phones);
  ASSERT_TRUE(model.Write(path));
}

TEST_F(ModelSetsTest, TheGraphemeCheckerFollowsTheG2pSymbols) {
  writeG2pModel(root_.at("/m/g2p.fst"));
  settings_["supplemental_model_compiler.g2p_type"] = "\"phonetisaurus\"";
  settings_["supplemental_model_compiler.g2p_model"] = "\"g2p.fst\"";
  settings_["supplemental_model_compiler.g2p_nbest"] = "1";
  settings_["supplemental_model_compiler.auto_add_word_boundary_markers"] = "0";
  // Holds every symbol of the G2P input table but under other ids: "a" is 1 here and 4 there. The
  // G2P symbols are still chosen for the checker, so the comparison goes by text and not by id.
  root_.writeFile("/m/id2word.txt", "<eps> 0\na 1\nb 2\n<s> 4\n</s> 5\n| 6\n");
  ASSERT_EQ(allocate("letters", "asr", manifest()), std::make_pair(0, std::string()));
  const auto model = srgs::findModelSet("letters");
  ASSERT_TRUE(model->g2pPronProvider);
  EXPECT_EQ(model->g2pPronProvider->provide("ab"), (std::vector<std::string>{"AH B"}));
  EXPECT_TRUE(logged("{SMC} Initialize grapheme checker with G2P input symbols: " + root_.at("/m/g2p.fst")));
  ASSERT_TRUE(model->g2pInputSymbols);
  EXPECT_TRUE(model->g2pInputSymbols->count("a"));
  EXPECT_TRUE(model->graphemeTokenChecker->isValidToken("b"));

  // One letter the output table lacks: the checker is the output table's.
  gLines.clear();
  root_.writeFile("/m/id2word2.txt", "<eps> 0\na 1\n<s> 4\n</s> 5\n| 6\n");
  settings_["id2word.mapping_filepath"] = "\"id2word2.txt\"";
  // "letters" is still registered while its model.conf is overwritten, so two sets exist side by
  // side here and both are released at the end.
  ASSERT_EQ(allocate("fewer", "asr", manifest()).first, 0);
  EXPECT_TRUE(logged("{SMC} Initialize grapheme checker with static model output symbol: " + root_.at("/m/id2word2.txt")));
  // The G2P model does know "b", so a refusal shows that the output table alone decides.
  EXPECT_FALSE(srgs::findModelSet("fewer")->graphemeTokenChecker->isValidToken("b"));
  for (const char* id : {"letters", "fewer"}) SMC_DeallocateResources(id);
}

TEST_F(ModelSetsTest, VettingTokens) {
  writeG2pModel(root_.at("/m/g2p.fst"));
  // AH is in the vocabulary and B is not. So "aa", pronounced AH AH, can pass through the G2P
  // while "ab", pronounced AH B, fails on B.
  root_.writeFile("/m/words.txt", "<eps> 0\nplay 1\nAH 2\nhidden 3\n");
  root_.writeFile("/m/core.txt", "play\nAH\n");
  // Must be allocated before the G2P settings are added below: "plain" then differs from "spelt"
  // only in having no G2P.
  ASSERT_EQ(allocate("plain", "asr", manifest()).first, 0);
  settings_["supplemental_model_compiler.g2p_type"] = "\"phonetisaurus-decoder\"";
  settings_["supplemental_model_compiler.g2p_model"] = "\"g2p.fst\"";
  settings_["supplemental_model_compiler.auto_add_word_boundary_markers"] = "0";
  ASSERT_EQ(allocate("spelt", "asr", manifest()).first, 0);
  // smc_vet_token has no error buffer, so its reason is read from the log. Clearing first ensures
  // that the last line belongs to this call, and an empty text means nothing was logged.
  const auto vet = [](const char* token, const char* set, int allowG2p) {
    gLines.clear();
    const int status = smc_vet_token(token, set, allowG2p);
    return std::make_pair(status, gLines.empty() ? std::string() : gLines.back());
  };
  const std::string suffix = " in smc_vet_token";
  EXPECT_EQ(vet("play", "plain", 0), std::make_pair(0, std::string())) << "in both tables";
  // The letters p, l and y are unknown to the G2P, so this passes only because the tables are
  // enough on their own.
  EXPECT_EQ(vet("play", "spelt", 1), std::make_pair(0, std::string()));
  EXPECT_EQ(vet("hidden", "plain", 1),
            std::make_pair(1, "Token is not found in the static model lexicon: hidden" + suffix))
      << "masked from the vocabulary, and no G2P";
  // The set has a G2P, but the flag of 0 keeps it out, and the reason is the same as for a set
  // without one.
  EXPECT_EQ(vet("ab", "spelt", 0), std::make_pair(1, "Token is not found in the static model lexicon: ab" + suffix));
  EXPECT_EQ(vet("aa", "spelt", 1), std::make_pair(0, std::string())) << "AH AH: known phones";
  EXPECT_EQ(vet("ab", "spelt", 1),
            std::make_pair(1, "G2P generated phones are not in the static model lexicon: B" + suffix));
  EXPECT_EQ(vet("zz", "spelt", 1), std::make_pair(1, "Unable to generate prons for token: zz" + suffix))
      << "letters the G2P does not know";
  EXPECT_EQ(vet("anything", "generic", 0).first, 0);
  EXPECT_EQ(vet("x", "nobody", 1), std::make_pair(2, "Modelset not found nobody" + suffix));
  // An empty token gives 2, as an unknown set does, while 1 is kept for a token that was looked up
  // and refused.
  EXPECT_EQ(vet("", "plain", 1).first, 2);
  for (const char* id : {"plain", "spelt"}) SMC_DeallocateResources(id);
}

TEST_F(ModelSetsTest, RefusedModelSetsAreNotRegistered) {
  struct Case {
    std::map<std::string, std::string> settings;
    const char* modelId;
    // Only the start of the expected text, since the message goes on with a suffix or, for the
    // assertion, with its place in the source.
    std::string error;
  };
  const std::string path = root_.at("/m/manifest.json");
  const std::vector<Case> cases = {
      {{}, "tts", "ModelId tts not found in manifest " + path},
      {{{"search.decoder_type", "\"rnnt\""}}, "asr",
       "Trying to build supplemental models against an RNNT model. RNNT SMs for RNNT should be built generically, not "
       "for a specific model."},
      {{{"search.vocabulary_filepath", "\"gone.txt\""}}, "asr",
       "Config file defines the file path, but it does not exist in the model. The file path is: " + root_.at("/m/gone.txt")},
      {{{"supplemental_model_compiler.treat_multi_prons_as_separate_tokens", "1"}}, "asr",
       "assertion \"!smcConfig.oovOptions.treatMultiPronsAsSeparateTokens\" failed at "},
  };
  for (const auto& c : cases) {
    // Replaces the whole map, so the default table paths are gone and each case fails on its own
    // key or model id.
    settings_ = c.settings;
    const auto result = allocate("refused", c.modelId, manifest());
    EXPECT_EQ(result.first, 2) << c.error;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(result.second.rfind(c.error, 0), 0u) << result.second;
    EXPECT_EQ(SMC_GetHash("refused").status, 2) << "nothing registered";
  }
  EXPECT_EQ(allocate("generic", nullptr, ""), std::make_pair(0, std::string())) << "generic ids load nothing";
  EXPECT_EQ(SMC_GetHash("generic").hash, 10611802u);
  // A set with any other id needs both a model id and a path; this call lacks the first and the
  // next one the second.
  EXPECT_EQ(allocate("x", nullptr, manifest()), std::make_pair(2, std::string("null or empty SMC_String in SMC_AllocateResources")));
  EXPECT_EQ(allocate("x", "asr", ""), std::make_pair(2, std::string("null or empty SMC_String in SMC_AllocateResources")));
  EXPECT_EQ(allocate("x", "asr", root_.at("/m/none.json")).first, 2);
}

}  // namespace
