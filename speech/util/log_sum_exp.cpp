#include "ravix/util/log_sum_exp.h"

#include <cmath>

namespace ravix {

float logSumExp(const float* first, const float* last) {
  if (first == last) return 0.0f;
  const float* top = first;
  for (const float* p = first + 1; p != last; ++p) {
    if (*p > *top) top = p;
  }
  const float m = *top;
  // All -inf: every term is zero (and -inf - -inf would be NaN).
  if (std::isinf(m) && m < 0) return m;
  float sum = 0.0f;
  for (const float* p = first; p != last; ++p) {
    if (p != top) sum += std::exp(*p - m);
  }
  return m + std::log1p(sum);
}

namespace g2p {
const std::string kEpsilonSymbol = "<eps>";
const std::string kSentenceStartSymbol = "<s>";
const std::string kSentenceEndSymbol = "</s>";
const std::string kUnderscoreSymbol = "_";
}  // namespace g2p

}  // namespace ravix
