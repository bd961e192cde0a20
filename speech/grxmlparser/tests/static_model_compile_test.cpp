/*
 * Compiles grammars against a small static model set whose word, phone and letter tables are
 * known, then unpacks the resulting model and checks its labels, FSTs, symbol tables and metrics,
 * or the status and text of a refusal. The fixture loads the set into the process before each test
 * and drops it afterwards. Its helpers work in order: request() fills the parameters, compile()
 * clears the last results and makes the call, and model() and metric() read what that call left,
 * so they need a successful one first. Tests that must set further request fields call the entry
 * point themselves.
 */
#include <gtest/gtest.h>

#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/sm_store/supplemental_model.h"
#include "ravix/util/json.h"
#include "srgs/generic_compile.h"
#include "srgs/smc_api.h"
#include "srgs/smc_services.h"
#include "smc_test_support.h"

namespace {

using smc_testing::grammar;
using smc_testing::grammarRecord;

// Holds the last report only. compile() empties it, so an empty string afterwards means that no
// report came.
std::string gMetrics;
std::vector<std::string> gLines;
void keepLine(int32_t, const char*, const char* message) { gLines.emplace_back(message); }
void keepMetrics(const char*, const char* json) { gMetrics = json; }

std::string textOf(const SMC_Buffer& buffer) {
  return buffer.data ? std::string(reinterpret_cast<const char*>(buffer.data)) : std::string();
}

// Compiles against the spelling model set "spell" (no G2P).
class StaticModelCompileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SMC_Buffer error{};
    ASSERT_EQ(SMC_AllocateResources("spell", "asr", smc_testing::writeSpellingModelSet(root_).c_str(), &error),
              SMC_STATUS_SUCCESS)
        << textOf(error);
    SMCApi_SetMetricsCallback(keepMetrics);
  }
  void TearDown() override {
    SMCApi_SetMetricsCallback(nullptr);
    smc_release(&model_);
    smc_release(&error_);
    SMC_DeallocateResources("spell");
  }

  // A request of the grammars against "spell" into the fixture's buffers.
  SMC_CompilationParameters request(std::vector<SMC_Grxml>& grammars) {
    // The result points into the caller's vector and the fixture's buffers, so the vector must
    // stay alive and unchanged until the call is over.
    SMC_CompilationParameters request{};
    initialize_compilation_parameters(&request);
    request.compilationId = "static-1";
    request.modelSetId = "spell";
    request.grxmlsArr = grammars.data();
    request.grxmlsCount = static_cast<int32_t>(grammars.size());
    request.outputSupplementalModel = &model_;
    request.errorMessage = &error_;
    return request;
  }
  int32_t compile(std::vector<SMC_Grxml>& grammars, int32_t timeoutMs = -1) {
    // Releasing first lets a test compile several times without losing earlier buffers, and makes
    // a null model_ afterwards tell about this call.
    smc_release(&model_);
    smc_release(&error_);
    gMetrics.clear();
    SMC_CompilationParameters parameters = request(grammars);
    parameters.timeoutMs = timeoutMs;
    return smc_compile_and_assemble_supplemental_model(&parameters);
  }
  std::unique_ptr<ravix::SupplementalModel> model() const {
    return std::make_unique<ravix::SupplementalModel>(
        std::vector<unsigned char>(model_.data, model_.data + model_.size));
  }
  int64_t metric(const std::string& name) const {
    // Nothing is checked for null: use it after a compile that reported, and with a name that is
    // in the report.
    const auto json = ravix::Json::parse(gMetrics);
    return json->getMember("compile_metrics")->getMember(name)->asInt();
  }
  static std::set<int64_t> labelsOf(const fst::StdFst& fst) {
    std::set<int64_t> labels;
    for (fst::StateIterator<fst::StdFst> state(fst); !state.Done(); state.Next()) {
      for (fst::ArcIterator<fst::StdFst> arc(fst, state.Value()); !arc.Done(); arc.Next()) {
        // Input and output labels share one set, so a hit does not tell the side. An FST without
        // arcs gives an empty set.
        labels.insert(arc.Value().ilabel);
        labels.insert(arc.Value().olabel);
      }
    }
    return labels;
  }

  port::testing::TempRoot root_{"static_compile"};
  SMC_Buffer model_{};
  SMC_Buffer error_{};
};

