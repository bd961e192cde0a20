/*
 * Rounds a positive integer up to a power of two by bit smearing: 5 gives 8.
 */
#include "kaldi/base/kaldi-math.h"

#include "kaldi/base/kaldi-error.h"

namespace kaldi {

int32_t RoundUpToNearestPowerOfTwo(int32_t n) {
  KALDI_ASSERT(n > 0);
  // Without the decrement an exact power would double, 8 becoming 16.
  n--;
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return n + 1;
}

}  // namespace kaldi
