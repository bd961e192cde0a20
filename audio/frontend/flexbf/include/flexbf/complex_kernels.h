// Single-precision complex kernels of the FlexBF beamformer: a regularised
// 4x4 solve, one complex division rule, an overflow-safe hypotenuse and an
// argument function with defined special cases, element-wise complex
// logarithm and exponential, and 5x5 diagonal helpers. Matrices are
// column-major: element (i, j) of an n x n matrix at j*n + i.
#ifndef FLEXBF_COMPLEX_KERNELS_H
#define FLEXBF_COMPLEX_KERNELS_H

#include <cstdint>

#include "voxdsp_export.h"

namespace flexbf {

struct cfloat {
    float re;
    float im;
};

struct SizeRecord {
    int32_t rows;
    int32_t columns;
};

VOXDSP_API cfloat complexDivide(cfloat a, cfloat b);
// b := (A + 1e-9 I) \ b for a 4x4 A (16 values, read only) and 4 values b.
VOXDSP_API void solveRegularized4x4(const cfloat *a, cfloat *b);
VOXDSP_API float safeHypot(float x, float y);
VOXDSP_API float safeAtan2(float y, float x);
VOXDSP_API cfloat complexLog(cfloat z);
VOXDSP_API cfloat complexExp(cfloat z);
VOXDSP_API void magnitudes128(const cfloat *in, float *out);
VOXDSP_API void magnitudes3(const cfloat *in, float *out);
VOXDSP_API void diag3of3(const float *in, float *out);
VOXDSP_API void complexLog384(cfloat *values);
VOXDSP_API void complexLogN(cfloat *values, const SizeRecord &size);
VOXDSP_API void complexExp384(cfloat *values);
VOXDSP_API void diagOf(const cfloat *matrix, cfloat *out);
VOXDSP_API void diagMatrix(const cfloat *values, cfloat *matrix);

}  // namespace flexbf

#endif
