// Error and warning lines, token and basic-type I/O, and the extended
// integer reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kaldi/base/io-funcs.h"
#include "kaldi/base/kaldi-error.h"
#include "kaldi/base/kaldi-math.h"

namespace {

// Capture is a plain function without state of its own, so the lines it receives are kept in a
// global.
std::vector<std::string> g_lines;

void Capture(const kaldi::LogEnvelope &, const std::string &line) { g_lines.push_back(line); }

// Sends log lines to g_lines for the length of one test. The handler and the program name outlive
// the fixture, so TearDown resets both to keep them out of later tests.
class KaldiLog : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    previous_ = kaldi::SetLogHandler(Capture);
  }
  void TearDown() override {
    kaldi::SetLogHandler(previous_);
    kaldi::SetProgramName("");
  }
  kaldi::LogHandler previous_ = nullptr;
};

// Gives the error text, or a fixed marker if body returns normally, so that either outcome can be
// compared as a string. Exceptions that are not a std::runtime_error pass through.
std::string ThrownBy(const std::function<void()> &body) {
  try {
    body();
  } catch (const std::runtime_error &e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// compare stops at the end of the text, so a text shorter than the prefix is simply unequal.
bool StartsWith(const std::string &text, const std::string &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string &text, const std::string &suffix) {
  // The size test must come first: for a shorter text the subtraction would wrap around and
  // compare would throw std::out_of_range.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The next test computes this line as its own __LINE__ minus 3 and expects this function's name,
// so nothing may be inserted between the two.
void RaiseError() { KALDI_ERR << "bad value " << 42; }

TEST_F(KaldiLog, ErrorIsLoggedAndThrownWithTheSameLocatedText) {
  const int line = __LINE__ - 3;
  std::string what = ThrownBy(RaiseError);
  EXPECT_EQ(what, "ERROR (RaiseError():speech/kaldi/tests/base_test.cpp:" + std::to_string(line) + ") bad value 42");
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], what);
}

TEST_F(KaldiLog, WarningCarriesTheProgramNameAndDoesNotThrow) {
  kaldi::SetProgramName("front-end");
  KALDI_WARN << "Zero energy in LPC computation";
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_TRUE(StartsWith(g_lines[0], "WARNING (front-end:TestBody():speech/kaldi/tests/base_test.cpp:")) << g_lines[0];
  EXPECT_TRUE(EndsWith(g_lines[0], ") Zero energy in LPC computation"));
  // With an empty name its colon goes too: the line has "(TestBody():" where it had
  // "(front-end:TestBody():".
  kaldi::SetProgramName("");
  KALDI_WARN << "plain";
  EXPECT_TRUE(StartsWith(g_lines[1], "WARNING (TestBody():")) << g_lines[1];
}

TEST(KaldiTokens, WriteAsTextAndOneBlankAndReadBack) {
  std::stringstream ss;
  // The binary flag makes no difference to a token: one is written with it and one without, and
  // both come out as text.
  kaldi::WriteToken(ss, true, "<CompressedAffineXformStats>");
  kaldi::WriteToken(ss, false, "FM");
  EXPECT_EQ(ss.str(), "<CompressedAffineXformStats> FM ");
  kaldi::ExpectToken(ss, true, "<CompressedAffineXformStats>");
  std::string token;
  kaldi::ReadToken(ss, true, &token);
  EXPECT_EQ(token, "FM");
}

TEST_F(KaldiLog, TokenErrors) {
  std::stringstream wrong("<A> ");
  EXPECT_NE(ThrownBy([&] { kaldi::ExpectToken(wrong, true, "<B>"); }).find("Expected token \"<B>\", got instead \"<A>\"."),
            std::string::npos);
  // The token matches, but the stream ends where the blank after it is required.
  std::stringstream no_space("<A>");
  EXPECT_NE(ThrownBy([&] { kaldi::ExpectToken(no_space, true, "<A>"); }).find("expected space after token"),
            std::string::npos);
  std::stringstream empty("");
  EXPECT_NE(ThrownBy([&] { kaldi::ExpectToken(empty, true, "<A>"); }).find("failed to read token"), std::string::npos);
  std::stringstream out;
  // A blank ends a token, so one with a blank inside could not be read back whole.
  EXPECT_NE(ThrownBy([&] { kaldi::WriteToken(out, true, "two words"); }).find("invalid token"), std::string::npos);
}

TEST(KaldiBasicTypes, BinaryFormsAreSizeByteThenLittleEndianValue) {
  std::ostringstream os;
  kaldi::WriteBasicType<int32_t>(os, true, 0x01020304);
  kaldi::WriteBasicType<float>(os, true, 1.0f);
  kaldi::WriteBasicType<double>(os, true, -2.0);
  kaldi::WriteBasicType<uint16_t>(os, true, 0xBEEF);
  kaldi::WriteBasicType<bool>(os, true, true);
  // The size byte is the width of the value, negated for the unsigned type: 4 for int32_t, -2
  // (0xfe) for uint16_t. A bool is a bare letter without one. The explicit length, 5 + 5 + 9 + 3 +
  // 1 = 23, keeps the zero bytes, at which a C string would end.
  const std::string expected("\x04\x04\x03\x02\x01"
                             "\x04\x00\x00\x80\x3f"
                             "\x08\x00\x00\x00\x00\x00\x00\x00\xc0"
                             "\xfe\xef\xbe"
                             "T",
                             23);
  EXPECT_EQ(os.str(), expected);
}

TEST(KaldiBasicTypes, RoundTripInBothForms) {
  for (bool binary : {true, false}) {
    std::stringstream ss;
    kaldi::WriteBasicType<int32_t>(ss, binary, -7);
    // Needs more than 32 bits, so a reader or writer that narrowed the value would be noticed.
    kaldi::WriteBasicType<int64_t>(ss, binary, int64_t{1} << 40);
    kaldi::WriteBasicType<float>(ss, binary, 0.25f);
    // Far below the range of float; it would come back as 0 if it passed through one.
    kaldi::WriteBasicType<double>(ss, binary, 1e-300);
    kaldi::WriteBasicType<bool>(ss, binary, false);
    kaldi::WriteBasicType<int8_t>(ss, binary, -3);
    int32_t i32;
    int64_t i64;
    float f;
    double d;
    // Starts as the opposite of the expected value, so a read that leaves it untouched fails the
    // test.
    bool b = true;
    int8_t i8;
    kaldi::ReadBasicType(ss, binary, &i32);
    kaldi::ReadBasicType(ss, binary, &i64);
    kaldi::ReadBasicType(ss, binary, &f);
    kaldi::ReadBasicType(ss, binary, &d);
    kaldi::ReadBasicType(ss, binary, &b);
    kaldi::ReadBasicType(ss, binary, &i8);
    EXPECT_EQ(i32, -7);
    EXPECT_EQ(i64, int64_t{1} << 40);
    EXPECT_EQ(f, 0.25f);
    EXPECT_EQ(d, 1e-300);
    EXPECT_FALSE(b);
    EXPECT_EQ(i8, -3);
  }
  std::stringstream text("T F ");
  bool t = false, f = true;
  kaldi::ReadBasicType(text, false, &t);
  kaldi::ReadBasicType(text, false, &f);
  EXPECT_TRUE(t);
  EXPECT_FALSE(f);
}

TEST(KaldiBasicTypes, FloatReaderTakesADoubleAndTheReverse) {
  std::stringstream ss;
  // Both values are exact in either width, so the conversion loses nothing and they can be
  // compared for equality.
  kaldi::WriteBasicType<double>(ss, true, 0.5);
  kaldi::WriteBasicType<float>(ss, true, 0.75f);
  float f;
  double d;
  kaldi::ReadBasicType(ss, true, &f);
  kaldi::ReadBasicType(ss, true, &d);
  EXPECT_EQ(f, 0.5f);
  EXPECT_EQ(d, 0.75);
}

// Every size byte the extended 32-bit integer reader can meet, with eight
// value bytes behind it.
TEST_F(KaldiLog, Int32ReaderAcceptsExactlyTheExtendedSizeBytes) {
  for (int size = 0; size < 256; size++) {
    std::string data(1, static_cast<char>(size));
    // In little-endian order each non-empty prefix of these eight bytes is 5, so the expected
    // value is the same for every accepted width.
    data += std::string("\x05\x00\x00\x00\x00\x00\x00\x00", 8);
    std::istringstream is(data);
    int32_t value = -1;
    // Size bytes from 128 on turn negative here: 252 becomes -4, the unsigned 32-bit form. With 1
    // to 8 that makes nine accepted bytes; the other 247 must throw.
    const signed char code = static_cast<signed char>(size);
    const bool accepted = code == -4 || (code >= 1 && code <= 8);
    std::string what = ThrownBy([&] { kaldi::ReadBasicType(is, true, &value); });
    if (accepted) {
      EXPECT_EQ(what, "(nothing thrown)") << size;
      EXPECT_EQ(value, 5) << size;
    } else {
      EXPECT_NE(what.find("ReadBasicType: cannot read expected integer type."), std::string::npos) << size << what;
    }
  }
}

TEST_F(KaldiLog, Int32ReaderFailures) {
  // The inputs are, in turn: nothing at all, two of four promised value bytes, an 8-byte value of
  // 2 to the power of 32, a size above 8, and a negative size other than -4.
  struct Case {
    std::string data;
    std::string message;
  } cases[] = {
      {"", "ReadBasicType: encountered end of stream."},
      {std::string("\x04\x01\x02", 3), "Read failure in ReadBasicType, file position is "},
      {std::string("\x08\x00\x00\x00\x00\x01\x00\x00\x00", 9),
       "ReadBasicType: cannot read expected integer type. Value does not fit in 32 bits"},
      {std::string("\x09", 1), "ReadBasicType: cannot read expected integer type."},
      {std::string("\xff\x01", 2), "ReadBasicType: cannot read expected integer type. Unsigned size byte"},
  };
  for (const Case &c : cases) {
    std::istringstream is(c.data);
    int32_t value = 0;
    std::string what = ThrownBy([&] { kaldi::ReadBasicType(is, true, &value); });
    EXPECT_NE(what.find(c.message), std::string::npos) << what;
    EXPECT_TRUE(StartsWith(what, "ERROR (")) << what;
  }
  // Text reading stops at the first character that cannot belong to the number, so the x is left
  // in the stream. With the x in front there is no number to read.
  std::istringstream text("12x");
  int32_t v;
  kaldi::ReadBasicType(text, false, &v);
  EXPECT_EQ(v, 12);
  std::istringstream bad_text("x12");
  EXPECT_NE(ThrownBy([&] { kaldi::ReadBasicType(bad_text, false, &v); })
                .find("Read failure in ReadBasicType, file position is "),
            std::string::npos);
}

TEST_F(KaldiLog, OtherIntegerTypesNeedTheirOwnSizeByte) {
  // The value 1 would fit, but unlike the int32_t reader the int64_t reader does not accept
  // another width.
  std::istringstream is(std::string("\x04\x01\x00\x00\x00", 5));
  int64_t value;
  EXPECT_NE(ThrownBy([&] { kaldi::ReadBasicType(is, true, &value); }).find("did not get expected integer type, 4 vs. 8"),
            std::string::npos);
}

TEST(KaldiBinaryHeader, ProbeDecidesTheForm) {
  // The lengths are explicit because a C string would end at the leading zero byte. Zero and B
  // mean binary, a stream without the zero is text, and a zero followed by X is refused.
  std::stringstream binary_stream(std::string("\0BFM ", 5)), text_stream(" [ 1 ]"), broken(std::string("\0X", 2));
  bool binary = false;
  ASSERT_TRUE(kaldi::InitKaldiInputStream(binary_stream, &binary));
  EXPECT_TRUE(binary);
  // The probe consumes the two header bytes and nothing of the content.
  EXPECT_EQ(binary_stream.peek(), 'F');
  ASSERT_TRUE(kaldi::InitKaldiInputStream(text_stream, &binary));
  EXPECT_FALSE(binary);
  EXPECT_FALSE(kaldi::InitKaldiInputStream(broken, &binary));
  std::ostringstream os;
  kaldi::InitKaldiOutputStream(os, true);
  EXPECT_EQ(os.str(), std::string("\0B", 2));
}

TEST(KaldiLogAdd, CutsOffBelowThePrecisionOfTheType) {
  EXPECT_NEAR(kaldi::LogAdd(std::log(2.0), std::log(3.0)), std::log(5.0), 1e-12);
  EXPECT_NEAR(kaldi::LogAdd(std::log(2.0f), std::log(3.0f)), std::log(5.0f), 1e-6);
  // Below ln(FLT_EPSILON) the float version returns the larger unchanged.
  const float big = 10.0f, small = 10.0f + kaldi::kMinLogDiffFloat - 0.01f;
  EXPECT_EQ(kaldi::LogAdd(big, small), big);
  // The same gap that float ignores still counts in double, whose epsilon is far smaller.
  EXPECT_GT(kaldi::LogAdd(10.0, 10.0 + kaldi::kMinLogDiffFloat - 0.01), 10.0);
  // Minus infinity is the logarithm of 0, so adding it must return the other value and not a NaN.
  EXPECT_EQ(kaldi::LogAdd(-std::numeric_limits<float>::infinity(), 1.0f), 1.0f);
}

}  // namespace