// An unknown word gets one pronunciation FST and one label for the whole
// compile, however many grammars name it; a custom pronunciation is made
// for its grammar, under a name without the grammar's slashes.
TEST_F(StaticModelCompileTest, UnknownWordsShareOneFstAndCustomPronunciationsBelongToTheirGrammar) {
  const std::string first = grammar("<item>play zebra</item>");
  const std::string second = grammar("<item>zebra</item><item>ab music</item>");
  const std::string prons = "ab AH B\nab B\n";
  std::vector<SMC_Grxml> grammars{grammarRecord(first, "a.fst"), grammarRecord(second, "dir/b.fst")};
  // Each line is a word and its phones without the phone suffix: ab has two pronunciations, AH B
  // and B. The record only points at prons, which must outlive the compile.
  grammars[1].customProns = {prons.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(prons.data()))};
  ASSERT_EQ(compile(grammars), SMC_STATUS_SUCCESS) << textOf(error_);

  const auto sm = model();
  // The custom name joins the word and the grammar's name with the slash replaced: ab and
  // dir/b.fst give ab_dir_b.fst.
  for (const char* name : {"a.fst", "dir/b.fst", "oov/zebra.fst", "custom_prons/ab_dir_b.fst", "common_symbols.txt",
                           "isymbols.txt", "osymbols.txt", "phonemes.txt", "graphemes.txt"}) {
    EXPECT_TRUE(sm->has(name)) << name;
  }
  const auto inputs = sm->loadSymbolTable("isymbols.txt");
  const auto outputs = sm->loadSymbolTable("osymbols.txt");
  const auto common = sm->loadSymbolTable("common_symbols.txt");
  const int64_t zebra = inputs->Find("zebra");
  EXPECT_LT(zebra, -3);
  // One label under two names: the word on the input side, the path of its FST on the output side.
  EXPECT_EQ(outputs->Find("oov/zebra.fst"), zebra);
  const int64_t custom = common->Find("custom_prons/ab_dir_b.fst");
  EXPECT_LT(custom, -3);
  EXPECT_NE(custom, zebra);
  EXPECT_EQ(common->Find("zebra"), fst::kNoSymbol) << "unknown words are only in the pronunciation tables";

  EXPECT_TRUE(labelsOf(*sm->loadFst("a.fst")).count(zebra));
  const auto second_labels = labelsOf(*sm->loadFst("dir/b.fst"));
  EXPECT_TRUE(second_labels.count(zebra) && second_labels.count(custom));
  EXPECT_EQ(sm->loadFst("oov/zebra.fst")->Start(), fst::kNoStateId) << "no G2P: nothing to spell the word with";
  // The custom FST spells a-b between the markers for each pronunciation.
  const auto phonemes = sm->loadSymbolTable("phonemes.txt");
  const auto customLabels = labelsOf(*sm->loadFst("custom_prons/ab_dir_b.fst"));
  EXPECT_TRUE(customLabels.count(phonemes->Find("AH[monophone]")) && customLabels.count(phonemes->Find("B[monophone]")));

  // zebra counts once for each grammar that names it: 2 words, 5 + 5 = 10 characters, 2 of length
  // 5, but 1 FST. ab is not among them, as its 2 letters would make the characters 12.
  const std::map<std::string, int64_t> expected{{"total_number_of_oov", 2},
                                                {"total_number_of_oov_chars", 10},
                                                {"oov_length_5", 2},
                                                {"total_num_of_oov_fsts_generated", 1},
                                                {"num_of_empty_oov_fsts_generated", 2},
                                                {"max_num_of_pron_fsts_referenced", 2},
                                                {"replaced_prons", 0},
                                                {"over_pron_fst_max_threshold", 0}};
  for (const auto& entry : expected) EXPECT_EQ(metric(entry.first), entry.second) << entry.first;

  SMC_Buffer* compiled[] = {&model_};
  EXPECT_EQ(smc_validate_compiled_model("check", 1, compiled, "spell"), SMC_STATUS_SUCCESS)
      << "made for the set's supplemental-model id";
  // A second root is needed because writeSpellingModelSet writes to the same paths under s/ each
  // time.
  port::testing::TempRoot other("static_compile_other");
  SMC_Buffer error{};
  ASSERT_EQ(SMC_AllocateResources(
                "newer", "asr",
                smc_testing::writeSpellingModelSet(other, "versioning.sm-mcid = \"3.1\"\n").c_str(), &error),
            SMC_STATUS_SUCCESS)
      << textOf(error);
  // The model came from a set without this version setting, so the same bytes that passed for
  // spell are refused here.
  EXPECT_EQ(smc_validate_compiled_model("check", 1, compiled, "newer"), SMC_STATUS_USER_ERROR);
  SMC_DeallocateResources("newer");
}

