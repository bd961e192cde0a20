/*
 * Loads FST files in several formats through FstElementsFileSource and checks the graph, size,
 * checksum and label set that come back. The fixture compiles one small grammar with the OpenFst
 * command-line tools and rewrites it in the other formats, keeping the vector version in source_
 * as the reference. Tests that use those files must call makeFiles() first. The remaining tests
 * feed damaged, mismatched or mislabelled files and pin the kind of exception and its message, and
 * the last one loads dynamic FST maps from JSON.
 */
#include "ravix/fstext/fst_loading.h"

#include <fst/const-fst.h>
#include <fst/equal.h>
#include <fst/matcher-fst.h>
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/fstext/compact_g_fst.h"
#include "ravix/fstext/ravix_const_fst.h"
#include "ravix/fstext/supplemental_record.h"

namespace fst {
// Output-label lookahead fixtures are written by the library itself.
extern const char kTestOLabelLookAheadType[] = "olabel_lookahead";
using TestOLabelLookAheadFst =
    MatcherFst<ConstFst<StdArc>,
               LabelLookAheadMatcher<SortedMatcher<ConstFst<StdArc>>, olabel_lookahead_flags, FastLogAccumulator<StdArc>>,
               kTestOLabelLookAheadType, LabelLookAheadRelabeler<StdArc>>;
}  // namespace fst

namespace {

using fst::StdArc;
using fst::StdVectorFst;
using ravix::FstElementsFileSource;

const auto kRead = fst::FstReadOptions::READ;

class FstLoadingTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return root_.path() + "/" + name; }
  // A failing program is recorded as a test failure but does not stop the caller, which goes on
  // with whatever output there was.
  std::string run(const std::string& program, const std::vector<std::string>& args) const {
    const auto result = port::testing::runProgram(program, args, "", true);
    EXPECT_EQ(result.code, 0) << program << ": " << result.output;
    return result.output;
  }
  // A grammar compiled by fstcompile, written in every engine format.
  void makeFiles() {
    // Four states and four arcs, two of them leaving state 0. State 2 is final with weight 0.75
    // and state 3 with no cost. The corruption cases further down depend on these counts.
    std::ofstream(path("g.txt")) << "0 1 3 3 0.5\n0 2 5 5 1.25\n1 2 4 4 2\n2 3 1 1 0.5\n2 0.75\n3 0\n";
    run("/usr/bin/fstcompile", {path("g.txt"), path("g.fst")});
    run("/usr/bin/fstconvert", {"--fst_type=const", path("g.fst"), path("gc.fst")});
    // The other engine formats are derived from this graph and not from the text, so a loaded file
    // can be compared with it state by state.
    source_.reset(StdVectorFst::Read(path("g.fst")));
    std::unique_ptr<fst::RavixConstFst>(fst::RavixConstFst::fromFst(*source_))->Write(path("g.rfst"));
    // The stream is flushed when it goes out of scope at the end of the function, so g.cfst is
    // complete only after makeFiles() has returned.
    std::ofstream out(path("g.cfst"), std::ios::binary);
    fst::writeCompactGFst(*source_, out);
  }
  // Computes the expected checksum outside the tested code. %x prints lower-case hex without
  // leading zeros, and end='' keeps a newline out of the comparison.
  std::string zlibCrc(const std::string& file) const {
    return run("/usr/bin/python3", {"-c", "import sys, zlib; print('%x' % zlib.crc32(open(sys.argv[1], 'rb').read()), end='')", file});
  }

  port::testing::TempRoot root_{"fload"};
  std::unique_ptr<StdVectorFst> source_;
};

