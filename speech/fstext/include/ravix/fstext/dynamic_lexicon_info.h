// A word-alignment lexicon of the words known only at run time (OOV words,
// custom pronunciations) in front of the static model's lexicon: the word
// aligner sees one lexicon holding both.
#pragma once

#include <cstdint>
#include <vector>

#include "kaldi/lat/word-align-lattice-lexicon.h"
#include "ravix_export.h"

namespace kaldi {

class RAVIX_API DynamicWordAlignLatticeLexiconInfo : public WordAlignLatticeLexiconInfo {
 public:
  // `base` is not owned and must outlive this lexicon.
  DynamicWordAlignLatticeLexiconInfo(const std::vector<std::vector<int32_t>>& entries,
                                     const WordAlignLatticeLexiconInfo* base);

  // The base's answer when positive, else this lexicon's own.
  bool IsValidEntry(const std::vector<int32_t>& entry) const override;
  bool IsViablePartialEntry(const std::vector<int32_t>& partial) const override;
  bool LookupWordAndPhones(const std::vector<int32_t>& word_and_phones, int32_t* output_word) const override;
  // The union of both ranges when both lexicons know the word.
  bool NumPhonesRange(int32_t word, int32_t* min_phones, int32_t* max_phones) const override;
  // Equivalence classes over both lexicons' words.
  int32_t EquivalenceClassOf(int32_t word) const override;

 private:
  const WordAlignLatticeLexiconInfo* base_;
};

}  // namespace kaldi
