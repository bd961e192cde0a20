// Cuts UTF-8 text into code-point symbols, for grapheme-to-phoneme letter
// sequences and for splitting names.
#pragma once

#include <string>
#include <vector>

#include "ravix_export.h"

namespace ravix {

// Without a separator, one element per code point. With one, the code points
// are gathered into groups the separator symbol ends (the result always
// starts with one group, so "" gives [""] and " ab" gives ["", "ab"]).
// Code point 0 is skipped. Decoding is strict; utfcpp's exceptions
// propagate: utf8::not_enough_room for a sequence the text cuts short,
// utf8::invalid_utf8 for a bad lead or continuation byte or an overlong form,
// utf8::invalid_code_point for surrogates and values above 0x10FFFF.
RAVIX_API std::vector<std::string> splitUtf8Symbols(const std::string& text, const std::string& separator);

}  // namespace ravix
