// Portable form of the four-lane kernels: each follows the lane-by-lane
// order of operations of the vector-unit version, so results match bit for
// bit. Built with -ffp-contract=off: no fused multiply-add may creep in.
#include "voxdsp/vector_kernels.h"

#include <cstring>

#include "lanes.h"

using voxdsp::vcplx;
using voxdsp::lanes::load;
using voxdsp::lanes::rotate;
using voxdsp::lanes::splat;
using voxdsp::lanes::store;
using voxdsp::lanes::v4f;

namespace {

constexpr int kLanes = 4;

// A set is 20 floats: a1, a2, b0, b1 and b2, four values each, so lane k of each member belongs to
// section k.
struct BiquadCoefficients {
    v4f a1, a2, b0, b1, b2;
    BiquadCoefficients() = default;
    explicit BiquadCoefficients(const float *c)
        : a1(load(c)), a2(load(c + 4)), b0(load(c + 8)), b1(load(c + 12)), b2(load(c + 16)) {}
};

// One DF2T step of all four lanes; returns y.
inline v4f biquadStep(const BiquadCoefficients &c, v4f x, v4f &s1, v4f &s2) {
    v4f y = s1 + c.b0 * x;
    // s1 takes the old s2, so it must be updated before the next line overwrites s2; both use the
    // y just computed.
    s1 = (s2 + c.b1 * x) - c.a1 * y;
    s2 = c.b2 * x - c.a2 * y;
    return y;
}

struct ComplexLanes {
    v4f re, im;
};

inline ComplexLanes loadBlock(const vcplx *p) { return {load(p->re), load(p->im)}; }
inline void storeBlock(vcplx *p, const ComplexLanes &v) {
    store(p->re, v.re);
    store(p->im, v.im);
}

// acc += a·b in the kernels' order: re += ar·br, im += ai·br, re -= ai·bi, im += ar·bi.
inline void macStep(ComplexLanes &acc, const vcplx *a, const vcplx *b) {
    const ComplexLanes x = loadBlock(a);
    const ComplexLanes y = loadBlock(b);
    acc.re = acc.re + x.re * y.re;
    acc.im = acc.im + x.im * y.re;
    acc.re = acc.re - x.im * y.im;
    acc.im = acc.im + x.re * y.im;
}

// Reads positions of a ring of blocks: after each read, the ring end wraps
// to the ring start.
struct RingCursor {
    const vcplx *at;
    const vcplx *start;
    const vcplx *end;
    // The wrap is tested only after a step, so `at` must start inside the ring, never at `end`. In
    // a ring of three blocks, starting at the last one reads 2, 0, 1.
    const vcplx *next() {
        const vcplx *p = at++;
        if (at == end) at = start;
        return p;
    }
};

struct LinearCursor {
    const vcplx *at;
    const vcplx *next() { return at++; }
};

// Adapts the taps and filters with them in one pass. Tap k is updated from reference block k and
// then, already updated, applied to block k + 1, so the cursor must supply tapCount + 1 blocks:
// four taps read blocks 0 to 4. With tapCount 0 one block is still read and the estimate is zero.
template <typename Cursor>
void adaptAndEstimate(vcplx *estimate, Cursor ref, vcplx *taps, int32_t tapCount, const vcplx *error, float leak) {
    const ComplexLanes e = loadBlock(error);
    const v4f l = splat(leak);
    ComplexLanes acc{splat(0.0f), splat(0.0f)};
    ComplexLanes older = loadBlock(ref.next());
    for (int32_t k = 0; k < tapCount; ++k) {
        ComplexLanes w = loadBlock(taps + k);
        // W = leak·W + conj(X[k])·E
        w.re = (l * w.re + older.re * e.re) + older.im * e.im;
        w.im = (l * w.im + older.re * e.im) - older.im * e.re;
        storeBlock(taps + k, w);
        const ComplexLanes newer = loadBlock(ref.next());
        acc.re = (acc.re + newer.re * w.re) - newer.im * w.im;
        acc.im = (acc.im + newer.re * w.im) + newer.im * w.re;
        older = newer;
    }
    storeBlock(estimate, acc);
}

// Alternates the products between two accumulators, so consecutive steps do not wait on each
// other. For count 5, even takes products 0, 2 and 4, and odd takes 1 and 3. The additions are
// grouped differently from neonV4cplxMAC32f, so the last bits of the two results may differ.
template <typename Cursor>
void macEvenOdd(vcplx *result, Cursor a, const vcplx *b, int32_t count) {
    ComplexLanes even{splat(0.0f), splat(0.0f)};
    ComplexLanes odd{splat(0.0f), splat(0.0f)};
    int32_t k = 0;
    for (; k + 1 < count; k += 2) {
        macStep(even, a.next(), b + k);
        macStep(odd, a.next(), b + k + 1);
    }
    if (k < count) macStep(even, a.next(), b + k);
    storeBlock(result, {even.re + odd.re, even.im + odd.im});
}

}  // namespace

