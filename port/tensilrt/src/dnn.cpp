/*
 * Loads an ONNX model into an immutable graph and runs it through contexts that hold the changing
 * values. DnnRt parses the bytes, answers questions about names and shapes, and can swap its graph
 * for one extended with gradients; each context shares the graph it was built from but owns its
 * own runner. A caller sets the inputs, calls Propagate, then fetches outputs. The helpers at the
 * top translate between the padded matrices and stacked tensors of the public interface and the
 * runner's flat, row-major tensors, fitting flat data to the shapes the network declares. In a
 * recurrent context Propagate also feeds chosen outputs back as the next step's inputs.
 */
#include "TensilRt/dnn.h"

#include <onnx/onnx_pb.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "graph.h"

namespace TensilRt {
namespace kaldi {

namespace {

using onnxrt::Tensor;

// Protobuf parses almost any bytes; an ONNX model also names its IR version
// and holds a graph.
bool looksLikeOnnx(const onnx::ModelProto& model) { return model.ir_version() > 0 && model.has_graph(); }

// The iterator pair selects the range constructor, which converts each extent to 32 bits; the -1
// of a free dimension survives.
std::vector<int32_t> narrow(const std::vector<int64_t>& shape) { return {shape.begin(), shape.end()}; }

int32_t lastDim(const std::vector<int64_t>& shape) { return shape.empty() ? 0 : static_cast<int32_t>(shape.back()); }

// Counts distinct names, since the callers collect them in a set. With no network loaded the DnnRt
// getters pass an empty set and the message reports 0.
std::string single(const std::set<std::string>& names, const char* what) {
  if (names.size() != 1)
    throw std::runtime_error(std::string("network has ") + std::to_string(names.size()) + " " + what + "s, not one");
  return *names.begin();
}

template <class Real>
Tensor fromRows(const Matrix<Real>& m, std::vector<int64_t> shape, bool isInt) {
  // The shape must hold exactly rows * cols values, because the loop fills the tensor without a
  // bounds check; matrixShape and tensorShape supply such shapes. Elements are visited one by one
  // since the matrix's rows may be padded.
  Tensor t = isInt ? Tensor::Int(std::move(shape)) : Tensor::Float(std::move(shape));
  size_t at = 0;
  for (int r = 0; r < m.NumRows(); ++r)
    for (int c = 0; c < m.NumCols(); ++c) {
      if (isInt) t.i[at++] = static_cast<int64_t>(m(r, c));
      else t.f[at++] = static_cast<float>(m(r, c));
    }
  return t;
}

template <class M>
std::vector<int64_t> tensorShape(const M& t) {
  return std::vector<int64_t>(t.Dims_().begin(), t.Dims_().end());
}

// Rows of all but the last dimension (one row for rank 0 or 1).
Matrix<float> toMatrix(const Tensor& t) {
  if (t.isInt) throw std::runtime_error("output holds integers, not floats");
  // Leading dimensions are folded into rows: shape {2, 3, 4} becomes 6 x 4. A last dimension of 0
  // gives an empty matrix instead of a division by zero.
  const int cols = t.shape.empty() ? 1 : static_cast<int>(t.shape.back());
  const int rows = cols == 0 ? 0 : static_cast<int>(t.f.size() / cols);
  Matrix<float> m(rows, cols);
  // Copied row by row because the default stride may leave padding between the matrix's rows.
  for (int r = 0; r < rows; ++r) std::memcpy(m.RowData(r), &t.f[static_cast<size_t>(r) * cols], sizeof(float) * cols);
  return m;
}

// A rank-3 or rank-4 float tensor as a stacked tensor: built whole, since
// its matrix keeps the rows contiguous for any last dimension.
template <class Stacked, size_t... Axis>
Stacked toStacked(const Tensor& t, std::index_sequence<Axis...>) {
  if (t.isInt) throw std::runtime_error("output holds integers, not floats");
  // Expands to one constructor argument per axis. The caller must have checked that the tensor's
  // rank equals the stacked one, as the shape is indexed unchecked.
  Stacked stacked(static_cast<int>(t.shape[Axis])...);
  if (!t.f.empty()) std::memcpy(stacked.GetMatrix().Data(), t.f.data(), sizeof(float) * t.f.size());
  return stacked;
}

template <class Stacked>
Stacked toStacked(const Tensor& t) {
  return toStacked<Stacked>(t, std::make_index_sequence<Stacked::kRank>());
}

template <class Real>
Matrix<Real> intMatrix(const Tensor& t) {
  // Same folding of leading dimensions as in toMatrix, but for integer tensors.
  const int cols = t.shape.empty() ? 1 : static_cast<int>(t.shape.back());
  const int rows = cols == 0 ? 0 : static_cast<int>(t.i.size() / cols);
  Matrix<Real> m(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m(r, c) = static_cast<Real>(t.i[static_cast<size_t>(r) * cols + c]);
  return m;
}

// The declared shape with free dimensions filled so it holds `count` values:
// the first free one takes what is left, later ones 1.
std::vector<int64_t> fitShape(const std::string& name, const std::vector<int64_t>& declared, size_t count) {
  // For declared {-1, -1, 4} and 8 values, known ends at 4, the second free extent becomes 1 and
  // the first 8 / 4 = 2, giving {2, 1, 4}.
  std::vector<int64_t> shape = declared;
  size_t known = 1;
  int64_t free = -1;
  for (size_t d = 0; d < shape.size(); ++d) {
    if (shape[d] >= 0) {
      known *= static_cast<size_t>(shape[d]);
    } else if (free < 0) {
      free = static_cast<int64_t>(d);
    } else {
      shape[d] = 1;
    }
  }
  // Skipped when a fixed extent is 0 or the values do not divide evenly, which leaves no extent to
  // infer.
  if (free >= 0 && known != 0 && count % known == 0) shape[free] = static_cast<int64_t>(count / known);
  if (onnxrt::shapeSize(shape) != count)
    throw std::runtime_error("input '" + name + "' of shape " + onnxrt::shapeText(declared) + " cannot take " +
                             std::to_string(count) + " values");
  return shape;
}

// A matrix's own rows and columns for a rank-2 input whose fixed extents it
// matches (a width left free is the matrix's, not 1); else fitShape's.
std::vector<int64_t> matrixShape(const std::string& name, const std::vector<int64_t>& declared, int rows, int cols) {
  // For a declared {-1, -1} a 3 x 4 matrix stays {3, 4}, where fitShape would make it {12, 1}. If
  // a fixed extent differs, only the number of values counts: the same matrix fed to {-1, 6} is
  // read in row order as {2, 6}.
  const std::vector<int64_t> own{rows, cols};
  if (declared.size() == 2 && (declared[0] < 0 || declared[0] == rows) && (declared[1] < 0 || declared[1] == cols))
    return own;
  return fitShape(name, declared, static_cast<size_t>(rows) * static_cast<size_t>(cols));
}

const onnxrt::Graph& loaded(const std::shared_ptr<const onnxrt::Graph>& graph) {
  if (!graph) throw std::runtime_error("no network loaded");
  return *graph;
}

}  // namespace

DnnRt::DnnRt() = default;
DnnRt::~DnnRt() = default;

int32_t DnnRt::Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open network file " + path);
  return Read(file, true);
}

// Reads the stream to its end before parsing. Empty input parses as an empty model, which
// looksLikeOnnx then turns away as unrecognised.
int32_t DnnRt::Read(std::istream& stream, bool) {
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  onnx::ModelProto model;
  if (!model.ParseFromString(bytes.str()) || !looksLikeOnnx(model)) return kFormatUnrecognised;
  // Assigned only once the graph is fully built, so a constructor that throws, like the
  // unrecognised return above, leaves the previously loaded network in place.
  graph_ = std::make_shared<const onnxrt::Graph>(model);
  return kFormatOnnx;
}

std::set<std::string> DnnRt::GetInputNames() const {
  std::set<std::string> names;
  if (graph_)
    for (const auto& port : graph_->inputs()) names.insert(port.name);
  return names;
}

std::set<std::string> DnnRt::GetOutputNames() const {
  std::set<std::string> names;
  if (graph_)
    for (const auto& port : graph_->outputs()) names.insert(port.name);
  return names;
}

std::string DnnRt::GetSingleInputName() const { return single(GetInputNames(), "input"); }
std::string DnnRt::GetSingleOutputName() const { return single(GetOutputNames(), "output"); }

std::vector<int32_t> DnnRt::InputShape(const std::string& name) const { return narrow(loaded(graph_).input(name).shape); }
std::vector<int32_t> DnnRt::OutputShape(const std::string& name) const {
  return narrow(loaded(graph_).output(name).shape);
}
int32_t DnnRt::InputDim(const std::string& name) const { return lastDim(loaded(graph_).input(name).shape); }
int32_t DnnRt::OutputDim(const std::string& name) const { return lastDim(loaded(graph_).output(name).shape); }

// Replaces this object's graph with the extended one. Contexts built earlier keep sharing the old
// graph, so a context for training has to be built after this call.
void DnnRt::CreateBackPropGraph(const api::LossGradConfig& config) {
  if (config.lossKind != api::LossGradConfig::kSoftmaxCrossEntropyLossGrad)
    throw std::invalid_argument("unknown loss kind " + std::to_string(config.lossKind));
  const auto labels = config.names.find("labels");
  const auto scores = config.names.find("scores");
  if (labels == config.names.end() || scores == config.names.end())
    throw std::invalid_argument("loss configuration needs \"labels\" and \"scores\"");
  try {
    // A missing network is reported by loaded as std::runtime_error and passes through; only
    // std::out_of_range, the error for an unknown name, is translated below.
    graph_ = loaded(graph_).withGradients(labels->second, scores->second, config.frozen);
  } catch (const std::out_of_range& e) {
    throw std::invalid_argument(e.what());
  }
}

std::shared_ptr<DnnContextRt> DnnRt::BuildNewContext(bool) const {
  // The graph is shared and const, so contexts differ only in their own runner and recurrence.
  return std::make_shared<DnnContextRt>(std::shared_ptr<const onnxrt::Graph>(graph_));
}

// The member graph_ is declared before runner_ and so initialised first; the runner must take the
// member, as the parameter has been moved from. No context comes into being with a null graph,
// which is why the other methods dereference graph_ unchecked.
DnnContextRt::DnnContextRt(std::shared_ptr<const onnxrt::Graph> graph)
    : graph_(std::move(graph)), runner_(std::make_unique<onnxrt::Runner>(graph_)) {
  loaded(graph_);
}

DnnContextRt::~DnnContextRt() = default;

void DnnContextRt::Propagate() { Propagate(PropagatePolicy::kDefault); }

void DnnContextRt::Propagate(PropagatePolicy) {
  runner_->run();
  for (const auto& [output, input] : recurrence_) {
    // A copy, because the value is reshaped for the input it feeds and the output must stay
    // readable. One output may map to several inputs, each with its own shape.
    Tensor value = runner_->output(output);
    value.shape = fitShape(input, graph_->input(input).shape, value.size());
    runner_->setInput(input, std::move(value));  // results stay those of this step
  }
}

void DnnContextRt::SetRecurrence(const std::multimap<std::string, std::string>& outputToInput) {
  for (const auto& [output, input] : outputToInput) {
    // Called for their exceptions alone: an unknown name throws before recurrence_ changes, so a
    // failed call keeps the earlier mapping.
    graph_->output(output);
    graph_->input(input);
  }
  recurrence_ = outputToInput;
  // Gives a first value only to mapped inputs that have none yet, so the first Propagate can run
  // without the caller setting them.
  for (const auto& entry : recurrence_)
    if (!runner_->input(entry.second)) zeroInput(entry.second);
}

void DnnContextRt::zeroInput(const std::string& name) {
  std::vector<int64_t> shape = graph_->input(name).shape;
  // A free extent becomes 1, so a declared {-1, 8} starts as one row of 8 zeros.
  for (auto& extent : shape)
    if (extent < 0) extent = 1;
  runner_->setInput(name, Tensor::Float(shape));
}

// Keys are input names, not output names, so that SetState can hand each entry straight to
// SetInput. Values of rank 3 and above are folded into matrices here and regain their declared
// shape through matrixShape. Inputs without a value are left out.
DnnRtMappedState<std::string> DnnContextRt::GetState() const {
  DnnRtMappedState<std::string> state;
  for (const auto& entry : recurrence_) {
    const Tensor* value = runner_->input(entry.second);
    if (value) state.AddSubState(entry.second, std::make_unique<DnnRtMatrixState>(toMatrix(*value)));
  }
  return state;
}

void DnnContextRt::SetState(const DnnRtMappedState<std::string>& state) {
  // Entries are applied one at a time, so a sub-state of the wrong type throws after those before
  // it in name order have been set. The names may be any network inputs, not just recurrent ones.
  for (const auto& [name, sub] : state) {
    const auto* matrix = dynamic_cast<const DnnRtMatrixState*>(sub.get());
    if (!matrix) throw std::runtime_error("state '" + name + "' does not hold a float matrix");
    SetInput(name, matrix->Get());
  }
}

void DnnContextRt::SetState(DnnRtMappedState<std::string>&& state) {
  // The const reference selects the copying overload. The state is cleared only afterwards, so it
  // stays intact if that overload throws.
  const DnnRtMappedState<std::string>& view = state;
  SetState(view);
  state.Clear();
}

void DnnContextRt::ResetState() {
  for (const auto& entry : recurrence_) zeroInput(entry.second);
}

void DnnContextRt::SetInput(const std::string& name, const api::Value& value) {
  // The lookup comes first, so an unknown name fails before the value's type is examined. The type
  // must match one of the branches exactly; there is no conversion between element types.
  const auto& declared = graph_->input(name).shape;
  if (value.Is<Vector<float>>()) {
    const auto& v = value.As<Vector<float>>();
    // Made as a flat tensor first, then given the declared shape. This relies on fitShape
    // accepting only shapes that hold the same number of values.
    Tensor t = Tensor::Float({v.Dim()});
    std::copy_n(v.Data(), v.Dim(), t.f.begin());
    t.shape = fitShape(name, declared, t.size());
    runner_->setInput(name, std::move(t));
  } else if (value.Is<Matrix<float>>()) {
    SetInput(name, value.As<Matrix<float>>());
  } else if (value.Is<Vector<int32_t>>()) {
    const auto& v = value.As<Vector<int32_t>>();
    // Integers are widened to the 64-bit storage that integer tensors use.
    Tensor t = Tensor::Int({v.Dim()});
    std::copy_n(v.Data(), v.Dim(), t.i.begin());
    t.shape = fitShape(name, declared, t.size());
    runner_->setInput(name, std::move(t));
  } else if (value.Is<Matrix<int32_t>>()) {
    const auto& m = value.As<Matrix<int32_t>>();
    runner_->setInput(name, fromRows(m, matrixShape(name, declared, m.NumRows(), m.NumCols()), true));
  } else if (value.Is<kernel::Tensor3>()) {
    const auto& t = value.As<kernel::Tensor3>();
    // Stacked tensors go in with their own dimensions; unlike vectors and matrices they are not
    // fitted to the declared shape here.
    runner_->setInput(name, fromRows(t.GetMatrix(), tensorShape(t), false));
  } else if (value.Is<kernel::Tensor4>()) {
    const auto& t = value.As<kernel::Tensor4>();
    runner_->setInput(name, fromRows(t.GetMatrix(), tensorShape(t), false));
  } else {
    throw std::runtime_error(std::string("input '") + name + "' cannot take a value of type " + value.Type().name());
  }
}

void DnnContextRt::SetInput(const std::string& name, const Matrix<float>& matrix) {
  runner_->setInput(name,
                    fromRows(matrix, matrixShape(name, graph_->input(name).shape, matrix.NumRows(), matrix.NumCols()),
                             false));
}

api::Value DnnContextRt::GetOutput(const std::string& name) const {
  const Tensor& t = runner_->output(name);
  if (t.isInt) {
    // Rank 0 is returned as a vector of one value, like rank 1. Integers of higher rank, including
    // 3 and 4, come back as a matrix with the leading dimensions folded into rows.
    if (t.rank() <= 1) {
      Vector<int64_t> v(static_cast<int>(t.i.size()));
      std::copy(t.i.begin(), t.i.end(), v.Data());
      return api::Value::Of(std::move(v));
    }
    return api::Value::Of(intMatrix<int64_t>(t));
  }
  if (t.rank() <= 1) {
    Vector<float> v(static_cast<int>(t.f.size()));
    std::copy(t.f.begin(), t.f.end(), v.Data());
    return api::Value::Of(std::move(v));
  }
  if (t.rank() == 3) return api::Value::Of(toStacked<kernel::Tensor3>(t));
  if (t.rank() == 4) return api::Value::Of(toStacked<kernel::Tensor4>(t));
  // Reached by rank 2 and by ranks above 4, whose leading dimensions become rows.
  return api::Value::Of(toMatrix(t));
}

void DnnContextRt::GetOutput(const std::string& name, kernel::Tensor3* tensor) const {
  const Tensor& t = runner_->output(name);
  // Required before the conversion, which reads exactly three extents. An integer output of rank 3
  // passes this test but is refused by toStacked.
  if (t.rank() != 3) throw std::runtime_error("output '" + name + "' has rank " + std::to_string(t.rank()) + ", not 3");
  *tensor = toStacked<kernel::Tensor3>(t);
}

const Matrix<float>& DnnContextRt::GetOutputMatrix(const std::string& name) {
  // The context keeps one such matrix for all outputs, so asking for a second output overwrites
  // what an earlier reference shows.
  lastMatrix_ = toMatrix(runner_->output(name));
  return lastMatrix_;
}

// Hands the caller a matrix of its own and leaves lastMatrix_ alone, so it outlives later calls.
Matrix<float> DnnContextRt::TakeOutput(const std::string& name) { return toMatrix(runner_->output(name)); }

// Reads the names from the context's own graph, which may differ from the DnnRt's current one once
// that has been extended or read again.
std::string DnnContextRt::GetSingleInputName() const {
  std::set<std::string> names;
  for (const auto& port : graph_->inputs()) names.insert(port.name);
  return single(names, "input");
}

std::string DnnContextRt::GetSingleOutputName() const {
  std::set<std::string> names;
  for (const auto& port : graph_->outputs()) names.insert(port.name);
  return single(names, "output");
}

std::shared_ptr<DnnContextRt> BuildRecurrentContext(const std::shared_ptr<DnnContextRt>& context,
                                                    const std::multimap<std::string, std::string>& outputToInput) {
  if (!context) throw std::invalid_argument("BuildRecurrentContext without a context");
  // Changes the given context itself, so everyone holding it sees the recurrence, and any mapping
  // set before is replaced as a whole.
  context->SetRecurrence(outputToInput);
  return context;
}

}  // namespace kaldi
}  // namespace TensilRt