// The grammar words take the static model's keys, or labels of the
// compile's own when the splitbench treatment asks for them.
TEST_F(StaticModelCompileTest, WordsTakeTheStaticModelsLabelsUnlessSelfGenerated) {
  // With music first, the two numberings cannot be mistaken for each other: the static table has
  // play 1 and music 2, while numbering by first use gives music 1 and play 2.
  const std::string text = grammar("<item>music play</item>");
  std::vector<SMC_Grxml> grammars{grammarRecord(text, "g.fst")};
  const std::string definitions =
      root_.writeFile("/definitions.json", R"({"splitbench_definitions":[{"name":"E","seed_type":"customerId"}]})");
  SmcApi_SetSplitbenchCallbackCacheType(0);
  SmcApi_SetSplitbenchDefinitionsFile(definitions.c_str());
  ASSERT_EQ(compile(grammars), SMC_STATUS_SUCCESS) << textOf(error_);
  auto common = model()->loadSymbolTable("common_symbols.txt");
  EXPECT_EQ(common->Find("play"), 1);
  EXPECT_EQ(common->Find("music"), 2);

  SmcApi_SetSplitbenchCallbackCacheType(1);
  SmcApi_SetSplitbenchDefinitionsFile("");
  ASSERT_EQ(compile(grammars), SMC_STATUS_SUCCESS) << textOf(error_);
  common = model()->loadSymbolTable("common_symbols.txt");
  EXPECT_EQ(common->Find("music"), 1) << "numbered in the order first asked for";
  EXPECT_EQ(common->Find("play"), 2);
}

