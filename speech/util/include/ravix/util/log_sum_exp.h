// Small numeric pieces shared by the acoustic scorers and keyword spotters,
// and the special symbols of grapheme-to-phoneme decoding.
#pragma once

#include <string>

#include "ravix_export.h"

namespace ravix {

// log(sum(exp(x))) over [first, last), stable; 0 for an empty range.
RAVIX_API float logSumExp(const float* first, const float* last);

namespace g2p {
RAVIX_API extern const std::string kEpsilonSymbol;        // "<eps>"
RAVIX_API extern const std::string kSentenceStartSymbol;  // "<s>"
RAVIX_API extern const std::string kSentenceEndSymbol;    // "</s>"
RAVIX_API extern const std::string kUnderscoreSymbol;     // "_"
}  // namespace g2p

}  // namespace ravix
