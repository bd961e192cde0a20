// Resolves one dynamic rule reference of a supplemental grammar (a plain
// name, an interpolation or a parametric reference) into an FST usable in
// the decoding graph: found by the FST finder, parametric references
// instantiated with their substitutions (new nonterminals get new keys),
// and wrapped in a reconcile FST whose rule labels are resolved the same
// way on demand. Reconciled FSTs are cached per recognition and thread.
#pragma once

#include <fst/symbol-table.h>

#include <boost/function.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "ravix/decoder/fst_finder.h"
#include "ravix/decoder/reconcile_token_to_fst.h"
#include "ravix/fstext/supplemental_record.h"
#include "ravix_export.h"
#include "srgs/dynamic_ruleref.h"

namespace ravix {

class RecognitionContext;

class RAVIX_API ReconcileDynamicRulerefVisitor {
 public:
  using TokenPairFstFunc = boost::function<ConstStdFstPtr(const std::string&, const std::string&)>;

  // `runtimeSymbols` may be null; `excludedNames` (not owned, may be null)
  // are rule names never replaced inline.
  ReconcileDynamicRulerefVisitor(std::shared_ptr<const fst::SymbolTable> modelSymbols,
                                 std::shared_ptr<const fst::SymbolTable> runtimeSymbols, int64_t nextNonterminal,
                                 std::weak_ptr<RecognitionContext> context, FstFinder finder,
                                 TokenPairFstFunc tokenPairFstFunc, SharedReconcileTokenToFst tokenToFst,
                                 int32_t subfstProtocol, bool cacheReconciled,
                                 const std::unordered_set<std::string>* excludedNames);
  // Copies keep their own overlay table and nonterminal counter.
  ReconcileDynamicRulerefVisitor(const ReconcileDynamicRulerefVisitor& other);
  ReconcileDynamicRulerefVisitor& operator=(const ReconcileDynamicRulerefVisitor&) = delete;

  SupplementalFstAndVersionTpl reconcile(const srgs::DynamicRuleref& reference);
  // The record in the engine's symbols: a reconcile FST where the FST has
  // symbol tables, nonterminals or custom pronunciations, else unchanged.
  SupplementalFstAndVersionTpl reconcileFst(const SupplementalFstAndVersionTpl& record) const;
  // The reconciled FST of a rule name; null when it is none or cannot be
  // parsed (logged).
  ConstStdFstPtr replaceRuleref(const std::string& name);
  bool isReplaceable(const std::string& name) const;

  int64_t nextNonterminal() const { return mNextNonterminal; }
  const fst::SymbolTable& overlay() const { return *mOverlay; }

 private:
  SupplementalFstAndVersionTpl instantiate(const srgs::ParametricRuleref& reference,
                                           const SupplementalFstAndVersionTpl& found);
  // Reconciled (and cached when asked) unless the cache holds `key`.
  SupplementalFstAndVersionTpl reconcileOrCached(const std::string& key, const SupplementalFstAndVersionTpl& found,
                                                 bool lookInCache);
  int64_t findReconciledKey(const std::string& text) const;
  bool getCachedSubfst(const std::string& key, SupplementalFstAndVersionTpl& record) const;
  void cacheSubfst(const std::string& key, const SupplementalFstAndVersionTpl& record) const;
  void reportSubfst(const std::string& key, const SupplementalFstAndVersionTpl& record) const;

  std::unique_ptr<fst::SymbolTable> mOverlay;
  int64_t mNextNonterminal;
  std::shared_ptr<const fst::SymbolTable> mModelSymbols;
  std::shared_ptr<const fst::SymbolTable> mRuntimeSymbols;
  std::weak_ptr<RecognitionContext> mRecognitionContext;
  FstFinder mFinder;
  TokenPairFstFunc mTokenPairFstFunc;
  SharedReconcileTokenToFst mTokenToFst;
  int32_t mSubfstProtocol;
  bool mCacheReconciled;
  const std::unordered_set<std::string>* mExcludedNames;
};

}  // namespace ravix