TEST_F(FstLoadingTest, EveryTypeNameLoadsWithSizeAndCrc) {
  makeFiles();
  FstElementsFileSource files;
  // open-fst appears with two files because the concrete type comes from the file's header: the
  // same type name yields a vector or a const FST.
  struct Case {
    const char* type;
    const char* file;
    const char* fstType;
  } cases[] = {{"open-fst", "g.fst", "vector"},       {"open-fst", "gc.fst", "const"},
               {"ravix-fst", "g.rfst", "const32"},    {"ravix-fst-map", "g.rfst", "const32"},
               {"ravix-compact-g-fst", "g.cfst", "compact-g-fst"}};
  for (const auto& c : cases) {
    const auto elements = files.load(c.type, path(c.file), "", kRead, true, true);
    ASSERT_TRUE(elements.fst) << c.type;
    EXPECT_EQ(elements.fst->Type(), c.fstType);
    // Equal compares state by state with the same numbering, so a loader that renumbered the
    // states would fail even if it accepted the same paths.
    EXPECT_TRUE(fst::Equal(*source_, StdVectorFst(*elements.fst))) << c.type;
    // Opening at the end makes tellg() the size of the file in bytes.
    EXPECT_EQ(elements.fileSize, static_cast<int64_t>(std::ifstream(path(c.file), std::ios::ate | std::ios::binary).tellg()));
    EXPECT_EQ(elements.crc, zlibCrc(path(c.file))) << c.type;
    // The grammar has no negative output labels. When collection is asked for, that must give an
    // empty set and not a null pointer, which is what the load with both flags off further down
    // returns.
    ASSERT_TRUE(elements.negativeOutputLabels);
    EXPECT_TRUE(elements.negativeOutputLabels->empty());
  }
  const auto plain = files.load("ravix-fst", path("g.rfst"), "", kRead, false, false);
  EXPECT_EQ(plain.crc, "");
  EXPECT_FALSE(plain.negativeOutputLabels);
  std::ofstream(path("empty")).close();
  // The CRC-32 of no bytes is zero, and it is printed as a single digit without padding.
  EXPECT_EQ(ravix::computeFileCrc(path("empty")), "0");
}

TEST_F(FstLoadingTest, NonterminalOutputLabelsAreCollected) {
  StdVectorFst graph;
  graph.AddState();
  graph.AddState();
  graph.SetStart(0);
  graph.SetFinal(1, 0.0f);
  // Only output labels below -2 are expected back: -1 and -2 are left out along with the positive
  // 7, the repeated -5 is kept once, and the input label -9 is ignored. The result is {-5, -3}.
  for (int label : {-1, -2, -3, -5, 7, -5}) graph.AddArc(0, StdArc(-9, label, 0.0f, 1));
  graph.Write(path("n.fst"));
  const auto elements = FstElementsFileSource().loadByHeader(path("n.fst"), "no_precompute", "", kRead, false, true);
  EXPECT_EQ(*elements.negativeOutputLabels, (std::set<int64_t>{-5, -3}));
}

TEST_F(FstLoadingTest, LookaheadFilesReadByAccumulatorAndDecodingType) {
  makeFiles();
  std::unique_ptr<fst::StdConstFst> base(fst::StdConstFst::Read(path("gc.fst")));
  // Building the matcher FST computes its lookahead data, and Write stores that along with the
  // graph under the type name olabel_lookahead.
  fst::TestOLabelLookAheadFst(*base).Write(path("la.fst"));
  FstElementsFileSource files;
  for (const char* accumulator : {"log_plus", "tropical_plus"}) {
    const auto elements = files.loadByHeader(path("la.fst"), "no_precompute", accumulator, kRead, false, false);
    EXPECT_EQ(elements.fst->Type(), "olabel_lookahead");
    // Compares just the number of states, because the lookahead relabeler renumbers output labels
    // and the arcs would no longer equal those of source_.
    EXPECT_EQ(fst::CountStates(*elements.fst), fst::CountStates(*source_));
  }
  EXPECT_EQ(files.load("open-fst", path("la.fst"), "log_plus", kRead, false, false).fst->Type(), "olabel_lookahead");
}

