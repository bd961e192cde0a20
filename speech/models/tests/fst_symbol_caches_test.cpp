/*
 * Exercises caches that hand out shared FSTs, symbol tables and symbol sets. A test writes small
 * files into a temporary directory, loads them through a cache, and compares raw pointers to tell
 * a stored object from a freshly built one. Equal contents would not show how often a file was
 * read, so the FST tests also count the captured log lines that start with "Loaded FST". Releasing
 * values, changing the file and failing to read it are driven through the same calls.
 */
#include "ravix/models/fst_symbol_caches.h"

#include <fst/matcher-fst.h>
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "port/testing/temp_root.h"
#include "ravix/fstext/precompute_lookahead_matchers.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace fst {
// Output-label lookahead fixtures are written by the library itself.
extern const char kCacheTestLookAheadType[] = "olabel_lookahead";
using CacheTestLookAheadFst =
    MatcherFst<ConstFst<StdArc>,
               LabelLookAheadMatcher<SortedMatcher<ConstFst<StdArc>>, olabel_lookahead_flags, DefaultAccumulator<StdArc>>,
               kCacheTestLookAheadType, LabelLookAheadRelabeler<StdArc>>;
}  // namespace fst

namespace {

using ravix::test_support::ThrownText;
const auto kRead = fst::FstReadOptions::READ;

// Three states with a nonterminal output label -5 and a word 7.
fst::StdVectorFst grammar() {
  fst::StdVectorFst graph;
  for (int s = 0; s < 3; ++s) graph.AddState();
  graph.SetStart(0);
  // StdArc takes input label, output label, weight and next state, so the graph is the single path
  // 0 to 1 to 2. Tropical weights add along it: 0.5 + 1.0 gives 1.5.
  graph.AddArc(0, fst::StdArc(3, 7, 0.5f, 1));
  graph.AddArc(1, fst::StdArc(4, -5, 1.0f, 2));
  // Weight 0 is the tropical One, so ending in state 2 costs nothing.
  graph.SetFinal(2, 0);
  return graph;
}

// GoogleTest builds a new fixture for each test, so log and cache start empty and the line counts
// below can be absolute numbers. Members are destroyed in reverse order: the cache goes first, the
// directory with its files last.
class FstCacheTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return root_.path() + "/" + name; }
  int loadedLines(const std::string& prefix) const {
    const auto texts = log_.sink->texts();
    // rfind with position 0 can match only at the very start, which makes this a starts-with test.
    // A prefix that includes the path counts the reads of one file; a shorter one counts them all.
    return static_cast<int>(std::count_if(texts.begin(), texts.end(),
                                          [&](const std::string& text) { return text.rfind(prefix, 0) == 0; }));
  }
  // The name is fixed, so a second call within a test overwrites the same file. A failed write is
  // reported but does not stop the test, and the path is returned anyway.
  std::string writeGrammar() {
    const std::string file = path("g.fst");
    EXPECT_TRUE(grammar().Write(file));
    return file;
  }
  std::string writeLookAhead() {
    const std::string file = path("la.fst");
    // The lookahead type wraps a ConstFst, so the mutable grammar is converted first. Building the
    // lookahead FST also prepares the matcher data that is written along with the graph.
    fst::StdConstFst constant(grammar());
    EXPECT_TRUE(fst::CacheTestLookAheadFst(constant).Write(file));
    return file;
  }

  port::testing::TempRoot root_{"fstcache"};
  ravix::test_support::ScopedLogSink log_;
  ravix::FstCache cache_;
};

