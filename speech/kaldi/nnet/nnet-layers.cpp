/*
 * Forward and backward passes of the neural network layers, on matrices with one frame per row,
 * and the stream form of their parameters. A forward pass fills the output from the input; a
 * backward pass, where supported, turns the derivative at the output into the one at the input and
 * changes no parameters. Reading goes into local objects that are checked against the layer's
 * dimensions and only then swapped into the members, so a failed read leaves the old parameters in
 * place. Writing emits the fields in the order in which reading takes them.
 */
#include "kaldi/nnet/nnet-layers.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kaldi/base/io-funcs.h"
#include "kaldi/base/kaldi-error.h"

namespace kaldi {
namespace {

// Each output element depends on the input element at the same place alone, so in and out may be
// the same matrix, as in Rbm::PropagateFnc. The loop bounds come from in, so out must be at least
// as large.
template <class Fn>
void Map(const MatrixBase<float> &in, MatrixBase<float> *out, Fn fn) {
  for (int32_t r = 0; r < in.NumRows(); ++r)
    for (int32_t c = 0; c < in.NumCols(); ++c) (*out)(r, c) = fn(in(r, c));
}

void CheckVectorDim(const VectorBase<float> &v, int32_t dim, const char *what) {
  // The exception leaves the calling ReadData before it swaps anything into its members.
  if (v.Dim() != dim) KALDI_ERR << what << " of dimension " << v.Dim() << " in a layer of dimension " << dim;
}

// For very negative x the exponential overflows to infinity and the quotient becomes 0, the right
// limit; x = 0 gives 0.5.
float SigmoidOf(float x) { return 1.0f / (1.0f + std::exp(-x)); }

Rbm::NodeType ReadNodeType(std::istream &is, bool binary) {
  std::string type;
  ReadToken(is, binary, &type);
  if (type == "bern") return Rbm::kBernoulli;
  if (type == "gauss") return Rbm::kGaussian;
  KALDI_ERR << "Wrong RBM unit type " << type;
}

// Must give the same two words that ReadNodeType accepts, or a written RBM could not be read back.
const char *NodeTypeName(Rbm::NodeType type) { return type == Rbm::kBernoulli ? "bern" : "gauss"; }

}  // namespace

// The weights have one row per output and one column per input: 3 inputs and 2 outputs make a 2x3
// matrix.
AffineTransform::AffineTransform(int32_t input_dim, int32_t output_dim)
    : Component(input_dim, output_dim), linearity_(output_dim, input_dim), bias_(output_dim) {}

void AffineTransform::PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const {
  for (int32_t r = 0; r < out->NumRows(); ++r) out->Row(r).CopyFromVec(bias_);
  // With frames as rows the weights are applied transposed: (frames x in) times (in x out) gives
  // frames x out. The last factor of 1 keeps the biases copied in above; 0 would discard them.
  out->AddMatMat(1.0f, in, kNoTrans, linearity_, kTrans, 1.0f);
}

void AffineTransform::BackpropagateFnc(const MatrixBase<float> &, const MatrixBase<float> &,
                                       const MatrixBase<float> &out_diff, MatrixBase<float> *in_diff) const {
  // The bias is constant and drops out of the derivative. The last factor of 0 overwrites whatever
  // in_diff held before.
  in_diff->AddMatMat(1.0f, out_diff, kNoTrans, linearity_, kNoTrans, 0.0f);
}

void AffineTransform::ReadData(std::istream &is, bool binary) {
  Matrix<float> linearity;
  Vector<float> bias;
  linearity.Read(is, binary);
  bias.Read(is, binary);
  if (linearity.NumRows() != output_dim_ || linearity.NumCols() != input_dim_)
    KALDI_ERR << "Affine transform of " << linearity.NumRows() << "x" << linearity.NumCols() << " in a layer of "
              << output_dim_ << "x" << input_dim_;
  CheckVectorDim(bias, output_dim_, "Bias");
  // Both parts have passed their checks here, so weights and bias are replaced together or not at
  // all.
  linearity_.Swap(&linearity);
  bias_.Swap(&bias);
}

void AffineTransform::WriteData(std::ostream &os, bool binary) const {
  linearity_.Write(os, binary);
  bias_.Write(os, binary);
}

SameDimComponent::SameDimComponent(int32_t input_dim, int32_t output_dim) : Component(input_dim, output_dim) {
  if (input_dim != output_dim)
    KALDI_ERR << "Layer needs equal input and output dimensions, got " << output_dim << " x " << input_dim;
}

void Softmax::PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const {
  for (int32_t r = 0; r < in.NumRows(); ++r) {
    const SubVector<float> x = in.Row(r);
    SubVector<float> y = out->Row(r);
    // Subtracting the row's maximum makes the largest exponent 0, so exp does not overflow, and
    // the shift cancels in the division. A row (1000, 1000) gives 1 and 1, a sum of 2 and outputs
    // of 0.5 each.
    const float max = x.Max();
    float sum = 0;
    for (int32_t c = 0; c < x.Dim(); ++c) sum += (y(c) = std::exp(x(c) - max));
    y.Scale(1.0f / sum);
  }
}

void Softmax::BackpropagateFnc(const MatrixBase<float> &, const MatrixBase<float> &, const MatrixBase<float> &out_diff,
                               MatrixBase<float> *in_diff) const {
  // The softmax Jacobian is not applied: out_diff is taken as the derivative before the softmax.
  // With cross-entropy that is simply output minus target.
  in_diff->CopyFromMat(out_diff);
}

void Sigmoid::PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const { Map(in, out, SigmoidOf); }

void Sigmoid::BackpropagateFnc(const MatrixBase<float> &, const MatrixBase<float> &out,
                               const MatrixBase<float> &out_diff, MatrixBase<float> *in_diff) const {
  // The slope is written in terms of the output y as y * (1 - y), so the input is not needed. At y
  // = 0.5 the derivative is scaled by 0.25; near 0 or 1 it almost vanishes.
  for (int32_t r = 0; r < out.NumRows(); ++r)
    for (int32_t c = 0; c < out.NumCols(); ++c) (*in_diff)(r, c) = out_diff(r, c) * out(r, c) * (1 - out(r, c));
}

void Tanh::PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const {
  Map(in, out, [](float x) { return std::tanh(x); });
}

void Tanh::BackpropagateFnc(const MatrixBase<float> &, const MatrixBase<float> &out, const MatrixBase<float> &out_diff,
                            MatrixBase<float> *in_diff) const {
  // As for the sigmoid, the slope comes from the output alone: 1 at y = 0, and 0.75 at y = 0.5.
  for (int32_t r = 0; r < out.NumRows(); ++r)
    for (int32_t c = 0; c < out.NumCols(); ++c)
      (*in_diff)(r, c) = out_diff(r, c) * (1 - out(r, c) * out(r, c));
}

// Nothing is dropped or scaled; the layer is the identity in both directions.
void Dropout::PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const { out->CopyFromMat(in); }

void Dropout::BackpropagateFnc(const MatrixBase<float> &, const MatrixBase<float> &, const MatrixBase<float> &out_diff,
                               MatrixBase<float> *in_diff) const {
  in_diff->CopyFromMat(out_diff);
}

// Computes the hidden units as bias plus weighted input. Bernoulli units then go through the
// sigmoid, in place, and become probabilities; Gaussian units keep the linear value. Nothing is
// sampled, and the visible bias and type play no part.
void Rbm::PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const {
  for (int32_t r = 0; r < out->NumRows(); ++r) out->Row(r).CopyFromVec(hid_bias_);
  out->AddMatMat(1.0f, in, kNoTrans, vis_hid_, kTrans, 1.0f);
  if (hid_type_ == kBernoulli) Map(*out, out, SigmoidOf);
}

void Rbm::BackpropagateFnc(const MatrixBase<float> &, const MatrixBase<float> &, const MatrixBase<float> &,
                           MatrixBase<float> *) const {
  KALDI_ERR << "Cannot backpropagate through RBM!";
}

void Rbm::ReadData(std::istream &is, bool binary) {
  // Declarators are evaluated from left to right, so the visible type is read first, as WriteData
  // writes it.
  const NodeType vis_type = ReadNodeType(is, binary), hid_type = ReadNodeType(is, binary);
  Matrix<float> vis_hid;
  Vector<float> vis_bias, hid_bias;
  vis_hid.Read(is, binary);
  vis_bias.Read(is, binary);
  hid_bias.Read(is, binary);
  if (vis_hid.NumRows() != output_dim_ || vis_hid.NumCols() != input_dim_)
    KALDI_ERR << "RBM weights of " << vis_hid.NumRows() << "x" << vis_hid.NumCols() << " in a layer of "
              << output_dim_ << "x" << input_dim_;
  CheckVectorDim(vis_bias, input_dim_, "Visible bias");
  CheckVectorDim(hid_bias, output_dim_, "Hidden bias");
  vis_type_ = vis_type;
  hid_type_ = hid_type;
  vis_hid_.Swap(&vis_hid);
  vis_bias_.Swap(&vis_bias);
  hid_bias_.Swap(&hid_bias);
}

void Rbm::WriteData(std::ostream &os, bool binary) const {
  WriteToken(os, binary, NodeTypeName(vis_type_));
  WriteToken(os, binary, NodeTypeName(hid_type_));
  vis_hid_.Write(os, binary);
  vis_bias_.Write(os, binary);
  hid_bias_.Write(os, binary);
}

void Splice::PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const {
  const int32_t rows = in.NumRows(), dim = input_dim_;
  for (int32_t r = 0; r < rows; ++r) {
    for (size_t k = 0; k < frame_offsets_.size(); ++k) {
      // Offsets that reach past either end repeat the first or last frame. With 5 rows, offset -2
      // at row 1 gives max(-1, 0) = 0, and offset 2 at row 4 gives min(6, 4) = 4.
      const int32_t src = std::min(std::max(r + frame_offsets_[k], 0), rows - 1);
      SubVector<float>(out->RowData(r) + k * dim, dim).CopyFromVec(in.Row(src));
    }
  }
}

void Splice::BackpropagateFnc(const MatrixBase<float> &, const MatrixBase<float> &, const MatrixBase<float> &out_diff,
                              MatrixBase<float> *in_diff) const {
  // The loop below adds to input rows instead of assigning them, since one frame can feed several
  // output rows and, through the clamping at the ends, several blocks of one row.
  in_diff->SetZero();
  const int32_t rows = out_diff.NumRows(), dim = input_dim_;
  for (int32_t r = 0; r < rows; ++r)
    for (size_t k = 0; k < frame_offsets_.size(); ++k) {
      const int32_t src = std::min(std::max(r + frame_offsets_[k], 0), rows - 1);
      // The cast only serves to build the view; AddVec reads from it.
      in_diff->Row(src).AddVec(1.0f, SubVector<float>(const_cast<float *>(out_diff.RowData(r)) + k * dim, dim));
    }
}

void Splice::ReadData(std::istream &is, bool binary) {
  std::vector<int32_t> offsets;
  ReadIntegerVector(is, binary, &offsets);
  // The product is taken in 64 bits so that a long offset list cannot wrap around to a matching
  // value. Three offsets on 40 inputs need an output dimension of 120.
  if (static_cast<int64_t>(offsets.size()) * input_dim_ != output_dim_)
    KALDI_ERR << "Splice of " << offsets.size() << " frames of " << input_dim_ << " does not give " << output_dim_;
  frame_offsets_.swap(offsets);
}

void Splice::WriteData(std::ostream &os, bool binary) const { WriteIntegerVector(os, binary, frame_offsets_); }

void CopyComponent::PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const {
  // Columns can be reordered, repeated or left out: stored indices 2, 0, 0 give in[2], in[0],
  // in[0].
  for (int32_t r = 0; r < in.NumRows(); ++r)
    for (int32_t c = 0; c < output_dim_; ++c) (*out)(r, c) = in(r, copy_from_indices_[c]);
}

void CopyComponent::BackpropagateFnc(const MatrixBase<float> &, const MatrixBase<float> &,
                                     const MatrixBase<float> &out_diff, MatrixBase<float> *in_diff) const {
  in_diff->SetZero();
  // An input column copied to several outputs collects the sum of their derivatives; one that is
  // not copied stays at 0.
  for (int32_t r = 0; r < out_diff.NumRows(); ++r)
    for (int32_t c = 0; c < output_dim_; ++c) (*in_diff)(r, copy_from_indices_[c]) += out_diff(r, c);
}

void CopyComponent::ReadData(std::istream &is, bool binary) {
  std::vector<int32_t> indices;
  ReadIntegerVector(is, binary, &indices);
  if (static_cast<int32_t>(indices.size()) != output_dim_)
    KALDI_ERR << "Copy of " << indices.size() << " indices in a layer of output dimension " << output_dim_;
  for (int32_t &i : indices) {
    // The stream counts from 1, memory from 0. Checking before the decrement keeps the stored
    // values in 0..input_dim_ - 1, which the propagation loops rely on.
    if (i < 1 || i > input_dim_) KALDI_ERR << "Copy index " << i << " outside 1.." << input_dim_;
    --i;
  }
  copy_from_indices_.swap(indices);
}

void CopyComponent::WriteData(std::ostream &os, bool binary) const {
  std::vector<int32_t> one_based(copy_from_indices_);
  for (int32_t &i : one_based) ++i;
  WriteIntegerVector(os, binary, one_based);
}

void AddShift::PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const {
  out->CopyFromMat(in);
  out->AddVecToRows(1.0f, shift_data_);
}

void AddShift::BackpropagateFnc(const MatrixBase<float> &, const MatrixBase<float> &,
                                const MatrixBase<float> &out_diff, MatrixBase<float> *in_diff) const {
  in_diff->CopyFromMat(out_diff);
}

void AddShift::ReadData(std::istream &is, bool binary) {
  Vector<float> shift;
  shift.Read(is, binary);
  CheckVectorDim(shift, input_dim_, "Shift");
  shift_data_.Swap(&shift);
}

void AddShift::WriteData(std::ostream &os, bool binary) const { shift_data_.Write(os, binary); }

void Rescale::PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const {
  out->CopyFromMat(in);
  out->MulColsVec(scale_data_);
}

void Rescale::BackpropagateFnc(const MatrixBase<float> &, const MatrixBase<float> &, const MatrixBase<float> &out_diff,
                               MatrixBase<float> *in_diff) const {
  in_diff->CopyFromMat(out_diff);
  // The slope of each column is its scale, so both directions use the same factors.
  in_diff->MulColsVec(scale_data_);
}

void Rescale::ReadData(std::istream &is, bool binary) {
  Vector<float> scale;
  scale.Read(is, binary);
  CheckVectorDim(scale, input_dim_, "Scale");
  scale_data_.Swap(&scale);
}

void Rescale::WriteData(std::ostream &os, bool binary) const { scale_data_.Write(os, binary); }

}  // namespace kaldi
