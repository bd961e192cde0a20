// Networks built in torch and exported to ONNX, run by TensilRt and compared
// with torch's own outputs.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

#include "TensilRt/cnpy.h"
#include "TensilRt/dnn.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace {

using namespace TensilRt::kaldi;
using TensilRt::cnpy::npy_load;

// Absolute bound per value. Float sums taken in another order round differently, so exact equality
// with torch cannot be expected.
constexpr float kTolerance = 1e-5f;

// Fixture sharing one directory of models and reference arrays among all tests. The Python script
// that fills it runs once per suite, and the tests only read from the directory, so their order
// does not matter.
class NetworkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new port::testing::TempRoot("trt");
    auto made = port::testing::runProgram("/usr/bin/python3", {TENSILRT_MODEL_MAKER, root_->path()}, "", true);
    ASSERT_EQ(made.code, 0) << made.output;
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  static std::string file(const std::string& name) { return root_->path() + "/" + name; }

  // Loads a rank-2 array; a lower rank makes shape.at throw.
  static Matrix<float> matrixOf(const std::string& npy) {
    const auto array = npy_load(file(npy));
    Matrix<float> m(static_cast<int>(array.shape.at(0)), static_cast<int>(array.shape.at(1)));
    // Copied value by value because the matrix may pad its rows while the array is packed: with 6
    // columns, element (1, 2) comes from index 1 * 6 + 2 = 8.
    for (int r = 0; r < m.NumRows(); ++r)
      for (int c = 0; c < m.NumCols(); ++c) m(r, c) = array.data[r * m.NumCols() + c];
    return m;
  }
  // The fatal size checks leave only this helper, which keeps the loops within both matrices; the
  // calling test carries on after the failure.
  static void expectNear(const Matrix<float>& got, const Matrix<float>& want) {
    ASSERT_EQ(got.NumRows(), want.NumRows());
    ASSERT_EQ(got.NumCols(), want.NumCols());
    for (int r = 0; r < got.NumRows(); ++r)
      for (int c = 0; c < got.NumCols(); ++c) EXPECT_NEAR(got(r, c), want(r, c), kTolerance) << r << "," << c;
  }
  static Matrix<float> row(const Matrix<float>& m, int r) {
    Matrix<float> one(1, m.NumCols());
    for (int c = 0; c < m.NumCols(); ++c) one(0, c) = m(r, c);
    return one;
  }

  // Static because the suite hooks are static and gtest creates a separate fixture object for each
  // test.
  static port::testing::TempRoot* root_;
};

port::testing::TempRoot* NetworkTest::root_ = nullptr;

// A dimension left open in the model, here the number of rows, reads as -1, while InputDim and
// OutputDim give the fixed last one. The cell model has two inputs, so asking for its single input
// name must throw instead of picking one.
TEST_F(NetworkTest, NamesShapesAndDims) {
  DnnRt frame;
  EXPECT_EQ(frame.Read(file("frame.onnx")), kFormatOnnx);
  EXPECT_EQ(frame.GetSingleInputName(), "feats");
  EXPECT_EQ(frame.GetSingleOutputName(), "posteriors");
  EXPECT_EQ(frame.InputShape("feats"), (std::vector<int32_t>{-1, 6}));
  EXPECT_EQ(frame.OutputShape("posteriors"), (std::vector<int32_t>{-1, 5}));
  EXPECT_EQ(frame.InputDim("feats"), 6);
  EXPECT_EQ(frame.OutputDim("posteriors"), 5);
  EXPECT_THROW(frame.InputDim("absent"), std::out_of_range);

  DnnRt cell;
  ASSERT_EQ(cell.Read(file("cell.onnx")), kFormatOnnx);
  EXPECT_EQ(cell.GetInputNames(), (std::set<std::string>{"h_in", "x"}));
  EXPECT_EQ(cell.GetOutputNames(), (std::set<std::string>{"h_out", "y"}));
  EXPECT_THROW(cell.GetSingleInputName(), std::runtime_error);
}

