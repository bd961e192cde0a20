/*
 * Random trees are built in memory, encoded to compact slot files by a Python tool, and read back
 * to be compared arc for arc with the tree they came from. The tree model is the reference: its
 * numbering predicts the next states, and a linear scan over its labels predicts what the matcher
 * finds. Other tests drive the rank and select bit vector directly, compare a written body with
 * the tool's bytes, patch chosen bytes to provoke refusals, and ask for match types the matcher
 * rejects. The fixture owns the temporary directory through which tests and tool exchange files.
 */
#include "ravix/fstext/compact_slot_fst.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace {

using fst::CompactSlotFst;
using fst::StdArc;

// Encoding is left to a separate program, so the reader is checked against more than its own
// writer.
const std::string kTool = std::string(FSTEXT_TEST_DIR) + "/slot_tool.py";

// A tree in breadth-first numbering: state s's arcs carry children[s]'s
// labels (increasing) to the next unnumbered states.
struct Tree {
  int olabel = 7;
  // One entry per state, nonzero for a final one; the length serves as the state count, so
  // children must have the same length.
  std::vector<int> finals;
  std::vector<std::vector<uint64_t>> children;

  std::string json() const {
    std::ostringstream out;
    out << "{\"olabel\": " << olabel << ", \"finals\": [";
    for (size_t s = 0; s < finals.size(); ++s) out << (s ? "," : "") << finals[s];
    out << "], \"children\": [";
    for (size_t s = 0; s < children.size(); ++s) {
      out << (s ? "," : "") << "[";
      for (size_t i = 0; i < children[s].size(); ++i) out << (i ? "," : "") << children[s][i];
      out << "]";
    }
    out << "]}";
    return out.str();
  }
  // State 0 is the root, so children are numbered from 1 and a state's block begins where the
  // previous state's ended. With 2, 0 and 1 arcs the result is 1, 3, 3: a state without arcs still
  // gets an entry, which keeps the index equal to the state number.
  std::vector<uint32_t> firstChildren() const {
    std::vector<uint32_t> first;
    uint32_t next = 1;
    for (const auto& arcs : children) {
      first.push_back(next);
      next += static_cast<uint32_t>(arcs.size());
    }
    return first;
  }
};

// `states` states, each with up to `fanout` children whose labels are
// distinct, increasing and below 2^width.
Tree randomTree(uint32_t states, uint32_t fanout, uint32_t width, uint32_t seed) {
  // The standard fixes this generator's sequence, so a seed gives the same tree on every run.
  std::mt19937_64 random(seed);
  Tree tree;
  tree.finals.resize(states);
  tree.children.resize(states);
  uint32_t numbered = 1;
  // Shifting a 64-bit value by 64 is undefined, so the full width gets its mask directly.
  const uint64_t top = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  for (uint32_t s = 0; s < states; ++s) {
    tree.finals[s] = random() % 3 == 0;
    // The cap keeps the numbered states from exceeding the total, so the subtraction cannot wrap
    // below zero.
    uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(random() % (fanout + 1)), states - numbered);
    // The last numbered state has children while states remain.
    if (count == 0 && s + 1 == numbered && numbered < states) count = 1;
    std::vector<uint64_t> labels;
    uint64_t label = 0;
    for (uint32_t i = 0; i < count; ++i) {
      // Dividing the remaining range by one more than the labels still to come leaves space for
      // them. With top 15 and two labels, the first room is 5, so the first label is 1 to 5; after
      // a 5 the room is 10 / 2 = 5 and the second is at most 10. The step is at least 1, so labels
      // are distinct and never 0. The fanout must not exceed top.
      const uint64_t room = (top - label) / (count - i + 1);
      label += 1 + (room > 1 ? random() % room : 0);
      labels.push_back(label);
    }
    tree.children[s] = labels;
    numbered += count;
  }
  return tree;
}

class CompactSlotFstTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return root_.path() + "/" + name; }
  std::string encode(const Tree& tree, const std::string& name, const std::vector<std::string>& options = {}) {
    // The temporary stream closes at the end of this statement, so the JSON is complete on disk
    // before the tool opens it.
    std::ofstream(path(name + ".json")) << tree.json();
    std::vector<std::string> args{kTool, "encode", path(name + ".json"), path(name)};
    args.insert(args.end(), options.begin(), options.end());
    const auto result = port::testing::runProgram("/usr/bin/python3", args, "", true);
    // A failed run is recorded with the tool's output but does not stop the test; the path is
    // returned either way.
    EXPECT_EQ(result.code, 0) << result.output;
    return path(name);
  }
  static std::string bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Gives the reader's error message, or "read" if the content was accepted. Only runtime_error is
  // caught, so another exception type fails the test instead of passing as a refusal.
  std::string refusal(const std::string& content) {
    // The fixed name is overwritten on each call; expected messages that end in a path rely on it.
    std::ofstream(path("bad"), std::ios::binary) << content;
    try {
      std::unique_ptr<CompactSlotFst> read(CompactSlotFst::Read(path("bad")));
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "read";
  }

  port::testing::TempRoot root_{"slotfst"};
};

// Labels are read as 32-bit values: wider fields keep their low bits.
int asLabel(uint64_t label) { return static_cast<int>(static_cast<uint32_t>(label)); }

// The ASSERT lines return from this helper only, so a caller carries on after a mismatch.
void expectSameTree(const CompactSlotFst& ours, const Tree& tree) {
  ASSERT_EQ(ours.NumStates(), static_cast<int>(tree.finals.size()));
  EXPECT_EQ(ours.Start(), 0);
  const auto first = tree.firstChildren();
  for (uint32_t s = 0; s < tree.finals.size(); ++s) {
    // In the tropical semiring One is cost 0 and Zero is infinity, which is how a state that is
    // not final reads.
    EXPECT_EQ(ours.Final(s), tree.finals[s] ? StdArc::Weight::One() : StdArc::Weight::Zero()) << s;
    ASSERT_EQ(ours.NumArcs(s), tree.children[s].size()) << s;
    size_t i = 0;
    for (fst::ArcIterator<fst::StdFst> arcs(ours, s); !arcs.Done(); arcs.Next(), ++i) {
      const StdArc& arc = arcs.Value();
      EXPECT_EQ(arc.ilabel, asLabel(tree.children[s][i]));
      EXPECT_EQ(arc.olabel, tree.olabel);
      EXPECT_EQ(arc.weight, StdArc::Weight::One());
      // Next states are not in the JSON; they follow from breadth-first numbering, the i-th arc
      // leading to the i-th state of the block.
      EXPECT_EQ(arc.nextstate, static_cast<int>(first[s] + i));
    }
  }
}

TEST_F(CompactSlotFstTest, TreesReadBackArcForArcAndFindMatchesAScan) {
  // From a lone root to fields of the full 64 bits; the 40-way fanout gives the search long arc
  // lists.
  struct Case {
    uint32_t states, fanout, width;
  } cases[] = {{1, 0, 5}, {40, 3, 7}, {3000, 6, 13}, {600, 40, 32}, {200, 4, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.states) + " states, width " + std::to_string(c.width));
    const Tree tree = randomTree(c.states, c.fanout, c.width, c.states * 31 + c.width);
    const std::string file = encode(tree, "t", {"--width", std::to_string(c.width)});
    std::unique_ptr<CompactSlotFst> ours(CompactSlotFst::Read(file));
    expectSameTree(*ours, tree);
    EXPECT_EQ(ours->GetImpl()->LabelWidth(), c.width);

    fst::CompactSlotMatcher matcher(*ours, fst::MATCH_INPUT);
    std::mt19937 random(c.states);
    const auto first = tree.firstChildren();
    // The stride grows with the state number, 1 below state 50, 2 from 50 and 3 from 100, so large
    // trees are sampled and small ones visited in full.
    for (uint32_t s = 0; s < tree.finals.size(); s += 1 + s / 50) {
      matcher.SetState(s);
      // 1 << 20 lies above the largest 13-bit label, 8191, so it is a sure miss in the cases that
      // get searched. A label's successor may be a miss or the next arc's label; the scan below
      // decides.
      std::vector<int> probes{1, 2, 1 << 20};
      for (const uint64_t label : tree.children[s]) {
        probes.push_back(asLabel(label));
        probes.push_back(asLabel(label) + 1);
      }
      for (const int label : probes) {
        // 0 has a meaning of its own in matching and is checked after this loop.
        if (label <= 0) continue;
        int expected = -1;
        for (size_t i = 0; i < tree.children[s].size(); ++i) {
          if (asLabel(tree.children[s][i]) == label) expected = static_cast<int>(first[s] + i);
        }
        // Wide labels may wrap negative or out of order: only sorted ones
        // are searchable.
        if (c.width > 31) continue;
        ASSERT_EQ(matcher.Find(label), expected >= 0) << s << " " << label;
        if (expected < 0) continue;
        EXPECT_FALSE(matcher.Done());
        EXPECT_EQ(matcher.Value().nextstate, expected);
        EXPECT_EQ(matcher.Value().ilabel, label);
        EXPECT_EQ(matcher.Value().olabel, tree.olabel);
        // Labels within a state are distinct, so a single step must exhaust the match.
        matcher.Next();
        EXPECT_TRUE(matcher.Done());
      }
      // No epsilon arcs: 0 matches only the implicit loop, -1 nothing.
      ASSERT_TRUE(matcher.Find(0));
      EXPECT_EQ(matcher.Value().nextstate, static_cast<int>(s));
      // The implicit loop carries kNoLabel on the matched side, which lets composition tell it
      // from a real epsilon arc.
      EXPECT_EQ(matcher.Value().ilabel, fst::kNoLabel);
      matcher.Next();
      EXPECT_TRUE(matcher.Done());
      EXPECT_FALSE(matcher.Find(fst::kNoLabel));
    }
  }
}

