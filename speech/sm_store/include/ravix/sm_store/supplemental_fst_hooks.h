// What the decoding graph's supplemental-FST source asks of a recognition
// about stored sub-FSTs: labels from its overlay table, a per-recognition
// cache of fetched sub-FSTs and the record of which ones were used.
#pragma once

#include <fst/symbol-table.h>

#include <boost/shared_ptr.hpp>
#include <functional>
#include <memory>
#include <string>

#include "ravix/fstext/supplemental_record.h"
#include "ravix_export.h"

namespace ravix {

class RecognitionContext;

class RAVIX_API SupplementalFstSourceHooks {
 public:
  // `ownLookup` is the source's own label lookup.
  SupplementalFstSourceHooks(boost::shared_ptr<const fst::SymbolTable> overlay,
                             std::weak_ptr<RecognitionContext> context,
                             std::function<int64_t(const std::string&)> ownLookup);

  int64_t findLabel(const std::string& key) const;
  // False when the recognition is gone or has nothing cached for the key.
  bool getCachedSupplementalSubfst(const std::string& key, SupplementalFstAndVersionTpl& record) const;
  void cacheSupplementalSubfst(const std::string& key, const SupplementalFstAndVersionTpl& record) const;
  void addSupplementalSubfstInfo(const std::string& key, const SupplementalFstAndVersionTpl& record) const;

 private:
  boost::shared_ptr<const fst::SymbolTable> overlay_;
  std::weak_ptr<RecognitionContext> context_;
  std::function<int64_t(const std::string&)> ownLookup_;
};

}  // namespace ravix
