// The engine's own nnet1 layers: quantised affine transforms (16-bit or
// 8-bit, static or per-row dynamic input quantisation) and the SIMD
// sigmoid and softmax. A binary payload is the transformer's; a text
// payload is the float matrix and bias, quantised on reading, and the only
// form from which a layer can be written as text or back-propagated.
#pragma once

#include <memory>

#include "kaldi/nnet-simd/affine-transformer.h"
#include "kaldi/nnet/nnet-component.h"
#include "ravix_export.h"

namespace kaldi {

template <class Transformer, bool Dynamic>
class RAVIX_API QuantizedAffineTransformT : public Component {
 public:
  QuantizedAffineTransformT(int32_t input_dim, int32_t output_dim) : Component(input_dim, output_dim) {}
  ComponentType GetType() const override;
  bool IsUpdatable() const override { return false; }
  // Null until a payload was read.
  const Transformer *GetTransformer() const { return transformer_.get(); }

 protected:
  void PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const override;
  void BackpropagateFnc(const MatrixBase<float> &in, const MatrixBase<float> &out, const MatrixBase<float> &out_diff,
                        MatrixBase<float> *in_diff) const override;
  void ReadData(std::istream &is, bool binary) override;
  void WriteData(std::ostream &os, bool binary) const override;

 private:
  std::unique_ptr<Transformer> transformer_;
  Matrix<float> linearity_;
  Vector<float> bias_;
  bool has_float_transform_ = false;
};

using FastAffineTransform = QuantizedAffineTransformT<AffineTransformer16, false>;
using FasterAffineTransform = QuantizedAffineTransformT<AffineTransformer8, false>;
using DynamicQuantInt16AffineTransform = QuantizedAffineTransformT<AffineTransformer16, true>;
using DynamicQuantInt8AffineTransform = QuantizedAffineTransformT<AffineTransformer8, true>;

extern template class QuantizedAffineTransformT<AffineTransformer16, false>;
extern template class QuantizedAffineTransformT<AffineTransformer8, false>;
extern template class QuantizedAffineTransformT<AffineTransformer16, true>;
extern template class QuantizedAffineTransformT<AffineTransformer8, true>;

// Sigmoid and softmax in four lanes on NEON; the toolkit's on the portable
// path. No payload.
class RAVIX_API SimdSigmoid : public Component {
 public:
  SimdSigmoid(int32_t input_dim, int32_t output_dim) : Component(input_dim, output_dim) {}
  ComponentType GetType() const override { return kFastSigmoid; }

 protected:
  void PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const override;
  void BackpropagateFnc(const MatrixBase<float> &in, const MatrixBase<float> &out, const MatrixBase<float> &out_diff,
                        MatrixBase<float> *in_diff) const override;
};

class RAVIX_API SimdSoftmax : public Component {
 public:
  SimdSoftmax(int32_t input_dim, int32_t output_dim) : Component(input_dim, output_dim) {}
  ComponentType GetType() const override { return kFastSoftmax; }

 protected:
  void PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const override;
  void BackpropagateFnc(const MatrixBase<float> &in, const MatrixBase<float> &out, const MatrixBase<float> &out_diff,
                        MatrixBase<float> *in_diff) const override;
};

// Installs the six layers' factories in the network reader, once; every
// reader of engine networks calls it first.
RAVIX_API void RegisterEngineComponents();

}  // namespace kaldi
