/*
 * Checks that compact HCLG graphs packed by the python tool read back as the graphs they came
 * from. A test builds a StdVectorFst, the fixture's encode prints it as text and runs the tool on
 * it, and Read opens the packed file; the source graph stays the reference for states, arcs and
 * final weights. Further tests drive a small arc cache past its size, read copies from several
 * threads, patch bytes of a good file to see it refused, and pass a file to the OpenFst programs
 * and the graph loader.
 */
#include "ravix/fstext/compact_hclg_fst.h"

#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/fstext/fst_loading.h"
#include "ravix/util/logging.h"

namespace {

using fst::StdArc;
using fst::StdVectorFst;

const std::string kTool = std::string(FSTEXT_TEST_DIR) + "/compact_hclg_tool.py";

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class LineRecorder : public ravix::util::Logger {
 public:
  void logMessage(int level, const std::string& text) const override { lines.emplace_back(level, text); }
  mutable std::vector<std::pair<int, std::string>> lines;
};

// An HCLG-shaped graph: each state has a self-loop, forward arcs to the
// following states and now and then a jump with labels, so that implicit
// and explicit fields mix. `bigState` gets `bigArcs` arcs.
StdVectorFst hclgShaped(int numStates, unsigned seed, int bigState = -1, int bigArcs = 0) {
  // mt19937 gives the same numbers with every standard library, and no expression leaves the order
  // of two draws open, so a seed fixes the graph.
  std::mt19937 random(seed);
  StdVectorFst graph;
  for (int s = 0; s < numStates; ++s) graph.AddState();
  graph.SetStart(0);
  for (int s = 0; s < numStates; ++s) {
    const int count = s == bigState ? bigArcs : 1 + static_cast<int>(random() % 4);
    // Each arc goes one state past the one before. In state 10 without jumps the targets are 10,
    // 11, 12; if the second arc jumps to 200, they are 10, 200, 201.
    int next = s;
    for (int k = 0; k < count; ++k) {
      if (random() % 5 == 0) next = static_cast<int>(random() % numStates);
      // Counting on can leave the graph: in state 299 of 300 the second target would be 300, so a
      // new one is drawn from 0 to 299.
      if (next >= numStates) next = static_cast<int>(random() % numStates);
      const int input = random() % 3 == 0 ? 1 + static_cast<int>(random() % 900) : 0;
      const int output = random() % 4 == 0 ? 1 + static_cast<int>(random() % 70000) : 0;
      // Quarter steps from 0 to 3.75 are exact in a float and print in full, so the trip through
      // text loses nothing and weights can be compared exactly.
      graph.AddArc(s, StdArc(input, output, static_cast<float>(random() % 16) * 0.25f, next));
      ++next;
    }
    if (random() % 7 == 0) graph.SetFinal(s, static_cast<float>(random() % 4) * 0.5f);
  }
  return graph;
}

// Writes five columns for an arc and two for a final state. The start state is not named, and a
// state with neither arcs nor a final weight leaves no line.
std::string asText(const StdVectorFst& graph) {
  std::ostringstream text;
  for (int s = 0; s < graph.NumStates(); ++s) {
    for (fst::ArcIterator<StdVectorFst> a(graph, s); !a.Done(); a.Next()) {
      const auto& arc = a.Value();
      text << s << " " << arc.nextstate << " " << arc.ilabel << " " << arc.olabel << " " << arc.weight.Value() << "\n";
    }
    if (graph.Final(s) != fst::TropicalWeight::Zero()) text << s << " " << graph.Final(s).Value() << "\n";
  }
  return text.str();
}

std::vector<std::vector<StdArc>> arcsOf(const fst::StdFst& graph) {
  std::vector<std::vector<StdArc>> all;
  for (fst::StateIterator<fst::StdFst> s(graph); !s.Done(); s.Next()) {
    all.emplace_back();
    for (fst::ArcIterator<fst::StdFst> a(graph, s.Value()); !a.Done(); a.Next()) all.back().push_back(a.Value());
  }
  return all;
}

bool sameArcs(const std::vector<StdArc>& want, const StdArc* got, size_t count) {
  if (want.size() != count) return false;
  for (size_t k = 0; k < count; ++k) {
    if (want[k].ilabel != got[k].ilabel || want[k].olabel != got[k].olabel || want[k].weight != got[k].weight ||
        want[k].nextstate != got[k].nextstate) {
      return false;
    }
  }
  return true;
}

class CompactHclgFstTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return root_.path() + "/" + name; }

  // The graph written by the python writer; returns the file.
  std::string encode(const StdVectorFst& graph, const std::string& name, const std::vector<std::string>& options = {}) {
    // The unnamed stream is closed at the end of this statement, so the text is written out before
    // python starts.
    std::ofstream(path(name + ".txt")) << asText(graph);
    std::vector<std::string> args{kTool, "encode", path(name + ".txt"), path(name)};
    args.insert(args.end(), options.begin(), options.end());
    const auto result = port::testing::runProgram("/usr/bin/python3", args, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
    return path(name);
  }

  port::testing::TempRoot root_{"chclg"};
};

