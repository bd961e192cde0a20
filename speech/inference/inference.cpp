/*
 * Runs neural networks through the TensilRt runtime and copies matrices, vectors and tensors in
 * and out of them. A network is read from disk, then mapRecurrentComponents picks the context by
 * its format: TENSILContext leaves recurrent state inside the runtime, while ONNXContext either
 * keeps it in mCurrentCompositeState or has the runtime loop outputs back to inputs. A caller sets
 * inputs, propagates and then reads outputs. In the ONNX context that keeps its own state,
 * propagation is bracketed by feed and collect, which carry the state from one call to the next.
 * Batch states can be split into one state per element and merged back into matrices.
 */
#include "ravix/inference/inference.h"

#include <boost/make_shared.hpp>
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace inference {
namespace {

// Highest format number mapRecurrentComponents accepts. Formats 0, 2 and 3 become a TENSILContext
// there, which leaves 1 as the ONNX case.
constexpr int32_t kFormatLastKnown = 3;

// The runtime names the one component; of several it refuses to choose, so
// the first by name is taken and said.
template <typename Single>
std::string SingleName(const std::set<std::string>& names, Single single, const char* what) {
  // With no name or just one, the runtime is asked, so an empty set ends in whatever the runtime
  // does for a network without such a component.
  if (names.size() < 2) return single();
  // The set is ordered, so the choice is the lexicographically smallest name and is the same on
  // each run: of "b" and "a", "a" is used.
  const std::string name = *names.begin();
  util::logMessage(util::LOG_ERROR, std::string("Requested single ") + what +
                                        " component name from network but there are " + std::to_string(names.size()) +
                                        " " + what + " components, using " + name);
  return name;
}

}  // namespace

// Reads into the network object in place. A failed read is logged with its path and rethrown, and
// network.format then keeps its earlier value because the assignment is not reached.
void readDnnRtFile(Network& network, const std::string& path) {
  try {
    network.format = network.dnnRt.Read(path);
  } catch (const std::exception& e) {
    util::logMessage(util::LOG_FATAL, "dnnRt file (" + path + ") could not be read: " + e.what());
    throw;
  }
  if (network.format == TensilRt::kaldi::kFormatUnrecognised) {
    util::logMessage(util::LOG_FATAL, "dnnRt file (" + path + ") is an unrecognized format!");
  }
}

// When reading throws, the half-filled network is released with its shared pointer and the caller
// gets the exception rather than a null pointer.
boost::shared_ptr<Network> loadNetwork(const std::string& path) {
  auto network = boost::make_shared<Network>();
  readDnnRtFile(*network, path);
  return network;
}

std::string getSingleInputName(const TensilRt::kaldi::DnnRt& network) {
  return SingleName(network.GetInputNames(), [&network] { return network.GetSingleInputName(); }, "input");
}

std::string getSingleOutputName(const TensilRt::kaldi::DnnRt& network) {
  return SingleName(network.GetOutputNames(), [&network] { return network.GetSingleOutputName(); }, "output");
}

Context::Context(std::string name, std::shared_ptr<TensilRt::kaldi::DnnContextRt> runtime)
    : mName(std::move(name)), mRuntimeContext(std::move(runtime)) {}

Context::~Context() = default;

// Runs the call and adds a log line, with the context's name if it has one, to a std::exception
// before rethrowing it. The trailing decltype keeps a reference result a reference, so the output
// getters hand out the runtime's object without copying it; their lambdas must spell out the
// reference return type for the same reason. Exceptions not derived from std::exception pass
// through unlogged.
template <typename F>
auto Context::wrapped(const char* words, F call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& e) {
    util::logMessage(util::LOG_ERROR, std::string("Exception when calling ") + words +
                                          (mName.empty() ? std::string() : " from " + mName) + ": " + e.what());
    throw;
  }
}

// The copy is needed because setInputAny consumes the vector it is given, while this caller keeps
// its values.
void Context::setVectorInput(const std::string& name, const std::vector<float>& values) {
  std::vector<float> copy(values);
  setInputAny(name, std::move(copy));
}

// Returns its own copy of the Dim() values, so the result stays valid whatever the context does
// next.
std::vector<float> Context::getVectorOutput(const std::string& name) {
  const Vector& output = getOutputVector(name);
  return std::vector<float>(output.Data(), output.Data() + output.Dim());
}

