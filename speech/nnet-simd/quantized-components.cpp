/*
 * Implements quantised affine layers on top of a fixed-point transformer, and sigmoid and softmax
 * as plain float loops. A layer is usable once ReadData has built its transformer; from a text
 * payload it also keeps the float matrix and bias, on which text writing and backpropagation
 * depend. Propagation is const and goes through the transformer alone, at the processor's
 * preferred level. RegisterEngineComponents has to run before a network with these layers is read,
 * because it supplies the factories that create them.
 */
#include "kaldi/nnet-simd/quantized-components.h"

#include <cmath>
#include <mutex>

#include "kaldi/base/kaldi-error.h"

namespace kaldi {
namespace {

template <class Transformer, bool Dynamic>
constexpr Component::ComponentType TypeOf() {
  if (Transformer::kWide) return Dynamic ? Component::kDynamicQuantInt16AffineTransform : Component::kFastAffineTransform;
  return Dynamic ? Component::kDynamicQuantInt8AffineTransform : Component::kFasterAffineTransform;
}

template <class Layer>
std::unique_ptr<Component> Make(int32_t input_dim, int32_t output_dim) {
  return std::make_unique<Layer>(input_dim, output_dim);
}

}  // namespace

template <class T, bool D>
Component::ComponentType QuantizedAffineTransformT<T, D>::GetType() const {
  return TypeOf<T, D>();
}

template <class T, bool D>
void QuantizedAffineTransformT<T, D>::ReadData(std::istream &is, bool binary) {
  // The old transformer and the flag go before anything can throw, so a failed read leaves a layer
  // without a payload, not one that still answers with its previous weights.
  transformer_.reset();
  has_float_transform_ = false;
  auto transformer = std::make_unique<T>();
  if (binary) {
    transformer->Read(is, binary);
  } else {
    linearity_.Read(is, binary);
    bias_.Read(is, binary);
    if (linearity_.NumRows() != output_dim_ || linearity_.NumCols() != input_dim_ || bias_.Dim() != output_dim_)
      KALDI_ERR << "QuantizedAffineTransform::ReadData: a " << linearity_.NumRows() << " x " << linearity_.NumCols()
                << " matrix and " << bias_.Dim() << " biases for a " << output_dim_ << " x " << input_dim_ << " layer";
    transformer->InitFromFloat(linearity_, bias_, D);
  }
  // A binary payload carries its own dimensions, known only after Read. A 5 x 16 payload for a 5 x
  // 20 layer stops here, before it becomes the layer's transformer.
  if (transformer->Rows() != output_dim_ || transformer->Cols() != input_dim_)
    KALDI_ERR << "QuantizedAffineTransform::ReadData: a " << transformer->Rows() << " x " << transformer->Cols()
              << " payload for a " << output_dim_ << " x " << input_dim_ << " layer";
  transformer_ = std::move(transformer);
  // The flag alone says whether linearity_ and bias_ are current: a binary read after a text read
  // leaves the old matrix in place but turns its use off.
  has_float_transform_ = !binary;
}

template <class T, bool D>
void QuantizedAffineTransformT<T, D>::WriteData(std::ostream &os, bool binary) const {
  if (binary) {
    if (!transformer_) KALDI_ERR << "QuantizedAffineTransform::WriteData: no payload was read.";
    transformer_->Write(os);
    return;
  }
  if (!has_float_transform_)
    KALDI_ERR << "QuantizedAffineTransform::WriteData: Can't write text format because there is no float transform.";
  linearity_.Write(os, binary);
  bias_.Write(os, binary);
}

template <class T, bool D>
void QuantizedAffineTransformT<T, D>::PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const {
  if (!transformer_) KALDI_ERR << "QuantizedAffineTransform::PropagateFnc: no payload was read.";
  transformer_->Propagate(in, out, D, simd::CpuFeatures::Get().Preferred());
}

template <class T, bool D>
void QuantizedAffineTransformT<T, D>::BackpropagateFnc(const MatrixBase<float> &, const MatrixBase<float> &,
                                                       const MatrixBase<float> &out_diff,
                                                       MatrixBase<float> *in_diff) const {
  if (!has_float_transform_)
    KALDI_ERR << "QuantizedAffineTransform::BackpropagateFnc: Can't backpropagate because there is no float "
                 "transform.";
  // (batch x outputs) times (outputs x inputs) gives batch x inputs. The factor 0 discards what
  // in_diff held, and the gradient uses the float weights, not the quantised ones.
  in_diff->AddMatMat(1.0f, out_diff, kNoTrans, linearity_, kNoTrans, 0.0f);
}

// These match the extern declarations in the header; the members are defined only here, so a new
// kind needs a line in both places.
template class QuantizedAffineTransformT<AffineTransformer16, false>;
template class QuantizedAffineTransformT<AffineTransformer8, false>;
template class QuantizedAffineTransformT<AffineTransformer16, true>;
template class QuantizedAffineTransformT<AffineTransformer8, true>;

void SimdSigmoid::PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const {
  for (MatrixIndexT r = 0; r < in.NumRows(); ++r)
    for (MatrixIndexT c = 0; c < in.NumCols(); ++c) (*out)(r, c) = 1.0f / (1.0f + std::exp(-in(r, c)));
}

void SimdSigmoid::BackpropagateFnc(const MatrixBase<float> &, const MatrixBase<float> &out,
                                   const MatrixBase<float> &out_diff, MatrixBase<float> *in_diff) const {
  // The slope is y(1 - y), taken from the output, so the input is not needed: y = 0.5 passes on a
  // quarter of out_diff.
  for (MatrixIndexT r = 0; r < out.NumRows(); ++r)
    for (MatrixIndexT c = 0; c < out.NumCols(); ++c)
      (*in_diff)(r, c) = out_diff(r, c) * out(r, c) * (1.0f - out(r, c));
}

void SimdSoftmax::PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const {
  for (MatrixIndexT r = 0; r < in.NumRows(); ++r) {
    const float *x = in.RowData(r);
    float *y = out->RowData(r);
    // Subtracting the largest value makes the greatest exponent 0, so std::exp cannot overflow and
    // the sum is at least 1: {1000, 1000} becomes {1, 1}, then {0.5, 0.5}.
    float largest = x[0];
    for (MatrixIndexT c = 1; c < in.NumCols(); ++c) largest = std::max(largest, x[c]);
    float sum = 0.0f;
    for (MatrixIndexT c = 0; c < in.NumCols(); ++c) sum += (y[c] = std::exp(x[c] - largest));
    const float inverse = 1.0f / sum;
    for (MatrixIndexT c = 0; c < in.NumCols(); ++c) y[c] *= inverse;
  }
}

// No softmax derivative is applied, so out_diff must already be the gradient at the softmax's
// input, as output minus target is for cross-entropy.
void SimdSoftmax::BackpropagateFnc(const MatrixBase<float> &, const MatrixBase<float> &,
                                   const MatrixBase<float> &out_diff, MatrixBase<float> *in_diff) const {
  in_diff->CopyFromMat(out_diff);
}

void RegisterEngineComponents() {
  static std::once_flag once;
  std::call_once(once, [] {
    Component::RegisterType(Component::kFastAffineTransform, Make<FastAffineTransform>);
    Component::RegisterType(Component::kFasterAffineTransform, Make<FasterAffineTransform>);
    Component::RegisterType(Component::kDynamicQuantInt16AffineTransform, Make<DynamicQuantInt16AffineTransform>);
    Component::RegisterType(Component::kDynamicQuantInt8AffineTransform, Make<DynamicQuantInt8AffineTransform>);
    Component::RegisterType(Component::kFastSigmoid, Make<SimdSigmoid>);
    Component::RegisterType(Component::kFastSoftmax, Make<SimdSoftmax>);
  });
}

}  // namespace kaldi