TEST_F(FstLoadingTest, RefusalsNameTheirCause) {
  makeFiles();
  std::unique_ptr<fst::StdConstFst> base(fst::StdConstFst::Read(path("gc.fst")));
  fst::TestOLabelLookAheadFst(*base).Write(path("la.fst"));
  // Compiled from the same text but with log arcs, so its header is valid and the arc type is the
  // one thing wrong with it.
  run("/usr/bin/fstcompile", {"--arc_type=log", path("g.txt"), path("log.fst")});
  run("/usr/bin/fstconvert", {"--fst_type=compact_acceptor", path("g.fst"), path("compact.fst")});
  std::ofstream(path("junk")) << "not an fst at all";
  std::string truncated;
  {
    std::ifstream in(path("g.fst"), std::ios::binary);
    truncated.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Dropping ten bytes from the end leaves the header intact, so the error must come from
    // reading the body.
    truncated.resize(truncated.size() - 10);
    std::ofstream(path("short.fst"), std::ios::binary) << truncated;
  }
  FstElementsFileSource files;
  // Returns a deferred call, so that the table can list the loads and the loop can run each one
  // inside its try block. The strings are captured by value because the arguments are gone by
  // then.
  auto load = [&](const std::string& type, const std::string& file) {
    return [&files, type, file] { files.load(type, file, "", kRead, false, false); };
  };
  auto byHeader = [&](const std::string& file, const std::string& decoding, const std::string& accumulator) {
    return [&files, file, decoding, accumulator] { files.loadByHeader(file, decoding, accumulator, kRead, false, false); };
  };
  // logic separates the two kinds of refusal: true expects std::logic_error with exactly this
  // message, used for type names this method does not take, and false expects std::runtime_error
  // whose text starts with the message.
  struct Case {
    std::function<void()> call;
    bool logic;
    std::string message;
  } cases[] = {
      {load("bogus", path("g.fst")), true,
       "unknown FST type \"bogus\", expected one of: open-fst, ravix-fst, ravix-fst-map, ravix-compact-g-fst, "
       "ravix-compact-hclg-fst, ravix-const-ngram-fst"},
      {load("ravix-interpolated-g-fst", path("g.fst")), true,
       "Interpolated FST type \"ravix-interpolated-g-fst\" shouldn't be loaded by this method!"},
      {load("open-fst", path("missing")), false, "Unable to determine file size " + path("missing")},
      {load("open-fst", ""), false, "Trying to get file size from an empty filename."},
      {load("ravix-compact-g-fst", path("g.fst")), false, "Failed to read FST header"},
      {load("ravix-fst", path("g.fst")), false, "wrong magic word"},
      {load("open-fst", path("junk")), false, "Reading FST: error reading FST header in " + path("junk")},
      {load("open-fst", path("log.fst")), false, "FST with arc type log not supported in " + path("log.fst")},
      {load("open-fst", path("compact.fst")), false, "Reading FST: unsupported FST type: compact_acceptor in " + path("compact.fst")},
      {load("open-fst", path("short.fst")), false, "Error reading FST (after reading header) in " + path("short.fst")},
      {byHeader(path("la.fst"), "no_precompute", ""), false,
       "FST type olabel_lookahead in " + path("la.fst") + " cannot be read without specifying a lookahead matcher accumulator"},
      {byHeader(path("la.fst"), "no_precompute", "max_plus"), false, "unsupported lookahead matcher accumulator: max_plus"},
      {byHeader(path("la.fst"), "precompute", "log_plus"), false, "unsupported dynamic decoding type: precompute"},
      {byHeader(path("la.fst"), "Precompute_runtime", "tropical_plus"), false, "unsupported dynamic decoding type: Precompute_runtime"},
      {[] { ravix::readFstFile("", "no_precompute", "", kRead); }, false, "Trying to read FST from an empty filename."},
      {[] { ravix::loadTransitionModel(""); }, false,
       "Transition model filename (specified by model parameter - search.trans_filepath)is empty"},
      {[&] { ravix::computeFileCrc(path("missing")); }, false, "Exception while generating CRC for file " + path("missing") + ": "},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Reached only if the call did not throw. It records a failure without throwing, so the
      // remaining rows still run.
      ADD_FAILURE() << c.message << ": loaded";
    } catch (const std::logic_error& e) {
      EXPECT_TRUE(c.logic) << e.what();
      EXPECT_EQ(std::string(e.what()), c.message);
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.logic) << e.what();
      // Compares a prefix, since some messages continue with details from the system or the
      // library, as the CRC one does after its colon.
      EXPECT_EQ(std::string(e.what()).find(c.message), 0u) << e.what();
    }
  }
}

