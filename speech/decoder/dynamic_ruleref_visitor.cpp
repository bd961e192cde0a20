/*
 * Turns a reference to a dynamic grammar rule into an fst whose labels agree with the model's and
 * the recognition's symbol tables. A reference is looked up by its kind, instantiated if it
 * carries parameters, reconciled and then reported to the recognition context, which also stores
 * results for reuse. Nested rule names come back through replaceRuleref on a copy of the visitor,
 * so resolution is recursive. Names without a label get one from a descending counter and are
 * recorded in an overlay table. The context is held weakly, so caching and reporting simply stop
 * once it is gone.
 */
#include "ravix/decoder/dynamic_ruleref_visitor.h"

#include <fst/relabel.h>

#include <boost/make_shared.hpp>
#include <map>
#include <utility>
#include <vector>

#include "ravix/fstext/overlay_symbol_table.h"
#include "ravix/fstext/reconcile_fst.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {

namespace {

using LabelPairs = std::vector<std::pair<int, int>>;

// A missing table and a missing word give the same answer, kNoSymbol, so callers need no separate
// null check.
int64_t keyOrNone(const fst::SymbolTable* table, const std::string& text) {
  return table ? table->Find(text) : fst::kNoSymbol;
}

}  // namespace

// Members are initialised in declaration order, so mOverlay must be declared ahead of
// mModelSymbols: its initialiser reads modelSymbols, which is null once moved from. The
// excluded-names set is held as a plain pointer and must outlive the visitor, its copies and the
// fsts that use it.
ReconcileDynamicRulerefVisitor::ReconcileDynamicRulerefVisitor(
    std::shared_ptr<const fst::SymbolTable> modelSymbols, std::shared_ptr<const fst::SymbolTable> runtimeSymbols,
    int64_t nextNonterminal, std::weak_ptr<RecognitionContext> context, FstFinder finder,
    TokenPairFstFunc tokenPairFstFunc, SharedReconcileTokenToFst tokenToFst, int32_t subfstProtocol,
    bool cacheReconciled, const std::unordered_set<std::string>* excludedNames)
    : mOverlay(new fst::OverlaySymbolTable(modelSymbols.get(), "<unspecified>")),
      mNextNonterminal(nextNonterminal),
      mModelSymbols(std::move(modelSymbols)),
      mRuntimeSymbols(std::move(runtimeSymbols)),
      mRecognitionContext(std::move(context)),
      mFinder(std::move(finder)),
      mTokenPairFstFunc(std::move(tokenPairFstFunc)),
      mTokenToFst(std::move(tokenToFst)),
      mSubfstProtocol(subfstProtocol),
      mCacheReconciled(cacheReconciled),
      mExcludedNames(excludedNames) {}

// The copy gets its own overlay object and the current counter value, and from then on the two
// counters move separately. Symbol tables are shared, not duplicated.
ReconcileDynamicRulerefVisitor::ReconcileDynamicRulerefVisitor(const ReconcileDynamicRulerefVisitor& other)
    : mOverlay(other.mOverlay->Copy()),
      mNextNonterminal(other.mNextNonterminal),
      mModelSymbols(other.mModelSymbols),
      mRuntimeSymbols(other.mRuntimeSymbols),
      mRecognitionContext(other.mRecognitionContext),
      mFinder(other.mFinder),
      mTokenPairFstFunc(other.mTokenPairFstFunc),
      mTokenToFst(other.mTokenToFst),
      mSubfstProtocol(other.mSubfstProtocol),
      mCacheReconciled(other.mCacheReconciled),
      mExcludedNames(other.mExcludedNames) {}

// A plain name is its own cache key, while the other kinds use their canonical text, so different
// weights or substitutions on one base do not share a result.
SupplementalFstAndVersionTpl ReconcileDynamicRulerefVisitor::reconcile(const srgs::DynamicRuleref& reference) {
  std::string key;
  SupplementalFstAndVersionTpl result;
  if (const auto* name = std::get_if<std::string>(&reference)) {
    key = *name;
    const SupplementalFstAndVersionTpl found = mFinder.find(*name, mSubfstProtocol);
    // The finder runs before the cache is consulted, and a cached result is used only while the
    // finder still returns a model.
    result = reconcileOrCached(key, found, !!found.model);
  } else if (const auto* interpolation = std::get_if<srgs::InterpolationRuleref>(&reference)) {
    key = srgs::toCanonicalText(reference);
    const SupplementalFstAndVersionTpl found =
        mFinder.find(interpolation->name, mSubfstProtocol, interpolation->weights);
    result = reconcileOrCached(key, found, !!found.model);
  } else {
    const auto& parametric = *std::get<std::shared_ptr<srgs::ParametricRuleref>>(reference);
    key = srgs::toCanonicalText(reference);
    const SupplementalFstAndVersionTpl found = mFinder.find(parametric.base, mSubfstProtocol);
    if (found.model && found.symbols) {
      // The cache is checked before instantiating, since that step can use up new labels. The
      // later call passes false because this lookup has already been made.
      if (!(mCacheReconciled && getCachedSubfst(key, result))) {
        result = reconcileOrCached(key, instantiate(parametric, found), false);
      }
    } else {
      // Without a model or a symbol list there is nothing to substitute, so the record goes on as
      // it was found.
      result = reconcileOrCached(key, found, false);
    }
  }
  // Cached, fresh and failed results are all reported; a failure shows as a null model.
  reportSubfst(key, result);
  return result;
}

