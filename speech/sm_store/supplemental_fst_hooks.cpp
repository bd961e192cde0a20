/*
 * Joins supplemental sub-FST code to a recognition context and a label source. Label lookups try
 * the overlay table first and then the caller's function. The context is held by a weak pointer,
 * so these hooks do not prolong a recognition: each call that needs it locks it first, and once it
 * is gone reads report a miss and writes do nothing.
 */
#include "ravix/sm_store/supplemental_fst_hooks.h"

#include "ravix/util/recognition_context.h"

namespace ravix {

SupplementalFstSourceHooks::SupplementalFstSourceHooks(boost::shared_ptr<const fst::SymbolTable> overlay,
                                                       std::weak_ptr<RecognitionContext> context,
                                                       std::function<int64_t(const std::string&)> ownLookup)
    : overlay_(std::move(overlay)), context_(std::move(context)), ownLookup_(std::move(ownLookup)) {}

int64_t SupplementalFstSourceHooks::findLabel(const std::string& key) const {
  if (overlay_) {
    const int64_t label = overlay_->Find(key);
    // An overlay label hides whatever ownLookup_ would give for the same key; only kNoSymbol falls
    // through.
    if (label != fst::kNoSymbol) return label;
  }
  return ownLookup_ ? ownLookup_(key) : fst::kNoSymbol;
}

bool SupplementalFstSourceHooks::getCachedSupplementalSubfst(const std::string& key,
                                                             SupplementalFstAndVersionTpl& record) const {
  // The locked pointer keeps the context alive until the call returns.
  const auto context = context_.lock();
  if (!context) return false;
  return context->getCachedSupplementalSubfst(key, record);
}

void SupplementalFstSourceHooks::cacheSupplementalSubfst(const std::string& key,
                                                         const SupplementalFstAndVersionTpl& record) const {
  const auto context = context_.lock();
  if (!context) return;
  context->cacheSupplementalSubfst(key, record);
}

void SupplementalFstSourceHooks::addSupplementalSubfstInfo(const std::string& key,
                                                           const SupplementalFstAndVersionTpl& record) const {
  const auto context = context_.lock();
  if (!context) return;
  // The hooks know no runtime symbol table: the name is not reported as
  // one of its symbols.
  context->addSupplementalSubfstInfo(SupplementalSubfstInfo{key, record.version, false, record.model != nullptr});
  context->raiseMaxSubfstAuxValue(record.auxValue);
}

}  // namespace ravix
