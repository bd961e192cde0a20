// The pronunciation FSTs of one word under nonterminal labels: a grammar
// names the word's pronunciations through the label, and the decoding graph
// later puts the FST in its place. Entries are cached per compile, so a
// word seen again costs nothing.
#pragma once

#include <fst/mutable-fst.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ravix/fstext/nonterminal_keys.h"
#include "ravix_export.h"

namespace srgs {
class PronProvider;
}

namespace ravix {
class TokenToFst;
}

namespace fst {

struct PronsFstInfo {
  int64_t nonterminalLabel = 0;
  std::shared_ptr<MutableFst<StdArc>> fst;
  // The name the FST is stored under; set only when paths are recorded.
  std::string path;
};

}  // namespace fst

namespace ravix {

// Entries by name; entries never move once inserted.
using PronsFstCache = std::unordered_map<std::string, fst::PronsFstInfo>;
using WordPronOlabelsMap = std::unordered_map<std::string, std::vector<fst::PronsFstInfo*>>;

struct PronsFstNaming {
  bool recordPath = false;  // P: entries carry their storage path
  bool oovNaming = false;   // O: names are OOV FST paths
  bool fileSafeKey = false; // S: the word's key is its file-safe form
};

// The entries of `word` in `out`: one (cached under the word's key), or in
// per-pronunciation mode one per pronunciation (none when the word was
// handled before).
RAVIX_API void createPronsFsts(std::vector<fst::PronsFstInfo*>& out, const boost::shared_ptr<srgs::PronProvider>& provider,
                               bool throwIfUnknown, bool fstPerPronunciation, int64_t callerKey,
                               const std::string& word, const std::string& spelling, const TokenToFst& context,
                               PronsFstCache& cache, const std::shared_ptr<WordPronOlabelsMap>& wordPronOlabelsMap,
                               fst::NonterminalKeyAssigner& labels, const PronsFstNaming& naming,
                               bool perPronunciation);

// The first ":" when no "/" comes before it, else npos.
RAVIX_API size_t findNamespaceSeparator(const std::string& name);

}  // namespace ravix