TEST_F(NetworkTest, PropagationMatchesTorch) {
  DnnRt frame;
  ASSERT_EQ(frame.Read(file("frame.onnx")), kFormatOnnx);
  auto context = frame.BuildNewContext();
  context->SetInput("feats", matrixOf("frame_in.npy"));
  context->Propagate();
  expectNear(context->GetOutputMatrix("posteriors"), matrixOf("frame_out.npy"));
  expectNear(context->getOutputAs<Matrix<float>>("posteriors"), matrixOf("frame_out.npy"));
  expectNear(context->TakeOutput("posteriors"), matrixOf("frame_out.npy"));
  // Asking for a type the output does not hold must throw. Only the start of the message is
  // compared, as the type name after it depends on the compiler; rfind with position 0 can match
  // nowhere but at the beginning.
  try {
    context->getOutputAs<Vector<float>>("posteriors");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error casting argument from (possibly mangled) type ", 0), 0u);
  }
  // A second context is independent of the first.
  auto other = frame.BuildNewContext();
  // Nothing was set on this context. If it shared inputs with the first one, the call would find
  // "feats" and succeed.
  EXPECT_THROW(other->Propagate(), std::runtime_error);
  // The model takes 6 columns, so 7 must be refused when the input is set, before any propagation.
  EXPECT_THROW(context->SetInput("feats", Matrix<float>(2, 7)), std::runtime_error);
}

TEST_F(NetworkTest, WideLayersMatchTorch) {
  DnnRt wide;
  ASSERT_EQ(wide.Read(file("wide.onnx")), kFormatOnnx);
  auto context = wide.BuildNewContext();
  context->SetInput("feats", matrixOf("wide_in.npy"));
  context->Propagate();
  expectNear(context->GetOutputMatrix("out"), matrixOf("wide_out.npy"));
}

// The row counts lie on both sides of kFewRows: up to 8 rows take the hand-written loops, 9 and 40
// go to the BLAS. One context serves all of them, so nothing sized for an earlier row count may
// survive into the next run.
TEST_F(NetworkTest, ProductsOfFewRowsAndManyMatchTorch) {
  DnnRt wide;
  ASSERT_EQ(wide.Read(file("wide_rows.onnx")), kFormatOnnx);
  auto context = wide.BuildNewContext();
  for (int rows : {1, 2, 5, 8, 9, 40}) {
    SCOPED_TRACE(rows);
    const std::string suffix = "_" + std::to_string(rows) + ".npy";
    context->SetInput("feats", matrixOf("wide_in" + suffix));
    context->Propagate();
    expectNear(context->GetOutputMatrix("out"), matrixOf("wide_out" + suffix));
  }
}

TEST_F(NetworkTest, RecurrentStateCarriesLikeTorch) {
  DnnRt cell;
  ASSERT_EQ(cell.Read(file("cell.onnx")), kFormatOnnx);
  // Each pair names an output and the input it feeds at the next step: h_out of step t becomes
  // h_in of step t + 1.
  auto context = BuildRecurrentContext(cell.BuildNewContext(), {{"h_out", "h_in"}});
  const Matrix<float> xs = matrixOf("cell_in.npy");
  const Matrix<float> ys = matrixOf("cell_out.npy");
  DnnRtMappedState<std::string> afterTwo;
  for (int t = 0; t < xs.NumRows(); ++t) {
    // Taken before the input of step 2 is set, so it holds the state left by steps 0 and 1. It
    // must be independent of the context, because the remaining steps go on changing the state
    // there.
    if (t == 2) afterTwo = context->GetState();
    context->SetInput("x", row(xs, t));
    context->Propagate();
    expectNear(context->GetOutputMatrix("y"), row(ys, t));
  }
  // The state is filed under the input name, h_in, and not under the output that produced it.
  // After the loop it must equal torch's final hidden state.
  expectNear(dynamic_cast<const DnnRtMatrixState*>(context->GetState().GetSubState("h_in"))->Get(),
             matrixOf("cell_state.npy"));

  // Back to the state after two steps: step three repeats exactly.
  context->SetState(afterTwo);
  // Row 2 is the third step. The output matches only if the restored state replaced the one left
  // by the last step.
  context->SetInput("x", row(xs, 2));
  context->Propagate();
  expectNear(context->GetOutputMatrix("y"), row(ys, 2));

  // Reset: the first step repeats.
  context->ResetState();
  context->SetInput("x", row(xs, 0));
  context->Propagate();
  expectNear(context->GetOutputMatrix("y"), row(ys, 0));
}

