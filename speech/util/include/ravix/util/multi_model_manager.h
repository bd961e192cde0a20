// Small graphs of networks: one node per model, each filling its inputs
// from the tensor store, from another node's output or from the matrix the
// caller passes, and timing every step per node.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ravix/util/tensor_artifact.h"
#include "ravix_export.h"

namespace ravix {

class RecognitionContext;
class TensorProvider;

using GraphMatrix = TensorArtifact::Data::Matrix;

// What a graph needs of a loaded network (the runtime-model wrapper).
class RAVIX_API RuntimeModel {
 public:
  virtual ~RuntimeModel();
  virtual void setInput(const std::string& name, const TensorArtifact::Data::Tensor& tensor,
                        const std::vector<int32_t>& shape) = 0;
  virtual void run() = 0;
  virtual GraphMatrix getOutput(const std::string& name) = 0;
  // Back to the initial recurrent state; nothing for a model without one.
  virtual void resetState() {}
  // What the runs since the last resetCost cost (emulated models count it).
  virtual uint64_t cost() const { return 0; }
  virtual void resetCost() {}
};

// What a graph needs of a network's description (the runtime's network).
class RAVIX_API NetworkDescription {
 public:
  virtual ~NetworkDescription();
  virtual std::vector<int32_t> InputShape(const std::string& name) const = 0;
  virtual int32_t InputDim(const std::string& name) const = 0;
  virtual std::vector<int32_t> OutputShape(const std::string& name) const = 0;
  virtual int32_t OutputDim(const std::string& name) const = 0;
  virtual std::string GetSingleOutputName() const = 0;
};

struct RAVIX_API GraphInputConfig {
  enum Kind { PLAIN = 0, TENSOR_STORE = 1, GRAPH_NODE = 2 };
  std::string inputName;
  int kind = PLAIN;
  std::string artifactName;
  std::string sourceModel;
  std::string sourceOutput;
};

struct RAVIX_API GraphModelSpec {
  std::string network;
  boost::optional<std::string> outputName;
  std::vector<GraphInputConfig> inputs;
};

struct RAVIX_API GraphOutputConfig {
  std::string model;
  std::string component;
};

struct RAVIX_API MultiModelConfig {
  std::vector<std::string> modelNames;
  std::map<std::string, GraphModelSpec> specs;
  std::vector<GraphOutputConfig> outputs;
};

class GraphNode;

class RAVIX_API InputSource {
 public:
  InputSource(std::string inputName, std::vector<int32_t> shape, int32_t dim, std::shared_ptr<RuntimeModel> model,
              std::shared_ptr<RecognitionContext> context);
  virtual ~InputSource();
  // The plain kind hands the caller's matrix to the network.
  virtual void setInput(const GraphMatrix& input);

 protected:
  std::string inputName_;
  std::vector<int32_t> shape_;
  int32_t dim_;
  std::shared_ptr<RuntimeModel> model_;
  std::shared_ptr<RecognitionContext> context_;
};

class RAVIX_API TensorStoreInputSource : public InputSource {
 public:
  TensorStoreInputSource(std::string inputName, std::vector<int32_t> shape, int32_t dim,
                         std::shared_ptr<RuntimeModel> model, std::shared_ptr<RecognitionContext> context,
                         std::string artifactName);
  void setInput(const GraphMatrix& input) override;

 private:
  void fetch();
  std::string artifactName_;
  TensorProvider* provider_;
  std::unordered_map<std::string, boost::shared_ptr<TensorArtifact::Data>> cache_;
};

class RAVIX_API GraphNodeInputSource : public InputSource {
 public:
  GraphNodeInputSource(std::string inputName, std::vector<int32_t> shape, int32_t dim,
                       std::shared_ptr<RuntimeModel> model, std::shared_ptr<RecognitionContext> context,
                       std::weak_ptr<GraphNode> parent, std::string parentOutput);
  void setInput(const GraphMatrix& input) override;

 private:
  std::weak_ptr<GraphNode> parent_;
  std::string parentOutput_;
};

class RAVIX_API GraphNode {
 public:
  GraphNode(std::string name, std::shared_ptr<RuntimeModel> model, std::shared_ptr<NetworkDescription> network,
            std::shared_ptr<RecognitionContext> context);
  virtual ~GraphNode();
  virtual void setInputs(const GraphMatrix& input);
  virtual void run();
  virtual GraphMatrix getDefaultOutput();
  virtual GraphMatrix getOutput(const std::string& component);

