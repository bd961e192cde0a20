/*
 * Compiles a small text grammar with the installed fstcompile program, converts it with fromFst,
 * writes it out and reads the file back both by copying and by memory mapping. One test compares
 * both results with the compiled source, state by state. Another pins the byte layout, and the
 * last one patches single fields at those same offsets and expects both reads to throw with a
 * telling message. A change to the layout therefore has to be carried into the patch offsets too.
 */
#include "ravix/fstext/ravix_const_fst.h"

#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace {

using fst::StdArc;
using fst::StdVectorFst;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class RavixConstFstTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return root_.path() + "/" + name; }

  // The output stream is a temporary that closes at the end of its statement, so the text is fully
  // on disk before fstcompile opens it.
  std::unique_ptr<StdVectorFst> compile(const std::string& text) const {
    std::ofstream(path("g.txt")) << text;
    const auto result = port::testing::runProgram("/usr/bin/fstcompile", {path("g.txt"), path("g.fst")}, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
    return std::unique_ptr<StdVectorFst>(StdVectorFst::Read(path("g.fst")));
  }

  port::testing::TempRoot root_{"rcfst"};
};

// The two ASSERT checks leave this function at once, because the loops after them walk both graphs
// in step; the other checks record a mismatch and go on.
void expectSame(const fst::StdFst& want, const fst::StdFst& got) {
  ASSERT_EQ(fst::CountStates(want), fst::CountStates(got));
  EXPECT_EQ(want.Start(), got.Start());
  for (fst::StateIterator<fst::StdFst> s(want); !s.Done(); s.Next()) {
    const auto state = s.Value();
    EXPECT_EQ(want.Final(state), got.Final(state));
    EXPECT_EQ(want.NumInputEpsilons(state), got.NumInputEpsilons(state));
    EXPECT_EQ(want.NumOutputEpsilons(state), got.NumOutputEpsilons(state));
    // The iterator over the second graph is not tested for its end below, so unequal arc counts
    // must stop here.
    ASSERT_EQ(want.NumArcs(state), got.NumArcs(state));
    fst::ArcIterator<fst::StdFst> b(got, state);
    for (fst::ArcIterator<fst::StdFst> a(want, state); !a.Done(); a.Next(), b.Next()) {
      EXPECT_EQ(a.Value().ilabel, b.Value().ilabel);
      EXPECT_EQ(a.Value().olabel, b.Value().olabel);
      EXPECT_EQ(a.Value().weight, b.Value().weight);
      EXPECT_EQ(a.Value().nextstate, b.Value().nextstate);
    }
  }
}

// State 3 has no arcs; state 1's arcs are all epsilons on one side.
const char kGrammar[] = "0 1 3 3 0.5\n0 2 0 5 1.25\n0 0 0 0 0\n1 2 0 4 2\n1 3 0 0 1\n2 3 1 1 0.5\n2 0.75\n3 0\n";

TEST_F(RavixConstFstTest, BothReadsEqualTheCompiledSource) {
  const auto source = compile(kGrammar);
  std::unique_ptr<fst::RavixConstFst> built(fst::RavixConstFst::fromFst(*source));
  ASSERT_TRUE(built->Write(path("g.rfst")));
  const std::unique_ptr<fst::RavixConstFst> copied(fst::RavixConstFst::Read(path("g.rfst")));
  const std::unique_ptr<ravix::MemoryMappedStdRavixConstFst> mapped(ravix::MemoryMappedStdRavixConstFst::Read(path("g.rfst")));
  expectSame(*source, *copied);
  expectSame(*source, *mapped);
  EXPECT_EQ(copied->Type(), "const32");
  EXPECT_EQ(mapped->NumArcs(3), 0u);
  // A copy keeps the mapping after the first FST is gone.
  std::unique_ptr<fst::StdFst> copy(mapped->Copy(true));
  const_cast<std::unique_ptr<ravix::MemoryMappedStdRavixConstFst>&>(mapped).reset();
  expectSame(*source, *copy);
}

