#pragma once
// An ONNX graph checked for what this runtime can evaluate, and a runner
// holding one instance's inputs and results.
#include <map>
#include <memory>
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

  int64_t intAttr(const std::string& key, int64_t fallback) const;
  float floatAttr(const std::string& key, float fallback) const;
};

class Graph {
 public:
  // Throws std::runtime_error for a model this runtime cannot evaluate.
  explicit Graph(const onnx::ModelProto& model);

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
};

class Runner {
 public:
  explicit Runner(std::shared_ptr<const Graph> graph) : graph_(std::move(graph)) {}
  // Checks the value's shape against the input's declared one.
  void setInput(const std::string& name, Tensor value);
  const Tensor* input(const std::string& name) const;
  void run();
  // Throws std::runtime_error before the first run.
  const Tensor& output(const std::string& name) const;

 private:
  std::shared_ptr<const Graph> graph_;
  std::map<std::string, Tensor> inputs_;
  std::map<std::string, Tensor> results_;
};

// Kernel of an operator, null when not supported.
Kernel findKernel(const std::string& op);

}  // namespace onnxrt
}  // namespace TensilRt