TEST_F(CompactSlotFstTest, OneStateAndTheEmptyVector) {
  Tree single;
  single.finals = {1};
  single.children = {{}};
  std::unique_ptr<CompactSlotFst> ours(CompactSlotFst::Read(encode(single, "one")));
  EXPECT_EQ(ours->NumStates(), 1);
  EXPECT_EQ(ours->NumArcs(0), 0u);
  EXPECT_EQ(ours->Final(0), StdArc::Weight::One());
  fst::CompactSlotMatcher matcher(*ours, fst::MATCH_OUTPUT);
  matcher.SetState(0);
  // With no arcs to search, a real label must miss, while 0 still finds the implicit loop.
  EXPECT_FALSE(matcher.Find(5));
  ASSERT_TRUE(matcher.Find(0));
  EXPECT_EQ(matcher.Value().olabel, fst::kNoLabel) << "the output side's loop swaps its labels";
  EXPECT_EQ(matcher.Value().ilabel, 0);

  std::ostringstream empty;
  // Without bits, only the eight-byte size is written.
  fst::RankSelectBitVector(std::vector<bool>{}).Write(empty);
  EXPECT_EQ(empty.str(), std::string(8, '\0'));
  fst::RankSelectBitVector back;
  std::istringstream in(empty.str());
  back.Read(in);
  // The stream must still be good, so reading back may not ask for bytes beyond those eight.
  EXPECT_TRUE(in);
  EXPECT_EQ(back.Size(), 0u);
}

TEST_F(CompactSlotFstTest, RankAndSelectAcrossBlocks) {
  std::mt19937 random(5);
  // Sizes on and beside 64 and 512 put the last bit at, just before or just after a boundary; 5000
  // spans several blocks.
  for (const size_t size : {1u, 63u, 64u, 511u, 512u, 513u, 5000u}) {
    std::vector<bool> bits(size);
    for (size_t i = 0; i < size; ++i) bits[i] = random() % 3 != 0;
    fst::RankSelectBitVector vector(bits);
    // The directory is built after the bits are set and before the first rank query.
    vector.BuildRankDirectory();
    uint32_t ones = 0, zeros = 0;
    for (size_t p = 0; p <= size; ++p) {
      // Rank1 counts the ones before p, not at it: for bits 1 0 1 it gives 0, 1, 1, 2 at p = 0 to
      // 3, and Select0(0) is 1.
      ASSERT_EQ(vector.Rank1(static_cast<uint32_t>(p)), ones) << size << " at " << p;
      // The size itself is a valid rank position but has no bit to look up.
      if (p == size) break;
      if (bits[p]) {
        ++ones;
      } else {
        ASSERT_EQ(vector.Select0(zeros++), p) << size;
      }
    }
    // After the loop zeros is the number of zeros, one beyond the last valid index, and the answer
    // must be the size.
    EXPECT_EQ(vector.Select0(zeros), size) << "past the zeros";
    EXPECT_EQ(vector.CountOnes(), ones);
  }
}

