// The i-vector statistics record: two arrays and the count of frames they
// stand for. The same record holds the precision and linear terms of the
// decaying and partial accumulators, and the zeroth- and first-order sums
// of the sufficient online accumulator.
#pragma once

#include <type_traits>
#include <utility>

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/util/located_error.h"

namespace ravix {

template <typename A, typename B, typename N>
struct IVectorStatsTmpl {
  A first;
  B second;
  N nFramesAcc = N();

  IVectorStatsTmpl() = default;
  IVectorStatsTmpl(const A& first_, const B& second_, N nFramesAcc_)
      : first(first_), second(second_), nFramesAcc(nFramesAcc_) {
    if (std::is_floating_point<N>::value) RAVIX_ASSERT(nFramesAcc >= 0);
  }
};

// Precision term (R x R), linear term (R), decayed frame count.
using IVectorStats = IVectorStatsTmpl<kaldi::Matrix<float>, kaldi::Vector<float>, float>;

}  // namespace ravix
