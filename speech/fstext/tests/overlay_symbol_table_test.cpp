/*
 * Holds two overlay symbol tables to the behaviour of a plain OpenFst table. An overlay is built
 * over a pointer to a base table, or over null, and gives new symbols keys above the base's while
 * the base stays as it was. The typed tests run one body for both table classes, and several make
 * the same additions to a plain table and compare the answers. Two further tests write an overlay
 * out for the stock tools and fill one shared table from eight threads. Expected keys follow from
 * the order of additions, so steps inside a test can't be moved freely.
 */
#include "ravix/fstext/overlay_symbol_table.h"

#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace {

using fst::kNoSymbol;

// <eps> 0, a 3, b 99: the base's available key is 100.
fst::SymbolTable makeBase() {
  fst::SymbolTable base("base");
  base.AddSymbol("<eps>", 0);
  base.AddSymbol("a", 3);
  base.AddSymbol("b", 99);
  return base;
}

template <class Table>
class OverlayTableTest : public ::testing::Test {};

using Instances = ::testing::Types<fst::OverlaySymbolTable, fst::SharedOverlaySymbolTable>;
// Each TYPED_TEST below is instantiated once per listed class, so both classes must offer every
// call the bodies make, mergedChecksumBuilds() included.
TYPED_TEST_SUITE(OverlayTableTest, Instances);

TYPED_TEST(OverlayTableTest, BaseKeysStayAndNewSymbolsGoAboveEveryKey) {
  const fst::SymbolTable base = makeBase();
  TypeParam table(&base, "merged");
  EXPECT_EQ(table.Name(), "merged");
  // The base's largest key is 99, so numbering starts at 100 even though keys 1, 2 and 4 to 98 are
  // free; gaps are not filled.
  EXPECT_EQ(table.AddSymbol("x"), 100);
  EXPECT_EQ(table.AddSymbol("y"), 101);
  EXPECT_EQ(table.AddSymbol("x"), 100) << "an overlay symbol keeps its key";
  EXPECT_EQ(table.AddSymbol("a", 5), 3) << "a base symbol keeps the base's key";
  EXPECT_EQ(table.AddSymbol(""), kNoSymbol);
  EXPECT_EQ(table.AddSymbol("", 7), kNoSymbol);
  // Three base symbols plus x and y; the repeated x, the known a and the two empty texts added
  // nothing.
  EXPECT_EQ(table.NumSymbols(), 5u);
  // An explicit key the base uses for another symbol: the overlay holds it,
  // a lookup by key answers the base's symbol.
  EXPECT_EQ(table.AddSymbol("z", 3), 3);
  EXPECT_EQ(table.Find(3), "a");
  EXPECT_EQ(table.Find("z"), 3);
  EXPECT_EQ(table.NumSymbols(), 6u);
  // A jump past the end moves the next automatic key: after 500 comes 501, and 102 to 499 stay
  // unused.
  EXPECT_EQ(table.AddSymbol("w", 500), 500);
  EXPECT_EQ(table.AvailableKey(), 501) << "the overlay's available key decides from now on";
  EXPECT_EQ(table.AddSymbol("v"), 501);

  std::vector<std::string> order;
  // GetNthKey gives z's key 3, and Find(3) answers from the base, so "a" turns up twice among the
  // eight entries.
  for (size_t pos = 0; pos < table.NumSymbols(); ++pos) order.push_back(table.Find(table.GetNthKey(pos)));
  EXPECT_EQ(order, (std::vector<std::string>{"<eps>", "a", "b", "x", "y", "a", "w", "v"}))
      << "base order, then overlay order (z's key answers with a)";
  EXPECT_EQ(base.NumSymbols(), 3u) << "the given base is never changed";
  EXPECT_EQ(base.Find("x"), kNoSymbol);

  // A null base acts as an empty one: keys start at 0, and a position past the end gives
  // kNoSymbol.
  TypeParam empty(nullptr, "none");
  EXPECT_EQ(empty.NumSymbols(), 0u);
  EXPECT_EQ(empty.GetNthKey(0), kNoSymbol);
  EXPECT_EQ(empty.AddSymbol("first"), 0);
  EXPECT_EQ(empty.GetNthKey(0), 0) << "with an empty base position 0 is the overlay's";

  std::unique_ptr<fst::SymbolTable> copy(table.Copy());
  // The copy carries on from the source's state: v took 501, so its next key is 502. Adding to it
  // must leave the source as it was.
  EXPECT_EQ(copy->AddSymbol("only-in-copy"), 502);
  EXPECT_EQ(table.Find("only-in-copy"), kNoSymbol) << "copies are independent";
  EXPECT_EQ(copy->Find("x"), 100);
}