// Arc ranges and next states that leave the graph are refused before the
// library reads them.
TEST_F(FstLoadingTest, LyingPlainFilesAreRefused) {
  makeFiles();
  // Overwrites four bytes at a given distance from the end of the header and saves the result as a
  // new file, leaving the source file untouched for the next row.
  auto patched = [&](const std::string& file, size_t afterHeader, uint32_t value) {
    std::ifstream in(path(file), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream head(bytes);
    fst::FstHeader header;
    header.Read(head, file);
    // Reading the header moved the stream to its end, so tellg() gives the header's length
    // whatever the lengths of the strings in it.
    const size_t at = static_cast<size_t>(head.tellg()) + afterHeader;
    std::memcpy(&bytes[at], &value, sizeof value);
    std::ofstream(path("lying.fst"), std::ios::binary) << bytes;
    return path("lying.fst");
  };
  // A const state record starts with a four-byte weight, then the first arc's position at 4 and
  // the arc count at 8. In the vector file the start state has a four-byte weight and an
  // eight-byte arc count, and its first arc has two labels and a weight before the next state: 4 +
  // 8 + 12 = 24. The graph has four arcs and four states, so 1000, 5 and 9 are all out of range.
  struct Case {
    const char* file;
    size_t afterHeader;
    uint32_t value;
  } cases[] = {
      {"gc.fst", 8, 1000},  // state 0's arc count beyond the arcs
      {"gc.fst", 4, 5},     // state 0's first arc beyond the arcs
      {"g.fst", 24, 9},     // vector: first arc's next state beyond the states
  };
  for (const auto& c : cases) {
    const std::string file = patched(c.file, c.afterHeader, c.value);
    try {
      FstElementsFileSource().load("open-fst", file, "", kRead, false, false);
      ADD_FAILURE() << c.file << " at " << c.afterHeader << ": loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Error reading FST (after reading header) in " + file);
    }
  }
}

// The library reads a version-1 constant FST aligned whatever its flags
// say; the layout check must walk the bytes the reader will read.
TEST_F(FstLoadingTest, AVersionOneConstantFstIsCheckedAlignedAsTheLibraryReadsIt) {
  StdVectorFst chain;
  for (int s = 0; s < 3; ++s) chain.AddState();
  chain.SetStart(0);
  chain.AddArc(0, StdArc(1, 1, 0.5, 1));
  chain.AddArc(1, StdArc(2, 2, 0.25, 2));
  chain.SetFinal(2, 0);
  std::ostringstream out;
  fst::FstWriteOptions options("aligned");
  // Aligned output is what makes the library write file version 1, which the assertion below
  // confirms.
  options.align = true;
  ASSERT_TRUE(fst::StdConstFst(chain).Write(out, options));
  std::string bytes = out.str();
  // Magic, "const", "standard", then the version and the flags.
  const size_t versionAt = 4 + (4 + 5) + (4 + 8);
  int32_t version = 0, flags = 0;
  std::memcpy(&version, &bytes[versionAt], sizeof version);
  std::memcpy(&flags, &bytes[versionAt + 4], sizeof flags);
  // Both checks confirm that the computed offset really hits the version and flags before anything
  // is overwritten.
  ASSERT_EQ(version, 1);
  ASSERT_NE(flags & fst::FstHeader::IS_ALIGNED, 0);
  // Clears the flag but leaves the padding in the bytes. A layout check that trusted the flag
  // would look for states and arcs at the wrong offsets.
  flags &= ~fst::FstHeader::IS_ALIGNED;
  std::memcpy(&bytes[versionAt + 4], &flags, sizeof flags);

  // The check and the reader are tested on the same bytes, as they have to agree on where the data
  // starts.
  ASSERT_TRUE(ravix::plausibleStdFstBytes(bytes.data(), bytes.size()));
  std::istringstream in(bytes);
  std::unique_ptr<fst::StdFst> read(ravix::readStdFst(in, "unflagged"));
  ASSERT_TRUE(read);
  EXPECT_TRUE(fst::Equal(*read, chain));
}

TEST_F(FstLoadingTest, DynamicFstMapsLoadFromJson) {
  std::ofstream(path("m.json"))
      << R"({"object_type_name": "DynamicFstMap", "object_type_version": 1, "context_choice_name": "c", "models": {}})";
  // An empty model list is a valid map. A document that cannot be parsed gives a null result and
  // not an exception.
  EXPECT_TRUE(FstElementsFileSource().loadDynamicFstMap(path("m.json")));
  std::ofstream(path("bad.json")) << "[1, 2";
  EXPECT_FALSE(FstElementsFileSource().loadDynamicFstMap(path("bad.json")));
}

}  // namespace
