// Kept under this name: Kaldi error lines name the source file, and the
// compressed-matrix errors are known by it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kaldi/base/kaldi-error.h"
#include "ravix/serialization/compressed_matrix.h"

namespace ravix {
namespace {

constexpr const char* kSourceName = "our-kaldi-compressed-matrix";
constexpr double kCode16Step = 1.52590218966964e-05;  // 1/65535, as the format fixes it
// Four fields of four bytes: minimum, range, row count and column count.
constexpr size_t kHeaderBytes = 16;
// Four anchor codes of two bytes for each column.
constexpr size_t kColumnHeaderBytes = 8;
// Blobs are below 100 MiB, so no valid matrix has more code bytes.
constexpr uint64_t kMaxDataBytes = 104857600;

[[noreturn]] void fail(const char* func, int line, const char* message) {
  // Assigning the finished message to LogAndThrow logs it and throws. The caller passes its own
  // __LINE__, so the error names the place that failed and not this helper.
  kaldi::MessageLogger::LogAndThrow() =
      kaldi::MessageLogger(kaldi::LogSeverity::kError, func, kSourceName, line) << message;
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  // Low byte first whatever the byte order of the host.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t getU32(const uint8_t* p) {
  // The bytes are widened to uint32_t before the shift, because a plain byte would become an int
  // and a high one could be shifted into its sign bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void putFloat(std::vector<uint8_t>& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  putU32(out, bits);
}
float getFloat(const uint8_t* p) {
  const uint32_t bits = getU32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Anchor codes of one sorted column, each above the previous.
void anchorCodes(const std::vector<float>& sorted, float min, float range, uint16_t out[4]) {
  // The input must be sorted upwards and not empty. The codes have to rise strictly because
  // ValueToByte divides by the distance between neighbouring anchors.
  const size_t n = sorted.size();
  auto code = [&](size_t i) { return OurCompressedMatrix::ValueToCode16(min, range, sorted[i]); };
  auto above = [](uint16_t candidate, uint16_t previous) {
    return std::max<uint16_t>(candidate, static_cast<uint16_t>(previous + 1));
  };
  out[0] = code(0);
  if (n >= 4) {
    // The anchors are the smallest value, the two quartiles and the largest. A column of 9 takes
    // the sorted positions 0, 2, 6 and 8, one of 5 takes 0, 1, 3 and 4, and one of 4 takes all its
    // values.
    const size_t q = n >= 5 ? n / 4 : 1;
    const size_t i75 = n >= 5 ? 3 * q : 2;
    out[1] = above(code(q), out[0]);
    out[2] = above(code(i75), out[1]);
    out[3] = above(code(n - 1), out[2]);
  } else if (n == 3) {
    out[1] = above(code(1), out[0]);
    out[2] = above(code(2), out[1]);
    // Columns shorter than four run out of values, so the remaining anchors just step up by one
    // code.
    out[3] = static_cast<uint16_t>(out[2] + 1);
  } else if (n == 2) {
    out[1] = above(code(1), out[0]);
    out[2] = static_cast<uint16_t>(out[1] + 1);
    out[3] = static_cast<uint16_t>(out[2] + 1);
  } else {
    out[1] = static_cast<uint16_t>(out[0] + 1);
    out[2] = static_cast<uint16_t>(out[0] + 2);
    out[3] = static_cast<uint16_t>(out[0] + 3);
  }
}

}  // namespace

float OurCompressedMatrix::CodeToValue16(float min, float range, uint16_t code) {
  // Worked out in double and narrowed once at the end. Code 65535 with minimum -1 and range 2
  // gives 1.
  return static_cast<float>(static_cast<double>(min) + (static_cast<double>(range) * kCode16Step) * code);
}

uint16_t OurCompressedMatrix::ValueToCode16(float min, float range, float value) {
  float t = (value - min) / range;
  // Clamped so that a value outside the range gets the first or last code instead of overflowing
  // uint16_t.
  t = std::min(1.0f, std::max(0.0f, t));
  // Adding 0.499 before truncation rounds to the nearest code, with an exact half going down:
  // 32767.5 becomes 32767.
  return static_cast<uint16_t>(t * 65535 + 0.499);
}

float OurCompressedMatrix::ByteToValue(const float a[4], uint8_t c) {
  // The byte runs through three linear segments of 64, 128 and 63 steps, and the constants are
  // 1/64, 1/128 and 1/63. Bytes 0, 64, 192 and 255 hit the anchors themselves. With anchors 0, 1,
  // 3, 4 byte 32 gives 0.5 and byte 128 gives 2.
  if (c <= 64) return static_cast<float>(a[0] + static_cast<double>((a[1] - a[0]) * c) * 0.015625);
  if (c <= 192) return static_cast<float>(a[1] + static_cast<double>((a[2] - a[1]) * (c - 64)) * 0.0078125);
  return static_cast<float>(a[2] + static_cast<double>((a[3] - a[2]) * (c - 192)) * 0.015873015873015872);
}

uint8_t OurCompressedMatrix::ValueToByte(const float a[4], float x) {
  // Inverse of ByteToValue, rounding to the nearest step. A value equal to an inner anchor falls
  // into the upper segment at part 0, so a[1] gives 64 and a[2] gives 192. Values beyond the outer
  // anchors are held at 0 and 255.
  if (x < a[1]) {
    const int c = static_cast<int>((x - a[0]) / (a[1] - a[0]) * 64 + 0.5f);
    return static_cast<uint8_t>(std::min(64, std::max(0, c)));
  }
  if (x < a[2]) {
    const int part = static_cast<int>((x - a[1]) / (a[2] - a[1]) * 128 + 0.5f);
    return static_cast<uint8_t>(std::min(192, 64 + std::max(0, part)));
  }
  const int part = static_cast<int>((x - a[2]) / (a[3] - a[2]) * 63 + 0.5f);
  return static_cast<uint8_t>(std::min(255, 192 + std::max(0, part)));
}

// Codes the matrix in two levels. One minimum and range cover all elements and carry the 16-bit
// anchors; each column has four anchors, and its elements become bytes placed between them. Both
// arrays are laid out column by column, the order in which Write emits them.
void OurCompressedMatrix::Compress(const kaldi::MatrixBase<double>& m) {
  rows_ = m.NumRows();
  cols_ = m.NumCols();
  anchors_.assign(4 * static_cast<size_t>(cols_), 0);
  codes_.assign(static_cast<size_t>(rows_) * cols_, 0);
  if (rows_ == 0 || cols_ == 0) {
    min_ = range_ = 0;
    return;
  }
  double lo = m(0, 0), hi = m(0, 0);
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < cols_; ++c) {
      lo = std::min(lo, m(r, c));
      hi = std::max(hi, m(r, c));
    }
  const float minF = static_cast<float>(lo), maxF = static_cast<float>(hi);
  // Widens the range a little on both sides. This keeps the largest code some 65 steps below
  // 65535, so anchorCodes has room to add one without wrapping.
  float margin = static_cast<float>((std::fabs(minF) + std::fabs(maxF)) * 0.001);
  // A matrix of zeros would give an empty range; the margin of 1 makes it -1 to 1.
  if (margin == 0) margin = 1.0f;
  min_ = minF - margin;
  range_ = (maxF + margin) - min_;
  // The negated test also catches NaN. ValueToCode16 divides by this range.
  if (!(range_ > 0)) range_ = 1e-05f;
  std::vector<float> column(rows_);
  for (int c = 0; c < cols_; ++c) {
    for (int r = 0; r < rows_; ++r) column[r] = static_cast<float>(m(r, c));
    // Only the copy is sorted, since the bytes below must follow the original row order.
    std::vector<float> sorted = column;
    std::sort(sorted.begin(), sorted.end());
    uint16_t* codes = &anchors_[4 * static_cast<size_t>(c)];
    anchorCodes(sorted, min_, range_, codes);
    float values[4];
    // The bytes are placed between the decoded anchors and not the exact quartiles, because the
    // decoded ones are what CopyToMat will have.
    for (int k = 0; k < 4; ++k) values[k] = CodeToValue16(min_, range_, codes[k]);
    for (int r = 0; r < rows_; ++r) codes_[static_cast<size_t>(c) * rows_ + r] = ValueToByte(values, column[r]);
  }
}

void OurCompressedMatrix::CopyToMat(kaldi::Matrix<double>* out) const {
  out->Resize(rows_, cols_);
  for (int c = 0; c < cols_; ++c) {
    float values[4];
    for (int k = 0; k < 4; ++k) values[k] = CodeToValue16(min_, range_, anchors_[4 * static_cast<size_t>(c) + k]);
    for (int r = 0; r < rows_; ++r) (*out)(r, c) = ByteToValue(values, codes_[static_cast<size_t>(c) * rows_ + r]);
  }
}

void OurCompressedMatrix::Write(std::ostream& os) const {
  std::vector<uint8_t> bytes;
  // The size is 16 + cols * (rows + 8) bytes: header, the anchors of all columns, then all element
  // bytes. A 3 x 2 matrix takes 38.
  bytes.reserve(kHeaderBytes + anchors_.size() * 2 + codes_.size());
  putFloat(bytes, min_);
  putFloat(bytes, range_);
  putU32(bytes, static_cast<uint32_t>(rows_));
  putU32(bytes, static_cast<uint32_t>(cols_));
  for (uint16_t a : anchors_) {
    bytes.push_back(static_cast<uint8_t>(a));
    bytes.push_back(static_cast<uint8_t>(a >> 8));
  }
  bytes.insert(bytes.end(), codes_.begin(), codes_.end());
  os.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!os) fail("Write", __LINE__, "Error writing compressed matrix to stream.");
}

