/*
 * Checks how symbol tables, core vocabularies and symbol sets are read from text files, packed
 * tables and FST files, down to the exact wording of errors and warnings. Input goes below a
 * temporary root and is loaded through one of two file sources, while the vocabulary line cases
 * feed a string stream straight to the reader. Expected messages are built from the path that was
 * loaded, because the path is part of the text. A test that looks at warnings has to create its
 * log sink before the load it watches.
 */
#include "ravix/fstext/symbol_sources.h"

#include <fst/symbol-table.h>
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "compact/fstext/packed_symbol_table.h"
#include "compact/serialization/transform.h"
#include "compact/util/louds_trie.h"
#include "port/testing/temp_root.h"
#include "ravix/fstext/masked_symbol_table.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace {

using ravix::test_support::ThrownText;
using Pairs = std::vector<std::pair<std::string, int64_t>>;

// Keeps the table's own iteration order, so a comparison of the pairs also catches reordered or
// surplus entries.
Pairs pairsOf(const fst::SymbolTable& table) {
  Pairs pairs;
  for (const auto& item : table) pairs.emplace_back(item.Symbol(), item.Label());
  return pairs;
}

// A libcmpx packed table holding <eps> 10, a 11, b 12.
std::string packedBytes() {
  // The ids run from 0 while the keys run from min_key: "a" has id 1 and is later found under 10 +
  // 1 = 11. The highest id, 2, has to agree with max_key, 12.
  std::unordered_map<std::string, unsigned int> labelled{{"<eps>", 0}, {"a", 1}, {"b", 2}};
  compact::serialization::PackedSymbolTableDataT table;
  table.min_key = 10;
  table.max_key = 12;
  table.trie = compact::util::LoudsTrie(labelled).toLoudsTrieDataT();
  std::stringstream bytes;
  compact::serialization::writeToStream(table, compact::serialization::kPackedSymbolTableId, bytes);
  return bytes.str();
}

class SymbolSourcesTest : public ::testing::Test {
 protected:
  // The returned path serves twice in the tests: as the file to load and as the text expected
  // inside messages. Writing a name again must replace the old content, since the table cases all
  // reuse t.txt.
  std::string file(const std::string& name, const std::string& content) { return root_.writeFile(name, content); }

  port::testing::TempRoot root_{"symsrc"};
  ravix::SymbolTableElementsFileSource tables_;
  ravix::SymbolSetElementsFileSource sets_;
};

TEST_F(SymbolSourcesTest, TextTableLines) {
  struct Case {
    const char* content;
    bool allowNegative;
    Pairs pairs;
    // Null means the load must succeed and give pairs; otherwise pairs is not looked at.
    const char* error;  // after "Error parsing file <path> "
  };
  const std::vector<Case> cases = {
      {"hello world   42  \n", false, {{"hello world", 42}}, nullptr},
      {"  lead\t7\n", false, {{"  lead", 7}}, nullptr},
      {"a 1\r\n\nb 2", false, {{"a", 1}, {"b", 2}}, nullptr},
      {"x -3\n", true, {{"x", -3}}, nullptr},
      {"x -3\n", false, {}, "(line 1): illegal negative value found"},
      {"hello\n", false, {}, "(line 1): invalid line format"},
      {"a 1\n\n   \n", false, {}, "(line 3): invalid line format"},
      {" 5\n", false, {}, "(line 1): invalid line format"},
      {"a\rb 5\n", false, {}, "(line 1): invalid line format"},
      {"a 1\nb 12x\n", false, {}, "(line 2): error parsing last token as an integer"},
      {"a 99999999999999999999\n", false, {}, "(line 1): error parsing last token as an integer"},
  };
  for (const auto& c : cases) {
    const std::string path = file("t.txt", c.content);
    SCOPED_TRACE(c.content);
    if (c.error) {
      EXPECT_EQ(ThrownText<std::runtime_error>([&] { tables_.load(path, c.allowNegative); }),
                "Error parsing file " + path + " " + c.error);
      continue;
    }
    const auto table = tables_.load(path, c.allowNegative);
    EXPECT_EQ(pairsOf(*table), c.pairs);
    EXPECT_EQ(table->Name(), path);
  }
}

