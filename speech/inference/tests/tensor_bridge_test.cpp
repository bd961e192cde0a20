// The frame-level tensor bridge: a recurrent cell's state published by one
// context for a frame and consumed by another carries the sequence on as
// torch computes it; missing frames, tensors, ranks and providers.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>

#include "kaldi/base/io-funcs.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "port/testing/script_output.h"
#include "ravix/inference/tensor_bridge.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/tensor_data_store.h"

namespace ravix {
namespace inference {
namespace {

using test_support::ThrownText;

// Initialised on the first call; the fixtures of later tests reuse the directory.
const std::string& Networks() {
  static const std::string dir = port::testing::scriptOutput(
      INFERENCE_TEST_PYTHON, std::string(INFERENCE_TEST_DIR) + "/inference_ref.py",
      {std::string(INFERENCE_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, INFERENCE_REF_CACHE);
  return dir;
}

kaldi::Matrix<double> Ref(const std::string& name) {
  kaldi::Matrix<double> m;
  std::ifstream in(Networks() + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  // The marker at the start of the stream tells Read whether the data is binary, so it is consumed
  // first.
  EXPECT_TRUE(in && kaldi::InitKaldiInputStream(in, &binary)) << name;
  m.Read(in, binary);
  return m;
}

Matrix Row(const kaldi::Matrix<double>& m, int32_t r) {
  Matrix row(1, m.NumCols());
  for (int32_t c = 0; c < m.NumCols(); ++c) row(0, c) = static_cast<float>(m(r, c));
  return row;
}

// gtest builds a new fixture for each test, so no tensor published in one test is visible in
// another.
struct BridgeFixture : ::testing::Test {
  // Without recurrent names and initial states, h_in and h_out are an ordinary input and output.
  // The state can then pass between frames only through the provider.
  boost::shared_ptr<Context> Plain() {
    auto network = loadNetwork(Networks() + "/cell.onnx");
    return mapRecurrentComponents(*network, "cell", false, {}, {}, 1, false);
  }
  std::shared_ptr<TensorProvider> provider = std::make_shared<TensorProvider>(
      std::make_shared<TensorDataStore>(std::vector<TensorArtifactSpec>(), TensorDataStore::STATIC_CLASS, "m"),
      std::vector<TensorArtifactSpec>(), nullptr);
  kaldi::Matrix<double> x = Ref("cell_x");
  kaldi::Matrix<double> y = Ref("cell_y");
};

TEST_F(BridgeFixture, AStatePublishedForAFrameCarriesTheSequenceOn) {
  // Frame t: the producer publishes its state output, the consumer of frame
  // t + 1 takes it as its state input.
  auto producer = Plain();
  producer->setInput("x", Row(x, 0));
  // The zeros stand for the start of the sequence, as this context feeds no state of its own.
  producer->setInput("h_in", Matrix(1, 64));
  producer->propagate();
  // The entry gives the context's output name, the name in the store and the rank. It is published
  // after the pass, when the output exists.
  addFrameLevelTensors(producer, {{"h_out", "cell.state", 2}}, provider.get(), 0, "producer");
  for (int32_t t = 1; t < x.NumRows(); ++t) {
    // A new context for each frame, so nothing can be carried over inside one.
    auto consumer = Plain();
    consumer->setInput("x", Row(x, t));
    // Frame 1 reads what frame 0 published, frame 2 reads frame 1, and so on. Each lookup relies
    // on the publishing call of the turn before.
    setFrameLevelTensors(consumer, {{"h_in", "cell.state", 2}}, provider.get(), t - 1, "consumer");
    consumer->propagate();
    const Matrix& out = consumer->getOutput("y");
    // A lost or wrong state would show here from the first turn on, since every row after 0
    // depends on the one before.
    for (int32_t c = 0; c < y.NumCols(); ++c) EXPECT_NEAR(out(0, c), y(t, c), 1e-5) << t << " " << c;
    addFrameLevelTensors(consumer, {{"h_out", "cell.state", 2}}, provider.get(), t, "consumer");
  }
}

// Goes from an empty store to one with a single tensor at frame 3, so each error has one cause.
TEST_F(BridgeFixture, MissingFramesTensorsRanksAndProviders) {
  auto context = Plain();
  // Nothing has been published for frame 3 yet.
  EXPECT_EQ(ThrownText<std::runtime_error>(
                [&] { setFrameLevelTensors(context, {{"h_in", "cell.state", 2}}, provider.get(), 3, "c"); }),
            "Unable to retrieve frame level tensor: cell.state");
  context->setInput("x", Row(x, 0));
  context->setInput("h_in", Matrix(1, 64));
  context->propagate();
  // From here on frame 3 exists and holds cell.state, so the next two errors come from the name
  // and the rank.
  addFrameLevelTensors(context, {{"h_out", "cell.state", 2}}, provider.get(), 3, "c");
  // A missing tensor gives the same text as a missing frame, with the name that was asked for.
  EXPECT_EQ(ThrownText<std::runtime_error>(
                [&] { setFrameLevelTensors(context, {{"h_in", "other", 2}}, provider.get(), 3, "c"); }),
            "Unable to retrieve frame level tensor: other");
  // The tensor is stored, but the rank is refused before the store is asked.
  EXPECT_EQ(ThrownText<std::runtime_error>(
                [&] { setFrameLevelTensors(context, {{"h_in", "cell.state", 5}}, provider.get(), 3, "c"); }),
            "Tensor cell.state has unsupported runtime rank 5");
  const auto logger = boost::make_shared<test_support::RecordingLogger>();
  util::registerLogger(logger, "");
  // A null provider does not throw: both calls log the owner's name and return, with different
  // words for adding and getting.
  addFrameLevelTensors(context, {{"h_out", "cell.state", 2}}, nullptr, 3, "owner");
  setFrameLevelTensors(context, {{"h_in", "cell.state", 2}}, nullptr, 3, "owner");
  // Deregistered before the checks, so that other tests do not write into this recorder.
  util::registerLogger(nullptr, "");
  EXPECT_TRUE(logger->has("Valid tensor provider not found when adding config-driven frame level tensors for owner"));
  EXPECT_TRUE(logger->has("Valid tensor provider not found when getting config-driven frame level tensors for owner"));
}

}  // namespace
}  // namespace inference
}  // namespace ravix
