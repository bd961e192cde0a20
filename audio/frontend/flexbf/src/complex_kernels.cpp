/*
 * Supplies single-precision complex arithmetic that picks its formula by the size of the operands,
 * so that intermediate results do not overflow where the true result fits. Division carries the
 * small linear solver, and the magnitude and angle helpers carry the logarithm. The remaining
 * routines apply these to arrays of fixed size, with logarithms and exponentials replacing their
 * input in place. Nothing here keeps state between calls.
 */
#include "flexbf/complex_kernels.h"

#include <cmath>

namespace flexbf {
namespace {

constexpr float kRegularisation = 1e-9f;
constexpr float kSqrt2 = 1.41421354f;
constexpr float kHalfPi = 1.57079637f;
constexpr float kPi = 3.14159274f;
constexpr float kLogHuge = 1.70141173e38f;
constexpr float kLog2 = 0.693147182f;
constexpr int kN = 4;

bool isZero(cfloat z) { return z.re == 0.0f && z.im == 0.0f; }
float l1(cfloat z) { return std::fabs(z.re) + std::fabs(z.im); }
cfloat mul(cfloat a, cfloat b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
cfloat sub(cfloat a, cfloat b) { return {a.re - b.re, a.im - b.im}; }

}  // namespace

// Real and imaginary divisors are handled apart to keep zero parts exact. Otherwise the smaller
// part of b is scaled by the larger, which avoids forming |b|². For 10 / (4 + 2i): s = 0.5, d = 5,
// result 2 - i. A zero divisor yields infinity or NaN.
cfloat complexDivide(cfloat a, cfloat b) {
    if (b.im == 0.0f) {
        if (a.im == 0.0f) return {a.re / b.re, 0.0f};
        if (a.re == 0.0f) return {0.0f, a.im / b.re};
        return {a.re / b.re, a.im / b.re};
    }
    if (b.re == 0.0f) {
        if (a.re == 0.0f) return {a.im / b.im, 0.0f};
        if (a.im == 0.0f) return {0.0f, -a.re / b.im};
        return {a.im / b.im, -a.re / b.im};
    }
    const float m = std::fabs(b.re), n = std::fabs(b.im);
    if (m > n) {
        const float s = b.im / b.re, d = b.re + s * b.im;
        return {(a.re + s * a.im) / d, (a.im - s * a.re) / d};
    }
    // Equal parts need no ratio, only their signs. With both infinite, the ratio would be NaN,
    // whereas this gives zero for a finite numerator.
    if (m == n) {
        const float sr = b.re > 0.0f ? 0.5f : -0.5f, si = b.im > 0.0f ? 0.5f : -0.5f;
        return {(a.re * sr + a.im * si) / m, (a.im * sr - a.re * si) / m};
    }
    const float s = b.re / b.im, d = b.im + s * b.re;
    return {(s * a.re + a.im) / d, (s * a.im - a.re) / d};
}

// Solves A x = b by elimination with row pivoting and leaves x in b; aIn is unchanged. Storage is
// by column, so a[j * kN + i] is row i of column j.
void solveRegularized4x4(const cfloat *aIn, cfloat *b) {
    cfloat a[kN * kN];
    for (int i = 0; i < kN * kN; ++i) a[i] = aIn[i];
    // The small diagonal term lets an all-zero matrix still be solved: a zero b then gives zero.
    for (int i = 0; i < kN; ++i) a[i * kN + i].re += kRegularisation;
    int pivots[kN] = {0, 1, 2, 3};
    for (int j = 0; j < kN - 1; ++j) {
        int p = j;
        for (int i = j + 1; i < kN; ++i)
            if (l1(a[j * kN + i]) > l1(a[j * kN + p])) p = i;
        pivots[j] = p;
        if (isZero(a[j * kN + p])) continue;
        // Whole rows are swapped, including the multipliers already stored in earlier columns.
        // That is why all swaps can be applied to b at once before substitution.
        if (p != j)
            for (int c = 0; c < kN; ++c) {
                const cfloat t = a[c * kN + j];
                a[c * kN + j] = a[c * kN + p];
                a[c * kN + p] = t;
            }
        for (int i = j + 1; i < kN; ++i) a[j * kN + i] = complexDivide(a[j * kN + i], a[j * kN + j]);
        for (int c = j + 1; c < kN; ++c)
            for (int i = j + 1; i < kN; ++i) a[c * kN + i] = sub(a[c * kN + i], mul(a[j * kN + i], a[c * kN + j]));
    }
    for (int j = 0; j < kN - 1; ++j) {
        if (pivots[j] == j) continue;
        const cfloat t = b[j];
        b[j] = b[pivots[j]];
        b[pivots[j]] = t;
    }
    // Forward substitution; the lower factor has an implied diagonal of ones.
    for (int j = 0; j < kN; ++j) {
        if (isZero(b[j])) continue;
        for (int i = j + 1; i < kN; ++i) b[i] = sub(b[i], mul(b[j], a[j * kN + i]));
    }
    for (int j = kN - 1; j >= 0; --j) {
        // Besides saving work, the skip keeps zero over a zero pivot at zero instead of NaN.
        if (isZero(b[j])) continue;
        b[j] = complexDivide(b[j], a[j * kN + j]);
        for (int i = 0; i < j; ++i) b[i] = sub(b[i], mul(b[j], a[j * kN + i]));
    }
}

// Scales by the larger part so that no square overflows: 3 and 4 give 4 · sqrt(0.75² + 1) = 5. The
// equal case avoids 0/0 and inf/inf.
float safeHypot(float x, float y) {
    const float a = std::fabs(x), b = std::fabs(y);
    if (a < b) {
        const float r = a / b;
        return b * std::sqrt(r * r + 1.0f);
    }
    if (a > b) {
        const float r = b / a;
        return a * std::sqrt(r * r + 1.0f);
    }
    if (std::isnan(b)) return b;
    return a * kSqrt2;
}

float safeAtan2(float y, float x) {
    if (std::isnan(y) || std::isnan(x)) return NAN;
    if (std::isinf(y) && std::isinf(x)) return std::atan2(y > 0 ? 1.0f : -1.0f, x > 0 ? 1.0f : -1.0f);
    // Two zeros of either sign give the angle 0.
    if (x == 0.0f) return y > 0.0f ? kHalfPi : (y < 0.0f ? -kHalfPi : 0.0f);
    return std::atan2(y, x);
}

// A zero input gives a real part of minus infinity.
cfloat complexLog(cfloat z) {
    if (z.im == 0.0f) return {std::log(std::fabs(z.re)), z.re < 0.0f ? kPi : 0.0f};
    // Halving keeps the magnitude within float range, and adding log 2 restores it.
    if (std::fabs(z.re) > kLogHuge || std::fabs(z.im) > kLogHuge)
        return {std::log(safeHypot(z.re / 2.0f, z.im / 2.0f)) + kLog2, safeAtan2(z.im, z.re)};
    return {std::log(safeHypot(z.re, z.im)), safeAtan2(z.im, z.re)};
}

cfloat complexExp(cfloat z) {
    if (z.im == 0.0f) return {std::exp(z.re), 0.0f};
    if (std::isinf(z.im) && std::isinf(z.re) && z.re < 0.0f) return {0.0f, 0.0f};
    // Applying half the exponent twice postpones overflow: e^89 exceeds a float, but e^89 · 0.5
    // fits and comes out finite.
    const float r = std::exp(z.re * 0.5f);
    return {r * (r * std::cos(z.im)), r * (r * std::sin(z.im))};
}

void magnitudes128(const cfloat *in, float *out) {
    for (int k = 0; k < 128; ++k) out[k] = safeHypot(in[k].re, in[k].im);
}

void magnitudes3(const cfloat *in, float *out) {
    for (int k = 0; k < 3; ++k) out[k] = safeHypot(in[k].re, in[k].im);
}

void diag3of3(const float *in, float *out) {
    for (int k = 0; k < 3; ++k) out[k] = in[k * 3 + k];
}

void complexLog384(cfloat *values) {
    for (int k = 0; k < 384; ++k) values[k] = complexLog(values[k]);
}

void complexLogN(cfloat *values, const SizeRecord &size) {
    for (int k = 0; k < size.rows * 3; ++k) values[k] = complexLog(values[k]);
}

void complexExp384(cfloat *values) {
    for (int k = 0; k < 384; ++k) values[k] = complexExp(values[k]);
}

void diagOf(const cfloat *matrix, cfloat *out) {
    for (int k = 0; k < 5; ++k) out[k] = matrix[k * 5 + k];
}

void diagMatrix(const cfloat *values, cfloat *matrix) {
    for (int k = 0; k < 25; ++k) matrix[k] = {0.0f, 0.0f};
    for (int k = 0; k < 5; ++k) matrix[k * 5 + k] = values[k];
}

}  // namespace flexbf
