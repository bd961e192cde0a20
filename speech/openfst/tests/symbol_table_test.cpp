// A custom table seen by stock OpenFST code as an ordinary fst::SymbolTable.
#include "fst/adapt/openfst.h"
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fst/adapt/match_type.h"
#include "fst/adapt/own_symbol_table.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace {

// Symbols of a fixed list, keyed from a base key, plus nothing else.
class ListImpl : public fst::OwnSymbolTableImpl {
 public:
  ListImpl(std::vector<std::string> symbols, int64_t base) : symbols_(std::move(symbols)), base_(base) {}
  std::unique_ptr<fst::internal::SymbolTableImplBase> Copy() const override {
    return std::make_unique<ListImpl>(symbols_, base_);
  }
  std::string Find(int64_t key) const override {
    // Keys run without gaps from base_: with base 10 and three symbols, 10 to 12 map to indexes 0
    // to 2, while key 9 gives index -1 and so the empty string.
    const int64_t index = key - base_;
    return index >= 0 && index < static_cast<int64_t>(symbols_.size()) ? symbols_[index] : std::string();
  }
  int64_t Find(SymbolType symbol) const override {
    // Linear scan; of duplicate symbols the one with the lowest key is found.
    for (size_t i = 0; i < symbols_.size(); ++i)
      if (symbols_[i] == symbol) return base_ + static_cast<int64_t>(i);
    return fst::kNoSymbol;
  }
  // Iteration over a stock table turns positions into keys through this method, so positions 0 to
  // NumSymbols() - 1 must each give a key.
  int64_t GetNthKey(ssize_t pos) const override {
    return pos >= 0 && pos < static_cast<ssize_t>(symbols_.size()) ? base_ + pos : fst::kNoSymbol;
  }
  const std::string& Name() const override { return name_; }
  // The first key after the list, such as 3 for the table words() returns.
  int64_t AvailableKey() const override { return base_ + static_cast<int64_t>(symbols_.size()); }
  size_t NumSymbols() const override { return symbols_.size(); }

 private:
  std::vector<std::string> symbols_;
  int64_t base_;
  std::string name_ = "list";
};

class ListTable : public fst::OwnSymbolTable {
 public:
  ListTable(std::vector<std::string> symbols, int64_t base)
      : fst::OwnSymbolTable(std::make_shared<ListImpl>(std::move(symbols), base)) {}
};

ListTable words() { return ListTable({"<eps>", "hello", "world"}, 0); }

TEST(OwnSymbolTable, AnswersThroughTheStockInterface) {
  ListTable table = words();
  // Stock code calls through this base type, so the checks below show that the answers still come
  // from ListImpl.
  const fst::SymbolTable& stock = table;
  EXPECT_EQ(stock.Find(1), "hello");
  EXPECT_EQ(stock.Find("world"), 2);
  EXPECT_EQ(stock.Find("absent"), fst::kNoSymbol);
  EXPECT_EQ(stock.Find(7), "");
  EXPECT_EQ(stock.NumSymbols(), 3u);
  EXPECT_EQ(stock.AvailableKey(), 3);
  EXPECT_TRUE(stock.Member("hello"));
  std::vector<std::string> seen;
  for (const auto& item : stock) seen.push_back(item.Symbol());
  EXPECT_EQ(seen, (std::vector<std::string>{"<eps>", "hello", "world"}));
  // CheckSum depends on the content, so a stock table read from equivalent text must give the same
  // value.
  std::istringstream text("<eps>\t0\nhello\t1\nworld\t2\n");
  std::unique_ptr<fst::SymbolTable> same(fst::SymbolTable::ReadText(text, "list"));
  EXPECT_EQ(stock.CheckSum(), same->CheckSum());
}

TEST(OwnSymbolTable, UnprovidedOperationsThrowTheirNames) {
  ListTable table = words();
  try {
    table.AddSymbol("new");
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "AddSymbol unimplemented");
  }
  EXPECT_THROW(table.AddTable(fst::SymbolTable()), std::logic_error);
}

TEST(OwnSymbolTable, CopiesShareTheImplementation) {
  ListTable table = words();
  // Copy is called through the stock type, and the result must still be an OwnSymbolTable, or its
  // lookups would leave the custom implementation.
  std::unique_ptr<fst::SymbolTable> copy(static_cast<const fst::SymbolTable&>(table).Copy());
  EXPECT_NE(dynamic_cast<fst::OwnSymbolTable*>(copy.get()), nullptr);
  EXPECT_EQ(copy->Find(2), "world");
}

TEST(OwnSymbolTableFiles, AttachedToAnFstItIsWrittenAndPrintedByFstprint) {
  port::testing::TempRoot root("fsta");
  ListTable table = words();
  fst::StdVectorFst fst;
  fst.AddState();
  fst.AddState();
  fst.SetStart(0);
  fst.AddArc(0, fst::StdArc(1, 2, 0.5, 1));
  fst.SetFinal(1, 0.0);
  // OpenFST stores a copy of the table it is given, so the FST does not depend on the local one.
  fst.SetInputSymbols(&table);
  fst.SetOutputSymbols(&table);
  const std::string path = root.at("/custom.fst");
  ASSERT_TRUE(fst.Write(path));

  auto printed = port::testing::runProgram("/usr/bin/fstprint", {path}, "", true);
  EXPECT_EQ(printed.code, 0) << printed.output;
  // Labels 1 and 2 print as hello and world; the final weight 0 is the tropical One, which
  // fstprint leaves out, so the last line is just the state.
  EXPECT_EQ(printed.output, "0\t1\thello\tworld\t0.5\n1\n");

  std::ofstream text(root.at("/words.txt"));
  ASSERT_TRUE(table.WriteText(text));
  text.close();
  // The symbols saved here come from the FST file itself, which shows that Write stored the custom
  // table in full.
  auto isymbols = port::testing::runProgram("/usr/bin/fstprint", {"--save_isymbols=" + root.at("/saved.txt"), path});
  EXPECT_EQ(isymbols.code, 0);
  std::ifstream saved(root.at("/saved.txt"));
  std::stringstream content;
  content << saved.rdbuf();
  EXPECT_EQ(content.str(), "<eps>\t0\nhello\t1\nworld\t2\n");

  std::unique_ptr<fst::StdVectorFst> back(fst::StdVectorFst::Read(path));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->InputSymbols()->Find(2), "world");
  // The labeled checksum covers keys as well as symbols, so it would differ if a symbol came back
  // under another key.
  EXPECT_EQ(back->InputSymbols()->LabeledCheckSum(), table.LabeledCheckSum());
}

TEST(MatchTypeName, NamesBindNotNumbers) {
  EXPECT_EQ(fst::MatchTypeName(fst::MATCH_INPUT), "input");
  EXPECT_EQ(fst::MatchTypeName(fst::MATCH_OUTPUT), "output");
  EXPECT_EQ(fst::MatchTypeName(fst::MATCH_BOTH), "both");
  EXPECT_EQ(fst::MatchTypeName(fst::MATCH_NONE), "none");
  EXPECT_EQ(fst::MatchTypeName(fst::MATCH_UNKNOWN), "unknown");
  // Counted from zero in the order above, none stands at 3.
  EXPECT_EQ(fst::MatchTypeLogIndex(fst::MATCH_NONE), 3);
}

}  // namespace
