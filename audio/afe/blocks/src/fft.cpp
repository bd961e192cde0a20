// Twiddles come from the recurrence w ← w + w·(c + i·s). A plan made by
// fftPlanCreate runs the recurrence once and keeps its values, with the
// bit-reversal swaps, so its transforms give exactly the values of the
// plan-less ones without the recurrence's serial chain on every call.
#include "voxdsp/fft.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace voxdsp {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Twiddle {
    float re;
    float im;
};

// The increment of the recurrence for angle theta: c = −2·sin²(θ/2) formed
// in double, s = sin θ in float.
Twiddle increment(double theta) {
    const double half = std::sin(theta / 2.0);
    return {static_cast<float>(-2.0 * half * half), std::sin(static_cast<float>(theta))};
}

void advance(Twiddle &w, const Twiddle &step) {
    const float re = w.re;
    w.re = re + (re * step.re - w.im * step.im);
    w.im = w.im + (w.im * step.re + re * step.im);
}

uint32_t reverseBits(uint32_t v) {
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

// Calls `swap(i, j)` for every pair of points the bit reversal exchanges.
template <typename Swap>
void forEachReversedPair(int32_t n, Swap swap) {
    int32_t bits = 0;
    while ((1 << bits) < n) ++bits;
    if (bits == 0) return;
    for (int32_t i = 1; i < n - 1; ++i) {
        const int32_t j = static_cast<int32_t>(reverseBits(static_cast<uint32_t>(i)) >> (32 - bits));
        if (j > i) swap(i, j);
    }
}

void swapPoints(float *data, int32_t i, int32_t j) {
    std::swap(data[2 * i], data[2 * j]);
    std::swap(data[2 * i + 1], data[2 * j + 1]);
}

void negateOddSlots(float *data, int32_t n) {
    for (int32_t i = 3; i < n; i += 2) data[i] = -data[i];
}

// One stage's butterflies for the twiddles m0 … m0 + count − 1 of every
// span-point group: the inner loop walks contiguous points, which the compiler
// vectorises, and every butterfly does exactly the arithmetic of the textbook
// column order (the same twiddle values, the same operations).
void butterfliesOfGroup(float *__restrict a, float *__restrict b, int32_t count, const float *__restrict wr,
                        const float *__restrict wi) {
    for (int32_t m = 0; m < count; ++m) {
        const float xr = b[2 * m];
        const float xi = b[2 * m + 1];
        const float tr = wr[m] * xr - wi[m] * xi;
        const float ti = wr[m] * xi + wi[m] * xr;
        const float ar = a[2 * m];
        const float ai = a[2 * m + 1];
        b[2 * m] = ar - tr;
        b[2 * m + 1] = ai - ti;
        a[2 * m] = ar + tr;
        a[2 * m + 1] = ai + ti;
    }
}

// The short stages (spans 8 and 16) with their count known, so the group
// loop carries no run-time length or overlap checks.
template <int32_t Count>
void shortButterflies(float *data, int32_t n, const float *wr, const float *wi) {
    for (int32_t group = 0; group < n; group += 2 * Count) {
        float *a = data + 2 * group;
        butterfliesOfGroup(a, a + 2 * Count, Count, wr, wi);
    }
}

void butterflies(float *data, int32_t n, int32_t span, int32_t m0, int32_t count, const float *wr,
                 const float *wi) {
    const int32_t half = span / 2;
    if (m0 == 0 && count == half && half == 4) return shortButterflies<4>(data, n, wr, wi);
    if (m0 == 0 && count == half && half == 8) return shortButterflies<8>(data, n, wr, wi);
    for (int32_t group = 0; group < n; group += span) {
        float *a = data + 2 * (group + m0);
        butterfliesOfGroup(a, a + 2 * half, count, wr, wi);
    }
}

// The stages of span 2 and 4 together. Their recurrence twiddles are exactly
// 1 and (0, ±1): the step for span 4 is c = −1, s = ±1 in float, so one
// advance from 1 lands on (0, s). Multiplying by them is exact, so these
// butterflies drop the products and give the same values (up to the sign of
// a zero).
void firstStages(float *data, int32_t n, int32_t sign) {
    if (n < 2) return;
    if (n == 2) {
        const float r = data[2];
        const float i = data[3];
        data[2] = data[0] - r;
        data[3] = data[1] - i;
        data[0] += r;
        data[1] += i;
        return;
    }
    const float s = sign > 0 ? 1.0f : -1.0f;
    for (float *p = data; p < data + 2 * n; p += 8) {
        // span 2: (p0, p1) and (p2, p3)
        const float a0r = p[0] + p[2], a0i = p[1] + p[3];
        const float a1r = p[0] - p[2], a1i = p[1] - p[3];
        const float b0r = p[4] + p[6], b0i = p[5] + p[7];
        const float b1r = p[4] - p[6], b1i = p[5] - p[7];
        // span 4: twiddle 1 on b0, (0, s) on b1
        const float tr = -(s * b1i);
        const float ti = s * b1r;
        p[0] = a0r + b0r;
        p[1] = a0i + b0i;
        p[4] = a0r - b0r;
        p[5] = a0i - b0i;
        p[2] = a1r + tr;
        p[3] = a1i + ti;
        p[6] = a1r - tr;
        p[7] = a1i - ti;
    }
}

// `visit(w)` for each twiddle of the stage of `span` points, in order.
template <typename Visit>
void forEachStageTwiddle(int32_t span, int32_t sign, Visit visit) {
    const Twiddle step = increment(sign * 2.0 * kPi / span);
    Twiddle w{1.0f, 0.0f};
    for (int32_t m = 0; m < span / 2; ++m) {
        visit(w);
        advance(w, step);
    }
}

// `visit(w)` for the twiddles j = 1 … n/4 − 1 of the real transform's
// split step (theta = ±π/(n/2)).
template <typename Visit>
void forEachSplitTwiddle(int32_t n, bool forward, Visit visit) {
    const double theta = forward ? kPi / (n / 2) : -(kPi / (n / 2));
    const Twiddle step = increment(theta);
    Twiddle w{1.0f + step.re, step.im};
    for (int32_t j = 1; j < n / 4; ++j) {
        visit(w);
        advance(w, step);
    }
}

}  // namespace

