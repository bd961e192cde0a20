#pragma once
// An ONNX graph checked for what this runtime can evaluate, and a runner
// holding one instance's inputs and results.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tensor.h"

namespace onnx {
class NodeProto;
class ModelProto;
}  // namespace onnx

namespace TensilRt {
namespace onnxrt {

struct Port {
  std::string name;
  std::vector<int64_t> shape;  // -1 free
  bool isInt = false;
};

struct Node;
using Kernel = std::vector<Tensor> (*)(const Node& node, const std::vector<const Tensor*>& inputs);
// Adds to grads[k] (sized like input k, or empty when input k needs none)
// the gradient of the loss through this node, given its inputs, its outputs
// and the gradient of its first output.
using Backward = void (*)(const Node& node, const std::vector<const Tensor*>& inputs, const Tensor& output,
                          const Tensor& outputGrad, std::vector<Tensor*>& grads);

struct Node {
  std::string op;
  std::string name;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::map<std::string, int64_t> ints;
  std::map<std::string, float> floats;
  std::map<std::string, std::vector<int64_t>> intLists;
  std::shared_ptr<Tensor> tensor;  // attribute "value" of Constant
  int64_t opset = 0;
  Kernel kernel = nullptr;
  Backward backward = nullptr;  // null: no gradient flows through

  int64_t intAttr(const std::string& key, int64_t fallback) const;
  float floatAttr(const std::string& key, float fallback) const;
};

class Graph {
 public:
  // Throws std::runtime_error for a model this runtime cannot evaluate.
  explicit Graph(const onnx::ModelProto& model);

  // The same network extended for training: input `labels` (added with the
  // shape of output `scores` when the network lacks it) holds target
  // probabilities; after a run, output N + "_grad" holds the gradient of
  // the softmax cross-entropy loss (mean over rows) with respect to float
  // input N, for every input but the labels and the frozen ones.
  std::shared_ptr<Graph> withGradients(const std::string& labels, const std::string& scores,
                                       const std::set<std::string>& frozen) const;

  struct Training {
    std::string labels;
    std::string scores;
    std::vector<std::string> gradInputs;  // N of each N + "_grad"
  };
  const Training* training() const { return training_ ? &*training_ : nullptr; }

  const std::vector<Port>& inputs() const { return inputs_; }
  const std::vector<Port>& outputs() const { return outputs_; }
  const Port& input(const std::string& name) const;
  const Port& output(const std::string& name) const;
  const std::map<std::string, Tensor>& initializers() const { return initializers_; }
  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  std::vector<Port> inputs_;
  std::vector<Port> outputs_;
  std::map<std::string, Tensor> initializers_;
  std::vector<Node> nodes_;
  std::optional<Training> training_;
};

class Runner {
 public:
  explicit Runner(std::shared_ptr<const Graph> graph) : graph_(std::move(graph)) {}
  // Checks the value's shape against the input's declared one.
  void setInput(const std::string& name, Tensor value);
  const Tensor* input(const std::string& name) const;
  void run();
  // Gradients of a training graph, after the forward pass.
  void backPropagate(const std::map<std::string, const Tensor*>& values, std::map<std::string, Tensor>& results);
  // Throws std::runtime_error before the first run.
  const Tensor& output(const std::string& name) const;

 private:
  std::shared_ptr<const Graph> graph_;
  std::map<std::string, Tensor> inputs_;
  std::map<std::string, Tensor> results_;
};

// Kernel of an operator, null when not supported.
Kernel findKernel(const std::string& op);
// Gradient of an operator, null when none flows through it.
Backward findBackward(const std::string& op);
// Gradient of the mean softmax cross-entropy over the rows of `scores`
// (last dimension: classes) against target probabilities `labels`.
Tensor lossGradient(const Tensor& scores, const Tensor& labels);

}  // namespace onnxrt
}  // namespace TensilRt
