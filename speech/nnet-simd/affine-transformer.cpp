/*
 * Runs an affine layer, y = Wx + b, in integer arithmetic, with 16-bit operands or with unsigned
 * 8-bit inputs and signed 8-bit weights. The same class holds a layer's weights and a quantised
 * input batch; a stored q stands for roughly q / scale + offset, by row. Weights enter through
 * InitFromFloat or Read, both of which also record the largest stored magnitude. Propagate
 * quantises the batch into per-thread scratch, picks a summation that cannot overflow, and lets
 * PostProcess turn the sums back into floats. Row padding must stay zero, because the dot products
 * run over it.
 */
#include "kaldi/nnet-simd/affine-transformer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "kaldi/base/io-funcs.h"
#include "kaldi/base/kaldi-error.h"

namespace kaldi {
namespace {

constexpr size_t kAlignment = 16;
// Far above any real layer; a payload claiming more is damaged.
constexpr int32_t kMaxDim = 1 << 20;
constexpr int64_t kMaxElements = int64_t{1} << 24;
constexpr float kMaxWide = 32767.0f;
constexpr float kWeight8Range = 127.0f;
constexpr float kInput8Range = 129.0f;
constexpr const char *kCurrentToken = "v1";

// Rounds the size up to whole alignment units, so 20 bytes become 32 and 0 become 16. The zero
// fill is what makes row padding harmless to the dot products.
void *AlignedZeroed(size_t bytes) {
  const size_t rounded = (std::max<size_t>(bytes, 1) + kAlignment - 1) / kAlignment * kAlignment;
  void *p = ::operator new(rounded, std::align_val_t(kAlignment));
  std::fill_n(static_cast<char *>(p), rounded, 0);
  return p;
}

// Memory from the aligned operator new must go back through the aligned operator delete, so both
// deleters end here.
void AlignedFree(void *p) {
  if (p != nullptr) ::operator delete(p, std::align_val_t(kAlignment));
}

// Expects n >= 0 and to > 0: 17 rounded to 16 gives (17 + 15) / 16 * 16 = 32.
int32_t RoundUp(int32_t n, int32_t to) { return (n + to - 1) / to * to; }

// Rounded half to even (the portable rounding) and saturated. Adding and
// taking away 1.5 x 2^23 rounds a float of magnitude below 2^22 to an
// integer in the default rounding mode, half to even, without a library
// call (IEEE arithmetic keeps the two steps from being folded); values are
// clamped into range first.
constexpr float kRoundingShift = 12582912.0f;

template <class T>
T Saturate(float v) {
  constexpr float lo = static_cast<float>(std::numeric_limits<T>::min());
  constexpr float hi = static_cast<float>(std::numeric_limits<T>::max());
  // NaN fails both comparisons below and would reach the integer cast, which is undefined for it.
  // For uint8_t, -3 becomes 0, 300 becomes 255, and 2.5 becomes 2.
  if (v != v) return 0;  // NaN
  v = v < lo ? lo : v;
  v = v > hi ? hi : v;
  const float shifted = v + kRoundingShift;
  return static_cast<T>(shifted - kRoundingShift);
}

struct RowStats {
  float max;
  float min;
  float sum;
};

// Needs n >= 1, because the first element seeds both extremes.
RowStats StatsOf(const float *row, int32_t n) {
  RowStats s{row[0], row[0], 0.0f};
  for (int32_t k = 0; k < n; ++k) {
    s.max = std::max(s.max, row[k]);
    s.min = std::min(s.min, row[k]);
  }
  for (int32_t k = 0; k < n; ++k) s.sum += row[k];
  return s;
}

float LargestDistance(const RowStats &s, float centre) {
  return std::max(std::fabs(s.max - centre), std::fabs(s.min - centre));
}

// Skips whitespace first. The character is consumed even when it is the wrong one, so the stream
// is not restored on error.
void ConsumeChar(std::istream &is, char expected) {
  is >> std::ws;
  const int got = is.get();
  if (got != expected) {
    const std::string read = got == std::char_traits<char>::eof() ? std::string("EOF") : std::string(1, char(got));
    KALDI_ERR << "ConsumeChar expected to read: " << expected << ", but " << read << " was read instead.";
  }
}

// True (and consumed) when the stream continues with the token "v1";
// otherwise the stream is where it was.
bool ConsumeCurrentToken(std::istream &is, bool binary) {
  if (!binary) is >> std::ws;
  const std::streampos start = is.tellg();
  // Kaldi writes a space after a token, so the three bytes are the token and its terminator, in
  // text and in binary.
  char head[3] = {};
  is.read(head, 3);
  if (is.gcount() == 3 && head[0] == 'v' && head[1] == '1' && std::isspace(static_cast<unsigned char>(head[2])))
    return true;
  // A short read sets eof and fail bits, which would block the seek. The stream has to be
  // seekable, or every older payload ends in the error below.
  is.clear();
  is.seekg(start);
  if (is.fail()) KALDI_ERR << "AffineTransformer::Read: cannot rewind the stream";
  return false;
}

// Runs before Allocate, so a damaged header cannot trigger a huge allocation. The product is taken
// in 64 bits over the larger of disk and memory padding: 4096 x 4096 is exactly 2^24 and passes,
// while 4096 x 4097 pads to 4112 columns and is refused.
void CheckShape(int32_t rows, int32_t cols, int32_t disk_padded) {
  if (rows <= 0 || cols <= 0 || rows > kMaxDim || cols > kMaxDim || disk_padded < cols || disk_padded > kMaxDim ||
      static_cast<int64_t>(rows) * std::max(disk_padded, RoundUp(cols, 16)) > kMaxElements)
    KALDI_ERR << "AffineTransformer::Read: bad shape " << rows << " x " << cols << " (padded " << disk_padded << ")";
}

// The plain reduction, which compilers recognise as a widening dot
// product and turn into vector multiply-adds.
template <class X, class W>
int32_t NarrowDot(const X *x, const W *w, int32_t n) {
  int32_t sum = 0;
  for (int32_t k = 0; k < n; ++k) sum += static_cast<int32_t>(x[k]) * static_cast<int32_t>(w[k]);
  return sum;
}

// Four input rows (`stride` apart) against one weight row: each weight
// load serves four products, in four sums the vectoriser keeps apart.
template <class X, class W>
void NarrowDot4(const X *x, size_t stride, const W *w, int32_t n, int32_t *sums) {
  const X *x0 = x, *x1 = x + stride, *x2 = x + 2 * stride, *x3 = x + 3 * stride;
  int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t wk = w[k];
    s0 += static_cast<int32_t>(x0[k]) * wk;
    s1 += static_cast<int32_t>(x1[k]) * wk;
    s2 += static_cast<int32_t>(x2[k]) * wk;
    s3 += static_cast<int32_t>(x3[k]) * wk;
  }
  sums[0] = s0;
  sums[1] = s1;
  sums[2] = s2;
  sums[3] = s3;
}

constexpr int32_t kRowBlock = 4;

// Column j of the products: weight row `wj` against every input row, four
// at a time while four are left.
template <class X, class W>
void NarrowColumn(const X *x, int32_t batch, const W *wj, int32_t padded, int32_t j, ProductMatrix *products) {
  const size_t stride = static_cast<size_t>(padded);
  int32_t i = 0;
  // A batch of 6 takes rows 0 to 3 as one block and leaves rows 4 and 5 to the loop below. Entries
  // are assigned, not added to, so a reused product matrix needs no clearing.
  for (; i + kRowBlock <= batch; i += kRowBlock) {
    int32_t sums[kRowBlock];
    NarrowDot4(x + i * stride, stride, wj, padded, sums);
    for (int32_t r = 0; r < kRowBlock; ++r) products->RowData(i + r)[j] = sums[r];
  }
  for (; i < batch; ++i) products->RowData(i)[j] = NarrowDot(x + i * stride, wj, padded);
}

// Products of a batch weight row by weight row: each weight row is read
// once per batch and meets every input row while in cache (taken input row
// by input row, the whole store passed through the cache once per row).
template <class X, class W>
void NarrowBatchProducts(const X *x, int32_t batch, const W *w, int32_t rows, int32_t padded,
                         ProductMatrix *products) {
  for (int32_t j = 0; j < rows; ++j) NarrowColumn(x, batch, w + static_cast<size_t>(j) * padded, padded, j, products);
}

// 8-bit operands widened to 16 bits, exactly (0..255 and -128..127): the
// widening reduction of two 16-bit operands is the one vector multiply-add
// every target has, where mixed unsigned and signed bytes take unpacking
// and shifts for every product. Inputs are widened once per batch, each
// weight row once per batch, before it meets every input row.
template <class X, class W>
void WidenedBatchProducts(const X *x, int32_t batch, const W *w, int32_t rows, int32_t padded,
                          std::vector<int16_t> *scratch, ProductMatrix *products) {
  const size_t inputs = static_cast<size_t>(batch) * padded;
  // One buffer holds the widened batch followed by room for one weight row: 2 rows padded to 16
  // need 32 + 16 = 48 values. The pointers are taken after the resize, which may move the data.
  scratch->resize(inputs + static_cast<size_t>(padded));
  int16_t *wide_x = scratch->data();
  int16_t *wide_w = wide_x + inputs;
  for (size_t k = 0; k < inputs; ++k) wide_x[k] = static_cast<int16_t>(x[k]);
  for (int32_t j = 0; j < rows; ++j) {
    const W *wj = w + static_cast<size_t>(j) * padded;
    for (int32_t k = 0; k < padded; ++k) wide_w[k] = static_cast<int16_t>(wj[k]);
    NarrowColumn(wide_x, batch, wide_w, padded, j, products);
  }
}

// Used when int32 could overflow. The total is clamped before the cast, so an oversized result
// sticks at the int32 limit instead of wrapping.
template <class X, class W>
int32_t WideDot(const X *x, const W *w, int32_t n) {
  int64_t sum = 0;
  for (int32_t k = 0; k < n; ++k) sum += int64_t{x[k]} * int64_t{w[k]};
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(sum, std::numeric_limits<int32_t>::min()),
                                                std::numeric_limits<int32_t>::max()));
}