void Context::setInput(const std::string& name, const Matrix& matrix) {
  wrapped("TensilRt SetInput", [&] { mRuntimeContext->SetInput(name, matrix); });
}

// The runtime copies the values into its own input tensor: the caller's
// matrix is free again once this returns, with no copy of our own between.
void Context::setInputCopy(const std::string& name, const Matrix& matrix) { setInput(name, matrix); }

// Leaves the caller's vector empty. It is cleared before the runtime is called, so the values are
// gone even if SetInput throws.
void Context::setInputAny(const std::string& name, std::vector<float>&& values) {
  Vector vector(static_cast<int>(values.size()));
  std::copy(values.begin(), values.end(), vector.Data());
  values.clear();
  const auto value = TensilRt::api::Value::Of(std::move(vector));
  wrapped("TensilRt SetInput", [&] { mRuntimeContext->SetInput(name, value); });
}

// The conversion to a runtime value sits inside the wrapped call, so a failure there is logged
// like a failure of SetInput itself.
void Context::setInputAny(const std::string& name, const TensilRt::kaldi::Matrix<int32_t>& matrix) {
  wrapped("TensilRt SetInput", [&] {
    const auto value = TensilRt::api::Value::Of(matrix);
    mRuntimeContext->SetInput(name, value);
  });
}

void Context::setInputAny(const std::string& name, TensilRt::kaldi::Vector<int32_t>&& values) {
  const auto value = TensilRt::api::Value::Of(std::move(values));
  mRuntimeContext->SetInput(name, value);
}

void Context::setInput(const std::string& name, const Tensor3& tensor) {
  const auto value = TensilRt::api::Value::Of(tensor);
  wrapped("TensilRt SetInput", [&] { mRuntimeContext->SetInput(name, value); });
}

void Context::setInput(const std::string& name, const Tensor4& tensor) {
  const auto value = TensilRt::api::Value::Of(tensor);
  wrapped("TensilRt SetInput", [&] { mRuntimeContext->SetInput(name, value); });
}

// Gives a reference, not a copy. A caller that needs the values past later calls on this context
// should copy them, as copyModelMatrix does.
const Matrix& Context::getOutput(const std::string& name) {
  return wrapped("TensilRt GetOutput", [&]() -> const Matrix& { return mRuntimeContext->GetOutputMatrix(name); });
}

// The output is read into the member heldTensor_ and a reference to that member is returned. The
// next call, for whatever name, overwrites it, so two rank 3 outputs cannot be held by reference
// at once.
const Tensor3& Context::getOutputTensor3(const std::string& name) {
  return wrapped("TensilRt GetOutput", [&]() -> const Tensor3& {
    mRuntimeContext->GetOutput(name, &heldTensor_);
    return heldTensor_;
  });
}

const Tensor4& Context::getOutputTensor4(const std::string& name) {
  return wrapped("TensilRt GetOutput", [&]() -> const Tensor4& { return mRuntimeContext->getOutputAs<Tensor4>(name); });
}

const Vector& Context::getOutputVector(const std::string& name) {
  return wrapped("TensilRt GetOutput", [&]() -> const Vector& { return mRuntimeContext->getOutputAs<Vector>(name); });
}

Matrix Context::takeOutput(const std::string& name) {
  return wrapped("TensilRt TakeOutput", [&] { return mRuntimeContext->TakeOutput(name); });
}

// Sets the sole input, propagates and copies the sole output as one wrapped step, so a failure in
// any of the three is logged under the given words. The output is assigned last and stays
// untouched if an earlier step throws. The component names come straight from the runtime, without
// the first-by-name fallback of getSingleInputName and getSingleOutputName. The output pointer
// must not be null.
void Context::runSingle(const char* words, const Matrix& input, Matrix* output) {
  wrapped(words, [&] {
    const Matrix copy(input);
    mRuntimeContext->SetInput(mRuntimeContext->GetSingleInputName(), copy);
    mRuntimeContext->Propagate();
    *output = mRuntimeContext->GetOutputMatrix(mRuntimeContext->GetSingleOutputName());
  });
}

