// Shared enumerations and forward declarations of the matrix library.
#ifndef KALDI_MATRIX_MATRIX_COMMON_H_
#define KALDI_MATRIX_MATRIX_COMMON_H_

#include <cstdint>

#include "kaldi_export.h"

namespace kaldi {

using MatrixIndexT = int32_t;

enum MatrixTransposeType { kTrans, kNoTrans };
// What Resize keeps: zeros, nothing defined, or the overlapping values.
enum MatrixResizeType { kSetZero, kUndefined, kCopyData };
// Row stride: padded for aligned rows, or exactly the column count.
enum MatrixStrideType { kDefaultStride, kStrideEqualNumCols };
// How a symmetric matrix is taken from a full one.
enum SpCopyType { kTakeLower, kTakeUpper, kTakeMean };

template <typename Real> class VectorBase;
template <typename Real> class Vector;
template <typename Real> class SubVector;
template <typename Real> class MatrixBase;
template <typename Real> class Matrix;
template <typename Real> class SubMatrix;
template <typename Real> class PackedMatrix;
template <typename Real> class SpMatrix;
template <typename Real> class TpMatrix;

}  // namespace kaldi

#endif  // KALDI_MATRIX_MATRIX_COMMON_H_
