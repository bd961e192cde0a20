/*
 * Turns a parsed ONNX model into a list of nodes bound to their kernels, then evaluates that list
 * forwards and, for a training graph, backwards. The Graph constructor insists that a node reads
 * only what is already defined, which lets the run loops follow the stored order without sorting.
 * withGradients leaves its graph alone and returns an extended copy. A Runner shares a const Graph
 * but keeps its own inputs and results: every input is set first, then run computes, calling
 * backPropagate itself when the graph has training data, and output reads what run stored.
 */
#include "graph.h"

#include <onnx/onnx_pb.h>

#include <cstring>
#include <set>
#include <stdexcept>

namespace TensilRt {
namespace onnxrt {

namespace {

// Assumed when a model imports no version of the default operator set. The softmax kernels and
// their gradients change behaviour below 13, so lowering this would change the results of such
// models.
constexpr int64_t kDefaultOpset = 13;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("ONNX model: " + what); }

// Copies an embedded tensor into one the graph owns. Only FLOAT and INT64 are taken; any other
// type, and data kept outside the model, throws while the graph is being built rather than during
// a run.
Tensor fromProto(const onnx::TensorProto& proto) {
  std::vector<int64_t> shape(proto.dims().begin(), proto.dims().end());
  if (proto.data_location() == onnx::TensorProto::EXTERNAL) fail("tensor '" + proto.name() + "' uses external data");
  const bool isFloat = proto.data_type() == onnx::TensorProto::FLOAT;
  const bool isInt = proto.data_type() == onnx::TensorProto::INT64;
  if (!isFloat && !isInt) fail("tensor '" + proto.name() + "' has unsupported type " + std::to_string(proto.data_type()));
  Tensor t = isFloat ? Tensor::Float(shape) : Tensor::Int(shape);
  const size_t count = t.size();
  const size_t width = isFloat ? sizeof(float) : sizeof(int64_t);
  size_t given;
  // Values come either as raw bytes or in a typed field, and raw bytes win when present. A tensor
  // without values has no raw bytes either, so it goes through the typed branch with a count of 0.
  if (!proto.raw_data().empty()) {
    given = proto.raw_data().size() / width;
    if (proto.raw_data().size() % width == 0 && given == count) {
      std::memcpy(isFloat ? static_cast<void*>(t.f.data()) : static_cast<void*>(t.i.data()), proto.raw_data().data(),
                  count * width);
      return t;
    }
  } else if (isFloat) {
    given = static_cast<size_t>(proto.float_data_size());
    if (given == count) t.f.assign(proto.float_data().begin(), proto.float_data().end());
  } else {
    given = static_cast<size_t>(proto.int64_data_size());
    if (given == count) t.i.assign(proto.int64_data().begin(), proto.int64_data().end());
  }
  if (given != count)
    fail("tensor '" + proto.name() + "' has " + std::to_string(given) + " values, its shape " + shapeText(shape) +
         " needs " + std::to_string(count));
  return t;
}

Port portOf(const onnx::ValueInfoProto& info) {
  Port port;
  port.name = info.name();
  const auto& type = info.type().tensor_type();
  // Both integer widths map to isInt, since a Tensor holds its integers as int64.
  port.isInt = type.elem_type() == onnx::TensorProto::INT64 || type.elem_type() == onnx::TensorProto::INT32;
  // A dimension that is symbolic or unspecified becomes -1, which setInput accepts at any extent.
  for (const auto& dim : type.shape().dim()) port.shape.push_back(dim.has_dim_value() ? dim.dim_value() : -1);
  return port;
}

// The default domain may be written as an empty string or as "ai.onnx". The first match wins, and
// imports of other domains are passed over.
int64_t defaultOpset(const onnx::ModelProto& model) {
  for (const auto& entry : model.opset_import())
    if (entry.domain().empty() || entry.domain() == "ai.onnx") return entry.version();
  return kDefaultOpset;
}

}  // namespace

// The fallback also applies when the attribute exists with another type: one stored as a float is
// in floats and is not found here.
int64_t Node::intAttr(const std::string& key, int64_t fallback) const {
  const auto it = ints.find(key);
  return it == ints.end() ? fallback : it->second;
}

float Node::floatAttr(const std::string& key, float fallback) const {
  const auto it = floats.find(key);
  return it == floats.end() ? fallback : it->second;
}

// `defined` collects the names available so far: initializers, then inputs, then the outputs of
// each node once it has been read. The order of these loops is what proves that every tensor
// exists before it is used.
Graph::Graph(const onnx::ModelProto& model) {
  if (!model.has_graph()) fail("no graph");
  const auto& graph = model.graph();
  const int64_t opset = defaultOpset(model);
  std::set<std::string> defined;
  for (const auto& init : graph.initializer()) {
    initializers_.emplace(init.name(), fromProto(init));
    defined.insert(init.name());
  }
  for (const auto& info : graph.input()) {
    // An input that also has an initializer is treated as a constant. It gets no port, so it need
    // not be set, and setInput refuses it.
    if (initializers_.count(info.name())) continue;
    inputs_.push_back(portOf(info));
    defined.insert(info.name());
  }
  for (const auto& proto : graph.node()) {
    if (!proto.domain().empty() && proto.domain() != "ai.onnx") fail("operator domain '" + proto.domain() + "'");
    Node node;
    node.op = proto.op_type();
    node.name = proto.name();
    node.opset = opset;
    // Both functions are looked up once here, so a run needs no search by name. A missing kernel
    // refuses the model, while a missing backward stays null and only blocks gradients.
    node.kernel = findKernel(node.op);
    node.backward = findBackward(node.op);
    if (!node.kernel) fail("unsupported operator '" + node.op + "' (node '" + node.name + "')");
    for (const auto& in : proto.input()) {
      // An empty name marks an omitted optional operand. It is stored all the same so that later
      // operands keep their positions; run turns it into a null argument.
      if (!in.empty() && !defined.count(in)) fail("node '" + node.name + "' reads undefined tensor '" + in + "'");
      node.inputs.push_back(in);
    }
    for (const auto& attr : proto.attribute()) {
      switch (attr.type()) {
        case onnx::AttributeProto::INT: node.ints[attr.name()] = attr.i(); break;
        case onnx::AttributeProto::FLOAT: node.floats[attr.name()] = attr.f(); break;
        case onnx::AttributeProto::INTS: node.intLists[attr.name()].assign(attr.ints().begin(), attr.ints().end()); break;
        // A node has a single tensor slot, whatever the attribute is called. The shared pointer
        // lets copies of the graph made by withGradients use the same tensor.
        case onnx::AttributeProto::TENSOR: node.tensor = std::make_shared<Tensor>(fromProto(attr.t())); break;
        // Other attribute types are dropped without an error, so a kernel that needs one must
        // first have it stored here.
        default: break;
      }
    }
    for (const auto& out : proto.output()) {
      node.outputs.push_back(out);
      // Added only after the node's own inputs were checked, so a node cannot read its own output.
      defined.insert(out);
    }
    nodes_.push_back(std::move(node));
  }
  for (const auto& info : graph.output()) {
    if (!defined.count(info.name())) fail("output '" + info.name() + "' is never computed");
    outputs_.push_back(portOf(info));
  }
  if (outputs_.empty()) fail("no outputs");
}

// Works on a copy, so runners that use the present graph are unaffected. An unknown `scores` name
// throws std::out_of_range from output().
std::shared_ptr<Graph> Graph::withGradients(const std::string& labels, const std::string& scores,
                                            const std::set<std::string>& frozen) const {
  auto graph = std::make_shared<Graph>(*this);
  const Port& scorePort = output(scores);
  if (scorePort.isInt) fail("scores output '" + scores + "' is not float");
  Training training{labels, scores, {}};
  bool hasLabels = false;
  for (const auto& port : inputs_) hasLabels = hasLabels || port.name == labels;
  for (const auto& node : nodes_)
    for (const auto& out : node.outputs)
      if (out == labels) fail("labels '" + labels + "' name a computed tensor");
  // The labels port takes over the shape of the scores, including free dimensions; backPropagate
  // later compares the actual shapes.
  if (!hasLabels) graph->inputs_.push_back(Port{labels, scorePort.shape, false});
  // Integer inputs have no gradient. With float inputs x and w, an int64 input ids and w frozen,
  // only x is listed and the only new output is x_grad.
  for (const auto& port : inputs_) {
    if (port.name == labels || port.isInt || frozen.count(port.name)) continue;
    training.gradInputs.push_back(port.name);
    graph->outputs_.push_back(Port{port.name + "_grad", port.shape, false});
  }
  graph->training_ = std::move(training);
  return graph;
}

const Port& Graph::input(const std::string& name) const {
  for (const auto& port : inputs_)
    if (port.name == name) return port;
  throw std::out_of_range("network has no input '" + name + "'");
}

const Port& Graph::output(const std::string& name) const {
  for (const auto& port : outputs_)
    if (port.name == name) return port;
  throw std::out_of_range("network has no output '" + name + "'");
}

// The rank must match exactly and each fixed dimension must be equal: a port of {-1,3} takes {5,3}
// but not {3}. The value is stored only after all checks, so a refused one leaves the previous
// value in place, and it stays set for later runs.
void Runner::setInput(const std::string& name, Tensor value) {
  const Port& port = graph_->input(name);
  bool fits = port.shape.size() == value.shape.size();
  for (size_t d = 0; fits && d < port.shape.size(); ++d)
    fits = port.shape[d] < 0 || port.shape[d] == value.shape[d];
  if (!fits) throw std::runtime_error("input '" + name + "' takes shape " + shapeText(port.shape) + ", given " +
                                      shapeText(value.shape));
  if (port.isInt != value.isInt) throw std::runtime_error("input '" + name + "' given the wrong element type");
  inputs_[name] = std::move(value);
}

// Returns null for an input that has not been set, and does not check whether the name exists in
// the graph.
const Tensor* Runner::input(const std::string& name) const {
  const auto it = inputs_.find(name);
  return it == inputs_.end() ? nullptr : &it->second;
}

void Runner::run() {
  // Holds pointers only, into the graph's initializers, inputs_ and computed, so no operand is
  // copied. All three must stay unchanged and alive until backPropagate and the copying of the
  // outputs are done.
  std::map<std::string, const Tensor*> values;
  for (const auto& [name, tensor] : graph_->initializers()) values[name] = &tensor;
  for (const auto& port : graph_->inputs()) {
    const auto it = inputs_.find(port.name);
    if (it == inputs_.end()) throw std::runtime_error("input '" + port.name + "' was not set");
    values[port.name] = &it->second;
  }
  std::map<std::string, Tensor> computed;
  for (const auto& node : graph_->nodes()) {
    std::vector<const Tensor*> args;
    for (const auto& in : node.inputs) args.push_back(in.empty() ? nullptr : values.at(in));
    std::vector<Tensor> outs;
    try {
      outs = node.kernel(node, args);
    } catch (const std::exception& e) {
      throw std::runtime_error(node.op + " '" + node.name + "': " + e.what());
    }
    for (size_t k = 0; k < node.outputs.size() && k < outs.size(); ++k) {
      // Adding to a std::map does not move its existing elements, so the pointers already placed
      // in values remain valid.
      auto& slot = computed[node.outputs[k]];
      slot = std::move(outs[k]);
      values[node.outputs[k]] = &slot;
    }
  }
  std::map<std::string, Tensor> results;
  // Must come before the loop below: the "_grad" outputs exist only in results, and looking them
  // up in values would throw.
  if (graph_->training()) backPropagate(values, results);
  for (const auto& port : graph_->outputs())
    if (!results.count(port.name)) results[port.name] = *values.at(port.name);
  // Replaced only at the very end, so a run that throws leaves the results of the previous one
  // readable.
  results_ = std::move(results);
}

// Visits the nodes in reverse, so every reader of a tensor has added its share before the node
// that produced the tensor passes the total on. The starting point is the gradient of the loss
// with respect to the scores.
void Runner::backPropagate(const std::map<std::string, const Tensor*>& values, std::map<std::string, Tensor>& results) {
  const auto& training = *graph_->training();
  std::map<std::string, Tensor> grads;
  const Tensor& scores = *values.at(training.scores);
  const Tensor& labels = *values.at(training.labels);
  if (labels.shape != scores.shape)
    throw std::runtime_error("labels of shape " + shapeText(labels.shape) + " for scores of shape " +
                             shapeText(scores.shape));
  grads[training.scores] = lossGradient(scores, labels);
  const auto& nodes = graph_->nodes();
  for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) {
    // Only the first output of a node carries a gradient. A node is skipped when it has no
    // backward function or, just below, when nothing that leads to the scores uses its output.
    if (!node->backward || node->outputs.empty()) continue;
    const auto flowing = grads.find(node->outputs[0]);
    if (flowing == grads.end()) continue;
    std::vector<const Tensor*> args;
    std::vector<Tensor*> into;
    for (const auto& in : node->inputs) {
      const Tensor* value = in.empty() ? nullptr : values.at(in);
      args.push_back(value);
      Tensor* slot = nullptr;
      // Omitted operands, integers and initializers get a null slot, which still holds their place
      // so that into lines up with args.
      if (value && !value->isInt && !graph_->initializers().count(in)) {
        auto& g = grads[in];
        // The first use creates zeros and later uses add to them. The size test is needed for
        // scalars, whose empty shape equals that of a new, still empty tensor. Inserting here
        // leaves `flowing` valid, as std::map iterators survive insertion.
        if (g.shape != value->shape || g.f.size() != value->f.size()) g = Tensor::Float(value->shape);
        slot = &g;
      }
      into.push_back(slot);
    }
    try {
      node->backward(*node, args, *values.at(node->outputs[0]), flowing->second, into);
    } catch (const std::exception& e) {
      throw std::runtime_error("gradient of " + node->op + " '" + node->name + "': " + e.what());
    }
  }
  for (const auto& name : training.gradInputs) {
    auto it = grads.find(name);
    // An input that the scores do not depend on still gets an output: zeros in the shape of its
    // value.
    results[name + "_grad"] = it != grads.end() ? std::move(it->second) : Tensor::Float(values.at(name)->shape);
  }
}

const Tensor& Runner::output(const std::string& name) const {
  // Called only for its exception, so that an unknown name is told apart from a known output that
  // has not been computed yet.
  graph_->output(name);
  const auto it = results_.find(name);
  if (it == results_.end()) throw std::runtime_error("output '" + name + "' before propagation");
  // The reference points into results_ and does not outlive the next successful run, which
  // replaces that map.
  return it->second;
}

}  // namespace onnxrt
}  // namespace TensilRt
