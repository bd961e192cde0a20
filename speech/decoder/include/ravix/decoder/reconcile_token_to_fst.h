// Pronunciation FSTs of tokens a supplemental grammar or the decoder meets
// without a pronunciation in the static model: generated for words out of
// the vocabulary (cached per word for the recognition), built from custom
// pronunciations, or found among the pronunciation FSTs the recognition
// has; and the pronunciation sources the recognition's reader asks.
#pragma once

#include <fst/fst.h>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/unordered_map.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "ravix/fstext/prons.h"
#include "ravix/fstext/prons_fst_creator.h"
#include "ravix/metrics/metrics_event.h"
#include "ravix/oov_handling/prons_reader.h"
#include "ravix/oov_handling/token_to_fst.h"
#include "ravix_export.h"

namespace srgs {
class LabelProvider;
class TokenChecker;
}  // namespace srgs

namespace ravix {

class StoredFstSource;

using ConstStdFstPtr = boost::shared_ptr<const fst::StdFst>;
// Pronunciation FSTs by key.
using PronsFstMap = boost::unordered_map<std::string, fst::PronsFstInfo>;

// The next id of a reconcile-token span: one counter for the process.
RAVIX_API int64_t nextReconcileTokenSpanId();

// Times one pronunciation lookup: a Start event at construction and the
// matching End event when it goes, both with its id and label.
class RAVIX_API ReconcileTokenMetricsSpan {
 public:
  ReconcileTokenMetricsSpan(std::shared_ptr<MetricsSink> sink, int64_t id, std::string label);
  ~ReconcileTokenMetricsSpan();
  ReconcileTokenMetricsSpan(const ReconcileTokenMetricsSpan&) = delete;
  ReconcileTokenMetricsSpan& operator=(const ReconcileTokenMetricsSpan&) = delete;

 private:
  std::shared_ptr<MetricsSink> sink_;
  int64_t id_;
  std::string label_;
  bool active_;
};

// Copied by value into the functions a recognition hands out; every copy
// shares the word cache and its lock.
class RAVIX_API SharedReconcileTokenToFst {
 public:
  // `oovGenerator` may be null: then no OOV pronunciation FST is made.
  SharedReconcileTokenToFst(const srgs::OovOptions& options, boost::shared_ptr<srgs::LabelProvider> inputLabels,
                            boost::shared_ptr<srgs::LabelProvider> outputLabels,
                            boost::shared_ptr<srgs::TokenChecker> inputChecker,
                            boost::shared_ptr<srgs::TokenChecker> outputChecker, std::weak_ptr<MetricsSink> metricsSink,
                            boost::shared_ptr<srgs::PronProvider> oovGenerator);

  // The token's generated pronunciation FST, cached for the token whatever
  // came out (null without a generator, an empty FST when generation
  // failed).
  ConstStdFstPtr operator()(const std::string& token) const;
  // The FST of the token's custom pronunciations; null when the dictionary
  // is null or lacks the token, an empty FST when building fails.
  ConstStdFstPtr operator()(const std::string& token, const boost::shared_ptr<const srgs::PronsDict>& prons) const;
  // The pronunciation FST of `key` in `map` (may be null).
  ConstStdFstPtr operator()(const std::string& key, const boost::shared_ptr<const PronsFstMap>& map) const;

  // Where spans go now: the recognition while it lives, else nowhere.
  std::shared_ptr<MetricsSink> metricsSink() const;
  size_t numCachedWords() const;

 private:
  ConstStdFstPtr generateOov(const std::string& token) const;
  ConstStdFstPtr buildCustom(const std::string& token, const std::vector<srgs::Pronunciation>& prons) const;

  boost::shared_ptr<const srgs::OovOptions> options_;
  boost::shared_ptr<srgs::LabelProvider> inputLabelProvider_;
  boost::shared_ptr<srgs::LabelProvider> outputLabelProvider_;
  boost::shared_ptr<srgs::TokenChecker> inputTokenChecker_;
  boost::shared_ptr<srgs::TokenChecker> outputTokenChecker_;
  std::weak_ptr<MetricsSink> metricsSink_;
  boost::shared_ptr<srgs::PronProvider> oovGenerator_;
  boost::shared_ptr<boost::unordered_map<std::string, ConstStdFstPtr>> wordCache_;
  boost::shared_ptr<boost::mutex> cacheMutex_;
};

// The FST spliced for a surface arc whose labels the engine cannot map:
// the input text's pronunciation FST from the generated ones, else from
// the fetched ones (under the namespaced key the output text names, when
// it names the input's pronunciation FST), else the stored one, else a
// generated one. `store` may be null.
RAVIX_API ConstStdFstPtr tokenPairFst(const std::string& inputText, const std::string& outputText,
                                      const SharedReconcileTokenToFst& tokenToFst,
                                      const boost::shared_ptr<const PronsFstMap>& generated,
                                      const boost::shared_ptr<const PronsFstMap>& fetched,
                                      const boost::shared_ptr<const StoredFstSource>& store);

// Appends to the recognition's reader, in this order: the client's stored
// pronunciations (when `stored` is given), the generated pronunciation
// FSTs, the fetched ones (both by pronunciation key, through the aliases),
// and generation.
RAVIX_API void appendPronunciationSources(const PronsReaderHolder& holder, const SharedReconcileTokenToFst& tokenToFst,
                                          const boost::shared_ptr<const srgs::StoredPronSource>& stored,
                                          const boost::shared_ptr<const PronsFstMap>& generated,
                                          const boost::shared_ptr<const PronsFstMap>& fetched,
                                          const boost::shared_ptr<const srgs::PronsReader::AliasMap>& aliases);

// The entry's FST as a constant handle sharing its ownership; null when
// the entry has none.
RAVIX_API ConstStdFstPtr fstOfPronsInfo(const fst::PronsFstInfo& info);

// The names of the FST's nonterminal output labels (keys below -2) from
// `first`, else from `second` (either may be null); null when no such
// label has a name.
RAVIX_API std::unique_ptr<fst::SymbolTable> namedNonterminals(const fst::StdFst& fst, const fst::SymbolTable* first,
                                                             const fst::SymbolTable* second);

// The key a token's pronunciation FST is stored under.
RAVIX_API std::string pronsKeyOfToken(const std::string& token);

}  // namespace ravix