// Reads as int32 and checks the range first, so a value too large for T raises an error rather
// than being cut down.
template <class T>
T ReadElementText(std::istream &is) {
  int32_t v = 0;
  ReadBasicType(is, false, &v);
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
    KALDI_ERR << "AffineTransformer::Read: element " << v << " out of range";
  return static_cast<T>(v);
}

// Low byte first, whatever the host's byte order: FE FF gives 0xFFFE, which is -2 as int16_t.
// One-byte types return before the second byte is touched.
template <class T>
T ReadElementBinary(const unsigned char *bytes) {
  if (sizeof(T) == 1) return static_cast<T>(bytes[0]);
  return static_cast<T>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

void ReadExactly(std::istream &is, unsigned char *buffer, size_t bytes) {
  is.read(reinterpret_cast<char *>(buffer), static_cast<std::streamsize>(bytes));
  if (static_cast<size_t>(is.gcount()) != bytes) KALDI_ERR << "AffineTransformer::Read: encountered end of stream.";
}

// The calling thread's quantised input batches and product matrices, one
// per batch shape, so that a propagation allocates only for a new shape.
template <class Transformer>
class AffineTransformerScratch {
 public:
  // One instance per thread and transformer type, so concurrent Propagate calls do not share
  // buffers. A returned buffer is overwritten by the thread's next request for the same shape.
  static AffineTransformerScratch &Get() {
    thread_local AffineTransformerScratch scratch;
    return scratch;
  }

  Transformer &Input(int32_t rows, int32_t cols) {
    // Different shapes can share a key: for 16-bit data, 1 x 65537 and 2 x 1 both give 131073. The
    // row and column test below therefore decides whether the slot fits, and rebuilds it if not.
    const int64_t key = (Transformer::kWide ? 1 : 2) * int64_t{cols} + 65536 * int64_t{rows};
    std::unique_ptr<Transformer> &slot = inputs_[key];
    if (!slot || slot->Rows() != rows || slot->Cols() != cols) {
      slot = std::make_unique<Transformer>();
      slot->Allocate(rows, cols);
    }
    return *slot;
  }

  // 16-bit copies of 8-bit operands.
  std::vector<int16_t> &Widened() { return widened_; }

  ProductMatrix &Products(int32_t rows, int32_t cols) {
    const int64_t key = int64_t{cols} + 65536 * int64_t{rows};
    ProductMatrix &slot = products_[key];
    // A matrix of the right shape is returned with its old contents.
    if (slot.NumRows() != rows || slot.NumCols() != cols) slot.Resize(rows, cols);
    return slot;
  }

 private:
  std::unordered_map<int64_t, std::unique_ptr<Transformer>> inputs_;
  std::unordered_map<int64_t, ProductMatrix> products_;
  std::vector<int16_t> widened_;
};

template <class InputT, class WeightT>
const char *TypeNames() {
  return sizeof(WeightT) == 2 ? "int16_t, int16_t, int32_t" : "uint8_t, int8_t, int32_t";
}

}  // namespace

