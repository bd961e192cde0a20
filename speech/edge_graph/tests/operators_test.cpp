// Operators of the edge graph runtime beside torch autograd: the
// element-wise family (with inputs or a constant, its parameter
// gradients), ReLU, tanh, softmax and dense, parsed from operator objects
// python wrote into a ZEBU model.
#include "ravix/edge_graph/operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <cstring>
#include <iterator>

#include "port/testing/script_output.h"

namespace ravix {
namespace edge_graph {
namespace {

// Runs operators through the function pointers of an OperatorRecord and compares outputs and
// gradients with reference files. The static here obtains the script's output directory once per
// process; Ref reads a named array from it, and View wraps a vector as a tensor without copying.
// Records built by hand come from Make with default fields, which a test sets before it calls
// forward, then backward with the output tensor that forward filled, then parameterGradient. The
// later tests fill the record from objects of a model file instead.
const std::string& References() {
  static const std::string dir = port::testing::scriptOutput(
      EDGE_GRAPH_TEST_PYTHON, std::string(EDGE_GRAPH_TEST_DIR) + "/zebu_ref.py", {}, EDGE_GRAPH_REF_CACHE);
  return dir;
}

std::vector<float> Ref(const std::string& name) {
  // A file that cannot be opened gives an empty vector, which the check below reports by name. The
  // bytes are raw floats in the machine's own order; memcpy avoids reading a char buffer through a
  // float pointer.
  std::ifstream in(References() + "/op_" + name + ".f32", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  EXPECT_FALSE(values.empty()) << name;
  return values;
}

// The tensor borrows the vector's storage, so the vector has to outlive it and keep its size. The
// view is flat; where a test checks an output's shape, forward has replaced this one.
OpTensor View(std::vector<float>& values) {
  OpTensor t;
  t.rank = 1;
  t.shape[0] = static_cast<int32_t>(values.size());
  t.data = values.data();
  return t;
}

// The tolerance is 1e-5 up to a magnitude of 1 and relative above it: for an expected 50 it is
// 5e-4. A size mismatch ends this helper but not the test that called it.
void ExpectNear(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 1e-5f * std::max(1.0f, std::fabs(want[i]))) << what << " [" << i << "]";
}

// With no object and no arena the record keeps its defaults; callers then set the fields they
// test.
OperatorRecord Make(const char* type) {
  OperatorRecord op;
  EXPECT_TRUE(parseOperator(keyHash(type), nullptr, nullptr, op)) << type;
  return op;
}

TEST(EdgeGraphOperators, ElementWiseOfThreeInputsBesideTorch) {
  for (const char* name : {"add", "sub", "mul", "div"}) {
    const char* type = name[0] == 'a' ? "Add" : name[0] == 's' ? "Subtract" : name[0] == 'm' ? "Multiply" : "Divide";
    OperatorRecord op = Make(type);
    std::vector<float> x[3] = {Ref("x0"), Ref("x1"), Ref("x2")};
    OpTensor in[3] = {View(x[0]), View(x[1]), View(x[2])};
    std::vector<float> y(6), dy = Ref("dy"), g[3] = {std::vector<float>(6), std::vector<float>(6), std::vector<float>(6)};
    OpTensor out = View(y), grad = View(dy);
    op.forward(op, in, 3, out);
    ExpectNear(y, Ref(std::string(name) + "_y"), name);
    EXPECT_EQ(out.shape[0], 6);
    // Divide has no backward, and the check makes sure that no other type lacks one unnoticed.
    if (!op.backward) {
      EXPECT_STREQ(type, "Divide");
      continue;
    }
    OpTensor dx[3] = {View(g[0]), View(g[1]), View(g[2])};
    op.backward(op, in, 3, out, grad, dx);
    for (int i = 0; i < 3; ++i) ExpectNear(g[i], Ref(std::string(name) + "_g" + std::to_string(i)), name);
  }
  // "Add" of [1, 2] and [3, -5] with the ReLU gives [4, 0].
  OperatorRecord add = Make("Add");
  // 1 selects the ReLU: 2 - 5 = -3 becomes 0.
  add.activation = 1;
  std::vector<float> a = {1, 2}, b = {3, -5}, y(2);
  OpTensor in[2] = {View(a), View(b)};
  OpTensor out = View(y);
  add.forward(add, in, 2, out);
  EXPECT_EQ(y, (std::vector<float>{4, 0}));
}

TEST(EdgeGraphOperators, AConstantAppliesBlockByBlockAndGetsItsGradient) {
  for (const char* name : {"addc", "subc", "mulc"}) {
    const char* type = name[0] == 'a' ? "Add" : name[0] == 's' ? "Subtract" : "Multiply";
    OperatorRecord op = Make(type);
    op.value = Ref("v");
    std::vector<float> x = Ref("x0"), y(6), dy = Ref("dy"), g(6);
    OpTensor in = View(x), out = View(y), grad = View(dy), dx = View(g);
    op.forward(op, &in, 1, out);
    ExpectNear(y, Ref(std::string(name) + "_y"), name);
    op.backward(op, &in, 1, out, grad, &dx);
    // "Subtract" with a constant passes the output gradient to its input.
    ExpectNear(g, Ref(std::string(name) + "_g0"), name);
    // Called twice: without trainable it has to leave valueGradient empty, and with it the
    // gradient of the constant appears.
    op.parameterGradient(op, &in, 1, grad);
    EXPECT_TRUE(op.valueGradient.empty()) << "not trainable";
    op.trainable = true;
    op.parameterGradient(op, &in, 1, grad);
    ExpectNear(op.valueGradient, Ref(std::string(name) + "_pg"), name);
  }
}

TEST(EdgeGraphOperators, ActivationsAndSoftmaxBesideTorch) {
  struct Case {
    const char* type;
    const char* name;
    float alpha;
  };
  for (const Case& c : {Case{"Relu", "relu", 0.1f}, Case{"Tanh", "tanh", 0}, Case{"Softmax", "softmax", 0}}) {
    OperatorRecord op = Make(c.type);
    op.alpha = c.alpha;
    std::vector<float> x = Ref("x0"), y(6), dy = Ref("dy"), g(6);
    OpTensor in = View(x), out = View(y), grad = View(dy), dx = View(g);
    const std::vector<float> input = x;
    op.forward(op, &in, 1, out);
    ExpectNear(y, Ref(std::string(c.name) + "_y"), c.name);
    // backward gets the same values at another address, so it has to read the input from the
    // tensor it is given rather than from a pointer kept by forward. The cast is needed because
    // OpTensor's data is not const.
    in.data = const_cast<float*>(input.data());
    op.backward(op, &in, 1, out, grad, &dx);
    ExpectNear(g, Ref(std::string(c.name) + "_g"), c.name);
  }
  // Edge cases: alpha's slope and its absence; a softmax of equal large inputs.
  OperatorRecord relu = Make("Relu");
  std::vector<float> x = {-2.0f}, y(1);
  OpTensor in = View(x), out = View(y);
  relu.forward(relu, &in, 1, out);
  EXPECT_EQ(y[0], 0.0f);
  // alpha is the slope for negative inputs: -2 * 0.1 = -0.2, while the default slope gave 0.
  relu.alpha = 0.1f;
  relu.forward(relu, &in, 1, out);
  EXPECT_FLOAT_EQ(y[0], -0.2f);
  OperatorRecord softmax = Make("Softmax");
  std::vector<float> big = {1000, 1000}, half(2);
  OpTensor bigIn = View(big), halfOut = View(half);
  softmax.forward(softmax, &bigIn, 1, halfOut);
  EXPECT_EQ(half, (std::vector<float>{0.5f, 0.5f}));
}

// Starts from a flat view and rebuilds the shape from dims. The product of dims has to be the
// number of values, and there may be at most four, the number ShapeOf reads.
OpTensor Shaped(std::vector<float>& values, std::initializer_list<int32_t> dims) {
  OpTensor t = View(values);
  t.rank = 0;
  t.shape[0] = 0;
  for (int32_t d : dims) t.shape[t.rank++] = d;
  return t;
}

// Returns four entries whatever the rank, so a comparison also checks that unused dimensions are
// 0.
std::vector<int32_t> ShapeOf(const OpTensor& t) { return std::vector<int32_t>(t.shape, t.shape + 4); }

// More elements than the kernel takes in one block, in place too: every
// element keeps its own sign's side.
TEST(EdgeGraphOperators, ReluOverManyBlocks) {
  OperatorRecord relu = Make("Relu");
  relu.alpha = 0.25f;
  // 150 is no multiple of 4, 8 or 16, so elements are left over after blocks of such sizes. The
  // sign pattern -, +, + puts both signs next to each other, and with a slope of 0.25 the products
  // are exact, which permits EXPECT_EQ.
  std::vector<float> x(150), dy(150), y(150), g(150);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = (i % 3 == 0 ? -1.0f : 1.0f) * static_cast<float>(i + 1);
    dy[i] = 0.5f * static_cast<float>(i + 1);
  }
  OpTensor in = View(x), out = View(y), grad = View(dy), dx = View(g);
  relu.forward(relu, &in, 1, out);
  relu.backward(relu, &in, 1, out, grad, &dx);
  for (size_t i = 0; i < x.size(); ++i) {
    EXPECT_EQ(y[i], x[i] >= 0.0f ? x[i] : 0.25f * x[i]) << i;
    EXPECT_EQ(g[i], x[i] >= 0.0f ? dy[i] : 0.25f * dy[i]) << i;
  }
  // The next call uses one tensor as input and output and overwrites x, hence the copy to compare
  // with. It has to follow backward, which still needs the original x.
  const std::vector<float> before = x;
  relu.forward(relu, &in, 1, in);
  for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(x[i], before[i] >= 0.0f ? before[i] : 0.25f * before[i]) << i;
}

TEST(EdgeGraphOperators, PackReduceExpandAndConcatenate) {
  std::vector<float> a = {1, 2, 3}, b = {4, 5, 6}, out(6);
  OpTensor in[2] = {View(a), View(b)};
  // Axis 0 puts the vectors one after the other as [2, 3]; axis 1 takes one element from each in
  // turn, giving [3, 2].
  for (const int32_t axis : {0, 1}) {
    OperatorRecord pack = Make("Pack");
    pack.axis = axis;
    OpTensor o = View(out);
    pack.forward(pack, in, 2, o);
    EXPECT_EQ(out, axis == 0 ? std::vector<float>({1, 2, 3, 4, 5, 6}) : std::vector<float>({1, 4, 2, 5, 3, 6}));
    EXPECT_EQ(ShapeOf(o), axis == 0 ? std::vector<int32_t>({2, 3, 0, 0}) : std::vector<int32_t>({3, 2, 0, 0}));
  }
  std::vector<float> grid = {1, 2, 3, 4, 5, 6}, products(3);
  OpTensor g = Shaped(grid, {2, 3});
  struct Case {
    int32_t axis;
    std::vector<float> want;
  };
  // Axis 0 multiplies down the columns: 1 * 4, 2 * 5, 3 * 6. Axis 1 multiplies along the rows: 1 *
  // 2 * 3 = 6 and 4 * 5 * 6 = 120.
  for (const Case& c : {Case{0, {4, 10, 18}}, Case{1, {6, 120}}}) {
    OperatorRecord reduce = Make("ReduceProd");
    reduce.axis = c.axis;
    OpTensor o = View(products);
    reduce.forward(reduce, &g, 1, o);
    // The axis 1 result has two values, so the third slot of products does not belong to it and is
    // kept out of the comparison.
    EXPECT_EQ(std::vector<float>(products.begin(), products.begin() + o.shape[0]), c.want) << c.axis;
  }
  OpTensor flat = View(grid);
  OperatorRecord reduce = Make("ReduceProd");
  OpTensor o = View(products);
  reduce.forward(reduce, &flat, 1, o);
  EXPECT_EQ(products[0], 720.0f);

  std::vector<float> cube(24), copy(24);
  OpTensor c3 = Shaped(cube, {2, 3, 4});
  struct Expand {
    int32_t axis;
    std::vector<int32_t> shape;
  };
  // The new dimension of size 1 goes in front of position axis, and a negative axis has the
  // input's rank of 3 added: -1 becomes 2 and -3 becomes 0. An axis of 0 itself puts it last, so
  // the front is reached through -3 here.
  for (const Expand& e : {Expand{1, {2, 1, 3, 4}}, Expand{2, {2, 3, 1, 4}}, Expand{0, {2, 3, 4, 1}},
                          Expand{-1, {2, 3, 1, 4}}, Expand{-3, {1, 2, 3, 4}}}) {
    OperatorRecord expand = Make("ExpandDims");
    expand.axis = e.axis;
    OpTensor out4 = View(copy);
    expand.forward(expand, &c3, 1, out4);
    EXPECT_EQ(ShapeOf(out4), e.shape) << e.axis;
    EXPECT_EQ(out4.rank, 4);
  }

  OperatorRecord withConstant = Make("Concatenate");
  withConstant.value = {9, 8};
  std::vector<float> joined(5);
  OpTensor ain = View(a), jo = View(joined);
  withConstant.forward(withConstant, &ain, 1, jo);
  EXPECT_EQ(joined, (std::vector<float>{1, 2, 3, 9, 8}));
  EXPECT_EQ(jo.shape[0], 5);
  std::vector<float> left = {1, 2, 3, 4}, right = {5, 6}, both(6);
  // Joined along the last axis, [1, 2, 2] and [1, 2, 1] interleave row by row: (1, 2) takes 5 and
  // (3, 4) takes 6.
  OpTensor parts[2] = {Shaped(left, {1, 2, 2}), Shaped(right, {1, 2, 1})};
  OperatorRecord concatenate = Make("Concatenate");
  concatenate.axis = 2;
  OpTensor bo = View(both);
  concatenate.forward(concatenate, parts, 2, bo);
  EXPECT_EQ(both, (std::vector<float>{1, 2, 5, 3, 4, 6}));
  EXPECT_EQ(ShapeOf(bo), (std::vector<int32_t>{1, 2, 3, 0}));
}

TEST(EdgeGraphOperators, Conv2dForwardAndGradientsBesideTorch) {
  OperatorRecord conv = Make("Conv2D");
  conv.kernel[0] = 3;
  conv.kernel[1] = 2;
  conv.stride[0] = 2;
  conv.padding[0] = 1;
  conv.outputChannels = 4;
  conv.value = Ref("conv_w");
  conv.bias = Ref("conv_b");
  std::vector<float> x = Ref("conv_x"), dy = Ref("conv_dy");
  const std::vector<float> want = Ref("conv_y");
  std::vector<float> y(want.size()), dx(x.size());
  // Shapes are batch, height, width, channels. The output height is (5 + 2 * 1 - 3) / 2 + 1 = 3;
  // the width, with the default stride 1 and padding 0, is (6 - 2) / 1 + 1 = 5.
  OpTensor in = Shaped(x, {2, 5, 6, 3}), out = View(y), grad = View(dy), dxt = View(dx);
  conv.forward(conv, &in, 1, out);
  EXPECT_EQ(ShapeOf(out), (std::vector<int32_t>{2, 3, 5, 4}));
  ExpectNear(y, want, "conv2d");
  conv.backward(conv, &in, 1, out, grad, &dxt);
  ExpectNear(dx, Ref("conv_dx"), "conv2d input gradient");
  conv.trainable = true;
  conv.parameterGradient(conv, &in, 1, grad);
  ExpectNear(conv.valueGradient, Ref("conv_dw"), "conv2d filter gradient");
  ExpectNear(conv.biasGradient, Ref("conv_db"), "conv2d bias gradient");
  // The ReLU on the output.
  conv.activation = 1;
  conv.forward(conv, &in, 1, out);
  // A value equals its maximum with 0 just when it is not negative.
  for (size_t i = 0; i < y.size(); ++i) EXPECT_EQ(y[i], std::max(0.0f, y[i]));
}

// Channel counts that need every block width of the kernels, beside a
// stride, a padding wider than one and, forward, a dilation.
TEST(EdgeGraphOperators, Conv2dOfManyChannelsBesideTorch) {
  OperatorRecord conv = Make("Conv2D");
  conv.kernel[0] = conv.kernel[1] = 3;
  conv.stride[1] = 2;
  conv.padding[0] = 1;
  conv.padding[1] = 2;
  conv.outputChannels = 13;
  conv.value = Ref("wide_w");
  conv.bias = Ref("wide_b");
  conv.trainable = true;
  std::vector<float> x = Ref("wide_x"), dy = Ref("wide_dy");
  const std::vector<float> want = Ref("wide_y");
  std::vector<float> y(want.size()), dx(x.size());
  // The output height is (7 + 2 - 3) / 1 + 1 = 7 and the width (9 + 4 - 3) / 2 + 1 = 6, as padding
  // applies on both sides.
  OpTensor in = Shaped(x, {2, 7, 9, 13}), out = View(y), grad = View(dy), dxt = View(dx);
  conv.forward(conv, &in, 1, out);
  EXPECT_EQ(ShapeOf(out), (std::vector<int32_t>{2, 7, 6, 13}));
  ExpectNear(y, want, "conv2d");
  conv.backward(conv, &in, 1, out, grad, &dxt);
  ExpectNear(dx, Ref("wide_dx"), "conv2d input gradient");
  conv.parameterGradient(conv, &in, 1, grad);
  ExpectNear(conv.valueGradient, Ref("wide_dw"), "conv2d filter gradient");
  ExpectNear(conv.biasGradient, Ref("wide_db"), "conv2d bias gradient");
  // A dilation of 2 spreads 3 rows over 2 * (3 - 1) + 1 = 5, so the height falls to (7 + 2 - 5) /
  // 1 + 1 = 5 while the width stays 6. The smaller result needs its own buffer for ExpectNear's
  // size check.
  conv.dilation[0] = 2;
  const std::vector<float> dilated = Ref("wide_dilated_y");
  std::vector<float> y2(dilated.size());
  OpTensor out2 = View(y2);
  conv.forward(conv, &in, 1, out2);
  EXPECT_EQ(ShapeOf(out2), (std::vector<int32_t>{2, 5, 6, 13}));
  ExpectNear(y2, dilated, "dilated conv2d");
}

TEST(EdgeGraphOperators, DepthwiseAndTransposedConvolutionsBesideTorch) {
  OperatorRecord depthwise = Make("DepthwiseConv2D");
  depthwise.kernel[0] = depthwise.kernel[1] = 3;
  depthwise.padding[0] = depthwise.padding[1] = 1;
  // Two filters for each of the 2 input channels give 4 output channels; outputChannels is not
  // set.
  depthwise.depthMultiplier = 2;
  depthwise.value = Ref("dw_w");
  depthwise.bias = Ref("dw_b");
  std::vector<float> x = Ref("dw_x");
  const std::vector<float> want = Ref("dw_y");
  std::vector<float> y(want.size());
  OpTensor in = Shaped(x, {1, 5, 5, 2}), out = View(y);
  depthwise.forward(depthwise, &in, 1, out);
  EXPECT_EQ(ShapeOf(out), (std::vector<int32_t>{1, 5, 5, 4}));
  ExpectNear(y, want, "depthwise");

  OperatorRecord transposed = Make("TransposeConv2D");
  transposed.kernel[0] = transposed.kernel[1] = 2;
  transposed.stride[0] = transposed.stride[1] = 2;
  transposed.outputChannels = 4;
  transposed.value = Ref("tc_w");
  transposed.bias = Ref("tc_b");
  std::vector<float> tx = Ref("tc_x");
  const std::vector<float> twant = Ref("tc_y");
  std::vector<float> ty(twant.size());
  // A transposed convolution enlarges: (3 - 1) * 2 + 2 = 6 in height and width. The output tensor
  // is given its full shape before the call.
  OpTensor tin = Shaped(tx, {1, 3, 3, 2}), tout = Shaped(ty, {1, 6, 6, 4});
  transposed.forward(transposed, &tin, 1, tout);
  ExpectNear(ty, twant, "transposed");
  EXPECT_EQ(operatorRecordSize(keyHash("TransposeConv2D")), sizeof(OperatorRecord));
  EXPECT_EQ(operatorRecordSize(keyHash("Unknown")), 0u);
}

TEST(EdgeGraphOperators, Pool2dBesideTorch) {
  for (const int32_t type : {0, 1}) {
    const std::string kind = type == 0 ? "max" : "avg";
    OperatorRecord pool = Make("Pool2D");
    pool.kernel[0] = pool.kernel[1] = 2;
    pool.stride[0] = pool.stride[1] = 2;
    pool.padding[0] = pool.padding[1] = 1;
    pool.poolingType = type;
    std::vector<float> x = Ref("pool_x");
    const std::vector<float> want = Ref("pool_" + kind + "_y");
    std::vector<float> y(want.size()), dy(want.size(), 0.5f), dx(x.size());
    // With a padding of 1 on both sides, height and width are (4 + 2 - 2) / 2 + 1 = 3.
    OpTensor in = Shaped(x, {1, 4, 4, 2}), out = View(y), grad = View(dy), dxt = View(dx);
    pool.forward(pool, &in, 1, out);
    EXPECT_EQ(ShapeOf(out), (std::vector<int32_t>{1, 3, 3, 2}));
    ExpectNear(y, want, kind);
    pool.backward(pool, &in, 1, out, grad, &dxt);
    ExpectNear(dx, Ref("pool_" + kind + "_dx"), kind + " gradient");
  }
  // A window over padding and negative values only: its maximum is 0.
  OperatorRecord pool = Make("Pool2D");
  pool.kernel[0] = pool.kernel[1] = 2;
  pool.padding[0] = pool.padding[1] = 1;
  // One pixel with padding 1 gives (1 + 2 - 2) / 1 + 1 = 2 positions each way; each of the four
  // windows holds -3 and three padding cells, and padding counts as 0.
  std::vector<float> negative = {-3}, y(4);
  OpTensor in = Shaped(negative, {1, 1, 1, 1}), out = View(y);
  pool.forward(pool, &in, 1, out);
  EXPECT_EQ(y, (std::vector<float>{0, 0, 0, 0}));
}

TEST(EdgeGraphOperators, WindowOperatorsParsedFromTheirObjects) {
  std::ifstream in(References() + "/window_operators.zebu", std::ios::binary);
  const std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)), {});
  const ZebuModel model(blob);
  const std::vector<ObjectView> objects = model.root().getArray("operators");
  ASSERT_EQ(objects.size(), 3u);
  OperatorRecord conv, pool, zeroStride;
  ASSERT_TRUE(parseOperator(objects[0].typeTag(), &objects[0], nullptr, conv));
  EXPECT_EQ(conv.shortName, "conv2d");
  EXPECT_EQ(conv.outputChannels, 4);
  EXPECT_EQ(conv.kernel[0], 3);
  EXPECT_EQ(conv.stride[0], 2);
  EXPECT_EQ(conv.padding[0], 1);
  // Nothing is set by hand here, so matching output means that the filter, bias and geometry came
  // out of the object.
  std::vector<float> x = Ref("conv_x");
  const std::vector<float> want = Ref("conv_y");
  std::vector<float> y(want.size());
  OpTensor xin = Shaped(x, {2, 5, 6, 3}), yout = View(y);
  conv.forward(conv, &xin, 1, yout);
  ExpectNear(y, want, "parsed conv2d");
  ASSERT_TRUE(parseOperator(objects[1].typeTag(), &objects[1], nullptr, pool));
  EXPECT_EQ(pool.shortName, "pool2d");
  EXPECT_EQ(pool.poolingType, 1);
  // The third object is refused by an exception; an unknown type, in contrast, makes parseOperator
  // return false, as a later test shows.
  EXPECT_THROW(parseOperator(objects[2].typeTag(), &objects[2], nullptr, zeroStride), std::runtime_error);
}