TEST_F(StaticModelCompileTest, FailuresGiveTheirStatusAndTextAndNoModel) {
  const std::string suffix = " in smc_compile_and_assemble_supplemental_model";
  // The rows fail at different points: ZZ is no phone of the set while AH is; AH is fine for xy,
  // but the set has only the letters a and b; and 3 is no known normalization type.
  const struct {
    std::string grammar;
    std::string prons;
    int32_t normalization;
    int32_t status;
    std::string text;
  } cases[] = {
      {grammar("<item>ab</item>"), "ab AH ZZ\n", 0, SMC_STATUS_USER_ERROR,
       "Custom pron is not in the vocabulary: PronsDict: Input Token 'ZZ[monophone]' not found in symbol table."},
      {grammar("<item>xy</item>"), "xy AH\n", 0, SMC_STATUS_USER_ERROR,
       "Invalid input when generating custom pron: Not all graphmes are supported for custom pron: xy"},
      {grammar("<item>play</item>"), "", 3, SMC_STATUS_FAILURE, "Unknown SMC_Normalization_Type provided: 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<SMC_Grxml> grammars{grammarRecord(c.grammar, "g.fst")};
    grammars[0].customProns = {c.prons.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(c.prons.data()))};
    grammars[0].normalizationType = c.normalization;
    EXPECT_EQ(compile(grammars), c.status);
    EXPECT_EQ(textOf(error_), c.text + suffix);
    EXPECT_EQ(model_.data, nullptr);
    EXPECT_TRUE(gMetrics.empty());
  }
  // A grammar that does not parse; secure mode keeps the parser's text,
  // which may quote its words, out of the client's log.
  const std::string broken = "<grammar root=\"r\"><rule id=\"r\">";
  std::vector<SMC_Grxml> grammars{grammarRecord(broken, "g.fst")};
  gLines.clear();
  SMCApi_SetLoggingCallback(keepLine);
  EXPECT_EQ(compile(grammars), SMC_STATUS_USER_ERROR) << textOf(error_);
  SMCApi_SetLoggingCallback(nullptr);
  EXPECT_EQ(model_.data, nullptr);
  // Secure mode, once turned off, stays off for the process.
  const std::string redacted = "Failed to parse g.fst.";
  // Exactly one line must report the parse. In secure mode it is the bare sentence; otherwise a
  // space and the parser's text follow, hence the prefix test. Reading the setting keeps the test
  // right in either mode.
  const auto parseLines = std::count_if(gLines.begin(), gLines.end(), [&](const std::string& line) {
    return srgs::smcSettings().secureMode ? line == redacted : line.rfind(redacted + " ", 0) == 0;
  });
  EXPECT_EQ(parseLines, 1);

  const std::string text = grammar("<item>play</item>");
  // A missing name is reported as a failure, not as the user's error, unlike the broken grammar
  // above.
  grammars = {grammarRecord(text, nullptr)};
  EXPECT_EQ(compile(grammars), SMC_STATUS_FAILURE);
  EXPECT_NE(textOf(error_).find("assertion \"grxml.fstName\" failed"), std::string::npos) << textOf(error_);
}

// The worker is held at the compile's first interruption point until it is
// asked to stop, so the time-out is certain whatever the machine's speed.
TEST_F(StaticModelCompileTest, AWorkerStoppedByItsTimeOutGivesStatusThree) {
  const std::string text = grammar("<item>play</item>");
  std::vector<SMC_Grxml> grammars{grammarRecord(text, "g.fst")};
  // The wait must be Boost's: it throws when the thread is interrupted, so the worker leaves the
  // hook as soon as the time-out asks it to.
  srgs::setInterruptionPointHookForTesting([] { boost::this_thread::sleep_for(boost::chrono::hours(1)); });
  EXPECT_EQ(compile(grammars, 5), SMC_STATUS_TIMEOUT);
  // Must go before the second compile, which would otherwise be held in the hook until its own
  // time-out of ten minutes.
  srgs::setInterruptionPointHookForTesting({});
  EXPECT_EQ(textOf(error_),
            "GrxmlParserTimeoutException: Supplemental model compile request timed out. Stopped compilation. in "
            "smc_compile_and_assemble_supplemental_model");
  EXPECT_EQ(model_.data, nullptr);
  EXPECT_EQ(compile(grammars, 600000), SMC_STATUS_SUCCESS) << "a time-out far beyond the compile" << textOf(error_);
}

