/*
 * Builds lookup tables from lexicon entries of the form (word, output word, phones...) and answers
 * the aligner's queries from them. The constructor checks each entry, then fills a map from word
 * and phones to output word, a set of prefixes, and the phone-count range of each word; words
 * whose output differs are then grouped into equivalence classes. The aligner uses the prefixes to
 * drop hopeless branches early, the exact map to put out an entry, and the classes to compare
 * words before and after alignment.
 */
#include <algorithm>
#include <string>

#include "kaldi/base/kaldi-error.h"
#include "kaldi/lat/word-align-lattice-lexicon.h"

namespace kaldi {
namespace {

std::string EntryText(const std::vector<int32_t> &entry) {
  std::string text;
  for (int32_t v : entry) text += (text.empty() ? "" : " ") + std::to_string(v);
  return text;
}

// Word 0 passes, as the aligner looks up entries without a word under 0; an entry may also have no
// phones.
void CheckEntry(const std::vector<int32_t> &entry) {
  if (entry.size() < 2) KALDI_ERR << "Lexicon entry has fewer than two numbers: " << EntryText(entry);
  if (entry[0] < 0 || entry[1] < 0) KALDI_ERR << "Lexicon entry has a negative word: " << EntryText(entry);
  for (size_t i = 2; i < entry.size(); ++i)
    if (entry[i] < 1) KALDI_ERR << "Lexicon entry has an invalid phone: " << EntryText(entry);
}

}  // namespace

WordAlignLatticeLexiconInfo::WordAlignLatticeLexiconInfo(const std::vector<std::vector<int32_t>> &lexicon) {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (const std::vector<int32_t> &entry : lexicon) {
    CheckEntry(entry);
    const int32_t word = entry[0], output = entry[1];
    std::vector<int32_t> key(1, word);
    key.insert(key.end(), entry.begin() + 2, entry.end());
    const auto inserted = lexicon_map_.emplace(key, output);
    // An exact repeat of an entry is harmless; only a different output for the same key is an
    // error.
    if (!inserted.second && inserted.first->second != output)
      KALDI_ERR << "Lexicon gives two output words for one word and pronunciation: " << EntryText(entry);
    std::vector<int32_t> any = key;
    any[0] = kAnyWord;
    // Entry (7, 8, 3, 5) has key (7, 3, 5), so (7), (7, 3) and (7, 3, 5) become viable, and the
    // same three with kAnyWord in front, for phones read before their word.
    for (size_t n = 1; n <= key.size(); ++n) {
      viable_prefixes_.emplace(key.begin(), key.begin() + n);
      viable_prefixes_.emplace(any.begin(), any.begin() + n);
    }
    const int32_t phones = static_cast<int32_t>(entry.size() - 2);
    // The first pronunciation sets both ends and later ones widen them: counts 2 then 4 give (2,
    // 4).
    const auto range = num_phones_.emplace(word, std::make_pair(phones, phones));
    range.first->second.first = std::min(range.first->second.first, phones);
    range.first->second.second = std::max(range.first->second.second, phones);
    if (word != output) pairs.emplace_back(word, output);
  }
  RebuildEquivalenceMap(std::move(pairs));
}

WordAlignLatticeLexiconInfo::~WordAlignLatticeLexiconInfo() = default;

bool WordAlignLatticeLexiconInfo::IsValidEntry(const std::vector<int32_t> &entry) const {
  if (entry.size() < 2) return false;
  std::vector<int32_t> key(1, entry[0]);
  key.insert(key.end(), entry.begin() + 2, entry.end());
  int32_t output = 0;
  return LookupWordAndPhones(key, &output) && output == entry[1];
}

int32_t WordAlignLatticeLexiconInfo::EquivalenceClassOf(int32_t word) const {
  const auto it = equivalence_map_.find(word);
  return it == equivalence_map_.end() ? word : it->second;
}

bool WordAlignLatticeLexiconInfo::IsViablePartialEntry(const std::vector<int32_t> &partial) const {
  return viable_prefixes_.count(partial) != 0;
}

// On a miss, output_word is left untouched.
bool WordAlignLatticeLexiconInfo::LookupWordAndPhones(const std::vector<int32_t> &word_and_phones,
                                                      int32_t *output_word) const {
  const auto it = lexicon_map_.find(word_and_phones);
  if (it == lexicon_map_.end()) return false;
  *output_word = it->second;
  return true;
}

bool WordAlignLatticeLexiconInfo::NumPhonesRange(int32_t word, int32_t *min_phones, int32_t *max_phones) const {
  const auto it = num_phones_.find(word);
  if (it == num_phones_.end()) return false;
  *min_phones = it->second.first;
  *max_phones = it->second.second;
  return true;
}

// Each pair is (class, member); words that are their own class do not appear.
std::vector<std::pair<int32_t, int32_t>> WordAlignLatticeLexiconInfo::EquivalencePairs() const {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (const auto &entry : equivalence_map_) pairs.emplace_back(entry.second, entry.first);
  return pairs;
}

void WordAlignLatticeLexiconInfo::RebuildEquivalenceMap(std::vector<std::pair<int32_t, int32_t>> pairs) {
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  equivalence_map_.clear();
  // In sorted order, (4, 7) maps 7 to 4, and (7, 9) then finds 7 in class 4 and maps 9 to 4 too.
  for (const auto &pair : pairs) {
    if (pair.first == pair.second) continue;
    const auto known = equivalence_map_.find(pair.first);
    const int32_t cls = known == equivalence_map_.end() ? pair.first : known->second;
    // With (4, 7) and (7, 4), the second pair would map 4 to itself, so it is skipped.
    if (cls != pair.second) equivalence_map_[pair.second] = cls;
  }
}

}  // namespace kaldi
