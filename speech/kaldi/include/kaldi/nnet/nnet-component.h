// nnet1 network layers: the Component base, the marker table that names
// layer types in network files, and the registry of layer factories.
//
// A layer in a file is its marker token, its output and input dimensions
// (integers) and its payload. Markers are lower case ("<affinetransform>");
// the table knows every marker a network file may hold, including the
// engine's own quantised and SIMD layers, whose factories the engine
// registers. A known marker without a factory fails with "Missing type: ".
#ifndef KALDI_NNET_NNET_COMPONENT_H_
#define KALDI_NNET_NNET_COMPONENT_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "kaldi/matrix/kaldi-matrix.h"

namespace kaldi {

class KALDI_API Component {
 public:
  // Type codes; the high byte is the family.
  enum ComponentType : int32_t {
    kUnknown = 0x0,
    kUpdatableComponent = 0x0100,
    kAffineTransform = 0x0101,
    kFastAffineTransform = 0x0181,
    kFasterAffineTransform = 0x0182,
    kDynamicQuantInt16AffineTransform = 0x0183,
    kDynamicQuantInt8AffineTransform = 0x0184,
    kActivationFunction = 0x0200,
    kSoftmax = 0x0201,
    kSigmoid = 0x0202,
    kTanh = 0x0203,
    kDropout = 0x0204,
    kFastSigmoid = 0x0301,
    kFastSoftmax = 0x0302,
    kFastTanh = 0x0303,
    kTranform = 0x0400,
    kRbm = 0x0401,
    kSplice = 0x0402,
    kCopy = 0x0403,
    kAddShift = 0x0406,
    kRescale = 0x0407,
  };

  Component(int32_t input_dim, int32_t output_dim) : input_dim_(input_dim), output_dim_(output_dim) {}
  virtual ~Component();

  // Virtual operations in this order after the destructor.
  virtual ComponentType GetType() const = 0;
  virtual bool IsUpdatable() const { return false; }

  int32_t InputDim() const { return input_dim_; }
  int32_t OutputDim() const { return output_dim_; }

  // out (resized to rows x OutputDim()) = the layer applied to every row of
  // `in`; `in` must have InputDim() columns, else "Nonmatching dims,
  // component:" input dim " data:" columns.
  void Propagate(const MatrixBase<float> &in, Matrix<float> *out) const;
  // in_diff (resized like `in`) from the derivative at the output.
  void Backpropagate(const MatrixBase<float> &in, const MatrixBase<float> &out, const MatrixBase<float> &out_diff,
                     Matrix<float> *in_diff) const;

  // Reads one layer (marker, dims, payload); null at the end of the stream.
  static std::unique_ptr<Component> Read(std::istream &is, bool binary);
  void Write(std::ostream &os, bool binary) const;

  // The marker table, searched in order; kUnknown / nullptr when absent.
  static ComponentType MarkerToType(const std::string &marker);
  static const char *TypeToMarker(ComponentType type);

  using Factory = std::unique_ptr<Component> (*)(int32_t input_dim, int32_t output_dim);
  // Installs the factory of a type of the table (the engine's own layers);
  // the toolkit's float layers are installed from the start.
  static void RegisterType(ComponentType type, Factory factory);

 protected:
  virtual void PropagateFnc(const MatrixBase<float> &in, MatrixBase<float> *out) const = 0;
  virtual void BackpropagateFnc(const MatrixBase<float> &in, const MatrixBase<float> &out,
                                const MatrixBase<float> &out_diff, MatrixBase<float> *in_diff) const = 0;
  virtual void ReadData(std::istream &is, bool binary) {}
  virtual void WriteData(std::ostream &os, bool binary) const {}

  int32_t input_dim_;
  int32_t output_dim_;
};

}  // namespace kaldi

#endif  // KALDI_NNET_NNET_COMPONENT_H_
