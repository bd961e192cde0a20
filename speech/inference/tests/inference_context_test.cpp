// Inference contexts over torch-made ONNX networks: a recurrent cell's
// state carried across propagations equals torch on the whole sequence, in
// both state modes; resets, state hand-over, the factory's formats and the
// error texts.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <string>

#include "kaldi/base/io-funcs.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "port/testing/script_output.h"
#include "ravix/inference/inference.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace inference {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// The static is initialised on the first call, and later calls reuse the same directory.
const std::string& References() {
  static const std::string dir = port::testing::scriptOutput(
      INFERENCE_TEST_PYTHON, std::string(INFERENCE_TEST_DIR) + "/inference_ref.py",
      {std::string(INFERENCE_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, INFERENCE_REF_CACHE);
  return dir;
}

// A missing file is reported as a test failure, not thrown, and gives an empty matrix. Loops over
// its rows then run zero times, but the test still fails.
kaldi::Matrix<double> Ref(const std::string& name) {
  kaldi::Matrix<double> m;
  std::ifstream in(References() + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  // This consumes the stream's binary marker and sets the flag that Read needs, so it has to come
  // first.
  if (!in || !kaldi::InitKaldiInputStream(in, &binary)) {
    ADD_FAILURE() << "no reference " << name;
    return m;
  }
  m.Read(in, binary);
  return m;
}

// One frame as a 1 x N input, narrowed from the reference's doubles to the network's floats.
Matrix Row(const kaldi::Matrix<double>& m, int32_t r) {
  Matrix row(1, m.NumCols());
  for (int32_t c = 0; c < m.NumCols(); ++c) row(0, c) = static_cast<float>(m(r, c));
  return row;
}

// A failed ASSERT leaves only this helper and the calling test goes on. The shape checks come
// first because the loop reads as many columns as the reference has. The tolerance covers float
// results compared with double references.
void ExpectRow(const Matrix& got, const kaldi::Matrix<double>& want, int32_t r, const std::string& what) {
  ASSERT_EQ(got.NumRows(), 1) << what;
  ASSERT_EQ(got.NumCols(), want.NumCols()) << what;
  for (int32_t c = 0; c < want.NumCols(); ++c) EXPECT_NEAR(got(0, c), want(r, c), 1e-5) << what << " column " << c;
}

// Loads the file anew on each call, so a test that changes the network's format does not affect
// other tests.
boost::shared_ptr<Network> Cell() { return loadNetwork(References() + "/cell.onnx"); }

// Pairs h_in with h_out, so that the state output of one pass becomes the state input of the next.
// The first flag picks the state mode, and the second says whether a zero state exists before the
// first pass.
boost::shared_ptr<Context> CellContext(bool recurrentRuntime, bool initialise, const std::string& name = "cell") {
  return mapRecurrentComponents(*Cell(), name, recurrentRuntime, {"h_in"}, {"h_out"}, 1, initialise);
}

// Feeds one row per pass and never sets h_in. From frame 1 on, the outputs match only if the
// context itself carries the state over.
void RunSequence(Context& context, const std::string& what) {
  const kaldi::Matrix<double> x = Ref("cell_x");
  const kaldi::Matrix<double> y = Ref("cell_y");
  for (int32_t t = 0; t < x.NumRows(); ++t) {
    context.setInput("x", Row(x, t));
    context.propagate();
    ExpectRow(context.getOutput("y"), y, t, what + " frame " + std::to_string(t));
  }
}

TEST(InferenceContextTest, RecurrentStateEqualsTorchOverTheSequenceInBothModes) {
  // Both modes are held to the same references, so they must agree with each other too.
  for (bool recurrentRuntime : {true, false}) {
    const auto context = CellContext(recurrentRuntime, true);
    // stateShapes is called on the concrete type, hence the cast and the check before its use.
    auto* onnx = dynamic_cast<ONNXContext*>(context.get());
    ASSERT_NE(onnx, nullptr);
    EXPECT_EQ(onnx->stateShapes(), (std::vector<std::vector<int32_t>>{{1, 64}}));
    const std::string mode = recurrentRuntime ? "recurrent runtime" : "composite state";
    RunSequence(*context, mode);
    // Only the composite mode gives its state out; getState of a recurrent runtime context is
    // empty.
    if (!recurrentRuntime) {
      // The state under the input's name is the cell's last state output.
      const CompositeState state = context->getState();
      ASSERT_EQ(state.Size(), 1u);
      const auto* h = dynamic_cast<const TensilRt::kaldi::DnnRtMatrixState*>(state.GetSubState("h_in"));
      ASSERT_NE(h, nullptr);
      ExpectRow(h->Get(), Ref("cell_h"), 0, "final state");
    }
    // After a reset the sequence starts again from zeros.
    context->resetState();
    // Without the reset, frame 0 would start from the state left by the last frame.
    RunSequence(*context, mode + " after reset");
  }
}

// Checks the starting state itself, then moves a state from one context to another in
// mid-sequence.
TEST(InferenceContextTest, CompositeStateStartsAtZeroAndCanBeHandedOver) {
  const auto context = CellContext(false, true);
  CompositeState initial = context->getState();
  ASSERT_EQ(initial.Size(), 1u);
  const auto* zero = dynamic_cast<const TensilRt::kaldi::DnnRtMatrixState*>(initial.GetSubState("h_in"));
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->Get().NumRows(), 1);
  EXPECT_EQ(zero->Get().NumCols(), 64);
  // Compared exactly, because the starting zeros are filled in and not computed.
  for (int c = 0; c < 64; ++c) EXPECT_EQ(zero->Get()(0, c), 0.0f);
  // A state taken after three frames and given to a fresh context carries
  // the sequence on.
  const kaldi::Matrix<double> x = Ref("cell_x");
  const kaldi::Matrix<double> y = Ref("cell_y");
  // Frames 0 to 2 run here, and the second context begins at frame 3 with the state left by frame
  // 2.
  for (int32_t t = 0; t < 3; ++t) {
    context->setInput("x", Row(x, t));
    context->propagate();
  }
  CompositeState taken = context->takeState();
  const auto other = CellContext(false, true);
  // The fresh context already has a zero state, which the one handed over replaces. If the zeros
  // stayed, frame 3 would be computed as the start of a sequence.
  other->setState(std::move(taken));
  for (int32_t t = 3; t < x.NumRows(); ++t) {
    other->setInput("x", Row(x, t));
    other->propagate();
    ExpectRow(other->getOutput("y"), y, t, "handed over, frame " + std::to_string(t));
  }
}

// With initialise false the context holds no state at first, so the test has to supply h_in for
// the first pass itself.
TEST(InferenceContextTest, WithoutInitialStatesNothingIsFedUntilAPassHasCollected) {
  const auto context = CellContext(false, false);
  EXPECT_EQ(context->getState().Size(), 0u);
  const kaldi::Matrix<double> x = Ref("cell_x");
  context->setInput("x", Row(x, 0));
  // A new matrix is filled with zeros, which is the state the reference sequence starts from.
  context->setInput("h_in", Matrix(1, 64));
  context->propagate();
  ExpectRow(context->getOutput("y"), Ref("cell_y"), 0, "first frame");
  EXPECT_EQ(context->getState().Size(), 1u);
  context->setInput("x", Row(x, 1));
  context->setInput("h_in", Matrix(1, 64));  // overwritten by the collected state
  context->propagate();
  // Row 1 of the reference depends on the state after frame 0. A match shows that the collected
  // state was used and not the zeros set just above.
  ExpectRow(context->getOutput("y"), Ref("cell_y"), 1, "second frame");
}

// Even with initialise true, getState is empty in this mode, and setting a state, even an empty
// one, throws.
TEST(InferenceContextTest, ARecurrentRuntimeContextKeepsNoStateToSet) {
  const auto context = CellContext(true, true);
  EXPECT_EQ(context->getState().Size(), 0u);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { context->setState(CompositeState()); }),
            "Cannot set the state of a recurrent context, as the states are not actually stored. The output state of "
            "one propagation call is fed as the input to the next.");
}