TEST_F(SymbolSourcesTest, DuplicatesAreWarnedAndAddedByTheLibrarysRules) {
  // The second line repeats the symbol "a" with a new key, and the third repeats the key 1 with a
  // new symbol. Each causes one warning, in file order.
  const std::string path = file("d.txt", "a 1\na 2\nb 1\n");
  ravix::test_support::ScopedLogSink log;
  const auto table = tables_.load(path, false);
  // A plain library table gets the same additions in the same order and acts as the reference. The
  // test therefore does not fix which entry wins on a repeat, only that both tables agree.
  fst::SymbolTable library;
  for (const auto& pair : Pairs{{"a", 1}, {"a", 2}, {"b", 1}}) library.AddSymbol(pair.first, pair.second);
  for (const char* symbol : {"a", "b"}) EXPECT_EQ(table->Find(symbol), library.Find(symbol)) << symbol;
  for (const int64_t key : {1, 2}) EXPECT_EQ(table->Find(key), library.Find(key)) << key;
  // The comparison is exact, including the two blanks before the 1 in the second message.
  const std::vector<ravix::test_support::RecordingLogger::Line> expected = {
      {3, "symbol file \"" + path + "\" contains more than one token with the same name \"a\" value: 2"},
      {3, "symbol file \"" + path + "\" contains more than one id with the same value  1 symbol: \"b\""},
  };
  EXPECT_EQ(log.sink->lines(), expected);
}

TEST_F(SymbolSourcesTest, CoreVocabularyFiltersTextAndPackedTables) {
  const std::string vocab = file("core.txt", "a");  // no line break at the end
  const auto text = tables_.load(file("t.txt", "a 1\nb 2\n"), vocab, false);
  EXPECT_EQ(pairsOf(*text), (Pairs{{"a", 1}}));

  const std::string packed = file("p.syms", packedBytes());
  // Recognition is asserted first, so that a failing cast further down points to the loader and
  // not to the bytes built here.
  ASSERT_TRUE(compact::fstext::PackedSymbolTable::isPackedSymbolTable(packed));
  const auto masked = tables_.load(packed, vocab, false);
  // The cast shows which class the loader picked: a packed file together with a vocabulary gives
  // the masked view.
  ASSERT_TRUE(dynamic_cast<fst::MaskedPackedSymbolTable*>(masked.get()));
  EXPECT_EQ(masked->Find("a"), 11);
  // The mask works in both directions: "b" is not found by name, and its key 12 gives an empty
  // symbol. "a" keeps its packed key 11.
  EXPECT_EQ(masked->Find("b"), fst::kNoSymbol);
  EXPECT_EQ(masked->Find(12), "");

  // Without a vocabulary the same file comes back as the plain packed class, with "b" visible
  // under 10 + 2 = 12.
  const auto whole = tables_.load(packed, false);
  ASSERT_TRUE(dynamic_cast<compact::fstext::PackedSymbolTable*>(whole.get()));
  EXPECT_EQ(whole->Find("b"), 12);
}

TEST_F(SymbolSourcesTest, BrokenPackedTableFallsBackToText) {
  // Bytes 8..11 say "PKSM"; the rest is no packed table but two text lines.
  const std::string path = file("f.txt", "x 1\nabcdPKSM 5\n");
  ASSERT_TRUE(compact::fstext::PackedSymbolTable::isPackedSymbolTable(path));
  ravix::test_support::ScopedLogSink log;
  const auto table = tables_.load(path, false);
  // The first pair proves that the text reader starts again at the beginning of the file after the
  // failed packed load.
  EXPECT_EQ(pairsOf(*table), (Pairs{{"x", 1}, {"abcdPKSM", 5}}));
  ASSERT_EQ(log.sink->lines().size(), 1u);
  EXPECT_EQ(log.sink->lines()[0],
            std::make_pair(3, "symbol file \"" + path +
                                  "\" looks like a PackedSymbolTable but could not be loaded. Falling back to normal "
                                  "load"));
}

TEST_F(SymbolSourcesTest, CoreVocabularyLines) {
  struct Case {
    const char* content;
    std::vector<std::string> words;
    // Empty means the case must succeed; words is compared only then.
    std::string error;
  };
  // The last line break is optional. Unlike in a text table, an empty line between words is an
  // error here, and a carriage return counts as a blank, so a file with Windows line ends fails on
  // its first line.
  const std::vector<Case> cases = {
      {"a\nb", {"a", "b"}, ""},
      {"a\nb\n", {"a", "b"}, ""},
      {"a\n\nb\n", {}, "Error parsing core vocab symbol file with empty line. line 2"},
      {"a\nb c\n", {}, "Error parsing file. The file: core (line 2) is in invalid line format, this file should only "
                       "contains one symbol in each line"},
      {"a\r\n", {}, "Error parsing file. The file: core (line 1) is in invalid line format, this file should only "
                    "contains one symbol in each line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    std::istringstream in(c.content);
    if (!c.error.empty()) {
      EXPECT_EQ(ThrownText<std::runtime_error>([&] { ravix::readCoreVocabulary(in, "core"); }), c.error);
      continue;
    }
    // The sink is set up before the read because the message checked below is logged during that
    // call.
    ravix::test_support::ScopedLogSink log;
    const auto words = ravix::readCoreVocabulary(in, "core");
    EXPECT_EQ(words, ravix::CoreVocabulary(c.words.begin(), c.words.end()));
    EXPECT_TRUE(log.sink->has("Core vocab file core loaded.It will be used as a filter of symbol file."));
  }
}

TEST_F(SymbolSourcesTest, MissingFilesFail) {
  const std::string missing = root_.path() + "/none.txt";
  EXPECT_ANY_THROW(tables_.load(missing, false));
  // The table itself is readable here. A missing vocabulary must still fail instead of quietly
  // giving an unfiltered table.
  EXPECT_ANY_THROW(tables_.load(file("t.txt", "a 1\n"), missing, false));
  EXPECT_ANY_THROW(sets_.load({missing, ravix::SymbolSetFileConfig::kCoreVocabulary}));
  EXPECT_ANY_THROW(sets_.load({missing, ravix::SymbolSetFileConfig::kTextSymbolTable}));
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { sets_.load({missing, ravix::SymbolSetFileConfig::kFst}); }),
            "Could not read FST: " + missing);
}

