// Networks of the outside runtime and the contexts that run them: loading,
// the context factory by network format, forward passes, inputs and
// outputs, each runtime failure logged with the context's name and
// rethrown. The front end's MLP feature maker runs its network this way;
// the scorers add shaped inputs, composite states and the tensor bridge.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TensilRt/dnn.h"
#include "TensilRt/stacked_tensor.h"
#include "TensilRt/state.h"
#include "TensilRt/value.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "ravix_export.h"

namespace ravix {
namespace inference {

// A network read by the runtime and the format code its Read returned
// (1 ONNX, 0, 2 and 3 the runtime's own, 4 unrecognised).
struct RAVIX_API Network {
  TensilRt::kaldi::DnnRt dnnRt;
  bool contextFlag = true;
  int32_t format = TensilRt::kaldi::kFormatUnrecognised;
};

// Reads the file into the network: an unrecognised file logs "dnnRt file
// (<path>) is an unrecognized format!" at FATAL; a runtime exception logs
// "dnnRt file (<path>) could not be read: <reason>" and is rethrown.
RAVIX_API void readDnnRtFile(Network& network, const std::string& path);
RAVIX_API boost::shared_ptr<Network> loadNetwork(const std::string& path);

// The single input (output) component name; with more than one, logs at
// ERROR "Requested single input component name from network but there are
// <n> input components, using <name>".
RAVIX_API std::string getSingleInputName(const TensilRt::kaldi::DnnRt& network);
RAVIX_API std::string getSingleOutputName(const TensilRt::kaldi::DnnRt& network);

using Matrix = TensilRt::kaldi::Matrix<float>;
using Vector = TensilRt::kaldi::Vector<float>;
using Tensor3 = TensilRt::kernel::Tensor3;
using Tensor4 = TensilRt::kernel::Tensor4;
using CompositeState = TensilRt::kaldi::DnnRtMappedState<std::string>;
using PropagatePolicy = TensilRt::kaldi::PropagatePolicy;

// A named runtime context: inputs, outputs and forward passes go to the
// runtime; every runtime exception is logged as "Exception when calling
// <words>[ from <name>]: <what>" and rethrown unchanged.
class RAVIX_API Context {
 public:
  Context(std::string name, std::shared_ptr<TensilRt::kaldi::DnnContextRt> runtime);
  virtual ~Context();

  // A float vector input, as setInputAny.
  virtual void setVectorInput(const std::string& name, const std::vector<float>& values);
  // A copy of a type-erased output holding a float vector.
  virtual std::vector<float> getVectorOutput(const std::string& name);
  // One forward pass on the inputs set since the last one.
  virtual void propagate() = 0;
  virtual void propagate(PropagatePolicy policy) = 0;
  // Feeds the network's single input, runs, reads its single output.
  virtual void propagateSingle(const Matrix& input, Matrix* output) = 0;
  virtual void setState(const CompositeState& state) = 0;
  virtual void setState(CompositeState&& state) = 0;
  virtual CompositeState getState() = 0;
  virtual CompositeState takeState() { return getState(); }
  // The recurrent state back to its initial value.
  virtual void resetState() = 0;

  void setInput(const std::string& name, const Matrix& matrix);
  void setInputCopy(const std::string& name, const Matrix& matrix);
  void setInputAny(const std::string& name, std::vector<float>&& values);
  // A 32-bit integer matrix input, copied into the runtime's value holder.
  void setInputAny(const std::string& name, const TensilRt::kaldi::Matrix<int32_t>& matrix);
  // A 32-bit integer vector input, moved into the holder. Not guarded: the
  // caller logs a failure in its own words and rethrows it.
  void setInputAny(const std::string& name, TensilRt::kaldi::Vector<int32_t>&& values);
  void setInput(const std::string& name, const Tensor3& tensor);
  void setInput(const std::string& name, const Tensor4& tensor);
  // Valid until the next call on the context.
  const Matrix& getOutput(const std::string& name);
  const Tensor3& getOutputTensor3(const std::string& name);
  // A 3-D output as one row view over the whole batch: the matrix's rows are
  // every entry's rows in turn, Dim(1) rows per entry.
  const Tensor3& getOutputTensor(const std::string& name) { return getOutputTensor3(name); }
  // The type-erased output read as a rank-4 tensor.
  const Tensor4& getOutputTensor4(const std::string& name);
  // The type-erased output, which must hold a float vector.
  const Vector& getOutputVector(const std::string& name);
  Matrix takeOutput(const std::string& name);
  // Hands a matrix to an input of the given shape (outermost first, -1
  // open): one open dimension is inferred from the matrix's element count
  // (a second one is taken as 1 when the shape has three dimensions), and
  // the shape is updated in place; ranks 1 to 4.
  void setInputShaped(const std::string& name, const Matrix& matrix, std::vector<int32_t>& shape);
  // The matrix's elements, row after row, as an input of these dimensions.
  void setInput2D(const std::string& name, const Matrix& matrix, int32_t d0, int32_t d1);
  void setInput3D(const std::string& name, const Matrix& matrix, int32_t d0, int32_t d1, int32_t d2);
  void setInput4D(const std::string& name, const Matrix& matrix, int32_t d0, int32_t d1, int32_t d2, int32_t d3);
  const std::string& name() const { return mName; }

