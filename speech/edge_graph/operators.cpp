#include "ravix/edge_graph/operators.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace ravix {
namespace edge_graph {
namespace {

constexpr int32_t kReluActivation = 1;

void sameShape(const OpTensor& from, OpTensor& to) {
  to.rank = from.rank;
  std::copy(from.shape, from.shape + 4, to.shape);
}

// The constant tensor under `key`, copied out of the blob.
std::vector<float> constant(const ObjectView& object, const std::string& key, int32_t* rows = nullptr,
                            int32_t* cols = nullptr) {
  const size_t at = object.find(key);
  if (at == ObjectView::kAbsent) return {};
  const TensorRecord t = parseTensor(ObjectView(object.model(), at));
  if (!t.data) throw std::runtime_error("Malformed ZEBU model: the constant \"" + key + "\" holds no data");
  if (elementBytes(t.type) != static_cast<int32_t>(sizeof(float)))
    throw std::runtime_error("Malformed ZEBU model: the constant \"" + key + "\" is not of 32-bit elements");
  std::vector<float> values(static_cast<size_t>(t.elementCount()));
  std::memcpy(values.data(), t.data, values.size() * sizeof(float));
  if (rows) *rows = t.shape[0];
  if (cols) *cols = t.shape[1] == 0 ? 1 : t.shape[1];
  return values;
}

enum class Combine { kAdd, kSubtract, kMultiply, kDivide };

template <Combine C>
float combine(float a, float b) {
  if (C == Combine::kAdd) return a + b;
  if (C == Combine::kSubtract) return a - b;
  if (C == Combine::kMultiply) return a * b;
  return a / b;
}

template <Combine C>
void elementwiseForward(OperatorRecord& op, const OpTensor* in, int count, OpTensor& out) {
  sameShape(in[0], out);
  const int64_t n = in[0].count();
  if (count == 1 && !op.value.empty()) {
    const int64_t m = static_cast<int64_t>(op.value.size());
    for (int64_t b = 0; b + m <= n; b += m)
      for (int64_t i = 0; i < m; ++i) out.data[b + i] = combine<C>(in[0].data[b + i], op.value[static_cast<size_t>(i)]);
  } else {
    if (out.data != in[0].data) std::copy(in[0].data, in[0].data + n, out.data);
    for (int j = 1; j < count; ++j)
      for (int64_t i = 0; i < n; ++i) out.data[i] = combine<C>(out.data[i], in[j].data[i]);
  }
  if (C == Combine::kAdd && op.activation == kReluActivation)
    for (int64_t i = 0; i < n; ++i) out.data[i] = std::max(out.data[i], 0.0f);
}

void addBackward(OperatorRecord&, const OpTensor* in, int count, const OpTensor&, const OpTensor& dy, OpTensor* dx) {
  for (int j = 0; j < count; ++j) std::copy(dy.data, dy.data + in[j].count(), dx[j].data);
}

void subtractBackward(OperatorRecord&, const OpTensor* in, int count, const OpTensor&, const OpTensor& dy,
                      OpTensor* dx) {
  std::copy(dy.data, dy.data + in[0].count(), dx[0].data);
  for (int j = 1; j < count; ++j)
    for (int64_t i = 0; i < in[j].count(); ++i) dx[j].data[i] = -dy.data[i];
}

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
  op.valueGradient.assign(op.value.size(), 0.0f);
  const int64_t n = dy.count();
  for (int64_t b = 0; b + m <= n; b += m)
    for (int64_t i = 0; i < m; ++i) {
      const float g = dy.data[b + i];
      float& acc = op.valueGradient[static_cast<size_t>(i)];
      if (C == Combine::kAdd) acc += g;
      if (C == Combine::kSubtract) acc -= g;
      if (C == Combine::kMultiply) acc += g * in[0].data[b + i];
    }
}

void reluForward(OperatorRecord& op, const OpTensor* in, int, OpTensor& out) {
  sameShape(in[0], out);
  for (int64_t i = 0; i < in[0].count(); ++i) {
    const float x = in[0].data[i];
    out.data[i] = x >= 0.0f ? x : op.alpha * x;
  }
}

void reluBackward(OperatorRecord& op, const OpTensor* in, int, const OpTensor&, const OpTensor& dy, OpTensor* dx) {
  for (int64_t i = 0; i < in[0].count(); ++i) dx[0].data[i] = in[0].data[i] >= 0.0f ? dy.data[i] : op.alpha * dy.data[i];
}

void tanhForward(OperatorRecord&, const OpTensor* in, int, OpTensor& out) {
  sameShape(in[0], out);
  for (int64_t i = 0; i < in[0].count(); ++i) out.data[i] = 2.0f / (1.0f + std::exp(-2.0f * in[0].data[i])) - 1.0f;
}

void tanhBackward(OperatorRecord&, const OpTensor* in, int, const OpTensor& y, const OpTensor& dy, OpTensor* dx) {
  for (int64_t i = 0; i < in[0].count(); ++i) dx[0].data[i] = dy.data[i] * (1.0f - y.data[i] * y.data[i]);
}

// Over all elements, in the input's buffer; the output takes a copy, or the
// buffer itself when the record works in place.
void softmaxForward(OperatorRecord& op, const OpTensor* in, int, OpTensor& out) {
  const int64_t n = in[0].count();
  float* x = in[0].data;
  const float largest = *std::max_element(x, x + n);
  float sum = 0.0f;
  for (int64_t i = 0; i < n; ++i) {
    x[i] = std::exp(x[i] - largest);
    sum += x[i];
  }
  for (int64_t i = 0; i < n; ++i) x[i] /= sum;
  sameShape(in[0], out);
  if (op.inPlace) {
    out.data = x;
  } else {
    std::copy(x, x + n, out.data);
  }
}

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
    const float* w = op.value.data() + static_cast<size_t>(r) * op.cols;
    float sum = 0.0f;
    for (int32_t c = 0; c < op.cols; ++c) sum += w[c] * x[c];
    out.data[r] = sum + (op.bias.empty() ? 0.0f : op.bias[static_cast<size_t>(r)]);
  }
}