// A grammar weighted by a statistical LM is put into the static model's
// labels after the composition: its words the model knows, the word the
// LM reads as <unk> an unknown one.
TEST_F(StaticModelCompileTest, AGrammarComposedWithAnLmIsReconciledAfterwards) {
  // The LM numbers the words in its own way: play is 2 and music 3 here, but 1 and 2 in the static
  // model's table. Labels kept from the composition would name the wrong word or none.
  root_.writeFile("/lm.syms", "<eps> 0\n<unk> 1\nplay 2\nmusic 3\n");
  // In this text form an arc line is source, target, label and cost, and the last line makes state
  // 2 final at cost 0. In the LM, play music costs 0.5 + 0.25 = 0.75, and play jazz, with jazz
  // read as the unknown word, 0.5 + 3 = 3.5.
  root_.writeFile("/lm.txt", "0 1 play 0.5\n1 2 music 0.25\n1 2 <unk> 3\n2 0\n");
  // The tables are kept inside the FST so it carries its own word names, and the arcs are sorted
  // by output label because composition needs sorted arcs on one of the sides it matches.
  const std::string script = "set -e; cd " + root_.path() +
                             "; fstcompile --acceptor --isymbols=lm.syms --osymbols=lm.syms --keep_isymbols"
                             " --keep_osymbols lm.txt | fstarcsort --sort_type=olabel > lm.fst";
  ASSERT_EQ(port::testing::runProgram("/bin/bash", {"-c", script}, "", true).code, 0);
  root_.writeFile("/slms.json",
                  R"({"slm_models": [{"model_name": "media", "model_file_path": "lm.fst", "fst_type": "open-fst"}]})");
  ASSERT_EQ(SMC_AllocateSLMResources("lms", root_.at("/slms.json").c_str(), nullptr), 0);

  const std::string text = grammar("<item>play music</item><item>play jazz</item>");
  std::vector<SMC_Grxml> grammars{grammarRecord(text, "media.fst")};
  grammars[0].slmModelName = "media";
  grammars[0].grammarScale = 1.0;
  grammars[0].slmScale = 1.0;
  SMC_CompilationParameters parameters = request(grammars);
  parameters.slmModelSetId = "lms";
  ASSERT_EQ(smc_compile_and_assemble_supplemental_model(&parameters), SMC_STATUS_SUCCESS) << textOf(error_);
  SMC_DeallocateSLMResources("lms");

  const auto sm = model();
  const auto common = sm->loadSymbolTable("common_symbols.txt");
  const auto inputs = sm->loadSymbolTable("isymbols.txt");
  const int64_t jazz = inputs->Find("jazz");
  EXPECT_LE(jazz, -4);
  // An exact set: a label 0, or the LM's 3 for music, would fail it.
  EXPECT_EQ(labelsOf(*sm->loadFst("media.fst")),
            (std::set<int64_t>{common->Find("play"), common->Find("music"), jazz}));
  EXPECT_GE(metric("time_to_compose_with_slm_msec"), 0);
}

// Without grammars the request's DFMs are still processed: their targets
// are nonterminals of the common table.
TEST_F(StaticModelCompileTest, WithoutGrammarsTheDfmsAreStillProcessed) {
  const std::string dfm =
      R"({"object_type_name": "DynamicFstMap", "object_type_version": 1, "context_choice_name": "device",)"
      R"( "models": {"tv": {"fst_path": "tv.fst"}, "car": {"fst_path": "car.fst"}}, "default_model_name": "car"})";
  std::vector<SMC_Dfm> dfms{{{dfm.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(dfm.data()))}, "device.dfm"}};
  std::vector<SMC_Grxml> none;
  SMC_CompilationParameters parameters = request(none);
  parameters.dfmsArr = dfms.data();
  parameters.dfmsCount = 1;
  ASSERT_EQ(smc_compile_and_assemble_supplemental_model(&parameters), SMC_STATUS_SUCCESS) << textOf(error_);
  const auto sm = model();
  EXPECT_EQ(sm->get("device.dfm"), std::vector<unsigned char>(dfm.begin(), dfm.end()));
  const auto common = sm->loadSymbolTable("common_symbols.txt");
  ASSERT_TRUE(common);
  // No FST named tv.fst or car.fst is in the request; the map alone gives them labels, at -4 or
  // below like those of unknown words.
  EXPECT_LE(common->Find("tv.fst"), -4);
  EXPECT_LE(common->Find("car.fst"), -4);
  EXPECT_GE(metric("time_to_compile_grxmls_msec"), 0);
  EXPECT_GE(metric("time_to_process_dfms_msec"), 0);
}