 protected:
  // Runs `call`; a std::exception is logged as "Exception when calling
  // <words> from <name>: <what>" and rethrown.
  template <typename F>
  auto wrapped(const char* words, F call) -> decltype(call());
  // The single-input run shared by both kinds.
  void runSingle(const char* words, const Matrix& input, Matrix* output);

  std::string mName;
  std::shared_ptr<TensilRt::kaldi::DnnContextRt> mRuntimeContext;

 private:
  Tensor3 heldTensor_;
};

// The runtime keeps every state itself.
class RAVIX_API TENSILContext : public Context {
 public:
  using Context::Context;
  // "TENSIL format does not support Vector type input (output)..."
  void setVectorInput(const std::string& name, const std::vector<float>& values) override;
  std::vector<float> getVectorOutput(const std::string& name) override;
  void propagate() override;
  void propagate(PropagatePolicy policy) override;
  void propagateSingle(const Matrix& input, Matrix* output) override;
  void setState(const CompositeState& state) override;
  void setState(CompositeState&& state) override;
  CompositeState getState() override;
  void resetState() override;
};

// ONNX networks with state inputs and outputs: either the runtime feeds
// each state output back into its input (a recurrent runtime context), or
// this object keeps the states as a composite state, feeds them before
// every pass and collects the outputs after it.
class RAVIX_API ONNXContext : public Context {
 public:
  ONNXContext(std::string name, std::shared_ptr<TensilRt::kaldi::DnnContextRt> runtime,
              std::vector<std::string> recurrentInputs, std::vector<std::string> recurrentOutputs,
              std::vector<std::vector<int32_t>> stateShapes, bool recurrentContext, bool initialiseStates);
  void propagate() override;
  void propagate(PropagatePolicy policy) override;
  void propagateSingle(const Matrix& input, Matrix* output) override;
  // A recurrent runtime context keeps no state to set: "Cannot set the
  // state of a recurrent context, ...".
  void setState(const CompositeState& state) override;
  void setState(CompositeState&& state) override;
  CompositeState getState() override { return mCurrentCompositeState; }
  CompositeState takeState() override { return std::move(mCurrentCompositeState); }
  void resetState() override;

  const std::vector<std::string>& recurrentInputs() const { return mRecurrentInputs; }
  const std::vector<std::string>& recurrentOutputs() const { return mRecurrentOutputs; }
  const std::vector<std::vector<int32_t>>& stateShapes() const { return mStateShapes; }
  bool isRecurrentContext() const { return mIsRecurrentContext; }

 private:
  void initialiseStates();
  void feed();
  void collect();

  std::vector<std::string> mRecurrentInputs;
  std::vector<std::string> mRecurrentOutputs;
  std::vector<std::vector<int32_t>> mStateShapes;
  bool mIsRecurrentContext;
  CompositeState mCurrentCompositeState;
  bool mInitialiseStates;
};

// One batched recurrent state (one matrix row per element) as per-element
// states of vectors, and back.
RAVIX_API std::vector<CompositeState> splitBatchStates(const CompositeState& batchState, uint32_t batchSize);
RAVIX_API CompositeState mergeBatchStates(const std::vector<const CompositeState*>& elementStates);

// The context of a network by its format: "Unknown network format" above
// 3; formats 0 and 3 refuse recurrent components ("Tensil model does not
// support/require recurrent layers mapping."); ONNX needs as many state
// outputs as state inputs.
RAVIX_API boost::shared_ptr<Context> mapRecurrentComponents(const Network& network, const std::string& name,
                                                            bool buildRecurrentContext,
                                                            const std::vector<std::string>& recurrentInputs,
                                                            const std::vector<std::string>& recurrentOutputs,
                                                            uint32_t variadicDimension, bool initialiseStates);

}  // namespace inference

// The named runtime-model wrapper other subsystems call.
using TensilRtModel = inference::Context;

// A copy of a context's output of the last pass.
RAVIX_API kaldi::Matrix<float> copyModelMatrix(inference::Context& context, const std::string& name);

namespace e2e_speakerid {

// A named output of rank 1 to 4 as a matrix: a vector as one row, a matrix
// as it is, a tensor as rows of its last dimension in storage order.
// Another rank fails with "Unhandled output dimension <rank> on output
// <name>".
RAVIX_API void readOutputMatrix(kaldi::Matrix<float>& result, inference::Context& context, const std::string& name,
                                int rank);

}  // namespace e2e_speakerid
}  // namespace ravix
