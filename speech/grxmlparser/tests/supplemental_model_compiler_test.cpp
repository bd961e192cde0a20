/*
 * Exercises the supplemental model compiler against an in-memory model and reads the results back
 * through that model. Each case hands the compiler FSTs, symbol tables, pronunciations or DFM
 * bytes, then checks the stored artifacts, the symbol keys or the accumulated metrics. Small
 * linear FSTs serve as grammars, with negative labels standing for nonterminals that get replaced
 * or assigned. Failure cases check the exception text as well as success cases the stored content.
 */
#include "srgs/supplemental_model_compiler.h"

#include <gtest/gtest.h>

#include <fst/equivalent.h>

#include "ravix/util/located_error.h"

namespace {

// Adjacent raw literals join into one JSON text. Its two fst_path values, tv.fst and car.fst, are
// the targets the DFM tests look up as symbols.
const std::string kDfm =
    R"({"object_type_name": "DynamicFstMap", "object_type_version": 1, "context_choice_name": "device",)"
    R"( "models": {"tv": {"fst_path": "tv.fst"}, "car": {"fst_path": "car.fst"}}, "default_model_name": "car"})";

// Builds a linear acceptor: n labels give n + 1 states, the last one final, so {1, 2} accepts
// exactly "1 2". An empty list leaves one state that is both start and final.
std::shared_ptr<fst::StdVectorFst> chain(const std::vector<int>& labels) {
  auto fst = std::make_shared<fst::StdVectorFst>();
  auto state = fst->AddState();
  fst->SetStart(state);
  for (int label : labels) {
    const auto next = fst->AddState();
    fst->AddArc(state, fst::StdArc(label, label, 0.0f, next));
    state = next;
  }
  fst->SetFinal(state, 0.0f);
  return fst;
}

struct CompilerTest : ::testing::Test {
  // Must stay declared before the compiler, since members are initialised in declaration order and
  // the compiler is constructed from it.
  ravix::SupplementalModel model{ravix::ModelCompatibilityInfo(0, 1)};
  srgs::SupplementalModelCompiler compiler{model};
};

TEST_F(CompilerTest, FstArtifactsReadBackAndReplacingOneAccumulatesItsSerialisationTime) {
  // Seeding 40 makes accumulation visible: a store that overwrote the metric with a brief elapsed
  // time would fall below it. The later check is "at least" because storing may take 0 ms.
  compiler.addMetric("time_to_serialize_msec", 40);
  compiler.addFstArtifact(*chain({1, 2}), "g.fst");
  compiler.addFstArtifact(*chain({3}), "g.fst");
  const auto stored = model.loadFst("g.fst");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(fst::Equivalent(*stored, *chain({3})));
  ASSERT_EQ(compiler.metrics().size(), 1u);
  EXPECT_GE(compiler.metrics().at("time_to_serialize_msec"), 40);
}

TEST_F(CompilerTest, SymbolTablesAreStoredOnlyWhenTheyHoldASymbolWithNegativeKeysKept) {
  fst::SymbolTable empty;
  compiler.addSymbolTableArtifact(empty, "empty.txt");
  EXPECT_FALSE(model.has("empty.txt"));
  EXPECT_TRUE(compiler.metrics().empty());

  fst::SymbolTable table;
  table.AddSymbol("<eps>", 0);
  table.AddSymbol("$rule", -5);
  compiler.addSymbolTableArtifact(table, "isymbols.txt");
  const auto read = model.loadSymbolTable("isymbols.txt");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Find("$rule"), -5);
  EXPECT_EQ(compiler.metrics().count("time_to_serialize_msec"), 1u);
}

TEST_F(CompilerTest, PronunciationFstsGoUnderTheirPathsAndAMissingOneFails) {
  std::unordered_map<std::string, fst::PronsFstInfo> prons;
  prons["hello"] = fst::PronsFstInfo{-4, chain({7, 8}), "custom_prons/hello.fst"};
  compiler.addPronFstArtifacts(prons);
  EXPECT_TRUE(model.has("custom_prons/hello.fst"));

  // The valid "hello" entry is still in the map, and an unordered map visits entries in no fixed
  // order, so only the error is checked.
  prons["broken"] = fst::PronsFstInfo{-5, nullptr, "custom_prons/broken.fst"};
  try {
    compiler.addPronFstArtifacts(prons);
    FAIL() << "an entry without FST was stored";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("assertion \"fstInfo.fst\" failed"), std::string::npos);
  }
}

