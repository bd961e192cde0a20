// The model emulator's evaluator: components run in list order, costs add
// up, output records (or the last component's default output) fill the
// results; post-processing bounds infinities and scales only unflagged
// results; resets zero the costs and reset the components.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <limits>

#include "ravix/scorer/emulator_evaluator.h"
#include "scorer_test_support.h"

namespace ravix {
namespace scorer_test {
namespace {

using Shape = std::vector<int32_t>;

// Its output of any name: rows of the last input, each value the input's
// first column plus `offset`; each run costs 10 per row.
struct Component : RuntimeModel {
  // The offset tells the components apart. The fixture gives 100 to the first one made and 200 to
  // the second, so an output of 201 means the second component and an input row whose first value
  // is 1.
  explicit Component(float offset) : offset(offset) {}
  void setInput(const std::string&, const TensorArtifact::Data::Tensor& tensor, const Shape&) override {
    // boost::get throws when the tensor holds something other than a matrix, so this component
    // takes matrix input alone.
    input = boost::get<TensorArtifact::Data::Matrix>(tensor);
  }
  void run() override { spent += 10u * static_cast<uint64_t>(input.NumRows()); }
  GraphMatrix getOutput(const std::string& name) override {
    // The name changes only the width. It has to agree with the width that Description reports for
    // the same name, or result matrices sized from one would not fit the other.
    GraphMatrix out(input.NumRows(), name == "wide" ? 3 : 2);
    for (int32_t r = 0; r < out.NumRows(); ++r)
      for (int32_t c = 0; c < out.NumCols(); ++c) out(r, c) = (input.NumCols() ? input(r, 0) : 0.0f) + offset;
    return out;
  }
  void resetState() override { ++resets; }
  uint64_t cost() const override { return spent; }
  void resetCost() override { spent = 0; }
  float offset;
  GraphMatrix input;
  uint64_t spent = 0;
  int resets = 0;
};

// These shapes go with Component: two output columns, or three for "wide". The five input columns
// give the width of the zero rows used at the session end.
struct Description : NetworkDescription {
  Shape InputShape(const std::string&) const override { return {-1, 5}; }
  int32_t InputDim(const std::string&) const override { return 5; }
  Shape OutputShape(const std::string&) const override { return {-1, 2}; }
  int32_t OutputDim(const std::string& name) const override { return name == "wide" ? 3 : 2; }
  std::string GetSingleOutputName() const override { return "out"; }
};

class EmulatorEvaluatorTest : public ::testing::Test {
 protected:
  std::shared_ptr<Emulator::ModelEmulator> Emulator(std::vector<GraphOutputConfig> outputs) {
    MultiModelConfig config;
    config.modelNames = {"encoder", "joint"};
    config.specs["encoder"].inputs = {{"feats", GraphInputConfig::PLAIN, "", "", ""}};
    config.specs["joint"].inputs = {{"feats", GraphInputConfig::PLAIN, "", "", ""}};
    config.outputs = std::move(outputs);
    // The factory lambda holds this local by reference, so it may run only before this method
    // returns. It steps by 100 for each component made.
    float offset = 100.0f;
    auto graph = std::make_shared<Emulator::EmulatorGraph>(
        "emulated", config,
        [this, &offset](const GraphModelSpec&) {
          // The fixture shares ownership of each component, so a test can look at its input and
          // reset count afterwards. The encoder is made first and sits at index 0, the joint at
          // index 1.
          components_.push_back(std::make_shared<Component>(offset));
          offset += 100.0f;
          return std::make_pair(std::shared_ptr<RuntimeModel>(components_.back()),
                                std::shared_ptr<NetworkDescription>(std::make_shared<Description>()));
        },
        nullptr);
    return std::make_shared<Emulator::ModelEmulator>(config.modelNames, graph);
  }

  static FeatureMatrices Features(int32_t rows) {
    auto m = boost::make_shared<kaldi::Matrix<float>>(rows, 5);
    // Column 0 holds the row number and the other columns stay zero; Component reads column 0
    // alone.
    for (int32_t r = 0; r < rows; ++r) (*m)(r, 0) = static_cast<float>(r);
    return {m};
  }