extern "C" {

// Runs four sections in cascade, one per lane. In each step lane k works on what lane k - 1
// produced one sample earlier, so the output is that of the cascade delayed by three samples. The
// 12 state floats (pipe, s1, s2) carry the samples in flight into the next call.
void neonBiquad1X4F32_DF2T(const float *in, float *out, const float *coeffs, float *state, int32_t count) {
    const BiquadCoefficients c(coeffs);
    v4f pipe = load(state);
    v4f s1 = load(state + 4);
    v4f s2 = load(state + 8);
    for (int32_t n = 0; n < count; ++n) {
        pipe[0] = in[n];
        const v4f y = biquadStep(c, pipe, s1, s2);
        out[n] = y[3];
        pipe = rotate(y);
    }
    store(state, pipe);
    store(state + 4, s1);
    store(state + 8, s2);
}

// Lanes 0 and 1 form one two-section cascade and lanes 2 and 3 another, both fed by the same
// input. Each output lags by one sample.
void neonBiquad2X2F32_DF2T(const float *in, float *out1, float *out2, const float *coeffs, float *state,
                           int32_t count) {
    const BiquadCoefficients c(coeffs);
    v4f pipe = load(state);
    v4f s1 = load(state + 4);
    v4f s2 = load(state + 8);
    for (int32_t n = 0; n < count; ++n) {
        const float x = in[n];
        pipe[0] = x;
        // Replaces the lane 1 output that the rotation moved here, which keeps the two cascades
        // apart.
        pipe[2] = x;
        const v4f y = biquadStep(c, pipe, s1, s2);
        out1[n] = y[1];
        out2[n] = y[3];
        pipe = rotate(y);
    }
    store(state, pipe);
    store(state + 4, s1);
    store(state + 8, s2);
}

// Two channels of two all-pass sections each. The numerator is the denominator reversed (b0 = a2,
// b1 = a1, b2 = 1), so a2 and a1 are enough. coeffs holds 16 words: a2, a1, then four integer
// bypass and four integer delay switches.
void neonAllpass2X2F32_DF2T(const float *in1, const float *in2, float *out1, float *out2, const void *coeffs,
                            float *state, int32_t count) {
    const float *words = static_cast<const float *>(coeffs);
    const v4f a2 = load(words);
    const v4f a1 = load(words + kLanes);
    int32_t bypass[kLanes];
    int32_t delay[kLanes];
    // The switches are integers stored among floats; memcpy takes their bits unchanged, with no
    // numeric conversion.
    std::memcpy(bypass, words + 2 * kLanes, sizeof(bypass));
    std::memcpy(delay, words + 3 * kLanes, sizeof(delay));
    v4f pipe = load(state);
    v4f s1 = load(state + 4);
    v4f s2 = load(state + 8);
    v4f previous = load(state + 12);
    for (int32_t n = 0; n < count; ++n) {
        pipe[0] = in1[n];
        pipe[2] = in2[n];
        const v4f x = pipe;
        v4f y = s1 + a2 * x;
        const v4f s2Start = x;
        const v4f s1Start = s2 + a1 * x;
        v4f shown;
        for (int lane = 0; lane < kLanes; ++lane) {
            // Zero is the value that passes the input through. The states below are computed from
            // this y, so they keep running in such a lane too.
            if (bypass[lane] == 0) y[lane] = x[lane];
            // The delay affects only what leaves in lanes 1 and 3; the next section is fed from y,
            // not from `shown`.
            shown[lane] = delay[lane] > 0 ? previous[lane] : y[lane];
        }
        s2 = s2Start - a2 * y;
        s1 = s1Start - a1 * y;
        out1[n] = shown[1];
        out2[n] = shown[3];
        pipe = rotate(y);
        previous = y;
    }
    store(state, pipe);
    store(state + 4, s1);
    store(state + 8, s2);
    store(state + 12, previous);
}

void neonAdaptAndComputeRefEstimate1(vcplx *estimate, const vcplx *ref, vcplx *taps, int32_t tapCount,
                                     const vcplx *error, float leak) {
    adaptAndEstimate(estimate, LinearCursor{ref}, taps, tapCount, error, leak);
}

void neonAdaptAndComputeRefEstimateCircular1(vcplx *estimate, const vcplx *current, const vcplx *ringStart,
                                             const vcplx *ringEnd, vcplx *taps, int32_t tapCount, const vcplx *error,
                                             float leak) {
    adaptAndEstimate(estimate, RingCursor{current, ringStart, ringEnd}, taps, tapCount, error, leak);
}

void neonV4cplxMAC32f(vcplx *result, const vcplx *a, const vcplx *b, int32_t count) {
    ComplexLanes acc{splat(0.0f), splat(0.0f)};
    for (int32_t k = 0; k < count; ++k) macStep(acc, a + k, b + k);
    storeBlock(result, acc);
}

void neonV4cplxMAC32f_optimized(vcplx *result, const vcplx *a, const vcplx *b, int32_t count) {
    macEvenOdd(result, LinearCursor{a}, b, count);
}

void neonV4cplxMACCircular32f_optimized(vcplx *result, const vcplx *current, const vcplx *ringStart,
                                        const vcplx *ringEnd, const vcplx *b, int32_t count) {
    macEvenOdd(result, RingCursor{current, ringStart, ringEnd}, b, count);
}
}

