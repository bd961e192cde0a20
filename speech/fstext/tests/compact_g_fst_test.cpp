/*
 * Checks the compact grammar FST by writing graphs in its format, reading them back and comparing
 * states, arcs and weights exactly. Sources come from fstcompile text or are built in memory; the
 * compact form keeps arcs in input-label order, so comparisons go through sortedCopy. Debian's
 * tools and a Python codec serve as second opinions on the format. Other tests change single bytes
 * or table entries of a good file and expect either a particular refusal or, for the one field the
 * reader ignores, an unchanged graph.
 */
#include "ravix/fstext/compact_g_fst.h"

#include <fst/arcsort.h>
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "ravix/sm_store/compact_g_fst.h"
#include "port/testing/temp_root.h"

namespace {

using fst::RavixCompactConstGFst;
using fst::StdArc;
using fst::StdVectorFst;

// The script decodes a compact file to text lines and encodes such lines to a compact file, which
// lets each side read the other's bytes.
const std::string kTool = std::string(FSTEXT_TEST_DIR) + "/compact_g_tool.py";

// Binary mode keeps the bytes as they are, which the byte-for-byte comparisons and the patches
// need. A file that cannot be opened gives an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The stream is a temporary, closed at the end of the statement, so a program started next sees
// the whole file.
void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The helpers pass files by path because most of the checks run in other programs. Names are
// fixed, so a second compile in one test replaces g.txt and g.fst.
class CompactGFstTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return root_.path() + "/" + name; }

  // The grammar compiled by Debian's fstcompile from arc and final lines.
  std::unique_ptr<StdVectorFst> compile(const std::string& text) const {
    // The compiled g.fst stays on disk, and the tests hand it to fstequivalent, fstprint and
    // fstconvert as the reference.
    writeAll(path("g.txt"), text);
    const auto result = port::testing::runProgram("/usr/bin/fstcompile", {path("g.txt"), path("g.fst")}, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
    return std::unique_ptr<StdVectorFst>(StdVectorFst::Read(path("g.fst")));
  }

  std::string writeCompact(const fst::StdFst& source, const std::string& name,
                           const std::vector<float>& table = {}) const {
    // The stream closes when the function returns, so the path handed back names a complete file.
    std::ofstream out(path(name), std::ios::binary);
    fst::writeCompactGFst(source, out, table);
    return path(name);
  }

  std::string python(const std::vector<std::string>& args) const {
    std::vector<std::string> all{kTool};
    all.insert(all.end(), args.begin(), args.end());
    const auto result = port::testing::runProgram("/usr/bin/python3", all, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
    return result.output;
  }

  port::testing::TempRoot root_{"cgfst"};
};

// The arcs of every state, as the library's generic iteration gives them.
std::vector<std::vector<StdArc>> arcsOf(const fst::StdFst& graph) {
  std::vector<std::vector<StdArc>> all;
  // Going through the base class uses the virtual InitArcIterator, and so covers both ways a
  // compact graph can serve its arcs: as an array or through a decoding iterator.
  for (fst::StateIterator<fst::StdFst> s(graph); !s.Done(); s.Next()) {
    all.emplace_back();
    for (fst::ArcIterator<fst::StdFst> a(graph, s.Value()); !a.Done(); a.Next()) all.back().push_back(a.Value());
  }
  return all;
}

// Arcs are compared by position and weights with ==, so the expected graph must have its arcs in
// input-label order and its weights must be held exactly. A failed ASSERT leaves only this helper;
// the calling test goes on.
void expectSameGraph(const fst::StdFst& expected, const fst::StdFst& actual) {
  // The counts must agree first, because the loop indexes both lists with the expected graph's
  // state numbers.
  ASSERT_EQ(fst::CountStates(expected), fst::CountStates(actual));
  EXPECT_EQ(expected.Start(), actual.Start());
  const auto want = arcsOf(expected);
  const auto got = arcsOf(actual);
  for (size_t s = 0; s < want.size(); ++s) {
    EXPECT_EQ(expected.Final(s), actual.Final(s)) << "state " << s;
    ASSERT_EQ(want[s].size(), got[s].size()) << "state " << s;
    for (size_t k = 0; k < want[s].size(); ++k) {
      EXPECT_EQ(want[s][k].ilabel, got[s][k].ilabel) << s << "/" << k;
      EXPECT_EQ(want[s][k].olabel, got[s][k].olabel) << s << "/" << k;
      EXPECT_EQ(want[s][k].weight, got[s][k].weight) << s << "/" << k;
      EXPECT_EQ(want[s][k].nextstate, got[s][k].nextstate) << s << "/" << k;
    }
  }
}

// State 0 of kGrammar lists its input labels as 3, 5, 0, 0, while the compact graph gives 0, 0, 3,
// 5.
StdVectorFst sortedCopy(const fst::StdFst& source) {
  StdVectorFst copy(source);
  fst::ArcSort(&copy, fst::ILabelCompare<StdArc>());
  return copy;
}

// State 0 has two arcs with input epsilon, one of which also has output epsilon, which gives the
// epsilon counts 2 and 1 checked below. The weights are multiples of a quarter, exact in binary,
// so a lossless round trip compares equal.
const char kGrammar[] =
    "0 1 3 6 0.5\n0 2 5 7 1.25\n0 0 0 0 0\n0 3 0 9 0.25\n1 2 4 2 2\n2 3 1 1 0.5\n2 0.75\n3 0\n";

// fstcompile takes no negative labels: these arcs come in afterwards.
void addNegativeOutputs(StdVectorFst* graph) {
  // Only the outputs are negative, since the writer refuses negative input labels. The new arcs
  // have the highest input labels of their states, so the order stays sorted.
  graph->AddArc(1, StdArc(6, -1, 0.5f, 3));
  graph->AddArc(2, StdArc(2, -2, 2.0f, 0));
}

// The graph as "src dst ilabel olabel weight" and "state weight" lines.
std::string asText(const StdVectorFst& graph) {
  std::ostringstream text;
  for (int s = 0; s < graph.NumStates(); ++s) {
    for (fst::ArcIterator<StdVectorFst> a(graph, s); !a.Done(); a.Next()) {
      const auto& arc = a.Value();
      text << s << " " << arc.nextstate << " " << arc.ilabel << " " << arc.olabel << " " << arc.weight.Value() << "\n";
    }
    // An infinite final weight means the state is not final; leaving the line out says the same in
    // the text form.
    if (graph.Final(s) != fst::TropicalWeight::Zero()) text << s << " " << graph.Final(s).Value() << "\n";
  }
  return text.str();
}

TEST_F(CompactGFstTest, CompiledGrammarReadsBackArcForArc) {
  const auto source = compile(kGrammar);
  addNegativeOutputs(source.get());
  const std::unique_ptr<RavixCompactConstGFst> ours(RavixCompactConstGFst::Read(writeCompact(*source, "g.cfst")));
  EXPECT_EQ(ours->Type(), "compact-g-fst");
  // With false, only properties already recorded are reported, so the reader itself must have set
  // these bits.
  EXPECT_TRUE(ours->Properties(fst::kExpanded, false));
  EXPECT_TRUE(ours->Properties(fst::kILabelSorted, false));
  expectSameGraph(sortedCopy(*source), *ours);
  EXPECT_EQ(ours->NumInputEpsilons(0), 2u);
  EXPECT_EQ(ours->NumOutputEpsilons(0), 1u);
  EXPECT_EQ(ours->NumArcs(0), 4u);
  // Copies share the tables.
  std::unique_ptr<fst::StdFst> copy(ours->Copy(true));
  expectSameGraph(*ours, *copy);
}

TEST_F(CompactGFstTest, QuantisedGrammarIsEquivalentToItsSourceForDebianTools) {
  // A deterministic acceptor, as fstequivalent needs, quantised with the
  // supplemental store's levels.
  const auto source = compile("0 1 3 3 0.5\n0 2 5 5 1.3\n1 2 4 4 2\n2 3 1 1 0.7\n2 0.75\n3 0\n");
  // 4096 levels need exactly 12 index bits, the width expected below.
  const auto levels = fst::ScalarLinearWithInfQuantizationAlgorithm::levels(0.0f, 2.0f, 4096);
  const fst::NearestNeighbourScalarQuantizer quantizer(levels);
  StdVectorFst quantised(*source);
  for (int s = 0; s < quantised.NumStates(); ++s) {
    // Non-final states have infinite weight here. The levels include infinity, so those states
    // stay non-final; a finite level would make them accept.
    quantised.SetFinal(s, quantizer.level(quantizer.quantize(quantised.Final(s).Value())));
    for (fst::MutableArcIterator<StdVectorFst> a(&quantised, s); !a.Done(); a.Next()) {
      StdArc arc = a.Value();
      arc.weight = quantizer.level(quantizer.quantize(arc.weight.Value()));
      a.SetValue(arc);
    }
  }
  const std::unique_ptr<RavixCompactConstGFst> ours(
      RavixCompactConstGFst::Read(writeCompact(quantised, "g.cfst", levels)));
  EXPECT_EQ(ours->GetImpl()->algorithm().widths().weightBits, 12);
  // Stored as a plain vector FST, the result can be opened by the tools without the extension
  // object.
  StdVectorFst(*ours).Write(path("back.fst"));
  // Each weight moves by at most half a step; a path has up to four.
  const std::string step = std::to_string(2 * 2.0 / (4096 - 2));
  const auto same =
      port::testing::runProgram("/usr/bin/fstequivalent", {"--delta=" + step, path("g.fst"), path("back.fst")}, "", true);
  EXPECT_EQ(same.code, 0) << same.output;
  // The counter-check: weights such as 1.3 and 0.7 are not levels, so with a tiny tolerance the
  // graphs must differ. Without it, a table that was never applied would pass.
  const auto exact =
      port::testing::runProgram("/usr/bin/fstequivalent", {"--delta=0.0000001", path("g.fst"), path("back.fst")}, "", true);
  EXPECT_NE(exact.code, 0) << "quantisation left the weights unchanged";
  const auto printed = port::testing::runProgram("/usr/bin/fstprint", {path("back.fst")}, "", true);
  // The text stops before the weight column: the labels and states must be exact, the weight may
  // have moved.
  EXPECT_NE(printed.output.find("1\t2\t4\t4\t"), std::string::npos) << printed.output;
}

TEST_F(CompactGFstTest, PythonDecoderReadsOurBytesAndWeReadPythons) {
  const auto source = compile(kGrammar);
  addNegativeOutputs(source.get());
  const std::string decoded = python({"decode", writeCompact(*source, "g.cfst")});
  // The lines include both negative outputs, which must keep their sign, an arc with input
  // epsilon, and a final weight.
  for (const char* line : {"0 3 0 9 0.25", "1 3 6 -1 0.5", "2 0 2 -2 2", "2 0.75"}) {
    EXPECT_NE(decoded.find(line), std::string::npos) << line << " in " << decoded;
  }

  // The text comes from the graph in memory, because g.txt lacks the arcs with negative outputs.
  writeAll(path("neg.txt"), asText(*source));
  python({"encode", path("neg.txt"), path("py.cfst")});
  const std::unique_ptr<RavixCompactConstGFst> fromPython(RavixCompactConstGFst::Read(path("py.cfst")));
  expectSameGraph(sortedCopy(*source), *fromPython);
}

// A chain of `states` states whose first states carry fans of arcs.
StdVectorFst fanned(int states, const std::vector<int>& fans) {
  StdVectorFst graph;
  for (int s = 0; s < states; ++s) graph.AddState();
  graph.SetStart(0);
  // The chain arcs take input label 1 and the fans start at 2, so no two arcs of a state share an
  // input label and the sorted order is unique.
  for (int s = 0; s + 1 < states; ++s) graph.AddArc(s, StdArc(1, 1, 0.5f, s + 1));
  for (size_t s = 0; s < fans.size(); ++s) {
    // Outputs run through -1 to -7, weights through 0, 0.25 and 0.5, and targets spread over the
    // graph. For k = 10 the arc is 12:-4 with weight 0.25 to state 310.
    for (int k = 0; k < fans[s]; ++k) graph.AddArc(s, StdArc(k + 2, -(k % 7) - 1, 0.25f * (k % 3), (k * 31) % states));
  }
  graph.SetFinal(states - 1, 1.5f);
  return graph;
}

bool handsOutArray(const RavixCompactConstGFst& graph, int s) {
  fst::ArcIteratorData<StdArc> data;
  graph.InitArcIterator(s, &data);
  // A null base means the arcs are served from an array. Otherwise base is an iterator allocated
  // for the caller, who must delete it; deleting null does nothing.
  const bool array = data.base == nullptr;
  delete data.base;
  return array;
}

TEST_F(CompactGFstTest, BigStatesDecodeAtLoadOnlyInLargeGraphs) {
  // Both limits are tried from either side: decoding at load needs more than 2,048 states and at
  // least 2,048 arcs in the state. With 2,048 states even state 0 stays packed; with 2,049 it is
  // decoded, but state 1 with 2,047 arcs is not.
  struct Case {
    int states;
    bool expectBig;
  } cases[] = {{2048, false}, {2049, true}, {3000, true}};
  for (const auto& c : cases) {
    // State 0 gets 2,047 fan arcs and the chain arc: 2,048 arcs; state 1
    // 2,046 and the chain arc: 2,047.
    const StdVectorFst source = fanned(c.states, {2047, 2046});
    const std::unique_ptr<RavixCompactConstGFst> ours(RavixCompactConstGFst::Read(writeCompact(source, "big.cfst")));
    EXPECT_EQ(ours->NumArcs(0), 2048u);
    EXPECT_EQ(handsOutArray(*ours, 0), c.expectBig) << c.states;
    EXPECT_FALSE(handsOutArray(*ours, 1)) << c.states;
    // Whichever way the arcs are served, they must come out the same.
    expectSameGraph(sortedCopy(source), *ours);
  }
}

TEST_F(CompactGFstTest, StoreQuantiserTableIndexesWeights) {
  const auto inf = fst::TropicalWeight::Zero().Value();
  // The table holds each weight of kGrammar, and infinity for the states that are not final. Nine
  // entries do not fit in 3 index bits, hence the width of 4.
  const std::vector<float> table{-inf, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 2.0f, inf};
  const auto source = compile(kGrammar);
  const std::unique_ptr<RavixCompactConstGFst> ours(RavixCompactConstGFst::Read(writeCompact(*source, "q.cfst", table)));
  EXPECT_EQ(ours->GetImpl()->algorithm().widths().weightBits, 4);
  expectSameGraph(sortedCopy(*source), *ours);
  // This table lacks 0.5, the weight of the first arc. The writer throws and does not fall back to
  // the nearest entry, so a caller has to quantise its weights beforehand.
  EXPECT_THROW(writeCompact(*source, "missing.cfst", {0.0f, inf}), std::runtime_error);
}

TEST_F(CompactGFstTest, WritingBackReproducesTheFileAndIgnoresTheStoredTableWidth) {
  const auto source = compile(kGrammar);
  const std::string file = writeCompact(*source, "g.cfst");
  std::string bytes = readAll(file);
  const std::unique_ptr<RavixCompactConstGFst> ours(RavixCompactConstGFst::Read(file));
  std::ostringstream rewritten;
  ASSERT_TRUE(ours->Write(rewritten, fst::FstWriteOptions()));
  EXPECT_EQ(rewritten.str(), bytes);

  // The stored state-table width is the fourth width byte, after the header.
  std::ostringstream header;
  // The header is written on its own just to learn its length, which tells where the width bytes
  // begin in the file.
  ours->GetImpl()->writeHeader(header, fst::FstWriteOptions(), 2);
  const size_t tableWidth = header.str().size() + 3;
  const char held = bytes[tableWidth];
  // The graph must read the same with this false width, and writing it back must restore the
  // original byte, so the value is worked out anew and not carried over.
  bytes[tableWidth] = 63;
  writeAll(path("lying.cfst"), bytes);
  const std::unique_ptr<RavixCompactConstGFst> lying(RavixCompactConstGFst::Read(path("lying.cfst")));
  expectSameGraph(*ours, *lying);
  std::ostringstream fixed;
  lying->Write(fixed, fst::FstWriteOptions());
  EXPECT_EQ(fixed.str()[tableWidth], held);
}

// Debian's tools open our files through the extension object and convert
// their own FSTs into ours.
TEST_F(CompactGFstTest, OpenFstToolsReadAndWriteTheTypeByName) {
  // Child processes inherit these variables, so the Debian tools can load the shared object that
  // defines the type. They are removed at the end for the sake of later tests.
  setenv("LD_LIBRARY_PATH", FST_EXTENSIONS_DIR, 1);
  if (std::string(FST_TOOL_PRELOAD).size() > 0) {
    setenv("LD_PRELOAD", FST_TOOL_PRELOAD, 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }
  // An acceptor with distinct input labels in each state, which fstequivalent needs. Its arcs are
  // already in input-label order, so the two printouts can be compared as text.
  const auto source = compile("0 1 3 3 0.5\n0 2 5 5 1.25\n1 2 4 4 2\n2 3 1 1 0.5\n2 0.75\n3 0\n");
  const std::string ours = writeCompact(*source, "g.cfst");
  const auto printed = port::testing::runProgram("/usr/bin/fstprint", {ours}, "", true);
  const auto expected = port::testing::runProgram("/usr/bin/fstprint", {path("g.fst")}, "", true);
  EXPECT_EQ(printed.code, 0) << printed.output;
  EXPECT_EQ(printed.output, expected.output);
  const auto info = port::testing::runProgram("/usr/bin/fstinfo", {ours}, "", true);
  EXPECT_NE(info.output.find("compact-g-fst"), std::string::npos) << info.output;
  const auto same = port::testing::runProgram("/usr/bin/fstequivalent", {path("g.fst"), ours}, "", true);
  EXPECT_EQ(same.code, 0) << same.output;

  // Here the tool does the writing: fstconvert makes the compact file through the registered type,
  // and the reader in this process takes it back.
  const auto converted =
      port::testing::runProgram("/usr/bin/fstconvert", {"--fst_type=compact-g-fst", path("g.fst"), path("conv.cfst")}, "", true);
  ASSERT_EQ(converted.code, 0) << converted.output;
  const std::unique_ptr<RavixCompactConstGFst> back(RavixCompactConstGFst::Read(path("conv.cfst")));
  expectSameGraph(sortedCopy(*source), *back);
  unsetenv("LD_PRELOAD");
  unsetenv("LD_LIBRARY_PATH");
}

// Patches of a good file and the refusal each gets.
TEST_F(CompactGFstTest, LyingAndTruncatedFilesAreRefused) {
  const auto source = compile(kGrammar);
  const std::string good = readAll(writeCompact(*source, "g.cfst"));
  std::ostringstream header;
  {
    const std::unique_ptr<RavixCompactConstGFst> ours(RavixCompactConstGFst::Read(path("g.cfst")));
    ours->GetImpl()->writeHeader(header, fst::FstWriteOptions(), 2);
  }
  // Six width bytes follow the header and the section table comes right after them. Its 8-byte
  // words give an offset and then a size for each section: weights at 0 and 8, the arcs at 48 and
  // 56.
  const size_t widths = header.str().size();
  const size_t table = widths + 6;
  // Words are stored lowest byte first: 0x0102 becomes 02 01 and six zeros.
  auto setWord = [](std::string& bytes, size_t at, uint64_t value) {
    for (int k = 0; k < 8; ++k) bytes[at + k] = static_cast<char>(value >> (8 * k));
  };
  auto word = [](const std::string& bytes, size_t at) {
    uint64_t value = 0;
    // The cast to an unsigned byte matters: a char of 0x80 or more could be negative, and its sign
    // bits would overwrite the bytes already gathered.
    for (int k = 7; k >= 0; --k) value = (value << 8) | static_cast<uint8_t>(bytes[at + k]);
    return value;
  };
  // Each patch breaks one rule, and the message shows which check caught it. The type name starts
  // at byte 8, after a 4-byte magic number and a 4-byte length, so byte 7 is the length's top
  // byte. The grammar has four states, so a state table of 3 is too short, and 10 bits cannot hold
  // its arcs. The huge weight count would wrap round 64 bits if multiplied by the size of a float.
  struct Case {
    const char* name;
    std::function<void(std::string&)> patch;
    const char* message;
  } cases[] = {
      {"fst type", [](std::string& b) { b[8] = 'x'; }, "Failed to read FST header"},
      {"huge type length", [](std::string& b) { b[7] = 0x7f; }, "Failed to read FST header"},
      {"header only", [&](std::string& b) { b.resize(widths); }, "truncated section table"},
      {"half the table", [&](std::string& b) { b.resize(table + 30); }, "truncated section table"},
      {"zero weight width", [&](std::string& b) { b[widths] = 0; }, "mWeightBits out of range"},
      {"label width 33", [&](std::string& b) { b[widths + 4] = 33; }, "mLabelBits out of range"},
      {"arc width", [&](std::string& b) { b[widths + 2] = 60; }, "arc width above 64 bits"},
      {"misaligned weights", [&](std::string& b) { setWord(b, table, word(b, table) + 4); }, "weights offset not aligned"},
      {"weights offset in header", [&](std::string& b) { setWord(b, table, 0); }, "offset inside the header"},
      {"arcs beyond the end", [&](std::string& b) { setWord(b, table + 48, word(b, table + 48) + 4096); }, "beyond the end"},
      {"arc bits beyond the end", [&](std::string& b) { setWord(b, table + 56, word(b, table + 56) + 64 * 100); }, "beyond the end"},
      {"huge weight count", [&](std::string& b) { setWord(b, table + 8, ~uint64_t{0} / 2); }, "weight count beyond the file"},
      {"cut last section", [&](std::string& b) { b.resize(b.size() - 1); }, "beyond the end"},
      {"too few weights", [&](std::string& b) { setWord(b, table + 8, 2); }, "beyond the weights"},
      {"too few pairs", [&](std::string& b) { setWord(b, table + 24, 8); }, "label pair index beyond"},
      {"short state table", [&](std::string& b) { setWord(b, table + 40, 3); }, "state table shorter"},
      {"arcs cut short", [&](std::string& b) { setWord(b, table + 56, 10); }, "first arc out of order or beyond"},
  };
  for (const auto& c : cases) {
    // Each case patches a fresh copy, so faults do not add up and hide each other.
    std::string bytes = good;
    c.patch(bytes);
    writeAll(path("bad.cfst"), bytes);
    try {
      std::unique_ptr<RavixCompactConstGFst> read(RavixCompactConstGFst::Read(path("bad.cfst")));
      // Reached only if the file was accepted. The failure is recorded and the remaining cases
      // still run.
      ADD_FAILURE() << c.name << ": read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST_F(CompactGFstTest, NegativeInputLabelsCannotBeWritten) {
  StdVectorFst graph;
  graph.AddState();
  graph.SetStart(0);
  // One arc with input label -4 is enough for a refusal. The positive output label shows that the
  // input side is to blame, as negative outputs are written and read back above.
  graph.AddArc(0, StdArc(-4, 1, 0.0f, 0));
  std::ostringstream out;
  EXPECT_THROW(fst::writeCompactGFst(graph, out), std::runtime_error);
}

}  // namespace