// Sends a matrix as an input of rank 1 to 4. A -1 in the shape marks an open dimension, which is
// worked out from the element count and written back to the caller's vector. For a 6x4 matrix and
// shape {2, -1, 4}, n is 24 and known is 8, so the shape becomes {2, 3, 4}.
void Context::setInputShaped(const std::string& name, const Matrix& matrix, std::vector<int32_t>& shape) {
  // Widened before multiplying, so a large matrix cannot overflow 32 bits.
  const int64_t n = static_cast<int64_t>(matrix.NumRows()) * matrix.NumCols();
  int64_t known = 1;
  int32_t open = -1;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] != -1) {
      known *= shape[i];
      continue;
    }
    // The first -1 stays open; in rank 3 a later one becomes 1, which leaves the known product
    // unchanged. A 10x8 matrix with {-1, -1, 8} therefore ends as {10, 1, 8}. In other ranks a
    // second -1 is ambiguous and throws.
    if (open < 0) {
      open = static_cast<int32_t>(i);
    } else if (shape.size() == 3) {
      shape[i] = 1;
    } else {
      throw std::runtime_error("Unable to set input \"" + name +
                               "\" with a matrix as the required input shape has multiple-variadic dimensions. We can "
                               "only infer at most 1 variadic dimension or the rank must be 3, in which case we will "
                               "assume the second dimension to be 1");
    }
  }
  // A shape without an open dimension skips this step, and its element count is not compared with
  // the matrix here.
  if (open >= 0) {
    // A fixed dimension of 0 makes known 0. The guard avoids dividing by zero and gives q = 0,
    // which is refused below, as is an empty matrix.
    const int64_t q = known != 0 ? n / known : 0;
    const int64_t r = known != 0 ? n % known : n;
    if (q == 0) {
      throw std::runtime_error("Input \"" + name + "\"'s shape size of " + std::to_string(known) +
                               " is larger than the provided  matrix size of " + std::to_string(n));
    }
    // The elements must fill the open dimension exactly: 10 elements over a known product of 4
    // give q = 2 with 2 left over, and this throws instead of dropping them.
    if (r != 0) {
      throw std::runtime_error("Unable to infer the variadic dimension for \"" + name + "\" at index " +
                               std::to_string(open) + ". The provided matrix size " + std::to_string(n) +
                               " is not evenly divisible by the product of the input's non-variadic dimensions " +
                               std::to_string(known));
    }
    shape[static_cast<size_t>(open)] = static_cast<int32_t>(q);
  }
  switch (shape.size()) {
    case 1:
      wrapped("TensilRt SetInput",
              [&] { mRuntimeContext->SetInput(name, TensilRt::api::Value::Of(Vector::FromMatrix(Matrix(matrix)))); });
      return;
    case 2:
      setInput2D(name, matrix, shape[0], shape[1]);
      return;
    case 3:
      setInput3D(name, matrix, shape[0], shape[1], shape[2]);
      return;
    case 4:
      setInput4D(name, matrix, shape[0], shape[1], shape[2], shape[3]);
      return;
    default:
      throw std::runtime_error(
          "Ravix's current SetInput (with matrix) API call does not support an input rank > 4, but was called with an "
          "input rank of " +
          std::to_string(shape.size()));
  }
}

// The runtime's reshaping reads a copy of the matrix, rows contiguous, as
// the given dimensions (and refuses other strides or element counts).
void Context::setInput2D(const std::string& name, const Matrix& matrix, int32_t d0, int32_t d1) {
  // Flattens the copy and cuts it anew into d0 rows of d1, so a 2x6 matrix can be sent as 3x4 with
  // its elements in the same row-by-row order.
  wrapped("TensilRt SetInput", [&] {
    const Matrix copy(matrix);
    mRuntimeContext->SetInput(name, Matrix::FromVector(Vector::FromMatrix(copy), d0, d1));
  });
}

void Context::setInput3D(const std::string& name, const Matrix& matrix, int32_t d0, int32_t d1, int32_t d2) {
  wrapped("TensilRt SetInput", [&] {
    const Matrix copy(matrix);
    mRuntimeContext->SetInput(name, TensilRt::api::Value::Of(Tensor3(copy, d0, d1, d2)));
  });
}