TEST_F(FstCacheTest, EightThreadsLoadingOneFileReadItOnce) {
  const std::string file = writeGrammar();
  constexpr int kThreads = 8;
  // Sized before the threads start: each thread assigns its own element and nothing reallocates,
  // so no lock is needed.
  std::vector<std::shared_ptr<const fst::StdFst>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop variable changes while the threads run. The
    // other captures outlive the threads, which are joined below.
    threads.emplace_back([&, t] { seen[t] = cache_.load("open-fst", file, "", kRead, false, false).fst; });
  }
  // Joining comes before the elements are read; without it the reads would race with the
  // assignments.
  for (auto& thread : threads) thread.join();
  for (const auto& fst : seen) EXPECT_EQ(fst.get(), seen[0].get());
  EXPECT_EQ(loadedLines("Loaded FST " + file + " in "), 1);
  // The file's size is counted once, not once per caller.
  EXPECT_EQ(cache_.getSizeBytes(), static_cast<uint64_t>(ravix::getFileSize(file)));
  EXPECT_EQ(fst::CountStates(*seen[0]), 3);
}

TEST_F(FstCacheTest, CrcAndLabelsAskedLaterAreComputedOnceAndKept) {
  const std::string file = writeGrammar();
  // Taken while the file still has its first contents, because it is compared again after the file
  // has been overwritten.
  const std::string crc = ravix::computeFileCrc(file);
  // The last two flags ask for the CRC and the negative output labels. With both false the result
  // leaves them empty and null, and reports a file size of 0.
  const auto first = cache_.load("open-fst", file, "", kRead, false, false);
  EXPECT_TRUE(first.crc.empty());
  EXPECT_FALSE(first.negativeOutputLabels);
  EXPECT_EQ(first.fileSize, 0);
  const auto second = cache_.load("open-fst", file, "", kRead, true, true);
  EXPECT_EQ(second.fst.get(), first.fst.get());
  EXPECT_EQ(second.crc, crc);
  // Fatal on failure, since the next line dereferences the pointer.
  ASSERT_TRUE(second.negativeOutputLabels);
  EXPECT_EQ(*second.negativeOutputLabels, (std::set<int64_t>{-5}));
  // The file changes under the cache: what was stored is what later
  // callers get, nothing is computed again.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "changed";
  // A CRC computed now would be that of the new text, and a reread would fail to parse as an FST.
  // Comparing the label pointers shows that the stored set itself is returned, not an equal copy.
  const auto third = cache_.load("open-fst", file, "", kRead, true, true);
  EXPECT_EQ(third.crc, crc);
  EXPECT_EQ(third.negativeOutputLabels.get(), second.negativeOutputLabels.get());
  EXPECT_EQ(loadedLines("Loaded FST "), 1);
}

TEST_F(FstCacheTest, ReleasedFstsArePurgedAndReadAgain) {
  const std::string file = writeGrammar();
  const auto size = static_cast<uint64_t>(ravix::getFileSize(file));
  auto loaded = cache_.load("open-fst", file, "", kRead, false, false).fst;
  cache_.purgeUnused();
  EXPECT_EQ(cache_.getSizeBytes(), size) << "a value still held is kept";
  // Dropping the test's reference leaves the cache as the only holder, which is what lets the next
  // purge free the value.
  loaded.reset();
  cache_.purgeUnused();
  EXPECT_EQ(cache_.getSizeBytes(), 0u);
  EXPECT_FALSE(cache_.isEmpty()) << "entries stay";
  loaded = cache_.load("open-fst", file, "", kRead, false, false).fst;
  EXPECT_EQ(loadedLines("Loaded FST "), 2);
  // The size is that of one copy again: the purge took the old bytes off, and the second read
  // added them once.
  EXPECT_EQ(cache_.getSizeBytes(), size);
}

