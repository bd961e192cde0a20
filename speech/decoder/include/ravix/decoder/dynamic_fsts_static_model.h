// The static model of the dynamic decoding graph HCL o G: the listed
// model's sub-FSTs plus the HCL FST, the root of G, the precompute data and
// the HCLG cache of the configured modes. Loaded once per compose
// construct; every recognition's FST set holds a copy sharing the loaded
// parts. The aggregate expanded-state table, shared by all copies, gathers
// the composition states the recognitions expanded for the HCLG cache dump.
#pragma once

#include <fst/fst.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ravix/decoder/decode_fst_construct.h"
#include "ravix/decoder/listed_fsts_static_model.h"
#include "ravix/fstext/compose_fst.h"
#include "ravix/fstext/compose_state_tables.h"
#include "ravix/fstext/rect_replace_state_table.h"
#include "ravix/precompute_lookahead_utils/hclg_cache_wrapper.h"
#include "ravix/precompute_lookahead_utils/precompute_runtime_map.h"
#include "ravix/precompute_lookahead_utils/precompute_serialization_map.h"
#include "ravix_export.h"

namespace ravix {

// The composition state table of the cached compositions: tuples compared
// without the pushed weight's value.
using HclgSerializeComposeStateTable =
    fst::DenseComposeStateTable<fst::StdArc, fst::HclgFilterState, StaticComposeHCLGHash, StaticComposeHCLGEqual>;

// The composition states that recognitions expanded wholly within the root
// and the static sub-FSTs, numbered in one table with their G states in
// one G state table, and how many recognitions expanded each.
class RAVIX_API HclgCacheExpandedStateTable {
 public:
  static constexpr int32_t kVersion = 1;

  HclgSerializeComposeStateTable mComposeStateTable;
  // The numbering of the G states of the tuples; set for the dump mode.
  boost::shared_ptr<fst::GReplaceStateTable> mGFstStateTable;
  std::vector<int32_t> mExpansionCounts;
  std::mutex mMutex;

  // Adds one expansion of (HCL state, G state of this table, filter state).
  void countExpansion(const fst::HclgStateTuple& tuple);
  // The dump file: version, the tuples, the G state table's static form and
  // the expansion counts, little-endian. Takes no lock: no recognition may
  // add meanwhile.
  void write(std::ostream& out) const;
};

class RAVIX_API DynamicFstsStaticModel : public ListedFstsStaticModel {
 public:
  explicit DynamicFstsStaticModel(const ListedFstsStaticModel& listed) : ListedFstsStaticModel(listed) {}
  DynamicFstsStaticModel(const DynamicFstsStaticModel&) = default;
  DynamicFstsStaticModel& operator=(const DynamicFstsStaticModel&) = default;

  // (-3, the G root) then (label, FST) of every labelled static sub-FST;
  // with `copy` every FST is a recognitionCopy, which the receiver owns.
  void getStaticSubfstLabelVector(ReplaceList& out, bool copy) const;

  boost::shared_ptr<DynamicDecodingConfig> mDynamicDecodingConfig;
  boost::shared_ptr<const FstElementsSource::Elements> mHclElements;
  std::shared_ptr<const fst::StdFst> mHCLFst;
  std::shared_ptr<const fst::StdFst> mGRoot;
  boost::shared_ptr<PrecomputeSerializationMapWrapper> mPrecomputeSerializationMap;
  boost::shared_ptr<PrecomputeData> mPrecomputeRuntimeData;
  int mPrecomputeDataVersion = 0;
  boost::shared_ptr<HclgCache> mHclgCache;
  boost::shared_ptr<HclgCacheWrapper> mHclgCacheWrapper;
  std::string mHclRootName;
  std::string mGRootName;
  boost::shared_ptr<HclgCacheExpandedStateTable> mAggregateExpandedComposeStateTable;
};

// Loads the HCL FST and the G root of `config` and prepares the precompute
// data and HCLG cache of its modes. Throws on any failure (the model is
// then unusable).
RAVIX_API void loadDynamicFstsStaticModel(DynamicFstsStaticModel& model, const ComposeFstConfig& config,
                                          FstElementsSource& fstSource, PrecomputeDataCache* precomputeDataCache,
                                          HclgInitDataCache* hclgCacheDataCache);

// The FST of `type` at `path` (no precomputation, no checksum), sharing
// ownership with what loaded it.
RAVIX_API std::shared_ptr<const fst::StdFst> loadFstByType(FstElementsSource& source, const std::string& type,
                                                           const std::string& path);

// What one recognition gets from a compose construct: its composition, G
// and tables, and a copy of the static model.
class RAVIX_API ComposeFstsForDecoders : public DynamicFstsForDecoders {
 public:
  ComposeFstsForDecoders(std::shared_ptr<const fst::StdFst> composed, const DynamicFstsStaticModel& model);

  uint64_t getPrecomputeLookups() const override;
  uint64_t getPrecomputeHits() const override;
  uint64_t getHclgCacheHits() const override;
  uint64_t getHclgCacheLookups() const override;
  // In the dump mode, adds the composition states expanded wholly within
  // the root and the static sub-FSTs to the model's aggregate table.
  void collectExpandedStates() override;

  boost::shared_ptr<PreComputeRuntimeMapWithMetrics> mPrecomputeRuntimeMap;
  std::shared_ptr<const fst::StdFst> mGRoot;
  std::shared_ptr<const fst::StdFst> mGFst;
  std::shared_ptr<const fst::StdFst> mHCLFst;
  DynamicFstsStaticModel mStaticModel;
  HclgSerializeComposeStateTable* mSerializeComposeStateTable = nullptr;
  fst::GReplaceStateTable* mGFstStateTable = nullptr;

 private:
  const fst::HclgComposeFst& composition(int line) const;
};

}  // namespace ravix