// Stacked tensors in and out whatever their last dimension: the rows of a
// padded matrix cannot be read as one, so the runtime builds them whole.
TEST_F(NetworkTest, RankThreeAndFourTensorsMatchTorch) {
  // The leading dimensions are stacked into matrix rows: a 2 x 2 x 3 x 7 tensor is 12 rows of 7,
  // 84 values in all. The flat index uses the column count and not the stride, since the reference
  // array has no padding.
  const auto filled = [](TensilRt::kernel::Tensor4* tensor, const std::vector<float>& values) {
    auto& m = tensor->GetMatrix();
    ASSERT_EQ(static_cast<size_t>(m.NumRows()) * m.NumCols(), values.size());
    for (int r = 0; r < m.NumRows(); ++r)
      for (int c = 0; c < m.NumCols(); ++c) m(r, c) = values[static_cast<size_t>(r) * m.NumCols() + c];
  };
  const auto expectValues = [](const Matrix<float>& m, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(static_cast<size_t>(m.NumRows()) * m.NumCols(), want.size()) << what;
    for (int r = 0; r < m.NumRows(); ++r)
      for (int c = 0; c < m.NumCols(); ++c)
        EXPECT_NEAR(m(r, c), want[static_cast<size_t>(r) * m.NumCols() + c], kTolerance) << what << " " << r << "," << c;
  };
  DnnRt network;
  ASSERT_EQ(network.Read(file("stacked.onnx")), kFormatOnnx);
  auto context = network.BuildNewContext();
  TensilRt::kernel::Tensor3 a(2, 3, 5);
  // The 2 x 3 x 5 tensor is 6 rows of 5, so element [1][2][4] sits in row 5, column 4, and comes
  // from flat index 29.
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 5; ++c) a.GetMatrix()(r, c) = npy_load(file("stacked_a.npy")).data[r * 5 + c];
  TensilRt::kernel::Tensor4 b(2, 2, 3, 7);
  filled(&b, npy_load(file("stacked_b.npy")).data);
  context->SetInput("a", TensilRt::api::Value::Of(a));
  context->SetInput("b", TensilRt::api::Value::Of(b));
  context->Propagate();

  const auto& aOut = context->getOutputAs<TensilRt::kernel::Tensor3>("a_out");
  EXPECT_EQ(aOut.Dims_(), (std::array<int, 3>{2, 3, 5}));
  expectValues(aOut.GetMatrix(), npy_load(file("stacked_a_out.npy")).data, "rank 3");
  // Starts empty, so GetOutput has to give it its dimensions as well as its values.
  TensilRt::kernel::Tensor3 direct;
  context->GetOutput("a_out", &direct);
  EXPECT_EQ(direct.Dims_(), aOut.Dims_());
  expectValues(direct.GetMatrix(), npy_load(file("stacked_a_out.npy")).data, "rank 3 in place");
  const auto& bOut = context->getOutputAs<TensilRt::kernel::Tensor4>("b_out");
  EXPECT_EQ(bOut.Dims_(), (std::array<int, 4>{2, 2, 3, 7}));
  expectValues(bOut.GetMatrix(), npy_load(file("stacked_b_out.npy")).data, "rank 4");
  // The tensor passed in already has a rank-3 shape from the call above; a rank-4 output must be
  // refused with both ranks named, not squeezed into it.
  try {
    context->GetOutput("b_out", &direct);
    FAIL() << "a rank-4 output read as rank 3";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "output 'b_out' has rank 4, not 3");
  }
}