void ProductMatrix::Free::operator()(int32_t *p) const { AlignedFree(p); }

// Discards the old contents. The stride is at least 4 and a multiple of 4, so 5 columns occupy 8.
// The new block is obtained before the old one is released, so a failed allocation leaves the
// matrix unchanged.
void ProductMatrix::Resize(int32_t rows, int32_t cols) {
  const int32_t stride = RoundUp(std::max(cols, 1), 4);
  data_.reset(static_cast<int32_t *>(AlignedZeroed(sizeof(int32_t) * static_cast<size_t>(rows) * stride)));
  rows_ = rows;
  cols_ = cols;
  stride_ = stride;
}

template <class I, class W, class A>
void AffineTransformer<I, W, A>::Free::operator()(void *p) const {
  AlignedFree(p);
}

template <class I, class W, class A>
void AffineTransformer<I, W, A>::Allocate(int32_t rows, int32_t cols) {
  // Frees the old elements before requesting the new block, so the two are not held at once. The
  // per-row vectors are resized to match and come back zeroed, as Kaldi's Resize does by default;
  // Read relies on that for the offsets.
  data_.reset();
  scales_.Resize(rows);
  offsets_.Resize(rows);
  corrections_.Resize(rows);
  padded_cols_ = RoundUp(cols, kPadding);
  data_.reset(AlignedZeroed(sizeof(W) * static_cast<size_t>(rows) * padded_cols_));
  rows_ = rows;
  cols_ = cols;
}

