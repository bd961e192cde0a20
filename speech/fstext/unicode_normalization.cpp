/*
 * Brings UTF-32 strings into decomposed or composed Unicode form in place. Mappings, combining
 * classes and pair compositions come from ICU, while Hangul arithmetic, mark ordering and the
 * composing pass are done here. Composition does not sort marks, so it needs input whose marks are
 * already in class order, as the decomposing call leaves them.
 */
#include "ravix/fstext/unicode_normalization.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace ravix {

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
// Hangul syllables are composed and decomposed by arithmetic.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount, kSCount = kLCount * kNCount;

bool isSyllable(char32_t c) { return c >= kSBase && c < kSBase + kSCount; }
bool isLeading(char32_t c) { return c >= kLBase && c < kLBase + kLCount; }
bool isVowel(char32_t c) { return c >= kVBase && c < kVBase + kVCount; }
// kTBase itself stands for no trailing consonant, so it is excluded.
bool isTrailing(char32_t c) { return c > kTBase && c < kTBase + kTCount; }

// Values past the Unicode range get class 0 and so act as starters, which orderMarks never moves.
int combiningClass(char32_t c) { return c > kMaxCodePoint ? 0 : u_getCombiningClass(static_cast<UChar32>(c)); }

const icu::Normalizer2& instance(int mode) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer =
      mode == 0 ? icu::Normalizer2::getNFDInstance(status) : icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status) || !normalizer) throw std::runtime_error(std::string("ICU normalizer data: ") + u_errorName(status));
  return *normalizer;
}

const icu::Normalizer2& composer() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !normalizer) throw std::runtime_error(std::string("ICU normalizer data: ") + u_errorName(status));
  return *normalizer;
}

// Appends the full decomposition of `c` and says whether it had one.
bool appendDecomposition(const icu::Normalizer2& normalizer, char32_t c, std::u32string& out) {
  // U+D55C has index 10588: 10588 / 588 = 18 gives U+1112, the remainder 4 / 28 = 0 gives U+1161,
  // and 10588 % 28 = 4 gives U+11AB.
  if (isSyllable(c)) {
    const char32_t index = c - kSBase;
    out.push_back(kLBase + index / kNCount);
    out.push_back(kVBase + (index % kNCount) / kTCount);
    if (index % kTCount != 0) out.push_back(kTBase + index % kTCount);
    return true;
  }
  icu::UnicodeString mapping;
  if (c > kMaxCodePoint || !normalizer.getDecomposition(static_cast<UChar32>(c), mapping)) {
    out.push_back(c);
    return false;
  }
  // The mapping is UTF-16, so the index moves by whole code points to keep surrogate pairs
  // together.
  for (int32_t i = 0; i < mapping.length(); i = mapping.moveIndex32(i, 1)) out.push_back(mapping.char32At(i));
  return true;
}

// Each mark moves back past earlier marks of a greater class; equal
// classes keep their order, starters stop it.
void orderMarks(std::u32string& s) {
  for (size_t i = 1; i < s.size(); ++i) {
    const int cls = combiningClass(s[i]);
    if (cls == 0) continue;
    size_t j = i;
    while (j > 0 && combiningClass(s[j - 1]) > cls) {
      std::swap(s[j - 1], s[j]);
      --j;
    }
  }
}

}  // namespace

void DecomposeCodePoints(std::u32string& s, int mode) {
  if (mode != 0 && mode != 1) throw std::invalid_argument("decomposition mode must be 0 or 1: " + std::to_string(mode));
  const icu::Normalizer2& normalizer = instance(mode);
  std::u32string decomposed;
  decomposed.reserve(s.size());
  bool changed = false;
  // The call stands left of || so that it runs for each code point; the other way round, nothing
  // would be appended after the first change.
  for (const char32_t c : s) changed = appendDecomposition(normalizer, c, decomposed) || changed;
  if (changed) s.swap(decomposed);
  // Marks out of order need ordering even when nothing decomposed.
  orderMarks(s);
}

void ComposeCodePoints(std::u32string& s) {
  const icu::Normalizer2& normalizer = composer();
  size_t write = 0, read = 0;
  const size_t size = s.size();
  // Writing in place is safe for unread input because each turn reads at least as many code points
  // as it writes.
  while (read < size) {
    char32_t starter = s[read++];
    if (isLeading(starter) && read < size && isVowel(s[read])) {
      starter = kSBase + ((starter - kLBase) * kVCount + (s[read++] - kVBase)) * kTCount;
      if (read < size && isTrailing(s[read])) starter += s[read++] - kTBase;
    } else if (isSyllable(starter) && (starter - kSBase) % kTCount == 0 && read < size && isTrailing(s[read])) {
      starter += s[read++] - kTBase;
    }
    const size_t starterAt = write;
    s[write++] = starter;
    // Starting at -1 lets a class 0 code point directly after the starter compose with it. Once a
    // mark is kept, only a mark of a higher class can still reach the starter; an equal or lower
    // one is blocked.
    int lastClass = -1;
    while (read < size) {
      const char32_t next = s[read];
      const int cls = combiningClass(next);
      const UChar32 composite = s[starterAt] > kMaxCodePoint || next > kMaxCodePoint
                                    ? U_SENTINEL
                                    : normalizer.composePair(static_cast<UChar32>(s[starterAt]), static_cast<UChar32>(next));
      if (lastClass < cls && composite >= 0) {
        s[starterAt] = static_cast<char32_t>(composite);
        ++read;
        continue;
      }
      // A starter that did not compose stays unread and begins the next turn of the outer loop.
      if (cls == 0) break;
      s[write++] = next;
      lastClass = cls;
      ++read;
    }
  }
  s.resize(write);
}

}  // namespace ravix
