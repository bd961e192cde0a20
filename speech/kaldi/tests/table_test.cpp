// Specifiers, archives of matrices, vectors and scalars in both forms,
// the readers' entry orders, and bad archives.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kaldi/base/kaldi-error.h"
#include "kaldi/util/kaldi-io.h"
#include "kaldi/util/table-types.h"
#include "port/testing/temp_root.h"

namespace {

using kaldi::Matrix;
using kaldi::Vector;

// Gives each test its own folder under root_ and silences the log, since many of these tests
// provoke errors on purpose.
class KaldiTable : public port::testing::PortRootTest {
 protected:
  static void Drop(const kaldi::LogEnvelope &, const std::string &) {}
  void SetUp() override {
    PortRootTest::SetUp();
    // The old handler is kept so that TearDown can put it back before the base class cleans up.
    previous_ = kaldi::SetLogHandler(Drop);
  }
  void TearDown() override {
    kaldi::SetLogHandler(previous_);
    PortRootTest::TearDown();
  }
  std::string Path(const std::string &name) const { return root_ + "/" + name; }
  // Reads the raw bytes, including nulls. A file that can't be opened gives an empty string, so a
  // comparison with real content then fails.
  std::string Slurp(const std::string &name) const {
    std::ifstream is(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
  }
  // The stream closes on return, so the data is complete on disk before a reader opens it.
  void Spit(const std::string &name, const std::string &data) const {
    std::ofstream os(Path(name), std::ios::binary);
    os << data;
  }
  // Values rise by one along the rows: Filled(2, 2, 0.5f) is 0.5 1.5 over 2.5 3.5. A wrong shape
  // or element order therefore shows up.
  static Matrix<float> Filled(int rows, int cols, float start) {
    Matrix<float> m(rows, cols);
    for (int r = 0; r < rows; r++)
      for (int c = 0; c < cols; c++) m(r, c) = start + r * cols + c;
    return m;
  }
  // Returns the message so that callers can search it. An exception not derived from
  // std::runtime_error passes through and fails the test.
  static std::string ThrownBy(const std::function<void()> &body) {
    try {
      body();
    } catch (const std::runtime_error &e) {
      return e.what();
    }
    // None of the searched messages occurs in this text, so a missing exception fails the search
    // and is readable in the output.
    return "(nothing thrown)";
  }
  kaldi::LogHandler previous_ = nullptr;
};

TEST(KaldiSpecifier, ClassifiesWspecifiers) {
  struct Case {
    const char *spec;
    kaldi::WspecifierType type;
    const char *archive;
    bool binary, flush;
  } cases[] = {
      {"ark:d/ep_vad.ark", kaldi::kArchiveWspecifier, "d/ep_vad.ark", true, false},
      {"ark,t:d/ep_vad.ark.txt", kaldi::kArchiveWspecifier, "d/ep_vad.ark.txt", false, false},
      {"ark,t,f:x.txt", kaldi::kArchiveWspecifier, "x.txt", false, true},
      {"ark,b,nf:-", kaldi::kArchiveWspecifier, "-", true, false},
      {"scp:x.scp", kaldi::kScriptWspecifier, "", true, false},
      {"ark,scp:a.ark,b.scp", kaldi::kBothWspecifier, "a.ark", true, false},
      {"ark,o:x", kaldi::kNoWspecifier, "", true, false},
      {"x.ark", kaldi::kNoWspecifier, "", true, false},
      {"arc:x", kaldi::kNoWspecifier, "", true, false},
      {" ark:x", kaldi::kNoWspecifier, "", true, false},
      {"ark,ark:x", kaldi::kNoWspecifier, "", true, false},
      {"ark,scp:a.ark", kaldi::kNoWspecifier, "", true, false},
      {"t:x", kaldi::kNoWspecifier, "", true, false},
  };
  for (const Case &c : cases) {
    std::string archive, script;
    kaldi::WspecifierOptions opts;
    EXPECT_EQ(kaldi::ClassifyWspecifier(c.spec, &archive, &script, &opts), c.type) << c.spec;
    // For refused specifiers only the type counts; the remaining columns of those rows are not
    // compared.
    if (c.type == kaldi::kNoWspecifier) continue;
    EXPECT_EQ(archive, c.archive) << c.spec;
    EXPECT_EQ(opts.binary, c.binary) << c.spec;
    EXPECT_EQ(opts.flush, c.flush) << c.spec;
  }
}

TEST(KaldiSpecifier, ClassifiesRspecifiers) {
  std::string name;
  kaldi::RspecifierOptions opts;
  EXPECT_EQ(kaldi::ClassifyRspecifier("ark,o:a.ark", &name, &opts), kaldi::kArchiveRspecifier);
  EXPECT_EQ(name, "a.ark");
  EXPECT_TRUE(opts.once);
  EXPECT_EQ(kaldi::ClassifyRspecifier("ark,s,cs,p:x", &name, &opts), kaldi::kArchiveRspecifier);
  EXPECT_TRUE(opts.sorted && opts.called_sorted && opts.permissive);
  EXPECT_EQ(kaldi::ClassifyRspecifier("scp:x.scp", &name, &opts), kaldi::kScriptRspecifier);
  // The f option is accepted for writing, as "ark,t,f" shows, but makes an rspecifier invalid.
  for (const char *bad : {"ark,scp:x", "a.ark", "ark,f:x", "ark,q:x", ":x"})
    EXPECT_EQ(kaldi::ClassifyRspecifier(bad, &name, &opts), kaldi::kNoRspecifier) << bad;
}

TEST_F(KaldiTable, InvalidWspecifierFailsWithItsText) {
  std::string what = ThrownBy([&] { kaldi::FloatMatrixWriter writer("ark;" + Path("x")); });
  EXPECT_NE(what.find(") ClassifyWspecifier: invalid wspecifier ark;" + Path("x")), std::string::npos) << what;
  // The specifier itself is valid here; writing fails because the parent folder does not exist.
  what = ThrownBy([&] { kaldi::FloatMatrixWriter writer("ark:" + Path("missing/dir/x.ark")); });
  EXPECT_NE(what.find(") TableWriter: failed to write to ark:" + Path("missing/dir/x.ark")), std::string::npos) << what;
  what = ThrownBy([&] { kaldi::SequentialFloatMatrixReader reader("ark:" + Path("none.ark")); });
  EXPECT_NE(what.find("Error constructing TableReader: rspecifier is ark:"), std::string::npos) << what;
  // A shell command as the output target is refused by the constructor.
  EXPECT_THROW(kaldi::FloatMatrixWriter("ark:|gzip -c > " + Path("x.gz")), std::runtime_error);
}

TEST_F(KaldiTable, BinaryArchiveMatchesTheHandWrittenFixture) {
  {
    // The inner block ends the writer's life, so the file is closed before its bytes are read
    // back. The same pattern is used in the tests below.
    kaldi::FloatMatrixWriter writer("ark:" + Path("m.ark"));
    writer.Write("a", Filled(1, 2, 1.0f));
    writer.Write("T_matrix", Filled(0, 0, 0));
  }
  // The explicit length is needed because the data holds null bytes; without it the string would
  // end after "a ". The sum goes key, marker, type token, two sizes of five bytes and two floats,
  // then the empty matrix: 25 + 24 = 49 bytes.
  const std::string expected(
      "a \0BFM \x04\x01\x00\x00\x00\x04\x02\x00\x00\x00\x00\x00\x80\x3f\x00\x00\x00\x40"
      "T_matrix \0BFM \x04\x00\x00\x00\x00\x04\x00\x00\x00\x00",
      2 + 2 + 3 + 10 + 8 + 9 + 2 + 3 + 10);
  EXPECT_EQ(Slurp("m.ark"), expected);
}

TEST_F(KaldiTable, TextArchivesMatchTheHandWrittenFixtures) {
  {
    kaldi::FloatMatrixWriter matrices("ark,t:" + Path("m.txt"));
    matrices.Write("channelNorm", Filled(2, 2, 0.5f));
    kaldi::FloatVectorWriter vectors("ark,t,f:" + Path("v.txt"));
    Vector<float> v(3);
    v(0) = 1;
    // v(1) is left alone, so the 0 expected in the text comes from the constructor clearing the
    // vector.
    v(2) = -2;
    vectors.Write("stats1", v);
    kaldi::FloatWriter scalars("ark,t:" + Path("s.txt"));
    scalars.Write("NFramesAcc", 98.5f);
  }
  EXPECT_EQ(Slurp("m.txt"), "channelNorm  [\n  0.5 1.5 \n  2.5 3.5 ]\n");
  EXPECT_EQ(Slurp("v.txt"), "stats1  [ 1 0 -2 ]\n");
  EXPECT_EQ(Slurp("s.txt"), "NFramesAcc 98.5 \n");
  // No t option is needed for reading, because the reader tells text from binary by the entry
  // itself.
  kaldi::SequentialFloatReader scalars("ark:" + Path("s.txt"));
  ASSERT_FALSE(scalars.Done());
  EXPECT_EQ(scalars.Key(), "NFramesAcc");
  EXPECT_EQ(scalars.Value(), 98.5f);
}

TEST_F(KaldiTable, TextEntriesCarrySevenDigits) {
  {
    kaldi::FloatWriter scalars("ark,t:" + Path("p.txt"));
    // The default stream precision of six digits would give 0.123457 here and 1.23457e+06 for the
    // next value.
    scalars.Write("x", 0.1234567f);
    scalars.Write("y", 1234567.0f);
  }
  EXPECT_EQ(Slurp("p.txt"), "x 0.1234567 \ny 1234567 \n");
}

TEST_F(KaldiTable, ArchivesRoundTripInBothFormsAndReadersGiveEntriesInOrder) {
  for (const char *options : {"ark", "ark,t"}) {
    const std::string spec = std::string(options) + ":" + Path("rt.ark");
    {
      kaldi::FloatMatrixWriter writer(spec);
      // Each entry has a different number of rows and different values, so data left over from the
      // entry before would be noticed.
      for (int i = 0; i < 3; i++) writer.Write("utt" + std::to_string(i), Filled(i + 1, 3, i * 10.0f));
    }
    kaldi::SequentialFloatMatrixReader reader("ark:" + Path("rt.ark"));
    int count = 0;
    Matrix<float> first, last;
    for (; !reader.Done(); reader.Next(), count++) {
      EXPECT_EQ(reader.Key(), "utt" + std::to_string(count));
      // A tolerance of zero is fair for the text form too, as the values are small whole numbers.
      EXPECT_TRUE(reader.Value().ApproxEqual(Filled(count + 1, 3, count * 10.0f), 0.0)) << options;
      // The copy must keep its single row while the reader moves on to larger entries, which is
      // checked after the loop.
      if (count == 0) first = reader.Value();
      last = reader.Value();
    }
    EXPECT_EQ(count, 3) << options;
    EXPECT_EQ(first.NumRows(), 1);
    EXPECT_EQ(last.NumRows(), 3);
  }
}

TEST_F(KaldiTable, SequentialReaderWorksOnAnArchiveInMemory) {
  // The 21 bytes are 2 for the key, 5 for the header and type, 10 for the sizes and 4 for the
  // value. A text entry follows directly, so the form has to be found anew for each entry.
  std::string archive = std::string("x \0BFM \x04\x01\x00\x00\x00\x04\x01\x00\x00\x00\x00\x00\x80\x3f", 21) +
                        "y  [\n  2 3 ]\n";
  std::istringstream is(archive);
  kaldi::SequentialFloatMatrixReader reader(is);
  ASSERT_FALSE(reader.Done());
  EXPECT_EQ(reader.Key(), "x");
  EXPECT_EQ(reader.Value()(0, 0), 1.0f);
  reader.Next();
  ASSERT_FALSE(reader.Done());
  EXPECT_EQ(reader.Key(), "y");
  EXPECT_EQ(reader.Value()(0, 1), 3.0f);
  reader.Next();
  EXPECT_TRUE(reader.Done());
}

TEST_F(KaldiTable, AWriterKeptOpenAppends) {
  // The f option flushes after each entry, which lets the counts below see entries while the
  // writer is still open.
  kaldi::FloatMatrixWriter writer("ark,f:" + Path("vad.ark"));
  writer.Write("ep1", Filled(1, 1, 1.0f));
  auto count = [&] {
    int n = 0;
    // Opens a new reader for each count, so it sees the file as it is at that moment.
    for (kaldi::SequentialFloatMatrixReader r("ark:" + Path("vad.ark")); !r.Done(); r.Next()) n++;
    return n;
  };
  EXPECT_EQ(count(), 1);
  writer.Write("ep2", Filled(1, 1, 2.0f));
  EXPECT_EQ(count(), 2);
  // Closing must succeed and add or lose no entry, hence the same count afterwards.
  ASSERT_TRUE(writer.Close());
  EXPECT_EQ(count(), 2);
}

TEST_F(KaldiTable, VectorReaderGivesEveryEntryInOrder) {
  {
    kaldi::FloatVectorWriter writer("ark:" + Path("v.ark"));
    // The dimension, 1 to 3, identifies the entry, so the loop below can check the order without
    // looking at keys.
    for (int i = 0; i < 3; i++) writer.Write("k" + std::to_string(i), Vector<float>(i + 1));
  }
  kaldi::SequentialFloatVectorReader reader("ark:" + Path("v.ark"));
  for (int i = 0; i < 3; i++, reader.Next()) {
    ASSERT_FALSE(reader.Done());
    EXPECT_EQ(reader.Value().Dim(), i + 1);
  }
  EXPECT_TRUE(reader.Done());
}

TEST_F(KaldiTable, RandomAccessReaderFindsKeysAndFailsOnAMissingOne) {
  {
    kaldi::FloatMatrixWriter writer("ark:" + Path("t.ark"));
    // Put first so that finding T_matrix takes a search beyond the first entry.
    writer.Write("other", Filled(1, 1, 0));
    writer.Write("T_matrix", Filled(2, 3, 7.0f));
  }
  kaldi::RandomAccessFloatMatrixReader reader("ark:" + Path("t.ark"));
  ASSERT_TRUE(reader.HasKey("T_matrix"));
  EXPECT_TRUE(reader.Value("T_matrix").ApproxEqual(Filled(2, 3, 7.0f), 0.0));
  EXPECT_FALSE(reader.HasKey("missing"));
  // HasKey answers false for an absent key, while Value throws, so callers who are unsure must ask
  // first.
  std::string what = ThrownBy([&] { reader.Value("missing"); });
  EXPECT_NE(what.find("Value() called but no such key missing in archive "), std::string::npos) << what;
  Spit("dup.ark", "a  [ 1 ]\na  [ 2 ]\n");
  // The body does nothing but construct the reader, so a repeated key is found before any lookup.
  EXPECT_NE(ThrownBy([&] { kaldi::RandomAccessFloatMatrixReader dup("ark:" + Path("dup.ark")); }).find("Duplicate key a"),
            std::string::npos);
}

TEST_F(KaldiTable, BadArchivesAreErrorsOrTheEndWithThePermissiveOption) {
  const std::string good = "a  [ 1 2 ]\n";
  // Every case begins with the same good entry, so the fault is met in the second one.
  const std::string cases[] = {
      good + "b[ 1 ]\n",                                          // no blank after the key
      good + std::string("b \0X", 4),                             // broken binary header
      good + std::string("b \0BFM \x04\x05\x00\x00\x00", 10),     // truncated matrix
      good + "b  [ 1 2\n",                                        // unterminated text
      good + std::string("b \0BFV \x04\x01\x00\x00\x00", 10),     // a vector where a matrix belongs
  };
  for (const std::string &data : cases) {
    Spit("bad.ark", data);
    // Construction succeeds because it stops at the first entry; the damage comes to light in
    // Next.
    kaldi::SequentialFloatMatrixReader reader("ark:" + Path("bad.ark"));
    ASSERT_FALSE(reader.Done());
    EXPECT_EQ(reader.Key(), "a");
    EXPECT_THROW(reader.Next(), std::runtime_error);
    // After the error the reader counts as finished, so a caller that catches it does not loop on
    // the bad entry.
    EXPECT_TRUE(reader.Done());
    // With p the same bytes look like an archive that ends after "a": no exception, and Done is
    // true.
    kaldi::SequentialFloatMatrixReader permissive("ark,p:" + Path("bad.ark"));
    ASSERT_FALSE(permissive.Done());
    EXPECT_NO_THROW(permissive.Next());
    EXPECT_TRUE(permissive.Done());
  }
}

TEST_F(KaldiTable, InputProbesTheHeaderOnlyWhenAsked) {
  Spit("bin.mat", std::string("\0BFM \x04\x01\x00\x00\x00\x04\x01\x00\x00\x00\x00\x00\x80\x3f", 19));
  Spit("text.mat", " [\n  4 ]\n");
  bool binary = false;
  // Passing the flag makes Input consume the two marker bytes, so Read below starts at the type
  // token. The length 19 above is 5 + 10 + 4.
  kaldi::Input probed(Path("bin.mat"), &binary);
  EXPECT_TRUE(binary);
  Matrix<float> m;
  m.Read(probed.Stream(), binary);
  EXPECT_EQ(m(0, 0), 1.0f);
  kaldi::Input text(Path("text.mat"), &binary);
  EXPECT_FALSE(binary);
  kaldi::Input raw(Path("bin.mat"));
  EXPECT_EQ(raw.Stream().get(), 0);  // the header is left for the caller
  EXPECT_THROW(kaldi::Input(Path("absent")), std::runtime_error);
  Matrix<float> via;
  kaldi::ReadKaldiObject(Path("text.mat"), &via);
  EXPECT_EQ(via(0, 0), 4.0f);
  // The matrix came from text but is written as binary, so the form follows the flag and not the
  // source. The expected header needs its length because it begins with a null byte.
  kaldi::WriteKaldiObject(via, Path("out.mat"), true);
  EXPECT_EQ(Slurp("out.mat").substr(0, 5), std::string("\0BFM ", 5));
}

TEST_F(KaldiTable, KeysMustBeTokens) {
  kaldi::FloatMatrixWriter writer("ark:" + Path("k.ark"));
  // A blank ends the key in an archive, so "two words" would be read back as the key "two".
  EXPECT_THROW(writer.Write("two words", Matrix<float>()), std::runtime_error);
  EXPECT_THROW(writer.Write("", Matrix<float>()), std::runtime_error);
}

}  // namespace