void Context::setInput4D(const std::string& name, const Matrix& matrix, int32_t d0, int32_t d1, int32_t d2,
                         int32_t d3) {
  wrapped("TensilRt SetInput", [&] {
    const Matrix copy(matrix);
    mRuntimeContext->SetInput(name, TensilRt::api::Value::Of(Tensor4(copy, d0, d1, d2, d3)));
  });
}

// Gives element i a copy of row i of each sub-state, as a vector state under the same name. A 2x3
// sub-state split for size 2 yields two vectors of 3 values. The sub-states must be matrix states
// with exactly `size` rows, otherwise an assertion fails. An empty batch state yields `size` empty
// states.
std::vector<CompositeState> splitBatchStates(const CompositeState& batchState, uint32_t size) {
  const int batchSize = static_cast<int>(size);
  std::vector<CompositeState> elements(size);
  for (const auto& entry : batchState) {
    const auto* subState = dynamic_cast<const TensilRt::kaldi::DnnRtMatrixState*>(entry.second.get());
    RAVIX_ASSERT(!!subState);
    const Matrix& matrix = subState->Get();
    RAVIX_ASSERT(matrix.NumRows() == batchSize);
    for (int i = 0; i < batchSize; ++i) {
      Vector row(matrix.NumCols());
      std::copy(matrix.RowData(i), matrix.RowData(i) + matrix.NumCols(), row.Data());
      elements[static_cast<size_t>(i)].AddSubState(entry.first, std::make_unique<TensilRt::kaldi::DnnRtVectorState>(std::move(row)));
    }
  }
  return elements;
}

// The reverse of splitBatchStates: element i fills row i of one matrix per sub-state name. The
// pointers must not be null, and the sub-states must be vector states. An empty list gives an
// empty state.
CompositeState mergeBatchStates(const std::vector<const CompositeState*>& elementStates) {
  CompositeState merged;
  const int rows = static_cast<int>(elementStates.size());
  for (int i = 0; i < rows; ++i) {
    for (const auto& entry : *elementStates[static_cast<size_t>(i)]) {
      const auto* vectorSubState = dynamic_cast<const TensilRt::kaldi::DnnRtVectorState*>(entry.second.get());
      RAVIX_ASSERT(!!vectorSubState);
      const Vector& vector = vectorSubState->Get();
      // The matrix is made with all its rows when a name is first met, so elements without that
      // sub-state keep zero rows. If only the last of three elements has it, with width 4, the
      // result is 3x4 with rows 0 and 1 zero.
      if (merged.GetSubState(entry.first) == nullptr) {
        merged.AddSubState(entry.first, std::make_unique<TensilRt::kaldi::DnnRtMatrixState>(Matrix(rows, vector.Dim())));
      }
      const auto* matrixSubState =
          dynamic_cast<const TensilRt::kaldi::DnnRtMatrixState*>(merged.GetSubState(entry.first));
      RAVIX_ASSERT(!!matrixSubState);
      // GetSubState gives read access only. Casting const away is allowed because the matrix state
      // was created non-const above and belongs to the local `merged`.
      auto& matrix = const_cast<TensilRt::kaldi::DnnRtMatrixState*>(matrixSubState)->Get();
      // The first element that has a sub-state fixes its width; a different width later would make
      // the copy below overrun or underfill the row.
      RAVIX_ASSERT(matrix.NumCols() == vector.Dim());
      std::copy(vector.Data(), vector.Data() + vector.Dim(), matrix.RowData(i));
    }
  }
  return merged;
}

// ---- the runtime's own formats

void TENSILContext::setVectorInput(const std::string&, const std::vector<float>&) {
  throw std::runtime_error("TENSIL format does not support Vector type input. It should only use matrix type input.");
}

std::vector<float> TENSILContext::getVectorOutput(const std::string&) {
  throw std::runtime_error(
      "TENSIL format does not support Vector type output. It should only use matrix type output.");
}

void TENSILContext::propagate() {
  wrapped("TENSIL Propagate", [&] { mRuntimeContext->Propagate(); });
}

void TENSILContext::propagate(PropagatePolicy policy) {
  wrapped("TENSIL Propagate", [&] { mRuntimeContext->Propagate(policy); });
}

void TENSILContext::propagateSingle(const Matrix& input, Matrix* output) {
  runSingle("TENSIL PropagateSingle", input, output);
}

