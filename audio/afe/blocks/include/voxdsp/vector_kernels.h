// The nine vector kernels of the front end, exported under fixed C names.
//
// Every kernel works on four float lanes at a time. Each has a defined
// lane-by-lane result in a fixed order of operations (a multiply followed by
// an add, each rounded; never a fused multiply-add), which this portable
// build reproduces exactly. Nothing here allocates, logs or keeps state
// outside the buffers the caller passes.
//
// Layouts (all counts are signed 32-bit):
// - biquad coefficient block: 20 floats, a1, a2, b0, b1, b2 for lanes 0..3;
//   lane k holds section k of H(z) = (b0 + b1/z + b2/z²) / (1 + a1/z + a2/z²).
// - biquad state block: 12 floats, pipe, s1, s2 for lanes 0..3 (zero = rest).
// - allpass coefficient block: 16 words, a2[4], a1[4] (floats), bypass[4]
//   (int32: 0 passes the lane's input through) and delay[4] (int32: > 0
//   outputs the lane's previous result).
// - allpass state block: 16 floats, pipe, s1, s2, previous result.
// - complex blocks are vcplx: four real parts then four imaginary parts.
// Coefficient and state blocks, FIR buffers and block arrays are 16-byte
// aligned; sample streams need only float alignment.
#ifndef VOXDSP_VECTOR_KERNELS_H
#define VOXDSP_VECTOR_KERNELS_H

#include <cstdint>
#include <vector>

#include "voxdsp/frame.h"
#include "voxdsp_export.h"

extern "C" {

// Four biquad sections in cascade, pipelined across the lanes: the output is
// the cascade's result delayed by three samples (the delay lives in the
// state block, so it is continuous across calls). in may equal out.
VOXDSP_API void neonBiquad1X4F32_DF2T(const float *in, float *out, const float *coeffs, float *state,
                                      int32_t count);

// Two cascades of two sections (lanes 0→1 and 2→3) fed by the same input;
// out1 is lane 1, out2 lane 3, each one sample late.
VOXDSP_API void neonBiquad2X2F32_DF2T(const float *in, float *out1, float *out2, const float *coeffs,
                                      float *state, int32_t count);

// Two channels, each two second-order allpass sections (lanes 0→1, 2→3).
VOXDSP_API void neonAllpass2X2F32_DF2T(const float *in1, const float *in2, float *out1, float *out2,
                                       const void *coeffs, float *state, int32_t count);

// Correlation FIR: out[n] = Σ taps[k]·in[n + k]; tapCount and outCount are
// non-zero multiples of 4 and in holds outCount + tapCount samples.
VOXDSP_API void neonFIR32f(const float *in, float *out, const float *taps, int32_t tapCount, int32_t outCount);

// Leaky complex adaptive step fused with the new estimate: ref holds
// tapCount + 1 blocks, oldest first; tap k is updated from ref[k] and the
// error block, then applied to ref[k + 1].
VOXDSP_API void neonAdaptAndComputeRefEstimate1(voxdsp::vcplx *estimate, const voxdsp::vcplx *ref,
                                                voxdsp::vcplx *taps, int32_t tapCount, const voxdsp::vcplx *error,
                                                float leak);
// The same with the reference blocks in a ring [ringStart, ringEnd) read
// from `current` on.
VOXDSP_API void neonAdaptAndComputeRefEstimateCircular1(voxdsp::vcplx *estimate, const voxdsp::vcplx *current,
                                                        const voxdsp::vcplx *ringStart,
                                                        const voxdsp::vcplx *ringEnd, voxdsp::vcplx *taps,
                                                        int32_t tapCount, const voxdsp::vcplx *error, float leak);

// result = Σ a[k]·b[k] (complex, no conjugation), overwritten.
VOXDSP_API void neonV4cplxMAC32f(voxdsp::vcplx *result, const voxdsp::vcplx *a, const voxdsp::vcplx *b,
                                 int32_t count);
// The same sum with separate even and odd accumulators (count ≥ 2).
VOXDSP_API void neonV4cplxMAC32f_optimized(voxdsp::vcplx *result, const voxdsp::vcplx *a, const voxdsp::vcplx *b,
                                           int32_t count);
// The optimised sum whose first operand is a ring [ringStart, ringEnd).
VOXDSP_API void neonV4cplxMACCircular32f_optimized(voxdsp::vcplx *result, const voxdsp::vcplx *current,
                                                   const voxdsp::vcplx *ringStart, const voxdsp::vcplx *ringEnd,
                                                   const voxdsp::vcplx *b, int32_t count);
}

namespace voxdsp {

// A form of neonFIR32f for one width of the vector unit. Every form gives
// the same results bit for bit; neonFIR32f runs the widest this processor
// has.
using FirRun = void (*)(const float *in, float *out, const float *taps, int32_t tapCount, int32_t outCount);
struct FirForm {
    const char *name;
    FirRun run;
};
// The forms this processor can run, the portable one first, widest last.
VOXDSP_API std::vector<FirForm> firForms();

// numSets four-section sets in cascade, each with its 20 coefficients and
// 12 state floats after the last's: the results of neonBiquad1X4F32_DF2T
// run set after set over the samples (bit for bit), in passes that take
// several sets at once so that their chains of operations overlap. in may
// equal out.
VOXDSP_API void biquadSetCascade(const float *in, float *out, const float *coeffs, float *state, int32_t numSets,
                                 int32_t count);
// The same for two channels, each with its own samples, coefficients and
// state; an odd last set of the two runs side by side.
VOXDSP_API void biquadSetCascadePair(const float *in0, float *out0, const float *coeffs0, float *state0,
                                     const float *in1, float *out1, const float *coeffs1, float *state1,
                                     int32_t numSets, int32_t count);

}  // namespace voxdsp

#endif