// Compares each state by two routes, the iterator made through the StdFst base class and the one
// specialised for the concrete graph type, and then checks the counts the graph reports itself.
template <int N>
void expectSameGraph(const StdVectorFst& want, const fst::RavixCompactConstHCLGFstT<N>& got) {
  // Stops if the counts differ, because the loop indexes by the states of want. This leaves only
  // the helper; the calling test runs on.
  ASSERT_EQ(want.NumStates(), got.NumStates());
  EXPECT_EQ(want.Start(), got.Start());
  const auto expected = arcsOf(want);
  for (int s = 0; s < want.NumStates(); ++s) {
    EXPECT_EQ(want.Final(s), got.Final(s)) << s;
    std::vector<StdArc> generic;
    for (fst::ArcIterator<fst::StdFst> a(got, s); !a.Done(); a.Next()) generic.push_back(a.Value());
    EXPECT_TRUE(sameArcs(expected[s], generic.data(), generic.size())) << "state " << s;
    std::vector<StdArc> standalone;
    for (fst::ArcIterator<fst::RavixCompactConstHCLGFstT<N>> a(got, s); !a.Done(); a.Next()) standalone.push_back(a.Value());
    EXPECT_TRUE(sameArcs(expected[s], standalone.data(), standalone.size())) << "state " << s;
    EXPECT_EQ(got.NumArcs(s), expected[s].size());
    EXPECT_EQ(got.NumInputEpsilons(s), want.NumInputEpsilons(s));
    EXPECT_EQ(got.NumOutputEpsilons(s), want.NumOutputEpsilons(s));
  }
}

// Implicit and explicit fields in every combination read back as the
// source, through the ring and the standalone iterator; Write gives the
// writer's bytes.
TEST_F(CompactHclgFstTest, AllCodesReadBackAsTheSourceAndWriteTheSameBytes) {
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--explicit", "7"}}) {
    const auto graph = hclgShaped(300, 11);
    const auto file = encode(graph, "g.hclg", options);
    std::unique_ptr<fst::RavixCompactConstHCLGFst> read(fst::RavixCompactConstHCLGFst::Read(file));
    expectSameGraph(graph, *read);
    EXPECT_EQ(read->Type(), "compact-hclg-fst");
    // With false, OpenFst reports just the properties already known and computes none, so the bit
    // must be set once the file is read.
    EXPECT_TRUE(read->Properties(fst::kExpanded, false));
    std::ostringstream back;
    ASSERT_TRUE(read->Write(back, fst::FstWriteOptions(file)));
    EXPECT_EQ(back.str(), readAll(file));
  }
}

// A state of code-0 arcs only: self-loop, then s + 1, s + 2 ...; epsilon
// labels; the last state's arcs end at the extra entry.
TEST_F(CompactHclgFstTest, ImplicitNextStatesFollowTheSelfLoop) {
  StdVectorFst graph;
  for (int s = 0; s < 5; ++s) graph.AddState();
  graph.SetStart(0);
  for (int k = 0; k < 4; ++k) graph.AddArc(1, StdArc(0, 0, 0.5f, 1 + k));
  graph.AddArc(4, StdArc(0, 0, 1.0f, 4));
  graph.SetFinal(4, 0.0f);
  const auto file = encode(graph, "implicit.hclg");
  std::unique_ptr<fst::RavixCompactConstHCLGFst> read(fst::RavixCompactConstHCLGFst::Read(file));
  expectSameGraph(graph, *read);
  // State 0 is the start but has no arcs and no final weight, so no line of the text mentions it;
  // it must still exist, with an empty arc range.
  EXPECT_EQ(read->NumArcs(0), 0u);
}

