/*
 * Drives a two-node model graph with fake models, checking how inputs are wired, fetched and
 * reported when wrong. The fixture puts two tensors into a store, hands that store to a
 * recognition context, and supplies a factory the graph calls for each node's model and shape
 * description. Tests then run nodes by name and read from the fakes what each input received.
 * Models are kept in the order the factory made them, so models_[0] is the encoder under the
 * default config. Wiring mistakes surface in the graph's constructor or at runNode, depending on
 * the mistake.
 */
#include "ravix/util/multi_model_manager.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/config/recognizer_config.h"
#include "ravix/util/recognition_context.h"
#include "ravix/util/tensor_provider.h"

namespace ravix {
namespace {

using Shape = std::vector<int32_t>;

// Turns a thrown std::exception into its text, so that tests can compare whole messages; anything
// not derived from std::exception passes through.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Records the inputs it gets; its output is a 1 x 2 matrix of its run count.
struct FakeModel : RuntimeModel {
  void setInput(const std::string& name, const TensorArtifact::Data::Tensor& tensor, const Shape& shape) override {
    // The variant's index plus one: 1 for a vector, 2 for a matrix, 3 for a rank-3 tensor. The
    // offset matters because inputs[...] yields 0 for a name that was never set.
    inputs[name] = tensor.which() + 1;
    if (const auto* m = boost::get<TensorArtifact::Data::Matrix>(&tensor)) lastRows[name] = m->NumRows();
  }
  void run() override { ++runs; }
  GraphMatrix getOutput(const std::string& name) override {
    // The row count is the number of runs plus one, so a consumer's lastRows tells how often the
    // producer had run when its output was read.
    GraphMatrix m(static_cast<int>(runs) + 1, 2);
    return m;
  }
  std::map<std::string, int> inputs;
  std::map<std::string, int> lastRows;
  int runs = 0;
};

struct FakeNetwork : NetworkDescription {
  explicit FakeNetwork(std::map<std::string, Shape> inputShapes) : shapes(std::move(inputShapes)) {}
  // Both input lookups use at(), so an input name without a shape throws std::out_of_range. The
  // dimension is the last entry: 40 for {-1, 40}, 4 for {1, 1, 4}.
  Shape InputShape(const std::string& name) const override { return shapes.at(name); }
  int32_t InputDim(const std::string& name) const override { return shapes.at(name).back(); }
  Shape OutputShape(const std::string&) const override { return {-1, 2}; }
  // A different width for "extra" lets a test see which output a dimension came from, and in what
  // order.
  int32_t OutputDim(const std::string& name) const override { return name == "extra" ? 7 : 2; }
  std::string GetSingleOutputName() const override { return "out"; }
  std::map<std::string, Shape> shapes;
};

class MultiModelManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    modelSet_ = std::make_shared<TensorDataStore>(std::vector<TensorArtifactSpec>(), TensorDataStore::STATIC_CLASS, "");
    // "bias" has rank 1 and "table" rank 2; the rank checks below depend on this.
    modelSet_->setTensor("bias", TensorArtifact::Data::Vector(4), {4});
    modelSet_->setTensor("table", TensorArtifact::Data::Matrix(2, 3), {2, 3});
    ChannelTypeList channels;
    channels.types.push_back(ChannelType{0});
    channels.beamformedChannelIndex = -1;
    context_ = std::make_shared<RecognitionContext>(
        "r", makeDefaultFrameModel(), channels, boost::make_shared<EmptyRecognizerCallback>(),
        boost::shared_ptr<ProcessorDebugList>(), RecognizerConfig(), boost::weak_ptr<Pipeline>(), false,
        boost::shared_ptr<const Json>(), 0, boost::make_shared<std::vector<SupplementalSubfstInfo>>(),
        boost::shared_ptr<const MetadataRedactor>(), boost::shared_ptr<TaskGofer>(),
        boost::shared_ptr<ApiEventManager>(), true,
        std::unique_ptr<TensorProvider>(new TensorProvider(modelSet_, {}, nullptr)));
  }

  // A GRAPH_NODE input names its source node and output in the last two strings, while a
  // TENSOR_STORE input names its tensor in the third. The same "bias" tensor feeds a rank-1 input
  // of the encoder and a rank-3 input of the decoder. No outputs are listed, which leaves the
  // choice to the graph.
  MultiModelConfig config() {
    MultiModelConfig c;
    c.modelNames = {"encoder", "decoder"};
    c.specs["encoder"].inputs = {{"feats", GraphInputConfig::PLAIN, "", "", ""},
                                 {"bias", GraphInputConfig::TENSOR_STORE, "bias", "", ""}};
    c.specs["decoder"].inputs = {{"enc", GraphInputConfig::GRAPH_NODE, "", "encoder", "out"},
                                 {"bias3", GraphInputConfig::TENSOR_STORE, "bias", "", ""}};
    return c;
  }

  Emulator::RuntimeModelFactory factory() {
    return [this](const GraphModelSpec& spec) {
      auto model = std::make_shared<FakeModel>();
      // Keeping a second owner here lets tests inspect a model after the graph has taken it.
      models_.push_back(model);
      std::map<std::string, Shape> shapes;
      for (const auto& input : spec.inputs) shapes[input.inputName] = {-1, 2};
      // These shapes are set for every node, whether or not its spec names the inputs, and replace
      // the {-1, 2} default, which matches the fake output's shape.
      shapes["feats"] = {-1, 40};
      shapes["bias"] = {4};
      shapes["bias3"] = {1, 1, 4};
      return std::make_pair(std::shared_ptr<RuntimeModel>(model), std::shared_ptr<NetworkDescription>(
                                                                      std::make_shared<FakeNetwork>(shapes)));
    };
  }