template <class I, class W, class A>
W *AffineTransformer<I, W, A>::WeightRow(int32_t r) const {
  return static_cast<W *>(data_.get()) + static_cast<size_t>(r) * padded_cols_;
}

template <class I, class W, class A>
I *AffineTransformer<I, W, A>::InputRow(int32_t r) const {
  return static_cast<I *>(data_.get()) + static_cast<size_t>(r) * padded_cols_;
}

template <class I, class W, class A>
int32_t AffineTransformer<I, W, A>::WeightElement(int32_t r, int32_t c) const {
  return WeightRow(r)[c];
}

template <class I, class W, class A>
int32_t AffineTransformer<I, W, A>::InputElement(int32_t r, int32_t c) const {
  return InputRow(r)[c];
}

template <class I, class W, class A>
void AffineTransformer<I, W, A>::QuantizeWideRows(const MatrixBase<float> &in, bool per_row) {
  per_row_ = per_row;
  // Two rows whose values stay within this bound have a dot product of at most about 2^31. With
  // 512 columns, 2^31 / 512 = 4194304 and the bound is 2048.
  const float bound = std::floor(std::sqrt(2147483648.0f / static_cast<float>(cols_)));
  for (int32_t r = 0; r < rows_; ++r) {
    const float *row = in.RowData(r);
    const RowStats stats = StatsOf(row, cols_);
    float centre = 0.0f, scale = fixed_scale16_;
    if (per_row) {
      centre = (stats.max + stats.min) / 2;
      // A constant row quantises to zeros and its offset carries the value; the scale only has to
      // be nonzero, as PostProcess divides by it.
      scale = stats.max == stats.min ? bound : bound / LargestDistance(stats, centre);
    }
    scales_(r) = scale;
    offsets_(r) = centre;
    // The plain row sum, which is the form PostProcess needs for inputs. InitFromFloat subtracts
    // the offset share afterwards when the rows are weights.
    corrections_(r) = stats.sum;
    W *q = WeightRow(r);
    for (int32_t k = 0; k < cols_; ++k) q[k] = Saturate<W>((row[k] - centre) * scale);
  }
}