// Explicit keys given twice, inside and past the dense range a plain table
// keeps: every lookup answers as a plain table holding the same additions.
TYPED_TEST(OverlayTableTest, KeysGivenTwiceAnswerAsAPlainTable) {
  TypeParam table(nullptr, "overlay");
  fst::SymbolTable plain;
  // Covers two symbols on one key (0, 5 and -7), a key that arrives out of order (2 after 5),
  // negative keys, a symbol given again with another key (b with 1, then 9) and kNoSymbol as an
  // explicit key.
  const std::vector<std::pair<std::string, int64_t>> additions = {
      {"a", 0}, {"b", 1}, {"c", 0}, {"d", 5}, {"e", 5}, {"f", 2}, {"g", -7}, {"h", -7}, {"b", 9}, {"i", kNoSymbol}};
  for (const auto& [text, key] : additions) {
    EXPECT_EQ(table.AddSymbol(text, key), plain.AddSymbol(text, key)) << text;
  }
  // The range goes one past the smallest and the largest key given, -7 and 9, so misses are
  // compared as well as hits.
  for (int64_t key = -8; key <= 10; ++key) EXPECT_EQ(table.Find(key), plain.Find(key)) << key;
  for (const char* text : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}) {
    EXPECT_EQ(table.Find(text), plain.Find(text)) << text;
  }
  std::unique_ptr<fst::SymbolTable> copy(table.Copy());
  for (int64_t key = -8; key <= 10; ++key) EXPECT_EQ(copy->Find(key), plain.Find(key)) << "copy, " << key;
}


// The added words are found by their bytes read as machine words: words of
// every length up to past the inline limit, each beside the words one byte
// apart from it at every position (and beside itself with a zero byte
// more), all told apart; enough words that the index grows several times.
TYPED_TEST(OverlayTableTest, WordsOneByteApartAreToldApartAtEveryLength) {
  constexpr size_t kLongest = 20;
  std::vector<std::string> added, absent;
  for (size_t length = 1; length <= kLongest; ++length) {
    std::string word;
    // Stepping by 7 modulo 26 makes neighbouring letters differ, and adding the length shifts the
    // start: length 1 gives "b", length 2 gives "cj".
    for (size_t i = 0; i < length; ++i) word += static_cast<char>('a' + (i * 7 + length) % 26);
    added.push_back(word);
    // The trailing zero byte would be lost if the word were compared as a C string or padded with
    // zeros without regard to its length.
    absent.push_back(word + '\0');
    for (size_t at = 0; at < length; ++at) {
      std::string other = word;
      other[at] = static_cast<char>(other[at] + 1);
      (at % 2 == 0 ? added : absent).push_back(other);
    }
  }
  TypeParam table(nullptr, "overlay");
  fst::SymbolTable plain;
  for (const std::string& word : added) ASSERT_EQ(table.AddSymbol(word), plain.AddSymbol(word)) << word;
  for (const std::string& word : added) EXPECT_EQ(table.Find(word), plain.Find(word)) << word;
  for (const std::string& word : absent) {
    // Guards the test's own data: if a generated word were in the plain table, the kNoSymbol
    // expected next would be wrong.
    ASSERT_EQ(plain.Find(word), kNoSymbol) << "a word of the test is absent";
    EXPECT_EQ(table.Find(word), kNoSymbol) << word;
  }
  EXPECT_EQ(table.Find(""), kNoSymbol);
}
TYPED_TEST(OverlayTableTest, ChecksumIsTheMergedTablesAndRecomputedOnlyAfterAChange) {
  const fst::SymbolTable base = makeBase();
  TypeParam table(&base, "merged");
  table.AddSymbol("x");
  fst::SymbolTable plain = makeBase();
  plain.AddSymbol("x", 100);
  // The two tables have different names, "merged" and "base", and the sums must still agree: only
  // symbols and keys count.
  EXPECT_EQ(table.LabeledCheckSum(), plain.LabeledCheckSum());
  EXPECT_EQ(table.CheckSum(), table.LabeledCheckSum());
  EXPECT_EQ(table.mergedChecksumBuilds(), 1);
  // Called for its effect on the build counter alone; an unchanged table must answer from the kept
  // sum.
  table.LabeledCheckSum();
  EXPECT_EQ(table.mergedChecksumBuilds(), 1);
  table.AddSymbol("a");  // a base symbol: nothing changes
  table.LabeledCheckSum();
  EXPECT_EQ(table.mergedChecksumBuilds(), 1);
  table.AddSymbol("y");
  plain.AddSymbol("y", 101);
  EXPECT_EQ(table.LabeledCheckSum(), plain.LabeledCheckSum());
  EXPECT_EQ(table.mergedChecksumBuilds(), 2);
  table.AddSymbol("x");  // already in the overlay
  table.LabeledCheckSum();
  EXPECT_EQ(table.mergedChecksumBuilds(), 2);
}