namespace voxdsp {
namespace {

// Two sets taken in one pass over the samples: each set's step waits on its
// own previous sample only, so the two chains of operations overlap. The
// second set runs on the first's output (one channel), or on its own
// samples (two channels side by side).
struct BiquadSet {
    BiquadCoefficients c;
    v4f pipe, s1, s2;
    float *state;
    BiquadSet(const float *coeffs, float *at)
        : c(coeffs), pipe(load(at)), s1(load(at + 4)), s2(load(at + 8)), state(at) {}
    float step(float x) {
        pipe[0] = x;
        const v4f y = biquadStep(c, pipe, s1, s2);
        pipe = rotate(y);
        return y[3];
    }
    // The members are working copies, so the caller's state stays old until this runs. The layout
    // matches neonBiquad1X4F32_DF2T, so a set may be run by either from one call to the next.
    void save() const {
        store(state, pipe);
        store(state + 4, s1);
        store(state + 8, s2);
    }
};

void twoSetsInCascade(const float *in, float *out, const float *coeffs, float *state, int32_t count) {
    BiquadSet a(coeffs, state), b(coeffs + 20, state + 12);
    for (int32_t n = 0; n < count; ++n) out[n] = b.step(a.step(in[n]));
    a.save();
    b.save();
}

void twoSetsSideBySide(const float *in0, float *out0, const float *coeffs0, float *state0, const float *in1,
                       float *out1, const float *coeffs1, float *state1, int32_t count) {
    BiquadSet a(coeffs0, state0), b(coeffs1, state1);
    for (int32_t n = 0; n < count; ++n) {
        const float y0 = a.step(in0[n]);
        const float y1 = b.step(in1[n]);
        out0[n] = y0;
        out1[n] = y1;
    }
    a.save();
    b.save();
}

}  // namespace

// Each set owns 20 coefficients and 12 state floats. Three sets run as a pair from in to out, then
// the last one in place on out with coeffs + 40 and state + 24. With no sets, out is not written.
void biquadSetCascade(const float *in, float *out, const float *coeffs, float *state, int32_t numSets,
                      int32_t count) {
    int32_t s = 0;
    for (; s + 2 <= numSets; s += 2) twoSetsInCascade(s == 0 ? in : out, out, coeffs + 20 * s, state + 12 * s, count);
    if (s < numSets) neonBiquad1X4F32_DF2T(s == 0 ? in : out, out, coeffs + 20 * s, state + 12 * s, count);
}

void biquadSetCascadePair(const float *in0, float *out0, const float *coeffs0, float *state0, const float *in1,
                          float *out1, const float *coeffs1, float *state1, int32_t numSets, int32_t count) {
    // Pairs of sets within each channel, then an odd last set of both
    // channels side by side.
    const int32_t paired = numSets - numSets % 2;
    // With two or more sets channel 0 is finished before channel 1 is read, so out0 must not
    // overlap in1.
    biquadSetCascade(in0, out0, coeffs0, state0, paired, count);
    biquadSetCascade(in1, out1, coeffs1, state1, paired, count);
    if (paired == numSets) return;
    // With one set, paired is 0 and the calls above wrote nothing, so the inputs are read
    // directly; otherwise the paired sets' results already stand in out0 and out1.
    twoSetsSideBySide(paired == 0 ? in0 : out0, out0, coeffs0 + 20 * paired, state0 + 12 * paired,
                      paired == 0 ? in1 : out1, out1, coeffs1 + 20 * paired, state1 + 12 * paired, count);
}

}  // namespace voxdsp