// Twiddles in the order the recurrence makes them (for a complex
// transform every stage from span 8 on, span by span).
struct StageTwiddles {
    std::vector<float> re, im;
};

// A complex transform's swaps and stage twiddles for one size and sign.
struct ComplexTables {
    std::vector<int32_t> swaps;     // pairs i, j
    std::vector<int32_t> reversed;  // the bit-reversed place of every point
    StageTwiddles stages;

    void build(int32_t n, int32_t sign) {
        reversed.resize(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) reversed[static_cast<size_t>(i)] = i;
        forEachReversedPair(n, [&](int32_t i, int32_t j) {
            swaps.insert(swaps.end(), {i, j});
            std::swap(reversed[static_cast<size_t>(i)], reversed[static_cast<size_t>(j)]);
        });
        for (int32_t span = 8; span <= n; span <<= 1)
            forEachStageTwiddle(span, sign, [&](const Twiddle &w) {
                stages.re.push_back(w.re);
                stages.im.push_back(w.im);
            });
    }
};

struct FftTables {
    ComplexTables complexUse;  // fftComplexExecute: n points, sign −direction
    ComplexTables realHalf;    // fftRealExecute: its n/2-point transform, sign direction
    StageTwiddles split;       // fftRealExecute: the split step's twiddles
};