// Only the format number of a loaded network is changed here. The file stays the same, so each
// result depends on how the factory treats that number and the recurrent names.
TEST(InferenceContextTest, FactoryFormatsAndTheirErrors) {
  auto network = Cell();
  EXPECT_EQ(network->format, 1);
  // Two inputs against one output: the lists are paired, so their lengths must be equal.
  EXPECT_EQ(ThrownText<std::runtime_error>(
                [&] { mapRecurrentComponents(*network, "cell", false, {"h_in", "x"}, {"h_out"}, 1, true); }),
            "Recurrent inputs and outputs must have the same number of components. Inputs [2] != outputs [1].");
  // Format 2 accepts recurrent names and gives the other context type.
  network->format = 2;
  EXPECT_NE(dynamic_cast<TENSILContext*>(
                mapRecurrentComponents(*network, "cell", false, {"h_in"}, {"h_out"}, 1, true).get()),
            nullptr);
  // Formats 0 and 3 refuse recurrent names, yet give a TENSILContext when both lists are empty.
  for (int32_t format : {0, 3}) {
    network->format = format;
    EXPECT_TRUE(Contains(ThrownText<std::runtime_error>(
                             [&] { mapRecurrentComponents(*network, "cell", false, {"h_in"}, {"h_out"}, 1, true); }),
                         "Tensil model does not support/require recurrent layers mapping."));
    EXPECT_NE(dynamic_cast<TENSILContext*>(mapRecurrentComponents(*network, "cell", false, {}, {}, 1, true).get()),
              nullptr);
  }
  // Unknown formats fail even with empty lists, so this error does not depend on recurrent names.
  for (int32_t format : {4, 9}) {
    network->format = format;
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { mapRecurrentComponents(*network, "cell", false, {}, {}, 1, true); }),
              "Unknown network format");
  }
}

