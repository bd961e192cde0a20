/*
 * Checks how the G2G provider finds its root FST, sorts it when needed and joins it with the
 * sub-FSTs its non-terminals name. The root is fetched and sorted when the provider is
 * constructed, while the sub-FSTs are looked up by getReplaceFst, so the tests open their log sink
 * before construction and clear the source's record of names after it. Results are compared as
 * weighted relations rather than arc by arc, because replacement may add states and epsilons. The
 * later tests use a real file on disk to cover loading, and the last one covers roots that can't
 * be had.
 */
#include "ravix/decoder/g2g_fst_provider.h"

#include <fst/determinize.h>
#include <fst/encode.h>
#include <fst/equivalent.h>
#include <fst/rmepsilon.h>
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "g2g_test_fsts.h"
#include "port/testing/temp_root.h"
#include "ravix/fstext/fst_loading.h"
#include "ravix/testing/recording_logger.h"

namespace {

using ravix::FstMatcherConfig;
using ravix::G2GFstProvider;
using ravix::test_support::g2gFst;
using ravix::test_support::RecordingFstSource;
using ravix::test_support::ScopedLogSink;

// Must match the provider's messages to the letter, since logged() compares whole lines.
constexpr char kLoadingError[] = "G2G Fst loading error!";
constexpr char kSortWarning[] = "G2G root fst is not ilabel sorted, sort it now.";

// Sets the name alone; the file path, type and special labels keep their defaults, and tests that
// need those set them on the result.
boost::shared_ptr<FstMatcherConfig> byName(const std::string& name) {
  auto config = boost::make_shared<FstMatcherConfig>();
  config->fstName = name;
  return config;
}

// word 1 -> word 2, sorted and known to be.
fst::StdVectorFst sortedRoot() {
  fst::StdVectorFst root = g2gFst({{0, 1, 2, 0.5f, 1}, {0, 3, 3, 0.0f, 1}}, {{1, 0.0f}});
  // Passing false asks only for properties already known, without computing them. It holds because
  // the arcs were added in label order, 1 then 3, and the FST tracks that as arcs are added.
  EXPECT_TRUE(root.Properties(fst::kILabelSorted, false));
  return root;
}

// Level and text must both match exactly, so a message logged at another level does not count.
bool logged(const ScopedLogSink& log, int level, const std::string& text) {
  for (const auto& line : log.sink->lines()) {
    if (line.first == level && line.second == text) return true;
  }
  return false;
}

// The same weighted pairs of word strings (the pairs encoded as labels).
bool sameLanguage(const fst::StdFst& a, const fst::StdFst& b) {
  // Encoding folds each input:output pair into one label, which turns the transducers into
  // acceptors that Determinize and Equivalent can handle. Both sides must share this mapper: with
  // one each, the same pair could get different numbers. Weights are not encoded, so Equivalent
  // still compares them.
  fst::EncodeMapper<fst::StdArc> pairs(fst::kEncodeLabels, fst::ENCODE);
  fst::StdVectorFst sides[2] = {fst::StdVectorFst(a), fst::StdVectorFst(b)};
  fst::StdVectorFst determinized[2];
  for (int side = 0; side < 2; ++side) {
    // Epsilons are removed before encoding, while 0:0 arcs can still be told from others.
    // Determinize is sure to end because the FSTs compared here have no cycles.
    fst::RmEpsilon(&sides[side]);
    fst::Encode(&sides[side], &pairs);
    fst::Determinize(sides[side], &determinized[side]);
  }
  return fst::Equivalent(determinized[0], determinized[1]);
}

// The second call must return the same pointer, so callers may hold on to the FST and ask again
// without a rebuild.
TEST(G2GFstProviderTest, ANamedRootComesFromTheSourceUntouchedAndIsBuiltOnce) {
  auto source = boost::make_shared<RecordingFstSource>();
  source->add("g2g", sortedRoot());
  ScopedLogSink log;
  G2GFstProvider provider(byName("g2g"), source);
  const auto first = provider.getReplaceFst();
  ASSERT_TRUE(first);
  EXPECT_EQ(provider.getReplaceFst(), first) << "the replace FST is built once";
  EXPECT_TRUE(sameLanguage(*first, *source->fsts.at("g2g")));
  EXPECT_FALSE(log.sink->has(kSortWarning));
  EXPECT_FALSE(log.sink->has(kLoadingError));
}

TEST(G2GFstProviderTest, AnUnsortedRootIsSortedInItsOwnCopyWithAWarning) {
  // Label 5 is added before 2, which is what makes the root unsorted.
  fst::StdVectorFst unsorted = g2gFst({{0, 5, 5, 0.0f, 1}, {0, 2, 7, 1.0f, 1}}, {{1, 0.0f}});
  ASSERT_FALSE(unsorted.Properties(fst::kILabelSorted, false));
  auto source = boost::make_shared<RecordingFstSource>();
  source->add("g2g", unsorted);
  ScopedLogSink log;
  G2GFstProvider provider(byName("g2g"), source);
  // Checked before getReplaceFst is called: the sorting happens while the provider is constructed.
  EXPECT_TRUE(logged(log, ravix::util::LOG_WARN, kSortWarning));
  const auto g2g = provider.getReplaceFst();
  ASSERT_TRUE(g2g);
  EXPECT_TRUE(sameLanguage(*g2g, unsorted));
  // The first arc of state 0 still has label 5. The source hands out shared pointers, so sorting
  // in place would have changed the FST for its other users.
  fst::ArcIterator<fst::StdFst> shared(*source->fsts.at("g2g"), 0);
  EXPECT_EQ(shared.Value().ilabel, 5) << "the source's FST keeps its order";
}

// Of the nine symbols only -4 and -7 may be looked up. Labels 0 and 1 are not negative, -1 to -3
// are reserved, and -5 and -6 are set below as phi and sigma.
TEST(G2GFstProviderTest, NonterminalsCallTheSourcesSubFstsButNeverPhiSigmaOrReservedKeys) {
  fst::SymbolTable symbols;
  symbols.AddSymbol("<eps>", 0);
  symbols.AddSymbol("word", 1);
  symbols.AddSymbol("root", -3);
  symbols.AddSymbol("minus2", -2);
  symbols.AddSymbol("minus1", -1);
  symbols.AddSymbol("names", -4);
  symbols.AddSymbol("phi", -5);
  symbols.AddSymbol("sigma", -6);
  symbols.AddSymbol("unknown", -7);
  // word 1 calls "names" (-4) which maps word 9 to word 8.
  fst::StdVectorFst root = g2gFst({{0, 1, -4, 0.0f, 1}}, {{1, 0.0f}});
  root.SetOutputSymbols(&symbols);
  root.SetInputSymbols(&symbols);
  auto source = boost::make_shared<RecordingFstSource>();
  // There is deliberately no FST called unknown: it is asked for, not found, and the result is
  // built without it.
  source->add("g2g", root);
  source->add("names", g2gFst({{0, 9, 8, 0.25f, 1}}, {{1, 0.0f}}));
  auto config = byName("g2g");
  config->phiLabel = -5;
  config->sigmaLabel = -6;
  G2GFstProvider provider(config, source);
  // Drops the lookup of g2g made by the constructor, leaving just the sub-FST lookups.
  source->asked.clear();
  const auto g2g = provider.getReplaceFst();
  ASSERT_TRUE(g2g);
  EXPECT_EQ(source->asked, (std::vector<std::string>{"names", "unknown"}));
  // Word 1 is read with no output when the call is entered, then 9 gives 8 at 0.25. The whole
  // relation is therefore 1 9 to 8 at cost 0.25.
  EXPECT_TRUE(sameLanguage(*g2g, g2gFst({{0, 1, 0, 0.0f, 1}, {1, 9, 8, 0.25f, 2}}, {{2, 0.0f}})));
  EXPECT_FALSE(g2g->OutputSymbols()) << "the root's tables are dropped once its non-terminals are known";
  // The source's own root keeps its table; the provider removed it from its copy.
  EXPECT_TRUE(source->fsts.at("g2g")->OutputSymbols());
}

// Without a table nothing gives -4 a name, so it stays an ordinary output label and no sub-FST is
// asked for.
TEST(G2GFstProviderTest, ARootWithoutOutputSymbolsIsTheOnlyRule) {
  auto source = boost::make_shared<RecordingFstSource>();
  source->add("g2g", g2gFst({{0, 1, -4, 0.0f, 1}}, {{1, 0.0f}}));
  G2GFstProvider provider(byName("g2g"), source);
  source->asked.clear();
  const auto g2g = provider.getReplaceFst();
  ASSERT_TRUE(g2g);
  EXPECT_TRUE(source->asked.empty());
  EXPECT_TRUE(sameLanguage(*g2g, *source->fsts.at("g2g")));
}

// Real files through the model set's file loader.
class G2GFstProviderLoadingTest : public ::testing::Test {
 protected:
  // Writes the root to disk before each test; both members are already initialised when this body
  // runs.
  G2GFstProviderLoadingTest() {
    EXPECT_TRUE(sortedRoot().Write(root_.at("/g2g.fst")));
  }
  port::testing::TempRoot root_{"g2gload"};
  // Unlike the sources above, this one has a real file loader. Its map is empty, so every lookup
  // by name misses and is still recorded.
  boost::shared_ptr<RecordingFstSource> source_ =
      boost::make_shared<RecordingFstSource>(boost::make_shared<ravix::FstElementsFileSource>());
};

// The path serves as the name: the source is asked first, and only after that miss is it loaded as
// a file. No type is configured here.
TEST_F(G2GFstProviderLoadingTest, ANameTheSourceLacksIsLoadedAsAnOpenFstFile) {
  G2GFstProvider provider(byName(root_.at("/g2g.fst")), source_);
  EXPECT_EQ(source_->asked, (std::vector<std::string>{root_.at("/g2g.fst")}));
  const auto g2g = provider.getReplaceFst();
  ASSERT_TRUE(g2g);
  EXPECT_TRUE(sameLanguage(*g2g, sortedRoot()));
}

TEST_F(G2GFstProviderLoadingTest, AFileIsLoadedWithItsConfiguredType) {
  auto config = boost::make_shared<FstMatcherConfig>();
  config->fstFilePath = root_.at("/g2g.fst");
  config->fstType = "open-fst";
  G2GFstProvider provider(config, source_);
  EXPECT_TRUE(source_->asked.empty()) << "a file is not asked of the source by name";
  ASSERT_TRUE(provider.getReplaceFst());
}

// Whatever the reason, a root that can't be had is logged as an error and gives a null FST;
// nothing is thrown, so callers must check the pointer.
TEST_F(G2GFstProviderLoadingTest, EveryMissingRootIsALoadingErrorAndAnEmptyG2G) {
  auto missingFile = boost::make_shared<FstMatcherConfig>();
  missingFile->fstFilePath = root_.at("/absent.fst");
  missingFile->fstType = "open-fst";
  // Copied from the missing file and then pointed at one that exists, so that only the type is
  // wrong.
  auto badType = boost::make_shared<FstMatcherConfig>(*missingFile);
  badType->fstFilePath = root_.at("/g2g.fst");
  badType->fstType = "no-such-type";
  struct Case {
    const char* what;
    boost::shared_ptr<const FstMatcherConfig> config;
    boost::shared_ptr<const ravix::UniversalFstSource> source;
  };
  // The case without a loader uses the same path that loads in the earlier test, so the source's
  // null loader is the only difference.
  const std::vector<Case> cases = {
      {"no source", byName("g2g"), nullptr},
      {"no configuration", nullptr, source_},
      {"neither name nor file", boost::make_shared<FstMatcherConfig>(), source_},
      {"a name nothing knows or loads", byName("nowhere"), source_},
      {"a name without a loader", byName(root_.at("/g2g.fst")), boost::make_shared<RecordingFstSource>()},
      {"a missing file", missingFile, source_},
      {"an unknown type", badType, source_},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    // A new sink for each case, so an error logged by one can't satisfy the next.
    ScopedLogSink log;
    G2GFstProvider provider(test.config, test.source);
    EXPECT_TRUE(logged(log, ravix::util::LOG_ERROR, kLoadingError));
    EXPECT_FALSE(log.sink->has(kSortWarning));
    EXPECT_FALSE(provider.getReplaceFst());
  }
}

}  // namespace
