/*
 * Joins a lexicon of run-time entries with a static one reached through a pointer. The base class
 * indexes the run-time entries, and the constructor then rebuilds this object's equivalence map
 * over both lexicons. Entry checks and lookups try the static lexicon first and this object's own
 * tables second, while equivalence classes come from the rebuilt map alone. The static lexicon
 * must be non-null and stay alive while these methods are called.
 */
#include "ravix/fstext/dynamic_lexicon_info.h"

#include <algorithm>
#include <utility>

namespace kaldi {

namespace {

// The (class, word) pairs of another lexicon's equivalence map.
struct EquivalenceAccess : WordAlignLatticeLexiconInfo {
  static std::vector<std::pair<int32_t, int32_t>> pairsOf(const WordAlignLatticeLexiconInfo& lexicon) {
    // Naming the member through the derived struct meets the access rule for protected members,
    // yet the pointer has the base class's type, so it applies to a lexicon that is not an
    // EquivalenceAccess.
    return (lexicon.*(&EquivalenceAccess::EquivalencePairs))();
  }
};

}  // namespace

DynamicWordAlignLatticeLexiconInfo::DynamicWordAlignLatticeLexiconInfo(
    const std::vector<std::vector<int32_t>>& entries, const WordAlignLatticeLexiconInfo* base)
    : WordAlignLatticeLexiconInfo(entries), base_(base) {
  // A run-time word may join a class of the static lexicon: the classes are
  // rebuilt over the pairs of both, by Kaldi's own rule.
  std::vector<std::pair<int32_t, int32_t>> pairs = EquivalenceAccess::pairsOf(*base_);
  const auto own = EquivalencePairs();
  pairs.insert(pairs.end(), own.begin(), own.end());
  RebuildEquivalenceMap(std::move(pairs));
}

bool DynamicWordAlignLatticeLexiconInfo::IsValidEntry(const std::vector<int32_t>& entry) const {
  // The qualified call reaches the base class's own version; an unqualified one would dispatch
  // back here and recurse.
  return base_->IsValidEntry(entry) || WordAlignLatticeLexiconInfo::IsValidEntry(entry);
}

bool DynamicWordAlignLatticeLexiconInfo::IsViablePartialEntry(const std::vector<int32_t>& partial) const {
  return base_->IsViablePartialEntry(partial) || WordAlignLatticeLexiconInfo::IsViablePartialEntry(partial);
}

bool DynamicWordAlignLatticeLexiconInfo::LookupWordAndPhones(const std::vector<int32_t>& word_and_phones,
                                                             int32_t* output_word) const {
  // When both lexicons know the sequence, the static one's word wins, as the second lookup is then
  // skipped.
  return base_->LookupWordAndPhones(word_and_phones, output_word) ||
         WordAlignLatticeLexiconInfo::LookupWordAndPhones(word_and_phones, output_word);
}

bool DynamicWordAlignLatticeLexiconInfo::NumPhonesRange(int32_t word, int32_t* min_phones, int32_t* max_phones) const {
  int32_t baseMin = 0, baseMax = 0, ownMin = 0, ownMax = 0;
  const bool inBase = base_->NumPhonesRange(word, &baseMin, &baseMax);
  const bool inOwn = WordAlignLatticeLexiconInfo::NumPhonesRange(word, &ownMin, &ownMax);
  if (!inBase && !inOwn) return false;
  // A word in both lexicons gets the union of the ranges: 2 to 4 and 1 to 3 give 1 to 4. When
  // neither has the word, the outputs stay untouched.
  if (inBase && inOwn) {
    *min_phones = std::min(baseMin, ownMin);
    *max_phones = std::max(baseMax, ownMax);
  } else {
    *min_phones = inBase ? baseMin : ownMin;
    *max_phones = inBase ? baseMax : ownMax;
  }
  return true;
}

int32_t DynamicWordAlignLatticeLexiconInfo::EquivalenceClassOf(int32_t word) const {
  return WordAlignLatticeLexiconInfo::EquivalenceClassOf(word);
}

}  // namespace kaldi