TEST(InferenceContextTest, RuntimeFailuresAreLoggedWithTheContextName) {
  const auto logger = boost::make_shared<test_support::RecordingLogger>();
  // Registered before the failing calls, so that their messages reach the recorder.
  util::registerLogger(logger, "");
  const auto named = CellContext(false, true, "cell");
  const auto unnamed = CellContext(false, true, "");
  // The name shows up in the message as "from cell"; the unnamed context's message has no such
  // part.
  EXPECT_THROW(named->setInput("no-such-input", Matrix(1, 3)), std::exception);
  EXPECT_THROW(unnamed->getOutput("no-such-output"), std::exception);
  named->setInput("x", Row(Ref("cell_x"), 0));
  // The output has to exist before it can be read as the wrong type, so one real pass comes first.
  named->propagate();
  const std::string vector = ThrownText<std::runtime_error>([&] { named->getOutputVector("y"); });
  // Taken out before the checks, so that later tests do not log into this recorder. The local
  // pointer keeps it alive for them.
  util::registerLogger(nullptr, "");
  EXPECT_TRUE(logger->has("Exception when calling TensilRt SetInput from cell: ")) << logger->texts().size();
  EXPECT_TRUE(logger->has("Exception when calling TensilRt GetOutput: "));
  // Only the start of the text is compared, as the type names that follow depend on the compiler.
  EXPECT_TRUE(Contains(vector, "Error casting argument from (possibly mangled) type ")) << "[" << vector << "]";
}

TEST(InferenceContextTest, SingleInputRunsAndTheTensilKindsRefusals) {
  auto network = loadNetwork(References() + "/single.onnx");
  const kaldi::Matrix<double> x = Ref("single_x");
  const kaldi::Matrix<double> y = Ref("single_y");
  const auto onnx = mapRecurrentComponents(*network, "single", false, {}, {}, 1, true);
  Matrix out;
  // No tensor names are passed, which works because this network has a single input and a single
  // output.
  onnx->propagateSingle(Row(x, 0), &out);
  ExpectRow(out, y, 0, "ONNX single");
  // The same loaded network is relabelled, so both context kinds are held to one reference row.
  network->format = 2;
  const auto tensil = mapRecurrentComponents(*network, "single", false, {}, {}, 1, true);
  Matrix again;
  tensil->propagateSingle(Row(x, 0), &again);
  ExpectRow(again, y, 0, "TENSIL single");
  // Vector access is refused in both directions, while the matrix calls around it work.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { tensil->setVectorInput("x", {1.0f}); }),
            "TENSIL format does not support Vector type input. It should only use matrix type input.");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { tensil->getVectorOutput("y"); }),
            "TENSIL format does not support Vector type output. It should only use matrix type output.");
  // The output is still there after propagateSingle and the refused vector read, and can be taken
  // by name.
  const Matrix taken = tensil->takeOutput("y");
  ExpectRow(taken, y, 0, "taken");
}

}  // namespace
}  // namespace inference
}  // namespace ravix
