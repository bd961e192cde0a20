/*
 * Checks how sets of statistical language models are loaded from a JSON manifest, looked up by set
 * id and model name, and released. The fixture compiles small FSTs with the OpenFst command line
 * tools, writes a manifest that names them, and allocates the set through the C interface. Lookups
 * then go straight to the registry, which reports failure by throwing. One group of tests covers
 * what a registered model holds and how long it lives, the others the manifests and FSTs that are
 * refused and their exact texts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fst/equal.h>
#include <fst/vector-fst.h>

#include <functional>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "srgs/smc_api.h"
#include "srgs/smc_registry.h"

namespace {

using port::testing::runProgram;
using port::testing::TempRoot;

// The table includes <unk>, without which an LM is refused.
const char* const kSymbols = "<eps> 0\n<unk> 1\nplay 2\nmusic 3\n";
// A unigram-shaped acceptor: start state with three words, a final state.
const char* const kArcs = "0 1 play 0.5\n0 1 music 1.0\n0 1 <unk> 3.0\n1 0.0\n";

// Builds FST files, manifests and their entries under one temporary root, and turns both the
// status of an allocation and the exception of a lookup into values that can be compared.
class SlmSetsTest : public ::testing::Test {
 protected:
  // An FST file compiled by Debian's fstcompile from `arcs` over `symbols`.
  std::string compile(const std::string& name, const std::string& symbols, const std::string& arcs,
                      const std::vector<std::string>& extra = {"--acceptor", "--keep_isymbols", "--keep_osymbols"},
                      bool sortOnOutput = true) {
    const std::string syms = root_.writeFile("/" + name + ".syms", symbols);
    const std::string text = root_.writeFile("/" + name + ".txt", arcs);
    const std::string out = root_.at("/" + name + ".fst");
    std::vector<std::string> args = extra;
    // One symbol file serves both sides, so equal words get equal ids on input and output, as an
    // acceptor needs.
    args.insert(args.end(), {"--isymbols=" + syms, "--osymbols=" + syms, text, out});
    const auto compiled = runProgram("/usr/bin/fstcompile", args, "", true);
    EXPECT_EQ(compiled.code, 0) << compiled.output;
    // Sorts the file in place. The arcs of kArcs come as play 2, music 3, <unk> 1 and would be
    // refused in that order; sorted they run 1, 2, 3.
    if (sortOnOutput) {
      const auto sorted = runProgram("/usr/bin/fstarcsort", {"--sort_type=olabel", out, out}, "", true);
      EXPECT_EQ(sorted.code, 0) << sorted.output;
    }
    return out;
  }
  // The entries are a complete JSON value with its own brackets, so a test can also pass something
  // malformed.
  std::string manifest(const std::string& name, const std::string& entries) {
    return root_.writeFile("/" + name, "{\"slm_models\": " + entries + "}");
  }
  // The path is inserted as given, relative or absolute, and is not escaped for JSON.
  static std::string entry(const std::string& name, const std::string& path) {
    return "{\"model_name\": \"" + name + "\", \"model_file_path\": \"" + path + "\", \"fst_type\": \"open-fst\"}";
  }
  // Status and error text of an allocation.
  static std::pair<int, std::string> allocate(const std::string& id, const std::string& path) {
    SMC_Buffer error{0, nullptr};
    const int status = SMC_AllocateSLMResources(id.c_str(), path.c_str(), &error);
    std::string text = error.data ? reinterpret_cast<const char*>(error.data) : "";
    smc_release(&error);
    return {status, text};
  }
  // An empty result means the lookup did not throw.
  static std::string lookupError(const char* id, const std::string& name) {
    try {
      srgs::findStatisticalLM(id, name);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }

  TempRoot root_{"slmsets"};
};

TEST_F(SlmSetsTest, RegisteredLmsAreFoundByNameWithoutTheirTables) {
  compile("weather", kSymbols, kArcs);
  compile("music", kSymbols, "0 1 music 0.25\n0 1 <unk> 2.0\n1 0.0\n");
  // One entry has a relative path and the other an absolute one, so both forms are covered by a
  // single manifest.
  const std::string path =
      manifest("slms.json", "[" + entry("weather", "weather.fst") + "," + entry("music", root_.at("/music.fst")) + "]");
  ASSERT_EQ(allocate("set-a", path), std::make_pair(0, std::string()));

  const auto weather = srgs::findStatisticalLM("set-a", "weather");
  ASSERT_TRUE(weather && weather->fst && weather->symbols);
  // Read hands over a raw pointer that the caller owns, and null on failure, hence the unique_ptr
  // and the assertion.
  std::unique_ptr<fst::StdVectorFst> reference(fst::StdVectorFst::Read(root_.at("/weather.fst")));
  ASSERT_TRUE(reference);
  // The registered FST has its tables detached and keeps the symbols beside it, so the reference
  // is stripped in the same way before the comparison.
  reference->SetInputSymbols(nullptr);
  reference->SetOutputSymbols(nullptr);
  EXPECT_TRUE(fst::Equal(*weather->fst, *reference)) << "the relative path resolves beside the manifest";
  EXPECT_EQ(weather->fst->InputSymbols(), nullptr);
  EXPECT_EQ(weather->fst->OutputSymbols(), nullptr);
  EXPECT_EQ(weather->symbols->Find("<unk>"), 1);
  // The lowest key here is 0, and the result is -4 rather than -1. A table with negative keys goes
  // below its lowest one instead.
  EXPECT_EQ(weather->nonterminalStart, -4) << "no negative key in the table";
  EXPECT_EQ(srgs::findStatisticalLM("set-a", "music")->fst->NumArcs(0), 2u);

  EXPECT_EQ(lookupError(nullptr, "weather"), "null or empty SMC_String");
  EXPECT_EQ(lookupError("", "weather"), "null or empty SMC_String");
  EXPECT_EQ(lookupError("set-b", "weather"), "Can't find SLM model set: set-b");
  EXPECT_EQ(lookupError("set-a", "news"), "Can't find SLM model name: news in model set: set-a");

  EXPECT_EQ(allocate("set-a", path),
            std::make_pair(2, "This SLM model set has already been loaded, model set id is: set-a. This model set "
                              "maps to: " + path + " in SMC_AllocateSLMResources"));
  EXPECT_TRUE(srgs::findStatisticalLM("set-a", "weather")) << "the first registration stays";

  // A compile that found an LM keeps it through the deallocation.
  EXPECT_EQ(SMC_DeallocateSLMResources("set-a"), 0);
  EXPECT_EQ(lookupError("set-a", "weather"), "Can't find SLM model set: set-a");
  // All three arcs are still readable through the pointer taken earlier, so releasing a set drops
  // the registration but not a model in use.
  EXPECT_EQ(weather->fst->NumArcs(0), 3u);
  // Releasing an unknown id succeeds, while an empty id is an error.
  EXPECT_EQ(SMC_DeallocateSLMResources("never-registered"), 0);
  EXPECT_EQ(SMC_DeallocateSLMResources(""), 2);
}

TEST_F(SlmSetsTest, TheNonterminalStartIsBelowEveryKeyOfTheTable) {
  fst::SymbolTable symbols;
  symbols.AddSymbol("<eps>", 0);
  symbols.AddSymbol("<unk>", 1);
  // The key sits in the table only and no arc uses it, so the expected -11, one below -10, must
  // come from the table and not from the labels in the graph.
  symbols.AddSymbol("$slot", -10);
  fst::StdVectorFst lm;
  lm.AddState();
  lm.AddState();
  lm.SetStart(0);
  lm.SetFinal(1, 0);
  // The single arc has the same label on both sides, so the FST passes the acceptor and sorting
  // checks without further work.
  lm.AddArc(0, fst::StdArc(1, 1, 1.0, 1));
  lm.SetInputSymbols(&symbols);
  lm.SetOutputSymbols(&symbols);
  ASSERT_TRUE(lm.Write(root_.at("/slot.fst")));
  ASSERT_EQ(allocate("slots", manifest("slots.json", "[" + entry("slot", "slot.fst") + "]")).first, 0);
  EXPECT_EQ(srgs::findStatisticalLM("slots", "slot")->nonterminalStart, -11);
  SMC_DeallocateSLMResources("slots");
}

TEST_F(SlmSetsTest, BadManifestsAndLmsAreRefusedWithTheirTexts) {
  compile("good", kSymbols, kArcs);
  // Each FST from here on breaks one rule and keeps the others, so the text of the refusal shows
  // which check caught it.
  compile("nounk", "<eps> 0\nplay 1\n", "0 1 play 0.5\n1 0.0\n");
  // music is 3 and play is 2, so the arcs run downwards; the last argument skips the sort that
  // would put them right.
  compile("unsorted", kSymbols, "0 1 music 0.5\n0 1 play 1.0\n1 0.0\n", {"--acceptor", "--keep_isymbols", "--keep_osymbols"},
          false);
  // Without --acceptor the text has separate input and output columns, so this arc reads play and
  // writes music.
  compile("transducer", kSymbols, "0 1 play music 0.5\n1 0.0\n", {"--keep_isymbols", "--keep_osymbols"});
  // Without the keep flags the words are still turned into ids, but the tables are not stored in
  // the file.
  compile("tableless", kSymbols, kArcs, {"--acceptor"});
  struct Case {
    std::string manifestText;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"{\"slm_models\": {}}", "slm_models should be an array of SLMs"},
      {"{\"models\": []}", "slm_models should be an array of SLMs"},
      {"{\"slm_models\": [" + entry("a", "nounk.fst") + "]}", "slm fst symbol table must have <unk> token"},
      {"{\"slm_models\": [" + entry("a", "unsorted.fst") + "]}", "slm fst needs to be olabel sorted"},
      {"{\"slm_models\": [" + entry("a", "transducer.fst") + "]}", "slm fst needs to be an acceptor"},
      {"{\"slm_models\": [" + entry("a", "tableless.fst") + "]}", "slm fst must have symbol tables"},
      {"{\"slm_models\": [" + entry("a", "good.fst") + "," + entry("a", "good.fst") + "]}",
       "SLM model name: a appears twice in model set: bad. This model set maps to: " + root_.at("/bad.json")},
  };
  for (const auto& c : cases) {
    // The file and the set id are reused by every case, which works because a refused set leaves
    // the id free.
    const std::string path = root_.writeFile("/bad.json", c.manifestText);
    EXPECT_EQ(allocate("bad", path), std::make_pair(2, c.error + " in SMC_AllocateSLMResources")) << c.manifestText;
    // In the duplicate case the first "a" is itself valid, so this also shows that a set is
    // registered whole or not at all.
    EXPECT_EQ(lookupError("bad", "a"), "Can't find SLM model set: bad") << "nothing is registered";
  }

  // Every missing key is collected before the manifest is refused.
  const auto missing = allocate("bad", manifest("keys.json", "[{\"model_name\": \"a\"}, {\"fst_type\": 3}]"));
  EXPECT_EQ(missing.first, 2);
  for (const char* part : {"Error(s) during parse of config", "model_file_path", "fst_type", "JSON key was not found."})
    EXPECT_NE(missing.second.find(part), std::string::npos) << part << " in " << missing.second;

  EXPECT_EQ(allocate("", "x.json").first, 2);
  EXPECT_EQ(allocate("bad", "").second, "null or empty SMC_String in SMC_AllocateSLMResources");
}

TEST_F(SlmSetsTest, AManifestWithoutADirectoryIsRefused) {
  root_.writeFile("/bare.json", "{\"slm_models\": []}");
  // The working directory belongs to the whole process, so it is saved here and restored before
  // the result is checked; a failed expectation then cannot leave later tests elsewhere.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(root_.path().c_str()), 0);
  // The name has no slash, so there is no directory part against which model paths could be
  // resolved, even though the file exists in the current directory.
  const auto result = allocate("bare", "bare.json");
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(result, std::make_pair(2, std::string("Can't find parent path of manifest file in SMC_AllocateSLMResources")));
}

}  // namespace