  const std::string& name() const { return name_; }
  int64_t timeMsec() const { return timeMsec_; }
  void setTimeMsec(int64_t msec) { timeMsec_ = msec; }
  const std::string& outputComponent() const { return outputComponent_; }
  void resetModelState() { model_->resetState(); }
  uint64_t cost() const { return model_->cost(); }
  void resetCost() { model_->resetCost(); }
  const std::vector<int32_t>& outputShape() const { return outputShape_; }

 private:
  friend class MultiModelManager;
  template <typename Step>
  void timed(Step step);

  std::string name_;
  std::vector<std::unique_ptr<InputSource>> inputs_;
  std::string outputComponent_;
  std::vector<int32_t> outputShape_;
  int64_t timeMsec_ = 0;
  std::shared_ptr<RuntimeModel> model_;
  std::shared_ptr<NetworkDescription> network_;
  std::shared_ptr<RecognitionContext> context_;
};

class RAVIX_API MultiModelManager {
 public:
  MultiModelManager(std::string name, MultiModelConfig config);
  void addModel(const std::string& modelName, std::shared_ptr<RuntimeModel> model,
                std::shared_ptr<NetworkDescription> network, std::shared_ptr<RecognitionContext> context);
  // The name must be one of the graph's models (std::out_of_range otherwise).
  void runNode(const std::string& modelName, const GraphMatrix& input);
  int64_t getNodeTime(const std::string& modelName) const;
  // Throws std::out_of_range "unordered_map::at: key not found" for a
  // name outside the graph.
  std::shared_ptr<GraphNode> node(const std::string& modelName) const;
  const MultiModelConfig& config() const { return config_; }

 private:
  std::string name_;
  MultiModelConfig config_;
  std::unordered_map<std::string, std::shared_ptr<GraphNode>> nodes_;
};

namespace Emulator {

// Makes the runtime model and network description of one model.
using RuntimeModelFactory = std::function<std::pair<std::shared_ptr<RuntimeModel>, std::shared_ptr<NetworkDescription>>(
    const GraphModelSpec&)>;

class RAVIX_API EmulatorGraph {
 public:
  EmulatorGraph(const std::string& name, const MultiModelConfig& config, const RuntimeModelFactory& factory,
                std::shared_ptr<RecognitionContext> context);
  MultiModelManager& manager() { return *manager_; }
  const std::vector<int32_t>& outputDims() const { return outputDims_; }
  // The dimension of the named model's first input (std::out_of_range for
  // a name outside the graph).
  int32_t inputDim(const std::string& modelName) const { return inputDims_.at(modelName); }
  // Hands the matrix to the named model's inputs.
  void feed(const std::string& modelName, const GraphMatrix& input) { manager_->runNode(modelName, input); }

 private:
  std::unique_ptr<MultiModelManager> manager_;
  std::vector<int32_t> outputDims_;
  std::map<std::string, int32_t> inputDims_;
};

// An emulated model: a graph of components run in list order, each
// counting its own cost.
class RAVIX_API ModelEmulator {
 public:
  ModelEmulator(std::vector<std::string> componentNames, std::shared_ptr<EmulatorGraph> graph)
      : componentNames_(std::move(componentNames)), graph_(std::move(graph)) {}
  const std::vector<std::string>& componentNames() const { return componentNames_; }
  EmulatorGraph& graph() { return *graph_; }
  uint64_t totalCost() const { return totalCost_; }
  void setTotalCost(uint64_t cost) { totalCost_ = cost; }
  int64_t collectionMsec() const { return collectionMsec_; }
  void setCollectionMsec(int64_t msec) { collectionMsec_ = msec; }
  const std::vector<int32_t>& outputDims() const { return graph_->outputDims(); }

 private:
  std::vector<std::string> componentNames_;
  std::shared_ptr<EmulatorGraph> graph_;
  uint64_t totalCost_ = 0;
  int64_t collectionMsec_ = 0;
};

}  // namespace Emulator
}  // namespace ravix