template <class I, class W, class A>
void AffineTransformer<I, W, A>::QuantizeWeightRows8(const MatrixBase<float> &in, bool per_row) {
  per_row_ = per_row;
  for (int32_t r = 0; r < rows_; ++r) {
    const float *row = in.RowData(r);
    const RowStats stats = StatsOf(row, cols_);
    float centre = 0.0f, scale = fixed_scale8_;
    if (per_row) {
      centre = (stats.max + stats.min) / 2;
      // Centres the row and spreads it over -127..127. The row (1, 2, 5) has centre 3 and scale
      // 127 / 2 = 63.5, giving -127, -64 and 127.
      scale = stats.max == stats.min ? kWeight8Range : kWeight8Range / LargestDistance(stats, centre);
    }
    scales_(r) = scale;
    offsets_(r) = centre;
    // Sum of the centred weights, here 8 - 3 * 3 = -1 for that row. PostProcess multiplies it by
    // the input offset.
    corrections_(r) = stats.sum - centre * static_cast<float>(cols_);
    W *q = WeightRow(r);
    for (int32_t k = 0; k < cols_; ++k) q[k] = Saturate<W>((row[k] - centre) * scale);
  }
}

template <class I, class W, class A>
void AffineTransformer<I, W, A>::QuantizeInputRows8(const MatrixBase<float> &in, bool per_row) {
  per_row_ = per_row;
  for (int32_t r = 0; r < rows_; ++r) {
    const float *row = in.RowData(r);
    const RowStats stats = StatsOf(row, cols_);
    float offset = 0.0f, scale = fixed_scale_u8_;
    if (per_row) {
      scale = stats.max == stats.min ? kInput8Range : kInput8Range / (stats.max - stats.min);
      // The half-step shift places each code in the middle of its interval. For a row from 0 to
      // 129 the scale is 1 and the offset 0.5, so 0 gives code 0 and 129 gives 128; larger codes
      // are not reached in this mode.
      offset = stats.min + 1.0f / (2.0f * scale);
    }
    scales_(r) = scale;
    offsets_(r) = offset;
    corrections_(r) = stats.sum;
    I *q = InputRow(r);
    // Only the real columns are written. A reused buffer keeps the zero padding from its
    // allocation, because its shape is unchanged.
    for (int32_t k = 0; k < cols_; ++k) q[k] = Saturate<I>((row[k] - offset) * scale);
  }
}

// Fills an already allocated store. The shape must match exactly, since the row loops read and
// write by the store's own dimensions. The SIMD level is not used.
template <class I, class W, class A>
void AffineTransformer<I, W, A>::QuantizeRows(const MatrixBase<float> &in, simd::Level, bool per_row) {
  if (in.NumRows() != rows_ || in.NumCols() != cols_)
    KALDI_ERR << "AffineTransformer::QuantizeRows: " << in.NumRows() << " x " << in.NumCols() << " rows for a "
              << rows_ << " x " << cols_ << " store";
  if (kWide)
    QuantizeWideRows(in, per_row);
  else
    QuantizeInputRows8(in, per_row);
}

template <class I, class W, class A>
void AffineTransformer<I, W, A>::InitFromFloat(const MatrixBase<float> &w, const VectorBase<float> &b, bool per_row) {
  if (b.Dim() != w.NumRows())
    KALDI_ERR << "AffineTransformer::InitFromFloat: " << b.Dim() << " biases for " << w.NumRows() << " rows";
  // The static scales keep their defaults: zeroed, a static 8-bit layer
  // would quantise every weight to 0.
  output_factor_ = 0.0f;
  Allocate(w.NumRows(), w.NumCols());
  if (kWide) {
    float largest = 0.0f;
    for (int32_t r = 0; r < w.NumRows(); ++r)
      for (int32_t c = 0; c < w.NumCols(); ++c) largest = std::max(largest, std::fabs(w(r, c)));
    for (int32_t r = 0; r < b.Dim(); ++r) largest = std::max(largest, std::fabs(b(r)));
    // One scale for the whole layer, set by the largest weight or bias: 0.5 gives 32767 / 0.5 =
    // 65534. An all-zero layer gets 1 to avoid dividing by zero. It takes effect only when per_row
    // is false.
    fixed_scale16_ = largest > 0.0f ? kMaxWide / largest : 1.0f;
    QuantizeWideRows(w, per_row);
    // Turns the row sums into sums of centred weights, which the 8-bit quantiser already stores.
    for (int32_t r = 0; r < rows_; ++r) corrections_(r) -= offsets_(r) * static_cast<float>(cols_);
  } else {
    QuantizeWeightRows8(w, per_row);
  }
  bias_.Resize(b.Dim());
  bias_.CopyFromVec(b);
  FindLargestWeight();
}

