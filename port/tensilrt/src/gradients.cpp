// Backward passes of the operators through which gradients flow. Each adds
// into the gradient tensors it is given (null where none is wanted).
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "graph.h"

namespace TensilRt {
namespace onnxrt {

namespace {

using Args = std::vector<const Tensor*>;
using Grads = std::vector<Tensor*>;

// Lets a backward pass ask for an operand's gradient slot without checking how many the node has.
// A short list and a null entry both come back as null, meaning nobody wants that gradient, so
// callers test the pointer before writing.
Tensor* gradAt(Grads& grads, size_t k) { return k < grads.size() ? grads[k] : nullptr; }

// Elementwise: dX += dY * f'(x, y).
template <class F>
void elementwise(const Args& args, const Tensor& y, const Tensor& dy, Grads& grads, F derivative) {
  // The early return also protects integer operands: backPropagate gives them no slot, so x.f is
  // not read for them.
  Tensor* dx = gradAt(grads, 0);
  if (!dx) return;
  const Tensor& x = *args[0];
  // Adds rather than assigns, because the same tensor can feed several nodes, or one node twice,
  // and its gradient is the sum of all those contributions.
  for (size_t n = 0; n < dy.f.size(); ++n) dx->f[n] += dy.f[n] * derivative(x.f[n], y.f[n]);
}

void identityBack(const Node&, const Args& args, const Tensor& y, const Tensor& dy, Grads& grads) {
  elementwise(args, y, dy, grads, [](float, float) { return 1.0f; });
}
// At exactly x = 0 the slope is taken as 0, matching the strict comparison in the forward kernel.
void reluBack(const Node&, const Args& args, const Tensor& y, const Tensor& dy, Grads& grads) {
  elementwise(args, y, dy, grads, [](float x, float) { return x > 0 ? 1.0f : 0.0f; });
}
void sigmoidBack(const Node&, const Args& args, const Tensor& y, const Tensor& dy, Grads& grads) {
  elementwise(args, y, dy, grads, [](float, float v) { return v * (1.0f - v); });
}
// Like sigmoid, uses the stored output: the slope of tanh is 1 - v * v, which is 1 at v = 0 and
// shrinks towards 0 as v nears 1 or -1.
void tanhBack(const Node&, const Args& args, const Tensor& y, const Tensor& dy, Grads& grads) {
  elementwise(args, y, dy, grads, [](float, float v) { return 1.0f - v * v; });
}
void expBack(const Node&, const Args& args, const Tensor& y, const Tensor& dy, Grads& grads) {
  elementwise(args, y, dy, grads, [](float, float v) { return v; });
}
void negBack(const Node&, const Args& args, const Tensor& y, const Tensor& dy, Grads& grads) {
  elementwise(args, y, dy, grads, [](float, float) { return -1.0f; });
}

// Broadcast binary: visits every output element with the positions of its
// two operands.
template <class F>
void broadcastBack(const Args& args, const Tensor& dy, Grads& grads, F f) {
  const Tensor& a = *args[0];
  const Tensor& b = *args[1];
  const size_t rank = dy.shape.size();
  std::vector<int64_t> sa(rank, 1), sb(rank, 1);
  // Lines the operand shapes up with the output from the right and leaves missing leading
  // dimensions at 1. With output {2,3} and b of shape {3}, sb becomes {1,3}. The shapes are not
  // checked here, since the forward kernel has already refused those that do not broadcast.
  for (size_t d = 0; d < rank; ++d) {
    if (d + a.shape.size() >= rank) sa[d] = a.shape[d + a.shape.size() - rank];
    if (d + b.shape.size() >= rank) sb[d] = b.shape[d + b.shape.size() - rank];
  }
  Tensor* da = gradAt(grads, 0);
  Tensor* db = gradAt(grads, 1);
  std::vector<int64_t> index(rank, 0);
  for (size_t n = 0; n < dy.f.size(); ++n) {
    size_t ia = 0, ib = 0;
    for (size_t d = 0; d < rank; ++d) {
      // Builds the flat position one dimension at a time; a dimension of extent 1 contributes 0,
      // so its single element is reused. For sb = {1,3} and index (1,2), ib goes 0, then 0 * 3 + 2
      // = 2.
      ia = ia * sa[d] + (sa[d] == 1 ? 0 : index[d]);
      ib = ib * sb[d] + (sb[d] == 1 ? 0 : index[d]);
    }
    float ga, gb;
    // f must set both ga and gb, even when one slot is null, because neither is initialised here.
    f(a.f[ia], b.f[ib], dy.f[n], ga, gb);
    // An operand element that was broadcast is met several times, and the additions form the sum
    // it needs: a {3} operand against a {2,3} output collects two terms per element.
    if (da) da->f[ia] += ga;
    if (db) db->f[ib] += gb;
    // Steps index like an odometer, last dimension fastest, to keep it in line with n. In shape
    // {2,3}, (0,2) wraps to (1,0).
    for (size_t d = rank; d-- > 0;) {
      if (++index[d] < dy.shape[d]) break;
      index[d] = 0;
    }
  }
}

void addBack(const Node&, const Args& args, const Tensor&, const Tensor& dy, Grads& grads) {
  broadcastBack(args, dy, grads, [](float, float, float g, float& ga, float& gb) { ga = g, gb = g; });
}
void subBack(const Node&, const Args& args, const Tensor&, const Tensor& dy, Grads& grads) {
  broadcastBack(args, dy, grads, [](float, float, float g, float& ga, float& gb) { ga = g, gb = -g; });
}
void mulBack(const Node&, const Args& args, const Tensor&, const Tensor& dy, Grads& grads) {
  broadcastBack(args, dy, grads, [](float a, float b, float g, float& ga, float& gb) { ga = g * b, gb = g * a; });
}
// The quotient rule per element: with a = 6, b = 3 and g = 1, ga is 1/3 and gb is -6/9.
void divBack(const Node&, const Args& args, const Tensor&, const Tensor& dy, Grads& grads) {
  broadcastBack(args, dy, grads,
                [](float a, float b, float g, float& ga, float& gb) { ga = g / b, gb = -g * a / (b * b); });
}

// Y = alpha * op(A) op(B) with op(A) rows x inner, op(B) inner x cols.
void productBack(const Tensor& a, bool ta, const Tensor& b, bool tb, float alpha, size_t rows, size_t inner,
                 size_t cols, const Tensor& dy, Tensor* da, Tensor* db) {
  // Map a position in op(A) or op(B) to the operand as stored. With rows = 2 and inner = 3,
  // op(A)[1][0] is element 3 of a plain A, but element 1 of a transposed one, which is stored as 3
  // x 2.
  auto ai = [&](size_t r, size_t k) { return ta ? k * rows + r : r * inner + k; };
  auto bi = [&](size_t k, size_t c) { return tb ? c * inner + k : k * cols + c; };
  for (size_t r = 0; r < rows; ++r)
    for (size_t c = 0; c < cols; ++c) {
      const float g = alpha * dy.f[r * cols + c];
      // A zero output gradient adds nothing to either operand, so the whole inner loop is skipped.
      if (g == 0.0f) continue;
      for (size_t k = 0; k < inner; ++k) {
        // Each output element is a sum over k of a * b, so each factor receives g times the other
        // one. Only the operands' values are read, so da and db may be the same tensor.
        if (da) da->f[ai(r, k)] += g * b.f[bi(k, c)];
        if (db) db->f[bi(k, c)] += g * a.f[ai(r, k)];
      }
    }
}

void matmulBack(const Node&, const Args& args, const Tensor&, const Tensor& dy, Grads& grads) {
  const Tensor& a = *args[0];
  const Tensor& b = *args[1];
  const size_t inner = static_cast<size_t>(b.shape[0]), cols = static_cast<size_t>(b.shape[1]);
  // Folds the leading dimensions of A into rows, as the forward matmul does: A of {2,5,3} with B
  // of {3,4} gives 30 / 3 = 10 rows. A rank 1 A becomes a single row.
  const size_t rows = inner == 0 ? 0 : a.f.size() / inner;
  productBack(a, false, b, false, 1.0f, rows, inner, cols, dy, gradAt(grads, 0), gradAt(grads, 1));
}

void gemmBack(const Node& node, const Args& args, const Tensor&, const Tensor& dy, Grads& grads) {
  const Tensor& a = *args[0];
  const Tensor& b = *args[1];
  const bool ta = node.intAttr("transA", 0) != 0, tb = node.intAttr("transB", 0) != 0;
  const size_t rows = a.shape[ta ? 1 : 0], inner = a.shape[ta ? 0 : 1], cols = b.shape[tb ? 0 : 1];
  productBack(a, ta, b, tb, node.floatAttr("alpha", 1.0f), rows, inner, cols, dy, gradAt(grads, 0),
              gradAt(grads, 1));
  Tensor* dc = gradAt(grads, 2);
  // The bias is optional: it can be absent from the list, present as a null placeholder, or want
  // no gradient.
  if (!dc || args.size() < 3 || !args[2]) return;
  const float beta = node.floatAttr("beta", 1.0f);
  // Stands in for the first operand so that broadcastBack can sum the bias gradient over the
  // dimensions along which it was repeated. Its own slot is null, so only dc is written.
  Tensor zero = Tensor::Float(dy.shape);
  Args pair{&zero, args[2]};
  Grads into{nullptr, dc};
  broadcastBack(pair, dy, into, [beta](float, float, float g, float& ga, float& gb) { ga = 0, gb = beta * g; });
}

// Splits y into lanes exactly as the forward softmaxLike does, and the two must change together.
// Shape {2,3,4} with axis 1 gives before 2, width 3, after 4; below opset 13 the axis and all that
// follows form one lane, so width is 12 and after 1.
void softmaxLanes(const Node& node, const Tensor& y, size_t& before, size_t& width, size_t& after) {
  const int64_t rank = y.rank();
  const bool legacy = node.opset < 13;
  int64_t axis = node.intAttr("axis", legacy ? 1 : -1);
  if (axis < 0) axis += rank;
  before = width = after = 1;
  for (int64_t d = 0; d < rank; ++d) (d < axis ? before : d == axis ? width : after) *= y.shape[d];
  if (legacy) {
    width *= after;
    after = 1;
  }
}

// Works from the output y alone, one lane at a time. Every output of a lane depends on every input
// of it, but the full matrix of derivatives reduces to one sum per lane, held in dot.
void softmaxLikeBack(const Node& node, const Tensor& y, const Tensor& dy, Tensor* dx, bool logarithm) {
  if (!dx) return;
  size_t before, width, after;
  softmaxLanes(node, y, before, width, after);
  for (size_t o = 0; o < before; ++o)
    for (size_t s = 0; s < after; ++s) {
      auto at = [&](size_t k) { return (o * width + k) * after + s; };
      double dot = 0;
      for (size_t k = 0; k < width; ++k) dot += logarithm ? dy.f[at(k)] : dy.f[at(k)] * y.f[at(k)];
      for (size_t k = 0; k < width; ++k) {
        const size_t i = at(k);
        // For softmax, y = {0.25, 0.75} and dy = {1, 0} give dot = 0.25 and gradients 0.1875 and
        // -0.1875. For the logarithm, exp(y) recovers the probabilities, dot is 1, and the
        // gradients are 0.75 and -0.75.
        dx->f[i] += logarithm ? dy.f[i] - std::exp(y.f[i]) * static_cast<float>(dot)
                              : y.f[i] * (dy.f[i] - static_cast<float>(dot));
      }
    }
}

void softmaxBack(const Node& node, const Args&, const Tensor& y, const Tensor& dy, Grads& grads) {
  softmaxLikeBack(node, y, dy, gradAt(grads, 0), false);
}
void logSoftmaxBack(const Node& node, const Args&, const Tensor& y, const Tensor& dy, Grads& grads) {
  softmaxLikeBack(node, y, dy, gradAt(grads, 0), true);
}

// Same values in the same order: Flatten, Reshape.
void reshapeBack(const Node&, const Args&, const Tensor&, const Tensor& dy, Grads& grads) {
  Tensor* dx = gradAt(grads, 0);
  if (!dx) return;
  for (size_t n = 0; n < dy.f.size(); ++n) dx->f[n] += dy.f[n];
}

// Walks dy in the order in which the forward concat wrote it and hands each block back to its
// operand. For {2,1} and {2,2} on axis 1, each of the two outer steps takes 1 value for the first
// operand and 2 for the second.
void concatBack(const Node& node, const Args& args, const Tensor&, const Tensor& dy, Grads& grads) {
  int64_t axis = node.intAttr("axis", 0);
  if (axis < 0) axis += dy.rank();
  size_t outer = 1;
  for (int64_t d = 0; d < axis; ++d) outer *= dy.shape[d];
  size_t at = 0;
  for (size_t o = 0; o < outer; ++o)
    for (size_t k = 0; k < args.size(); ++k) {
      const size_t block = outer == 0 ? 0 : args[k]->f.size() / outer;
      if (Tensor* dx = gradAt(grads, k))
        for (size_t n = 0; n < block; ++n) dx->f[o * block + n] += dy.f[at + n];
      // Must advance for operands without a slot too, or later operands would receive their
      // neighbour's values.
      at += block;
    }
}

}  // namespace

// Applies softmax itself, so `scores` must be raw scores rather than probabilities. Both tensors
// must have the same shape, which backPropagate checks. Scores {0,0} with labels {1,0} in a single
// row give p = 0.5 each and the gradient {-0.5, 0.5}.
Tensor lossGradient(const Tensor& scores, const Tensor& labels) {
  Tensor grad = Tensor::Float(scores.shape);
  const size_t width = scores.shape.empty() ? 1 : static_cast<size_t>(scores.shape.back());
  const size_t rows = width == 0 ? 0 : scores.f.size() / width;
  for (size_t r = 0; r < rows; ++r) {
    const float* s = &scores.f[r * width];
    // Subtracting the largest score makes the largest exponent 0, so exp cannot overflow, and the
    // probabilities stay the same.
    const float top = *std::max_element(s, s + width);
    double sum = 0, mass = 0;
    for (size_t k = 0; k < width; ++k) {
      sum += std::exp(static_cast<double>(s[k] - top));
      mass += labels.f[r * width + k];
    }
    for (size_t k = 0; k < width; ++k) {
      const double p = std::exp(static_cast<double>(s[k] - top)) / sum;
      // Multiplying p by the row's label mass keeps the gradient exact for labels that do not sum
      // to 1; a row of all-zero labels contributes no gradient. Dividing by rows makes the loss a
      // mean.
      grad.f[r * width + k] = static_cast<float>((p * mass - labels.f[r * width + k]) / static_cast<double>(rows));
    }
  }
  return grad;
}

// Constant and ArgMax have kernels but no entry here. A null result is no error: backPropagate
// skips such a node, so a new differentiable kernel without an entry stops the gradient silently.
Backward findBackward(const std::string& op) {
  static const std::unordered_map<std::string, Backward> kBackward = {
      {"Identity", identityBack}, {"Relu", reluBack},     {"Sigmoid", sigmoidBack},   {"Tanh", tanhBack},
      {"Exp", expBack},           {"Neg", negBack},       {"Add", addBack},           {"Sub", subBack},
      {"Mul", mulBack},           {"Div", divBack},       {"MatMul", matmulBack},     {"Gemm", gemmBack},
      {"Softmax", softmaxBack},   {"LogSoftmax", logSoftmaxBack}, {"Concat", concatBack}, {"Flatten", reshapeBack},
      {"Reshape", reshapeBack},
  };
  const auto it = kBackward.find(op);
  return it == kBackward.end() ? nullptr : it->second;
}

}  // namespace onnxrt
}  // namespace TensilRt