TEST(EdgeGraphOperators, TheMemoryPlanOfAModel) {
  std::ifstream in(References() + "/planned.zebu", std::ios::binary);
  const std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)), {});
  const ZebuModel model(blob);
  const MemoryPlan plan = planMemory(model);
  EXPECT_EQ(plan.operators, 2);
  EXPECT_EQ(plan.tensorBufferBytes, 1024u);
  // Written with sizeof so that the expectation follows the record layouts of the platform; the
  // two operators take a record and a pointer each.
  const size_t stack = 2 * (sizeof(OperatorRecord) + sizeof(OperatorRecord*)) + 16 + sizeof(TensorRecord) + 16 +
                       6 * Arena::descriptorBytes() + sizeof(ZebuModel) + 2 * sizeof(Arena);
  EXPECT_EQ(plan.stackBytes, stack);
  EXPECT_EQ(plan.text(), "2 ops found\n" + std::to_string(stack) + " bytes stack\n1024 bytes tensor buffers\n" +
                             std::to_string(stack + 1024) + " bytes total\n");
}

TEST(EdgeGraphOperators, ParsedFromOperatorObjects) {
  std::ifstream in(References() + "/operators.zebu", std::ios::binary);
  const std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)), {});
  const ZebuModel model(blob);
  const std::vector<ObjectView> objects = model.root().getArray("operators");
  ASSERT_EQ(objects.size(), 9u);
  // add keeps a pointer to this arena, so it is declared before the records and outlives them.
  Arena arena;
  OperatorRecord add, relu, dense, broken, noActivation;
  ASSERT_TRUE(parseOperator(objects[0].typeTag(), &objects[0], &arena, add));
  EXPECT_EQ(add.shortName, "Add");
  EXPECT_EQ(add.activation, 1);
  EXPECT_EQ(add.value, Ref("v"));
  EXPECT_EQ(add.arena, &arena);
  ASSERT_TRUE(parseOperator(objects[1].typeTag(), &objects[1], &arena, relu));
  EXPECT_EQ(relu.shortName, "relu");
  EXPECT_FLOAT_EQ(relu.alpha, 0.1f);
  ASSERT_TRUE(parseOperator(objects[2].typeTag(), &objects[2], &arena, dense));
  // rows is the number of outputs and cols the number of inputs: 6 values go in and 4 come out.
  EXPECT_EQ(dense.rows, 4);
  EXPECT_EQ(dense.cols, 6);
  EXPECT_EQ(dense.backward, nullptr);
  std::vector<float> x = Ref("x0"), y(4);
  OpTensor xin = View(x), yout = View(y);
  dense.forward(dense, &xin, 1, yout);
  ExpectNear(y, Ref("dense_y"), "dense");
  EXPECT_EQ(yout.shape[0], 4);
  // Objects 3 and 4 throw instead of returning false, which is the answer for a type that is not
  // known.
  EXPECT_THROW(parseOperator(objects[3].typeTag(), &objects[3], &arena, broken), std::runtime_error);
  EXPECT_THROW(parseOperator(objects[4].typeTag(), &objects[4], &arena, noActivation), std::runtime_error);
  OperatorRecord unknown;
  EXPECT_FALSE(parseOperator(keyHash("Unknown"), nullptr, nullptr, unknown));
  // Only the first two operators name their stack: the plan refuses the rest.
  EXPECT_THROW(planMemory(model), std::runtime_error);

  // BatchNorm beside torch, its two parameter gradients included.
  OperatorRecord bn;
  ASSERT_TRUE(parseOperator(objects[5].typeTag(), &objects[5], &arena, bn));
  EXPECT_EQ(bn.shortName, "batch_norm");
  std::vector<float> bx = Ref("x0"), by(6), dy = Ref("dy"), bg(6);
  OpTensor bin = View(bx), bout = View(by), grad = View(dy), bdx = View(bg);
  bn.forward(bn, &bin, 1, bout);
  ExpectNear(by, Ref("bn_y"), "batch norm");
  bn.backward(bn, &bin, 1, bout, grad, &bdx);
  ExpectNear(bg, Ref("bn_g"), "batch norm");
  // Set before parameterGradient, which then fills one gradient for the mean and one for the
  // inverse deviation.
  bn.trainable = true;
  bn.parameterGradient(bn, &bin, 1, grad);
  ExpectNear(bn.valueGradient, Ref("bn_pg_mean"), "batch norm mean");
  ExpectNear(bn.invStdGradient, Ref("bn_pg_inv"), "batch norm inverse deviation");

  // Slice of a [4, 6] tensor with begin [1, 0] and end [0, 2]: [3, 4].
  OperatorRecord slice;
  ASSERT_TRUE(parseOperator(objects[6].typeTag(), &objects[6], &arena, slice));
  std::vector<float> grid(24), part(12);
  for (int i = 0; i < 24; ++i) grid[static_cast<size_t>(i)] = static_cast<float>(i);
  OpTensor gin = View(grid), pout = View(part);
  gin.rank = 2;
  gin.shape[0] = 4;
  gin.shape[1] = 6;
  // end counts the entries dropped at the far side, not a stop position: 4 - 1 - 0 = 3 rows from
  // row 1 and 6 - 0 - 2 = 4 columns from column 0, so the first value is 1 * 6 + 0 = 6.
  slice.forward(slice, &gin, 1, pout);
  EXPECT_EQ(pout.rank, 2);
  EXPECT_EQ(pout.shape[0], 3);
  EXPECT_EQ(pout.shape[1], 4);
  EXPECT_EQ(part, (std::vector<float>{6, 7, 8, 9, 12, 13, 14, 15, 18, 19, 20, 21}));

  // Gather with positions [2, -1, 0] on [7, 8, 9]: 9, unchanged, 7.
  OperatorRecord gather;
  ASSERT_TRUE(parseOperator(objects[7].typeTag(), &objects[7], &arena, gather));
  // picked starts at -1 to show that a negative position leaves its slot as it was.
  std::vector<float> seven = {7, 8, 9}, picked = {-1, -1, -1};
  OpTensor sin = View(seven), sout = View(picked);
  gather.forward(gather, &sin, 1, sout);
  EXPECT_EQ(picked, (std::vector<float>{9, -1, 7}));

  // Reshape to [-1, 2] and the Shape of the result.
  OperatorRecord reshape, shape = Make("Shape");
  ASSERT_TRUE(parseOperator(objects[8].typeTag(), &objects[8], &arena, reshape));
  std::vector<float> moved(24), dims(4);
  OpTensor rout = View(moved), dout = View(dims);
  // The -1 stands for the size that is left over: 24 / 2 = 12. gin still has its [4, 6] shape from
  // the slice, and the order of the values does not change.
  reshape.forward(reshape, &gin, 1, rout);
  EXPECT_EQ(rout.rank, 2);
  EXPECT_EQ(rout.shape[0], 12);
  EXPECT_EQ(rout.shape[1], 2);
  EXPECT_EQ(moved, grid);
  // Shape writes its input's dimensions as floats, one for each of the two ranks, so the result
  // has shape [2] although dims has room for four.
  shape.forward(shape, &rout, 1, dout);
  EXPECT_EQ(dout.shape[0], 2);
  EXPECT_EQ(dims[0], 12.0f);
  EXPECT_EQ(dims[1], 2.0f);
}

}  // namespace
}  // namespace edge_graph
}  // namespace ravix