namespace {

// `permuted`: the points are already in bit-reversed order.
void complexTransform(float *data, int32_t n, int32_t sign, const ComplexTables *tables, bool permuted = false) {
    if (!tables) {
        forEachReversedPair(n, [data](int32_t i, int32_t j) { swapPoints(data, i, j); });
    } else if (!permuted) {
        const int32_t *pairs = tables->swaps.data();
        for (size_t k = 0; k < tables->swaps.size(); k += 2) swapPoints(data, pairs[k], pairs[k + 1]);
    }
    firstStages(data, n, sign);
    size_t at = 0;
    for (int32_t span = 8; span <= n; span <<= 1) {
        const int32_t half = span / 2;
        if (tables) {
            butterflies(data, n, span, 0, half, tables->stages.re.data() + at, tables->stages.im.data() + at);
            at += static_cast<size_t>(half);
            continue;
        }
        // Twiddles of one stage are produced by the recurrence a chunk at a
        // time, so no table outlives the call and the stack use stays small.
        constexpr int32_t kChunk = 64;
        float wr[kChunk];
        float wi[kChunk];
        int32_t m = 0, m0 = 0;
        forEachStageTwiddle(span, sign, [&](const Twiddle &w) {
            wr[m] = w.re;
            wi[m] = w.im;
            if (++m < kChunk && m0 + m < half) return;
            butterflies(data, n, span, m0, m, wr, wi);
            m0 += m;
            m = 0;
        });
    }
}

// The split step of the real transform on bins a and b = n/2 − a.
[[gnu::always_inline]] inline void splitPair(float *a, float *b, float c2, const Twiddle &w) {
    const float h1r = 0.5f * (a[0] + b[0]);
    const float h1i = 0.5f * (a[1] - b[1]);
    const float h2r = -c2 * (a[1] + b[1]);
    const float h2i = c2 * (a[0] - b[0]);
    a[0] = h1r + w.re * h2r - w.im * h2i;
    a[1] = h1i + w.re * h2i + w.im * h2r;
    b[0] = h1r - w.re * h2r + w.im * h2i;
    b[1] = -h1i + w.re * h2i + w.im * h2r;
}

void realTransform(float *data, int32_t n, int32_t direction, const FftTables *tables, bool permuted = false) {
    const bool forward = direction > 0;
    float c2 = 0.5f;
    if (forward) {
        c2 = -0.5f;
        complexTransform(data, n / 2, 1, tables ? &tables->realHalf : nullptr, permuted);
    } else {
        negateOddSlots(data, n);
    }
    int32_t j = 1;
    const auto split = [&](const Twiddle &w) {
        splitPair(data + 2 * j, data + n - 2 * j, c2, w);
        ++j;
    };
    if (tables) {
        for (size_t k = 0; k < tables->split.re.size(); ++k) split(Twiddle{tables->split.re[k], tables->split.im[k]});
    } else {
        forEachSplitTwiddle(n, forward, split);
    }
    const float s0 = data[0];
    const float s1 = data[1];
    if (forward) {
        data[0] = s0 + s1;
        data[1] = s0 - s1;
        negateOddSlots(data, n);
        return;
    }
    data[0] = (s0 + s1) / 2.0f;
    data[1] = (s0 - s1) / 2.0f;
    complexTransform(data, n / 2, -1, tables ? &tables->realHalf : nullptr);
    const float scale = 2.0f / static_cast<float>(n);
    for (int32_t i = 0; i < n; ++i) data[i] *= scale;
}

// Whether the plan's tables carry the bit-reversed places of its real
// transform's n/2 points.
bool permutes(const FftPlan *plan) {
    return plan->tables && plan->n >= 4 &&
           plan->tables->realHalf.reversed.size() == static_cast<size_t>(plan->n / 2);
}

// The forward real transform with the copy in bit-reversed order: the
// same values as copying and swapping.
void realForwardPermuted(const float *source, float *destination, const FftPlan *plan) {
    const int32_t *reversed = plan->tables->realHalf.reversed.data();
    for (int32_t i = 0; i < plan->n / 2; ++i) {
        destination[2 * reversed[i]] = source[2 * i];
        destination[2 * reversed[i] + 1] = source[2 * i + 1];
    }
    realTransform(destination, plan->n, 1, plan->tables, true);
}

// The inverse real transform with the copy, the negated odd slots and the
// split step in one pass that writes in bit-reversed order: the same
// arithmetic on the same values as the steps one after the other.
void realInversePermuted(const float *source, float *destination, const FftPlan *plan) {
    const int32_t n = plan->n, h = n / 2;
    const int32_t *reversed = plan->tables->realHalf.reversed.data();
    const auto store = [&](int32_t point, const float *value) {
        destination[2 * reversed[point]] = value[0];
        destination[2 * reversed[point] + 1] = value[1];
    };
    const float s0 = source[0], s1 = source[n];
    const float first[2] = {(s0 + s1) / 2.0f, (s0 - s1) / 2.0f};
    store(0, first);
    const StageTwiddles &split = plan->tables->split;
    for (int32_t j = 1; j < n / 4; ++j) {
        float a[2] = {source[2 * j], -source[2 * j + 1]};
        float b[2] = {source[n - 2 * j], -source[n - 2 * j + 1]};
        splitPair(a, b, 0.5f, Twiddle{split.re[static_cast<size_t>(j - 1)], split.im[static_cast<size_t>(j - 1)]});
        store(j, a);
        store(h - j, b);
    }
    const float middle[2] = {source[h], -source[h + 1]};
    store(n / 4, middle);
    complexTransform(destination, h, -1, &plan->tables->realHalf, true);
    const float scale = 2.0f / static_cast<float>(n);
    for (int32_t i = 0; i < n; ++i) destination[i] *= scale;
}

// The real transforms of a plan with tables, with its n/2-point complex
// transform on the real and imaginary parts in two arrays instead of
// interleaved: every butterfly does the same operations on the same values
// (so the bits are those of the interleaved transform), but a stage's
// points are contiguous in each array and its loops vectorise without
// shuffles. The arrays live on the stack, hence the size limit. Built in
// forms for several widths of the vector unit (-ffp-contract=off, so no
// form fuses a multiply and an add): the same operations, the same bits.
constexpr int32_t kSplitLeast = 16, kSplitMost = 2048;

struct SplitPoints {
    float *re;
    float *im;
};

// The span-2 and span-4 stages (firstStages) on split points.
[[gnu::always_inline]] inline void splitFirstStages(SplitPoints z, int32_t h, float s) {
    float *__restrict re = z.re;
    float *__restrict im = z.im;
    for (int32_t k = 0; k < h; k += 4) {
        const float a0r = re[k] + re[k + 1], a0i = im[k] + im[k + 1];
        const float a1r = re[k] - re[k + 1], a1i = im[k] - im[k + 1];
        const float b0r = re[k + 2] + re[k + 3], b0i = im[k + 2] + im[k + 3];
        const float b1r = re[k + 2] - re[k + 3], b1i = im[k + 2] - im[k + 3];
        const float tr = -(s * b1i);
        const float ti = s * b1r;
        re[k] = a0r + b0r;
        im[k] = a0i + b0i;
        re[k + 2] = a0r - b0r;
        im[k + 2] = a0i - b0i;
        re[k + 1] = a1r + tr;
        im[k + 1] = a1i + ti;
        re[k + 3] = a1r - tr;
        im[k + 3] = a1i - ti;
    }
}

// One stage's butterflies (butterfliesOfGroup) on `count` split points.
[[gnu::always_inline]] inline void splitGroup(float *__restrict ar, float *__restrict ai, float *__restrict br,
                                              float *__restrict bi, int32_t count, const float *__restrict wr,
                                              const float *__restrict wi) {
    for (int32_t m = 0; m < count; ++m) {
        const float xr = br[m];
        const float xi = bi[m];
        const float tr = wr[m] * xr - wi[m] * xi;
        const float ti = wr[m] * xi + wi[m] * xr;
        const float vr = ar[m];
        const float vi = ai[m];
        br[m] = vr - tr;
        bi[m] = vi - ti;
        ar[m] = vr + tr;
        ai[m] = vi + ti;
    }
}

// The span-8 stage with its count known, so it is one vector wide.
[[gnu::always_inline]] inline void splitSpanEight(SplitPoints z, int32_t h, const float *wr, const float *wi) {
    constexpr int32_t kHalf = 4;
    for (int32_t group = 0; group < h; group += 2 * kHalf)
        splitGroup(z.re + group, z.im + group, z.re + group + kHalf, z.im + group + kHalf, kHalf, wr, wi);
}

// The bit-reversed points in `z` to their h-point transform.
[[gnu::always_inline]] inline void splitTransform(SplitPoints z, int32_t h, int32_t sign, const ComplexTables &tables) {
    splitFirstStages(z, h, sign > 0 ? 1.0f : -1.0f);
    const float *wr = tables.stages.re.data();
    const float *wi = tables.stages.im.data();
    splitSpanEight(z, h, wr, wi);
    size_t at = 4;
    for (int32_t span = 16; span <= h; span <<= 1) {
        const int32_t half = span / 2;
        for (int32_t group = 0; group < h; group += span)
            splitGroup(z.re + group, z.im + group, z.re + group + half, z.im + group + half, half, wr + at, wi + at);
        at += static_cast<size_t>(half);
    }
}

bool splits(const FftPlan *plan) { return permutes(plan) && plan->n >= kSplitLeast && plan->n <= kSplitMost; }

// realTransform's split step on split points in place, pairs j and
// h − j for j = 1 … n/4 − 1: the two halves through pointers of their own,
// so the loop vectorises (the halves never overlap).
[[gnu::always_inline]] inline void splitStep(SplitPoints z, int32_t n, float c2, const StageTwiddles &split) {
    const int32_t h = n / 2, pairs = n / 4 - 1;
    float *__restrict loRe = z.re + 1;
    float *__restrict loIm = z.im + 1;
    float *__restrict hiRe = z.re + h - 1;
    float *__restrict hiIm = z.im + h - 1;
    const float *__restrict wr = split.re.data();
    const float *__restrict wi = split.im.data();
    for (int32_t t = 0; t < pairs; ++t) {
        float a[2] = {loRe[t], loIm[t]};
        float b[2] = {hiRe[-t], hiIm[-t]};
        splitPair(a, b, c2, Twiddle{wr[t], wi[t]});
        loRe[t] = a[0];
        loIm[t] = a[1];
        hiRe[-t] = b[0];
        hiIm[-t] = b[1];
    }
}

// realForwardPermuted, then fftRealExecute's packing, on split points.
[[gnu::always_inline]] inline void realForwardSplit(const float *source, float *destination, const FftPlan *plan) {
    const int32_t n = plan->n, h = n / 2;
    alignas(64) float re[kSplitMost / 2], im[kSplitMost / 2];
    const int32_t *reversed = plan->tables->realHalf.reversed.data();
    for (int32_t i = 0; i < h; ++i) {
        re[reversed[i]] = source[2 * i];
        im[reversed[i]] = source[2 * i + 1];
    }
    splitTransform({re, im}, h, 1, plan->tables->realHalf);
    splitStep({re, im}, n, -0.5f, plan->tables->split);
    // The odd slots negated (bin n/4 has no partner in the split step).
    for (int32_t k = 1; k < h; ++k) {
        destination[2 * k] = re[k];
        destination[2 * k + 1] = -im[k];
    }
    destination[0] = re[0] + im[0];
    destination[1] = 0.0f;
    destination[n] = re[0] - im[0];
    destination[n + 1] = 0.0f;
}

// realInversePermuted on split points: the negated odd slots and the split
// step in natural order, then the bit-reversal swaps.
[[gnu::always_inline]] inline void realInverseSplit(const float *source, float *destination, const FftPlan *plan) {
    const int32_t n = plan->n, h = n / 2;
    alignas(64) float re[kSplitMost / 2], im[kSplitMost / 2];
    const float s0 = source[0], s1 = source[n];
    re[0] = (s0 + s1) / 2.0f;
    im[0] = (s0 - s1) / 2.0f;
    for (int32_t k = 1; k < h; ++k) {
        re[k] = source[2 * k];
        im[k] = -source[2 * k + 1];
    }
    splitStep({re, im}, n, 0.5f, plan->tables->split);
    const std::vector<int32_t> &swaps = plan->tables->realHalf.swaps;
    for (size_t k = 0; k < swaps.size(); k += 2) {
        std::swap(re[swaps[k]], re[swaps[k + 1]]);
        std::swap(im[swaps[k]], im[swaps[k + 1]]);
    }
    splitTransform({re, im}, h, -1, plan->tables->realHalf);
    const float scale = 2.0f / static_cast<float>(n);
    for (int32_t i = 0; i < h; ++i) {
        destination[2 * i] = re[i] * scale;
        destination[2 * i + 1] = im[i] * scale;
    }
}

using SplitRun = void (*)(const float *source, float *destination, const FftPlan *plan);

void forwardPortable(const float *source, float *destination, const FftPlan *plan) {
    realForwardSplit(source, destination, plan);
}

void inversePortable(const float *source, float *destination, const FftPlan *plan) {
    realInverseSplit(source, destination, plan);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VOXDSP_WIDE_FFT 1
__attribute__((target("avx2"))) void forwardAvx2(const float *source, float *destination, const FftPlan *plan) {
    realForwardSplit(source, destination, plan);
}

__attribute__((target("avx2"))) void inverseAvx2(const float *source, float *destination, const FftPlan *plan) {
    realInverseSplit(source, destination, plan);
}

__attribute__((target("avx512f"))) void forwardAvx512(const float *source, float *destination, const FftPlan *plan) {
    realForwardSplit(source, destination, plan);
}

__attribute__((target("avx512f"))) void inverseAvx512(const float *source, float *destination, const FftPlan *plan) {
    realInverseSplit(source, destination, plan);
}
#endif

// fftRealExecute with the split transforms `Forward` and `Inverse`.
template <SplitRun Forward, SplitRun Inverse>
void realExecute(const float *source, float *destination, const FftPlan *plan) {
    const int32_t n = plan->n;
    if (plan->direction > 0) {
        if (splits(plan)) return Forward(source, destination, plan);
        if (permutes(plan)) {
            realForwardPermuted(source, destination, plan);
        } else {
            for (int32_t i = 0; i < n; ++i) destination[i] = source[i];
            realTransform(destination, n, 1, plan->tables);
        }
        destination[n] = destination[1];
        destination[n + 1] = 0.0f;
        destination[1] = 0.0f;
        return;
    }
    if (splits(plan)) return Inverse(source, destination, plan);
    if (permutes(plan)) return realInversePermuted(source, destination, plan);
    for (int32_t i = 0; i < n; ++i) destination[i] = source[i];
    destination[1] = source[n];
    realTransform(destination, n, -1, plan->tables);
}

// The forms this processor runs, portable first, widest last; in place, so
// that choosing the widest at the first transform allocates nothing.
struct Forms {
    static constexpr int kMost = 3;
    FftRealForm form[kMost];
    int count = 0;

    void add(const FftRealForm &f) { form[count++] = f; }
};

Forms supportedForms() {
    Forms forms;
    forms.add({"portable", realExecute<forwardPortable, inversePortable>});
#ifdef VOXDSP_WIDE_FFT
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) forms.add({"avx2", realExecute<forwardAvx2, inverseAvx2>});
    if (__builtin_cpu_supports("avx512f")) forms.add({"avx512f", realExecute<forwardAvx512, inverseAvx512>});
#endif
    return forms;
}

FftRealRun widestForm() {
    const Forms forms = supportedForms();
    return forms.form[forms.count - 1].run;
}

}  // namespace