TEST_F(FstCacheTest, LookaheadByHeaderSharesOneAddOnBetweenAccumulators) {
  const std::string file = writeLookAhead();
  // Only this first call asks for the negative labels. The third call does not, yet receives them,
  // because it hits the same stored value.
  const auto log = cache_.loadByHeader(file, "no_precompute", "log_plus", kRead, false, true);
  const auto tropical = cache_.loadByHeader(file, "no_precompute", "tropical_plus", kRead, false, false);
  const auto again = cache_.loadByHeader(file, "no_precompute", "log_plus", kRead, false, false);
  EXPECT_EQ(log.fst->Type(), "olabel_lookahead");
  EXPECT_EQ(tropical.fst->Type(), "olabel_lookahead");
  // The accumulator is part of what identifies a value: a different one gives another FST object,
  // the same one gives the stored object back.
  EXPECT_NE(log.fst.get(), tropical.fst.get());
  EXPECT_EQ(again.fst.get(), log.fst.get());
  // The labels of the first load's FST are kept for the later callers.
  std::set<int64_t> labels;
  // The expected set is collected from the loaded FST because OpenFst's lookahead relabeler
  // renumbers labels, so the grammar's -5 cannot be taken for granted here.
  ravix::collectNegativeOutputLabels(*log.fst, &labels);
  ASSERT_TRUE(again.negativeOutputLabels);
  EXPECT_EQ(*again.negativeOutputLabels, labels);
  EXPECT_EQ(loadedLines("Loaded FST "), 1) << "one read of the file";
  EXPECT_EQ(fst::CountStates(*tropical.fst), 3);
  EXPECT_TRUE(cache_.isEmpty()) << "matcher values are not in the sized caches";

  // An empty accumulator or the serialising type go through the plain
  // reader, which refuses a lookahead file without its accumulator.
  const auto plain = cache_.loadByHeader(writeGrammar(), "precompute_serialize", "", kRead, false, false);
  EXPECT_EQ(plain.fst->Type(), "vector");
  EXPECT_FALSE(cache_.isEmpty());
  EXPECT_NE(ThrownText<std::runtime_error>([&] { cache_.loadByHeader(file, "no_precompute", "", kRead, false, false); }),
            "nothing thrown");
}

// Each dynamic decoding type has its matcher variant over the one add-on:
// the precompute runtime one answers from a map the composition sets, the
// serialising one records into it.
TEST_F(FstCacheTest, PrecomputeMatchersShareTheAddOnOfThePlainOne) {
  const std::string file = writeLookAhead();
  const auto plain = cache_.loadByHeader(file, "no_precompute", "log_plus", kRead, false, false);
  const auto runtime = cache_.loadByHeader(file, "precompute_runtime", "log_plus", kRead, false, false);
  const auto tropical = cache_.loadByHeader(file, "precompute_runtime", "tropical_plus", kRead, false, false);
  EXPECT_EQ(loadedLines("Loaded FST "), 1) << "one read of the file";
  // Mode and accumulator both distinguish values: changing either gives another object, and
  // repeating the pair returns the first one, all from one read.
  EXPECT_NE(runtime.fst.get(), plain.fst.get());
  EXPECT_NE(runtime.fst.get(), tropical.fst.get());
  EXPECT_EQ(cache_.loadByHeader(file, "precompute_runtime", "log_plus", kRead, false, false).fst.get(),
            runtime.fst.get());
  using Runtime = fst::PrecomputeRuntimeOLabelLookAheadFst<fst::CacheLogAccumulator<fst::StdArc>>;
  using Plain = fst::PlainOLabelLookAheadFst<fst::CacheLogAccumulator<fst::StdArc>>;
  ASSERT_NE(dynamic_cast<const Runtime*>(runtime.fst.get()), nullptr);
  EXPECT_EQ(dynamic_cast<const Runtime*>(plain.fst.get()), nullptr);
  ASSERT_NE(dynamic_cast<const Plain*>(plain.fst.get()), nullptr);
  // InitMatcher returns a raw pointer that the caller owns, hence the unique_ptr. The cast below
  // checks that the FST really produces the runtime matcher and does not merely carry its type.
  std::unique_ptr<fst::MatcherBase<fst::StdArc>> matcher(runtime.fst->InitMatcher(fst::MATCH_OUTPUT));
  ASSERT_NE(dynamic_cast<fst::PrecomputeRuntimeLabelLookAheadMatcher<fst::CacheLogAccumulator<fst::StdArc>>*>(
                matcher.get()),
            nullptr);
  EXPECT_EQ(fst::CountStates(*runtime.fst), fst::CountStates(*plain.fst));
}

