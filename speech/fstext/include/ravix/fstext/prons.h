// Pronunciations of words: the shared list type, the provider interface,
// the run-time extensible dictionary read from text, and the word-alignment
// lexicons built from it.
#pragma once

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <boost/unordered_map.hpp>
#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "ravix_export.h"

namespace fst {
class SymbolTable;
}

namespace kaldi {
class WordAlignLatticeLexiconInfo;
class DynamicWordAlignLatticeLexiconInfo;
}  // namespace kaldi

namespace ravix {
class Id2phone;
class RuntimeSymbolTable;
}  // namespace ravix

namespace srgs {

class LabelProvider;
class TokenChecker;

// Phones in order: (symbol text with its suffix, label).
using Pronunciation = std::vector<std::pair<std::string, int32_t>>;

class RAVIX_API PronProvider {
 public:
  virtual ~PronProvider();
  virtual std::vector<Pronunciation> getPronunciations(const std::string& word) = 0;
  // The token's pronunciations as texts of phones separated by single
  // blanks; by default those of getPronunciations.
  virtual std::vector<std::string> provide(const std::string& token);
};

class RAVIX_API StoredPronSource {
 public:
  virtual ~StoredPronSource();
  virtual bool getPronunciations(const std::string& word, std::vector<Pronunciation>& out) const = 0;
};

class RAVIX_API PronsDict : public StoredPronSource {
 public:
  // A further source: appends the word's pronunciations to the list.
  using Source = boost::function<bool(const std::string& word, std::vector<Pronunciation>& out)>;
  using Lexicon = std::vector<std::vector<int32_t>>;
  using LabelledPronunciations = std::vector<std::pair<int32_t, std::vector<Pronunciation>>>;

  PronsDict();
  // Lines of a word and its phones; each phone token gets `phoneSuffix`
  // and must be a token the checker knows (std::runtime_error naming the
  // first that is not). Identical pronunciations of a word are kept once.
  PronsDict(std::istream& in, const boost::shared_ptr<LabelProvider>& labels,
            const boost::shared_ptr<TokenChecker>& checker, const std::string& phoneSuffix);
  ~PronsDict() override;

  // The word's pronunciations, sorted. A word without any is asked of the
  // further sources in order; what they give is kept for later calls. False
  // (and `out` untouched) when the word is unknown and no source knows it.
  bool getPronunciations(const std::string& word, std::vector<Pronunciation>& out) const override;
  // Appends, then keeps each distinct pronunciation of the word once.
  void addPronunciations(const std::string& word, const std::vector<Pronunciation>& prons);
  void removeDuplicates();
  // Consulted, in the order added, for words the dictionary lacks.
  void addSource(Source source);

  // One entry (word, word, phone labels...) per pronunciation.
  static void insertPhoneLabelsIntoLexicon(Lexicon& lexicon, int32_t wordLabel, const std::vector<Pronunciation>& prons);
  static void insertPhoneLabelsIntoLexiconEntry(std::vector<int32_t>& entry, const Pronunciation& pron);

  // The dictionary's words under their keys in `words` (words it lacks are
  // left out; `epsilonWords` align as word 0), and every phone alone as no
  // word.
  boost::shared_ptr<const kaldi::WordAlignLatticeLexiconInfo> buildLexiconInfo(
      const fst::SymbolTable& words, const ravix::Id2phone& phones, const std::vector<std::string>& epsilonWords) const;
  // Lexicons of the given words in front of `base`, which must outlive them.
  static boost::shared_ptr<const kaldi::DynamicWordAlignLatticeLexiconInfo> addCustomPronsToLexicon(
      const kaldi::WordAlignLatticeLexiconInfo& base, const LabelledPronunciations& custom);
  // The same, covering the runtime table's OOV words too: complete OOV
  // tokens with this dictionary's pronunciations (an empty one when it has
  // none), partial ones with an empty pronunciation.
  boost::shared_ptr<const kaldi::DynamicWordAlignLatticeLexiconInfo> updateLexiconInfo(
      const kaldi::WordAlignLatticeLexiconInfo& base, const ravix::RuntimeSymbolTable& table,
      const LabelledPronunciations& custom) const;

 private:
  static void sortUnique(std::vector<Pronunciation>& prons);

  mutable boost::unordered_map<std::string, std::vector<Pronunciation>> dict_;
  std::vector<Source> sources_;
  mutable boost::shared_mutex mutex_;
};

}  // namespace srgs

namespace ravix {

// Letters, digits and "-._~" kept, every other byte as %XX (upper case); a
// leading "._" encoded; results longer than 32 characters become "0x" and
// the MD5 of the text.
RAVIX_API std::string toFileSafeName(const std::string& text);
// "oov/" + name + ".fst".
RAVIX_API std::string oovFstPath(const std::string& name);
RAVIX_API std::string oovFstPathOfWord(const std::string& word);
// name + ".custom_prons.txt".
RAVIX_API std::string customPronsFileName(const std::string& name);
// Under "oov/" or "custom_prons/".
RAVIX_API bool isPronunciationArtifactPath(const std::string& path);
// "prefix:name" (or "name") of "prefix:oov/name.fst" and
// "prefix:custom_prons/name_..."; none for any other path or an empty name.
RAVIX_API boost::optional<std::string> wordKeyOfArtifactPath(const std::string& path);

}  // namespace ravix
