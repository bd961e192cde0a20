/*
 * Runs plain element-by-element loops over float arrays. Where there is a destination, each index
 * is read before it is written, so it may be the same array as a source, but not a shifted overlap
 * of one.
 */
#include "voxdsp/vector_ops.h"

#include <cstddef>

namespace voxdsp {

void vecScale32f(float *dst, const float *src, float gain, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) dst[i] = src[i] * gain;
}

void vecAdd32f(float *dst, const float *a, const float *b, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) dst[i] = a[i] + b[i];
}

void vecMul32f(float *dst, const float *a, const float *b, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) dst[i] = a[i] * b[i];
}

void vecAddScale32f(float *dst, const float *a, const float *b, float gain, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) dst[i] = (a[i] + b[i]) * gain;
}

void vecCrossfade32f(float *dst, const float *a, const float *b, const float *w, uint32_t count) {
    // A weight of 1 gives a and 0 gives b; 0.25 mixes a quarter of a with three quarters of b.
    for (uint32_t i = 0; i < count; ++i) dst[i] = a[i] * w[i] + b[i] * (1.0f - w[i]);
}

float vecDotStrided32f(const float *a, const float *b, uint32_t strideA, uint32_t strideB, uint32_t count) {
    float sum = 0.0f;
    // The index is widened before the multiplication, since 70000 · 70000 does not fit in 32 bits.
    for (uint32_t i = 0; i < count; ++i) sum += a[static_cast<size_t>(i) * strideA] * b[static_cast<size_t>(i) * strideB];
    return sum;
}

void vecConj32fc(float *x, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) x[2 * static_cast<size_t>(i) + 1] = -x[2 * static_cast<size_t>(i) + 1];
}

}  // namespace voxdsp
