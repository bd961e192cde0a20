/*
 * Supplies the pronunciation FSTs of a word, each held in a cache entry with its own nonterminal
 * label. A call either finds the word's entry or has buildOovFsts make the FSTs, then enters them
 * in the cache and hands back pointers to the entries. A word with several FSTs gets one entry for
 * each and a record in the word map. The pointers lead into the cache, so an entry must outlive
 * their use. A separate helper finds the colon that ends a namespace prefix.
 */
#include "ravix/fstext/prons_fst_creator.h"

#include <fst/vector-fst.h>

#include <boost/thread/thread.hpp>

#include "ravix/fstext/prons.h"
#include "ravix/oov_handling/token_to_fst.h"
#include "ravix/util/located_error.h"

namespace ravix {

namespace {

fst::PronsFstInfo* singleEntry(PronsFstCache& cache, const std::string& key, const std::string& path,
                               int64_t callerKey, fst::NonterminalKeyAssigner& labels, const PronsFstNaming& naming,
                               std::shared_ptr<MutableStdFst> fst) {
  // The label first: a refused key leaves no half-made entry to be found
  // by the next call for the word.
  const int64_t label = labels.CheckNonterminalKey(callerKey, path);
  fst::PronsFstInfo& entry = cache[key];
  entry.nonterminalLabel = label;
  entry.fst = std::move(fst);
  if (naming.recordPath) entry.path = path;
  return &entry;
}

}  // namespace

void createPronsFsts(std::vector<fst::PronsFstInfo*>& out, const boost::shared_ptr<srgs::PronProvider>& provider,
                     bool throwIfUnknown, bool fstPerPronunciation, int64_t callerKey, const std::string& word,
                     const std::string& spelling, const TokenToFst& context, PronsFstCache& cache,
                     const std::shared_ptr<WordPronOlabelsMap>& wordPronOlabelsMap,
                     fst::NonterminalKeyAssigner& labels, const PronsFstNaming& naming, bool perPronunciation) {
  out.clear();
  const std::string key = naming.fileSafeKey ? toFileSafeName(word) : word;
  const std::string path = naming.recordPath || naming.oovNaming ? oovFstPath(toFileSafeName(word)) : word;
  if (!perPronunciation) {
    // Only this mode answers from the cache: the existing entry is returned and nothing is built
    // or labelled.
    const auto cached = cache.find(key);
    if (cached != cache.end()) {
      out.push_back(&cached->second);
      return;
    }
  } else {
    RAVIX_ASSERT(!!wordPronOlabelsMap);
    // A word already recorded with several FSTs ends here with out left empty; a word that gave
    // one FST is not in the map.
    if (wordPronOlabelsMap->count(key)) return;
  }
  boost::this_thread::interruption_point();
  std::vector<std::shared_ptr<MutableStdFst>> wordFstVector;
  buildOovFsts(context, word, spelling, wordFstVector, provider, throwIfUnknown, fstPerPronunciation, true);
  boost::this_thread::interruption_point();
  // A word without any FST still gets an entry, holding an FST with no states.
  if (wordFstVector.empty()) wordFstVector.push_back(std::make_shared<fst::StdVectorFst>());
  if (!perPronunciation) RAVIX_ASSERT(wordFstVector.size() == 1);
  if (wordFstVector.size() == 1) {
    out.push_back(singleEntry(cache, key, path, callerKey, labels, naming, wordFstVector.back()));
    return;
  }
  const bool safeNames = naming.recordPath || naming.oovNaming || naming.fileSafeKey;
  for (size_t i = 0; i < wordFstVector.size(); ++i) {
    const std::string base =
        word + context.options.pronIdBeginToken + std::to_string(i) + context.options.pronIdEndToken;
    const std::string name = safeNames ? toFileSafeName(base) : base;
    const std::string entryName = naming.recordPath || naming.oovNaming ? oovFstPath(name) : base;
    // The name has to be new to the cache; the index, counted from 0, tells the word's entries
    // apart.
    const bool inserted = cache.emplace(entryName, fst::PronsFstInfo()).second;
    RAVIX_ASSERT(inserted);
    fst::PronsFstInfo& entry = cache[entryName];
    entry.nonterminalLabel = labels.assignNonterminal(entryName);
    out.push_back(&entry);
    entry.fst = wordFstVector[i];
    if (naming.recordPath) entry.path = entryName;
  }
  (*wordPronOlabelsMap)[key] = out;
}

size_t findNamespaceSeparator(const std::string& name) {
  const size_t colon = name.find(':');
  if (colon == std::string::npos) return std::string::npos;
  // A slash ahead of the colon means there is no prefix: "a:b/c" gives 1, "a/b:c" gives npos
  // because 1 < 3.
  const size_t slash = name.find('/');
  return slash != std::string::npos && slash < colon ? std::string::npos : colon;
}

}  // namespace ravix