// State is handed straight to the runtime, which holds it between propagations. This context keeps
// no copy, so its propagate calls need no feed or collect around them.
void TENSILContext::setState(const CompositeState& state) {
  wrapped("TENSIL SetState", [&] { mRuntimeContext->SetState(state); });
}

void TENSILContext::setState(CompositeState&& state) {
  wrapped("TENSIL SetState", [&] { mRuntimeContext->SetState(std::move(state)); });
}

CompositeState TENSILContext::getState() {
  return wrapped("TENSIL GetState", [&] { return mRuntimeContext->GetState(); });
}

void TENSILContext::resetState() {
  wrapped("TENSIL ResetState", [&] { mRuntimeContext->ResetState(); });
}

// ---- ONNX

ONNXContext::ONNXContext(std::string name, std::shared_ptr<TensilRt::kaldi::DnnContextRt> runtime,
                         std::vector<std::string> recurrentInputs, std::vector<std::string> recurrentOutputs,
                         std::vector<std::vector<int32_t>> stateShapes, bool recurrentContext, bool initialise)
    : Context(std::move(name), std::move(runtime)),
      mRecurrentInputs(std::move(recurrentInputs)),
      mRecurrentOutputs(std::move(recurrentOutputs)),
      mStateShapes(std::move(stateShapes)),
      mIsRecurrentContext(recurrentContext),
      mInitialiseStates(initialise) {
  // Comes after the member initialisers because it reads the recurrent names, the shapes and both
  // flags. It can throw on an unsupported rank, in which case no context is constructed.
  initialiseStates();
}

// Gives the recurrent inputs their zero start values. mStateShapes must run parallel to
// mRecurrentInputs, as both are read with the same index, and the shapes must already have their
// open dimensions filled in.
void ONNXContext::initialiseStates() {
  // The state must be empty on entry, which is why resetState clears it first.
  RAVIX_ASSERT(mCurrentCompositeState.Size() == 0);
  // Without initial states the composite state stays empty, and feed sends nothing until setState
  // or collect has filled it.
  if (!mInitialiseStates) return;
  for (size_t i = 0; i < mRecurrentInputs.size(); ++i) {
    const std::string& input = mRecurrentInputs[i];
    const std::vector<int32_t>& s = mStateShapes[i];
    // Here the context carries the state itself, as matrices, so other ranks are refused. The
    // zeros are only stored now and reach the runtime in feed.
    if (!mIsRecurrentContext) {
      if (s.size() != 2) {
        RAVIX_THROW_AT("Composite State is only supported for tensor of rank 2 (matrix) but received rank: " +
                       std::to_string(s.size()));
      }
      mCurrentCompositeState.AddSubState(input,
                                         std::make_unique<TensilRt::kaldi::DnnRtMatrixState>(Matrix(s[0], s[1])));
      continue;
    }
    // In a recurrent context the zeros go directly into the runtime's inputs for the first
    // propagation, and nothing is stored in mCurrentCompositeState. A shape of {2, 1, 64} is sent
    // as a Tensor3 of those dimensions.
    switch (s.size()) {
      case 1:
        wrapped("ONNX SetInput (Rank1)",
                [&] { mRuntimeContext->SetInput(input, TensilRt::api::Value::Of(Vector(s[0]))); });
        break;
      case 2:
        wrapped("ONNX SetInput (Rank2)", [&] { mRuntimeContext->SetInput(input, Matrix(s[0], s[1])); });
        break;
      case 3:
        wrapped("ONNX SetInput (Rank3)",
                [&] { mRuntimeContext->SetInput(input, TensilRt::api::Value::Of(Tensor3(s[0], s[1], s[2]))); });
        break;
      case 4:
        wrapped("ONNX SetInput (Rank4)", [&] {
          mRuntimeContext->SetInput(input, TensilRt::api::Value::Of(Tensor4(s[0], s[1], s[2], s[3])));
        });
        break;
      default:
        RAVIX_THROW_AT("The provided recurrent component dimension is not supported by ONNX Context. For input "
                       "component [" +
                       input + "] for rank [" + std::to_string(s.size()) + "].");
    }
  }
}

