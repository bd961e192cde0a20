// The toolkit's float layers of nnet1 and their payloads:
//   affine transform  y = W x + b; payload W (out x in matrix), b (vector)
//   softmax, sigmoid, tanh, dropout (identity when decoding): no payload
//   RBM               y = sigmoid(W x + hidden bias) for Bernoulli hidden
//                     units, linear for Gaussian; payload visible and
//                     hidden unit types ("bern" / "gauss"), W (out x in),
//                     visible bias (in), hidden bias (out); decoding only
//   splice            frames at the offsets side by side, clamped at the
//                     edges; payload the offsets (integer vector)
//   copy              y_i = x_{index_i}; payload the 1-based indices
//   add-shift         y = x + shift; payload the shift vector
//   rescale           y = x .* scale; payload the scale vector
#ifndef KALDI_NNET_NNET_LAYERS_H_
#define KALDI_NNET_NNET_LAYERS_H_

#include <cstdint>
#include <vector>

#include "kaldi/matrix/kaldi-vector.h"
#include "kaldi/nnet/nnet-component.h"

namespace kaldi {

class KALDI_API AffineTransform : public Component {
 public:
  AffineTransform(int32_t input_dim, int32_t output_dim);
  ComponentType GetType() const override { return kAffineTransform; }
  bool IsUpdatable() const override { return true; }
  const Matrix<float> &GetLinearity() const { return linearity_; }
  const Vector<float> &GetBias() const { return bias_; }

 protected:
  void PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const override;
  void BackpropagateFnc(const MatrixBase<float> &in, const MatrixBase<float> &out, const MatrixBase<float> &out_diff,
                        MatrixBase<float> *in_diff) const override;
  void ReadData(std::istream &is, bool binary) override;
  void WriteData(std::ostream &os, bool binary) const override;

  Matrix<float> linearity_;
  Vector<float> bias_;
};

// Base of the layers whose output has the input's dimension.
class KALDI_API SameDimComponent : public Component {
 public:
  SameDimComponent(int32_t input_dim, int32_t output_dim);
};

class KALDI_API Softmax : public SameDimComponent {
 public:
  using SameDimComponent::SameDimComponent;
  ComponentType GetType() const override { return kSoftmax; }

 protected:
  void PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const override;
  // The derivative is taken as already with respect to the input (the
  // cross-entropy convention): in_diff = out_diff.
  void BackpropagateFnc(const MatrixBase<float> &in, const MatrixBase<float> &out, const MatrixBase<float> &out_diff,
                        MatrixBase<float> *in_diff) const override;
};

class KALDI_API Sigmoid : public SameDimComponent {
 public:
  using SameDimComponent::SameDimComponent;
  ComponentType GetType() const override { return kSigmoid; }

 protected:
  void PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const override;
  void BackpropagateFnc(const MatrixBase<float> &in, const MatrixBase<float> &out, const MatrixBase<float> &out_diff,
                        MatrixBase<float> *in_diff) const override;
};

class KALDI_API Tanh : public SameDimComponent {
 public:
  using SameDimComponent::SameDimComponent;
  ComponentType GetType() const override { return kTanh; }

 protected:
  void PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const override;
  void BackpropagateFnc(const MatrixBase<float> &in, const MatrixBase<float> &out, const MatrixBase<float> &out_diff,
                        MatrixBase<float> *in_diff) const override;
};

class KALDI_API Dropout : public SameDimComponent {
 public:
  using SameDimComponent::SameDimComponent;
  ComponentType GetType() const override { return kDropout; }

 protected:
  void PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const override;
  void BackpropagateFnc(const MatrixBase<float> &in, const MatrixBase<float> &out, const MatrixBase<float> &out_diff,
                        MatrixBase<float> *in_diff) const override;
};

class KALDI_API Rbm : public Component {
 public:
  enum NodeType { kBernoulli, kGaussian };
  Rbm(int32_t input_dim, int32_t output_dim) : Component(input_dim, output_dim) {}
  ComponentType GetType() const override { return kRbm; }

 protected:
  void PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const override;
  void BackpropagateFnc(const MatrixBase<float> &in, const MatrixBase<float> &out, const MatrixBase<float> &out_diff,
                        MatrixBase<float> *in_diff) const override;
  void ReadData(std::istream &is, bool binary) override;
  void WriteData(std::ostream &os, bool binary) const override;

  NodeType vis_type_ = kBernoulli;
  NodeType hid_type_ = kBernoulli;
  Matrix<float> vis_hid_;
  Vector<float> vis_bias_;
  Vector<float> hid_bias_;
};

class KALDI_API Splice : public Component {
 public:
  Splice(int32_t input_dim, int32_t output_dim) : Component(input_dim, output_dim) {}
  ComponentType GetType() const override { return kSplice; }

 protected:
  void PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const override;
  void BackpropagateFnc(const MatrixBase<float> &in, const MatrixBase<float> &out, const MatrixBase<float> &out_diff,
                        MatrixBase<float> *in_diff) const override;
  void ReadData(std::istream &is, bool binary) override;
  void WriteData(std::ostream &os, bool binary) const override;

  std::vector<int32_t> frame_offsets_;
};

class KALDI_API CopyComponent : public Component {
 public:
  CopyComponent(int32_t input_dim, int32_t output_dim) : Component(input_dim, output_dim) {}
  ComponentType GetType() const override { return kCopy; }

 protected:
  void PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const override;
  void BackpropagateFnc(const MatrixBase<float> &in, const MatrixBase<float> &out, const MatrixBase<float> &out_diff,
                        MatrixBase<float> *in_diff) const override;
  void ReadData(std::istream &is, bool binary) override;
  void WriteData(std::ostream &os, bool binary) const override;

  // 0-based.
  std::vector<int32_t> copy_from_indices_;
};

class KALDI_API AddShift : public SameDimComponent {
 public:
  using SameDimComponent::SameDimComponent;
  ComponentType GetType() const override { return kAddShift; }
  bool IsUpdatable() const override { return true; }

 protected:
  void PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const override;
  void BackpropagateFnc(const MatrixBase<float> &in, const MatrixBase<float> &out, const MatrixBase<float> &out_diff,
                        MatrixBase<float> *in_diff) const override;
  void ReadData(std::istream &is, bool binary) override;
  void WriteData(std::ostream &os, bool binary) const override;

  Vector<float> shift_data_;
};

class KALDI_API Rescale : public SameDimComponent {
 public:
  using SameDimComponent::SameDimComponent;
  ComponentType GetType() const override { return kRescale; }
  bool IsUpdatable() const override { return true; }

 protected:
  void PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const override;
  void BackpropagateFnc(const MatrixBase<float> &in, const MatrixBase<float> &out, const MatrixBase<float> &out_diff,
                        MatrixBase<float> *in_diff) const override;
  void ReadData(std::istream &is, bool binary) override;
  void WriteData(std::ostream &os, bool binary) const override;

  Vector<float> scale_data_;
};

}  // namespace kaldi

#endif  // KALDI_NNET_NNET_LAYERS_H_
