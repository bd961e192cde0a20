// The decode-FST construct of a "compose-fst" configuration: every
// recognition gets its own grammar G (the static model's root and sub-FSTs
// plus the recognition's supplemental FSTs, joined by a replace FST) and
// its own lazy lookahead composition of the model's HCL FST with G. The
// construct also writes what the recognitions recorded: the precompute
// serialization map and the HCLG cache dump.
#pragma once

#include <fst/fst.h>

#include <boost/shared_ptr.hpp>
#include <memory>
#include <vector>

#include "ravix/decoder/decode_fst_construct.h"
#include "ravix/decoder/dynamic_fsts_static_model.h"
#include "ravix/fstext/g_replace_fst.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API ComposeDecodeFstConstruct : public DecodeFstConstruct {
 public:
  // Several recognitions may call this at once; each result owns its G,
  // composition and state tables.
  boost::shared_ptr<DynamicFstsForDecoders> createFstsForDecoders(
      const boost::shared_ptr<DecodeGraphMetricsHolder>& metricsHolder,
      const boost::shared_ptr<SupplementalFstReconciler>& reconciler) override;
  std::vector<boost::shared_ptr<PrecomputeSerializationMapWrapper>> getPrecomputeSerializationMaps() const override;
  // Writes the precompute serialization map ("precompute_serialize" only).
  void serializePrecomputeData() override;
  // Writes the aggregate expanded-state table ("hclg_cache_dump" only);
  // no recognition may collect meanwhile.
  void dumpHclgCache() override;

  ComposeFstConfig mConfig;
  boost::shared_ptr<DynamicFstsStaticModel> mStaticModel;
  // Tables handed in from outside; nothing the builder makes sets them.
  HclgSerializeComposeStateTable* mSerializeComposeStateTable = nullptr;
  fst::GReplaceStateTable* mGFstStateTable = nullptr;
};

// The state of one createFstsForDecoders call.
struct RAVIX_API DynamicFstComposer {
  DynamicFstComposer(const ComposeFstConfig& config, boost::shared_ptr<DecodeGraphMetricsHolder> metricsHolder,
                     const DynamicFstsStaticModel* staticModel,
                     boost::shared_ptr<SupplementalFstReconciler> reconciler,
                     HclgSerializeComposeStateTable* serializeComposeStateTable, fst::GReplaceStateTable* gFstStateTable);

  ComposeFstConfig mConfig;
  boost::shared_ptr<DecodeGraphMetricsHolder> mMetricsHolder;
  const DynamicFstsStaticModel* mStaticModel;
  boost::shared_ptr<SupplementalFstReconciler> mSupplementalFstReconciler;
  std::shared_ptr<const fst::GReplaceFst> mGFst;
  std::shared_ptr<const fst::StdFst> mComposeFst;
  boost::shared_ptr<PreComputeRuntimeMapWithMetrics> mPrecomputeRuntimeMap;
  HclgSerializeComposeStateTable* mSerializeComposeStateTable;
  fst::GReplaceStateTable* mGFstStateTable;
};

// The three state tables a composition can run over.
using PlainComposeStateTable = fst::DenseComposeStateTable<fst::StdArc, fst::HclgFilterState>;
using HclgRuntimeComposeStateTable = fst::RuntimeComposeStateTable<fst::StdArc>;

// Composes the composer's HCL FST with its G by its precompute mode into
// `mComposeFst`. `cache` is the loaded HCLG cache (runtime table only);
// `table`, for the dense table with the HCLG hash, is used (and owned by
// the composition) when given.
template <class Accumulator, class StateTable>
void composeLookAheadFst(DynamicFstComposer& composer, const boost::shared_ptr<HclgCache>& cache,
                         StateTable* table = nullptr);

}  // namespace ravix
