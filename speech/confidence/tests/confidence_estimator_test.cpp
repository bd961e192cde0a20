// The three confidence estimators and their builder: clamping to [0, 1]
// with NaN passing, the linear model beside numpy, the network estimator's
// single and batch scores beside torch over a torch-made ONNX network, and
// the construction, build and batch errors in the engine's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <functional>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "port/testing/script_output.h"
#include "ravix/confidence/confidence_estimator.h"
#include "ravix/dnn_runtime/dnn_rt_source.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/json.h"

namespace ravix {
namespace {

using test_support::StartsWith;
using test_support::ThrownText;

// The function-local static asks for the script's output once per process, on first use; later
// calls return the same directory. The tests read cases.json and mlp.onnx from it.
const std::string& References() {
  static const std::string dir =
      port::testing::scriptOutput(CONFIDENCE_TEST_PYTHON, std::string(CONFIDENCE_TEST_DIR) + "/confidence_estimator_ref.py",
                                  {}, CONFIDENCE_REF_CACHE);
  return dir;
}

// Parsed once and held by a static pointer, so references that tests take into the tree stay valid
// until the process ends.
const Json& Cases() {
  static const Json::Ptr cases = [] {
    std::ifstream in(References() + "/cases.json");
    return Json::parseStream(in);
  }();
  return *cases;
}

// Row lengths are kept as they come; nothing here checks that the rows are equally long.
std::vector<std::vector<double>> Rows(const Json& array) {
  std::vector<std::vector<double>> rows;
  for (const auto& row : array.elements()) {
    rows.emplace_back();
    for (const auto& value : row->elements()) rows.back().push_back(value->asDouble());
  }
  return rows;
}

class FixedExtractor : public ConfidenceFeatureExtractor {
 public:
  explicit FixedExtractor(int32_t dimension) : mDimension(dimension) {}
  std::string name() const override { return "Fixed"; }
  int32_t dimension() const override { return mDimension; }
  void extractFeatures(std::vector<double>& features) override { features.resize(features.size() + mDimension); }

 private:
  int32_t mDimension;
};

// Extractors of a fixed dimension, counting how many were made.
class FixedFactory : public ConfidenceFeatexFactory {
 public:
  explicit FixedFactory(int32_t dimension) : mDimension(dimension) {}
  boost::shared_ptr<ConfidenceFeatureExtractor> create() const override {
    ++created;
    return boost::make_shared<FixedExtractor>(mDimension);
  }
  mutable int created = 0;

