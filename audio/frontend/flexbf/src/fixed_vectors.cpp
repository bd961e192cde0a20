/*
 * Offers elementary loops over vectors: sums, means, logarithms, powers and copies. Lengths are
 * fixed by the routine or taken from the row count of a size record, and the caller provides
 * buffers that are large enough. No routine keeps state or guards against zero divisors or
 * non-positive logarithm inputs.
 */
#include "flexbf/fixed_vectors.h"

#include <cmath>
#include <cstring>

namespace flexbf {
namespace {
constexpr int kSecond = 16000;
constexpr int kSumBlock = 1024;
constexpr float kInv128 = 0.0078125f;
}  // namespace

void absValues16000(const float *src, float *dst) {
    for (int i = 0; i < kSecond; ++i) dst[i] = std::fabs(src[i]);
}

// Partial sums of 1024 limit the rounding loss from adding small values to a large total. The last
// block holds the remaining 640 values.
float meanOf16000(const float *src) {
    float total = 0.0f;
    for (int start = 0; start < kSecond; start += kSumBlock) {
        const int end = start + kSumBlock < kSecond ? start + kSumBlock : kSecond;
        float block = 0.0f;
        for (int i = start; i < end; ++i) block += src[i];
        total += block;
    }
    return total / static_cast<float>(kSecond);
}

// Averages over rows, leaving one value per column; 0.0625 is 1/16.
void meanOf16Rows(const float *src, float *dst) {
    for (int k = 0; k < 128; ++k) {
        float sum = src[k];
        for (int r = 1; r < 16; ++r) sum += src[r * 128 + k];
        dst[k] = sum * 0.0625f;
    }
}

float mean128(const float *v) {
    float sum = 0.0f;
    for (int k = 0; k < 128; ++k) sum += v[k];
    return sum * kInv128;
}

float mean3(const float *v) { return (v[0] + v[1] + v[2]) / 3.0f; }

// Any non-zero byte counts as one, whatever its value.
double maskCount128(const uint8_t *mask) {
    int count = 0;
    for (int k = 0; k < 128; ++k) count += mask[k] != 0;
    return count;
}

// 32 set bins give 0.25.
double maskFraction128(const uint8_t *mask) { return maskCount128(mask) * kInv128; }

float sumN(const float *v, const SizeRecord &size) {
    float sum = 0.0f;
    for (int i = 0; i < size.rows; ++i) sum += v[i];
    return sum;
}

// Works in place; a zero becomes minus infinity and a negative value NaN.
void log10Values128(float *v) {
    for (int k = 0; k < 128; ++k) v[k] = std::log10(v[k]);
}

void log10Value(float *x) { *x = std::log10(*x); }

// Only the row count of sizeOut is written here.
void powersOf10(const float *src, const SizeRecord &size, float *dst, SizeRecord *sizeOut) {
    for (int i = 0; i < size.rows; ++i) dst[i] = std::pow(10.0f, src[i]);
    sizeOut->rows = size.rows;
}

void squares512(const float *src, float *dst) {
    for (int i = 0; i < 512; ++i) dst[i] = src[i] * src[i];
}

void sqrtN(float *v, const SizeRecord &size) {
    for (int i = 0; i < size.rows; ++i) v[i] = std::sqrt(v[i]);
}

// Divides as given, so callers add their own guard to the denominator, as the residual gain does.
void divideN(const float *num, const SizeRecord &size, const float *den, float *dst, SizeRecord *sizeOut) {
    for (int i = 0; i < size.rows; ++i) dst[i] = num[i] / den[i];
    sizeOut->rows = size.rows;
}

void copyN(const float *src, const SizeRecord &size, float *dst, SizeRecord *sizeOut) {
    // The test stops a negative count from turning into a huge unsigned size; memmove allows the
    // ranges to overlap.
    if (size.rows > 0) std::memmove(dst, src, sizeof(float) * static_cast<size_t>(size.rows));
    sizeOut->rows = size.rows;
}

// Copies are laid end to end: {a, b} becomes a b a b a b. A negative count copies nothing.
void replicate3(const float *src, const SizeRecord &size, float *dst, SizeRecord *sizeOut) {
    const int n = size.rows > 0 ? size.rows : 0;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < n; ++i) dst[c * n + i] = src[i];
    *sizeOut = {size.rows, 3};
}

void replicate16Int(const int32_t *src, const SizeRecord &size, int32_t *dst, SizeRecord *sizeOut) {
    const int n = size.rows > 0 ? size.rows : 0;
    for (int c = 0; c < 16; ++c)
        for (int i = 0; i < n; ++i) dst[c * n + i] = src[i];
    *sizeOut = {size.rows, 16};
}

// One copy per element of a 5 x 5 matrix, matching the covariance layout of 128 bins per element.
// The ranges must not overlap.
void replicate25(const float *src, float *dst) {
    for (int c = 0; c < 25; ++c) std::memcpy(dst + c * 128, src, sizeof(float) * 128);
}

void replicate16x32(const float *src, float *dst) {
    for (int c = 0; c < 16; ++c) std::memcpy(dst + c * 32, src, sizeof(float) * 32);
}

}  // namespace flexbf