FftPlan *fftPlanCreate(int32_t n, int32_t direction) {
    FftPlan *plan = new (std::nothrow) FftPlan{n, direction};
    if (!plan) return nullptr;
    try {
        FftTables *tables = new FftTables;
        tables->complexUse.build(n, -direction);
        if (n >= 4) {
            tables->realHalf.build(n / 2, direction > 0 ? 1 : -1);
            forEachSplitTwiddle(n, direction > 0, [tables](const Twiddle &w) {
                tables->split.re.push_back(w.re);
                tables->split.im.push_back(w.im);
            });
        }
        plan->tables = tables;
    } catch (const std::bad_alloc &) {
        // Without tables the plan still transforms, with the recurrence.
        plan->tables = nullptr;
    }
    return plan;
}

void fftPlanDestroy(FftPlan *plan) {
    if (plan) delete plan->tables;
    delete plan;
}

void fftComplexInPlace(float *data, int32_t n, int32_t sign) { complexTransform(data, n, sign, nullptr); }

void fftRealInPlace(float *data, int32_t n, int32_t direction) { realTransform(data, n, direction, nullptr); }

void fftRealExecute(const float *source, float *destination, const FftPlan *plan) {
    static const FftRealRun widest = widestForm();
    widest(source, destination, plan);
}

std::vector<FftRealForm> fftRealForms() {
    const Forms forms = supportedForms();
    return std::vector<FftRealForm>(forms.form, forms.form + forms.count);
}

void fftComplexExecute(const float *source, float *destination, const FftPlan *plan) {
    const int32_t n = plan->n;
    for (int32_t i = 0; i < 2 * n; ++i) destination[i] = source[i];
    complexTransform(destination, n, -plan->direction, plan->tables ? &plan->tables->complexUse : nullptr);
    if (plan->direction > 0) return;
    const float scale = 1.0f / static_cast<float>(n);
    for (int32_t i = 0; i < 2 * n; ++i) destination[i] *= scale;
}

int32_t freqToBin(float frequency, int32_t bins, float sampleRate) {
    const float scaled = frequency * static_cast<float>(bins);
    const float position = (scaled * 2.0f) / sampleRate;
    if (!(position >= 0.0f)) return 0;
    if (position >= static_cast<float>(bins)) return bins - 1;
    return static_cast<int32_t>(position);
}

}  // namespace voxdsp
