/*
 * Runs the float operators of a neural network graph and turns model objects into the records that
 * drive them. parseOperator matches a type hash against kKinds, resets the record, stores its
 * kernels and loads its constants and settings. A forward kernel then reads record and inputs,
 * writes the output's elements and, except for TransposeConv2D, its shape. Afterwards a backward
 * kernel maps the output gradient dy to input gradients dx, and a parameter gradient kernel fills
 * the gradient vectors of the same record. Shapes have four slots, where 0 counts as a dimension
 * of 1. planMemory separately adds up the memory a model asks for.
 */
#include "ravix/edge_graph/operators.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

namespace ravix {
namespace edge_graph {
namespace {

// Compared with the record's activation in Add and Conv2D; any other value there leaves the sums
// unclamped.
constexpr int32_t kReluActivation = 1;

// Copies all four slots whatever the rank, because count() multiplies over all four. The data is
// left alone.
void sameShape(const OpTensor& from, OpTensor& to) {
  to.rank = from.rank;
  std::copy(from.shape, from.shape + 4, to.shape);
}

// The constant tensor under `key`, copied out of the blob.
std::vector<float> constant(const ObjectView& object, const std::string& key, int32_t* rows = nullptr,
                            int32_t* cols = nullptr) {
  // An absent key gives an empty vector and leaves rows and cols untouched. Optional constants
  // rely on this: the kernels test empty() to learn whether there is a bias or a constant operand.
  const size_t at = object.find(key);
  if (at == ObjectView::kAbsent) return {};
  const TensorRecord t = parseTensor(ObjectView(object.model(), at));
  if (!t.data) throw std::runtime_error("Malformed ZEBU model: the constant \"" + key + "\" holds no data");
  // The copy below takes sizeof(float) bytes for every element, so the stored element width has to
  // match it.
  if (elementBytes(t.type) != static_cast<int32_t>(sizeof(float)))
    throw std::runtime_error("Malformed ZEBU model: the constant \"" + key + "\" is not of 32-bit elements");
  std::vector<float> values(static_cast<size_t>(t.elementCount()));
  // Copying bytes, rather than reading through a float pointer, works whatever the alignment of
  // the data inside the blob.
  std::memcpy(values.data(), t.data, values.size() * sizeof(float));
  if (rows) *rows = t.shape[0];
  // A second slot of 0 means one column, so a constant of shape {5, 0, 0, 0} reports 5 rows and 1
  // column.
  if (cols) *cols = t.shape[1] == 0 ? 1 : t.shape[1];
  return values;
}

// Passed as a template argument, so the choice made in combine is between compile-time constants
// and does not vary inside the element loops.
enum class Combine { kAdd, kSubtract, kMultiply, kDivide };

template <Combine C>
float combine(float a, float b) {
  if (C == Combine::kAdd) return a + b;
  if (C == Combine::kSubtract) return a - b;
  if (C == Combine::kMultiply) return a * b;
  return a / b;
}

// Works in two modes. One input with a constant applies the constant block by block; otherwise the
// inputs are folded from left to right, so Subtract over a, b and c gives (a - b) - c. In the
// second mode each input needs at least as many elements as the first.
template <Combine C>
void elementwiseForward(OperatorRecord& op, const OpTensor* in, int count, OpTensor& out) {
  sameShape(in[0], out);
  const int64_t n = in[0].count();
  if (count == 1 && !op.value.empty()) {
    const int64_t m = static_cast<int64_t>(op.value.size());
    // The constant repeats over the trailing elements: with n = 6 and m = 3 the blocks start at 0
    // and 3. Only whole blocks are computed, so n is expected to be a multiple of m.
    for (int64_t b = 0; b + m <= n; b += m)
      for (int64_t i = 0; i < m; ++i) out.data[b + i] = combine<C>(in[0].data[b + i], op.value[static_cast<size_t>(i)]);
  } else {
    // The output may share the first input's buffer, in which case the running result is already
    // in place. It must not share a later input's, since this copy would overwrite values still to
    // be combined.
    if (out.data != in[0].data) std::copy(in[0].data, in[0].data + n, out.data);
    for (int j = 1; j < count; ++j)
      for (int64_t i = 0; i < n; ++i) out.data[i] = combine<C>(out.data[i], in[j].data[i]);
  }
  // Clamping comes after the whole sum, not after each term: 2 + (-5) + 4 gives 1, while clamping
  // on the way would give 4.
  if (C == Combine::kAdd && op.activation == kReluActivation)
    for (int64_t i = 0; i < n; ++i) out.data[i] = std::max(out.data[i], 0.0f);
}

// A sum passes its gradient on unchanged, so each input receives a copy of dy. With a constant
// operand count is 1 and only the input's copy is made here; the constant's share comes from
// elementwiseParameterGradient.
void addBackward(OperatorRecord&, const OpTensor* in, int count, const OpTensor&, const OpTensor& dy, OpTensor* dx) {
  for (int j = 0; j < count; ++j) std::copy(dy.data, dy.data + in[j].count(), dx[j].data);
}

// The first input enters with a plus sign and the others with a minus sign, hence dy for dx[0] and
// -dy for the rest. The constant form has just the first input.
void subtractBackward(OperatorRecord&, const OpTensor* in, int count, const OpTensor&, const OpTensor& dy,
                      OpTensor* dx) {
  std::copy(dy.data, dy.data + in[0].count(), dx[0].data);
  for (int j = 1; j < count; ++j)
    for (int64_t i = 0; i < in[j].count(); ++i) dx[j].data[i] = -dy.data[i];
}

// The derivative for one factor is the product of the others, so this reads the inputs again and
// they must still hold the values the forward pass saw.
void multiplyBackward(OperatorRecord& op, const OpTensor* in, int count, const OpTensor&, const OpTensor& dy,
                      OpTensor* dx) {
  const int64_t n = in[0].count();
  if (count == 1 && !op.value.empty()) {
    const int64_t m = static_cast<int64_t>(op.value.size());
    for (int64_t b = 0; b + m <= n; b += m)
      for (int64_t i = 0; i < m; ++i) dx[0].data[b + i] = dy.data[b + i] * op.value[static_cast<size_t>(i)];
    return;
  }
  for (int j = 0; j < count; ++j)
    for (int64_t i = 0; i < n; ++i) {
      float g = dy.data[i];
      // Multiplying the other factors anew, rather than dividing the output by in[j], keeps the
      // result right when a factor is 0: for inputs 0 and 3 the gradients are 3 x dy and 0.
      for (int k = 0; k < count; ++k)
        if (k != j) g *= in[k].data[i];
      dx[j].data[i] = g;
    }
}

// The constant's gradient over every block of its size.
template <Combine C>
void elementwiseParameterGradient(OperatorRecord& op, const OpTensor* in, int, const OpTensor& dy) {
  if (!op.trainable || op.value.empty()) return;
  const int64_t m = static_cast<int64_t>(op.value.size());
  // Starts again from zero on each call, so gradients do not build up over several calls; a caller
  // that wants a sum over samples has to add them itself.
  op.valueGradient.assign(op.value.size(), 0.0f);
  const int64_t n = dy.count();
  for (int64_t b = 0; b + m <= n; b += m)
    for (int64_t i = 0; i < m; ++i) {
      const float g = dy.data[b + i];
      float& acc = op.valueGradient[static_cast<size_t>(i)];
      // One constant value serves every block, so its gradient is a sum over blocks: for Add with
      // m = 2 and dy = {1, 2, 3, 4} the result is {4, 6}. Subtract flips the sign, and Multiply
      // weighs each term with the input it scaled.
      if (C == Combine::kAdd) acc += g;
      if (C == Combine::kSubtract) acc -= g;
      if (C == Combine::kMultiply) acc += g * in[0].data[b + i];
    }
}

// out[i] = key[i] >= 0 ? value[i] : slope x value[i]. The scaled values
// are made first, a block at a time, so that the choice is between two
// values at hand and the loop goes without a branch (which data of either
// sign would mispredict).
void leakyRelu(const float* key, const float* value, float* out, int64_t n, float slope) {
  // The last block may be shorter than 64, so n needs no padding: 150 elements go as 64, 64 and
  // 22.
  constexpr int64_t kBlock = 64;
  float scaled[kBlock];
  for (int64_t b = 0; b < n; b += kBlock) {
    const int64_t m = std::min(kBlock, n - b);
    for (int64_t j = 0; j < m; ++j) scaled[j] = slope * value[b + j];
    // Each element's key and value are read before its output is written, so out may be the same
    // buffer as either of them. A key of exactly 0 takes the unscaled value, and a NaN key takes
    // the scaled one.
    for (int64_t j = 0; j < m; ++j) out[b + j] = key[b + j] >= 0.0f ? value[b + j] : scaled[j];
  }
}

void reluForward(OperatorRecord& op, const OpTensor* in, int, OpTensor& out) {
  sameShape(in[0], out);
  leakyRelu(in[0].data, in[0].data, out.data, in[0].count(), op.alpha);
}

// The sign comes from the forward input and the value from dy, so the gradient passes whole where
// the input was at least 0 and is multiplied by alpha elsewhere. The input must not have been
// overwritten since.
void reluBackward(OperatorRecord& op, const OpTensor* in, int, const OpTensor&, const OpTensor& dy, OpTensor* dx) {
  leakyRelu(in[0].data, dy.data, dx[0].data, in[0].count(), op.alpha);
}

// Uses the identity tanh(x) = 2 / (1 + exp(-2x)) - 1. It stays finite at the extremes: for x = -50
// the exponential overflows to infinity, the quotient becomes 0 and the result is -1.
void tanhForward(OperatorRecord&, const OpTensor* in, int, OpTensor& out) {
  sameShape(in[0], out);
  for (int64_t i = 0; i < in[0].count(); ++i) out.data[i] = 2.0f / (1.0f + std::exp(-2.0f * in[0].data[i])) - 1.0f;
}

// The derivative of tanh is 1 - y x y, so the saved output is enough and the input is used only
// for its size. An output of 0.5 passes on 0.75 of dy.
void tanhBackward(OperatorRecord&, const OpTensor* in, int, const OpTensor& y, const OpTensor& dy, OpTensor* dx) {
  for (int64_t i = 0; i < in[0].count(); ++i) dx[0].data[i] = dy.data[i] * (1.0f - y.data[i] * y.data[i]);
}

// Over all elements, in the input's buffer; the output takes a copy, or the
// buffer itself when the record works in place.
void softmaxForward(OperatorRecord& op, const OpTensor* in, int, OpTensor& out) {
  const int64_t n = in[0].count();
  float* x = in[0].data;
  // Subtracting the maximum leaves the softmax unchanged but makes every exponent at most 0, so
  // finite inputs cannot overflow. The largest term becomes exp(0) = 1, which also keeps the sum
  // from being 0: {1000, 1000} gives {0.5, 0.5}.
  const float largest = *std::max_element(x, x + n);
  float sum = 0.0f;
  for (int64_t i = 0; i < n; ++i) {
    x[i] = std::exp(x[i] - largest);
    sum += x[i];
  }
  for (int64_t i = 0; i < n; ++i) x[i] /= sum;
  sameShape(in[0], out);
  // In place means that the output's pointer is redirected to the input's buffer. The input's
  // original values are gone in both cases, so anything that needs them must read them before this
  // kernel runs.
  if (op.inPlace) {
    out.data = x;
  } else {
    std::copy(x, x + n, out.data);
  }
}

// Multiplies dy by the softmax Jacobian without building it: row i reduces to y[i] x (dy[i] - sum
// of y[j] x dy[j]). It relies on y rather than the input's values, which the forward pass has
// overwritten.
void softmaxBackward(OperatorRecord&, const OpTensor* in, int, const OpTensor& y, const OpTensor& dy, OpTensor* dx) {
  const int64_t n = in[0].count();
  float dot = 0.0f;
  for (int64_t j = 0; j < n; ++j) dot += y.data[j] * dy.data[j];
  for (int64_t i = 0; i < n; ++i) dx[0].data[i] = (dy.data[i] - dot) * y.data[i];
}

// y = W x (+ bias), W of one row per output.
void denseForward(OperatorRecord& op, const OpTensor* in, int, OpTensor& out) {
  out.rank = 1;
  std::fill(out.shape, out.shape + 4, 0);
  out.shape[0] = op.rows;
  const float* x = in[0].data;
  for (int32_t r = 0; r < op.rows; ++r) {
    // Weights lie row after row, cols values each, and the input must supply at least cols
    // elements. Output r is written while later rows still need all of x, so the output needs a
    // buffer of its own.
    const float* w = op.value.data() + static_cast<size_t>(r) * op.cols;
    float sum = 0.0f;
    for (int32_t c = 0; c < op.cols; ++c) sum += w[c] * x[c];
    out.data[r] = sum + (op.bias.empty() ? 0.0f : op.bias[static_cast<size_t>(r)]);
  }
}

// y = (x - mean[j]) x invStd[j] over every block of the mean's size.
void batchNormForward(OperatorRecord& op, const OpTensor* in, int, OpTensor& out) {
  sameShape(in[0], out);
  // The mean is kept in op.value and sets the block size. invStd is indexed with the same j, which
  // holds because parseOperator rejects the two constants when their sizes differ.
  const int64_t c = static_cast<int64_t>(op.value.size());
  for (int64_t b = 0; b + c <= in[0].count(); b += c)
    for (int64_t j = 0; j < c; ++j)
      out.data[b + j] = (in[0].data[b + j] - op.value[static_cast<size_t>(j)]) * op.invStd[static_cast<size_t>(j)];
}

// The mean is a constant shift and drops out of the derivative, leaving a multiplication by invStd
// of the same channel.
void batchNormBackward(OperatorRecord& op, const OpTensor* in, int, const OpTensor&, const OpTensor& dy, OpTensor* dx) {
  const int64_t c = static_cast<int64_t>(op.value.size());
  for (int64_t b = 0; b + c <= in[0].count(); b += c)
    for (int64_t j = 0; j < c; ++j) dx[0].data[b + j] = dy.data[b + j] * op.invStd[static_cast<size_t>(j)];
}

// From y = (x - mean) x invStd, the slope is -invStd for the mean and x - mean for invStd. Both
// are summed over all blocks, starting at zero on each call, and the forward input must still be
// intact.
void batchNormParameterGradient(OperatorRecord& op, const OpTensor* in, int, const OpTensor& dy) {
  if (!op.trainable) return;
  const int64_t c = static_cast<int64_t>(op.value.size());
  op.valueGradient.assign(op.value.size(), 0.0f);
  op.invStdGradient.assign(op.invStd.size(), 0.0f);
  for (int64_t b = 0; b + c <= in[0].count(); b += c)
    for (int64_t j = 0; j < c; ++j) {
      const size_t k = static_cast<size_t>(j);
      op.valueGradient[k] += -op.invStd[k] * dy.data[b + j];
      op.invStdGradient[k] += (in[0].data[b + j] - op.value[k]) * dy.data[b + j];
    }
}

// Element k is the input's flat element positions[k]; a negative position
// leaves it as it was.
void gatherForward(OperatorRecord& op, const OpTensor* in, int, OpTensor& out) {
  out.rank = 1;
  std::fill(out.shape, out.shape + 4, 0);
  out.shape[0] = static_cast<int32_t>(op.positions.size());
  const int64_t n = in[0].count();
  for (size_t k = 0; k < op.positions.size(); ++k) {
    const int32_t p = op.positions[k];
    // Positions at or past the input's end are skipped in the same way as negative ones. The
    // output still has one element for every position, so the kernel's caller decides what the
    // skipped ones hold.
    if (p >= 0 && p < n) out.data[k] = in[0].data[p];
  }
}

// The input's non-zero shape slots as floats.
void shapeForward(OperatorRecord&, const OpTensor* in, int, OpTensor& out) {
  int32_t n = 0;
  // Empty slots are left out, so an input of shape {1, 28, 28, 0} gives the values 1, 28, 28 and
  // an output shape of {3}.
  for (int32_t s : in[0].shape)
    if (s != 0) out.data[n++] = static_cast<float>(s);
  out.rank = 1;
  std::fill(out.shape, out.shape + 4, 0);
  out.shape[0] = n;
}

void reshapeForward(OperatorRecord& op, const OpTensor* in, int count, OpTensor& out) {
  std::vector<int64_t> entries;
  // With a second input the target shape is its elements, converted from float to integer by
  // dropping any fraction. Otherwise it is the target list that parseOperator loaded.
  if (count >= 2) {
    for (int32_t i = 0; i < in[1].shape[0]; ++i) entries.push_back(static_cast<int64_t>(in[1].data[i]));
  } else {
    entries.assign(op.target.begin(), op.target.end());
  }
  const int64_t n = in[0].count();
  // The product of the given dimensions is unsigned, so a large or negative entry wraps around
  // instead of causing signed overflow.
  uint64_t known = 1;
  for (int64_t e : entries)
    if (e != -1) known *= static_cast<uint64_t>(e);
  out.rank = static_cast<int32_t>(std::min<size_t>(entries.size(), 4));
  std::fill(out.shape, out.shape + 4, 0);
  for (int32_t i = 0; i < out.rank; ++i) {
    const int64_t e = entries[static_cast<size_t>(i)];
    // An entry of -1 is worked out from the rest: 12 elements with the target {-1, 4} have known =
    // 4, so the first dimension becomes 3. If a given entry is 0 then known is 0, and the -1
    // becomes 0 to avoid dividing by it.
    out.shape[i] = static_cast<int32_t>(e == -1 ? (known == 0 ? 0 : static_cast<uint64_t>(n) / known) : e);
  }
  // The elements keep their order, so a reshape either points the output at the input's buffer or
  // copies it as it is.
  if (op.inPlace) {
    out.data = in[0].data;
  } else if (out.data != in[0].data) {
    std::copy(in[0].data, in[0].data + n, out.data);
  }
}

// Drops |begin| leading and |end| trailing elements of every dimension
// (unless masked); dimensions left empty leave the output's shape.
void sliceForward(OperatorRecord& op, const OpTensor* in, int, OpTensor& out) {
  const int32_t rank = std::min(in[0].rank, 4);
  // Missing dimensions are filled with size 1 and offset 0, so that one fixed nest of four loops
  // serves every rank up to 4.
  int32_t first[4] = {0, 0, 0, 0}, size[4] = {1, 1, 1, 1}, dims[4] = {1, 1, 1, 1};
  for (int32_t i = 0; i < rank; ++i) {
    dims[i] = in[0].shape[i];
    int32_t b = i < static_cast<int32_t>(op.begin.size()) ? static_cast<int32_t>(op.begin[static_cast<size_t>(i)]) : 0;
    // A negative begin counts from the end: -3 on a dimension of 10 becomes 7, so 7 leading
    // elements are dropped and 3 remain.
    if (b < 0) b += dims[i];
    const int32_t e = i < static_cast<int32_t>(op.end.size()) ? static_cast<int32_t>(op.end[static_cast<size_t>(i)]) : 0;
    const bool keepBegin = (op.beginMask >> i) & 1;
    const bool keepEnd = (op.endMask >> i) & 1;
    first[i] = keepBegin ? 0 : b;
    // For a dimension of 10 with begin 2 and end -1, the size is 10 - 2 - 1 = 7 and elements 2 to
    // 8 are kept. A set mask bit i turns off the cut on that side of dimension i.
    size[i] = dims[i] - (keepBegin ? 0 : std::abs(b)) - (keepEnd ? 0 : std::abs(e));
    // The bounds keep the loops inside the dimension. A size of 0 in any dimension means that
    // nothing is copied.
    size[i] = std::max(0, std::min(size[i], dims[i] - first[i]));
  }
  int64_t stride[4] = {1, 1, 1, 1};
  // Row-major strides, with the last dimension contiguous: dims {2, 3, 4} give strides {12, 4, 1}.
  for (int32_t i = rank - 2; i >= 0; --i) stride[i] = stride[i + 1] * dims[i + 1];
  int64_t at = 0;
  for (int32_t a = 0; a < size[0]; ++a)
    for (int32_t b = 0; b < size[1]; ++b)
      for (int32_t c = 0; c < size[2]; ++c)
        for (int32_t d = 0; d < size[3]; ++d)
          out.data[at++] = in[0].data[(first[0] + a) * stride[0] + (first[1] + b) * stride[1] +
                                      (first[2] + c) * stride[2] + (first[3] + d) * stride[3]];
  out.rank = 0;
  std::fill(out.shape, out.shape + 4, 0);
  // Sizes of 1 stay in the shape; only those of 0 are dropped, and the remaining ones move up to
  // close the gap.
  for (int32_t i = 0; i < rank; ++i)
    if (size[i] != 0) out.shape[out.rank++] = size[i];
}

void setShape(OpTensor& out, std::initializer_list<int32_t> dims) {
  std::fill(out.shape, out.shape + 4, 0);
  out.rank = 0;
  for (int32_t d : dims) out.shape[out.rank++] = d;
}

// k inputs of N elements: rows of a k x N output (axis 0), else columns of
// an N x k one.
void packForward(OperatorRecord& op, const OpTensor* in, int count, OpTensor& out) {
  const int64_t n = in[0].count();
  // Inputs {1, 2, 3} and {4, 5, 6} give 1 2 3 4 5 6 along axis 0, and 1 4 2 5 3 6 along any other.
  // The size is taken from the first input, so the others must hold at least as many elements.
  for (int i = 0; i < count; ++i)
    for (int64_t e = 0; e < n; ++e) out.data[op.axis == 0 ? i * n + e : e * count + i] = in[i].data[e];
  if (op.axis == 0) {
    setShape(out, {count, static_cast<int32_t>(n)});
  } else {
    setShape(out, {static_cast<int32_t>(n), count});
  }
}

void reduceProdForward(OperatorRecord& op, const OpTensor* in, int, OpTensor& out) {
  const OpTensor& x = in[0];
  // Below rank 2 there is just one line of values, so the axis plays no part and the result is a
  // single product.
  if (x.rank < 2) {
    float p = 1.0f;
    for (int64_t e = 0; e < x.count(); ++e) p *= x.data[e];
    out.data[0] = p;
    setShape(out, {1});
    return;
  }
  const int32_t rows = x.shape[0], cols = x.shape[1] == 0 ? 1 : x.shape[1];
  // Reducing over axis 0 leaves one product per column, any other axis one per row: a 2 x 3 input
  // gives 3 results or 2.
  const int32_t results = op.axis == 0 ? cols : rows;
  for (int32_t r = 0; r < results; ++r) {
    float p = 1.0f;
    const int32_t along = op.axis == 0 ? rows : cols;
    for (int32_t k = 0; k < along; ++k) p *= op.axis == 0 ? x.data[k * cols + r] : x.data[r * cols + k];
    out.data[r] = p;
  }
  setShape(out, {results});
}

void expandDimsForward(OperatorRecord& op, const OpTensor* in, int, OpTensor& out) {
  const OpTensor& x = in[0];
  int32_t shape[4] = {0, 0, 0, 0};
  if (op.axis >= 1) {
    // Slots before the axis are kept and later ones move one to the right: {5, 7, 0, 0} with axis
    // 1 becomes {5, 1, 7, 0}.
    for (int32_t i = 0, o = 0; o < 4; ++o) shape[o] = o == op.axis ? 1 : (i < 4 ? x.shape[i++] : 0);
  } else {
    // An axis of 0 or less counts back from the last slot, so the 1 lands in slot 3 + axis: {5, 7,
    // 0, 0} with -1 becomes {5, 7, 1, 0}. The lower bound also keeps x.shape[i + 2] from being
    // read at index -1 when i reaches -3.
    const int32_t axis = std::max(op.axis, -3);  // further left: the first slot
    for (int32_t i = 0; i >= -3; --i) {
      int32_t v;
      if (axis < i) v = x.shape[i + 2];
      else if (axis == i) v = 1;
      else v = x.shape[i + 3];
      shape[3 + i] = v;
    }
  }
  std::copy(shape, shape + 4, out.shape);
  out.rank = std::min(x.rank + 1, 4);
  if (op.inPlace) {
    out.data = x.data;
  } else if (out.data != x.data) {
    std::copy(x.data, x.data + x.count(), out.data);
  }
}

// The shape grows along "axis" by the second part; elements are written
// for a rank-1 input with a constant, and two rank-3 inputs along axis 2.
void concatenateForward(OperatorRecord& op, const OpTensor* in, int count, OpTensor& out) {
  const OpTensor& a = in[0];
  sameShape(a, out);
  // The axis is held to the four slots, since it indexes the shape directly.
  const int32_t axis = std::max(0, std::min(op.axis, 3));
  if (count == 1 && !op.value.empty()) {
    out.shape[axis] += static_cast<int32_t>(op.value.size());
    if (a.rank == 1) {
      std::copy(a.data, a.data + a.count(), out.data);
      std::copy(op.value.begin(), op.value.end(), out.data + a.count());
    }
    return;
  }
  if (count < 2) return;
  const OpTensor& b = in[1];
  out.shape[axis] += b.shape[axis];
  if (a.rank != 3 || b.rank != 3 || axis != 2) return;
  // The first two dimensions are flattened into rows. With depths 2 and 3 each output row has 5
  // values, two from a followed by three from b, so both inputs need the same number of rows.
  const int32_t d0 = a.shape[2], d1 = b.shape[2], rows = a.shape[0] * a.shape[1];
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t l = 0; l < d0 + d1; ++l)
      out.data[r * (d0 + d1) + l] = l < d0 ? a.data[r * d0 + l] : b.data[r * d1 + (l - d0)];
}

// NHWC geometry of a window operator: output rows and columns.
struct Window {
  // Batch, height, width and channels of the input come first, and an empty slot there is read as
  // 1.
  int32_t n, h, w, c, oh, ow;
};

Window windowOf(const OperatorRecord& op, const OpTensor& x) {
  Window g{x.shape[0] == 0 ? 1 : x.shape[0], x.shape[1] == 0 ? 1 : x.shape[1], x.shape[2] == 0 ? 1 : x.shape[2],
           x.shape[3] == 0 ? 1 : x.shape[3], 0, 0};
  // The extent that a dilated kernel covers: 3 taps with dilation 2 span 2 x 2 + 1 = 5 input
  // positions.
  const int32_t kh = op.dilation[0] * (op.kernel[0] - 1) + 1, kw = op.dilation[1] * (op.kernel[1] - 1) + 1;
  // Counts the window placements that fit: height 7 with padding 1, extent 3 and stride 2 gives (7
  // + 2 - 3) / 2 + 1 = 4. parseOperator has made sure that the stride is at least 1.
  g.oh = (g.h + 2 * op.padding[0] - kh) / op.stride[0] + 1;
  g.ow = (g.w + 2 * op.padding[1] - kw) / op.stride[1] + 1;
  return g;
}

// Channels go in blocks of 8, then 4, then 1: a block's running sums are a
// fixed-size array the compiler keeps in vector registers across its loop.
constexpr int32_t kWideBlock = 8;
constexpr int32_t kNarrowBlock = 4;

// The outputs [first, last) along one axis whose input index
// output x stride + start falls inside [0, size).
struct Span {
  int32_t first, last;
};

Span spanInside(int32_t outputs, int32_t size, int32_t stride, int32_t start) {
  const auto inside = [&](int32_t q) {
    // The index grows with q because strides are at least 1, so the positions inside form one
    // unbroken run. With 3 outputs, size 5, stride 2 and start -1 the indices are -1, 1, 3, which
    // gives the span [1, 3).
    const int64_t at = static_cast<int64_t>(q) * stride + start;
    return at >= 0 && at < size;
  };
  Span s{0, 0};
  while (s.first < outputs && !inside(s.first)) ++s.first;
  s.last = s.first;
  while (s.last < outputs && inside(s.last)) ++s.last;
  return s;
}

// Filters: output channel, kernel row, kernel column, input channel. Here
// laid out with the output channel last: [tap][input channel][output].
std::vector<float> outputChannelLast(const OperatorRecord& op, int64_t taps) {
  // With the outputs side by side, one input value can be multiplied into a whole block of them.
  // For 2 taps and 3 outputs, output 1's tap 0 moves from index 2 to index 1.
  const int32_t o = op.outputChannels;
  std::vector<float> filters(static_cast<size_t>(taps * o));
  for (int32_t f = 0; f < o; ++f)
    for (int64_t k = 0; k < taps; ++k) filters[static_cast<size_t>(k * o + f)] = op.value[static_cast<size_t>(f * taps + k)];
  return filters;
}

// dst[l] += filter[k x o + l] x input[k] over the c input channels in
// order, for the W outputs of a block.
template <int32_t W>
void addTapBlock(float* dst, const float* input, const float* filter, int32_t c, int32_t o) {
  float sums[W];
  // Loads what earlier taps have left in dst, so the sum goes on in order across taps, and each
  // output is stored once per tap.
  for (int32_t l = 0; l < W; ++l) sums[l] = dst[l];
  for (int32_t k = 0; k < c; ++k) {
    const float v = input[k];
    const float* row = filter + static_cast<int64_t>(k) * o;
    for (int32_t l = 0; l < W; ++l) sums[l] += row[l] * v;
  }
  for (int32_t l = 0; l < W; ++l) dst[l] = sums[l];
}

void addTap(float* dst, const float* input, const float* filter, int32_t c, int32_t o) {
  int32_t f = 0;
  // With 13 outputs this makes one block of 8, one of 4 and one of 1. The filter pointer moves
  // with dst, while the step between input channels stays o.
  for (; f + kWideBlock <= o; f += kWideBlock) addTapBlock<kWideBlock>(dst + f, input, filter + f, c, o);
  for (; f + kNarrowBlock <= o; f += kNarrowBlock) addTapBlock<kNarrowBlock>(dst + f, input, filter + f, c, o);
  for (; f < o; ++f) addTapBlock<1>(dst + f, input, filter + f, c, o);
}

// One kernel tap at a time, over every output position that reads inside
// the input: each sum adds its terms in kernel row, column, input channel
// order, starting from 0, as position by position; then bias and ReLU.
void conv2dForward(OperatorRecord& op, const OpTensor* in, int, OpTensor& out) {
  const Window g = windowOf(op, in[0]);
  const int32_t o = op.outputChannels;
  const std::vector<float> filters = outputChannelLast(op, static_cast<int64_t>(op.kernel[0]) * op.kernel[1] * g.c);
  const int64_t positions = static_cast<int64_t>(g.n) * std::max(g.oh, 0) * std::max(g.ow, 0);
  // The taps only add, so the output must be cleared first. This happens before any input is read,
  // which rules out sharing the input's buffer. Negative output sizes count as no positions at
  // all.
  std::fill(out.data, out.data + positions * o, 0.0f);
  for (int32_t i = 0; i < op.kernel[0]; ++i)
    for (int32_t j = 0; j < op.kernel[1]; ++j) {
      // The columns that read inside the input depend only on j, so they are found once per tap
      // and the inner loop needs no bounds test. Positions left out read padding, which adds
      // nothing.
      const Span cols = spanInside(g.ow, g.w, op.stride[1], j * op.dilation[1] - op.padding[1]);
      const float* filter = filters.data() + ((static_cast<int64_t>(i) * op.kernel[1] + j) * g.c) * o;
      for (int32_t n = 0; n < g.n; ++n)
        for (int32_t r = 0; r < g.oh; ++r) {
          const int32_t y = r * op.stride[0] - op.padding[0] + i * op.dilation[0];
          if (y < 0 || y >= g.h) continue;
          for (int32_t q = cols.first; q < cols.last; ++q) {
            const int32_t x = q * op.stride[1] - op.padding[1] + j * op.dilation[1];
            const float* input = in[0].data + ((static_cast<int64_t>(n) * g.h + y) * g.w + x) * g.c;
            addTap(out.data + ((static_cast<int64_t>(n) * g.oh + r) * g.ow + q) * o, input, filter, g.c, o);
          }
        }
    }
  // Bias and activation wait until every tap has been added, because clamping a partial sum would
  // change the result.
  for (int64_t p = 0; p < positions; ++p) {
    float* dst = out.data + p * o;
    if (!op.bias.empty())
      for (int32_t f = 0; f < o; ++f) dst[f] += op.bias[static_cast<size_t>(f)];
    if (op.activation == kReluActivation)
      for (int32_t f = 0; f < o; ++f) dst[f] = std::max(dst[f], 0.0f);
  }
  setShape(out, {g.n, g.oh, g.ow, o});
}

// grad[k0 + l] += the sum over f of d[f] x filter[f x c + k0 + l], each
// sum over the o output channels in order from 0, for the W input channels
// of a block.
template <int32_t W>
void spreadTapBlock(float* grad, const float* d, const float* filter, int32_t c, int32_t o) {
  // Unlike addTapBlock, this starts from 0 and adds to grad once at the end, so each tap's terms
  // are summed among themselves before joining the gradient.
  float sums[W] = {};
  for (int32_t f = 0; f < o; ++f) {
    const float v = d[f];
    const float* row = filter + static_cast<int64_t>(f) * c;
    for (int32_t l = 0; l < W; ++l) sums[l] += v * row[l];
  }
  for (int32_t l = 0; l < W; ++l) grad[l] += sums[l];
}

void spreadTap(float* grad, const float* d, const float* filter, int32_t c, int32_t o) {
  int32_t k = 0;
  // Blocks run over input channels here, not outputs, since the input's gradient is what gets
  // written; c is also the step between filter rows.
  for (; k + kWideBlock <= c; k += kWideBlock) spreadTapBlock<kWideBlock>(grad + k, d, filter + k, c, o);
  for (; k + kNarrowBlock <= c; k += kNarrowBlock) spreadTapBlock<kNarrowBlock>(grad + k, d, filter + k, c, o);
  for (; k < c; ++k) spreadTapBlock<1>(grad + k, d, filter + k, c, o);
}

// Each output gradient spread back over the input positions its window
// read (dilation 1), one kernel tap at a time over filters laid out
// [tap][output][input channel], the taps from the last: an input position
// takes its terms in the order of the output positions that read it, as
// position by position.
void conv2dBackward(OperatorRecord& op, const OpTensor* in, int, const OpTensor&, const OpTensor& dy, OpTensor* dx) {
  const Window g = windowOf(op, in[0]);
  const int32_t o = op.outputChannels;
  const int64_t taps = static_cast<int64_t>(op.kernel[0]) * op.kernel[1];
  std::vector<float> filters(static_cast<size_t>(taps * o * g.c));
  for (int32_t f = 0; f < o; ++f)
    for (int64_t t = 0; t < taps; ++t)
      for (int32_t k = 0; k < g.c; ++k)
        filters[static_cast<size_t>((t * o + f) * g.c + k)] = op.value[static_cast<size_t>((f * taps + t) * g.c + k)];
  // The taps below add into dx, so it must start at zero. Input positions that no window reads
  // keep that zero.
  std::fill(dx[0].data, dx[0].data + in[0].count(), 0.0f);
  for (int32_t i = op.kernel[0] - 1; i >= 0; --i)
    for (int32_t j = op.kernel[1] - 1; j >= 0; --j) {
      const Span cols = spanInside(g.ow, g.w, op.stride[1], j - op.padding[1]);
      const float* filter = filters.data() + (static_cast<int64_t>(i) * op.kernel[1] + j) * o * g.c;
      for (int32_t n = 0; n < g.n; ++n)
        for (int32_t r = 0; r < g.oh; ++r) {
          const int32_t y = r * op.stride[0] - op.padding[0] + i;
          if (y < 0 || y >= g.h) continue;
          for (int32_t q = cols.first; q < cols.last; ++q) {
            const int32_t x = q * op.stride[1] - op.padding[1] + j;
            spreadTap(dx[0].data + ((static_cast<int64_t>(n) * g.h + y) * g.w + x) * g.c,
                      dy.data + ((static_cast<int64_t>(n) * g.oh + r) * g.ow + q) * o, filter, g.c, o);
          }
        }
    }
}

// One tap's filter gradient for K input channels from k0 and W outputs
// from f0 of a block, over every position that reads inside the input in
// order: grads[k x o + f] = sum of d[f] x input[k], from 0.
struct GradientTap {
  // The references and the grads pointer belong to conv2dParameterGradient's locals and arguments,
  // so a GradientTap may not outlive the loop step that builds it.
  const OperatorRecord& op;
  const Window& g;
  const OpTensor& x;
  const OpTensor& dy;
  int32_t i, j;
  Span cols;
  float* grads;  // the tap's [input channel][output]
};

template <int32_t K, int32_t W>
void gradientTapBlock(const GradientTap& t, int32_t k0, int32_t f0) {
  const int32_t o = t.op.outputChannels;
  // Keeps K x W running sums, at most 4 x 8 = 32 floats, for one full pass over the output
  // positions.
  float sums[K][W] = {};
  for (int32_t n = 0; n < t.g.n; ++n)
    for (int32_t r = 0; r < t.g.oh; ++r) {
      const int32_t y = r * t.op.stride[0] - t.op.padding[0] + t.i;
      if (y < 0 || y >= t.g.h) continue;
      for (int32_t q = t.cols.first; q < t.cols.last; ++q) {
        const int32_t x = q * t.op.stride[1] - t.op.padding[1] + t.j;
        const float* input = t.x.data + ((static_cast<int64_t>(n) * t.g.h + y) * t.g.w + x) * t.g.c + k0;
        const float* d = t.dy.data + ((static_cast<int64_t>(n) * t.g.oh + r) * t.g.ow + q) * o + f0;
        for (int32_t k = 0; k < K; ++k) {
          const float v = input[k];
          for (int32_t l = 0; l < W; ++l) sums[k][l] += d[l] * v;
        }
      }
    }
  // Stores rather than adds, which is enough because every pair of input channel and output falls
  // into exactly one block of a tap.
  for (int32_t k = 0; k < K; ++k)
    for (int32_t l = 0; l < W; ++l) t.grads[static_cast<int64_t>(k0 + k) * o + f0 + l] = sums[k][l];
}

// Fixes a group of K input channels and covers all outputs with blocks of 8, then 4, then 1.
template <int32_t K>
void gradientTapRows(const GradientTap& t, int32_t k0) {
  const int32_t o = t.op.outputChannels;
  int32_t f = 0;
  for (; f + kWideBlock <= o; f += kWideBlock) gradientTapBlock<K, kWideBlock>(t, k0, f);
  for (; f + kNarrowBlock <= o; f += kNarrowBlock) gradientTapBlock<K, kNarrowBlock>(t, k0, f);
  for (; f < o; ++f) gradientTapBlock<K, 1>(t, k0, f);
}

// One kernel tap at a time, a block of input channels and outputs at a
// time: each gradient adds its terms in the same order as position by
// position, its running sum in a register.
void conv2dParameterGradient(OperatorRecord& op, const OpTensor* in, int, const OpTensor& dy) {
  if (!op.trainable) return;
  const Window g = windowOf(op, in[0]);
  const int32_t o = op.outputChannels;
  const int64_t taps = static_cast<int64_t>(op.kernel[0]) * op.kernel[1] * g.c;
  std::vector<float> grads(static_cast<size_t>(taps * o), 0.0f);
  // Without a bias this stays empty, and the summation below is skipped.
  op.biasGradient.assign(op.bias.size(), 0.0f);
  if (!op.biasGradient.empty()) {
    float* bias = op.biasGradient.data();
    for (int32_t n = 0; n < g.n; ++n)
      for (int32_t r = 0; r < g.oh; ++r)
        for (int32_t q = 0; q < g.ow; ++q) {
          const float* d = dy.data + ((static_cast<int64_t>(n) * g.oh + r) * g.ow + q) * o;
          // The bias is added once at each output position with a slope of 1, so its gradient is
          // the plain sum of dy over batch, rows and columns.
          for (int32_t f = 0; f < o; ++f) bias[f] += d[f];
        }
  }
  for (int32_t i = 0; i < op.kernel[0]; ++i)
    for (int32_t j = 0; j < op.kernel[1]; ++j) {
      const GradientTap t{op, g, in[0], dy, i, j, spanInside(g.ow, g.w, op.stride[1], j - op.padding[1]),
                          grads.data() + ((static_cast<int64_t>(i) * op.kernel[1] + j) * g.c) * o};
      int32_t k = 0;
      for (; k + kNarrowBlock <= g.c; k += kNarrowBlock) gradientTapRows<kNarrowBlock>(t, k);
      for (; k < g.c; ++k) gradientTapRows<1>(t, k);
    }
  // Puts the result back into the filters' own order, output first, so that valueGradient[i]
  // belongs to value[i].
  op.valueGradient.assign(op.value.size(), 0.0f);
  for (int32_t f = 0; f < o; ++f)
    for (int64_t k = 0; k < taps; ++k)
      op.valueGradient[static_cast<size_t>(f * taps + k)] = grads[static_cast<size_t>(k * o + f)];
}

// Output channel j x m + k from input channel j; the dilation only sizes
// the output.
void depthwiseForward(OperatorRecord& op, const OpTensor* in, int, OpTensor& out) {
  const Window g = windowOf(op, in[0]);
  // The number of output channels comes from the input's channels and the multiplier, not from
  // outputChannels: 2 channels with a multiplier of 3 give 6.
  const int32_t m = op.depthMultiplier, o = g.c * m;
  for (int32_t n = 0; n < g.n; ++n)
    for (int32_t r = 0; r < g.oh; ++r)
      for (int32_t q = 0; q < g.ow; ++q)
        for (int32_t j = 0; j < g.c; ++j)
          for (int32_t k = 0; k < m; ++k) {
            float sum = 0.0f;
            for (int32_t i = 0; i < op.kernel[0]; ++i) {
              const int32_t y = r * op.stride[0] - op.padding[0] + i;
              if (y < 0 || y >= g.h) continue;
              for (int32_t l = 0; l < op.kernel[1]; ++l) {
                const int32_t x = q * op.stride[1] - op.padding[1] + l;
                if (x < 0 || x >= g.w) continue;
                // Filters are ordered kernel row, kernel column, input channel, multiplier. For a
                // 3-wide kernel, c = 2 and m = 2, the value at i = 0, l = 1, j = 1, k = 0 is at 0
                // + 2 x (1 + 2 x 1) = 6.
                const int64_t f = k + static_cast<int64_t>(m) * (j + static_cast<int64_t>(g.c) * (i * op.kernel[1] + l));
                sum += op.value[static_cast<size_t>(f)] * in[0].data[((static_cast<int64_t>(n) * g.h + y) * g.w + x) * g.c + j];
              }
            }
            const int32_t channel = j * m + k;
            if (!op.bias.empty()) sum += op.bias[static_cast<size_t>(channel)];
            out.data[((static_cast<int64_t>(n) * g.oh + r) * g.ow + q) * o + channel] = sum;
          }
  setShape(out, {g.n, g.oh, g.ow, o});
}

// The output (its shape given) starts as the bias everywhere; every input
// position adds filter x input into the positions its kernel covers.
void transposeConvForward(OperatorRecord& op, const OpTensor* in, int, OpTensor& out) {
  const Window g = windowOf(op, in[0]);
  const int32_t o = op.outputChannels;
  // The size is read from the output's shape, not derived from the window, so the caller must fill
  // in shape[1] and shape[2] before the call. The shape is left as it was.
  const int32_t oh = out.shape[1] == 0 ? 1 : out.shape[1], ow = out.shape[2] == 0 ? 1 : out.shape[2];
  const int64_t total = static_cast<int64_t>(g.n) * oh * ow * o;
  // Channels come last, so e % o is the output channel of element e. The bias has to go in before
  // the loops below, which only add.
  for (int64_t e = 0; e < total; ++e) out.data[e] = op.bias.empty() ? 0.0f : op.bias[static_cast<size_t>(e % o)];
  for (int32_t n = 0; n < g.n; ++n)
    for (int32_t r = 0; r < g.h; ++r)
      for (int32_t c = 0; c < g.w; ++c) {
        const float* input = in[0].data + ((static_cast<int64_t>(n) * g.h + r) * g.w + c) * g.c;
        for (int32_t i = 0; i < op.kernel[0]; ++i)
          for (int32_t j = 0; j < op.kernel[1]; ++j) {
            const int32_t y = r * op.stride[0] + i, x = c * op.stride[1] + j;
            // Contributions that fall below or to the right of the given output are dropped; y and
            // x cannot be negative, since they start at 0 and only grow.
            if (y >= oh || x >= ow) continue;
            for (int32_t f = 0; f < o; ++f) {
              // Filters are ordered output channel, kernel row, kernel column, input channel, as
              // in conv2dForward.
              const float* filter = op.value.data() + ((static_cast<int64_t>(f) * op.kernel[0] + i) * op.kernel[1] + j) * g.c;
              float dot = 0.0f;
              for (int32_t k = 0; k < g.c; ++k) dot += filter[k] * input[k];
              out.data[((static_cast<int64_t>(n) * oh + y) * ow + x) * o + f] += dot;
            }
          }
      }
}

// The lowest finite float, used as the start of a maximum so that any finite input is at least as
// large.
constexpr float kLowest = -3.4028235e38f;

// Maximum (type 0) or average (type 1) of each window over the zero-padded
// input; any other type gives 0. All channels of a position go together.
void pool2dForward(OperatorRecord& op, const OpTensor* in, int, OpTensor& out) {
  const Window g = windowOf(op, in[0]);
  // The average divides by the full kernel area even where part of the window is padding. A 2 x 2
  // window with one real value of 8 and three padded positions gives 2.
  const double area = static_cast<double>(op.kernel[0]) * op.kernel[1];
  std::vector<double> sums(static_cast<size_t>(g.c));
  for (int32_t n = 0; n < g.n; ++n)
    for (int32_t r = 0; r < g.oh; ++r)
      for (int32_t q = 0; q < g.ow; ++q) {
        float* dst = out.data + ((static_cast<int64_t>(n) * g.oh * g.ow) + r * g.ow + q) * g.c;
        std::fill(dst, dst + g.c, op.poolingType == 0 ? kLowest : 0.0f);
        std::fill(sums.begin(), sums.end(), 0.0);
        if (op.poolingType != 0 && op.poolingType != 1) continue;
        for (int32_t i = 0; i < op.kernel[0]; ++i)
          for (int32_t j = 0; j < op.kernel[1]; ++j) {
            const int32_t y = r * op.stride[0] - op.padding[0] + i, x = q * op.stride[1] - op.padding[1] + j;
            if (y < 0 || y >= g.h || x < 0 || x >= g.w) {
              // A padded position reads 0: a sum that started at 0 stays as it was.
              if (op.poolingType == 0)
                for (int32_t c = 0; c < g.c; ++c) dst[c] = std::max(dst[c], 0.0f);
              continue;
            }
            const float* src = in[0].data + ((static_cast<int64_t>(n) * g.h + y) * g.w + x) * g.c;
            if (op.poolingType == 1) {
              for (int32_t c = 0; c < g.c; ++c) sums[static_cast<size_t>(c)] += src[c];
            } else {
              for (int32_t c = 0; c < g.c; ++c) dst[c] = std::max(dst[c], src[c]);
            }
          }
        // The sums are held in double and narrowed once here, which limits the rounding error of
        // large windows.
        if (op.poolingType == 1)
          for (int32_t c = 0; c < g.c; ++c) dst[c] = static_cast<float>(sums[static_cast<size_t>(c)] / area);
      }
  setShape(out, {g.n, g.oh, g.ow, g.c});
}

// The average's gradient shared over its window; the maximum's to the
// first position of the window that holds it, every channel of a position
// together.
void pool2dBackward(OperatorRecord& op, const OpTensor* in, int, const OpTensor& y, const OpTensor& dy, OpTensor* dx) {
  const Window g = windowOf(op, in[0]);
  // The same full area as in the forward pass, padded positions included. The part of dy that
  // belongs to padding is not handed to any input position.
  const float area = static_cast<float>(op.kernel[0] * op.kernel[1]);
  std::fill(dx[0].data, dx[0].data + in[0].count(), 0.0f);
  if (op.poolingType != 0 && op.poolingType != 1) return;
  std::vector<int32_t> given(static_cast<size_t>(g.c));
  for (int32_t n = 0; n < g.n; ++n)
    for (int32_t r = 0; r < g.oh; ++r)
      for (int32_t q = 0; q < g.ow; ++q) {
        const int64_t at = ((static_cast<int64_t>(n) * g.oh * g.ow) + r * g.ow + q) * g.c;
        const float *d = dy.data + at, *best = y.data + at;
        // One flag per channel, cleared for each window, since different channels may have their
        // maximum at different positions.
        std::fill(given.begin(), given.end(), 0);
        for (int32_t i = 0; i < op.kernel[0]; ++i)
          for (int32_t j = 0; j < op.kernel[1]; ++j) {
            const int32_t yy = r * op.stride[0] - op.padding[0] + i, x = q * op.stride[1] - op.padding[1] + j;
            if (yy < 0 || yy >= g.h || x < 0 || x >= g.w) continue;
            const int64_t to = ((static_cast<int64_t>(n) * g.h + yy) * g.w + x) * g.c;
            const float* src = in[0].data + to;
            float* grad = dx[0].data + to;
            if (op.poolingType == 1) {
              for (int32_t c = 0; c < g.c; ++c) grad[c] += d[c] / area;
              continue;
            }
            // A gradient starts at +0 and never turns -0, so adding 0 where
            // a channel takes nothing leaves it as it was.
            for (int32_t c = 0; c < g.c; ++c) {
              // Ties go to the first position in row, then column order: for {3, 5, 5} only the
              // first 5 receives d. If padding's 0 was the maximum over inputs that are all
              // negative, no position matches and no gradient is passed on.
              const bool take = !given[static_cast<size_t>(c)] && src[c] == best[c];
              grad[c] += take ? d[c] : 0.0f;
              given[static_cast<size_t>(c)] |= take;
            }
          }
      }
}

// Ties a type name to its kernels. A null backward or parameterGradient means that the operator
// has no such step here.
struct Kind {
  const char* type;
  const char* shortName;
  ForwardKernel forward;
  BackwardKernel backward;
  ParameterGradientKernel parameterGradient;
};

// The type names are hashed for lookup and also compared as text in parseOperator, so a renamed or
// added entry has to be matched there if it has settings to read. Some short names differ from the
// type by more than case.
const Kind kKinds[] = {
    {"Add", "Add", elementwiseForward<Combine::kAdd>, addBackward, elementwiseParameterGradient<Combine::kAdd>},
    {"Subtract", "Subtract", elementwiseForward<Combine::kSubtract>, subtractBackward,
     elementwiseParameterGradient<Combine::kSubtract>},
    {"Multiply", "Multiply", elementwiseForward<Combine::kMultiply>, multiplyBackward,
     elementwiseParameterGradient<Combine::kMultiply>},
    {"Divide", "Divide", elementwiseForward<Combine::kDivide>, nullptr, nullptr},
    {"Relu", "relu", reluForward, reluBackward, nullptr},
    {"Tanh", "tanh", tanhForward, tanhBackward, nullptr},
    {"Softmax", "softmax", softmaxForward, softmaxBackward, nullptr},
    {"Dense", "dense", denseForward, nullptr, nullptr},
    {"BatchNorm", "batch_norm", batchNormForward, batchNormBackward, batchNormParameterGradient},
    {"Gather", "gather", gatherForward, nullptr, nullptr},
    {"Shape", "shape", shapeForward, nullptr, nullptr},
    {"Reshape", "reshape", reshapeForward, nullptr, nullptr},
    {"Slice", "slice", sliceForward, nullptr, nullptr},
    {"Pack", "pack", packForward, nullptr, nullptr},
    {"ReduceProd", "reduce_prod", reduceProdForward, nullptr, nullptr},
    {"ExpandDims", "expand_dims", expandDimsForward, nullptr, nullptr},
    {"Concatenate", "concatenate", concatenateForward, nullptr, nullptr},
    {"Conv2D", "conv2d", conv2dForward, conv2dBackward, conv2dParameterGradient},
    {"Pool2D", "pool2d", pool2dForward, pool2dBackward, nullptr},
    {"DepthwiseConv2D", "depthwiseconv2d", depthwiseForward, nullptr, nullptr},
    {"TransposeConv2D", "transposeconv2d", transposeConvForward, nullptr, nullptr},
};

constexpr size_t kMaxPositions = 128;
// The four shape slots of a tensor set this limit.
constexpr size_t kMaxShape = 4;

// Reinterprets the bits and does not convert the number: 0x3E800000 becomes 0.25. Going through
// memcpy avoids the undefined behaviour of a pointer cast.
float floatOf(int32_t bits) {
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

// Every known type uses the same record, so the answer is either that one size or 0 for an unknown
// hash.
size_t operatorRecordSize(uint32_t typeHash) {
  for (const Kind& k : kKinds)
    if (keyHash(k.type) == typeHash) return sizeof(OperatorRecord);
  return 0;
}

std::string MemoryPlan::text() const {
  return std::to_string(operators) + " ops found\n" + std::to_string(stackBytes) + " bytes stack\n" +
         std::to_string(tensorBufferBytes) + " bytes tensor buffers\n" + std::to_string(totalBytes()) +
         " bytes total\n";
}

// Counts as stack the operator records, the memory they ask for, the outputs, the arena block
// descriptors and the fixed objects. The two heap sizes are counted apart, as tensor buffers.
MemoryPlan planMemory(const ZebuModel& model) {
  const ObjectView root = model.root();
  MemoryPlan plan;
  const auto nonNegative = [&](const char* key) {
    const int32_t v = root.getInt(key);
    // The check comes before the cast, because a negative number turned into size_t would become
    // an enormous size.
    if (v < 0) throw std::runtime_error(std::string("Malformed ZEBU model: a negative \"") + key + "\"");
    return static_cast<size_t>(v);
  };
  for (const ObjectView& op : root.getArray("operators")) {
    const int32_t stack = op.getInt("mem_stack");
    if (stack < 0) throw std::runtime_error("Malformed ZEBU model: a negative \"mem_stack\"");
    // Besides its record and its own request, each operator costs one pointer. An operator of
    // unknown type adds 0 for the record but is still counted.
    plan.stackBytes += operatorRecordSize(op.typeTag()) + static_cast<size_t>(stack) + sizeof(OperatorRecord*);
    ++plan.operators;
  }
  plan.stackBytes += outputsMemorySize(model);
  plan.stackBytes += (nonNegative("heap_blocks_operator") + nonNegative("heap_blocks_graph")) * Arena::descriptorBytes();
  plan.stackBytes += sizeof(ZebuModel) + 2 * sizeof(Arena);
  plan.tensorBufferBytes = nonNegative("heap_size_operator") + nonNegative("heap_size_graph");
  return plan;
}

// An empty slot counts as 1, so {3, 0, 0, 0} has 3 elements and an all-zero shape has 1. The
// kernels depend on this to size their loops without looking at rank.
int64_t OpTensor::count() const {
  int64_t n = 1;
  for (int32_t s : shape) n *= s == 0 ? 1 : s;
  return n;
}

// Returns false for an unknown type and leaves the record as it was. A malformed object throws
// after the record has been reset, so after an exception its contents are only partly filled in.
bool parseOperator(uint32_t typeHash, const ObjectView* object, Arena* arena, OperatorRecord& record) {
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds)
    if (keyHash(k.type) == typeHash) kind = &k;
  if (!kind) return false;
  // Clears everything from an earlier use, so the constants and settings not read below keep their
  // defaults.
  record = OperatorRecord();
  record.forward = kind->forward;
  record.backward = kind->backward;
  record.parameterGradient = kind->parameterGradient;
  record.shortName = kind->shortName;
  record.arena = arena;
  // Without an object the record gets just its kernels, short name and arena.
  if (!object) return true;
  const std::string type = kind->type;
  if (type == "Add") record.activation = object->getInt("activation");
  // The slope is stored in the model as the bit pattern of a float inside an integer, hence
  // floatOf. If it is missing, the record's default stays.
  if (type == "Relu" && object->has("alpha")) record.alpha = floatOf(object->getInt("alpha"));
  if (type == "Dense") {
    if (!object->has("weights")) throw std::runtime_error("Malformed ZEBU model: \"Dense\" without \"weights\"");
    record.value = constant(*object, "weights", &record.rows, &record.cols);
    record.bias = constant(*object, "bias");
    if (!record.bias.empty() && record.bias.size() != static_cast<size_t>(record.rows))
      throw std::runtime_error("Malformed ZEBU model: a \"Dense\" bias of " + std::to_string(record.bias.size()) +
                               " values for " + std::to_string(record.rows) + " outputs");
  } else if (type == "BatchNorm") {
    object->getInt("data_layout");
    for (const char* key : {"mean", "inv_std"})
      if (!object->has(key)) throw std::runtime_error(std::string("Malformed ZEBU model: \"BatchNorm\" without \"") + key + "\"");
    record.value = constant(*object, "mean");
    record.invStd = constant(*object, "inv_std");
    // Both kernels and gradients index invStd by positions in the mean, so unequal sizes must stop
    // here.
    if (record.invStd.size() != record.value.size())
      throw std::runtime_error("Malformed ZEBU model: \"BatchNorm\" of " + std::to_string(record.value.size()) +
                               " means and " + std::to_string(record.invStd.size()) + " inverse deviations");
  } else if (type == "Pack" || type == "ReduceProd" || type == "ExpandDims" || type == "Concatenate") {
    record.axis = object->getInt("axis");
    if (type == "Concatenate") record.value = constant(*object, "value");
  } else if (type == "Conv2D" || type == "Pool2D" || type == "DepthwiseConv2D" || type == "TransposeConv2D") {
    record.kernel[0] = object->getInt("kernel_height");
    record.kernel[1] = object->getInt("kernel_width");
    record.stride[0] = object->getInt("stride_height");
    record.stride[1] = object->getInt("stride_width");
    record.padding[0] = object->getInt("padding_height");
    record.padding[1] = object->getInt("padding_width");
    object->getInt("data_layout");
    // windowOf divides by the strides, and spanInside needs an index that rises with every output,
    // so zero and negative values are refused before any kernel runs.
    for (int32_t v : {record.kernel[0], record.kernel[1], record.stride[0], record.stride[1]})
      if (v < 1) throw std::runtime_error("Malformed ZEBU model: a window of size or stride " + std::to_string(v));
    if (type == "Pool2D") {
      record.poolingType = object->getInt("pooling_type");
    } else {
      if (type != "TransposeConv2D") {
        record.dilation[0] = object->getInt("dilation_height");
        record.dilation[1] = object->getInt("dilation_width");
      }
      if (type == "DepthwiseConv2D") record.depthMultiplier = object->getInt("depth_multiplier");
      record.activation = object->getInt("activation");
      object->getInt("filter_layout");
      if (!object->has("weights")) throw std::runtime_error("Malformed ZEBU model: \"" + type + "\" without \"weights\"");
      const size_t at = object->find("weights");
      const TensorRecord w = parseTensor(ObjectView(object->model(), at));
      record.value = constant(*object, "weights");
      // The first dimension of the filters is the number of output channels for Conv2D and
      // TransposeConv2D. DepthwiseConv2D works its channels out from the input, which is why the
      // checks below treat it differently.
      record.outputChannels = w.shape[0];
      record.bias = constant(*object, "bias");
      if (type == "DepthwiseConv2D" && record.depthMultiplier < 1)
        throw std::runtime_error("Malformed ZEBU model: a depth multiplier of " + std::to_string(record.depthMultiplier));
      // At least one output channel is needed, as transposeConvForward takes a remainder by this
      // number, and a bias that is present must hold one value per output.
      if (type != "DepthwiseConv2D" && (record.outputChannels < 1 || (!record.bias.empty() &&
                                                                      record.bias.size() != static_cast<size_t>(record.outputChannels))))
        throw std::runtime_error("Malformed ZEBU model: \"" + type + "\" filters and bias disagree");
    }
  } else if (type == "Gather") {
    record.positions.resize(kMaxPositions);
    // The buffer is first made as large as the limit so that getInts can write into it, then cut
    // to the count it returns.
    record.positions.resize(object->getInts("positions", record.positions.data(), kMaxPositions));
  } else if (type == "Reshape") {
    // If there is no stored shape, target stays empty and reshapeForward takes the dimensions from
    // a second input.
    if (object->has("shape")) {
      record.target.resize(kMaxShape);
      record.target.resize(object->getInts("shape", record.target.data(), kMaxShape));
      const int32_t rank = object->getInt("rank");
      if (rank < 0 || static_cast<size_t>(rank) > record.target.size())
        throw std::runtime_error("Malformed ZEBU model: \"Reshape\" of rank " + std::to_string(rank));
      // Keeps the first rank entries: a stored {2, 6, 0, 0} with rank 2 becomes {2, 6}, so the
      // unused zeros do not enter the product that resolves a -1.
      record.target.resize(static_cast<size_t>(rank));
    }
  } else if (type == "Slice") {
    for (const char* key : {"begin", "end"})
      if (!object->has(key)) throw std::runtime_error(std::string("Malformed ZEBU model: \"Slice\" without \"") + key + "\"");
    record.begin = constant(*object, "begin");
    record.end = constant(*object, "end");
    record.beginMask = object->getInt("begin_mask");
    record.endMask = object->getInt("end_mask");
  } else if (type == "Add" || type == "Subtract" || type == "Multiply" || type == "Divide") {
    // Optional: when it is missing, value stays empty and elementwiseForward combines the inputs
    // with one another instead.
    record.value = constant(*object, "value");
  }
  return true;
}

}  // namespace edge_graph
}  // namespace ravix