struct Kind {
  const char* type;
  const char* shortName;
  ForwardKernel forward;
  BackwardKernel backward;
  ParameterGradientKernel parameterGradient;
};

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
};

float floatOf(int32_t bits) {
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

int64_t OpTensor::count() const {
  int64_t n = 1;
  for (int32_t s : shape) n *= s == 0 ? 1 : s;
  return n;
}

bool parseOperator(uint32_t typeHash, const ObjectView* object, Arena* arena, OperatorRecord& record) {
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds)
    if (keyHash(k.type) == typeHash) kind = &k;
  if (!kind) return false;
  record = OperatorRecord();
  record.forward = kind->forward;
  record.backward = kind->backward;
  record.parameterGradient = kind->parameterGradient;
  record.shortName = kind->shortName;
  record.arena = arena;
  if (!object) return true;
  const std::string type = kind->type;
  if (type == "Add") record.activation = object->getInt("activation");
  if (type == "Relu" && object->has("alpha")) record.alpha = floatOf(object->getInt("alpha"));
  if (type == "Dense") {
    if (!object->has("weights")) throw std::runtime_error("Malformed ZEBU model: \"Dense\" without \"weights\"");
    record.value = constant(*object, "weights", &record.rows, &record.cols);
    record.bias = constant(*object, "bias");
    if (!record.bias.empty() && record.bias.size() != static_cast<size_t>(record.rows))
      throw std::runtime_error("Malformed ZEBU model: a \"Dense\" bias of " + std::to_string(record.bias.size()) +
                               " values for " + std::to_string(record.rows) + " outputs");
  } else if (type == "Add" || type == "Subtract" || type == "Multiply" || type == "Divide") {
    record.value = constant(*object, "value");
  }
  return true;
}

}  // namespace edge_graph
}  // namespace ravix
