// Internal: the transforms' loops are plain C++ the compiler vectorises; on
// x86-64 each entry point is also built for the wider vector units (and
// their fused multiply-add), the one this machine has picked when the
// library loads, with the loops it calls inlined into it. Not under the
// sanitizers: the picking runs while the library is being relocated,
// before their run-time is ready (the tests there run the portable loops).
#ifndef KALDI_MATRIX_FFT_CLONES_H_
#define KALDI_MATRIX_FFT_CLONES_H_

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define KALDI_FFT_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KALDI_FFT_SANITIZED 1
#endif

#if defined(__x86_64__) && !defined(__AVX2__) && !defined(KALDI_FFT_SANITIZED) && \
    (defined(__GNUC__) || defined(__clang__))
#define KALDI_FFT_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define KALDI_FFT_CLONES
#endif

// A loop inlined into each build of the entry point that calls it.
#if defined(__GNUC__) || defined(__clang__)
#define KALDI_FFT_INLINE inline __attribute__((always_inline))
#else
#define KALDI_FFT_INLINE inline
#endif

#endif  // KALDI_MATRIX_FFT_CLONES_H_
