// Internal: each entry point of the transforms is also built for the wider
// vector units (see PORT_VECTOR_CLONES), with the loops it calls inlined
// into it.
#ifndef KALDI_MATRIX_FFT_CLONES_H_
#define KALDI_MATRIX_FFT_CLONES_H_

#include "port/port_vector_clones.h"

#define KALDI_FFT_CLONES PORT_VECTOR_CLONES

// A loop inlined into each build of the entry point that calls it.
#if defined(__GNUC__) || defined(__clang__)
#define KALDI_FFT_INLINE inline __attribute__((always_inline))
#else
#define KALDI_FFT_INLINE inline
#endif

#endif  // KALDI_MATRIX_FFT_CLONES_H_
