#include "products.h"

#include "port/port_vector_clones.h"

namespace TensilRt {
namespace onnxrt {

namespace {

// Columns of the transposed product done together: the row of `a` is read
// once for all of them.
constexpr size_t kColumnBlock = 4;

// sums[j] = sum_k a[k] * b[j * ldb + k] for the kColumnBlock rows of b.
// Each sum a plain running one: this file is built to let the compiler
// regroup the additions, and it keeps partial sums across a vector
// register's lanes, and several registers of them, itself.
PORT_VECTOR_CLONES
void dotBlock(const float* a, const float* b, size_t ldb, size_t n, float* sums) {
  const float *b0 = b, *b1 = b + ldb, *b2 = b + 2 * ldb, *b3 = b + 3 * ldb;
  float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
  for (size_t k = 0; k < n; ++k) {
    s0 += a[k] * b0[k];
    s1 += a[k] * b1[k];
    s2 += a[k] * b2[k];
    s3 += a[k] * b3[k];
  }
  sums[0] = s0;
  sums[1] = s1;
  sums[2] = s2;
  sums[3] = s3;
}

// sum_k a[k] * b[k].
PORT_VECTOR_CLONES
float dot(const float* a, const float* b, size_t n) {
  float sum = 0.0f;
  for (size_t k = 0; k < n; ++k) sum += a[k] * b[k];
  return sum;
}

// o[c] += x * row[c].
PORT_VECTOR_CLONES
void addScaled(float* o, float x, const float* row, size_t cols) {
  for (size_t c = 0; c < cols; ++c) o[c] += x * row[c];
}

}  // namespace

void productTransposed(const float* a, size_t lda, const float* b, size_t ldb, float* out, size_t rows, size_t inner,
                       size_t cols, float alpha) {
  size_t c = 0;
  // Block of columns outside, rows inside: the block's rows of b stay in
  // the cache while every row of a passes.
  for (; c + kColumnBlock <= cols; c += kColumnBlock) {
    for (size_t r = 0; r < rows; ++r) {
      float sums[kColumnBlock];
      dotBlock(a + r * lda, b + c * ldb, ldb, inner, sums);
      for (size_t j = 0; j < kColumnBlock; ++j) out[r * cols + c + j] += alpha * sums[j];
    }
  }
  for (; c < cols; ++c)
    for (size_t r = 0; r < rows; ++r) out[r * cols + c] += alpha * dot(a + r * lda, b + c * ldb, inner);
}

void productPlain(const float* a, size_t lda, const float* b, size_t ldb, float* out, size_t rows, size_t inner,
                  size_t cols, float alpha) {
  // Rows of b outside: each is read once for all the rows of a.
  for (size_t k = 0; k < inner; ++k)
    for (size_t r = 0; r < rows; ++r) addScaled(out + r * cols, alpha * a[r * lda + k], b + k * ldb, cols);
}

}  // namespace onnxrt
}  // namespace TensilRt
