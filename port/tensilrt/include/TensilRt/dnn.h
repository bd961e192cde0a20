#pragma once
// TensilRt: a network runtime that reads a network file and evaluates it.
//
// Format codes returned by DnnRt::Read:
//   1  ONNX model (protobuf ModelProto) - the only format this runtime runs;
//   0, 2, 3  the runtime's other formats: not taken by this build;
//   4  unrecognised input.
// A file that is recognised as ONNX but cannot be run (unknown operator,
// undefined tensor, parameter of the wrong size, external data) throws
// std::runtime_error with the reason.
//
// ONNX operators evaluated (float tensors up to any rank, numpy
// broadcasting where ONNX has it): Identity, Relu, Sigmoid, Tanh, Exp, Neg,
// Add, Sub, Mul, Div, MatMul (second operand of rank 2), Gemm, Softmax,
// LogSoftmax, Concat, Flatten, Reshape, Constant, ArgMax (int64 result).
//
// Shapes: -1 marks a dimension the file leaves free.
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TensilRt/matrix.h"
#include "TensilRt/stacked_tensor.h"
#include "TensilRt/state.h"
#include "TensilRt/value.h"

namespace TensilRt {
namespace onnxrt {
class Graph;
class Runner;
}  // namespace onnxrt

namespace api {

// Training set-up of a network (DnnRt::CreateBackPropGraph).
struct LossGradConfig {
  enum LossKind : int32_t { kSoftmaxCrossEntropyLossGrad = 1 };
  int32_t lossKind = kSoftmaxCrossEntropyLossGrad;
  // "labels" -> the input of target probabilities (added when the network
  // lacks it), "scores" -> the output of logits the loss reads.
  std::map<std::string, std::string> names;
  // Inputs that get no gradient output.
  std::set<std::string> frozen;
};

}  // namespace api

namespace kaldi {

constexpr int32_t kFormatOnnx = 1;
constexpr int32_t kFormatUnrecognised = 4;

class DnnContextRt;

class TENSILRT_EXPORT DnnRt {
 public:
  DnnRt();
  ~DnnRt();
  DnnRt(const DnnRt&) = delete;
  DnnRt& operator=(const DnnRt&) = delete;

  int32_t Read(const std::string& path);
  int32_t Read(std::istream& stream, bool binary);

  std::set<std::string> GetInputNames() const;
  std::set<std::string> GetOutputNames() const;
  // Throws std::runtime_error unless there is exactly one.
  std::string GetSingleInputName() const;
  std::string GetSingleOutputName() const;

  // Throw std::out_of_range for a name the network does not have.
  std::vector<int32_t> InputShape(const std::string& name) const;
  std::vector<int32_t> OutputShape(const std::string& name) const;
  // The last dimension (-1 when free, 0 for a rank-0 tensor).
  int32_t InputDim(const std::string& name) const;
  int32_t OutputDim(const std::string& name) const;

  // Extends the network for training with the mean softmax cross-entropy of
  // the "scores" output against the "labels" input: after Propagate, output
  // N + "_grad" holds the loss's gradient with respect to each float input
  // N that is neither the labels nor frozen. Gradients flow through every
  // listed operator but Constant and ArgMax. Throws std::invalid_argument
  // for an unknown loss kind or a missing name.
  void CreateBackPropGraph(const api::LossGradConfig& config);

  // A new running instance, independent of earlier ones. `flag` is unused.
  std::shared_ptr<DnnContextRt> BuildNewContext(bool flag = false) const;

 private:
  std::shared_ptr<const onnxrt::Graph> graph_;
};

enum class PropagatePolicy { kDefault };

class TENSILRT_EXPORT DnnContextRt {
 public:
  explicit DnnContextRt(std::shared_ptr<const onnxrt::Graph> graph);
  virtual ~DnnContextRt();

  virtual void Propagate();
  virtual void Propagate(PropagatePolicy policy);
  // Values of the recurrent inputs (see BuildRecurrentContext), by input name.
  virtual DnnRtMappedState<std::string> GetState() const;
  virtual void SetState(const DnnRtMappedState<std::string>& state);
  virtual void SetState(DnnRtMappedState<std::string>&& state);
  // Recurrent inputs back to zeros.
  virtual void ResetState();
  // Vector<float>, Vector<int32_t>, Matrix<float>, Matrix<int32_t>, Tensor3
  // or Tensor4.
  virtual void SetInput(const std::string& name, const api::Value& value);
  // Vector<float> (rank 1), Matrix<float> (rank 2), Tensor3, Tensor4, or
  // Vector<int64_t> / Matrix<int64_t> for integer outputs.
  virtual api::Value GetOutput(const std::string& name) const;
  virtual void SetInput(const std::string& name, const Matrix<float>& matrix);
  virtual void GetOutput(const std::string& name, kernel::Tensor3* tensor) const;
  // Rows of all but the last dimension; valid until the next call.
  virtual const Matrix<float>& GetOutputMatrix(const std::string& name);
  virtual Matrix<float> TakeOutput(const std::string& name);
  virtual std::string GetSingleInputName() const;
  virtual std::string GetSingleOutputName() const;

  template <class T>
  const T& getOutputAs(const std::string& name) {
    held_ = GetOutput(name);
    return held_.As<T>();
  }

  // After every propagation, each output is copied into the inputs it maps to.
  void SetRecurrence(const std::multimap<std::string, std::string>& outputToInput);

 private:
  void zeroInput(const std::string& name);

  std::shared_ptr<const onnxrt::Graph> graph_;
  std::unique_ptr<onnxrt::Runner> runner_;
  std::multimap<std::string, std::string> recurrence_;
  Matrix<float> lastMatrix_;
  api::Value held_;
};

// Makes `context` recurrent: after every propagation each mapped output is
// copied into its input (output name -> input name). Returns the same
// context; its current inputs are kept.
TENSILRT_EXPORT std::shared_ptr<DnnContextRt> BuildRecurrentContext(
    const std::shared_ptr<DnnContextRt>& context, const std::multimap<std::string, std::string>& outputToInput);

}  // namespace kaldi
}  // namespace TensilRt
