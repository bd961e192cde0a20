// Fixed-point affine arithmetic y = W x + b. One class is both the quantised
// weight store of a layer and the quantised copy of an input batch: rows of
// quantised elements (16-bit: int16 inputs and weights; 8-bit: unsigned
// 8-bit inputs, signed 8-bit weights), each row with the scale and centre it
// was quantised with (quantised = (real - centre) x scale) and a correction
// (weights: the centred row sum; inputs: the plain row sum), from which the
// integer products are turned back into floats.
//
// Rows are padded with zeros to whole vector registers (8 elements of 16
// bits, 16 of 8 bits) in one 16-byte aligned block. With per-row
// quantisation on both sides, 16-bit operands are bounded by
// floor(sqrt(2^31 / cols)) so that a row's products fit in int32.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <type_traits>

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "kaldi/nnet-simd/simd-levels.h"
#include "ravix_export.h"

namespace kaldi {

// The int32 products of a batch: rows x (cols rounded up to 4), aligned.
class RAVIX_API ProductMatrix {
 public:
  void Resize(int32_t rows, int32_t cols);
  int32_t NumRows() const { return rows_; }
  int32_t NumCols() const { return cols_; }
  int32_t *RowData(int32_t r) { return data_.get() + static_cast<size_t>(r) * stride_; }
  const int32_t *RowData(int32_t r) const { return data_.get() + static_cast<size_t>(r) * stride_; }

 private:
  struct Free {
    void operator()(int32_t *p) const;
  };
  std::unique_ptr<int32_t[], Free> data_;
  int32_t rows_ = 0, cols_ = 0, stride_ = 0;
};

template <class InputT, class WeightT, class AccT>
class RAVIX_API AffineTransformer {
  static_assert(sizeof(InputT) == sizeof(WeightT), "inputs and weights share one element width");

 public:
  using InputMatrixT = AffineTransformer;
  using WeightMatrixT = AffineTransformer;
  using ResultMatrixT = ProductMatrix;
  static constexpr bool kWide = sizeof(WeightT) == 2;
  static constexpr int32_t kPadding = kWide ? 8 : 16;

  AffineTransformer() = default;
  AffineTransformer(const AffineTransformer &) = delete;
  AffineTransformer &operator=(const AffineTransformer &) = delete;

  // Frees old data, sizes the per-row vectors, zeroes the element block.
  void Allocate(int32_t rows, int32_t cols);
  // The weight store of W (rows x cols) and bias b.
  void InitFromFloat(const MatrixBase<float> &W, const VectorBase<float> &b, bool per_row);
  // A payload in either the current ("v1") or the legacy form.
  void Read(std::istream &is, bool binary);
  // Always the current binary form.
  void Write(std::ostream &os) const;
  // Quantises an input batch of this object's shape (16-bit: centred rows
  // of the wide scheme; 8-bit: unsigned rows).
  void QuantizeRows(const MatrixBase<float> &in, simd::Level level, bool per_row);
  // out (batch x rows, sized by the caller) = this weight store applied to
  // every row of `in`; the quantised input and the products live in the
  // calling thread's scratch.
  void Propagate(const MatrixBase<float> &in, MatrixBase<float> *out, bool dynamic, simd::Level level) const;
  // Products back to floats; the two floats are the static input and
  // weight scales of the non-per-row form.
  template <simd::Level level>
  static void PostProcess(const InputMatrixT &in, const WeightMatrixT &weights, const ResultMatrixT &products,
                          const VectorBase<float> &bias, const float input_scale, const float weight_scale,
                          MatrixBase<float> *out);

  int32_t Rows() const { return rows_; }
  int32_t Cols() const { return cols_; }
  int32_t PaddedCols() const { return padded_cols_; }
  bool PerRow() const { return per_row_; }
  const Vector<float> &Scales() const { return scales_; }
  const Vector<float> &Offsets() const { return offsets_; }
  const Vector<float> &Corrections() const { return corrections_; }
  const Vector<float> &Bias() const { return bias_; }
  float OutputFactor() const { return output_factor_; }
  float FixedScale16() const { return fixed_scale16_; }
  // Element c of row r of a weight store (WeightT) or an input batch (InputT).
  int32_t WeightElement(int32_t r, int32_t c) const;
  int32_t InputElement(int32_t r, int32_t c) const;

 private:
  struct Free {
    void operator()(void *p) const;
  };
  WeightT *WeightRow(int32_t r) const;
  InputT *InputRow(int32_t r) const;
  void QuantizeWideRows(const MatrixBase<float> &in, bool per_row);
  void QuantizeWeightRows8(const MatrixBase<float> &in, bool per_row);
  void QuantizeInputRows8(const MatrixBase<float> &in, bool per_row);
  void ReadElements(std::istream &is, bool binary, int32_t disk_padded);
  void FindLargestWeight();
  void ReadLegacyBias(std::istream &is, bool binary);

  std::unique_ptr<void, Free> data_;
  int32_t rows_ = 0;
  int32_t cols_ = 0;
  int32_t padded_cols_ = 0;
  bool per_row_ = false;
  Vector<float> scales_;
  Vector<float> offsets_;
  Vector<float> corrections_;
  float fixed_scale16_ = 2000.0f;
  float output_factor_ = 0.0f;
  float fixed_scale8_ = 30.0f;
  float fixed_scale_u8_ = 255.0f;
  Vector<float> bias_;
  // The largest weight magnitude: whether a row's products fit int32.
  int64_t largest_weight_ = 0;
};

using AffineTransformer16 = AffineTransformer<int16_t, int16_t, int32_t>;
using AffineTransformer8 = AffineTransformer<uint8_t, int8_t, int32_t>;

extern template class AffineTransformer<int16_t, int16_t, int32_t>;
extern template class AffineTransformer<uint8_t, int8_t, int32_t>;

}  // namespace kaldi
