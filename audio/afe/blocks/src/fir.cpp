// The correlation FIR in forms for several widths of the vector unit. Each
// output lane keeps the four-lane kernel's order of operations (partial
// sums over the taps k ≡ j (mod 4) in increasing k, then (p0 + p1) +
// (p2 + p3), never a fused multiply-add), so every form gives the same
// bits; a wider form only takes more outputs per pass. Built with
// -ffp-contract=off.
#include <cstring>
#include <vector>

#include "voxdsp/vector_kernels.h"

namespace {

constexpr int kTapLanes = 4;

typedef float v4f __attribute__((vector_size(16)));
typedef float v8f __attribute__((vector_size(32)));
typedef float v16f __attribute__((vector_size(64)));

template <typename V>
constexpr int kWidth = static_cast<int>(sizeof(V) / sizeof(float));

// Groups of outputs taken in one pass: each group's partial sums are
// chains of additions that wait on one another, so two groups keep more
// additions in flight.
constexpr int kGroups = 2;

// Through references: a wide vector passed by value would change the
// calling convention of a function built without that vector unit.
template <typename V>
__attribute__((always_inline)) inline void load(V &v, const float *p) {
    std::memcpy(&v, p, sizeof(v));
}

template <typename V>
__attribute__((always_inline)) inline void store(float *p, const V &v) {
    std::memcpy(p, &v, sizeof(v));
}

// Groups·width outputs from `in`. p[g][j] lane i: the partial sum of the
// taps k ≡ j (mod 4) for output width·g + i.
template <typename V, int Groups>
__attribute__((always_inline)) inline void firOutputs(const float *in, float *out, const float *taps,
                                                      int32_t tapCount) {
    constexpr int width = kWidth<V>;
    V p[Groups][kTapLanes];
    for (int g = 0; g < Groups; ++g)
        for (int j = 0; j < kTapLanes; ++j) p[g][j] = V{};
    for (int32_t k = 0; k < tapCount; k += kTapLanes) {
        for (int j = 0; j < kTapLanes; ++j) {
            const V tap = V{} + taps[k + j];
            for (int g = 0; g < Groups; ++g) {
                V x;
                load(x, in + width * g + k + j);
                p[g][j] = p[g][j] + tap * x;
            }
        }
    }
    for (int g = 0; g < Groups; ++g) {
        const V sum = (p[g][0] + p[g][1]) + (p[g][2] + p[g][3]);
        store(out + width * g, sum);
    }
}

// Whole passes of the form's width, then the outputs left four at a time.
template <typename V>
__attribute__((always_inline)) inline void firRun(const float *in, float *out, const float *taps, int32_t tapCount,
                                                  int32_t outCount) {
    constexpr int32_t pass = kWidth<V> * kGroups;
    int32_t n = 0;
    for (; n + pass <= outCount; n += pass) firOutputs<V, kGroups>(in + n, out + n, taps, tapCount);
    for (; n < outCount; n += kTapLanes) firOutputs<v4f, 1>(in + n, out + n, taps, tapCount);
}

void firPortable(const float *in, float *out, const float *taps, int32_t tapCount, int32_t outCount) {
    firRun<v4f>(in, out, taps, tapCount, outCount);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VOXDSP_WIDE_FIR 1
__attribute__((target("avx2"))) void firAvx2(const float *in, float *out, const float *taps, int32_t tapCount,
                                             int32_t outCount) {
    firRun<v8f>(in, out, taps, tapCount, outCount);
}

__attribute__((target("avx512f"))) void firAvx512(const float *in, float *out, const float *taps, int32_t tapCount,
                                                  int32_t outCount) {
    firRun<v16f>(in, out, taps, tapCount, outCount);
}
#endif

std::vector<voxdsp::FirForm> supportedForms() {
    std::vector<voxdsp::FirForm> forms{{"portable", firPortable}};
#ifdef VOXDSP_WIDE_FIR
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) forms.push_back({"avx2", firAvx2});
    if (__builtin_cpu_supports("avx512f")) forms.push_back({"avx512f", firAvx512});
#endif
    return forms;
}

}  // namespace

namespace voxdsp {

std::vector<FirForm> firForms() { return supportedForms(); }

}  // namespace voxdsp

extern "C" void neonFIR32f(const float *in, float *out, const float *taps, int32_t tapCount, int32_t outCount) {
    static const voxdsp::FirRun widest = supportedForms().back().run;
    widest(in, out, taps, tapCount, outCount);
}