// Big states are decoded at load, above the stored limit of the others;
// a state above the limit is refused, exactly the limit is read.
TEST_F(CompactHclgFstTest, BigStatesAndTheArcLimit) {
  const auto graph = hclgShaped(200, 3, 17, 3000);
  std::unique_ptr<fst::RavixCompactConstHCLGFst> read(
      fst::RavixCompactConstHCLGFst::Read(encode(graph, "big.hclg", {"--big", "2048"})));
  expectSameGraph(graph, *read);
  ASSERT_NE(read->GetImpl()->algorithm().bigStateArcs(17), nullptr);

  // State 3 has 6 arcs and the others at most 4, so a limit of 6 is just met, while 5 is crossed
  // by state 3 alone.
  const auto small = hclgShaped(40, 5, 3, 6);
  EXPECT_NO_THROW(std::unique_ptr<fst::RavixCompactConstHCLGFst>(
      fst::RavixCompactConstHCLGFst::Read(encode(small, "limit.hclg", {"--max-arcs", "6"}))));
  try {
    std::unique_ptr<fst::RavixCompactConstHCLGFst>(
        fst::RavixCompactConstHCLGFst::Read(encode(small, "over.hclg", {"--max-arcs", "5"})));
    ADD_FAILURE() << "a state above the limit was read";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "RavixCompactConstHCLGFstAlgorithm trying to read more than 5 arcs!");
  }
}

// A small ring: eviction, wrap and the slot ring's doubling keep every
// state's arcs right; a second live iterator gets its own copy.
TEST_F(CompactHclgFstTest, SmallRingEvictsGrowsAndLeavesALiveIteratorAlone) {
  const auto graph = hclgShaped(500, 21);
  const auto file = encode(graph, "ring.hclg");
  using SmallRing = fst::RavixCompactConstHCLGFstT<64>;
  std::unique_ptr<SmallRing> read(SmallRing::Read(file));
  auto recorder = boost::make_shared<LineRecorder>();
  ravix::util::registerLogger(recorder, "");
  const auto expected = arcsOf(graph);
  for (int round = 0; round < 3; ++round) {
    // The strides are 1, 2 and 3. The first round alone reads at least 500 arcs through a ring of
    // 64, so later rounds come back to states evicted long before.
    for (int s = 0; s < graph.NumStates(); s += 1 + round) {
      fst::ArcIterator<fst::StdFst> arcs(*read, s);
      std::vector<StdArc> got;
      for (; !arcs.Done(); arcs.Next()) got.push_back(arcs.Value());
      ASSERT_TRUE(sameArcs(expected[s], got.data(), got.size())) << "round " << round << " state " << s;
    }
  }
  // Two-arc states only, so the 32 slots fill before the 64 arcs.
  StdVectorFst chain;
  for (int s = 0; s < 100; ++s) chain.AddState();
  chain.SetStart(0);
  for (int s = 0; s + 1 < 100; ++s) chain.AddArc(s, StdArc(0, 0, 0.0f, s + 1));
  std::unique_ptr<SmallRing> chained(SmallRing::Read(encode(chain, "chain.hclg")));
  // Forty states with one arc each take 40 of the 64 arcs but need more than 32 slots, so the
  // slots have to double to 64.
  for (int s = 0; s < 40; ++s) EXPECT_EQ(chained->NumArcs(s), s + 1 < 100 ? 1u : 0u);
  ravix::util::registerLogger(nullptr, "");
  bool warned = false;
  for (const auto& line : recorder->lines) {
    warned |= line.first == ravix::util::LOG_WARN &&
              line.second.find("HCLG Arc cache: growing number of states to 64, consider decreasing AVG_ARCS") !=
                  std::string::npos;
  }
  EXPECT_TRUE(warned);
  for (int s = 0; s < 40; ++s) {
    fst::ArcIterator<fst::StdFst> arcs(*chained, s);
    ASSERT_FALSE(arcs.Done());
    EXPECT_EQ(arcs.Value().nextstate, s + 1);
  }

  fst::ArcIterator<fst::StdFst> first(*read, 5);
  std::vector<StdArc> before;
  for (; !first.Done(); first.Next()) before.push_back(first.Value());
  // Rewinds first, which stays alive while the loop below reads all 500 states, state 5 among
  // them. Its arcs must survive the evictions this causes.
  first.Reset();
  for (int s = 0; s < graph.NumStates(); ++s) {
    fst::ArcIterator<fst::StdFst> second(*read, s);
    std::vector<StdArc> got;
    for (; !second.Done(); second.Next()) got.push_back(second.Value());
    ASSERT_TRUE(sameArcs(expected[s], got.data(), got.size())) << s;
  }
  std::vector<StdArc> after;
  for (; !first.Done(); first.Next()) after.push_back(first.Value());
  EXPECT_TRUE(sameArcs(before, after.data(), after.size()));
  // The second iterators ended with their scopes; the one reference left belongs to first, which
  // is still in scope.
  EXPECT_EQ(read->GetImpl()->cache().refCount, 1);
}

