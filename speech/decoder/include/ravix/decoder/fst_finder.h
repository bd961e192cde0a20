// Where a sub-FST named by a reference comes from: the sources that the
// reference's protocol allows, asked in a fixed order (generated
// pronunciations and contexts, fetched pronunciations and FSTs, the store,
// the static model), dynamic FST maps resolved to a single nonterminal arc,
// and interpolated static sub-FSTs under the reference's weights.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ravix/decoder/reconcile_token_to_fst.h"
#include "ravix/fstext/interpolated_fst.h"
#include "ravix/fstext/supplemental_record.h"
#include "ravix/input_context/context_literals_interpreter.h"
#include "ravix/util/dynamic_fst_map_resolver.h"
#include "ravix_export.h"

namespace fst {
class SymbolTable;
}

namespace ravix {

class StoredFstSource;

// The protocol a sub-FST reference declares ("protocol" of an
// "lm_subfsts_config" entry).
enum class LmSubfstProtocol : int32_t {
  UNSPECIFIED = 0,
  STATIC = 1,
  STATIC_INTERPOLATED = 2,
  STATIC_UNLABELED = 3,
  SUPPLEMENTAL = 4,
  SUPPLEMENTAL_UNLABELED = 5,
  SUPPLEMENTAL_FETCHED = 6,
  SUPPLEMENTAL_FETCHED_UNLABELED = 7,
  SUPPLEMENTAL_NAMESPACE_MERGE = 8,
  INPUT_CONTEXT = 9,
  INPUT_CONTEXT_UNLABELED = 10,
};

using InterpolatedSubfstInfo = StaticSubfstInfoTpl<std::shared_ptr<const InterpolatedFst>>;
using SupplementalFstMap = std::unordered_map<std::string, SupplementalFstAndVersionTpl>;

// Copies share every map; the maps are read-only once lookups begin.
class RAVIX_API FstFinder {
 public:
  virtual ~FstFinder();

  // The record of `name` (it may carry a "namespace:" prefix) under the
  // protocol; with `weights`, the interpolated static sub-FST under them.
  // A miss is a record without FST.
  SupplementalFstAndVersionTpl find(const std::string& name, int32_t protocol,
                                    const std::vector<float>& weights = {}) const;

  boost::shared_ptr<const ContextFstMap> generatedContextFsts;
  boost::shared_ptr<const PronsFstMap> generatedOovProns;
  boost::shared_ptr<const SupplementalFstMap> fetchedSupplementalFsts;
  boost::shared_ptr<const PronsFstMap> fetchedPronsFsts;
  boost::shared_ptr<const StoredFstSource> store;
  boost::shared_ptr<DynamicFstMapResolver> dfmResolver;
  const SupplementalFstMap* staticFsts = nullptr;
  boost::shared_ptr<const std::map<std::string, InterpolatedSubfstInfo>> interpolatedStaticFsts;
  boost::shared_ptr<const std::map<std::string, StaticSubfstInfo>> unlabeledStaticFsts;
  const fst::SymbolTable* modelSymbols = nullptr;
  boost::shared_ptr<const fst::SymbolTable> nonterminalSymbols;
  bool rnnt = false;

 private:
  void findInterpolated(const std::string& name, int32_t protocol, const std::vector<float>& weights,
                        SupplementalFstAndVersionTpl& candidate) const;
  void findPlain(const std::string& name, int32_t protocol, SupplementalFstAndVersionTpl& candidate) const;
  void resolveDfm(const std::string& name, SupplementalFstAndVersionTpl& candidate) const;
  bool fromGeneratedOovProns(const boost::optional<std::string>& token, SupplementalFstAndVersionTpl& candidate) const;
  bool fromGeneratedContexts(const std::string& name, SupplementalFstAndVersionTpl& candidate) const;
  bool fromFetchedProns(const boost::optional<std::string>& token, SupplementalFstAndVersionTpl& candidate) const;
  bool fromCallbacks(const std::string& name, SupplementalFstAndVersionTpl& candidate) const;
  bool fromStore(const std::string& name, SupplementalFstAndVersionTpl& candidate) const;
  bool fromStaticModel(const std::string& name, SupplementalFstAndVersionTpl& candidate) const;
  bool fromUnlabeledStatic(const std::string& name, SupplementalFstAndVersionTpl& candidate) const;
};

// The label that a resolved dynamic FST map's single arc carries.
constexpr int64_t kDfmReferenceLabel = -42;

}  // namespace ravix
