// Builds Kaldi binary fixtures byte by byte, independently of the library's
// writers: tokens, size-byte integers and reals, integer vectors and
// float/double vectors and matrices.
#ifndef KALDI_TESTS_KALDI_BYTES_H_
#define KALDI_TESTS_KALDI_BYTES_H_

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace kaldi_test {

// Appends to a single string, and each writing method returns the object, so a fixture reads as
// one chain ended by str(). Tokens get a trailing space, and single numbers get a size byte before
// their four value bytes. Vectors and matrices give their counts first and then bare values,
// without a size byte for each.
class Bytes {
 public:
  Bytes &Token(const std::string &token) {
    out_ += token + " ";
    return *this;
  }
  // Size byte 4 then the value.
  Bytes &I32(int32_t v) {
    out_ += '\x04';
    return Raw32(static_cast<uint32_t>(v));
  }
  Bytes &F32(float v) {
    out_ += '\x04';
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return Raw32(bits);
  }
  // The size byte stands once for the element size, not before each element: {1, 2, 3} takes 1 + 4
  // + 12 = 17 bytes.
  Bytes &IntVec(std::initializer_list<int32_t> v) {
    out_ += '\x04';
    Raw32(static_cast<uint32_t>(v.size()));
    for (int32_t x : v) Raw32(static_cast<uint32_t>(x));
    return *this;
  }
  Bytes &FloatVec(const std::vector<float> &v) {
    Token("FV").I32(static_cast<int32_t>(v.size()));
    for (float x : v) RawF(x);
    return *this;
  }
  Bytes &DoubleVec(const std::vector<double> &v) {
    Token("DV").I32(static_cast<int32_t>(v.size()));
    for (double x : v) RawD(x);
    return *this;
  }
  // Row-major values.
  Bytes &FloatMat(int32_t rows, int32_t cols, const std::vector<float> &v) {
    // The caller must pass rows * cols values, as the header is written from the two sizes alone.
    Token("FM").I32(rows).I32(cols);
    for (float x : v) RawF(x);
    return *this;
  }
  Bytes &DoubleMat(int32_t rows, int32_t cols, const std::vector<double> &v) {
    Token("DM").I32(rows).I32(cols);
    for (double x : v) RawD(x);
    return *this;
  }
  Bytes &Raw(const std::string &s) {
    out_ += s;
    return *this;
  }
  const std::string &str() const { return out_; }

 private:
  Bytes &Raw32(uint32_t bits) {
    // Shifting puts the low byte first whatever the host's byte order: 5 becomes 05 00 00 00.
    for (int i = 0; i < 4; ++i) out_ += static_cast<char>((bits >> (8 * i)) & 0xFF);
    return *this;
  }
  Bytes &RawF(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    return Raw32(bits);
  }
  Bytes &RawD(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, 8);
    for (int i = 0; i < 8; ++i) out_ += static_cast<char>((bits >> (8 * i)) & 0xFF);
    return *this;
  }
  std::string out_;
};

}  // namespace kaldi_test

#endif  // KALDI_TESTS_KALDI_BYTES_H_