SupplementalFstAndVersionTpl ReconcileDynamicRulerefVisitor::reconcileOrCached(
    const std::string& key, const SupplementalFstAndVersionTpl& found, bool lookInCache) {
  SupplementalFstAndVersionTpl result;
  if (lookInCache && mCacheReconciled && getCachedSubfst(key, result)) return result;
  result = reconcileFst(found);
  // Only results with a model are stored, so a failed rule is tried again the next time it is
  // asked for.
  if (mCacheReconciled && result.model) cacheSubfst(key, result);
  return result;
}

// Applies the substitutions to each nonterminal name and relabels the fst to match. The caller
// must have checked that both model and symbols are present, as they are dereferenced directly.
SupplementalFstAndVersionTpl ReconcileDynamicRulerefVisitor::instantiate(const srgs::ParametricRuleref& reference,
                                                                         const SupplementalFstAndVersionTpl& found) {
  fst::SymbolTable names;
  std::map<int, int> moved;
  for (const auto& symbol : *found.symbols) {
    const std::string text = symbol.Symbol();
    const int64_t key = symbol.Label();
    const std::string substituted =
        srgs::toCanonicalText(srgs::applySubstitutions(srgs::parseDynamicRuleref(text), reference.substitutions));
    // Looking the new text up first lets two names that become equal after substitution share one
    // label.
    int64_t newKey = findReconciledKey(substituted);
    if (newKey == fst::kNoSymbol) {
      // With the counter at 900, a new name takes 900 and the next new one 899.
      newKey = mNextNonterminal--;
      mOverlay->AddSymbol(substituted, newKey);
    }
    names.AddSymbol(substituted, newKey);
    // Only labels that change are noted; unchanged ones go through the ordinary output mapping
    // below.
    if (newKey != key) moved[static_cast<int>(key)] = static_cast<int>(newKey);
  }
  const fst::StdFst& fst = *found.model;
  // Nonterminals are renamed on the output side only, so the output pairs start from the moved
  // labels while the input pairs start empty.
  LabelPairs inputs, outputs(moved.begin(), moved.end());
  if (const fst::SymbolTable* isyms = fst.InputSymbols()) {
    for (const auto& symbol : *isyms) {
      inputs.emplace_back(symbol.Label(), keyOrNone(mModelSymbols.get(), symbol.Symbol()));
    }
  }
  if (const fst::SymbolTable* osyms = fst.OutputSymbols()) {
    for (const auto& symbol : *osyms) {
      // This label already has a pair from the substitution; a second one would compete with it.
      if (moved.count(static_cast<int>(symbol.Label()))) continue;
      int64_t key = keyOrNone(mRuntimeSymbols.get(), symbol.Symbol());
      // Words unknown to the recognition's table may still be nonterminals recorded in the
      // overlay.
      if (key == fst::kNoSymbol) key = mOverlay->Find(symbol.Symbol());
      outputs.emplace_back(symbol.Label(), key);
    }
  }
  const fst::RelabelFstOptions options(FLAGS_fst_default_cache_gc, FLAGS_fst_default_cache_gc_limit);
  SupplementalFstAndVersionTpl instantiated;
  instantiated.version = found.version;
  instantiated.model = boost::make_shared<fst::RelabelFst<fst::StdArc>>(fst, inputs, outputs, options);
  instantiated.symbols.reset(names.Copy());
  instantiated.auxValue = found.auxValue;
  instantiated.customProns = found.customProns;
  util::logMessage(util::LOG_DEBUG,
                   "Instantiated subfst: " + srgs::toCanonicalText(srgs::DynamicRuleref(
                                                 std::make_shared<srgs::ParametricRuleref>(reference))));
  return instantiated;
}

