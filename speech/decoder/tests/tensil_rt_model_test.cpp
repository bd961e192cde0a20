// The runtime-model wrappers: every runtime failure logged once, in the
// setter's or getter's words, with the model's name when it has one, and the
// runtime's own exception handed on; the typed inputs and outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <typeinfo>

#include "port/testing/script_output.h"
#include "ravix/inference/inference.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using inference::Matrix;
using inference::Vector;
using test_support::ScopedLogSink;

const std::string& References() {
  // The static makes the script run once per process, at the first call; later calls reuse its
  // directory.
  static const std::string dir = port::testing::scriptOutput(
      NEURAL_LM_TEST_PYTHON, std::string(NEURAL_LM_TEST_DIR) + "/neural_lm_ref.py",
      {std::string(NEURAL_LM_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, NEURAL_LM_REF_CACHE);
  return dir;
}

boost::shared_ptr<TensilRtModel> Calls(const std::string& name) {
  // The network is loaded once and shared, while each call maps a model of its own, so inputs set
  // in one test don't reach another.
  static const auto network = inference::loadNetwork(References() + "/calls.onnx");
  return inference::mapRecurrentComponents(*network, name, false, {}, {}, 1, true);
}

Matrix Row(float a, float b, float c) {
  Matrix m(1, 3);
  m(0, 0) = a;
  m(0, 1) = b;
  m(0, 2) = c;
  return m;
}

// Sets both inputs and runs.
void RunCalls(TensilRtModel& model) {
  model.setInput("x", Row(0.5f, -1, 2));
  model.setInputAny("ids", TensilRt::kaldi::Matrix<int32_t>(1, 3));
  model.propagate();
}

std::vector<std::string> ErrorLines(const test_support::RecordingLogger& logger) {
  std::vector<std::string> errors;
  // Only error lines count, so messages at other levels don't upset the exact numbers the tests
  // expect.
  for (const auto& line : logger.lines())
    if (line.first == util::LOG_ERROR) errors.push_back(line.second);
  return errors;
}

// What the runtime itself throws for the call, without the wrapper.
std::string RuntimeText(const std::function<void()>& call) { return test_support::ThrownText<std::exception>(call); }

TEST(TensilRtModelTest, FailuresAreLoggedOnceWithTheNameAndTheRuntimesExceptionRethrown) {
  const auto unnamed = Calls("");
  const auto named = Calls("word-lm");
  // Fetched before the log sink exists, so this failure is not among the lines counted below. The
  // text comes from the named model and is compared with the unnamed one's, which shows that the
  // exception itself doesn't carry the name.
  const std::string setText = RuntimeText([&] { named->setInputCopy("no-such-input", Row(1, 2, 3)); });
  ScopedLogSink log;
  EXPECT_THROW(unnamed->setInputCopy("no-such-input", Row(1, 2, 3)), std::out_of_range);
  std::vector<std::string> errors = ErrorLines(*log.sink);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Exception when calling TensilRt SetInput: " + setText);

  // With inputs set and the model run, the unknown output name is the only reason left for
  // getOutput to fail.
  RunCalls(*named);
  std::string caught;
  try {
    named->getOutput("no-such-output");
  } catch (const std::out_of_range& e) {
    caught = e.what();
  }
  errors = ErrorLines(*log.sink);
  // The sink keeps the earlier line, so one new failure makes two in all.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1], "Exception when calling TensilRt GetOutput from word-lm: " + caught);
  // If nothing had been thrown, `caught` would still be empty and this check would fail.
  EXPECT_FALSE(caught.empty());
}

TEST(TensilRtModelTest, TypedInputsAndOutputs) {
  const auto model = Calls("calls");
  model->setInputCopy("x", Row(0.5f, -1, 2));
  TensilRt::kaldi::Matrix<int32_t> ids(2, 3);
  // Each value tells its row and column, as 12 does for row 1, column 2, so a matrix emptied or
  // changed by the call would show.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) ids(r, c) = 10 * r + c;
  model->setInputAny("ids", ids);
  EXPECT_EQ(ids(1, 2), 12) << "the caller's matrix is copied, not taken";
  model->propagate();
  const Vector& v = model->getOutputVector("v");
  ASSERT_EQ(v.Dim(), 3);
  EXPECT_NEAR(v(2), std::tanh(2.0f), 1e-6);
  const Matrix& y = model->getOutput("y");
  ASSERT_EQ(y.NumRows(), 1);
  EXPECT_NEAR(y(0, 1), std::tanh(-1.0f), 1e-6);
}

TEST(TensilRtModelTest, AVectorOutputHoldingAnIntegerMatrixNamesBothTypes) {
  const auto model = Calls("calls");
  RunCalls(*model);
  ScopedLogSink log;
  const std::string text = test_support::ThrownText<std::runtime_error>([&] { model->getOutputVector("best"); });
  // Type names differ between compilers, so the expected text is built from typeid and not written
  // out.
  EXPECT_EQ(text, std::string("Error casting argument from (possibly mangled) type ") +
                      typeid(TensilRt::kaldi::Matrix<int64_t>).name() + " to " + typeid(Vector).name());
  const auto errors = ErrorLines(*log.sink);
  // The output exists and only its type is wrong, yet the failure is still logged as one GetOutput
  // error.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Exception when calling TensilRt GetOutput from calls: " + text);
}

TEST(TensilRtModelTest, TheIntegerVectorFormLeavesLoggingToItsCaller) {
  const auto model = Calls("calls");
  ScopedLogSink log;
  TensilRt::kaldi::Vector<int32_t> lengths(2);
  // Moving the vector in selects the form under test. Unlike setInputCopy above, it throws without
  // writing an error line.
  EXPECT_THROW(model->setInputAny("no-such-input", std::move(lengths)), std::exception);
  EXPECT_TRUE(ErrorLines(*log.sink).empty());

  // A new vector is needed because the first one was moved from. Its three values match the three
  // columns of "ids", and the run below succeeds only if that shape is accepted.
  TensilRt::kaldi::Vector<int32_t> ids(3);  // taken as the one row of "ids"
  model->setInputAny("ids", std::move(ids));
  model->setInput("x", Row(0.5f, -1, 2));
  EXPECT_NO_THROW(model->propagate());
}

}  // namespace
}  // namespace ravix
