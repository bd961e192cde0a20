/*
 * Normalises a token in two optional steps: lower-casing, then cutting each character down to the
 * first code point of its decomposition. Lower-casing comes first and decodes leniently, so
 * malformed bytes have become "?" before the strict split; without it they reach the split as they
 * are. With neither step asked for, the token is returned byte for byte.
 */
#include "ravix/fstext/token_normalizer.h"

#include <unicode/uchar.h>

#include <stdexcept>

#include "ravix/fstext/unicode_normalization.h"
#include "ravix/util/utf8_symbols.h"

namespace ravix {

namespace {

constexpr char32_t kReplacement = U'?';
constexpr char32_t kUnicodeEnd = 0x110000;
// The largest value that the four-byte form can carry, 3 + 6 + 6 + 6 = 21 bits. It lies above the
// end of Unicode, and a lead byte such as 0xF7 can produce values in between.
constexpr char32_t kEncodable = 0x1FFFFF;

bool isContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// One code point at `at`, advancing it; malformed sequences give "?", the
// position left after the bytes taken.
char32_t decodeLeniently(const std::string& text, size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  size_t continuations;
  char32_t value;
  if (lead >= 0xC0 && lead <= 0xDF) {
    continuations = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    continuations = 3;
    value = lead & 0x07;
  } else {
    return kReplacement;  // a continuation byte in lead position, or 0xF8..0xFF
  }
  for (size_t i = 0; i < continuations; ++i) {
    // The byte that breaks the sequence is not consumed and is decoded next on its own, so 0xC3
    // followed by "(" gives "?" and then "(".
    if (at >= text.size() || !isContinuation(static_cast<unsigned char>(text[at]))) return kReplacement;
    value = (value << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  }
  return value;
}

void appendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= kEncodable) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(kReplacement);
  }
}

std::string lowerCased(const std::string& token) {
  std::string result;
  // A NUL ends the token, and whatever follows it is dropped.
  for (size_t at = 0; at < token.size() && token[at] != '\0';) {
    char32_t c = decodeLeniently(token, at);
    // u_tolower maps one code point to one code point, so the length in characters never changes.
    // Values beyond Unicode skip it and are written back as decoded.
    if (c < kUnicodeEnd) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    appendUtf8(c, result);
  }
  return result;
}

}  // namespace

// Only kNfkd selects compatibility decomposition, mode 1. For kNone the mode is set but not used,
// as normalize returns before decomposing.
TokenNormalizer::TokenNormalizer(bool removeCasing, int form)
    : removeCasing_(removeCasing), form_(form), decomposition_(form == kNfkd ? 1 : 0) {
  if (form < kNfd || form > kNone) throw std::invalid_argument("unknown diacritics removal form: " + std::to_string(form));
}

std::string TokenNormalizer::normalize(const std::string& token) const {
  std::string result = removeCasing_ ? lowerCased(token) : token;
  if (form_ == kNone) return result;
  std::string output;
  // Each character is decomposed alone: U+00E9 becomes "e" and U+0301, and "e" is kept. A
  // combining mark that is a separate character in the token is the first code point of its own
  // decomposition and therefore survives.
  for (const std::string& character : splitUtf8Symbols(result, "")) {
    size_t at = 0;
    std::u32string points(1, decodeLeniently(character, at));
    DecomposeCodePoints(points, decomposition_);
    // Only the base survives: the first character of the decomposition.
    if (!points.empty()) appendUtf8(points.front(), output);
  }
  return output;
}

}  // namespace ravix
