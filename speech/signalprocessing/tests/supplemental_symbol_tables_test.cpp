// Supplemental symbol tables: merges by size with the larger table's keys
// kept, checked on an FST that fstcompile builds with the merged table and
// fstprint prints back; the model's three artifacts; namespace prefixes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/models/versioned_model.h"
#include "ravix/signalprocessing/supplemental_symbol_tables.h"

namespace ravix {
namespace {

// Builds a table whose keys are the ones given, not handed out in order, so a test can choose
// which keys clash and which one is highest. The name is the same for each table, which lets a
// test tell whether a merge takes over its base's name.
std::unique_ptr<fst::SymbolTable> Table(const std::vector<std::pair<std::string, int64_t>>& symbols) {
  std::unique_ptr<fst::SymbolTable> table(new fst::SymbolTable("t"));
  for (const auto& s : symbols) table->AddSymbol(s.first, s.second);
  return table;
}

// Sorting by key makes comparisons independent of the order in which the table iterates. The
// table's name is left out, so two tables with equal symbols and keys compare equal here.
std::vector<std::pair<std::string, int64_t>> Entries(const fst::SymbolTable& table) {
  std::vector<std::pair<std::string, int64_t>> entries;
  for (const auto& item : table) entries.emplace_back(item.Symbol(), item.Label());
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
  return entries;
}

TEST(SupplementalSymbolTables, TheLargerTableKeepsItsKeysOnAnFstCompiledWithIt) {
  const auto common = Table({{"a", 1}, {"b", 2}});
  const auto input = Table({{"a", 7}, {"c", 8}, {"d", 9}, {"e", 10}});
  // The input table is the base although it comes second, because it has four symbols against two.
  // So "a" keeps 7 rather than 1, and "b", which the base lacks, gets the next key after the
  // highest: 10 + 1 = 11.
  const auto merged = mergeSymbolTables(common.get(), input.get());
  ASSERT_TRUE(merged);
  // Both sources are named "t", so the merged table does not inherit a name.
  EXPECT_EQ(merged->Name(), "<unspecified>");
  const std::vector<std::pair<std::string, int64_t>> want = {{"a", 7}, {"c", 8}, {"d", 9}, {"e", 10}, {"b", 11}};
  EXPECT_EQ(Entries(*merged), want);

  port::testing::TempRoot root;
  const std::string symbols = root.path() + "/merged.txt";
  ASSERT_TRUE(merged->WriteText(symbols));
  const std::string text = root.path() + "/g.txt";
  // An arc line gives source state, target state, input symbol and output symbol; the lone 3 marks
  // the final state. Arcs name symbols only, so their labels can come only from the merged file.
  std::ofstream(text) << "0 1 a a\n1 2 b b\n2 3 e e\n3\n";
  const std::string compiled = root.path() + "/g.fst";
  const auto compile = port::testing::runProgram(
      "/usr/bin/fstcompile", {"--isymbols=" + symbols, "--osymbols=" + symbols, text, compiled}, "", true);
  ASSERT_EQ(compile.code, 0) << compile.output;
  // Without symbol tables fstprint writes the stored labels, which exposes the keys: a is 7, b is
  // 11, e is 10.
  const auto keys = port::testing::runProgram("/usr/bin/fstprint", {compiled});
  EXPECT_EQ(keys.output, "0\t1\t7\t7\n1\t2\t11\t11\n2\t3\t10\t10\n3\n");
  // Read back through the same file, those labels give the original symbols again.
  const auto named = port::testing::runProgram("/usr/bin/fstprint", {"--isymbols=" + symbols, "--osymbols=" + symbols, compiled});
  EXPECT_EQ(named.output, "0\t1\ta\ta\n1\t2\tb\tb\n2\t3\te\te\n3\n");
}

TEST(SupplementalSymbolTables, EmptyAndMissingTablesAndTies) {
  // The tables share "y" under different keys, so the result tells which one was the base: "y"
  // stays at 4, and "z" moves from 2 to 5, one past the highest key of the first table.
  const auto p = Table({{"x", 3}, {"y", 4}});
  const auto q = Table({{"y", 1}, {"z", 2}});
  // Equal sizes: the first is the base.
  EXPECT_EQ(Entries(*mergeSymbolTables(p.get(), q.get())),
            (std::vector<std::pair<std::string, int64_t>>{{"x", 3}, {"y", 4}, {"z", 5}}));
  // An empty table is smaller than q, so q becomes the base and its keys 1 and 2 come through
  // unchanged.
  const auto empty = Table({});
  EXPECT_EQ(Entries(*mergeSymbolTables(empty.get(), q.get())), Entries(*q));
  // A null table counts as absent, and the other one's entries are the result. With both null
  // there is no table at all, not an empty one.
  EXPECT_EQ(Entries(*mergeSymbolTables(p.get(), nullptr)), Entries(*p));
  EXPECT_FALSE(mergeSymbolTables(nullptr, nullptr));
}

// Serialises a model in memory, each pair becoming a blob under its name, so that a
// SupplementalModel can be opened from the bytes without a file.
std::vector<unsigned char> ModelBlob(const std::vector<std::pair<std::string, std::string>>& entries) {
  EngineCompatibilityInfo engine;
  engine.version = 5;
  engine.contentType = "supplemental_model";
  VersionedModel<5, 2> model(ModelCompatibilityInfo(0, 1), engine);
  for (const auto& e : entries) model.setBlob(e.first, std::vector<unsigned char>(e.second.begin(), e.second.end()));
  std::vector<unsigned char> out;
  model.write(out);
  return out;
}

TEST(SupplementalSymbolTables, TheModelsThreeArtifacts) {
  // With only the common table present, both members of the returned pair are filled from it.
  const SupplementalModel onlyCommon(ModelBlob({{"common_symbols.txt", "a 1\nb 2\nc 3\nd 4\ne 5\n"}}));
  const auto tables = loadSupplementalSymbolTables(onlyCommon);
  ASSERT_TRUE(tables.first && tables.second);
  EXPECT_EQ(tables.first->NumSymbols(), 5);
  EXPECT_EQ(tables.second->Find("e"), 5);
  // The output side has two symbols against the common table's one, so it is the base and keeps
  // its keys, the negative one too. Key 1 belongs to "b" there, so "a" becomes 2 in the second
  // table while it stays 1 in the first.
  const SupplementalModel both(ModelBlob({{"common_symbols.txt", "a 1\n"}, {"osymbols.txt", "b 1\nnt -7\n"}}));
  const auto merged = loadSupplementalSymbolTables(both);
  EXPECT_EQ(merged.first->Find("a"), 1);
  EXPECT_EQ(merged.second->Find("nt"), -7);
  EXPECT_EQ(merged.second->Find("a"), 2);  // the output table is larger
  // A blob under an unrelated name is no symbol table; both pointers are then null and nothing is
  // thrown.
  const SupplementalModel none(ModelBlob({{"g", "x"}}));
  const auto nothing = loadSupplementalSymbolTables(none);
  EXPECT_FALSE(nothing.first);
  EXPECT_FALSE(nothing.second);
}

TEST(SupplementalSymbolTables, ArtifactsSelectedByExactName) {
  const auto record = [](const std::string& type, const std::string& name) {
    return std::make_shared<const ArtifactRecord>(ArtifactRecord{type, name});
  };
  // Names that differ only in case, length or an embedded NUL are not the name.
  const std::vector<ArtifactRecordPtr> records = {
      record("fst", "g.fst"),  record("fst", "G.fst"),
      record("symbols", "g.fst"), record("fst", "g.fst "),
      record("fst", std::string("g.fst\0x", 7)), record("g.fst", "h.fst"),
      record("fst", "g.fs"),   record("tensor", "g.fst")};
  // The type plays no part: records 0, 2 and 7 match under three different types, while record 5
  // has "g.fst" only as its type and is passed over. The result keeps the input order and holds
  // the same pointers, not copies.
  const auto selected = selectArtifactsByName(records, "g.fst");
  ASSERT_EQ(selected.size(), 3u);
  EXPECT_EQ(selected[0], records[0]);
  EXPECT_EQ(selected[1], records[2]);
  EXPECT_EQ(selected[2], records[7]);
  EXPECT_TRUE(selectArtifactsByName(records, "absent").empty());
  // The length must count here: a comparison that stopped at the NUL would return four records
  // instead of one.
  EXPECT_EQ(selectArtifactsByName(records, std::string("g.fst\0x", 7)).size(), 1u);
}

TEST(SupplementalSymbolTables, NamespacePrefixes) {
  // A listed symbol takes listedPrefix, here empty, and an empty prefix leaves the symbol bare,
  // without a colon.
  NamespacePrefixSettings settings{"other", "", true, {"x"}};
  EXPECT_EQ(choosePrefix(settings, "x"), "");
  EXPECT_EQ(prefixedSymbol(choosePrefix(settings, "x"), "x"), "x");
  settings.listedPrefix = "listed";
  // With prefixAll set, "y" gets the listed prefix although it is not in the list.
  EXPECT_EQ(choosePrefix(settings, "y"), "listed");
  // Now membership decides: "x" is in the list and keeps the listed prefix, "y" falls back to the
  // other one.
  settings.prefixAll = false;
  EXPECT_EQ(choosePrefix(settings, "x"), "listed");
  EXPECT_EQ(choosePrefix(settings, "y"), "other");
  EXPECT_EQ(prefixedSymbol("other", "y"), "other:y");
}

}  // namespace
}  // namespace ravix
