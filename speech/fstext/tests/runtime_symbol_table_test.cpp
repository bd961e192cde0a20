/*
 * Checks a symbol table that grows while it is in use, starting from an optional source table.
 * Normal words and typed OOV symbols draw their keys from one counter but are looked up apart:
 * Find knows only the normal words, findSymbol knows both. The typed tests run the same steps on
 * the shared and the single-thread variant. The threaded tests use the shared one alone and
 * compare the keys returned to the writers with what lookups give, both during the additions and
 * after the joins.
 */
#include "ravix/fstext/runtime_symbol_table.h"

#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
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
  // Key 3 belongs to the base word a and lies below the counter, which foo has moved to 11, so bar
  // gets 11.
  EXPECT_EQ(table.AddSymbol("bar", 3), 11) << "a key below the counter is raised";
  EXPECT_EQ(table.addOovSymbol("foo", 1), 10);
  EXPECT_EQ(table.addOovSymbol("foo", 2), 12) << "the same text with another type is another symbol";
  EXPECT_EQ(table.AddSymbol("baz"), 13);
  EXPECT_EQ(table.AddSymbol("a"), 3) << "base symbols keep their keys";
  EXPECT_EQ(table.AddSymbol("bar", 50), 11) << "an existing symbol keeps its key";
  // A requested key at or above the counter is taken as asked and moves the counter past it: 40 is
  // used, 41 comes next, and 14 to 39 stay unused.
  EXPECT_EQ(table.AddSymbol("far", 40), 40);
  EXPECT_EQ(table.AvailableKey(), 41);
  // The five are foo with type 1, bar, foo with type 2, baz and far. OOV symbols count here
  // although Find does not see them.
  EXPECT_EQ(table.NumSymbols(), words.NumSymbols() + 5);
  EXPECT_EQ(table.numOovSymbols(), 2u);

  using Symbol = ravix::RuntimeSymbolTable::Symbol;
  const auto same = [](const Symbol& s, const std::string& text, int type) {
    return s.text == text && s.type == type;
  };
  EXPECT_TRUE(same(table.findSymbol(12), "foo", 2));
  EXPECT_TRUE(same(table.findSymbol(11), "bar", 0));
  EXPECT_TRUE(same(table.findSymbol(3), "a", 0));
  // An unknown key gives an empty text with type 0 rather than an error, so type 0 alone does not
  // prove that a normal word exists.
  EXPECT_TRUE(same(table.findSymbol(99), "", 0));
  ASSERT_TRUE(table.findOovSymbol(10));
  EXPECT_TRUE(same(*table.findOovSymbol(10), "foo", 1));
  EXPECT_FALSE(table.findOovSymbol(11));
  EXPECT_EQ(table.Find(10), "") << "OOV symbols are not the table's words";
  EXPECT_EQ(table.Find("foo"), fst::kNoSymbol);

  // Type 0 marks normal words, so it is refused for an OOV symbol. The count below shows that the
  // failed call added nothing.
  EXPECT_EQ(ravix::test_support::ThrownText<std::runtime_error>([&] { table.addOovSymbol("x", 0); }),
            "Normal symbol is added to OOV symbol table!");
  EXPECT_EQ(table.numOovSymbols(), 2u);
}

TYPED_TEST(RuntimeTableTest, WithoutSourceTheFirstKeyIsOne) {
  TypeParam table(nullptr);
  EXPECT_EQ(table.Name(), "<unspecified>");
  // With no source the counter starts at 1, so key 0 is not handed out.
  EXPECT_EQ(table.AvailableKey(), 1);
  EXPECT_EQ(table.addOovSymbol("x", 5), 1);
  EXPECT_EQ(table.AddSymbol("y"), 2);
}

