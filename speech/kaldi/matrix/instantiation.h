// Internal: the attribute explicit instantiations of exported class
// templates carry. Clang takes the visibility of an explicit instantiation
// from the instantiation itself; GCC takes it from the template and warns
// when it is repeated on a type already instantiated.
#ifndef KALDI_MATRIX_INSTANTIATION_H_
#define KALDI_MATRIX_INSTANTIATION_H_

#include "kaldi_export.h"

#if defined(__clang__)
#define KALDI_INSTANTIATION KALDI_API
#else
#define KALDI_INSTANTIATION
#endif

#endif  // KALDI_MATRIX_INSTANTIATION_H_