void ONNXContext::feed() {
  // A recurrent context loops its states inside the runtime. Otherwise an empty state is skipped
  // only if initial states were not asked for.
  if (mIsRecurrentContext || (!mInitialiseStates && mCurrentCompositeState.Size() == 0)) return;
  for (const std::string& input : mRecurrentInputs) {
    const auto* matrixState =
        dynamic_cast<const TensilRt::kaldi::DnnRtMatrixState*>(mCurrentCompositeState.GetSubState(input));
    // Once there is any state, it must hold a matrix for every recurrent input. A missing
    // sub-state and one of another kind both give a null pointer here.
    RAVIX_ASSERT(!!matrixState);
    // The runtime copies the state into its input tensor.
    wrapped("ONNX SetInput (composite state)", [&] { mRuntimeContext->SetInput(input, matrixState->Get()); });
  }
}

void ONNXContext::collect() {
  if (mIsRecurrentContext) return;
  for (size_t i = 0; i < mRecurrentInputs.size(); ++i) {
    // Taken, not read through the runtime's last-output matrix and copied
    // again.
    Matrix output = wrapped("ONNX GetOutput", [&] { return mRuntimeContext->TakeOutput(mRecurrentOutputs[i]); });
    // Output i is stored under the name of input i, which is the name feed looks up before the
    // next propagation. The two name lists must therefore be in matching order.
    mCurrentCompositeState.AddSubState(mRecurrentInputs[i],
                                       std::make_unique<TensilRt::kaldi::DnnRtMatrixState>(std::move(output)));
  }
}

// The order matters: feed supplies the state left by the previous call, and collect replaces it
// with the new one. If the runtime throws, collect is not reached and the state from before the
// call remains, so it can be fed again.
void ONNXContext::propagate() {
  feed();
  wrapped("ONNX Propagate", [&] { mRuntimeContext->Propagate(); });
  collect();
}

void ONNXContext::propagate(PropagatePolicy policy) {
  feed();
  wrapped("ONNX Propagate with policy", [&] { mRuntimeContext->Propagate(policy); });
  collect();
}

// The same feed and collect steps surround the single-input run. The caller's matrix is written
// only once the run has succeeded, and before the new state is collected.
void ONNXContext::propagateSingle(const Matrix& input, Matrix* output) {
  feed();
  Matrix result;
  runSingle("ONNX PropagateSingle", input, &result);
  *output = result;
  collect();
}

namespace {

[[noreturn]] void refuseRecurrentSetState() {
  throw std::runtime_error(
      "Cannot set the state of a recurrent context, as the states are not actually stored. The output state of one "
      "propagation call is fed as the input to the next.");
}

}  // namespace

// Replaces the whole state; the next feed checks it. That check wants matrix states under the
// recurrent input names, so the vector states from splitBatchStates must first go through
// mergeBatchStates, even for one element, which becomes a matrix of one row.
void ONNXContext::setState(const CompositeState& state) {
  if (mIsRecurrentContext) refuseRecurrentSetState();
  mCurrentCompositeState = state;
}

void ONNXContext::setState(CompositeState&& state) {
  if (mIsRecurrentContext) refuseRecurrentSetState();
  mCurrentCompositeState = std::move(state);
}

void ONNXContext::resetState() {
  wrapped("ONNX ResetState", [&] { mRuntimeContext->ResetState(); });
  // Must come before initialiseStates, which asserts that the state is empty. The runtime is reset
  // earlier still, so that the zero inputs of a recurrent context are set after its reset.
  mCurrentCompositeState.Clear();
  initialiseStates();
}