TEST_F(FstCacheTest, MatcherErrors) {
  const std::string file = writeLookAhead();
  // Two separate failures: a readable file with an unknown accumulator name, then a known
  // accumulator with a file that does not exist.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { cache_.loadByHeader(file, "no_precompute", "max", kRead, false, false); }),
            "unsupported lookahead matcher accumulator: maxin dynamic mode no_precompute");
  const std::string missing = path("none.fst");
  EXPECT_NE(ThrownText<std::runtime_error>(
                [&] { cache_.loadByHeader(missing, "no_precompute", "log_plus", kRead, false, false); }),
            "nothing thrown");
}

TEST_F(FstCacheTest, ReaderErrorsLeaveTheEntryToBeTriedAgain) {
  const std::string file = path("late.fst");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // load.
  std::ofstream(file) << "not an fst";
  EXPECT_NE(ThrownText<std::runtime_error>([&] { cache_.load("open-fst", file, "", kRead, false, false); }),
            "nothing thrown");
  // The same path now holds a valid FST. The load succeeds only if the earlier failure left
  // nothing behind that answers for this key.
  ASSERT_TRUE(grammar().Write(file));
  EXPECT_EQ(fst::CountStates(*cache_.load("open-fst", file, "", kRead, false, false).fst), 3);
}

class SymbolCachesTest : public ::testing::Test {
 protected:
  port::testing::TempRoot root_{"symcache"};
  ravix::test_support::ScopedLogSink log_;
};

TEST_F(SymbolCachesTest, SymbolTablesByFileCoreListAndNegativeRule) {
  ravix::SymbolTableCache cache;
  const std::string table = root_.writeFile("words.txt", "a 1\nb 2\nc -3\n");
  const std::string core = root_.writeFile("core.txt", "a\nc\n");
  const auto allowing = cache.get(table, true);
  // An empty core list means no narrowing and shares the entry of the shorter overload. The next
  // line reaches the same object through the base interface.
  EXPECT_EQ(cache.get(table, "", true).get(), allowing.get());
  EXPECT_EQ(static_cast<ravix::SymbolTableElementsSource&>(cache).load(table, true).get(), allowing.get());
  EXPECT_EQ(allowing->Find("c"), -3);
  const auto narrowed = cache.get(table, core, true);
  EXPECT_NE(narrowed.get(), allowing.get());
  // The core list names a and c, so b is dropped from the three symbols.
  EXPECT_EQ(narrowed->NumSymbols(), 2u);
  // The negative rule belongs to the key: the table is already cached with negatives allowed, but
  // this request is still refused at c -3.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { cache.get(table, false); }),
            "Error parsing file " + table + " (line 3): illegal negative value found");
  EXPECT_TRUE(log_.sink->has("Loaded symbol table " + table + " in "));
}

TEST_F(SymbolCachesTest, SymbolSetsByFileAndKind) {
  ravix::SymbolSetCache cache;
  const std::string file = root_.writeFile("v.txt", "x 1\ny 2\n");
  // Only the symbols are kept from the table, not their numbers. A later get with the same file
  // and kind returns this object.
  const auto set = cache.load({file, ravix::SymbolSetFileConfig::kTextSymbolTable});
  EXPECT_EQ(*set, (ravix::SymbolSet{"x", "y"}));
  EXPECT_EQ(cache.get({file, ravix::SymbolSetFileConfig::kTextSymbolTable}).get(), set.get());
  EXPECT_TRUE(log_.sink->has("Loaded symbol set from: " + file + " in "));
  // The same file as a core list is another set (and not a valid one).
  EXPECT_NE(ThrownText<std::runtime_error>([&] { cache.get({file, ravix::SymbolSetFileConfig::kCoreVocabulary}); }),
            "nothing thrown");
}

}  // namespace