// A specialisation is held at its first FST's interruption point until its
// time-out stops it; one without a generic model's path is refused rather
// than run as an empty compile.
TEST_F(StaticModelCompileTest, SpecialisationsStopAtTheirTimeOutAndNeedAPath) {
  const std::string text = grammar("<item>play zebra</item>");
  std::vector<SMC_Grxml> grammars{grammarRecord(text, "g.fst")};
  SMC_CompilationParameters generic = request(grammars);
  generic.modelSetId = "generic";
  ASSERT_EQ(smc_compile_and_assemble_supplemental_model(&generic), SMC_STATUS_SUCCESS) << textOf(error_);
  // The specialisation reads its generic model from a path. The length is passed along because the
  // packed bytes may contain zeros, where a plain C string would end.
  const std::string path = root_.writeFile(
      "/generic.tgz", std::string(reinterpret_cast<const char*>(model_.data), model_.size));
  // Without this, the later check for a null model_ could see the generic model.
  smc_release(&model_);

  SMC_SpecializationParameters special{};
  initialize_specialization_parameters(&special);
  special.compilationId = "special-1";
  special.genericModelPath = path.c_str();
  special.modelSetId = "spell";
  special.outputSupplementalModel = &model_;
  special.errorMessage = &error_;
  special.timeoutMs = 5;
  srgs::setInterruptionPointHookForTesting([] { boost::this_thread::sleep_for(boost::chrono::hours(1)); });
  EXPECT_EQ(smc_specialize_supplemental_model(&special), SMC_STATUS_TIMEOUT);
  srgs::setInterruptionPointHookForTesting({});
  EXPECT_EQ(textOf(error_),
            "GrxmlParserTimeoutException: Supplemental model compile request timed out. Stopped compilation. in "
            "smc_specialize_supplemental_model");
  EXPECT_EQ(model_.data, nullptr);
  smc_release(&error_);

  // The same parameters are used again, so this also shows that a stopped run leaves nothing
  // behind that hinders the next.
  special.timeoutMs = -1;
  ASSERT_EQ(smc_specialize_supplemental_model(&special), SMC_STATUS_SUCCESS) << textOf(error_);
  // zebra is unknown to spell, so its pronunciation FST shows that the static set was used.
  EXPECT_TRUE(model()->has("oov/zebra.fst"));
  smc_release(&model_);

  special.genericModelPath = nullptr;
  EXPECT_EQ(smc_specialize_supplemental_model(&special), SMC_STATUS_FAILURE);
  EXPECT_EQ(textOf(error_), "null or empty SMC_String in smc_specialize_supplemental_model");
  EXPECT_EQ(model_.data, nullptr);
}

// A grammar nested far deeper than any real one is refused with its text,
// also after the pre-pass that looks for its unknown words.
int32_t acceptRequest(const char*, const char**, int32_t, int32_t) { return 1; }

TEST_F(StaticModelCompileTest, DeepGrammarsAreRefusedWithTheirText) {
  // The XML limit is 200 levels, and grammar, rule and one-of already take three, so the parse
  // must stop after a tiny part of the 100000. A parser that recursed without a limit could run
  // out of stack and end the test process.
  constexpr int kDepth = 100000;
  std::string items;
  for (int i = 0; i < kDepth; ++i) items += "<item>";
  items += "zebra";
  for (int i = 0; i < kDepth; ++i) items += "</item>";
  const std::string text = grammar(items);
  std::vector<SMC_Grxml> grammars{grammarRecord(text, "g.fst")};
  // The external mode needs a callback; without one a compile in that mode is refused with another
  // text.
  SMCApi_SetRequestPronunciationsCallback(acceptRequest);
  // internal goes straight to the compile; external first looks through the grammar for unknown
  // words. Both must give the same text.
  for (const char* mode : {"internal", "external"}) {
    SCOPED_TRACE(mode);
    smc_release(&error_);
    SMC_CompilationParameters parameters = request(grammars);
    parameters.pronProviderMode = mode;
    EXPECT_EQ(smc_compile_and_assemble_supplemental_model(&parameters), SMC_STATUS_USER_ERROR);
    EXPECT_EQ(textOf(error_),
              "GrxmlParserExceptionParseFailed: XML nested deeper than 200 levels in "
              "smc_compile_and_assemble_supplemental_model");
  }
  SMCApi_SetRequestPronunciationsCallback(nullptr);
}

}  // namespace
