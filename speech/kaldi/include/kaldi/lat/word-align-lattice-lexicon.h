// Word alignment of compact lattices against a lexicon.
//
// A lexicon entry is (word as it appears in the lattice, word to output,
// phones...). The aligner rewrites a compact lattice so that each arc
// carries exactly one lexicon entry: its label is the entry's output word
// (0 for entries that align as no word, e.g. silence) and its string holds
// the transition ids of the entry's phones. Phone boundaries come from the
// transition model: a phone ends with the transition into its HMM's final
// state (with `reorder`, also the self-loops that follow that transition).
//
// The lexicon queries are virtual so that a lexicon built at run time can
// stand in front of a static one and answer them for the aligner.
#ifndef KALDI_LAT_WORD_ALIGN_LATTICE_LEXICON_H_
#define KALDI_LAT_WORD_ALIGN_LATTICE_LEXICON_H_

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kaldi/hmm/transition-model.h"
#include "kaldi/lat/kaldi-lattice.h"

namespace kaldi {

class KALDI_API WordAlignLatticeLexiconInfo {
 public:
  // The word of a partial entry whose lattice word is not known yet: such
  // a partial entry is viable when its phones start an entry of any word.
  static constexpr int32_t kAnyWord = -1;

  // `lexicon`: entries (lattice word, output word, phones...). Fails on an
  // entry of fewer than two numbers, a negative word, a phone below 1, or
  // two entries that give one lattice word and phone sequence different
  // output words.
  explicit WordAlignLatticeLexiconInfo(const std::vector<std::vector<int32_t>> &lexicon);

  // The queries, in this order (derived lexicons override them):
  // `entry` (lattice word, output word, phones...) is in the lexicon.
  virtual bool IsValidEntry(const std::vector<int32_t> &entry) const;
  // The word standing for every word equivalent to `word` (a lattice word
  // and its output words are equivalent); the word itself when alone.
  virtual int32_t EquivalenceClassOf(int32_t word) const;
  // `partial` (lattice word or kAnyWord, phones...) is the start, or the
  // whole, of some entry.
  virtual bool IsViablePartialEntry(const std::vector<int32_t> &partial) const;
  // `word_and_phones` (lattice word, phones...) is an entry: sets the
  // output word.
  virtual bool LookupWordAndPhones(const std::vector<int32_t> &word_and_phones, int32_t *output_word) const;
  // The fewest and most phones of the entries of lattice word `word`;
  // false when no entry has that word.
  virtual bool NumPhonesRange(int32_t word, int32_t *min_phones, int32_t *max_phones) const;
  virtual ~WordAlignLatticeLexiconInfo();

 protected:
  // (class, word) pairs of the equivalence map, word != class.
  std::vector<std::pair<int32_t, int32_t>> EquivalencePairs() const;
  // Replaces the equivalence map from (class, word) pairs: sorted and made
  // unique, then each word maps to the class of its class member as known
  // from the pairs entered before it.
  void RebuildEquivalenceMap(std::vector<std::pair<int32_t, int32_t>> pairs);

  // (lattice word, phones...) -> output word.
  std::map<std::vector<int32_t>, int32_t> lexicon_map_;
  // Every prefix (lattice word or kAnyWord, first phones...) of an entry.
  std::set<std::vector<int32_t>> viable_prefixes_;
  // Lattice word -> (fewest, most) phones.
  std::unordered_map<int32_t, std::pair<int32_t, int32_t>> num_phones_;
  // Word -> its equivalence class (words mapping to themselves left out).
  std::unordered_map<int32_t, int32_t> equivalence_map_;
};

struct WordAlignLatticeLexiconOpts {
  // Label of the arc that takes the transition ids left over at the end of
  // a lattice that stops inside a word (see allow_partial_word).
  int32_t partial_word_label = 0;
  // The lattice's self-loops come after the forward transition of their
  // HMM state, so a phone ends only after the self-loops that follow its
  // final transition.
  bool reorder = true;
  // Checks the result: its best path must have the input's best-path
  // cost, transition ids and words (compared by equivalence class). A
  // mismatch draws a warning and makes the result false; the aligned
  // lattice is kept.
  bool test = false;
  // When positive, the output may have at most this many times the
  // input's states.
  float max_expand = -1.0f;
  // When positive, the output may have at most this many states.
  int32_t max_states = -1;
  // The skipped phone is a blank between words: blank frames that come
  // while no word is under way become arcs of their own with label 0
  // instead of joining the next word's arc.
  bool has_blank_phone = false;
  // A lattice that ends inside a word (a partial result) keeps that word's
  // transition ids on an arc labelled partial_word_label; otherwise such a
  // path is dropped.
  bool allow_partial_word = true;
};

// Word-aligns `lat` into `lat_out` (replaced). Transitions of phone
// `skip_phone` (none when -1) never count as phones of a word; their ids
// stay on the arc under way. With `check_determinism`, a state with two
// arcs of one word draws a warning and alignment goes on. Paths that match
// no lexicon entry are dropped; when none is left, or the lattice is
// cyclic, or a size limit is reached, `lat_out` has no start state and the
// result is false. A transition id the model lacks is a Kaldi error.
KALDI_API bool WordAlignLatticeLexicon(const CompactLattice &lat, const TransitionModel &tmodel,
                                       const WordAlignLatticeLexiconInfo &lexicon_info,
                                       const WordAlignLatticeLexiconOpts &opts, bool check_determinism,
                                       CompactLattice *lat_out, int32_t skip_phone = -1);

}  // namespace kaldi

#endif  // KALDI_LAT_WORD_ALIGN_LATTICE_LEXICON_H_