 private:
  int32_t mDimension;
};

boost::shared_ptr<FixedFactory> Factory(int32_t dimension) { return boost::make_shared<FixedFactory>(dimension); }

Json::Ptr Section(const std::string& estimatorJson) { return Json::parse("{\"estimator\": " + estimatorJson + "}"); }

// outputIndex is pasted without quotes, so it arrives as a JSON number and tests can pass "0" or
// "-2". Nothing is escaped: a path or tag with a quote or backslash would break the JSON.
std::string MlpSection(const std::string& filepath, const std::string& inputTag, const std::string& outputTag,
                       const std::string& outputIndex) {
  return "{\"name\": \"MLP\", \"config\": {\"filepath\": \"" + filepath + "\", \"input_tag\": \"" + inputTag +
         "\", \"output_tag\": \"" + outputTag + "\", \"output_index\": " + outputIndex + "}}";
}

// The defaults suit the test network, which takes 5 features. References() is handed over as the
// base directory, which lets a configuration name the network as plain "mlp.onnx".
boost::shared_ptr<ConfidenceEstimator> Build(const std::string& estimatorJson, int32_t dimension = 5,
                                             boost::shared_ptr<DnnRtSource> source =
                                                 boost::make_shared<DnnRtDiskSource>()) {
  return buildConfidenceEstimator(*Section(estimatorJson), Factory(dimension), References(), source);
}

// One element per row, in the same order. Callers pass a named vector that outlives the batch
// call, so it does not matter whether the elements copy the rows or refer to them.
ConfidenceEstimator::FeatureVectors Refs(const std::vector<std::vector<double>>& rows) {
  return ConfidenceEstimator::FeatureVectors(rows.begin(), rows.end());
}

TEST(ConfidenceEstimatorTest, PassThroughClampsItsSingleFeatureAndRefusesOtherLengths) {
  FeatureZeroPassthroughEstimator estimator(Factory(1));
  EXPECT_EQ(estimator.estimate({1.7}), 1.0);
  EXPECT_EQ(estimator.estimate({-0.2}), 0.0);
  EXPECT_EQ(estimator.estimate({0.4}), 0.4);
  // NaN differs from itself, so an equality check could not confirm that it passes through the
  // clamp.
  EXPECT_TRUE(std::isnan(estimator.estimate({std::numeric_limits<double>::quiet_NaN()})));
  // The whole text is compared, spelling included, so a change to the message has to be made in
  // both places.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { estimator.estimate({0.1, 0.2}); }),
            "FeatureZeroPassthroughEstimator expects a 1-dimentional feature vector. It was passed a "
            "2-dimensional feature vector.");
  // Rows are clamped one by one and keep their order: 2.0 becomes 1, 0.25 stays, -1.0 becomes 0.
  const std::vector<std::vector<double>> rows = {{2.0}, {0.25}, {-1.0}};
  EXPECT_EQ(estimator.estimateBatch(Refs(rows)), (std::vector<double>{1.0, 0.25, 0.0}));
  EXPECT_EQ(estimator.createFeatureExtractor()->dimension(), 1);
}

TEST(ConfidenceEstimatorTest, DotProductSumsFromTheOffsetBesideNumpy) {
  // Weights {2, 1} and offset -1: {0.5, 0.25} gives -1 + 1 + 0.25 = 0.25, {5, 5} gives 14 and is
  // clamped to 1, {-5, 0} gives -11 and is clamped to 0.
  DotProductEstimator worked(Factory(2), {2, 1}, -1);
  EXPECT_DOUBLE_EQ(worked.estimate({0.5, 0.25}), 0.25);
  EXPECT_EQ(worked.estimate({5, 5}), 1.0);
  EXPECT_EQ(worked.estimate({-5, 0}), 0.0);
  EXPECT_TRUE(std::isnan(worked.estimate({std::numeric_limits<double>::quiet_NaN(), 0})));

  const Json& dot = *Cases().getMember("dot");
  // The weights go back into JSON text so that the estimator is made through the builder,
  // configuration reading included. The extractor dimension of 12 has to equal the number of
  // weights, or construction throws.
  std::string weights;
  for (const auto& w : dot.getMember("weights")->elements()) weights += (weights.empty() ? "" : ", ") + w->toString();
  const auto built = Build("{\"name\": \"DotProduct\", \"config\": {\"offset\": " +
                               dot.getMember("offset")->toString() + ", \"model_vector\": [" + weights + "]}}",
                           12);
  const auto rows = Rows(*dot.getMember("features"));
  const auto& expected = dot.getMember("scores")->elements();
  // Fatal on mismatch, because the loop indexes both lists by the same row number.
  ASSERT_EQ(rows.size(), expected.size());
  const std::vector<double> batch = built->estimateBatch(Refs(rows));
  // Guards the reference data itself: if no expected score sat exactly at 0 or 1, the comparison
  // would pass without exercising the clamp.
  bool clampedSeen = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    const double want = expected[i]->asDouble();
    clampedSeen = clampedSeen || want == 0.0 || want == 1.0;
    // The small tolerance leaves room for rounding differences between two ways of summing, which
    // exact equality would not.
    EXPECT_NEAR(built->estimate(rows[i]), want, 1e-12) << "row " << i;
    EXPECT_NEAR(batch[i], want, 1e-12) << "row " << i;
  }
  EXPECT_TRUE(clampedSeen) << "the cases reach past [0, 1]";
}