  std::shared_ptr<TensorDataStore> modelSet_;
  std::shared_ptr<RecognitionContext> context_;
  std::vector<std::shared_ptr<FakeModel>> models_;
};

TEST_F(MultiModelManagerTest, NodesFillTheirInputsInOrder) {
  Emulator::EmulatorGraph graph("asr", config(), factory(), context_);
  // With no outputs configured the graph reports one dimension, 2, the width the fake gives for
  // "out".
  EXPECT_EQ(graph.outputDims(), (Shape{2}));
  auto& manager = graph.manager();
  // The node's own name carries the graph's prefix, but the manager looks it up without one.
  EXPECT_EQ(manager.node("encoder")->name(), "asr_encoder");
  GraphMatrix input(3, 40);
  manager.runNode("encoder", input);
  manager.node("encoder")->run();
  manager.runNode("decoder", input);
  manager.runNode("decoder", input);
  EXPECT_EQ(models_[0]->inputs["feats"], 2);
  EXPECT_EQ(models_[0]->lastRows["feats"], 3);
  EXPECT_EQ(models_[0]->inputs["bias"], 1);
  EXPECT_EQ(models_[1]->inputs["enc"], 2);
  EXPECT_EQ(models_[1]->lastRows["enc"], 2);  // the encoder ran once
  EXPECT_EQ(models_[1]->inputs["bias3"], 3);  // a vector for a rank-3 input becomes [1, 1, n]
  EXPECT_GE(manager.getNodeTime("decoder"), 0);
  // The context keys node times by the prefixed name, while the manager's getNodeTime above takes
  // the bare one.
  EXPECT_EQ(context_->getNodeTimesMsec().count("asr_decoder"), 1u);
  EXPECT_THROW(manager.getNodeTime("nobody"), std::out_of_range);
}

TEST_F(MultiModelManagerTest, TensorsAreFetchedOncePerSource) {
  Emulator::EmulatorGraph graph("g", config(), factory(), context_);
  GraphMatrix input(1, 40);
  graph.manager().runNode("encoder", input);
  modelSet_->setTensor("bias", TensorArtifact::Data::Matrix(2, 3), {2, 3});  // would not fit a [-1, 4] input
  graph.manager().runNode("encoder", input);
  // Still 1, a vector, although the store now holds a matrix under that name: the second run
  // reuses the tensor obtained by the first. A fresh lookup would not leave a vector here.
  EXPECT_EQ(models_[0]->inputs["bias"], 1);
}

TEST_F(MultiModelManagerTest, WiringAndRankFaults) {
  MultiModelConfig reversed = config();
  reversed.modelNames = {"decoder", "encoder"};
  // Building with the decoder ahead of its source succeeds; the missing parent is noticed when the
  // decoder is run.
  Emulator::EmulatorGraph early("g", reversed, factory(), context_);
  EXPECT_NE(errorOf([&]() { early.manager().runNode("decoder", GraphMatrix(1, 40)); })
                .find("assertion \"parent != nullptr\" failed"),
            std::string::npos);

  MultiModelConfig outputs = config();
  outputs.outputs = {{"encoder", "extra"}, {"decoder", "out"}};
  // Dimensions follow the order of the configured outputs: 7 for the encoder's "extra", then 2 for
  // the decoder's "out".
  EXPECT_EQ(Emulator::EmulatorGraph("g", outputs, factory(), context_).outputDims(), (Shape{7, 2}));
  outputs.outputs.push_back({"absent", "out"});
  // An output on an unknown node already fails in the constructor, the only thing the lambda does.
  // The text is the standard library's own, so this expectation is tied to its wording.
  EXPECT_EQ(errorOf([&]() { Emulator::EmulatorGraph("g", outputs, factory(), context_); }),
            "unordered_map::at: key not found");

  MultiModelConfig wrongRank = config();
  // Unlike a vector, a matrix is not widened to rank 3: "table" has rank 2, "bias3" has shape {1,
  // 1, 4}, and the run is refused.
  wrongRank.specs["encoder"].inputs = {{"bias3", GraphInputConfig::TENSOR_STORE, "table", "", ""}};
  Emulator::EmulatorGraph rank("g", wrongRank, factory(), context_);
  EXPECT_EQ(errorOf([&]() { rank.manager().runNode("encoder", GraphMatrix(1, 40)); }),
            "Error thrown while setting tensor artifact: table on input: bias3 : Tensor artifact: table has a rank of : 2 "
            "and the network expects an input of rank: 3");
  MultiModelConfig missing = config();
  // An unknown tensor name does not stop construction either; it is reported at the first run,
  // with the same prefix naming tensor and input.
  missing.specs["encoder"].inputs = {{"bias", GraphInputConfig::TENSOR_STORE, "nowhere", "", ""}};
  Emulator::EmulatorGraph absent("g", missing, factory(), context_);
  EXPECT_EQ(errorOf([&]() { absent.manager().runNode("encoder", GraphMatrix(1, 40)); }),
            "Error thrown while setting tensor artifact: nowhere on input: bias : Tensor store does not have "
            "information about nowhere");
}

}  // namespace
}  // namespace ravix
