// Unicode normalization forms over code-point strings, with the character
// data of the system's ICU. Forms: NFD is DecomposeCodePoints(s, 0); NFKD is
// DecomposeCodePoints(s, 1); NFC and NFKC follow either with
// ComposeCodePoints(s). Values above 0x10FFFF pass through unchanged and
// count as starters.
#pragma once

#include <string>

#include "ravix_export.h"

namespace ravix {

// Full canonical (mode 0) or compatibility (mode 1) decomposition, then the
// canonical ordering of combining marks. Any other mode throws
// std::invalid_argument.
RAVIX_API void DecomposeCodePoints(std::u32string& s, int mode);

// Canonical composition of a decomposed string.
RAVIX_API void ComposeCodePoints(std::u32string& s);

}  // namespace ravix