  std::vector<std::shared_ptr<Component>> components_;
};

TEST_F(EmulatorEvaluatorTest, WithoutRecordsTheLastComponentFillsTheOneResult) {
  EmulatorEvaluator::DnnRtEmulatorEvaluator evaluator(Emulator({}));
  EXPECT_EQ(evaluator.numOutputs(), 1);
  EXPECT_EQ(evaluator.outputDims(), (std::vector<int32_t>{2}));
  kaldi::Matrix<float> result(3, 2);
  evaluator.evaluate(Features(3), result);
  for (int32_t r = 0; r < 3; ++r) EXPECT_EQ(result(r, 1), r + 200.0f);  // the joint's output
  // Three rows at 10 each cost 30 in a component, and the total adds both components.
  EXPECT_EQ(evaluator.totalCost(), 60);
  EXPECT_EQ(evaluator.componentCosts(), (std::unordered_map<std::string, int64_t>{{"encoder", 30}, {"joint", 30}}));
  evaluator.resetState();
  EXPECT_EQ(evaluator.componentCosts(), (std::unordered_map<std::string, int64_t>{{"encoder", 0}, {"joint", 0}}));
  EXPECT_EQ(components_[0]->resets, 1);
  EXPECT_EQ(components_[1]->resets, 1);
  // The session end runs over zeros of the first component's input width.
  kaldi::Matrix<float> last(2, 2);
  // Zero input leaves only the joint's offset, so the last result holds 200 in its rows.
  evaluator.pushSessionEnd(ResultMatrices{&last});
  EXPECT_EQ(components_[0]->input.NumCols(), 5);
  EXPECT_EQ(last(1, 0), 200.0f);
}

TEST_F(EmulatorEvaluatorTest, RecordsGiveTheResultsInTheirOrderAndTheAssertionsHold) {
  // The records name the joint before the encoder, the reverse of the run order, so results that
  // followed the run order would fail the checks below.
  EmulatorEvaluator::DnnRtEmulatorEvaluator evaluator(Emulator({{"joint", "wide"}, {"encoder", "out"}}));
  EXPECT_EQ(evaluator.numOutputs(), 2);
  kaldi::Matrix<float> wide(2, 3);
  kaldi::Matrix<float> narrow(2, 2);
  evaluator.evaluate(Features(2), ResultMatrices{&wide, &narrow});
  EXPECT_EQ(wide(1, 2), 201.0f);
  EXPECT_EQ(narrow(1, 1), 101.0f);
  const struct {
    std::function<void()> call;
    std::string text;
  } faults[] = {
      {[&] { evaluator.evaluate(Features(2), ResultMatrices{&wide}); }, "assertion \"results.size() == numOutputs()\" failed"},
      {[&] {
         kaldi::Matrix<float> shorter(1, 2);
         evaluator.evaluate(Features(2), ResultMatrices{&wide, &shorter});
       },
       "assertion \"inFeatByChannel[0]->NumRows() == results[i]->NumRows()\" failed"},
      {[&] {
         FeatureMatrices two = Features(2);
         two.push_back(two[0]);
         evaluator.evaluate(two, ResultMatrices{&wide, &narrow});
       },
       "assertion \"inFeatByChannel.size() == 1\" failed"},
      {[&] { evaluator.postProcess(ResultMatrices{&wide, &narrow}, {true}); },
       "assertion \"useRawScoresForOutput.size() == results.size()\" failed"},
  };
  // Each call breaks one rule: a result too few, a result with one row for two input rows, a
  // second input channel, and one flag for two results.
  for (const auto& fault : faults) {
    // Searching backwards from position 0 can match only at the start, so the message must begin
    // with the assertion and go on with the source place.
    EXPECT_EQ(ThrownText<std::runtime_error>(fault.call).rfind(fault.text + " at scorer/dnnrt_emulator_evaluator:", 0), 0u)
        << fault.text;
  }
}

TEST_F(EmulatorEvaluatorTest, PostProcessingBoundsInfinitiesOfUnflaggedResultsOnly) {
  EmulatorEvaluator::DnnRtEmulatorEvaluator evaluator(Emulator({{"joint", "out"}, {"encoder", "out"}}));
  const float inf = std::numeric_limits<float>::infinity();
  kaldi::Matrix<float> raw(1, 2);
  kaldi::Matrix<float> scored(1, 2);
  raw(0, 0) = inf;
  scored(0, 0) = inf;
  scored(0, 1) = -3.0f;
  // Flags go with results by position. The first result is raw and keeps its infinity; in the
  // second it becomes 198, while the finite -3 passes through.
  evaluator.postProcess(ResultMatrices{&raw, &scored}, {true, false});
  EXPECT_EQ(raw(0, 0), inf);
  EXPECT_EQ(scored(0, 0), 198.0f);
  EXPECT_EQ(scored(0, 1), -3.0f);  // scale 1
}

}  // namespace
}  // namespace scorer_test
}  // namespace ravix
