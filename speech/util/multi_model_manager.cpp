/*
 * Wires several models into a graph and feeds each one from the caller's matrix, a tensor store or
 * another node's output. MultiModelManager::addModel builds a node with one input source per
 * configured input, and setInputs later has each source push its data into the runtime model. A
 * node must be added after the nodes it reads from, because links are looked up while it is being
 * added. Setting inputs, running and reading outputs pass through one timer. EmulatorGraph fills a
 * manager from a factory and records input and output dimensions.
 */
#include "ravix/util/multi_model_manager.h"

#include <chrono>
#include <stdexcept>

#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/recognition_context.h"
#include "ravix/util/tensor_provider.h"

namespace ravix {

namespace {

constexpr int kManagerMaxRank = 4;
constexpr int64_t kNsecPerMsec = 1000000;

}  // namespace

RuntimeModel::~RuntimeModel() = default;
NetworkDescription::~NetworkDescription() = default;

InputSource::InputSource(std::string inputName, std::vector<int32_t> shape, int32_t dim,
                         std::shared_ptr<RuntimeModel> model, std::shared_ptr<RecognitionContext> context)
    : inputName_(std::move(inputName)),
      shape_(std::move(shape)),
      dim_(dim),
      model_(std::move(model)),
      context_(std::move(context)) {}

InputSource::~InputSource() = default;

// Hands the caller's matrix to the model under this input's name; the two derived sources ignore
// the matrix and supply their own data.
void InputSource::setInput(const GraphMatrix& input) {
  model_->setInput(inputName_, TensorArtifact::Data::Tensor(input), shape_);
}

// provider_ reads the member context_, which the base class has already set, because the context
// parameter has been moved from by then. Without a context the provider is null and fetch throws.
TensorStoreInputSource::TensorStoreInputSource(std::string inputName, std::vector<int32_t> shape, int32_t dim,
                                               std::shared_ptr<RuntimeModel> model,
                                               std::shared_ptr<RecognitionContext> context, std::string artifactName)
    : InputSource(std::move(inputName), std::move(shape), dim, std::move(model), std::move(context)),
      artifactName_(std::move(artifactName)),
      provider_(context_ ? context_->getTensorProvider() : nullptr) {}

// Looks up the artifact's rank first, since the tensor is requested by rank, then keeps the result
// in cache_. A null provider and a rank of -1 give the same error; other ranks must lie between 1
// and 4.
void TensorStoreInputSource::fetch() {
  if (!provider_) throw std::runtime_error("Tensor store does not have information about " + artifactName_);
  const int r = provider_->getRank(artifactName_);
  if (r == -1) throw std::runtime_error("Tensor store does not have information about " + artifactName_);
  if (r < 1 || r > kManagerMaxRank) {
    throw std::runtime_error("Artifact named " + artifactName_ +
                             " in the tensor store is being accessed with an invalid rank of " + std::to_string(r));
  }
  // context_ cannot be null here, because provider_ is only non-null when a context was given.
  const auto optionalTensor = provider_->getTensor(artifactName_, context_->getUtteranceCount(true), r);
  RAVIX_ASSERT(optionalTensor);
  if (!cache_.emplace(artifactName_, optionalTensor).second) {
    throw std::runtime_error("Map already contains value for key: " + artifactName_);
  }
}

void TensorStoreInputSource::setInput(const GraphMatrix&) {
  try {
    // Fetching happens only while the cache has no entry, so later calls on this source reuse the
    // first tensor without asking the provider again.
    if (!cache_.count(artifactName_)) fetch();
    const TensorArtifact::Data& tensor = *cache_.at(artifactName_);
    const int r = tensor.rank();
    const int k = static_cast<int>(shape_.size());
    // A plain vector is lifted to rank 3 for a three-dimensional input: 5 values become a tensor
    // of shape {1, 1, 5}.
    if (r == 1 && k == 3) {
      const auto n = static_cast<int32_t>(boost::get<TensorArtifact::Data::Vector>(tensor.tensor()).Dim());
      model_->setInput(inputName_, makeTensorData(tensor.values(), {1, 1, n})->tensor(), shape_);
      return;
    }
    // A rank 3 tensor passes whatever the length of shape_, while other ranks must match it: rank
    // 2 with a three-entry shape throws.
    if (r != 3 && k != r) {
      throw std::runtime_error("Tensor artifact: " + artifactName_ + " has a rank of : " + std::to_string(r) +
                               " and the network expects an input of rank: " + std::to_string(k));
    }
    model_->setInput(inputName_, tensor.tensor(), shape_);
  } catch (const std::exception& e) {
    throw std::runtime_error("Error thrown while setting tensor artifact: " + artifactName_ + " on input: " +
                             inputName_ + " : " + e.what());
  }
}

GraphNodeInputSource::GraphNodeInputSource(std::string inputName, std::vector<int32_t> shape, int32_t dim,
                                           std::shared_ptr<RuntimeModel> model,
                                           std::shared_ptr<RecognitionContext> context, std::weak_ptr<GraphNode> parent,
                                           std::string parentOutput)
    : InputSource(std::move(inputName), std::move(shape), dim, std::move(model), std::move(context)),
      parent_(std::move(parent)),
      parentOutput_(std::move(parentOutput)) {}

// The parent is held weakly, so this source does not keep it alive; a parent that is gone, or was
// not found by addModel, trips the assertion. Reading its output is timed on the parent and again
// on this node, because setInputs times the whole call.
void GraphNodeInputSource::setInput(const GraphMatrix&) {
  const auto parent = parent_.lock();
  RAVIX_ASSERT(parent != nullptr);
  model_->setInput(inputName_, TensorArtifact::Data::Tensor(parent->getOutput(parentOutput_)), shape_);
}

GraphNode::GraphNode(std::string name, std::shared_ptr<RuntimeModel> model, std::shared_ptr<NetworkDescription> network,
                     std::shared_ptr<RecognitionContext> context)
    : name_(std::move(name)), model_(std::move(model)), network_(std::move(network)), context_(std::move(context)) {}

GraphNode::~GraphNode() = default;

// Adds the step's elapsed time to the node's total and, if there is a context, reports it there.
// Whole milliseconds are kept per step, so 1.9 ms counts as 1 and two steps of 0.6 ms add nothing.
// If the step throws, no time is recorded.
template <typename Step>
void GraphNode::timed(Step step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  const int64_t msec =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() /
      kNsecPerMsec;
  if (context_) context_->addNodeTimeMsec(name_, msec);
  timeMsec_ += msec;
}

void GraphNode::setInputs(const GraphMatrix& input) {
  for (const auto& source : inputs_) timed([&]() { source->setInput(input); });
}

void GraphNode::run() {
  timed([this]() { model_->run(); });
}

GraphMatrix GraphNode::getOutput(const std::string& component) {
  GraphMatrix output;
  timed([&]() { output = model_->getOutput(component); });
  return output;
}

GraphMatrix GraphNode::getDefaultOutput() { return getOutput(outputComponent_); }

MultiModelManager::MultiModelManager(std::string name, MultiModelConfig config)
    : name_(std::move(name)), config_(std::move(config)) {}

void MultiModelManager::addModel(const std::string& modelName, std::shared_ptr<RuntimeModel> model,
                                 std::shared_ptr<NetworkDescription> network,
                                 std::shared_ptr<RecognitionContext> context) {
  auto node = std::make_shared<GraphNode>(name_ + "_" + modelName, model, network, context);
  nodes_[modelName] = node;
  const GraphModelSpec& spec = config_.specs.at(modelName);
  node->outputComponent_ = spec.outputName ? *spec.outputName : network->GetSingleOutputName();
  node->outputShape_ = network->OutputShape(node->outputComponent_);
  for (const auto& input : spec.inputs) {
    auto shape = network->InputShape(input.inputName);
    const int32_t dim = network->InputDim(input.inputName);
    if (input.kind == GraphInputConfig::TENSOR_STORE) {
      node->inputs_.push_back(std::make_unique<TensorStoreInputSource>(input.inputName, shape, dim, model, context,
                                                                       input.artifactName));
    } else if (input.kind == GraphInputConfig::GRAPH_NODE) {
      // A source model that has not been added yet leaves the link empty; that fails only later,
      // when the input is set.
      const auto parent = nodes_.find(input.sourceModel);
      std::weak_ptr<GraphNode> link;
      if (parent != nodes_.end()) link = parent->second;
      node->inputs_.push_back(std::make_unique<GraphNodeInputSource>(input.inputName, shape, dim, model, context, link,
                                                                     input.sourceOutput));
    } else {
      node->inputs_.push_back(std::make_unique<InputSource>(input.inputName, shape, dim, model, context));
    }
  }
}

std::shared_ptr<GraphNode> MultiModelManager::node(const std::string& modelName) const {
  const auto found = nodes_.find(modelName);
  if (found == nodes_.end()) throw std::out_of_range("unordered_map::at: key not found");
  return found->second;
}

void MultiModelManager::runNode(const std::string& modelName, const GraphMatrix& input) {
  node(modelName)->setInputs(input);
}

int64_t MultiModelManager::getNodeTime(const std::string& modelName) const { return node(modelName)->timeMsec(); }

namespace Emulator {

// Models are added in the order of config.modelNames, so that list has to put source models before
// the models that read them.
EmulatorGraph::EmulatorGraph(const std::string& name, const MultiModelConfig& config,
                             const RuntimeModelFactory& factory, std::shared_ptr<RecognitionContext> context)
    : manager_(new MultiModelManager(name, config)) {
  util::Stopwatch watch(true, true);
  std::map<std::string, std::shared_ptr<NetworkDescription>> networks;
  for (const auto& modelName : config.modelNames) {
    const GraphModelSpec& spec = config.specs.at(modelName);
    auto made = factory(spec);
    networks[modelName] = made.second;
    // Only the first configured input's dimension is recorded; a model without inputs gets no
    // entry.
    if (!spec.inputs.empty()) inputDims_[modelName] = made.second->InputDim(spec.inputs.front().inputName);
    manager_->addModel(modelName, made.first, made.second, context);
  }
  // With no outputs listed, the last model's default output stands in for them, and a graph
  // without models ends with no output dimensions.
  if (config.outputs.empty()) {
    if (config.modelNames.empty()) return;
    const auto last = manager_->node(config.modelNames.back());
    outputDims_.push_back(networks.at(config.modelNames.back())->OutputDim(last->outputComponent()));
    return;
  }
  for (const auto& output : config.outputs) {
    manager_->node(output.model);  // a model outside the graph fails here
    outputDims_.push_back(networks.at(output.model)->OutputDim(output.component));
  }
}

}  // namespace Emulator
}  // namespace ravix
