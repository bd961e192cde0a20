// Lattice dumps read back with the archive reader, their folders, their
// replacement and their failures; dump-name suffixes; acoustic scaling.
#include "ravix/results/lattice_dump.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "port/testing/temp_root.h"

namespace ravix {
namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using kaldi::LatticeWeight;

// Two states joined by one word arc; the final weight has costs too.
CompactLattice oneWord(int32_t word, float graph, float acoustic) {
  // The arc carries the transition ids 3 and 4 and the final weight carries 5, so a dump that lost
  // the ids or the final weight would not compare equal.
  CompactLattice lattice;
  lattice.AddState();
  lattice.AddState();
  lattice.SetStart(0);
  lattice.AddArc(0, CompactLatticeArc(word, word, CompactLatticeWeight(LatticeWeight(graph, acoustic), {3, 4}), 1));
  lattice.SetFinal(1, CompactLatticeWeight(LatticeWeight(0.5f, 2.0f), {5}));
  return lattice;
}

// The archive's entries as (key, lattice).
std::vector<std::pair<std::string, CompactLattice>> readArchive(const std::string& path) {
  // Entries are copied out, because the reader's current value does not outlast the call to
  // Next().
  std::vector<std::pair<std::string, CompactLattice>> entries;
  kaldi::SequentialCompactLatticeReader reader("ark:" + path);
  for (; !reader.Done(); reader.Next()) entries.emplace_back(reader.Key(), reader.Value());
  return entries;
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  // A path that does not exist makes stat fail and counts as no directory, not as an error.
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(LatticeDumpTest, NestedNameMakesItsFoldersAndIsTheKey) {
  port::testing::TempRoot root("dump");
  // The test creates neither "d" nor "d/a", so the writer has to make both levels.
  const std::string directory = root.path() + "/d";
  writeCompactLatticeToDisk(directory, "a/b", oneWord(7, 1.0f, 2.0f));
  EXPECT_TRUE(isDirectory(directory + "/a"));
  const auto entries = readArchive(directory + "/a/b.lattice");
  ASSERT_EQ(entries.size(), 1u);
  // The key is the whole name with its folder part, not just the last component.
  EXPECT_EQ(entries[0].first, "a/b");
  // fst::Equal compares state by state and arc by arc, which is stricter than asking whether two
  // lattices accept the same paths.
  EXPECT_TRUE(fst::Equal(entries[0].second, oneWord(7, 1.0f, 2.0f)));
}

TEST(LatticeDumpTest, SameNameIsReplaced) {
  port::testing::TempRoot root("dump");
  writeCompactLatticeToDisk(root.path(), "utt", oneWord(7, 1.0f, 2.0f));
  writeCompactLatticeToDisk(root.path(), "utt", oneWord(8, 3.0f, 4.0f));
  const auto entries = readArchive(root.path() + "/utt.lattice");
  // An archive can hold many entries, so a count of one shows that the second write replaced the
  // file and did not append to it.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(fst::Equal(entries[0].second, oneWord(8, 3.0f, 4.0f)));
}

TEST(LatticeDumpTest, EveryFailureIsWrappedWithTheSpecifier) {
  port::testing::TempRoot root("dump");
  const std::string file = root.writeFile("/plain", "x");
  struct Case {
    std::string directory;
    std::string name;
  };
  // A folder that is a file, an archive path that is a folder, a key with
  // white space (no valid table key).
  root.makeDir("/taken.lattice");
  // Three different stages fail: making "sub" beneath a plain file, opening a folder as the output
  // file, and writing an entry under a key with a space.
  const Case cases[] = {{file, "sub/x"}, {root.path(), "taken"}, {root.path(), "two words"}};
  for (const Case& c : cases) {
    const std::string spec = "ark:" + c.directory + "/" + c.name + ".lattice";
    try {
      writeCompactLatticeToDisk(c.directory, c.name, oneWord(1, 0, 0));
      ADD_FAILURE() << "no failure for " << spec;
    } catch (const std::runtime_error& e) {
      // The message must begin with the full specifier, so a reader of the error knows which dump
      // failed. The length check after it makes sure that the underlying reason follows.
      const std::string prefix = "Exception while writing compact lattice named " + spec + " to disk : ";
      EXPECT_EQ(std::string(e.what()).compare(0, prefix.size(), prefix), 0) << e.what();
      EXPECT_GT(std::string(e.what()).size(), prefix.size()) << "the cause is kept";
    }
  }
}

TEST(LatticeDumpTest, SpeculativeSuffixOnlyForSpeculativeResults) {
  EXPECT_EQ(speculativeSuffix(ASR_SPECULATIVE, 0), "_speculative0");
  // The largest 64-bit value is printed in full; passing it through a signed type would give
  // "_speculative-1".
  EXPECT_EQ(speculativeSuffix(ASR_SPECULATIVE, 18446744073709551615ULL), "_speculative18446744073709551615");
  EXPECT_EQ(speculativeSuffix(ASR_PREVIEW, 3), "");
  EXPECT_EQ(speculativeSuffix(ASR_FINISHED, 3), "");
}

TEST(LatticeDumpTest, ScalingTouchesOnlyAcousticCosts) {
  CompactLattice lattice = oneWord(7, 1.5f, 4.0f);
  lattice.AddState();
  lattice.SetFinal(2, CompactLatticeWeight::Zero());  // a non-final state stays non-final
  // A quarter turns the arc's acoustic cost 4.0 into 1.0 and the final one 2.0 into 0.5, while the
  // graph costs 1.5 and 0.5 and the transition ids stay. These numbers are exact in binary, so
  // plain equality is enough.
  scaleLatticeAcousticCosts(lattice, 0.25f);
  fst::ArcIterator<CompactLattice> arc(lattice, 0);
  EXPECT_EQ(arc.Value().weight.Weight().Value1(), 1.5f);
  EXPECT_EQ(arc.Value().weight.Weight().Value2(), 1.0f);
  EXPECT_EQ(arc.Value().weight.String(), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(lattice.Final(1).Weight().Value1(), 0.5f);
  EXPECT_EQ(lattice.Final(1).Weight().Value2(), 0.5f);
  EXPECT_EQ(lattice.Final(1).String(), (std::vector<int32_t>{5}));
  // Zero is an infinite cost and marks a state as not final. Anything else here would open a new
  // end point in the lattice.
  EXPECT_EQ(lattice.Final(2), CompactLatticeWeight::Zero());
}

}  // namespace
}  // namespace ravix