SupplementalFstAndVersionTpl ReconcileDynamicRulerefVisitor::reconcileFst(
    const SupplementalFstAndVersionTpl& record) const {
  if (!record.model) return record;
  const bool noNonterminals = !record.symbols || record.symbols->NumSymbols() == 0;
  const fst::StdFst& surface = *record.model;
  // With no symbol tables, no nonterminals and no custom pronunciations there is nothing to
  // translate, so the record is returned as it is, without a wrapper.
  if (!surface.InputSymbols() && !surface.OutputSymbols() && noNonterminals && !record.customProns) return record;

  fst::RavixReconcileFstOptions options;
  options.gc = false;
  options.gc_limit = FLAGS_fst_default_cache_gc_limit;
  if (mTokenPairFstFunc) {
    // The callbacks capture copies of what they need instead of this visitor, so they remain
    // usable after it is destroyed.
    const TokenPairFstFunc pair = mTokenPairFstFunc;
    options.token_pair_fst_func = [pair](const std::string& in, const std::string& out) { return pair(in, out); };
  }
  if (record.customProns) {
    const SharedReconcileTokenToFst tokenToFst = mTokenToFst;
    const boost::shared_ptr<const srgs::PronsDict> prons = record.customProns;
    options.token_fst_func = [tokenToFst, prons](const std::string& token) { return tokenToFst(token, prons); };
  }
  if (!noNonterminals) {
    // This method is const but resolving nested rules uses up labels, so a private copy does that
    // work, kept alive by the callback. Caching is forced on in it so that a rule named repeatedly
    // can be reused, and nested lookups do not inherit the outer protocol.
    auto replacer = std::make_shared<ReconcileDynamicRulerefVisitor>(*this);
    replacer->mCacheReconciled = true;
    replacer->mSubfstProtocol = static_cast<int32_t>(LmSubfstProtocol::UNSPECIFIED);
    options.replacement_fst_func = [replacer](const std::string& name) { return replacer->replaceRuleref(name); };
  }
  const std::unordered_set<std::string>* excluded = mExcludedNames;
  options.replaceable_func = [excluded](const std::string& name) { return !excluded || !excluded->count(name); };

  // An rnnt grammar has its input side matched against the runtime symbols instead of the model's.
  const std::shared_ptr<const fst::SymbolTable>& input = record.rnnt ? mRuntimeSymbols : mModelSymbols;
  auto reconciled = boost::make_shared<fst::RavixReconcileFst>(surface, input, mRuntimeSymbols, mOverlay.get(),
                                                               record.symbols.get(), options);
  SupplementalFstAndVersionTpl result;
  result.version = record.version;
  result.sizeBytes = record.sizeBytes;
  result.auxValue = record.auxValue;
  // On error the model is left empty while version and auxiliary value survive, so the caller can
  // still report the attempt and will not cache it.
  if (reconciled->Properties(fst::kError, false)) {
    util::logMessage(util::LOG_ERROR, "RavixReconcileFst error, discarding");
  } else {
    result.model = reconciled;
  }
  return result;
}

// A name that cannot be parsed is logged and yields null instead of throwing, because this runs as
// a callback of the reconciling fst. Other exceptions pass through.
ConstStdFstPtr ReconcileDynamicRulerefVisitor::replaceRuleref(const std::string& name) {
  srgs::DynamicRuleref reference;
  try {
    reference = srgs::parseDynamicRuleref(name);
  } catch (const std::invalid_argument& e) {
    util::logMessage(util::LOG_ERROR, "Cannot replace \"" + name + "\": " + e.what());
    return nullptr;
  }
  return reconcile(reference).model;
}

bool ReconcileDynamicRulerefVisitor::isReplaceable(const std::string& name) const {
  return !mExcludedNames || !mExcludedNames->count(name);
}

// The runtime table wins over the overlay, so a name gets an overlay label only if the recognition
// has none for it.
int64_t ReconcileDynamicRulerefVisitor::findReconciledKey(const std::string& text) const {
  const int64_t runtime = keyOrNone(mRuntimeSymbols.get(), text);
  return runtime != fst::kNoSymbol ? runtime : mOverlay->Find(text);
}

// Returns false both when the context is gone and when it has no entry, so either case leads to a
// fresh reconciliation.
bool ReconcileDynamicRulerefVisitor::getCachedSubfst(const std::string& key,
                                                     SupplementalFstAndVersionTpl& record) const {
  const auto context = mRecognitionContext.lock();
  return context && context->getCachedSupplementalSubfst(key, record);
}

void ReconcileDynamicRulerefVisitor::cacheSubfst(const std::string& key,
                                                 const SupplementalFstAndVersionTpl& record) const {
  if (const auto context = mRecognitionContext.lock()) context->cacheSupplementalSubfst(key, record);
}

void ReconcileDynamicRulerefVisitor::reportSubfst(const std::string& key,
                                                  const SupplementalFstAndVersionTpl& record) const {
  const auto context = mRecognitionContext.lock();
  if (!context) return;
  // The visitor knows no runtime symbol table: the name is not reported as
  // one of its symbols.
  context->addSupplementalSubfstInfo(SupplementalSubfstInfo{key, record.version, false, record.model != nullptr});
  context->raiseMaxSubfstAuxValue(record.auxValue);
}

}  // namespace ravix