TYPED_TEST(RuntimeTableTest, OovSymbolsVisitedInKeyOrderAndCopiesAreIndependent) {
  const fst::SymbolTable words = source();
  TypeParam table(&words);
  table.addOovSymbol("z", 1);
  table.AddSymbol("n");
  // The same text under two types gives two symbols, a with 4 at key 12 and a with 2 at key 13.
  // The visit follows the keys, so neither text nor type decides the order; key 11 is the normal
  // word n and is skipped.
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
  // The copy takes over the counter at 14 and then counts alone: q gets 14 and m gets 15 there,
  // while the original still gives 14 to r. After the copy, equal keys in the two tables can mean
  // different symbols.
  EXPECT_EQ(runtimeCopy->addOovSymbol("q", 1), 14);
  EXPECT_EQ(copy->AddSymbol("m"), 15);
  EXPECT_EQ(table.numOovSymbols(), 3u);
  EXPECT_EQ(table.Find("m"), fst::kNoSymbol);
  EXPECT_EQ(table.addOovSymbol("r", 1), 14);
}


// Find by text of words that are OOV symbols: a base word and an added
// word keep their keys, an OOV word is no symbol until it is added as one
// (long words are kept apart from the index's slots), and a copy answers
// the same.
TYPED_TEST(RuntimeTableTest, FindOfOovWordsAndOfWordsAddedAfterThem) {
  const fst::SymbolTable words = source();
  TypeParam table(&words);
  const std::string longWord = "an_out_of_vocabulary_word_longer_than_a_slot";
  EXPECT_EQ(table.AddSymbol("n"), 10);
  // Keys 11 to 14 go to these four, even though a and n already exist as normal words: an OOV
  // symbol is separate from a normal word with the same text.
  for (const char* text : {"a", "n", "oov", longWord.c_str()}) table.addOovSymbol(text, 1);
  table.addOovSymbol("oov", 2);
  // Made while the counter stands at 16, before the OOV words are added as normal ones. It must go
  // on answering kNoSymbol for them whatever the original table gains later.
  std::unique_ptr<fst::SymbolTable> before(table.Copy());
  const int64_t oovKey = 16, longKey = 17;  // after "n" 10 and the OOV symbols 11-15
  EXPECT_EQ(table.AddSymbol("oov"), oovKey);
  EXPECT_EQ(table.AddSymbol(longWord), longKey);
  EXPECT_EQ(table.AddSymbol("oov"), oovKey);
  struct Case {
    std::string text;
    int64_t key, keyBefore;
  };
  const std::vector<Case> cases = {
      {"a", 3, 3}, {"n", 10, 10}, {"oov", oovKey, fst::kNoSymbol}, {longWord, longKey, fst::kNoSymbol}};
  for (const Case& c : cases) {
    EXPECT_EQ(table.Find(c.text), c.key) << c.text;
    EXPECT_EQ(table.Find(c.key), c.text) << c.text;
    EXPECT_EQ(before->Find(c.text), c.keyBefore) << c.text << " in the copy made before it was added";
  }
  std::unique_ptr<fst::SymbolTable> after(table.Copy());
  for (const Case& c : cases) EXPECT_EQ(after->Find(c.text), c.key) << c.text << " in a later copy";
  // The original gave this word 17 because oov had taken 16 first. The copy never added oov, so
  // its own counter still stands at 16.
  EXPECT_EQ(before->AddSymbol(longWord), 16) << "the copy adds it from its own counter";
  EXPECT_EQ(before->Find(longWord), 16);
}
TEST(RuntimeSymbolTableTest, AttachedToAnFstAsItsWords) {
  const fst::SymbolTable words = source();
  ravix::SharedRuntimeSymbolTable table(&words);
  table.AddSymbol("hello");
  table.addOovSymbol("oov", 1);
  fst::StdVectorFst graph;
  // OpenFst keeps its own copy of an attached table, made through the virtual Copy, so the words
  // added at run time must survive that call and be found through the base interface.
  graph.SetInputSymbols(&table);
  ASSERT_TRUE(graph.InputSymbols());
  EXPECT_EQ(graph.InputSymbols()->Find("hello"), 10);
  EXPECT_EQ(graph.InputSymbols()->Find("b"), 9);
}