TEST(OverlaySymbolTableTest, WrittenWithAnFstAsAnOrdinaryTable) {
  port::testing::TempRoot root("overlay");
  const fst::SymbolTable base = makeBase();
  fst::OverlaySymbolTable table(&base, "merged");
  table.AddSymbol("hello");
  table.AddSymbol("world", 250);
  fst::StdVectorFst graph;
  graph.AddState();
  graph.AddState();
  graph.SetStart(0);
  graph.SetFinal(1, 0);
  // Labels 100 and 250 belong to the overlay, 3 and 99 on the next arc to the base, so printing
  // has to resolve symbols from both.
  graph.AddArc(0, fst::StdArc(100, 250, 0.5f, 1));
  graph.AddArc(0, fst::StdArc(3, 99, 0, 1));
  graph.SetInputSymbols(&table);
  graph.SetOutputSymbols(&table);
  const std::string file = root.path() + "/g.fst";
  ASSERT_TRUE(graph.Write(file));
  // No symbol files are passed to fstprint, so the words in its output can only come from the
  // tables stored inside g.fst.
  const auto printed = port::testing::runProgram("/usr/bin/fstprint", {file}, "", true);
  ASSERT_EQ(printed.code, 0) << printed.output;
  EXPECT_EQ(printed.output, "0\t1\thello\tworld\t0.5\n0\t1\ta\tb\n1\n");

  ASSERT_TRUE(table.WriteText(root.path() + "/s.txt"));
  std::ostringstream binary;
  ASSERT_TRUE(table.Write(binary));
  std::istringstream in(binary.str());
  std::unique_ptr<fst::SymbolTable> read(fst::SymbolTable::Read(in, fst::SymbolTableReadOptions()));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Name(), fst::SymbolTable().Name()) << "the library's default name";
  EXPECT_EQ(read->NumSymbols(), 5u);
  EXPECT_EQ(read->Find("world"), 250);
  EXPECT_EQ(read->Find(100), "hello");
  const auto text = port::testing::runProgram("/bin/cat", {root.path() + "/s.txt"}, "", true);
  EXPECT_EQ(text.output, "<eps>\t0\na\t3\nb\t99\nhello\t100\nworld\t250\n");
}

TEST(OverlaySymbolTableTest, SharedTableFromEightThreads) {
  const fst::SymbolTable base = makeBase();
  fst::SharedOverlaySymbolTable table(&base, "shared");
  constexpr int kThreads = 8, kWords = 500;
  // Sized before any thread starts, and thread t appends only to keys[t], so the key lists need no
  // lock.
  std::vector<std::vector<int64_t>> keys(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&table, &keys, t] {
      for (int k = 0; k < kWords; ++k) {
        // Every thread adds the shared words too; they get one key.
        keys[t].push_back(table.AddSymbol("w" + std::to_string(t) + "_" + std::to_string(k)));
        table.AddSymbol("shared" + std::to_string(k));
        EXPECT_EQ(table.Find("a"), 3);
        table.NumSymbols();
        // The merged checksum walks every symbol: now and then.
        if (k % 50 == 0) table.LabeledCheckSum();
      }
    });
  }
  // Joining comes before the copy and the checks, which read keys and expect the finished table.
  for (auto& thread : threads) thread.join();
  std::unique_ptr<fst::SymbolTable> copy(table.Copy());
  std::set<int64_t> distinct;
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kWords; ++k) {
      EXPECT_EQ(table.Find("w" + std::to_string(t) + "_" + std::to_string(k)), keys[t][k]);
      EXPECT_EQ(copy->Find("w" + std::to_string(t) + "_" + std::to_string(k)), keys[t][k]);
      distinct.insert(keys[t][k]);
    }
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kWords));
  // Each thread adds its own word before the shared one, so the very first addition, which gets
  // key 100, is one of the words recorded in keys.
  EXPECT_EQ(*distinct.begin(), 100);
  // 3 base symbols, 8 * 500 words of the threads and 500 shared words make 4503; a shared word
  // that got two keys would raise the count.
  EXPECT_EQ(table.NumSymbols(), 3u + kThreads * kWords + kWords);
  EXPECT_EQ(table.AvailableKey(), 100 + kThreads * kWords + kWords);
}

}  // namespace