TEST(ConfidenceEstimatorTest, MlpSingleAndBatchBesideTorch) {
  // The two estimators cover both ways of naming the file, relative to the base directory and by
  // full path, and two outputs of the same network. The output index counts from zero: index 1 is
  // compared with column 1 below.
  const auto probs = Build(MlpSection("mlp.onnx", "features", "probs", "1"));
  const auto raw = Build(MlpSection(References() + "/mlp.onnx", "features", "raw", "2"));
  const auto rows = Rows(*Cases().getMember("features"));
  const auto wantProbs = Rows(*Cases().getMember("probs"));
  const auto wantRaw = Rows(*Cases().getMember("raw"));
  const std::vector<double> batchProbs = probs->estimateBatch(Refs(rows));
  const std::vector<double> batchRaw = raw->estimateBatch(Refs(rows));
  ASSERT_EQ(batchProbs.size(), rows.size());
  ASSERT_EQ(batchRaw.size(), rows.size());
  bool clampedSeen = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    // The reference holds the network's output before clamping, so the expected value is clamped
    // here; a raw 1.3, for example, must score 1.0. The probs column is compared as it stands.
    const double clampedRaw = std::min(1.0, std::max(0.0, wantRaw[i][2]));
    clampedSeen = clampedSeen || clampedRaw != wantRaw[i][2];
    EXPECT_NEAR(probs->estimate(rows[i]), wantProbs[i][1], 1e-5) << "row " << i;
    EXPECT_NEAR(batchProbs[i], wantProbs[i][1], 1e-5) << "row " << i;
    EXPECT_NEAR(raw->estimate(rows[i]), clampedRaw, 1e-5) << "row " << i;
    EXPECT_NEAR(batchRaw[i], clampedRaw, 1e-5) << "row " << i;
  }
  EXPECT_TRUE(clampedSeen) << "the raw column reaches past [0, 1]";
  // The same row must score the same after a reset, with many other rows scored in between.
  EXPECT_NO_THROW(probs->resetState());
  EXPECT_NEAR(probs->estimate(rows[0]), wantProbs[0][1], 1e-5);
}