// Has to follow each change of the stored weights, because Propagate bases its overflow decision
// on this value; one that is too small would admit sums that overflow. Widening first lets -32768
// count as 32768.
template <class I, class W, class A>
void AffineTransformer<I, W, A>::FindLargestWeight() {
  largest_weight_ = 0;
  for (int32_t r = 0; r < rows_; ++r)
    for (int32_t c = 0; c < cols_; ++c)
      largest_weight_ = std::max<int64_t>(largest_weight_, std::abs(static_cast<int32_t>(WeightRow(r)[c])));
}

// Text holds only the real columns between brackets, so disk_padded matters to binary data alone.
// Allocate must have run, as it fixes the row layout and zeroes the padding.
template <class I, class W, class A>
void AffineTransformer<I, W, A>::ReadElements(std::istream &is, bool binary, int32_t disk_padded) {
  if (!binary) {
    ConsumeChar(is, '[');
    for (int32_t r = 0; r < rows_; ++r)
      for (int32_t c = 0; c < cols_; ++c) WeightRow(r)[c] = ReadElementText<W>(is);
    ConsumeChar(is, ']');
    return;
  }
  // Rows are copied one by one so that a different padding on disk lands
  // in this store's padding; padding beyond `cols` reads as zero.
  std::vector<unsigned char> row(sizeof(W) * static_cast<size_t>(disk_padded));
  for (int32_t r = 0; r < rows_; ++r) {
    ReadExactly(is, row.data(), row.size());
    for (int32_t c = 0; c < cols_; ++c) WeightRow(r)[c] = ReadElementBinary<W>(&row[sizeof(W) * c]);
  }
}

// Older payloads store biases as raw 32-bit integers, low byte first, in units of the summed
// products. output_factor_ must already be set, since it turns them into floats here.
template <class I, class W, class A>
void AffineTransformer<I, W, A>::ReadLegacyBias(std::istream &is, bool binary) {
  bias_.Resize(rows_);
  if (binary) {
    unsigned char bytes[4];
    for (int32_t r = 0; r < rows_; ++r) {
      ReadExactly(is, bytes, 4);
      const uint32_t bits = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                            uint32_t{bytes[3]} << 24;
      bias_(r) = static_cast<float>(static_cast<int32_t>(bits)) * output_factor_;
    }
    return;
  }
  ConsumeChar(is, '[');
  for (int32_t r = 0; r < rows_; ++r) {
    int32_t v = 0;
    ReadBasicType(is, false, &v);
    bias_(r) = static_cast<float>(v) * output_factor_;
  }
  ConsumeChar(is, ']');
}

template <class I, class W, class A>
void AffineTransformer<I, W, A>::Read(std::istream &is, bool binary) {
  const bool current = ConsumeCurrentToken(is, binary);
  // The header goes into locals, so a failure before Allocate leaves the layer as it was. A later
  // failure can leave it partly filled.
  Vector<float> scales, offsets, corrections;
  float f1 = 0.0f, f2 = 0.0f;
  if (current) {
    scales.Read(is, binary);
    offsets.Read(is, binary);
    corrections.Read(is, binary);
  } else {
    ReadBasicType(is, binary, &f1);
    ReadBasicType(is, binary, &f2);
  }
  int32_t rows = 0, cols = 0, disk_padded = 0;
  ReadBasicType(is, binary, &rows);
  ReadBasicType(is, binary, &cols);
  ReadBasicType(is, binary, &disk_padded);
  CheckShape(rows, cols, disk_padded);
  if (!current) {
    int32_t ignored = 0;
    // Two further integers belong to the older layout. They are read only to bring the stream to
    // the elements.
    ReadBasicType(is, binary, &ignored);
    ReadBasicType(is, binary, &ignored);
  } else if (scales.Dim() != rows || offsets.Dim() != rows || corrections.Dim() != rows) {
    KALDI_ERR << "AffineTransformer::Read: per-row vectors of " << scales.Dim() << ", " << offsets.Dim() << ", "
              << corrections.Dim() << " for " << rows << " rows";
  }
  Allocate(rows, cols);
  // A current payload is treated as per-row even if it came from a layer with one scale: equal
  // scales and zero offsets go through the same formula.
  per_row_ = current;
  output_factor_ = current ? 0.0f : f2;
  if (current) {
    scales_.CopyFromVec(scales);
    offsets_.CopyFromVec(offsets);
    corrections_.CopyFromVec(corrections);
  } else {
    // f1 * f2 is the size of one weight step, so with f1 = 1024 and f2 = 2^-20 the scale is 1024.
    // The offsets stay at the zeros left by Allocate.
    scales_.Set(1.0f / (f1 * f2));
  }
  ReadElements(is, binary, disk_padded);
  FindLargestWeight();
  if (current) {
    bias_.Read(is, binary);
    if (bias_.Dim() != rows) KALDI_ERR << "AffineTransformer::Read: " << bias_.Dim() << " biases for " << rows << " rows";
    return;
  }
  // The older layout has no corrections, so they are rebuilt as the sum of dequantised weights in
  // each row. This needs the scales and elements to be in place.
  for (int32_t r = 0; r < rows_; ++r) {
    float sum = 0.0f;
    for (int32_t c = 0; c < cols_; ++c) sum += static_cast<float>(WeightRow(r)[c]) / scales_(r);
    corrections_(r) = sum;
  }
  ReadLegacyBias(is, binary);
}