// Eight threads at once, each with its own ring, over one shared graph and
// its copies.
TEST_F(CompactHclgFstTest, EightThreadsReadTheSameArcs) {
  const auto graph = hclgShaped(3000, 8);
  std::unique_ptr<fst::RavixCompactConstHCLGFstT<1024>> read(
      fst::RavixCompactConstHCLGFstT<1024>::Read(encode(graph, "threads.hclg", {"--explicit", "3"})));
  const auto expected = arcsOf(graph);
  // One counter per thread needs no lock, as writes to different int elements do not clash. The
  // threads only count; the gtest checks run after the join, on the main thread.
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::unique_ptr<fst::StdFst> copy(read->Copy());
      std::mt19937 random(t);
      for (int k = 0; k < 20000; ++k) {
        const int s = static_cast<int>(random() % expected.size());
        std::vector<StdArc> got;
        for (fst::ArcIterator<fst::StdFst> a(*copy, s); !a.Done(); a.Next()) got.push_back(a.Value());
        wrong[t] += sameArcs(expected[s], got.data(), got.size()) ? 0 : 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// Patched good files: each lie is refused with a runtime error, never read.
TEST_F(CompactHclgFstTest, LyingAndTruncatedFilesAreRefused) {
  const auto file = encode(hclgShaped(50, 2), "good.hclg");
  const std::string good = readAll(file);
  // In OpenFst's header the arc type name is followed by version (4), flags (4), properties (8),
  // start (8), state count (8) and arc count (8). The sum steps over them to the first byte behind
  // the header.
  const size_t widths = good.find("standard") + 8 + 4 + 4 + 8 + 8 + 8 + 8;
  // Steps over 17 bytes: first the single-byte widths, two of which are patched below, and as the
  // last 8 the word at widths + 9 that the big list case overwrites.
  const size_t fields = widths + 5 + 4 + 8;
  struct Case {
    const char* name;
    std::function<void(std::string*)> patch;
    const char* message;
  };
  // Overwrites eight bytes in place, lowest byte first, so the file keeps its length. 64 becomes
  // the byte 0x40 followed by seven zeros.
  auto setWord = [](std::string* bytes, size_t at, uint64_t value) {
    for (int k = 0; k < 8; ++k) (*bytes)[at + k] = static_cast<char>(value >> (8 * k));
  };
  // Each entry breaks one thing and gives a part of the message expected for it. Header only keeps
  // 3 bytes past the header; wide labels claims 40 bits where a StdArc label has 32; state bits
  // claims 10 bits, too few for 50 states even at one bit each. The big list value needs the
  // 64-bit type, as shifting an int by 40 is undefined.
  const std::vector<Case> cases = {
      {"truncated", [&](std::string* b) { b->resize(b->size() - 9); }, "beyond the end of the file"},
      {"header only", [&](std::string* b) { b->resize(widths + 3); }, "truncated table fields"},
      {"zero width", [&](std::string* b) { (*b)[widths + 1] = 0; }, "mStateBits out of range"},
      {"wide labels", [&](std::string* b) { (*b)[widths + 2] = 40; }, "mILabelBits out of range"},
      {"weights count", [&](std::string* b) { setWord(b, fields + 8, 1u << 30); }, "weight"},
      {"arc bits", [&](std::string* b) { setWord(b, fields + 40, 64u); }, "arc"},
      {"state bits", [&](std::string* b) { setWord(b, fields + 24, 10u); }, "state table shorter"},
      {"big list", [&](std::string* b) { setWord(b, widths + 9, uint64_t{1} << 40); }, "big-state list"},
      {"bad magic", [&](std::string* b) { (*b)[0] ^= 1; }, "Failed to read FST header"},
  };
  for (const auto& c : cases) {
    std::string bytes = good;
    c.patch(&bytes);
    std::ofstream(path("bad.hclg"), std::ios::binary) << bytes;
    try {
      std::unique_ptr<fst::RavixCompactConstHCLGFst> read(fst::RavixCompactConstHCLGFst::Read(path("bad.hclg")));
      ADD_FAILURE() << c.name << " was read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
  // A next state beyond the states, spelled out by the writer.
  StdVectorFst jump;
  jump.AddState();
  jump.AddState();
  jump.SetStart(0);
  jump.AddArc(0, StdArc(1, 1, 0.0f, 1));
  std::string bytes = readAll(encode(jump, "jump.hclg"));
  // Two states claimed as one: the arc to state 1 now points outside.
  const size_t states = bytes.find("standard") + 8 + 4 + 4 + 8 + 8;
  // The offset stops behind the start field, 16 bytes before the end of the header, where the
  // state count lies. The count goes from 2 to 1 while the arc keeps its target.
  setWord(&bytes, states, 1);
  std::ofstream(path("bad.hclg"), std::ios::binary) << bytes;
  EXPECT_THROW(std::unique_ptr<fst::RavixCompactConstHCLGFst>(fst::RavixCompactConstHCLGFst::Read(path("bad.hclg"))),
               std::runtime_error);
}

// Debian's tools open the files by their type name (the graph is no
// deterministic acceptor, so fstprint is the comparison); the loader reads them
// by the configured type name.
TEST_F(CompactHclgFstTest, OpenFstToolsAndTheLoaderReadTheType) {
  const auto graph = hclgShaped(30, 4);
  const auto file = encode(graph, "tools.hclg", {"--explicit", "1"});
  graph.Write(path("source.fst"));
  // OpenFst looks for a type it does not know in a shared library named after it, and this
  // variable tells the dynamic linker where to search. The child programs inherit it from this
  // process.
  setenv("LD_LIBRARY_PATH", FST_EXTENSIONS_DIR, 1);
  if (std::string(FST_TOOL_PRELOAD).size() > 0) {
    setenv("LD_PRELOAD", FST_TOOL_PRELOAD, 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }
  const auto printed = port::testing::runProgram("/usr/bin/fstprint", {file}, "", true);
  const auto expected = port::testing::runProgram("/usr/bin/fstprint", {path("source.fst")}, "", true);
  const auto info = port::testing::runProgram("/usr/bin/fstinfo", {file}, "", true);
  // Cleared before the checks, so that programs started later from this process do not run with
  // these library settings.
  unsetenv("LD_PRELOAD");
  unsetenv("LD_LIBRARY_PATH");
  EXPECT_EQ(printed.code, 0) << printed.output;
  EXPECT_EQ(printed.output, expected.output);
  EXPECT_EQ(info.code, 0) << info.output;
  EXPECT_NE(info.output.find("compact-hclg-fst"), std::string::npos) << info.output;

  ravix::FstElementsFileSource source;
  // The loader is asked for ravix-compact-hclg-fst, whereas the graph's own Type() is
  // compact-hclg-fst.
  const auto elements = source.load("ravix-compact-hclg-fst", file, "", fst::FstReadOptions::MAP, false, false);
  ASSERT_NE(elements.fst, nullptr);
  EXPECT_EQ(elements.fst->Type(), "compact-hclg-fst");
  std::vector<StdArc> first;
  for (fst::ArcIterator<fst::StdFst> a(*elements.fst, 0); !a.Done(); a.Next()) first.push_back(a.Value());
  EXPECT_TRUE(sameArcs(arcsOf(graph)[0], first.data(), first.size()));
}

}  // namespace