TEST_F(CompactSlotFstTest, WritesTheBodyByteForByteAndOpenFstToolsOpenIt) {
  const Tree tree = randomTree(300, 4, 11, 3);
  const std::string file = encode(tree, "w", {"--width", "11"});
  std::unique_ptr<CompactSlotFst> ours(CompactSlotFst::Read(file));
  ASSERT_TRUE(ours->Write(path("ours")));
  const std::string theirs = bytes(file), written = bytes(path("ours"));
  // The OpenFst header ends with the arc type "standard" (8 characters), two 4-byte fields and
  // four 8-byte fields, so the body starts 48 bytes after the name begins. The offset is applied
  // to both files, which needs headers of equal length.
  const size_t header = theirs.find("standard") + 8 + 4 + 4 + 8 + 8 + 8 + 8;
  EXPECT_EQ(written.substr(header), theirs.substr(header)) << "bodies differ";
  std::unique_ptr<CompactSlotFst> again(CompactSlotFst::Read(path("ours")));
  expectSameTree(*again, tree);

  setenv("LD_LIBRARY_PATH", FST_EXTENSIONS_DIR, 1);
  if (std::string(FST_TOOL_PRELOAD).size() > 0) {
    setenv("LD_PRELOAD", FST_TOOL_PRELOAD, 1);
    // A leak report would make the tool exit nonzero and fail the code checks below.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }
  const auto info = port::testing::runProgram("/usr/bin/fstinfo", {path("ours")}, "", true);
  const auto printed = port::testing::runProgram("/usr/bin/fstprint", {file}, "", true);
  // Cleared before the assertions, which could leave the test early with the preload still set for
  // later children.
  unsetenv("LD_PRELOAD");
  ASSERT_EQ(info.code, 0) << info.output;
  EXPECT_NE(info.output.find("compact_slot"), std::string::npos) << info.output;
  std::istringstream lines(info.output);
  std::string states;
  for (std::string line; std::getline(lines, line);) {
    // The count is the last space-separated word of its line.
    if (line.rfind("# of states", 0) == 0) states = line.substr(line.find_last_of(' ') + 1);
  }
  EXPECT_EQ(states, std::to_string(tree.finals.size())) << info.output;
  ASSERT_EQ(printed.code, 0) << printed.output;
  std::ostringstream expected;
  const auto first = tree.firstChildren();
  for (uint32_t s = 0; s < tree.finals.size(); ++s) {
    for (size_t i = 0; i < tree.children[s].size(); ++i) {
      // fstprint leaves out a weight of One, so an arc from 0 to 1 labelled 12 prints as 0, 1, 12
      // and 7 with tabs between.
      expected << s << "\t" << first[s] + i << "\t" << tree.children[s][i] << "\t" << tree.olabel << "\n";
    }
    if (tree.finals[s]) expected << s << "\n";
    // The printer lists a state without arcs even when it is not final.
    if (!tree.finals[s] && tree.children[s].empty()) expected << s << "\tInfinity\n";
  }
  EXPECT_EQ(printed.output, expected.str());
  // The header counts the structure's set bits: one per state.
  int64_t arcs = 0;
  // The arc count is the header's last field, hence the eight bytes just before the body.
  std::memcpy(&arcs, written.data() + header - 8, 8);
  EXPECT_EQ(arcs, static_cast<int64_t>(tree.finals.size()));
}

TEST_F(CompactSlotFstTest, WrongAndLyingFilesAreRefused) {
  const Tree tree = randomTree(100, 3, 9, 8);
  const std::string good = bytes(encode(tree, "g", {"--width", "9"}));
  const size_t header = good.find("standard") + 8 + 4 + 4 + 8 + 8 + 8 + 8;
  // Copies the good file and overwrites width bytes at the offset. The low bytes of value come
  // first on a little-endian machine, so a width of 4 takes its lower half.
  auto patched = [&](size_t at, uint64_t value, size_t width) {
    std::string b = good;
    std::memcpy(&b[at], &value, width);
    return b;
  };
  // The bits 1 0 come first, then a one per arc and a zero per state: for 100 states 2 + 99 + 100
  // = 201.
  const uint64_t structureBits = 2 * tree.finals.size() + 1;
  // Skips the version (4), the bit count (8) and the structure's words: 201 bits fill 4 words, and
  // one more follows, so 40 bytes.
  const size_t finalsAt = header + 4 + 8 + ((structureBits + 63) / 64 + 1) * 8;
  const size_t widthAt = good.size() - 8;
  std::string swappedStart = good;  // "0 1" instead of "1 0": the same counts
  // Bits are stored lowest first, so value 2 in the low two bits reads as 0 then 1; the other six
  // stay as they were.
  swappedStart[header + 12] = static_cast<char>((swappedStart[header + 12] & ~3) | 2);
  struct Case {
    std::string bytes, message;
  } cases[] = {
      {patched(header, 2, 4), "Unknown LoudsTree binary version [2]. This build only supports up to version [1]."},
      {patched(header, uint64_t{0xffffffff}, 4), "Unknown LoudsTree binary version [-1]. This build only supports up to version [1]."},
      {good.substr(0, 30), "Could not read header"},
      {good.substr(0, header + 20), "CompactSlotFst::Read: Read Tree failed: " + path("bad")},
      {patched(header + 4, uint64_t{1} << 40, 8), "CompactSlotFst::Read: Read Tree failed: " + path("bad")},
      {patched(header + 4, uint64_t{1} << 31, 8), "CompactSlotFst::Read: Read Tree failed: " + path("bad")},
      {good.substr(0, good.size() - 12), "CompactSlotFst::Read: Read oLabel failed: " + path("bad")},
      {good.substr(0, good.size() - 4), "CompactSlotFst::Read: Read Quantization failed: " + path("bad")},
      {patched(widthAt, 0, 8), "CompactSlotFst::Read: label width outside 1 to 64: " + path("bad")},
      {patched(widthAt, 65, 8), "CompactSlotFst::Read: label width outside 1 to 64: " + path("bad")},
      {patched(widthAt, 40, 8), "CompactSlotFst::Read: label bits shorter than the states: " + path("bad")},
      {patched(finalsAt, tree.finals.size() - 1, 8), "CompactSlotFst::Read: header's state count differs from the tree's: " + path("bad")},
      {patched(header + 4 + 8, 0x1, 8), "CompactSlotFst::Read: structure bits do not match the state count: " + path("bad")},
      {swappedStart, "CompactSlotFst::Read: structure bits do not start with 1 0: " + path("bad")},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.bytes), c.message);
  // Version 0 reads as version 1.
  std::ofstream(path("v0"), std::ios::binary) << patched(header, 0, 4);
  std::unique_ptr<CompactSlotFst> v0(CompactSlotFst::Read(path("v0")));
  expectSameTree(*v0, tree);

  // Two states where the second's arc leads back to itself: not a tree.
  Tree loop;
  // One arc for two states gives 1 0 0 1 0, the expected five bits, so the counts agree and only
  // the order is wrong.
  loop.finals = {0, 1};
  loop.children = {{}, {3}};
  EXPECT_EQ(refusal(bytes(encode(loop, "loop"))),
            "CompactSlotFst::Read: structure bits are not a tree in breadth-first order: " + path("bad"));
}