TEST(RuntimeSymbolTableTest, SharedBetweenEightThreads) {
  const fst::SymbolTable words = source();
  ravix::SharedRuntimeSymbolTable table(&words);
  constexpr int kThreads = 8, kWords = 300;
  // One vector per thread, created before the threads start, so that each thread appends only to
  // its own and no lock is needed.
  std::vector<std::vector<int64_t>> keys(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&table, &keys, t] {
      for (int k = 0; k < kWords; ++k) {
        const std::string own = "t" + std::to_string(t) + "_" + std::to_string(k);
        // Each round appends two keys, the own OOV symbol at index 2k and the normal word at 2k +
        // 1. The checks after the join rely on this: for k = 7 they read indices 14 and 15.
        keys[t].push_back(table.addOovSymbol(own, 1 + k % 2));
        // The eight threads add the same 300 texts with the same type, so these must end as 300
        // symbols however the threads interleave.
        table.addOovSymbol("shared" + std::to_string(k), 1);
        keys[t].push_back(table.AddSymbol("n" + own));
        EXPECT_EQ(table.Find("a"), 3);
        EXPECT_EQ(table.findSymbol(keys[t].front()).text, "t" + std::to_string(t) + "_0");
        if (k % 60 == 0) {
          size_t visited = 0;
          // The visitor looks back into the table while other threads add to it, so the visit must
          // allow lookups from inside the callback.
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
  // 8 * 300 own OOV symbols, as many normal words and 300 shared symbols make 5100 keys, so the
  // counter must reach 5110. A higher value would mean that a thread which lost the race for a
  // shared symbol had still used up a key.
  EXPECT_EQ(table.AvailableKey(), 10 + static_cast<int64_t>(2 * kThreads * kWords + kWords));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(table.Find("nt" + std::to_string(t) + "_7"), keys[t][15]);
    EXPECT_EQ(table.findSymbol(keys[t][14]).text, "t" + std::to_string(t) + "_7");
  }
}

// Lookups take no lock while writers add: a reader learns of an addition
// only once it has returned (through the writer's published count) and
// must then find the word under the key the addition returned, by text and
// by key; a word looked up before its addition is absent or already under
// that key, never another. Writers also add the same shared words, which
// get one key.
TEST(RuntimeSymbolTableTest, LookupsBesideConcurrentAdditions) {
  const fst::SymbolTable words = source();
  ravix::SharedRuntimeSymbolTable table(&words);
  constexpr int kWriters = 3, kReaders = 4, kWords = 3000, kShared = 100;
  constexpr size_t kEarlyKept = 20000;  // per reader
  struct Progress {
    // Sized in full before the threads start. Writers only assign to slots, so the storage never
    // moves under a reader; a push_back here would break that.
    std::vector<int64_t> keys = std::vector<int64_t>(kWords, fst::kNoSymbol);
    std::vector<int64_t> oovKeys = std::vector<int64_t>(kWords, fst::kNoSymbol);
    std::vector<int64_t> sharedKeys = std::vector<int64_t>(kShared, fst::kNoSymbol);
    std::atomic<int> done{0};
  };
  std::vector<Progress> progress(kWriters);
  // Every fourth word is longer than the index keeps beside its key.
  const auto word = [](int writer, int k) {
    return "w" + std::to_string(writer) + "_" + std::to_string(k) + (k % 4 == 0 ? "_with_a_longer_tail" : "");
  };
  std::atomic<int> writing{kWriters};
  std::atomic<int> mismatches{0};
  // Threads only count failures; the total is asserted once after the join.
  const auto check = [&mismatches](bool good) {
    if (!good) ++mismatches;
  };

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      Progress& mine = progress[w];
      for (int k = 0; k < kWords; ++k) {
        const std::string text = word(w, k);
        mine.keys[k] = table.AddSymbol(text);
        // Only every third word also gets an OOV symbol. The prefixes w, oov and shared keep the
        // three groups of texts from colliding.
        if (k % 3 == 0) mine.oovKeys[k] = table.addOovSymbol("oov" + text, 1);
        if (k < kShared) mine.sharedKeys[k] = table.AddSymbol("shared" + std::to_string(k));
        // The release store comes after the key slots of round k are written and pairs with the
        // reader's acquire load, so a reader that sees done above k may read those slots without a
        // race. Storing earlier would expose unfinished slots.
        mine.done.store(k + 1, std::memory_order_release);
        check(table.Find(text) == mine.keys[k] && table.Find(mine.keys[k]) == text);
      }
      --writing;
    });
  }
  struct Early {
    int writer, k;
    int64_t key;
  };
  std::vector<std::vector<Early>> early(kReaders);
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      std::minstd_rand random(r + 1);
      bool last = false;
      while (!last) {
        // Read before the round, not after it: once it is 0 every addition has returned, and the
        // round that follows still checks the finished table.
        last = writing.load() == 0;  // one more round after the writers end
        for (int w = 0; w < kWriters; ++w) {
          const Progress& theirs = progress[w];
          const int done = theirs.done.load(std::memory_order_acquire);
          if (done > 0) {
            // Picks from 0 to done - 1, the published words only. The test for done above 0 also
            // keeps the remainder from dividing by zero.
            const int k = static_cast<int>(random() % done);
            const int64_t key = theirs.keys[k];
            check(table.Find(word(w, k)) == key && table.Find(key) == word(w, k));
            if (theirs.oovKeys[k] != fst::kNoSymbol) {
              // An OOV symbol must stay invisible to Find in both directions, and only findSymbol
              // gives its text back.
              check(table.Find("oov" + word(w, k)) == fst::kNoSymbol && table.Find(theirs.oovKeys[k]).empty());
              check(table.findSymbol(theirs.oovKeys[k]).text == "oov" + word(w, k));
            }
          }
          // The word at index done may be in the middle of its addition, so no key can be expected
          // yet. The result is stored and judged after the join, when the final key is known. The
          // cap bounds the memory a fast reader can use.
          if (done < kWords && early[r].size() < kEarlyKept) early[r].push_back({w, done, table.Find(word(w, done))});
          check(table.Find("a") == 3 && table.Find(9) == "b");
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(mismatches.load(), 0);
  std::set<int64_t> distinct;
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(progress[w].sharedKeys, progress[0].sharedKeys) << "a shared word has one key";
    for (int k = 0; k < kWords; ++k) {
      const int64_t key = progress[w].keys[k];
      ASSERT_EQ(table.Find(word(w, k)), key) << "no word lost";
      ASSERT_EQ(table.Find(key), word(w, k));
      distinct.insert(key);
      if (progress[w].oovKeys[k] != fst::kNoSymbol) distinct.insert(progress[w].oovKeys[k]);
    }
  }
  distinct.insert(progress[0].sharedKeys.begin(), progress[0].sharedKeys.end());
  // Rounds up, because k = 0 counts: 3000 words give 1000 OOV symbols per writer and 3000 in
  // total. With 9000 own words and 100 shared ones, 12100 distinct keys are expected.
  const size_t oovCount = kWriters * ((kWords + 2) / 3);
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kWriters * kWords + kShared) + oovCount) << "no two symbols share a key";
  EXPECT_EQ(table.NumSymbols(), words.NumSymbols() + distinct.size());
  for (const auto& seen : early) {
    for (const Early& lookup : seen) {
      const int64_t key = progress[lookup.writer].keys[lookup.k];
      EXPECT_TRUE(lookup.key == fst::kNoSymbol || lookup.key == key) << word(lookup.writer, lookup.k);
    }
  }
}

}  // namespace