TEST_F(CompilerTest, ReplacingPronunciationsRewritesTheStoredGrammar) {
  compiler.addFstArtifact(*chain({1, -4, 2}), "g.fst");
  // Held in a local because the replacement list takes a raw pointer, which must stay valid until
  // replaceProns returns.
  const auto pron = chain({7, 8});
  srgs::PronReplacements replacements;
  replacements.fsts.emplace_back(-4, pron.get());
  // Label 0 is epsilon in OpenFst. With both replacements for -4, the path 1 -4 2 becomes 1 7 8 2.
  replacements.toEpsilon.emplace_back(-4, 0);
  compiler.replaceProns("g.fst", replacements);
  const auto stored = model.loadFst("g.fst");
  ASSERT_TRUE(stored);
  fst::StdVectorFst expected(*chain({1, 7, 8, 2}));
  EXPECT_TRUE(fst::Equivalent(*stored, expected));
}

TEST_F(CompilerTest, DfmTargetsUnknownToTheTableTakeNonterminalKeysAndTheBytesAreKept) {
  fst::SymbolTable symbols;
  symbols.AddSymbol("<eps>", 0);
  symbols.AddSymbol("tv.fst", -4);
  // Handed over by address; car.fst, the only target without a key, receives this starting value,
  // while tv.fst keeps -4.
  int64_t next = -5;
  fst::NonterminalKeyAssigner nonterminals{&symbols, &next};
  const std::vector<unsigned char> bytes(kDfm.begin(), kDfm.end());
  compiler.processDfm("device.dfm", bytes, symbols, nonterminals);
  EXPECT_EQ(symbols.Find("tv.fst"), -4);
  EXPECT_EQ(symbols.Find("car.fst"), -5);
  EXPECT_EQ(model.get("device.dfm"), bytes);

  const int64_t before = symbols.NumSymbols();
  compiler.processDfm("again.dfm", bytes, symbols, nonterminals);
  EXPECT_EQ(symbols.NumSymbols(), before);
  EXPECT_TRUE(model.has("again.dfm"));
}

// A compile against a static model keeps its nonterminal labels apart from
// the common table; the targets still reach the common table.
TEST_F(CompilerTest, DfmTargetsReachTheTableWhenTheLabelsAreKeptApart) {
  fst::SymbolTable common;
  common.AddSymbol("<eps>", 0);
  fst::SymbolTable labels;
  int64_t next = -4;
  fst::NonterminalKeyAssigner nonterminals{&labels, &next};
  compiler.processDfm("device.dfm", std::vector<unsigned char>(kDfm.begin(), kDfm.end()), common, nonterminals);
  EXPECT_EQ(common.Find("tv.fst"), labels.Find("tv.fst"));
  EXPECT_EQ(common.Find("car.fst"), labels.Find("car.fst"));
  // Find returns -1 for a missing symbol, so the equalities above would also hold if both tables
  // lacked the target. These bounds rule that out.
  EXPECT_LE(common.Find("tv.fst"), -4);
  EXPECT_LE(common.Find("car.fst"), -4);
}

TEST_F(CompilerTest, BytesThatAreNoDfmAreTheCallersErrorNamingTheDfm) {
  fst::SymbolTable symbols;
  int64_t next = -4;
  fst::NonterminalKeyAssigner nonterminals{&symbols, &next};
  const std::string junk = "not a map";
  try {
    compiler.processDfm("bad.dfm", std::vector<unsigned char>(junk.begin(), junk.end()), symbols, nonterminals);
    FAIL() << "junk read as a DFM";
  } catch (const srgs::UserErrorException& error) {
    EXPECT_STREQ(error.what(), "Couldn't process DFM 'bad.dfm'!");
  }
  EXPECT_FALSE(model.has("bad.dfm"));
}

TEST(CompilerMetrics, AddingToANameWrapsLikeSixtyFourBitAddition) {
  ravix::SupplementalModel model{ravix::ModelCompatibilityInfo(0, 1)};
  srgs::SupplementalModelCompiler compiler{model};
  // INT64_MAX + 1 must come out as INT64_MIN; plain signed addition would be undefined behaviour
  // on overflow.
  compiler.addMetric("a", INT64_MAX);
  compiler.addMetric("a", 1);
  compiler.addMetric("b", -3);
  EXPECT_EQ(compiler.metrics().at("a"), INT64_MIN);
  EXPECT_EQ(compiler.metrics().at("b"), -3);
}

}  // namespace