TEST_F(CompactSlotFstTest, BadMatchTypeIsLoggedAndFails) {
  const Tree tree = randomTree(10, 2, 4, 1);
  std::unique_ptr<CompactSlotFst> ours(CompactSlotFst::Read(encode(tree, "m")));
  const bool fatal = FLAGS_fst_error_fatal;
  // A fatal setting would end the process at the first reported error. The flag is global, so the
  // old value is put back once the matchers are built and SetState has run on the MATCH_NONE one.
  FLAGS_fst_error_fatal = false;
  fst::CompactSlotMatcher both(*ours, fst::MATCH_BOTH);
  fst::CompactSlotMatcher none(*ours, fst::MATCH_NONE);
  none.SetState(0);
  FLAGS_fst_error_fatal = fatal;
  EXPECT_NE(both.Properties(0) & fst::kError, 0u);
  // The flag may be fatal again here, so using the failed matcher must find nothing without
  // reporting a new error.
  both.SetState(0);
  EXPECT_FALSE(both.Find(0));
  EXPECT_NE(none.Properties(0) & fst::kError, 0u);
  EXPECT_EQ(none.Type(false), fst::MATCH_NONE);
  // The error state has to survive copying, or a copy would look usable.
  std::unique_ptr<fst::MatcherBase<StdArc>> copy(both.Copy());
  EXPECT_NE(copy->Properties(0) & fst::kError, 0u);
}

}  // namespace
