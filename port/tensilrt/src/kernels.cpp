// Operator kernels of the interpreter. Each checks its operands and throws
// std::runtime_error with the reason; the runner adds the node's name.
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <unordered_map>

#include "graph.h"
#include "products.h"

namespace TensilRt {
namespace onnxrt {

namespace {

using Args = std::vector<const Tensor*>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// An operand can be missing in two ways, through a short list or a null placeholder for an omitted
// one, and both end in the same error.
const Tensor& arg(const Args& args, size_t index) {
  if (index >= args.size() || args[index] == nullptr) fail("missing operand " + std::to_string(index));
  return *args[index];
}

// Kernels that read t.f must come through here, since an integer tensor keeps its values in t.i.
const Tensor& floatArg(const Args& args, size_t index) {
  const Tensor& t = arg(args, index);
  if (t.isInt) fail("operand " + std::to_string(index) + " must be float");
  return t;
}

// Counts a negative axis from the end: with rank 3, -1 becomes 2, while 3 and -4 throw.
int64_t normaliseAxis(int64_t axis, int64_t rank) {
  const int64_t fixed = axis < 0 ? axis + rank : axis;
  if (fixed < 0 || fixed >= std::max<int64_t>(rank, 1)) fail("axis " + std::to_string(axis) + " out of range");
  return fixed;
}

// f inlined into the loop (through a function pointer every value was a
// call, and a loop like ReLU's could not be vectorised).
template <class F>
std::vector<Tensor> unary(const Args& args, F f) {
  // Works on a copy, because the operand belongs to the runner and may still be read by other
  // nodes or by the backward pass.
  Tensor out = floatArg(args, 0);
  for (float& v : out.f) v = f(v);
  return {std::move(out)};
}

// Numpy broadcasting of two float tensors.
std::vector<Tensor> binary(const Args& args, const std::function<float(float, float)>& f) {
  const Tensor& a = floatArg(args, 0);
  const Tensor& b = floatArg(args, 1);
  const size_t rank = std::max(a.shape.size(), b.shape.size());
  std::vector<int64_t> shape(rank), sa(rank, 1), sb(rank, 1);
  // Aligns the shapes from the right and treats missing leading dimensions as 1. For {2,3} and {3}
  // the pairs are (2,1) and (3,3), which gives {2,3}.
  for (size_t d = 0; d < rank; ++d) {
    const int64_t ea = d + a.shape.size() >= rank ? a.shape[d + a.shape.size() - rank] : 1;
    const int64_t eb = d + b.shape.size() >= rank ? b.shape[d + b.shape.size() - rank] : 1;
    if (ea != eb && ea != 1 && eb != 1) fail("shapes " + shapeText(a.shape) + " and " + shapeText(b.shape) + " do not broadcast");
    // Taking the other extent whenever one is 1 also covers empty dimensions: 1 against 0 gives 0,
    // and no element is computed.
    shape[d] = ea == 1 ? eb : ea;
    sa[d] = ea;
    sb[d] = eb;
  }
  Tensor out = Tensor::Float(shape);
  std::vector<int64_t> index(rank, 0);
  for (size_t n = 0; n < out.f.size(); ++n) {
    size_t ia = 0, ib = 0;
    for (size_t d = 0; d < rank; ++d) {
      // Computes the flat position in each operand, with dimensions of extent 1 contributing 0 so
      // that their element repeats. For a of shape {2,1} and index (1,2), ia goes 1, then 1 * 1 +
      // 0 = 1.
      ia = ia * sa[d] + (sa[d] == 1 ? 0 : index[d]);
      ib = ib * sb[d] + (sb[d] == 1 ? 0 : index[d]);
    }
    out.f[n] = f(a.f[ia], b.f[ib]);
    // Moves index on to the next output element, last dimension first: in {2,3}, (0,2) wraps to
    // (1,0). broadcastBack follows the same scheme.
    for (size_t d = rank; d-- > 0;) {
      if (++index[d] < shape[d]) break;
      index[d] = 0;
    }
  }
  return {std::move(out)};
}

// Uses arg rather than floatArg, so integer tensors pass through as well.
std::vector<Tensor> identity(const Node&, const Args& args) { return {arg(args, 0)}; }
std::vector<Tensor> relu(const Node&, const Args& args) { return unary(args, [](float v) { return v > 0 ? v : 0.0f; }); }
std::vector<Tensor> sigmoid(const Node&, const Args& args) {
  // For a large negative v the exponential becomes infinite and the quotient 0, so the result is
  // still a number.
  return unary(args, [](float v) { return 1.0f / (1.0f + std::exp(-v)); });
}
std::vector<Tensor> tanhOp(const Node&, const Args& args) { return unary(args, [](float v) { return std::tanh(v); }); }
std::vector<Tensor> expOp(const Node&, const Args& args) { return unary(args, [](float v) { return std::exp(v); }); }
std::vector<Tensor> neg(const Node&, const Args& args) { return unary(args, [](float v) { return -v; }); }
std::vector<Tensor> add(const Node&, const Args& args) { return binary(args, std::plus<float>()); }
std::vector<Tensor> sub(const Node&, const Args& args) { return binary(args, std::minus<float>()); }
std::vector<Tensor> mul(const Node&, const Args& args) { return binary(args, std::multiplies<float>()); }
std::vector<Tensor> divide(const Node&, const Args& args) { return binary(args, std::divides<float>()); }

// out[r][c] += alpha * sum_k a[r][k] * b[k][c], a read with strides (ra, ka), b with (kb, cb).
// A few plain rows of a take the loops of products.h; more row-major
// operands, plain or transposed, go to the BLAS; other strides take the
// loops below.
void gemm(const float* a, size_t ra, size_t ka, const float* b, size_t kb, size_t cb, float* out, size_t rows,
          size_t inner, size_t cols, float alpha) {
  // With inner = 0 the sum is empty, so out keeps what the caller put there, such as the bias.
  if (rows == 0 || cols == 0 || inner == 0) return;
  // A stride of 1 along a row means the operand is stored as it is read; a stride of 1 down a
  // column means it is stored transposed. When both strides are 1, the operand counts as plain.
  const bool aPlain = ka == 1, aTransposed = ra == 1 && ka != 1;
  const bool bPlain = cb == 1, bTransposed = kb == 1 && cb != 1;
  if (rows <= kFewRows && aPlain && (bPlain || bTransposed)) {
    if (bPlain) productPlain(a, ra, b, kb, out, rows, inner, cols, alpha);
    else productTransposed(a, ra, b, cb, out, rows, inner, cols, alpha);
    return;
  }
  if ((aPlain || aTransposed) && (bPlain || bTransposed)) {
    // The leading dimension is the distance between two stored rows, which is the stride that is
    // not 1.
    const size_t lda = aPlain ? ra : ka;
    const size_t ldb = bPlain ? kb : cb;
    // The BLAS requires a leading dimension no smaller than a stored row, and an operand with both
    // strides 1 can miss that. A transposed 5 x 1 B has inner = 1, cols = 5 and kb = cb = 1, so it
    // counts as plain with ldb = 1 < 5 and goes on to the code below.
    if (lda >= (aPlain ? inner : rows) && ldb >= (bPlain ? cols : inner)) {
      // The 1.0f before out makes the BLAS add to what out holds instead of overwriting it, as the
      // other paths do.
      cblas_sgemm(CblasRowMajor, aPlain ? CblasNoTrans : CblasTrans, bPlain ? CblasNoTrans : CblasTrans,
                  static_cast<int>(rows), static_cast<int>(cols), static_cast<int>(inner), alpha, a,
                  static_cast<int>(lda), b, static_cast<int>(ldb), 1.0f, out, static_cast<int>(cols));
      return;
    }
  }
  if (kb == 1 && ka == 1) {  // B transposed: each output is a contiguous dot product
    productTransposed(a, ra, b, cb, out, rows, inner, cols, alpha);
    return;
  }
  for (size_t r = 0; r < rows; ++r) {
    float* o = out + r * cols;
    for (size_t k = 0; k < inner; ++k) {
      // Each element of A scales a whole row of B into the output row, so no path needs a
      // temporary, and alpha is applied once per element of A.
      const float x = alpha * a[r * ra + k * ka];
      const float* brow = b + k * kb;
      if (cb == 1) {  // rows of B contiguous: a loop the compiler vectorises
        for (size_t c = 0; c < cols; ++c) o[c] += x * brow[c];
      } else {
        for (size_t c = 0; c < cols; ++c) o[c] += x * brow[c * cb];
      }
    }
  }
}

// Multiplies a first operand of any rank from 1 up by a matrix, treating its leading dimensions as
// one long list of rows: {2,5,3} times {3,4} runs as 10 x 3 times 3 x 4 and is returned as
// {2,5,4}.
std::vector<Tensor> matmul(const Node&, const Args& args) {
  const Tensor& a = floatArg(args, 0);
  const Tensor& b = floatArg(args, 1);
  if (b.shape.size() != 2 || a.shape.empty()) fail("MatMul takes a second operand of rank 2");
  const size_t inner = static_cast<size_t>(a.shape.back());
  if (static_cast<int64_t>(inner) != b.shape[0])
    fail("shapes " + shapeText(a.shape) + " and " + shapeText(b.shape) + " do not multiply");
  const size_t cols = static_cast<size_t>(b.shape[1]);
  // The test avoids a division by zero; with inner = 0 the result stays all zeros.
  const size_t rows = inner == 0 ? 0 : a.f.size() / inner;
  std::vector<int64_t> shape = a.shape;
  shape.back() = static_cast<int64_t>(cols);
  if (a.shape.size() == 1) shape = {static_cast<int64_t>(cols)};
  Tensor out = Tensor::Float(shape);
  // Since gemm adds, it relies on out starting as zeros. A rank 1 operand is passed as a single
  // row.
  gemm(a.f.data(), inner, 1, b.f.data(), cols, 1, out.f.data(), a.shape.size() == 1 ? 1 : rows, inner, cols, 1.0f);
  return {std::move(out)};
}

// Puts beta * C into the result first and lets gemm add alpha * op(A) * op(B) on top. The order
// cannot be swapped, because both bias branches overwrite out.
std::vector<Tensor> gemmOp(const Node& node, const Args& args) {
  const Tensor& a = floatArg(args, 0);
  const Tensor& b = floatArg(args, 1);
  if (a.shape.size() != 2 || b.shape.size() != 2) fail("Gemm takes operands of rank 2");
  const bool ta = node.intAttr("transA", 0) != 0, tb = node.intAttr("transB", 0) != 0;
  // The shapes are read after transposition: A of {4,3} with transA gives rows = 3 and inner = 4.
  const size_t rows = a.shape[ta ? 1 : 0], inner = a.shape[ta ? 0 : 1];
  const size_t innerB = b.shape[tb ? 1 : 0], cols = b.shape[tb ? 0 : 1];
  if (inner != innerB) fail("shapes " + shapeText(a.shape) + " and " + shapeText(b.shape) + " do not multiply");
  Tensor out = Tensor::Float({static_cast<int64_t>(rows), static_cast<int64_t>(cols)});
  const float beta = node.floatAttr("beta", 1.0f);
  const Tensor* biasArg = args.size() > 2 ? args[2] : nullptr;
  // Recognises a bias of shape {cols} or {1, cols}. An integer bias keeps no values in f, so it
  // normally reaches the other branch, where floatArg refuses it.
  const bool rowBias = biasArg != nullptr && biasArg->f.size() == cols &&
                       (biasArg->shape == std::vector<int64_t>{static_cast<int64_t>(cols)} ||
                        biasArg->shape == std::vector<int64_t>{1, static_cast<int64_t>(cols)});
  if (rowBias) {
    // One bias row for every output row: no broadcasting pass.
    const Tensor& bias = floatArg(args, 2);
    for (size_t r = 0; r < rows; ++r) {
      for (size_t c = 0; c < cols; ++c) out.f[r * cols + c] = beta * bias.f[c];
    }
  } else if (biasArg != nullptr) {
    // Gives binary an operand with the shape of the result so that the bias is expanded to it; the
    // lambda ignores its values.
    Tensor zero = Tensor::Float(out.shape);
    Args bias{&zero, &floatArg(args, 2)};
    out = binary(bias, [beta](float, float c) { return beta * c; })[0];
    // The bias may be stretched to the result but must not enlarge it: a {2,3} bias for a {1,3}
    // result broadcasts to {2,3} and is refused.
    if (out.shape != zero.shape) fail("Gemm bias does not broadcast to the result");
  }
  // Transposition is expressed through strides alone, without moving data. For a stored {4,3} A
  // with transA, op(A)[r][k] is a[k * 3 + r], so the row stride is 1 and the column stride is rows
  // = 3.
  gemm(a.f.data(), ta ? 1 : inner, ta ? rows : 1, b.f.data(), tb ? 1 : cols, tb ? inner : 1, out.f.data(), rows, inner,
       cols, node.floatAttr("alpha", 1.0f));
  return {std::move(out)};
}

// Partial results a reduction keeps: one chain of steps each, so that
// they overlap and the compiler can hold them in vector registers.
constexpr size_t kDotLanes = 16;

// The largest of n > 0 values and the sum of n values (in double), in
// kDotLanes interleaved partial results: a single running maximum or sum
// waits for every step before it and cannot be vectorised.
float largestOf(const float* v, size_t n) {
  float lanes[kDotLanes];
  // Seeding every lane with v[0] keeps unused lanes harmless when n is below kDotLanes. It needs n
  // > 0, which softmaxLike ensures by returning early on an empty lane.
  std::fill_n(lanes, kDotLanes, v[0]);
  size_t k = 0;
  for (; k + kDotLanes <= n; k += kDotLanes)
    for (size_t j = 0; j < kDotLanes; ++j) lanes[j] = std::max(lanes[j], v[k + j]);
  // Takes the values left after the last full block: with n = 20, one block of 16 is done above
  // and 4 values go into lane 0.
  for (; k < n; ++k) lanes[0] = std::max(lanes[0], v[k]);
  return *std::max_element(lanes, lanes + kDotLanes);
}

double sumOf(const float* v, size_t n) {
  double lanes[kDotLanes] = {};
  size_t k = 0;
  for (; k + kDotLanes <= n; k += kDotLanes)
    for (size_t j = 0; j < kDotLanes; ++j) lanes[j] += v[k + j];
  double rest = 0;
  for (; k < n; ++k) rest += v[k];
  // Folds the upper half of the lanes onto the lower half until one is left: with 16 lanes, 8 to
  // 15 are added to 0 to 7, then the width goes 4, 2, 1. For n = 0 the result is 0.
  for (size_t width = kDotLanes / 2; width > 0; width /= 2)
    for (size_t j = 0; j < width; ++j) lanes[j] += lanes[j + width];
  return lanes[0] + rest;
}

// Applies f(values, width) to each run of `width` values spaced `stride`
// apart: in place when they are contiguous, else through a copy.
template <class F>
void forEachLane(std::vector<float>& data, size_t outer, size_t width, size_t stride, F f) {
  // With stride 1 the lanes lie one after another, so f can change the data directly.
  if (stride == 1) {
    for (size_t o = 0; o < outer; ++o) f(data.data() + o * width, width);
    return;
  }
  std::vector<float> lane(width);
  for (size_t o = 0; o < outer; ++o) {
    for (size_t s = 0; s < stride; ++s) {
      // Position of the first value of the lane. With width 3 and stride 4, o = 1 and s = 2 start
      // at 14, and the lane is made of elements 14, 18 and 22.
      const size_t base = o * width * stride + s;
      for (size_t k = 0; k < width; ++k) lane[k] = data[base + k * stride];
      f(lane.data(), width);
      for (size_t k = 0; k < width; ++k) data[base + k * stride] = lane[k];
    }
  }
}

// Shared by Softmax and LogSoftmax: splits the tensor into lanes along the axis and normalises
// each one in place in a copy of the operand. softmaxLanes repeats this split for the gradient, so
// a change to the axis rules must be made in both.
std::vector<Tensor> softmaxLike(const Node& node, const Args& args, bool logarithm) {
  Tensor out = floatArg(args, 0);
  const int64_t rank = out.rank();
  if (rank == 0) fail("softmax of a scalar");
  // Before opset 13 the default axis is 1 and the trailing dimensions are flattened into the row;
  // from 13 on the default is the last axis and only that one is normalised.
  const bool legacy = node.opset < 13;
  const int64_t axis = normaliseAxis(node.intAttr("axis", legacy ? 1 : -1), rank);
  size_t before = 1, width = 1, after = 1;
  for (int64_t d = 0; d < rank; ++d) (d < axis ? before : d == axis ? width : after) *= out.shape[d];
  if (legacy) {  // the axis and everything after it form one row
    width *= after;
    after = 1;
  }
  forEachLane(out.f, before, width, after, [logarithm](float* lane, size_t n) {
    if (n == 0) return;
    // Subtracting the maximum leaves the result unchanged but keeps exp from overflowing: {1000,
    // 1001} is computed from exp(-1) and exp(0).
    const float top = largestOf(lane, n);
    if (logarithm) {
      double sum = 0;
      for (size_t k = 0; k < n; ++k) sum += std::exp(static_cast<double>(lane[k] - top));
      // Works with the logarithm of the sum rather than taking the logarithm of a finished
      // softmax, where a very small probability would have become 0 and its logarithm minus
      // infinity. Two equal values give a sum of 2 and about -0.693 each.
      const float logSum = static_cast<float>(std::log(sum));
      for (size_t k = 0; k < n; ++k) lane[k] = lane[k] - top - logSum;
      return;
    }
    // One exponential per value, kept and divided by their sum (taken in
    // double); exp(v - top - log sum) took a second one.
    for (size_t k = 0; k < n; ++k) lane[k] = std::exp(lane[k] - top);
    // For finite input the largest value contributes exp(0) = 1, so the sum is at least about 1
    // and the division is well defined.
    const float inverse = static_cast<float>(1.0 / sumOf(lane, n));
    for (size_t k = 0; k < n; ++k) lane[k] *= inverse;
  });
  return {std::move(out)};
}

std::vector<Tensor> softmax(const Node& node, const Args& args) { return softmaxLike(node, args, false); }
std::vector<Tensor> logSoftmax(const Node& node, const Args& args) { return softmaxLike(node, args, true); }

std::vector<Tensor> concat(const Node& node, const Args& args) {
  const Tensor& first = floatArg(args, 0);
  const int64_t axis = normaliseAxis(node.intAttr("axis", 0), first.rank());
  std::vector<int64_t> shape = first.shape;
  // The extent along the axis starts at 0 and grows by each operand's share in the loop below, the
  // first operand included.
  shape[axis] = 0;
  for (size_t k = 0; k < args.size(); ++k) {
    const Tensor& t = floatArg(args, k);
    // The rank is compared first, so t.shape[d] is not read from a shape that is too short.
    for (int64_t d = 0; d < first.rank(); ++d)
      if (t.rank() != first.rank() || (d != axis && t.shape[d] != first.shape[d]))
        fail("Concat operands " + shapeText(first.shape) + " and " + shapeText(t.shape) + " differ");
    shape[axis] += t.shape[axis];
  }
  Tensor out = Tensor::Float(shape);
  size_t outer = 1;
  for (int64_t d = 0; d < axis; ++d) outer *= shape[d];
  size_t at = 0;
  // For every combination of the dimensions before the axis, copies one contiguous block from each
  // operand. For {2,1} and {2,2} on axis 1 the blocks are 1 and 2 long, so out takes one value of
  // the first operand, two of the second, and then the same again. concatBack relies on this
  // order.
  for (size_t o = 0; o < outer; ++o) {
    for (const Tensor* t : args) {
      const size_t block = outer == 0 ? 0 : t->f.size() / outer;
      std::copy_n(t->f.begin() + o * block, block, out.f.begin() + at);
      at += block;
    }
  }
  return {std::move(out)};
}

// Only the shape changes; the values keep their order, so integer tensors are accepted too.
std::vector<Tensor> flatten(const Node& node, const Args& args) {
  Tensor out = arg(args, 0);
  const int64_t rank = out.rank();
  int64_t axis = node.intAttr("axis", 1);
  if (axis < 0) axis += rank;
  // Unlike normaliseAxis, allows an axis equal to the rank: {2,3,4} becomes {2,12} for axis 1 and
  // {24,1} for axis 3.
  if (axis < 0 || axis > rank) fail("axis out of range");
  int64_t before = 1, after = 1;
  for (int64_t d = 0; d < rank; ++d) (d < axis ? before : after) *= out.shape[d];
  out.shape = {before, after};
  return {std::move(out)};
}

// Resolves the requested shape against the operand and leaves the values in place. A 0 copies the
// operand's extent at the same position and a single -1 is inferred: {2,3,4} with target {0,-1}
// gives known = 2, then 24 / 2 = 12, so {2,12}.
std::vector<Tensor> reshape(const Node&, const Args& args) {
  Tensor out = arg(args, 0);
  const Tensor& target = arg(args, 1);
  if (!target.isInt) fail("Reshape takes an int64 shape");
  std::vector<int64_t> shape = target.i;
  int64_t free = -1;
  size_t known = 1;
  for (size_t d = 0; d < shape.size(); ++d) {
    if (shape[d] == 0) {
      if (d >= out.shape.size()) fail("Reshape copies a missing dimension");
      shape[d] = out.shape[d];
    }
    if (shape[d] == -1) {
      if (free >= 0) fail("Reshape with two free dimensions");
      free = static_cast<int64_t>(d);
      continue;
    }
    if (shape[d] < 0) fail("Reshape to a negative dimension");
    known *= static_cast<size_t>(shape[d]);
  }
  if (free >= 0) {
    // The test for 0 has to come first, since the remainder would divide by zero.
    if (known == 0 || out.size() % known != 0) fail("Reshape cannot infer the free dimension");
    shape[free] = static_cast<int64_t>(out.size() / known);
  }
  // Catches targets without a free dimension whose element count differs from the operand's.
  if (shapeSize(shape) != out.size()) fail("Reshape from " + shapeText(out.shape) + " to " + shapeText(shape));
  out.shape = shape;
  return {std::move(out)};
}

std::vector<Tensor> constant(const Node& node, const Args&) {
  if (!node.tensor) fail("Constant without a tensor value");
  // Returns a copy, because the node's tensor is shared and must survive for the next run.
  return {*node.tensor};
}

// Writes the position of the largest value of each lane into an int64 tensor. Since that result is
// an integer, backPropagate gives it no gradient slot.
std::vector<Tensor> argmax(const Node& node, const Args& args) {
  const Tensor& in = floatArg(args, 0);
  const int64_t rank = in.rank();
  const int64_t axis = normaliseAxis(node.intAttr("axis", 0), rank);
  size_t before = 1, width = 1, after = 1;
  for (int64_t d = 0; d < rank; ++d) (d < axis ? before : d == axis ? width : after) *= in.shape[d];
  // Without this check an empty lane would report index 0, which does not exist.
  if (width == 0) fail("ArgMax over an empty axis");
  std::vector<int64_t> shape = in.shape;
  // {2,3} over axis 1 gives {2,1} by default and {2} when keepdims is 0; the order of the values
  // is the same in both.
  if (node.intAttr("keepdims", 1)) shape[axis] = 1;
  else shape.erase(shape.begin() + axis);
  Tensor out = Tensor::Int(shape);
  for (size_t o = 0; o < before; ++o)
    for (size_t s = 0; s < after; ++s) {
      size_t best = 0;
      for (size_t k = 1; k < width; ++k)
        if (in.f[(o * width + k) * after + s] > in.f[(o * width + best) * after + s]) best = k;
      out.i[o * after + s] = static_cast<int64_t>(best);
    }
  return {std::move(out)};
}

}  // namespace

// The Graph constructor calls this for each node and refuses the model on null. Names must match
// exactly, including case. An operator added here that should pass gradients also needs an entry
// in findBackward.
Kernel findKernel(const std::string& op) {
  static const std::unordered_map<std::string, Kernel> kKernels = {
      {"Identity", identity}, {"Relu", relu},       {"Sigmoid", sigmoid},       {"Tanh", tanhOp},
      {"Exp", expOp},         {"Neg", neg},         {"Add", add},               {"Sub", sub},
      {"Mul", mul},           {"Div", divide},      {"MatMul", matmul},         {"Gemm", gemmOp},
      {"Softmax", softmax},   {"LogSoftmax", logSoftmax}, {"Concat", concat},  {"Flatten", flatten},
      {"Reshape", reshape},   {"Constant", constant}, {"ArgMax", argmax},
  };
  const auto it = kKernels.find(op);
  return it == kKernels.end() ? nullptr : it->second;
}

}  // namespace onnxrt
}  // namespace TensilRt
