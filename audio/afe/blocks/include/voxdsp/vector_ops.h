// Plain float vector operations shared by many blocks. Counts are unsigned;
// a destination may be one of the sources.
#ifndef VOXDSP_VECTOR_OPS_H
#define VOXDSP_VECTOR_OPS_H

#include <cstdint>

#include "voxdsp_export.h"

namespace voxdsp {

// dst[i] = src[i]·gain
VOXDSP_API void vecScale32f(float *dst, const float *src, float gain, uint32_t count);
// dst[i] = a[i] + b[i]
VOXDSP_API void vecAdd32f(float *dst, const float *a, const float *b, uint32_t count);
// dst[i] = a[i]·b[i]
VOXDSP_API void vecMul32f(float *dst, const float *a, const float *b, uint32_t count);
// dst[i] = (a[i] + b[i])·gain
VOXDSP_API void vecAddScale32f(float *dst, const float *a, const float *b, float gain, uint32_t count);
// dst[i] = a[i]·w[i] + b[i]·(1 − w[i])
VOXDSP_API void vecCrossfade32f(float *dst, const float *a, const float *b, const float *w, uint32_t count);
// Σ a[i·strideA]·b[i·strideB]
VOXDSP_API float vecDotStrided32f(const float *a, const float *b, uint32_t strideA, uint32_t strideB,
                                  uint32_t count);
// Negates the imaginary part of `count` interleaved complex values.
VOXDSP_API void vecConj32fc(float *x, uint32_t count);

}  // namespace voxdsp

#endif
