// The provider's matrix queries: shapes asked for or stored, the utterance
// stores before the recognition-wide ones, zero defaults and their texts.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/tensor_provider.h"

namespace ravix {
namespace {

using Shape = std::vector<int32_t>;
using MatrixShape = TensorProvider::MatrixShape;
using test_support::ScopedLogSink;
using test_support::ThrownText;

// Gives n consecutive floats, so a misplaced element shows up in a comparison: counting(2, 50) is
// 50, 51.
std::vector<float> counting(size_t n, float start = 1) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = start + i;
  return v;
}

// Keeps the order in which the warnings arrived. The log grows throughout a test, so callers check
// the total size and index the newest entry.
std::vector<std::string> Warnings(const test_support::RecordingLogger& logger) {
  std::vector<std::string> warnings;
  for (const auto& line : logger.lines())
    if (line.first == util::LOG_WARN) warnings.push_back(line.second);
  return warnings;
}

// Compares in row-major order: in a 2 by 3 matrix, cell (1, 0) is values[3]. The caller has to
// pass at least rows * cols values, since the index is not checked. A failed ASSERT leaves this
// helper but not the test that called it.
void ExpectMatrix(const boost::optional<TensorProvider::Matrix>& m, int rows, int cols,
                  const std::vector<float>& values) {
  ASSERT_TRUE(m);
  ASSERT_EQ(m->NumRows(), rows);
  ASSERT_EQ(m->NumCols(), cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) EXPECT_EQ((*m)(r, c), values[r * cols + c]) << r << "," << c;
}

// The provider is built from modelSet_, so modelSet_ has to stay declared first: members are
// initialised in declaration order. The provider starts without specs, and tests add
// recognition-wide tensors through the shared modelSet_ pointer.
class TensorQueriesTest : public ::testing::Test {
 protected:
  std::shared_ptr<TensorDataStore> modelSet_ =
      std::make_shared<TensorDataStore>(std::vector<TensorArtifactSpec>(), TensorDataStore::STATIC_CLASS, "static");
  TensorProvider provider_{modelSet_, {}, nullptr};
};

TEST_F(TensorQueriesTest, AskedShapesAndStoredShapes) {
  provider_.setRuntimeTensor(0, "rank2", *makeTensorData(counting(6), {3, 2}));
  provider_.setRuntimeTensor(0, "rank3", *makeTensorData(counting(4), {1, 1, 4}));
  // A vector of three floats with no shape at all, unlike the two tensors above.
  provider_.setRuntimeTensor(
      0, "flat", TensorArtifact::Data(TensorArtifact::Data::Vector(3), boost::none));
  ScopedLogSink log;
  // Six values fit 2 by 3 as well as the stored 3 by 2, and they keep their order. Both shapes
  // have rank 2, so no warning is expected.
  ExpectMatrix(provider_.getTensor("rank2", 0, MatrixShape{2, 3}), 2, 3, counting(6));
  ExpectMatrix(provider_.getTensor("rank2", 0, boost::none), 3, 2, counting(6));
  EXPECT_TRUE(Warnings(*log.sink).empty());

  // The stored {1, 1, 4} and the asked {1, 4} both hold four floats, so the query succeeds, but
  // the change from rank 3 to rank 2 is logged.
  ExpectMatrix(provider_.getTensor("rank3", 0, MatrixShape{1, 4}), 1, 4, counting(4));
  ASSERT_EQ(Warnings(*log.sink).size(), 1u);
  EXPECT_EQ(Warnings(*log.sink)[0],
            "The expected rank of the tensor of name rank3 did not match the stored rank of the tensor in the store.");
  // Without a shape the stored one's first two dimensions (1, 1) do not hold its four floats.
  EXPECT_THROW(provider_.getTensor("rank3", 0, boost::none), std::invalid_argument);

  // With no shape asked for and none stored there is nothing to build a matrix from. This gives an
  // empty result and a second warning, where a shape of the wrong size throws.
  EXPECT_FALSE(provider_.getTensor("flat", 0, boost::none));
  ASSERT_EQ(Warnings(*log.sink).size(), 2u);
  EXPECT_EQ(Warnings(*log.sink)[1],
            "Found tensor artifact flat but artifact did not have corresponding shape information. Either provide the "
            "shape information with the getTensor query or choose an artifact which does contain the shape "
            "information.");
  // A shape whose size is not the artifact's is refused by the runtime.
  EXPECT_THROW(provider_.getTensor("rank2", 0, MatrixShape{2, 2}), std::invalid_argument);
}

TEST_F(TensorQueriesTest, UtteranceStoresComeBeforeTheRecognitionWideOnes) {
  provider_.setRuntimeTensor(5, "embedding", *makeTensorData(counting(2, 50), {1, 2}));
  ExpectMatrix(provider_.getTensor("embedding", 5, boost::none), 1, 2, counting(2, 50));
  // Utterance 6 does not see what was stored for utterance 5, and no recognition-wide tensor has
  // that name. The query for any utterance below does find it.
  EXPECT_FALSE(provider_.getTensor("embedding", 6, boost::none));
  ExpectMatrix(provider_.getTensorFromAnyUtterance("embedding", boost::none), 1, 2, counting(2, 50));

  // boost::get on a pointer yields null if the variant holds another alternative, so the
  // dereference relies on a two-dimensional shape producing a Matrix. The temporary from
  // makeTensorData lives until the end of the full expression, long enough for the call.
  modelSet_->setTensor("state", *boost::get<TensorArtifact::Data::Matrix>(&makeTensorData(counting(2), {1, 2})->tensor()),
                       {1, 2});
  // Three sources now share one name with distinct values: 1, 2 in the model set, 30, 31 for
  // utterance 3 and 70, 71 for utterance 7. The values returned therefore tell which source
  // answered.
  provider_.setRuntimeTensor(3, "state", *makeTensorData(counting(2, 30), {1, 2}));
  provider_.setRuntimeTensor(7, "state", *makeTensorData(counting(2, 70), {1, 2}));
  ExpectMatrix(provider_.getTensor("state", 7, boost::none), 1, 2, counting(2, 70));
  ExpectMatrix(provider_.getTensor("state", 4, boost::none), 1, 2, counting(2));  // the model set's
  // The values of an utterance are preferred to the model set's here as well. Utterance 3 is both
  // the lower number and the first one stored.
  ExpectMatrix(provider_.getTensorFromAnyUtterance("state", boost::none), 1, 2, counting(2, 30));
  EXPECT_FALSE(provider_.getTensorFromAnyUtterance("nothing", MatrixShape{1, 1}));
}

TEST_F(TensorQueriesTest, ZeroDefaultsAndTheirTexts) {
  AuxiliaryInput description;
  description.inputName = "h_in";
  description.artifactName = "initial_state";
  description.shape = Shape{1, 8};
  // Nothing is stored under this name, so the eight zeros found below come from this call.
  provider_.createDefaultTensor("initial_state", description);
  ExpectMatrix(provider_.getTensorFromAnyUtterance("initial_state", boost::none), 1, 8, std::vector<float>(8, 0));
  // Utterance 2 has no tensor of its own and still finds the default. Its eight zeros also fit the
  // asked shape, since 2 * 4 = 8.
  ExpectMatrix(provider_.getTensor("initial_state", 2, MatrixShape{2, 4}), 2, 4, std::vector<float>(8, 0));

  // An absent shape and an empty one are different failures: the first has its own message, the
  // second trips an assertion.
  description.shape = boost::none;
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { provider_.createDefaultTensor("other", description); }),
            "NLM auxiliary inputs didn't provide tensor shape to create default with.");
  description.shape = Shape{};
  // Looks for a part of the text only, because an assertion message may carry more around the
  // condition.
  EXPECT_TRUE(test_support::Contains(
      ThrownText<std::runtime_error>([&] { provider_.createDefaultTensor("other", description); }),
      "assertion \"!shape.empty()\" failed"));

  // Called on the class, so no provider is needed. The failure text below names dimension 2
  // although the caller passes just the name, as this form is for matrices.
  EXPECT_NO_THROW(TensorProvider::requireTensor(TensorProvider::Matrix(1, 1), "present"));
  EXPECT_EQ(ThrownText<std::runtime_error>([] { TensorProvider::requireTensor(boost::none, "missing"); }),
            "Unable to find tensor artifact missing with the specified dimension of 2");
}

}  // namespace
}  // namespace ravix