// Writes binary in the layout Read takes after the v1 token. Mode, shared scales and output factor
// are not stored; the per-row scales, offsets and corrections carry what Read needs.
template <class I, class W, class A>
void AffineTransformer<I, W, A>::Write(std::ostream &os) const {
  WriteToken(os, true, kCurrentToken);
  scales_.Write(os, true);
  offsets_.Write(os, true);
  corrections_.Write(os, true);
  WriteBasicType<int32_t>(os, true, rows_);
  WriteBasicType<int32_t>(os, true, cols_);
  WriteBasicType<int32_t>(os, true, padded_cols_);
  std::vector<char> row(sizeof(W) * static_cast<size_t>(padded_cols_));
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < padded_cols_; ++c) {
      // Low byte first, to match ReadElementBinary: -2 becomes FE FF in 16 bits and FE in 8.
      // Padding is written too, and the stored padded width tells the reader how much to skip.
      const auto bits = static_cast<uint16_t>(WeightRow(r)[c]);
      row[sizeof(W) * c] = static_cast<char>(bits & 0xFF);
      if (sizeof(W) == 2) row[sizeof(W) * c + 1] = static_cast<char>(bits >> 8);
    }
    os.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
  bias_.Write(os, true);
  // Stream failure persists across writes, so one test at the end covers the whole payload.
  if (os.fail()) KALDI_ERR << "AffineTransformer::Write: write failure";
}

template <class I, class W, class A>
template <simd::Level level>
void AffineTransformer<I, W, A>::PostProcess(const InputMatrixT &in, const WeightMatrixT &weights,
                                             const ResultMatrixT &products, const VectorBase<float> &bias,
                                             const float input_scale, const float weight_scale,
                                             MatrixBase<float> *out) {
  // Only simd::NONE computes here; the other levels throw, after Propagate has already formed the
  // products.
  if (level != simd::NONE)
    throw std::runtime_error(std::string("void AffineTransformer<") + TypeNames<I, W>() +
                             ">::PostProcess<simd::" + simd::LevelName(level) +
                             ">(const InputMatrixT&, const WeightMatrixT&, const ResultMatrixT&, const "
                             "VectorBase<float>&, const float, const float, MatrixBase<float>*) is unimplemented.");
  const bool per_row = in.per_row_ || weights.per_row_;
  // A nonzero output_factor_ marks a layer read from the older layout and replaces the factor
  // derived from the two scales.
  const float factor = weights.output_factor_ != 0.0f ? weights.output_factor_ : 1.0f / (weight_scale * input_scale);
  for (int32_t i = 0; i < in.rows_; ++i) {
    const float sx = in.scales_(i), cx = in.offsets_(i), cxx = in.corrections_(i);
    const int32_t *acc = products.RowData(i);
    float *y = out->RowData(i);
    for (int32_t j = 0; j < weights.rows_; ++j) {
      const float sw = weights.scales_(j), cw = weights.offsets_(j), cww = weights.corrections_(j);
      const float product = static_cast<float>(acc[j]);
      // Expands (qx/sx + cx) * (qw/sw + cw) over a row. The input correction keeps its offset and
      // the weight correction does not, so cx * cw is counted once. For x = (1, 1, 3) and w = (2,
      // 6, 6) the offsets are 2 and 4, the centred product is 2, and 2 + 5 * 4 + 2 * 2 = 26, the
      // exact dot product.
      if (per_row)
        y[j] = product / (sx * sw) + cxx * cw + cx * cww + bias(j);
      else
        y[j] = product * factor + (weights.output_factor_ == 0.0f ? cx * cww : 0.0f) + bias(j);
    }
  }
}