void OurCompressedMatrix::WriteEmpty(std::ostream& os) {
  // Read takes sixteen zero bytes as zero rows and zero columns and expects no data after them.
  const char zeros[kHeaderBytes] = {};
  os.write(zeros, sizeof zeros);
  if (!os) fail("Write", __LINE__, "Error writing compressed matrix to stream.");
}

void OurCompressedMatrix::Read(std::istream& is) {
  uint8_t header[kHeaderBytes];
  is.read(reinterpret_cast<char*>(header), sizeof header);
  if (!is) fail("Read", __LINE__, "Failed to read header");
  const float min = getFloat(header), range = getFloat(header + 4);
  const int32_t rows = static_cast<int32_t>(getU32(header + 8));
  const int32_t cols = static_cast<int32_t>(getU32(header + 12));
  if (rows < 0 || cols < 0) fail("Read", __LINE__, "Bad compressed matrix dimensions.");
  // Both sides are below 2^31, so the product fits in 64 bits and can be compared with the limit
  // before the buffer is allocated.
  const uint64_t dataBytes = static_cast<uint64_t>(cols) * (static_cast<uint64_t>(rows) + kColumnHeaderBytes);
  if (dataBytes >= kMaxDataBytes) fail("Read", __LINE__, "Failed to read data.");
  std::vector<uint8_t> data(dataBytes);
  if (cols != 0) {
    is.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(dataBytes));
    if (!is) fail("Read", __LINE__, "Failed to read data.");
  }
  // Assigned only after both reads have succeeded, so a failed read leaves the matrix as it was.
  min_ = min;
  range_ = range;
  rows_ = rows;
  cols_ = cols;
  anchors_.resize(4 * static_cast<size_t>(cols));
  for (size_t i = 0; i < anchors_.size(); ++i) anchors_[i] = static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
  // The element bytes start after the anchors of all columns.
  codes_.assign(data.begin() + kColumnHeaderBytes * cols, data.end());
}

}  // namespace ravix
