#include "ravix/fstext/runtime_symbol_table.h"

#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ravix/testing/thrown_text.h"

namespace {

// A source whose next free key is 10: <eps> 0, a 3, b 9.
fst::SymbolTable source() {
  fst::SymbolTable table("words");
  table.AddSymbol("<eps>", 0);
  table.AddSymbol("a", 3);
  table.AddSymbol("b", 9);
  return table;
}

template <class Table>
class RuntimeTableTest : public ::testing::Test {};

using Instances = ::testing::Types<ravix::SharedRuntimeSymbolTable, ravix::SingleThreadRuntimeSymbolTable>;
TYPED_TEST_SUITE(RuntimeTableTest, Instances);

TYPED_TEST(RuntimeTableTest, NormalAndOovSymbolsTakeKeysFromOneCounter) {
  const fst::SymbolTable words = source();
  TypeParam table(&words);
  EXPECT_EQ(table.Name(), "words");
  EXPECT_EQ(table.AvailableKey(), 10);
  EXPECT_EQ(table.addOovSymbol("foo", 1), 10);
  EXPECT_EQ(table.AddSymbol("bar", 3), 11) << "a key below the counter is raised";
  EXPECT_EQ(table.addOovSymbol("foo", 1), 10);
  EXPECT_EQ(table.addOovSymbol("foo", 2), 12) << "the same text with another type is another symbol";
  EXPECT_EQ(table.AddSymbol("baz"), 13);
  EXPECT_EQ(table.AddSymbol("a"), 3) << "base symbols keep their keys";
  EXPECT_EQ(table.AddSymbol("bar", 50), 11) << "an existing symbol keeps its key";
  EXPECT_EQ(table.AddSymbol("far", 40), 40);
  EXPECT_EQ(table.AvailableKey(), 41);
  EXPECT_EQ(table.NumSymbols(), words.NumSymbols() + 5);
  EXPECT_EQ(table.numOovSymbols(), 2u);

  using Symbol = ravix::RuntimeSymbolTable::Symbol;
  const auto same = [](const Symbol& s, const std::string& text, int type) {
    return s.text == text && s.type == type;
  };
  EXPECT_TRUE(same(table.findSymbol(12), "foo", 2));
  EXPECT_TRUE(same(table.findSymbol(11), "bar", 0));
  EXPECT_TRUE(same(table.findSymbol(3), "a", 0));
  EXPECT_TRUE(same(table.findSymbol(99), "", 0));
  ASSERT_TRUE(table.findOovSymbol(10));
  EXPECT_TRUE(same(*table.findOovSymbol(10), "foo", 1));
  EXPECT_FALSE(table.findOovSymbol(11));
  EXPECT_EQ(table.Find(10), "") << "OOV symbols are not the table's words";
  EXPECT_EQ(table.Find("foo"), fst::kNoSymbol);

  EXPECT_EQ(ravix::test_support::ThrownText<std::runtime_error>([&] { table.addOovSymbol("x", 0); }),
            "Normal symbol is added to OOV symbol table!");
  EXPECT_EQ(table.numOovSymbols(), 2u);
}

TYPED_TEST(RuntimeTableTest, WithoutSourceTheFirstKeyIsOne) {
  TypeParam table(nullptr);
  EXPECT_EQ(table.Name(), "<unspecified>");
  EXPECT_EQ(table.AvailableKey(), 1);
  EXPECT_EQ(table.addOovSymbol("x", 5), 1);
  EXPECT_EQ(table.AddSymbol("y"), 2);
}

TYPED_TEST(RuntimeTableTest, OovSymbolsVisitedInKeyOrderAndCopiesAreIndependent) {
  const fst::SymbolTable words = source();
  TypeParam table(&words);
  table.addOovSymbol("z", 1);
  table.AddSymbol("n");
  table.addOovSymbol("a", 4);
  table.addOovSymbol("a", 2);
  std::vector<std::tuple<int64_t, std::string, int>> seen;
  table.forEachOovSymbol([&](int64_t key, const std::string& text, uint8_t type) {
    seen.emplace_back(key, text, type);
    // The visitor may look into the table it visits.
    EXPECT_EQ(table.findSymbol(key).text, text);
  });
  const std::vector<std::tuple<int64_t, std::string, int>> expected = {{10, "z", 1}, {12, "a", 4}, {13, "a", 2}};
  EXPECT_EQ(seen, expected);

  std::unique_ptr<fst::SymbolTable> copy(table.Copy());
  auto* runtimeCopy = dynamic_cast<ravix::RuntimeSymbolTable*>(copy.get());
  ASSERT_TRUE(runtimeCopy);
  EXPECT_EQ(runtimeCopy->addOovSymbol("q", 1), 14);
  EXPECT_EQ(copy->AddSymbol("m"), 15);
  EXPECT_EQ(table.numOovSymbols(), 3u);
  EXPECT_EQ(table.Find("m"), fst::kNoSymbol);
  EXPECT_EQ(table.addOovSymbol("r", 1), 14);
}

TEST(RuntimeSymbolTableTest, AttachedToAnFstAsItsWords) {
  const fst::SymbolTable words = source();
  ravix::SharedRuntimeSymbolTable table(&words);
  table.AddSymbol("hello");
  table.addOovSymbol("oov", 1);
  fst::StdVectorFst graph;
  graph.SetInputSymbols(&table);
  ASSERT_TRUE(graph.InputSymbols());
  EXPECT_EQ(graph.InputSymbols()->Find("hello"), 10);
  EXPECT_EQ(graph.InputSymbols()->Find("b"), 9);
}

TEST(RuntimeSymbolTableTest, SharedBetweenEightThreads) {
  const fst::SymbolTable words = source();
  ravix::SharedRuntimeSymbolTable table(&words);
  constexpr int kThreads = 8, kWords = 300;
  std::vector<std::vector<int64_t>> keys(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&table, &keys, t] {
      for (int k = 0; k < kWords; ++k) {
        const std::string own = "t" + std::to_string(t) + "_" + std::to_string(k);
        keys[t].push_back(table.addOovSymbol(own, 1 + k % 2));
        table.addOovSymbol("shared" + std::to_string(k), 1);
        keys[t].push_back(table.AddSymbol("n" + own));
        EXPECT_EQ(table.Find("a"), 3);
        EXPECT_EQ(table.findSymbol(keys[t].front()).text, "t" + std::to_string(t) + "_0");
        if (k % 60 == 0) {
          size_t visited = 0;
          table.forEachOovSymbol([&](int64_t key, const std::string& text, uint8_t type) {
            ++visited;
            const auto found = table.findOovSymbol(key);
            EXPECT_TRUE(found && found->text == text && found->type == type);
          });
          EXPECT_GE(visited, 1u);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<int64_t> distinct;
  for (const auto& own : keys) distinct.insert(own.begin(), own.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(2 * kThreads * kWords));
  EXPECT_EQ(table.numOovSymbols(), static_cast<size_t>(kThreads * kWords + kWords));
  EXPECT_EQ(table.NumSymbols(), words.NumSymbols() + kThreads * kWords + table.numOovSymbols());
  EXPECT_EQ(table.AvailableKey(), 10 + static_cast<int64_t>(2 * kThreads * kWords + kWords));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(table.Find("nt" + std::to_string(t) + "_7"), keys[t][15]);
    EXPECT_EQ(table.findSymbol(keys[t][14]).text, "t" + std::to_string(t) + "_7");
  }
}

}  // namespace