TEST(ConfidenceEstimatorTest, MlpBatchRefusesEmptyAndRaggedSets) {
  const auto mlp = Build(MlpSection("mlp.onnx", "features", "probs", "1"));
  // Five values match the network's input, so the batch of three shows that the refusals below
  // come from the shape of the set and not from the values.
  const std::vector<double> five(5, 0.1);
  const std::vector<std::vector<double>> three = {five, five, five};
  EXPECT_EQ(mlp->estimateBatch(Refs(three)).size(), 3u);
  // The set {five, {}} is both uneven and has an empty member, and must be reported as empty:
  // emptiness takes precedence over unequal sizes.
  const struct {
    const char* what;
    std::vector<std::vector<double>> rows;
    std::string text;
  } cases[] = {
      {"no vectors", {}, "Empty Set Of Feature Vectors"},
      {"an empty vector", {five, {}}, "Empty Set Of Feature Vectors"},
      {"a shorter vector", {five, std::vector<double>(4, 0.1), five}, "Inconsistent Feature Vector Sizes"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ThrownText<std::domain_error>([&] { mlp->estimateBatch(Refs(c.rows)); }), c.text) << c.what;
}

TEST(ConfidenceEstimatorTest, ConstructionChecksInTheEnginesWords) {
  // Loaded once and shared by the cases. It has 5 inputs and 3 outputs, which is why index 3 is
  // the first one refused and an extractor of dimension 4 does not fit.
  const auto network = DnnRtDiskSource().load(References() + "/mlp.onnx");
  const boost::shared_ptr<ConfidenceFeatexFactory> none;
  // The closures capture the network and the null factory by reference and run only in the loop
  // below, while both are still in scope.
  const struct {
    const char* what;
    std::function<void()> construct;
    std::string prefix;
  } cases[] = {
      {"pass-through without factory", [&] { FeatureZeroPassthroughEstimator e(none); },
       "assertion \"!!featexFactory\" failed at "},
      {"linear without factory", [&] { DotProductEstimator e(none, {1}, 0); },
       "assertion \"!!featexFactory\" failed at "},
      {"linear of another dimension", [&] { DotProductEstimator e(Factory(3), {1, 2}, 0); },
       "The dimension of feature vector is different from model's dimension"},
      {"network without factory", [&] { MlpEstimator e(none, "features", "probs", 1, network); },
       "assertion \"!!featexFactory\" failed at "},
      {"no input tag", [&] { MlpEstimator e(Factory(5), "", "probs", 1, network); },
       "assertion \"!mInputTag.empty()\" failed at "},
      {"no output tag", [&] { MlpEstimator e(Factory(5), "features", "", 1, network); },
       "assertion \"!mOutputTag.empty()\" failed at "},
      {"no network", [&] { MlpEstimator e(Factory(5), "features", "probs", 1, nullptr); },
       "assertion \"mNetwork\" failed at "},
      {"index equal to the output dimension", [&] { MlpEstimator e(Factory(5), "features", "probs", 3, network); },
       "Output index (3) must be less than the DNN output dimensions (3). at "},
      {"extractors of another dimension", [&] { MlpEstimator e(Factory(4), "features", "probs", 1, network); },
       "Confidence DNN and feature extractor dimensions differ. FeatexOut: 4 DnnRtIn: 5 at "},
  };
  for (const auto& c : cases) {
    const std::string text = ThrownText<std::runtime_error>(c.construct);
    // Only the start is compared, since the assertion texts go on after "at " with a source
    // location.
    EXPECT_TRUE(StartsWith(text, c.prefix)) << c.what << ": " << text;
  }
  // The prefixes above stop short of the location, so this checks that it names
  // confidence/mlp_estimator, without fixing the line.
  const std::string located = ThrownText<std::runtime_error>([&] { MlpEstimator e(none, "x", "y", 1, network); });
  EXPECT_NE(located.find("confidence/mlp_estimator:"), std::string::npos) << located;
}

TEST(ConfidenceEstimatorTest, BuildErrorsInTheEnginesWords) {
  // Estimator names are case-sensitive, and an unknown one is reported even though its config is
  // empty too. Although output indices count from zero, the builder refuses 0 as well as negative
  // values, so column 0 cannot be chosen through a configuration.
  const struct {
    const char* what;
    std::string estimator;
    std::string prefix;
  } cases[] = {
      {"lower-case name", "{\"name\": \"dotproduct\", \"config\": {}}", "Unknown confidence estimator type dotproduct"},
      {"output index 0", MlpSection("mlp.onnx", "features", "probs", "0"),
       "Expected outputIndex to be positive but it was actually 0 at "},
      {"negative output index", MlpSection("mlp.onnx", "features", "probs", "-2"),
       "Expected outputIndex to be positive but it was actually -2 at "},
      {"empty file path", MlpSection("", "features", "probs", "1"), "assertion \"!mlpFilepath.empty()\" failed at "},
      {"empty input tag", MlpSection("mlp.onnx", "", "probs", "1"), "assertion \"!inputTag.empty()\" failed at "},
      {"empty output tag", MlpSection("mlp.onnx", "features", "", "1"), "assertion \"!outputTag.empty()\" failed at "},
  };
  for (const auto& c : cases) {
    const std::string text = ThrownText<std::runtime_error>([&] { Build(c.estimator); });
    EXPECT_TRUE(StartsWith(text, c.prefix)) << c.what << ": " << text;
  }
  // The section is otherwise valid, so the null source alone causes the failure, and the location
  // shows that the builder refuses it before an estimator is constructed.
  const std::string noSource =
      ThrownText<std::runtime_error>([&] { Build(MlpSection("mlp.onnx", "features", "probs", "1"), 5, nullptr); });
  EXPECT_TRUE(StartsWith(noSource, "assertion \"dnnRtSource\" failed at ")) << noSource;
  EXPECT_TRUE(test_support::Contains(noSource, "results/confidence_annotator_builder:")) << noSource;

  // rfind with position 0 matches only at the very start, so the result 0 means "begins with"; the
  // rest of the message is left open. The expected type is std::logic_error, not the
  // std::runtime_error of the table.
  EXPECT_EQ(ThrownText<std::logic_error>(
                [&] { Build("{\"name\": \"DotProduct\", \"config\": {\"offset\": \"high\", \"model_vector\": [1]}}", 1); })
                .rfind("Conversion of value for key \"offset\" failed: ", 0),
            0u);
  // The pass-through needs no configuration and no network source.
  EXPECT_EQ(Build("{\"name\": \"FeatureZeroPassthrough\"}", 1, nullptr)->estimate({0.3}), 0.3);
}

}  // namespace
}  // namespace ravix
