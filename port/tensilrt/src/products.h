#pragma once
// Matrix products of a few rows. The BLAS packs the whole second operand
// before it multiplies, which for a row or a few costs more than the
// product itself: these loops read each value of it once per call.
#include <cstddef>

namespace TensilRt {
namespace onnxrt {

// Products up to this many rows take the loops below; more go to the BLAS.
constexpr size_t kFewRows = 8;

// out[r][c] += alpha * sum_k a[r][k] * b[c][k]: the rows of `a` (rows of
// `inner` values, `lda` apart) times the transpose of `b` (`cols` rows of
// `inner` values, `ldb` apart); out has `cols` values per row.
void productTransposed(const float* a, size_t lda, const float* b, size_t ldb, float* out, size_t rows, size_t inner,
                       size_t cols, float alpha);

// out[r][c] += alpha * sum_k a[r][k] * b[k][c]: b has `inner` rows of
// `cols` values, `ldb` apart.
void productPlain(const float* a, size_t lda, const float* b, size_t ldb, float* out, size_t rows, size_t inner,
                  size_t cols, float alpha);

}  // namespace onnxrt
}  // namespace TensilRt