TEST_F(RavixConstFstTest, LayoutAlignsArraysAndEndsWithTheStartState) {
  const auto source = compile(kGrammar);
  std::unique_ptr<fst::RavixConstFst> built(fst::RavixConstFst::fromFst(*source));
  std::ostringstream out;
  // Padding takes the stream's fill character, so an unusual one makes the four bytes at 204 to
  // 207 visible.
  out.fill('#');
  ASSERT_TRUE(built->Write(out, fst::FstWriteOptions()));
  const std::string bytes = out.str();
  EXPECT_EQ(bytes.compare(0, 20, std::string(fst::kRavixConstFstMagic, 20)), 0);
  // magic 128, version 4, states: flags and count at 132 end at 144, data
  // 4 x 12 to 192; offsets: header to 204, 4 padding, 5 x 4 to 228; arcs:
  // header to 240, 6 x 16 to 336; the start state to 340.
  ASSERT_EQ(bytes.size(), 340u);
  EXPECT_EQ(bytes.substr(204, 4), "####");
  // Preset to a value other than the expected 0, so the result has to come from the last four
  // bytes.
  uint32_t start = 1;
  std::memcpy(&start, bytes.data() + 336, sizeof start);
  EXPECT_EQ(start, 0u);
  std::ofstream(path("g.rfst"), std::ios::binary) << bytes;
  std::ostringstream again;
  // This stream keeps the default fill character, so the padding may differ from the first
  // writing; just the sizes are compared.
  std::unique_ptr<fst::RavixConstFst>(fst::RavixConstFst::Read(path("g.rfst")))->Write(again, fst::FstWriteOptions());
  again.str();
  EXPECT_EQ(again.str().size(), bytes.size());
}

TEST_F(RavixConstFstTest, BadFilesAreRefusedByBothReads) {
  const auto source = compile(kGrammar);
  std::unique_ptr<fst::RavixConstFst> built(fst::RavixConstFst::fromFst(*source));
  built->Write(path("g.rfst"));
  const std::string good = readAll(path("g.rfst"));
  // Overwrites four bytes in the machine's own byte order. The offsets used below follow the
  // layout test: 128 is the version, 212 the second arc offset, 232 the arc count, 240 the first
  // arc with its next state 12 bytes in, and 336 the start state.
  auto put32 = [](std::string& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, sizeof v); };
  struct Case {
    const char* name;
    std::function<void(std::string&)> patch;
    const char* copied;
    const char* mapped;
  } cases[] = {
      {"magic", [](std::string& b) { b[3] = 'X'; }, "wrong magic word, expected \"std-ravix-const-fst\", got \"stdXravix-const-fst\"",
       "wrong magic word, expected \"std-ravix-const-fst\""},
      {"version", [&](std::string& b) { put32(b, 128, 2); }, "BinaryReader wrong version, expected \"1\", got \"2\"",
       "MemoryMapper wrong version, expected \"1\", got \"2\""},
      {"truncated", [](std::string& b) { b.resize(300); }, "runs past the end", "runs past the end"},
      {"huge arc count", [&](std::string& b) { put32(b, 232, 0x7fffffff); }, "array larger", "array larger"},
      {"arc count lies", [&](std::string& b) { put32(b, 232, 7); }, "runs past the end", "runs past the end"},
      {"offset beyond arcs", [&](std::string& b) { put32(b, 212, 9); }, "arc offset out of order", "arc offset out of order"},
      {"next state beyond", [&](std::string& b) { put32(b, 240 + 12, 7); }, "next state beyond", "next state beyond"},
      {"start beyond", [&](std::string& b) { put32(b, 336, 4); }, "start state [4] outside", "start state [4] outside"},
  };
  // Each case patches a fresh copy of the good bytes, so damage does not add up. With an arc count
  // of 7 the arcs would end at 240 + 7 x 16 = 352, beyond the 340 bytes of the file.
  for (const auto& c : cases) {
    std::string bytes = good;
    c.patch(bytes);
    std::ofstream(path("bad.rfst"), std::ios::binary) << bytes;
    // Reaching the line after the read is the failure. Only runtime_error is caught, so a failed
    // allocation from a lying count would not pass as a refusal.
    try {
      std::unique_ptr<fst::RavixConstFst>(fst::RavixConstFst::Read(path("bad.rfst")));
      ADD_FAILURE() << c.name << ": copied";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.copied), std::string::npos) << c.name << ": " << e.what();
    }
    try {
      std::unique_ptr<ravix::MemoryMappedStdRavixConstFst>(ravix::MemoryMappedStdRavixConstFst::Read(path("bad.rfst")));
      ADD_FAILURE() << c.name << ": mapped";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.mapped), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

}  // namespace
