/*
 * Packs a four-word symbol table in memory, lays a mask over it and checks what shows through. The
 * mask starts empty, so lookups fail until AddSymbol reveals a text that the packed table already
 * holds, under the key it has there. Calls that would need a new symbol, or that the masked table
 * does not implement, must throw with exact messages and leave the mask as it was. The mask is
 * held by shared pointer, so a copy of the table works on the same one.
 */
#include "ravix/fstext/masked_symbol_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "compact/serialization/transform.h"
#include "compact/util/louds_trie.h"

namespace {

using fst::kNoSymbol;

// Gives the message of what the body throws, or "no error" if it returns, so that refusals compare
// as plain strings.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// A packed table file of libcmpx holding <eps> 10, hello 11, world 12, a 14.
std::unique_ptr<compact::fstext::PackedSymbolTable> packedTable() {
  // The labels are offsets from min_key: a has 4 and so the key 10 + 4 = 14. Nothing has label 3,
  // which leaves 13 a gap in the range.
  std::unordered_map<std::string, unsigned int> labelled{{"<eps>", 0}, {"hello", 1}, {"world", 2}, {"a", 4}};
  compact::serialization::PackedSymbolTableDataT table;
  table.min_key = 10;
  table.max_key = 14;
  table.trie = compact::util::LoudsTrie(labelled).toLoudsTrieDataT();
  std::stringstream bytes;
  compact::serialization::writeToStream(table, compact::serialization::kPackedSymbolTableId, bytes);
  return std::unique_ptr<compact::fstext::PackedSymbolTable>(compact::fstext::PackedSymbolTable::Read(bytes));
}

TEST(MaskedPackedSymbolTableTest, OnlyMaskedSymbolsOfThePackedTableShow) {
  auto mask = std::make_shared<fst::MaskedPackedSymbolTable::Mask>();
  fst::MaskedPackedSymbolTable table(mask, packedTable());
  EXPECT_EQ(table.NumSymbols(), 0u);
  EXPECT_EQ(table.Find("hello"), kNoSymbol);
  EXPECT_EQ(table.Find(11), "");

  EXPECT_EQ(table.AddSymbol("hello"), 11);
  EXPECT_EQ(table.AddSymbol("a", 14), 14);
  EXPECT_EQ(table.Find("hello"), 11);
  EXPECT_EQ(table.Find(14), "a");
  EXPECT_EQ(table.Find(12), "") << "world is packed but not masked";
  EXPECT_EQ(table.NumSymbols(), 2u);

  // The packed key of world is 12, so asking for 13 is refused although no symbol holds 13.
  struct Case {
    std::function<void()> call;
    std::string error;
  } cases[] = {
      {[&] { table.AddSymbol("nope"); }, "Symbol is not in underlying PackedSymbolTable, cannot add"},
      {[&] { table.AddSymbol("nope", 11); }, "Symbol is not in underlying PackedSymbolTable, cannot add"},
      {[&] { table.AddSymbol("world", 13); }, "Symbol key is not the same in the underlying PackedSymbolTable, cannot add"},
      {[&] { table.AddTable(fst::SymbolTable()); }, "AddTable unimplemented"},
      {[&] { table.GetNthKey(0); }, "GetNthKey unimplemented"},
      {[&] { table.LabeledCheckSum(); }, "LabeledCheckSum unimplemented"},
      {[&] {
         std::ostringstream out;
         table.Write(out);
       },
       "Write unimplemented"},
      {[&] {
         std::ostringstream out;
         table.WriteText(out);
       },
       "WriteText unimplemented"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.call), c.error);
  EXPECT_EQ(table.NumSymbols(), 2u) << "refused symbols leave the mask alone";
  EXPECT_EQ(table.AvailableKey(), 15);

  // A copy shares the mask.
  std::unique_ptr<fst::SymbolTable> copy(table.Copy());
  EXPECT_EQ(copy->AddSymbol("world"), 12);
  EXPECT_EQ(table.Find("world"), 12);
  EXPECT_EQ(table.NumSymbols(), 3u);
  // The checksum is the packed table's (which has none to give).
  EXPECT_EQ(errorOf([&] { copy->CheckSum(); }), errorOf([] { packedTable()->CheckSum(); }));
}

}  // namespace