// Builds the context that fits the network's format. Recurrent names matter only for ONNX, where
// input i is paired with output i. With buildRecurrentContext the runtime feeds outputs back
// itself and setState is refused; without it ONNXContext carries the state, which can then be
// replaced between calls.
boost::shared_ptr<Context> mapRecurrentComponents(const Network& network, const std::string& name,
                                                  bool buildRecurrentContext,
                                                  const std::vector<std::string>& recurrentInputs,
                                                  const std::vector<std::string>& recurrentOutputs,
                                                  uint32_t variadicDimension, bool initialiseStates) {
  const int32_t format = network.format;
  // The branches below rely on this range check: after 0, 3 and 2 are handled, only 1 can reach
  // the ONNX code.
  if (format > kFormatLastKnown || format < 0) throw std::runtime_error("Unknown network format");
  if (format == 0 || format == 3) {
    if (!recurrentInputs.empty() || !recurrentOutputs.empty()) {
      RAVIX_THROW_AT("Tensil model does not support/require recurrent layers mapping.");
    }
    return boost::make_shared<TENSILContext>(name, network.dnnRt.BuildNewContext(network.contextFlag));
  }
  if (format == 2) return boost::make_shared<TENSILContext>(name, network.dnnRt.BuildNewContext(network.contextFlag));
  if (recurrentInputs.size() != recurrentOutputs.size()) {
    throw std::runtime_error("Recurrent inputs and outputs must have the same number of components. Inputs [" +
                             std::to_string(recurrentInputs.size()) + "] != outputs [" +
                             std::to_string(recurrentOutputs.size()) + "].");
  }
  std::vector<std::vector<int32_t>> shapes;
  for (const std::string& input : recurrentInputs) {
    std::vector<int32_t> shape = network.dnnRt.InputShape(input);
    for (int32_t& d : shape) {
      // Every open dimension of a state gets the same size, since zero states need concrete
      // dimensions: {-1, 256} with a variadicDimension of 8 becomes {8, 256}.
      if (d == -1) d = static_cast<int32_t>(variadicDimension);
    }
    shapes.push_back(std::move(shape));
  }
  std::shared_ptr<TensilRt::kaldi::DnnContextRt> runtime = network.dnnRt.BuildNewContext(network.contextFlag);
  if (buildRecurrentContext) {
    // Keyed by output, and a multimap so that one output may feed several inputs; a plain map
    // would keep only the first of them.
    std::multimap<std::string, std::string> outputToInput;
    for (size_t i = 0; i < recurrentInputs.size(); ++i) outputToInput.emplace(recurrentOutputs[i], recurrentInputs[i]);
    runtime = TensilRt::kaldi::BuildRecurrentContext(runtime, outputToInput);
  }
  return boost::make_shared<ONNXContext>(name, runtime, recurrentInputs, recurrentOutputs, std::move(shapes),
                                         buildRecurrentContext, initialiseStates);
}

}  // namespace inference

// Copies by element index, so it assumes no shared row layout between the two matrix types. The
// result no longer depends on the context's output.
kaldi::Matrix<float> copyModelMatrix(inference::Context& context, const std::string& name) {
  const TensilRt::kaldi::Matrix<float>& output = context.getOutput(name);
  kaldi::Matrix<float> copy(output.NumRows(), output.NumCols());
  for (int r = 0; r < output.NumRows(); ++r) {
    for (int c = 0; c < output.NumCols(); ++c) copy(r, c) = output(r, c);
  }
  return copy;
}

namespace e2e_speakerid {
namespace {

// Copies the two-dimensional matrix behind a rank 3 or 4 tensor; the tensor's own dimensions are
// not passed on. Going row by row needs only the values within a row to be contiguous, so the two
// sides may pad their rows differently.
template <typename Stacked>
void copyStacked(kaldi::Matrix<float>& result, const Stacked& tensor) {
  const auto& m = tensor.GetMatrix();
  result.Resize(m.NumRows(), m.NumCols());
  for (int32_t r = 0; r < m.NumRows(); ++r) std::copy(m.RowData(r), m.RowData(r) + m.NumCols(), result.RowData(r));
}

}  // namespace

// Brings an output of rank 1 to 4 into one matrix, replacing what `result` held. A vector of 5
// values becomes a 1x5 matrix, and ranks 3 and 4 take the row layout of the tensor's underlying
// matrix. The caller must give the right rank, as it selects the getter. Any other rank throws
// before `result` is changed.
void readOutputMatrix(kaldi::Matrix<float>& result, inference::Context& context, const std::string& name, int rank) {
  switch (rank) {
    case 1: {
      const std::vector<float> values = context.getVectorOutput(name);
      result.Resize(1, static_cast<int32_t>(values.size()));
      std::copy(values.begin(), values.end(), result.RowData(0));
      return;
    }
    case 2:
      result = copyModelMatrix(context, name);
      return;
    case 3:
      copyStacked(result, context.getOutputTensor3(name));
      return;
    case 4:
      copyStacked(result, context.getOutputTensor4(name));
      return;
    default:
      throw std::runtime_error("Unhandled output dimension " + std::to_string(rank) + " on output " + name);
  }
}

}  // namespace e2e_speakerid
}  // namespace ravix
