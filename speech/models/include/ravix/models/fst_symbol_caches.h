// The process-wide caches in front of the FST, symbol-set and symbol-table
// loaders: each implements its loader's interface, so a caller cannot tell
// a cache from the file source. A file is read once while anybody holds
// what was read from it; the caches hold weak references only.
#pragma once

#include <fst/add-on.h>
#include <fst/const-fst.h>
#include <fst/label-reachable.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "ravix/fstext/fst_loading.h"
#include "ravix/fstext/symbol_sources.h"
#include "ravix/models/expensive_data_cache.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API FstCache : public file_caching::AbstractCache, public FstElementsSource {
 public:
  // What a first load computed beside the FST; later callers that ask for
  // more complete it once, in the entry.
  struct LabelSetAndChecksum {
    std::string crc;
    boost::shared_ptr<std::set<int64_t>> negativeOutputLabels;
  };
  using AddOnFst = fst::internal::AddOnImpl<fst::ConstFst<fst::StdArc>,
                                            fst::AddOnPair<fst::LabelReachableData<int>, fst::LabelReachableData<int>>>;
  using AddOnImplCache = file_caching::ExpensiveDataCache<AddOnFst>;
  using MatcherCache = file_caching::ExpensiveDataCache<const fst::StdFst, LabelSetAndChecksum>;
  using StandardFstCache = file_caching::ExpensiveDataCache<const fst::StdFst, LabelSetAndChecksum>;
  using InterpolatedFstCache = file_caching::ExpensiveDataCache<const InterpolatedFst, LabelSetAndChecksum>;
  using DfmCache = file_caching::ExpensiveDataCache<DynamicFstMap>;

  // Over the standard, interpolated and dynamic-map caches (the add-on and
  // matcher values have no size of their own).
  bool isEmpty() const override;
  void purgeUnused() override;
  uint64_t getSizeBytes() const override;

  // The returned file size is 0: the size is the cache's account.
  Elements load(const std::string& type, const std::string& path, const std::string& accumulator,
                const fst::FstReadOptions::FileReadMode& mode, bool computeCrc, bool collectLabels) override;
  // Lookahead files with an accumulator under "no_precompute" or
  // "precompute_runtime" share one read of the file's FST and add-on
  // between accumulators.
  Elements loadByHeader(const std::string& path, const std::string& dynamicDecodingType,
                        const std::string& accumulator, const fst::FstReadOptions::FileReadMode& mode,
                        bool computeCrc, bool collectLabels) override;
  InterpolatedElements loadInterpolated(const std::string& type, const std::string& path, bool computeCrc,
                                        bool collectLabels) override;
  boost::shared_ptr<DynamicFstMap> loadDynamicFstMap(const std::string& path) override;

 private:
  Elements loadMatcher(const std::string& path, const std::string& dynamicDecodingType, const std::string& accumulator,
                       const fst::FstReadOptions::FileReadMode& mode, bool computeCrc, bool collectLabels);

  file_caching::FileNameToHashCache fileKeys_;
  AddOnImplCache addOns_;
  MatcherCache matchers_;
  StandardFstCache standard_;
  InterpolatedFstCache interpolated_;
  DfmCache dfms_;
};

class RAVIX_API SymbolSetCache : public file_caching::ExpensiveDataCache<const SymbolSet>,
                                 public SymbolSetElementsSource {
 public:
  std::shared_ptr<const SymbolSet> load(const SymbolSetFileConfig& config) override;
  boost::shared_ptr<const SymbolSet> get(const SymbolSetFileConfig& config);
};

// Tables keyed by the identity of the symbol file, of the core-vocabulary
// file and the negative-key rule. Tables other components read their own
// way keep the file-keyed `get` with a builder.
class RAVIX_API SymbolTableCache : public file_caching::FileKeyedCache<fst::SymbolTable>,
                                   public SymbolTableElementsSource {
 public:
  using file_caching::FileKeyedCache<fst::SymbolTable>::get;
  using SymbolTableElementsSource::load;

  std::shared_ptr<fst::SymbolTable> load(const std::string& fileName, const std::string& coreVocabFileName,
                                         bool allowNegative) override;
  boost::shared_ptr<fst::SymbolTable> get(const std::string& fileName, const std::string& coreVocabFileName,
                                          bool allowNegative);
  boost::shared_ptr<fst::SymbolTable> get(const std::string& fileName, bool allowNegative);
};

}  // namespace ravix
