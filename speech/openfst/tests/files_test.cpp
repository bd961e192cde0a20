// FST and FAR files exchanged with Debian's OpenFST tools, both ways.
#include "fst/adapt/openfst.h"
#include <gtest/gtest.h>

#include "fst/adapt/fstadapt.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace {

using port::testing::runProgram;

// Builds a line of length + 1 states in which arc i runs from state i to i + 1. Labels start at 1
// because 0 is epsilon in OpenFST, and arc i weighs 0.5 * i, so chain(3) has 4 states, 3 arcs and
// the weights 0, 0.5 and 1.
fst::StdVectorFst chain(int length) {
  fst::StdVectorFst fst;
  fst.AddState();
  fst.SetStart(0);
  for (int i = 0; i < length; ++i) {
    fst.AddState();
    fst.AddArc(i, fst::StdArc(i + 1, i + 1, 0.5f * i, i + 1));
  }
  fst.SetFinal(length, 0.25f);
  return fst;
}

// A value of fstinfo's or farinfo's report, e.g. "# of states".
std::string infoValue(const std::string& report, const std::string& key) {
  // The first occurrence of the key wins, wherever it stands in the report, so a key that is part
  // of an earlier label would pick up that label's value.
  const size_t at = report.find(key);
  if (at == std::string::npos) return "";
  const size_t end = report.find('\n', at);
  // With no newline after the value, end is npos and the length becomes huge; substr clamps it to
  // the rest of the report.
  std::string line = report.substr(at + key.size(), end - at - key.size());
  return line.substr(line.find_first_not_of(' '));
}

class ToolsTest : public ::testing::Test {
 protected:
  port::testing::TempRoot root{"fstf"};
};

TEST_F(ToolsTest, VectorAndConstFilesAreReadByFstinfo) {
  const fst::StdVectorFst vector = chain(3);
  ASSERT_TRUE(vector.Write(root.at("/v.fst")));
  ASSERT_TRUE(fst::StdConstFst(vector).Write(root.at("/c.fst")));
  for (const auto& [file, type] : {std::pair<std::string, std::string>{"/v.fst", "vector"}, {"/c.fst", "const"}}) {
    auto info = runProgram("/usr/bin/fstinfo", {root.at(file)});
    ASSERT_EQ(info.code, 0) << info.output;
    EXPECT_EQ(infoValue(info.output, "fst type"), type);
    EXPECT_EQ(infoValue(info.output, "# of states"), "4");
    EXPECT_EQ(infoValue(info.output, "# of arcs"), "3");
  }
}

TEST_F(ToolsTest, ArchivesAreReadByFarinfo) {
  {
    // The inner scope destroys the writer, and so closes the archive, before farinfo opens the
    // file.
    std::unique_ptr<fst::FarWriter<fst::StdArc>> writer(
        fst::FarWriter<fst::StdArc>::Create(root.at("/a.far"), fst::FarType::STTABLE));
    ASSERT_NE(writer, nullptr);
    writer->Add("one", chain(1));
    writer->Add("two", chain(2));
  }
  auto info = runProgram("/usr/bin/farinfo", {root.at("/a.far")});
  ASSERT_EQ(info.code, 0) << info.output;
  EXPECT_EQ(infoValue(info.output, "far type"), "sttable");
  EXPECT_EQ(infoValue(info.output, "# of FSTs"), "2");
  // chain(1) has 2 states and chain(2) has 3, which makes 5.
  EXPECT_EQ(infoValue(info.output, "total # of states"), "5");
}

TEST_F(ToolsTest, FilesOfFstcompileAndFarcreateReadBack) {
  const std::string symbols = root.writeFile("/syms.txt", "<eps>\t0\na\t1\nb\t2\n");
  // Arc lines give source, destination, input, output and weight; the line with two fields makes
  // state 2 final at cost 0.5. The second arc has no weight and so gets the semiring's One.
  const std::string text = root.writeFile("/g.txt", "0\t1\ta\tb\t1.5\n1\t2\tb\ta\n2\t0.5\n");
  auto compiled = runProgram("/usr/bin/fstcompile",
                             {"--isymbols=" + symbols, "--osymbols=" + symbols, "--keep_isymbols", "--keep_osymbols",
                              "--fst_type=const", text, root.at("/g.fst")},
                             "", true);
  ASSERT_EQ(compiled.code, 0) << compiled.output;

  // Read picks the FST class from the type in the file's header, so this base-class call returns a
  // const FST; the caller owns it.
  std::unique_ptr<fst::StdFst> read(fst::StdFst::Read(root.at("/g.fst")));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Type(), "const");
  EXPECT_EQ(fst::CountStates(*read), 3);
  EXPECT_EQ(read->InputSymbols()->Find("b"), 2);
  fst::ArcIterator<fst::StdFst> arcs(*read, 0);
  EXPECT_EQ(arcs.Value().olabel, 2);
  EXPECT_FLOAT_EQ(arcs.Value().weight.Value(), 1.5f);
  EXPECT_FLOAT_EQ(read->Final(2).Value(), 0.5f);

  auto archived = runProgram("/usr/bin/farcreate", {root.at("/g.fst"), root.at("/g.far")}, "", true);
  ASSERT_EQ(archived.code, 0) << archived.output;
  std::unique_ptr<fst::FarReader<fst::StdArc>> reader(fst::FarReader<fst::StdArc>::Open(root.at("/g.far")));
  ASSERT_NE(reader, nullptr);
  ASSERT_FALSE(reader->Done());
  // The expected key is the file's name without its directory.
  EXPECT_EQ(reader->GetKey(), "g.fst");
  EXPECT_EQ(fst::CountStates(*reader->GetFst()), 3);
  reader->Next();
  EXPECT_TRUE(reader->Done());
}

}  // namespace