template <class I, class W, class A>
void AffineTransformer<I, W, A>::Propagate(const MatrixBase<float> &in, MatrixBase<float> *out, bool dynamic,
                                           simd::Level level) const {
  if (in.NumCols() != cols_ || out->NumRows() != in.NumRows() || out->NumCols() != rows_)
    KALDI_ERR << "AffineTransformer::Propagate: " << in.NumRows() << " x " << in.NumCols() << " in, "
              << out->NumRows() << " x " << out->NumCols() << " out for a " << rows_ << " x " << cols_ << " layer";
  // An empty batch has no row 0, which the pointer and scale lookups below rely on.
  if (in.NumRows() == 0) return;
  auto &scratch = AffineTransformerScratch<AffineTransformer>::Get();
  AffineTransformer &quantised = scratch.Input(in.NumRows(), cols_);
  // dynamic selects a scale and offset for each input row; otherwise the batch uses the fixed
  // scale and zero offsets.
  quantised.QuantizeRows(in, level, dynamic);
  ProductMatrix &products = scratch.Products(in.NumRows(), rows_);
  // int32 sums suffice when the largest input and weight magnitudes
  // guarantee it (per-row 16-bit inputs are at most floor(sqrt(2^31 /
  // cols))); otherwise the sums are taken wide and saturated.
  const int64_t largest_input =
      kWide ? (dynamic ? static_cast<int64_t>(std::floor(std::sqrt(2147483648.0f / static_cast<float>(cols_)))) : 32768)
            : 255;
  // Padding columns are zero on both sides.
  const bool narrow_sums = largest_input * largest_weight_ * cols_ <= int64_t{std::numeric_limits<int32_t>::max()};
  const I *x = quantised.InputRow(0);
  const W *w = WeightRow(0);
  const int32_t batch = in.NumRows();
  if (!narrow_sums) {
    for (int32_t i = 0; i < batch; ++i)
      for (int32_t j = 0; j < rows_; ++j) products.RowData(i)[j] = WideDot(quantised.InputRow(i), WeightRow(j), padded_cols_);
  } else if (kWide) {
    NarrowBatchProducts(x, batch, w, rows_, padded_cols_, &products);
  } else {
    WidenedBatchProducts(x, batch, w, rows_, padded_cols_, &scratch.Widened(), &products);
  }
  // Row 0 can speak for the batch because the shared scale is the same in each row; with per-row
  // scales PostProcess reads them row by row instead.
  const float input_scale = quantised.scales_(0);
  const float weight_scale = kWide ? scales_(0) : fixed_scale8_;
  switch (level) {
    case simd::NONE: return PostProcess<simd::NONE>(quantised, *this, products, bias_, input_scale, weight_scale, out);
    case simd::NEON: return PostProcess<simd::NEON>(quantised, *this, products, bias_, input_scale, weight_scale, out);
    case simd::SSE: return PostProcess<simd::SSE>(quantised, *this, products, bias_, input_scale, weight_scale, out);
    case simd::AVX2: return PostProcess<simd::AVX2>(quantised, *this, products, bias_, input_scale, weight_scale, out);
    case simd::AVX512bw:
      return PostProcess<simd::AVX512bw>(quantised, *this, products, bias_, input_scale, weight_scale, out);
    case simd::AVX512f:
      return PostProcess<simd::AVX512f>(quantised, *this, products, bias_, input_scale, weight_scale, out);
  }
  // Reached when the level matches none of the cases above.
  throw std::runtime_error("AffineTransformer::Propagate: unknown SIMD level " + std::to_string(int(level)));
}

// The member templates are defined in this source file, so other files can link only against the
// type combinations instantiated here.
template class AffineTransformer<int16_t, int16_t, int32_t>;
template class AffineTransformer<uint8_t, int8_t, int32_t>;

}  // namespace kaldi