TEST_F(SymbolSourcesTest, SymbolSetsOfTheThreeKinds) {
  using Set = ravix::SymbolSet;
  // The kinds are written as plain numbers from here on: 0 reads one word per line, 1 reads a text
  // symbol table and keeps only its symbols, and 2 reads an FST.
  EXPECT_EQ(*sets_.load({file("c.txt", "x\ny\n"), 0}), (Set{"x", "y"}));
  EXPECT_EQ(*sets_.load({file("v.txt", "x 1\ntwo words 2\n"), 1}), (Set{"x", "two words"}));
  EXPECT_TRUE(sets_.load({"", 1})->empty());
  // The same kind of gap is skipped when the text is loaded as a table, but a symbol set refuses
  // it.
  const std::string gap = file("g.txt", "x 1\n\ny 2\n");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { sets_.load({gap, 1}); }),
            "Error parsing vocab file with empty line. line 2");
  const std::string bad = file("b.txt", "x 1\ny\n");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { sets_.load({bad, 1}); }),
            "Error parsing file " + bad + " (line 2): invalid line format");
  // An unknown kind is a logic_error, while bad file content gives a runtime_error.
  EXPECT_EQ(ThrownText<std::logic_error>([&] { sets_.load({"", 3}); }), "Unsupported file config source type");
}

TEST_F(SymbolSourcesTest, SymbolSetOfAnFstSkipsMarkupAndTheMarkedSymbols) {
  fst::SymbolTable symbols;
  // Keys are given out from 0 in this order, so "#" gets key 1. The symbol at key 1 acts as the
  // marker: symbols containing it, "a#b" and "#c", are left out along with "#" itself. Moving a
  // word in this list can change the marker and with it the result.
  for (const char* word : {"<eps>", "#", "<unk>", "hello", "a#b", "#c", "<s", "world"}) symbols.AddSymbol(word);
  fst::StdVectorFst graph;
  graph.SetStart(graph.AddState());
  graph.SetFinal(0, 0);
  graph.SetInputSymbols(&symbols);
  const std::string path = root_.path() + "/g.fst";
  ASSERT_TRUE(graph.Write(path));
  // "<s" stays because markup needs both the opening and the closing bracket.
  EXPECT_EQ(*sets_.load({path, 2}), (ravix::SymbolSet{"hello", "<s", "world"}));

  graph.SetInputSymbols(nullptr);
  // An output table does not stand in for the missing input table.
  graph.SetOutputSymbols(&symbols);
  ASSERT_TRUE(graph.Write(path));
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { sets_.load({path, 2}); }),
            "No input symbol table attached to FST: " + path);
  const std::string text = file("t.fst", "not an fst");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { sets_.load({text, 2}); }), "Could not read FST: " + text);
}

TEST_F(SymbolSourcesTest, SymbolSetOfAnFstWithoutKeyOneSkipsOnlyMarkup) {
  fst::SymbolTable symbols;
  // The explicit keys 0 and 5 leave key 1 unused, so no symbol acts as a marker and only "<eps>"
  // is dropped.
  symbols.AddSymbol("<eps>", 0);
  symbols.AddSymbol("hello", 5);
  fst::StdVectorFst graph;
  // The graph has no states at all, which is enough because the set comes from the attached input
  // symbols.
  graph.SetInputSymbols(&symbols);
  const std::string path = root_.path() + "/g.fst";
  ASSERT_TRUE(graph.Write(path));
  EXPECT_EQ(*sets_.load({path, 2}), (ravix::SymbolSet{"hello"}));
}

}  // namespace
