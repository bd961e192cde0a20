#include "ravix/decoder/reconcile_token_to_fst.h"

#include <fst/arc-map.h>
#include <fst/factor-weight.h>
#include <fst/vector-fst.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <exception>
#include <vector>

#include "ravix/decoder/stored_fst_source.h"
#include "ravix/fstext/nonterminal_keys.h"
#include "ravix/fstext/token_normalizer.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/scoped_time_logger.h"

namespace ravix {

namespace {

using GallicStdArc = fst::GallicArc<fst::StdArc, fst::GALLIC_LEFT>;

std::atomic<int64_t> gSpanIds{0};

// Casing kept, no Unicode normalisation.
std::string normalizeToken(const std::string& token) {
  return TokenNormalizer(false, TokenNormalizer::kNone).normalize(token);
}

// The same token-to-pronunciation relation as a standard vector FST, each
// arc carrying at most one output label.
ConstStdFstPtr toStandardVectorFst(const fst::StdFst& built) {
  fst::VectorFst<GallicStdArc> gallic;
  fst::ArcMap(built, &gallic, fst::ToGallicMapper<fst::StdArc, fst::GALLIC_LEFT>());
  const fst::FactorWeightFst<GallicStdArc, fst::GallicFactor<int, fst::TropicalWeight, fst::GALLIC_LEFT>> factored(
      gallic);
  auto result = boost::make_shared<fst::StdVectorFst>();
  fst::ArcMap(factored, result.get(), fst::FromGallicMapper<fst::StdArc, fst::GALLIC_LEFT>());
  return result;
}

ConstStdFstPtr emptyFst() { return boost::make_shared<fst::StdVectorFst>(); }

}  // namespace

ConstStdFstPtr fstOfPronsInfo(const fst::PronsFstInfo& info) {
  const std::shared_ptr<fst::MutableFst<fst::StdArc>> held = info.fst;
  if (!held) return nullptr;
  return ConstStdFstPtr(held.get(), [held](const fst::StdFst*) {});
}

std::unique_ptr<fst::SymbolTable> namedNonterminals(const fst::StdFst& fst, const fst::SymbolTable* first,
                                                   const fst::SymbolTable* second) {
  std::unique_ptr<fst::SymbolTable> names;
  for (fst::StateIterator<fst::StdFst> s(fst); !s.Done(); s.Next()) {
    for (fst::ArcIterator<fst::StdFst> a(fst, s.Value()); !a.Done(); a.Next()) {
      const int64_t label = a.Value().olabel;
      if (label > fst::kLargestNonterminalKey) continue;
      std::string text = fst::SymbolOrEmpty(first, label);
      if (text.empty()) text = fst::SymbolOrEmpty(second, label);
      if (text.empty()) continue;
      if (!names) names.reset(new fst::SymbolTable());
      names->AddSymbol(text, label);
    }
  }
  return names;
}

StoredFstSource::~StoredFstSource() = default;

int64_t nextReconcileTokenSpanId() { return gSpanIds.fetch_add(1); }

std::string pronsKeyOfToken(const std::string& token) { return toFileSafeName(token); }

ReconcileTokenMetricsSpan::ReconcileTokenMetricsSpan(std::shared_ptr<MetricsSink> sink, int64_t id, std::string label)
    : sink_(std::move(sink)), id_(id), label_(std::move(label)), active_(true) {
  sink_->add(boost::make_shared<Start<ReconcileTokenMetricsEvent>>(static_cast<uint64_t>(id_), label_));
}

ReconcileTokenMetricsSpan::~ReconcileTokenMetricsSpan() {
  if (!active_) return;
  try {
    sink_->add(boost::make_shared<End<ReconcileTokenMetricsEvent>>(static_cast<uint64_t>(id_), label_));
  } catch (...) {
    // A span ends quietly: its scope may be unwinding already.
  }
}

SharedReconcileTokenToFst::SharedReconcileTokenToFst(const srgs::OovOptions& options,
                                                     boost::shared_ptr<srgs::LabelProvider> inputLabels,
                                                     boost::shared_ptr<srgs::LabelProvider> outputLabels,
                                                     boost::shared_ptr<srgs::TokenChecker> inputChecker,
                                                     boost::shared_ptr<srgs::TokenChecker> outputChecker,
                                                     std::weak_ptr<MetricsSink> metricsSink,
                                                     boost::shared_ptr<srgs::PronProvider> oovGenerator)
    : options_(boost::make_shared<const srgs::OovOptions>(options)),
      inputLabelProvider_(std::move(inputLabels)),
      outputLabelProvider_(std::move(outputLabels)),
      inputTokenChecker_(std::move(inputChecker)),
      outputTokenChecker_(std::move(outputChecker)),
      metricsSink_(std::move(metricsSink)),
      oovGenerator_(std::move(oovGenerator)),
      wordCache_(boost::make_shared<boost::unordered_map<std::string, ConstStdFstPtr>>()),
      cacheMutex_(boost::make_shared<boost::mutex>()) {}

std::shared_ptr<MetricsSink> SharedReconcileTokenToFst::metricsSink() const {
  if (std::shared_ptr<MetricsSink> sink = metricsSink_.lock()) return sink;
  return std::make_shared<NullMetricsSink>();
}

size_t SharedReconcileTokenToFst::numCachedWords() const {
  boost::mutex::scoped_lock lock(*cacheMutex_);
  return wordCache_->size();
}

ConstStdFstPtr SharedReconcileTokenToFst::operator()(const std::string& token) const {
  {
    boost::mutex::scoped_lock lock(*cacheMutex_);
    const auto cached = wordCache_->find(token);
    if (cached != wordCache_->end()) return cached->second;
  }
  // Generated outside the lock: other words need not wait meanwhile.
  const ConstStdFstPtr result = oovGenerator_ ? generateOov(token) : nullptr;
  boost::mutex::scoped_lock lock(*cacheMutex_);
  (*wordCache_)[token] = result;
  return result;
}

ConstStdFstPtr SharedReconcileTokenToFst::generateOov(const std::string& token) const {
  util::ScopedTimeLogger timer("Generating OOV prons FST took %ld ms");
  const ReconcileTokenMetricsSpan span(metricsSink(), nextReconcileTokenSpanId(), "oov");
  fst::SymbolTable inputTable, outputTable;
  const TokenToFst builder(*options_, inputLabelProvider_, outputLabelProvider_, inputTokenChecker_,
                           outputTokenChecker_, &inputTable, &outputTable);
  try {
    std::vector<std::shared_ptr<MutableStdFst>> fstVec;
    buildOovFsts(builder, token, normalizeToken(token), fstVec, oovGenerator_, false, false, true);
    if (fstVec.empty()) return emptyFst();
    RAVIX_ASSERT(fstVec.size() == 1);
    return toStandardVectorFst(*fstVec.front());
  } catch (const std::exception& e) {
    util::logMessage(util::LOG_ERROR, std::string("Error generating OOV prons FST: ") + e.what());
    return emptyFst();
  }
}

ConstStdFstPtr SharedReconcileTokenToFst::operator()(const std::string& token,
                                                     const boost::shared_ptr<const srgs::PronsDict>& prons) const {
  if (!prons) return nullptr;
  std::vector<srgs::Pronunciation> found;
  if (!prons->getPronunciations(token, found)) return nullptr;
  return buildCustom(token, found);
}

ConstStdFstPtr SharedReconcileTokenToFst::buildCustom(const std::string& token,
                                                      const std::vector<srgs::Pronunciation>& prons) const {
  util::ScopedTimeLogger timer("Generating custom prons FST took %ld ms");
  const ReconcileTokenMetricsSpan span(metricsSink(), nextReconcileTokenSpanId(), "custom");
  fst::SymbolTable inputTable, outputTable;
  const TokenToFst builder(*options_, inputLabelProvider_, outputLabelProvider_, inputTokenChecker_,
                           outputTokenChecker_, &inputTable, &outputTable);
  try {
    auto built = std::make_shared<fst::StdVectorFst>();
    buildCustomPronFst(builder, built, normalizeToken(token), prons);
    return toStandardVectorFst(*built);
  } catch (const std::exception& e) {
    util::logMessage(util::LOG_ERROR, std::string("Error generating custom prons FST: ") + e.what());
    return emptyFst();
  }
}

ConstStdFstPtr SharedReconcileTokenToFst::operator()(const std::string& key,
                                                     const boost::shared_ptr<const PronsFstMap>& map) const {
  if (!map) return nullptr;
  const auto found = map->find(key);
  if (found == map->end()) return nullptr;
  const ReconcileTokenMetricsSpan span(metricsSink(), nextReconcileTokenSpanId(), "map");
  return fstOfPronsInfo(found->second);
}

ConstStdFstPtr tokenPairFst(const std::string& inputText, const std::string& outputText,
                            const SharedReconcileTokenToFst& tokenToFst,
                            const boost::shared_ptr<const PronsFstMap>& generated,
                            const boost::shared_ptr<const PronsFstMap>& fetched,
                            const boost::shared_ptr<const StoredFstSource>& store) {
  std::string key = pronsKeyOfToken(inputText);
  if (const auto named = wordKeyOfArtifactPath(outputText)) {
    const size_t delimiter = findNamespaceSeparator(*named);
    const std::string bare = delimiter == std::string::npos ? *named : named->substr(delimiter + 1);
    if (bare == key) key = *named;
  }
  ConstStdFstPtr result = tokenToFst(inputText, generated);
  if (!result) result = tokenToFst(key, fetched);
  if (!result && store) {
    SupplementalFstAndVersionTpl record;
    if (store->getFst(oovFstPathOfWord(inputText), record)) {
      const ReconcileTokenMetricsSpan span(tokenToFst.metricsSink(), nextReconcileTokenSpanId(), "store");
      result = record.model;
    }
  }
  if (!result) result = tokenToFst(inputText);
  return result;
}

void appendPronunciationSources(const PronsReaderHolder& holder, const SharedReconcileTokenToFst& tokenToFst,
                                const boost::shared_ptr<const srgs::StoredPronSource>& stored,
                                const boost::shared_ptr<const PronsFstMap>& generated,
                                const boost::shared_ptr<const PronsFstMap>& fetched,
                                const boost::shared_ptr<const srgs::PronsReader::AliasMap>& aliases) {
  RAVIX_ASSERT(holder.reader);
  srgs::PronsReader& reader = *holder.reader;
  if (stored) {
    reader.addSource([stored](const std::string& word, std::vector<srgs::Pronunciation>& out) {
      return stored->getPronunciations(pronsKeyOfToken(word), out);
    });
  }
  using FstSource = srgs::PronsReader::PronsFstSource;
  for (const auto& map : {generated, fetched}) {
    const FstSource source(
        holder.tables, [tokenToFst, map](const std::string& key) { return tokenToFst(key, map); }, aliases);
    reader.addSource(srgs::withKey(&pronsKeyOfToken, source));
  }
  reader.addSource(FstSource(
      holder.tables, [tokenToFst](const std::string& word) { return tokenToFst(word); }, nullptr));
}

}  // namespace ravix
