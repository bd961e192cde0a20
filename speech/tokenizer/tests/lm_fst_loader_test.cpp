// Language-model FSTs for the tokenizer: made by Debian's OpenFST tools and
// the fstext tests' independent writers, read through the loader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <fst/const-fst.h>
#include <fst/equal.h>
#include <fst/vector-fst.h>

#include "port/testing/temp_root.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/tokenizer/lm_fst_loader.h"

namespace zarn {
namespace {

using ravix::test_support::ThrownText;

// Each test works in its own temporary directory, where the inputs are compiled by the
// command-line tools and not by the code under test.
class LmFstLoaderTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return root_.path() + "/" + name; }

  // Compiles `text` (with symbol tables when `symbols`) through the shell
  // pipeline `tail` (e.g. "| fstconvert --fst_type=const").
  std::string compiled(const std::string& name, const std::string& text, const std::string& tail,
                       bool symbols = false) {
    // Both text files are written through temporaries that close at the end of their statements,
    // so their contents are on disk before the shell starts the compiler.
    std::ofstream(file(name + ".txt")) << text;
    std::ofstream(file("syms.txt")) << "<eps> 0\na 1\nb 2\nc 3\n";
    const std::string symbolFlags =
        symbols ? " --isymbols=" + file("syms.txt") + " --osymbols=" + file("syms.txt") + " --keep_isymbols --keep_osymbols" : "";
    const std::string command = "fstcompile" + symbolFlags + " " + file(name + ".txt") + " " + tail + " > " + file(name);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return file(name);
  }

  port::testing::TempRoot root_{"lmfst"};
};

// Arcs leave state 0 out of label order: only fstarcsort makes it sorted.
const char kInOrder[] = "0 1 3 3 0.5\n0 1 1 1\n1\n";
// By syms.txt "a" is 1 and "c" is 3. The letters can only be compiled when the symbol tables are
// passed, so this text goes with the case that asks for them.
const char kSymbolText[] = "0 1 a a 0.5\n0 1 c c\n1\n";

// The unsorted case keeps its arcs in the order 3, 1 and must be turned down. The sorted cases
// pass through fstarcsort, one as a const FST without tables and one as a vector FST with them, so
// both ways the loader fills its target are taken.
TEST_F(LmFstLoaderTest, SortednessDecidesWhetherTheSlotIsFilled) {
  struct Case {
    std::string name, pipeline;
    bool symbols;
    bool loaded;
  } cases[] = {
      {"const-sorted", "| fstarcsort | fstconvert --fst_type=const", false, true},
      {"const-unsorted", "| fstconvert --fst_type=const", false, false},
      {"vector-symbols", "| fstarcsort", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = compiled(c.name, c.symbols ? kSymbolText : kInOrder, c.pipeline, c.symbols);
    // The target starts out filled, so that one left alone can be told from one that was cleared.
    auto previous = std::make_shared<fst::StdVectorFst>();
    std::shared_ptr<fst::StdFst> target = previous;
    EXPECT_EQ(loadLanguageModelFst(path, target), c.loaded);
    if (!c.loaded) {
      EXPECT_EQ(target, previous);
      continue;
    }
    ASSERT_NE(target, previous);
    // Only the case compiled with symbol tables puts this to the test, as the const file has none
    // to begin with.
    EXPECT_EQ(target->InputSymbols(), nullptr);
    EXPECT_EQ(target->OutputSymbols(), nullptr);
    // Read by type: the test program has its own (empty) registry of FST types.
    std::unique_ptr<fst::StdFst> reference(c.name.rfind("const", 0) == 0
                                               ? static_cast<fst::StdFst*>(fst::StdConstFst::Read(path))
                                               : fst::StdVectorFst::Read(path));
    // Stops the test here, because the reference is dereferenced in the next line.
    ASSERT_NE(reference, nullptr);
    // Compared with a direct read of the same file, this shows that dropping the tables or copying
    // changed no state, arc or weight.
    EXPECT_TRUE(fst::Equal(*target, fst::StdVectorFst(*reference)));
  }
}

TEST_F(LmFstLoaderTest, Refusals) {
  const std::string dir = FSTEXT_TEST_DIR;
  std::ofstream(file("tree.json")) << R"({"olabel": 5, "finals": [0, 1, 1], "children": [[1, 2], [], []]})";
  const std::string v2 = file("tree-v2.fst");
  // Ends the test if the slot file could not be made, since the last check would otherwise only
  // see a missing file.
  ASSERT_EQ(std::system(("python3 " + dir + "/slot_tool.py encode " + file("tree.json") + " " + v2 +
                         " --tree-version 2").c_str()), 0);
  std::ofstream(file("junk.fst")) << "not an fst at all";
  const std::string bloom = dir + "/fuzz/bloom/small.fst";
  const std::string slot = dir + "/fuzz/compact_slot/tree.fst";
  struct Case {
    std::string path, error;
  } cases[] = {
      {file("missing.fst"), "Error accessing fst [" + file("missing.fst") + "]."},
      {file("junk.fst"), "Error reading fst header from [" + file("junk.fst") + "]."},
      {bloom, "Current model is not compatible with bloom filters, cannot add FST from file [" + bloom + "]."},
      {slot, "Current model is not compatible with compact slots, cannot add FST from file: " + slot},
  };
  for (const auto& c : cases) {
    // A new null pointer for each case, so the check after the call shows that a refusal stored
    // nothing.
    std::shared_ptr<fst::StdFst> target;
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { loadLanguageModelFst(c.path, target); }), c.error);
    EXPECT_EQ(target, nullptr);
  }
  // The slot file's own format error comes before the compatibility refusal.
  std::shared_ptr<fst::StdFst> target;
  const std::string thrown = ThrownText<std::runtime_error>([&] { loadLanguageModelFst(v2, target); });
  // The exact wording is left open and only the compatibility text is ruled out. That alone would
  // also hold if the call had thrown nothing, so the next line rules this out too.
  EXPECT_EQ(thrown.find("not compatible"), std::string::npos) << thrown;
  EXPECT_NE(thrown, "nothing thrown");
}

}  // namespace
}  // namespace zarn