TEST_F(NetworkTest, BadFilesFailClearly) {
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {"unknown_op.onnx", "ONNX model: unsupported operator 'Erf'"},
      {"wrong_shape.onnx", "ONNX model: tensor '"},
  };
  // Both models must be rejected while being read, before a context exists. The messages are
  // compared as prefixes, which leaves the tensor name in the second one open.
  for (const auto& c : cases) {
    DnnRt network;
    try {
      network.Read(file(c.file));
      ADD_FAILURE() << c.file;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
  std::ifstream whole(file("frame.onnx"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
  // Half a model, plain text and an empty stream. Read may either report an unrecognised format or
  // throw std::runtime_error; any other exception type is not caught here and fails the test.
  for (const std::string& corrupt : {bytes.substr(0, bytes.size() / 2), std::string("not a network at all"),
                                     std::string()}) {
    DnnRt network;
    std::istringstream in(corrupt);
    int32_t code = -1;
    try {
      code = network.Read(in, true);
    } catch (const std::runtime_error&) {
      code = -2;  // recognised as ONNX but rejected: also a clean failure
    }
    EXPECT_TRUE(code == kFormatUnrecognised || code == -2) << code;
  }
  EXPECT_THROW(DnnRt().Read(file("missing.onnx")), std::runtime_error);
}

}  // namespace

namespace {

// Compares the gradients from the added backward graph with torch's. In this model the weights w
// and b are inputs, so the test supplies them along with x and the labels.
TEST_F(NetworkTest, GradientMatchesTorchAutograd) {
  DnnRt network;
  ASSERT_EQ(network.Read(file("train.onnx")), kFormatOnnx);
  TensilRt::api::LossGradConfig config;
  config.names = {{"labels", "labels"}, {"scores", "scores"}};
  // No gradient is wanted for x, which is why the outputs below list b_grad and w_grad but no
  // x_grad.
  config.frozen = {"x"};
  network.CreateBackPropGraph(config);
  EXPECT_EQ(network.GetOutputNames(), (std::set<std::string>{"b_grad", "scores", "w_grad"}));
  EXPECT_EQ(network.OutputShape("w_grad"), network.InputShape("w"));
  // The labels become an input shaped like the scores they are compared with, just as a gradient
  // takes the shape of its weight.
  EXPECT_EQ(network.InputShape("labels"), network.OutputShape("scores"));

  auto context = network.BuildNewContext();
  context->SetInput("x", matrixOf("train_x.npy"));
  context->SetInput("w", matrixOf("train_w.npy"));
  context->SetInput("labels", matrixOf("train_labels.npy"));
  const auto b = npy_load(file("train_b.npy"));
  // The bias has one dimension, so it goes in as a Vector; matrixOf would throw on its missing
  // second extent.
  Vector<float> bias(static_cast<int>(b.data.size()));
  std::copy(b.data.begin(), b.data.end(), bias.Data());
  context->SetInput("b", TensilRt::api::Value::Of(bias));
  context->Propagate();
  expectNear(context->GetOutputMatrix("w_grad"), matrixOf("train_w_grad.npy"));
  const auto& bGrad = context->getOutputAs<Vector<float>>("b_grad");
  const auto want = npy_load(file("train_b_grad.npy"));
  ASSERT_EQ(static_cast<size_t>(bGrad.Dim()), want.data.size());
  for (int i = 0; i < bGrad.Dim(); ++i) EXPECT_NEAR(bGrad(i), want.data[i], kTolerance);

  TensilRt::api::LossGradConfig wrong = config;
  // The mapped value must name a tensor of the network, so an unknown one is an invalid argument.
  wrong.names["scores"] = "absent";
  EXPECT_THROW(network.CreateBackPropGraph(wrong), std::invalid_argument);
  wrong.lossKind = 7;
  EXPECT_THROW(network.CreateBackPropGraph(wrong), std::invalid_argument);
}

}  // namespace
