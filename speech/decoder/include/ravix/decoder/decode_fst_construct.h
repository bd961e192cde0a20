// Decode-FST constructs: what a decoder asks, once per recognition, for
// the FSTs it is to search. A construct is built once per decoder from the
// decoder's model configuration tree by DecodeFstConstructBuilder and is
// then only read, by any number of recognitions at once.
#pragma once

#include <fst/fst.h>

#include <boost/dynamic_bitset.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ravix/config/decoder_config.h"
#include "ravix/decoder/decoding_graph_statistics.h"
#include "ravix/fstext/fst_loading.h"
#include "ravix/fstext/rect_replace_state_table.h"
#include "ravix/fstext/root_name_providers.h"
#include "ravix/fstext/symbol_sources.h"
#include "ravix/models/model_element_caches.h"
#include "ravix_export.h"

namespace ravix {

class SupplementalFstReconciler;
class PrecomputeSerializationMapWrapper;
class PrecomputeData;
class HclgCacheWrapper;
class ListedFstsStaticModel;

// The figures of one recognition that its decoding graph reports: the G
// state table's record, handed over when the graph is made.
struct DecodeGraphMetricsHolder {
  boost::shared_ptr<ReplaceStateTableMetrics> replaceStateTableMetrics;
};

// What a construct hands to the decoders of one recognition; the decoder
// processor reads its figures as the graph's statistics.
class RAVIX_API DynamicFstsForDecoders : public DecodingGraphStatistics {
 public:
  // Names the root `rootName`.
  DynamicFstsForDecoders(std::shared_ptr<const fst::StdFst> fst, const std::string& rootName);
  DynamicFstsForDecoders(std::shared_ptr<const fst::StdFst> fst, boost::shared_ptr<RootNameProvider> provider);

  // Lookups made in the precompute runtime map, and those that found one.
  virtual uint64_t getPrecomputeLookups() const = 0;
  virtual uint64_t getPrecomputeHits() const = 0;
  // Distinct static-cache states whose arcs the composition asked for; and
  // that number plus the composition's own expansions.
  virtual uint64_t getHclgCacheHits() const = 0;
  virtual uint64_t getHclgCacheLookups() const = 0;
  // Called by the decoder when its recognition ends.
  virtual void collectExpandedStates();
  ~DynamicFstsForDecoders() override;

  uint64_t dynamicFstMapFirstCounter() const final { return getPrecomputeLookups(); }
  uint64_t dynamicFstMapSecondCounter() const final { return getPrecomputeHits(); }
  uint64_t hclgCacheVisitedStates() const final { return getHclgCacheHits(); }
  uint64_t composedFstVisitedStates() const final { return getHclgCacheLookups(); }
  void finish() final { collectExpandedStates(); }

  std::shared_ptr<const fst::StdFst> mFst;
  boost::shared_ptr<RootNameProvider> mRootNameProvider;
};

class RAVIX_API StandardFstsForDecoders : public DynamicFstsForDecoders {
 public:
  using DynamicFstsForDecoders::DynamicFstsForDecoders;
  uint64_t getPrecomputeLookups() const override { return 0; }
  uint64_t getPrecomputeHits() const override { return 0; }
  uint64_t getHclgCacheHits() const override { return 0; }
  uint64_t getHclgCacheLookups() const override { return 0; }
};

// The FST sets of several sub-graphs; the figures are their sums.
class RAVIX_API CombinationFstsForDecoders : public DynamicFstsForDecoders {
 public:
  explicit CombinationFstsForDecoders(std::vector<boost::shared_ptr<DynamicFstsForDecoders>> elements);
  // The combined graph, named "<combination FST>", over the sub-graphs'
  // sets, which it keeps alive.
  CombinationFstsForDecoders(std::shared_ptr<const fst::StdFst> fst,
                             std::vector<boost::shared_ptr<DynamicFstsForDecoders>> elements);
  uint64_t getPrecomputeLookups() const override;
  uint64_t getPrecomputeHits() const override;
  uint64_t getHclgCacheHits() const override;
  uint64_t getHclgCacheLookups() const override;

  std::vector<boost::shared_ptr<DynamicFstsForDecoders>> mElements;
};

class RAVIX_API DecodeFstConstruct {
 public:
  virtual boost::shared_ptr<DynamicFstsForDecoders> createFstsForDecoders(
      const boost::shared_ptr<DecodeGraphMetricsHolder>& metricsHolder,
      const boost::shared_ptr<SupplementalFstReconciler>& reconciler) = 0;
  virtual std::vector<boost::shared_ptr<PrecomputeSerializationMapWrapper>> getPrecomputeSerializationMaps() const;
  virtual void serializePrecomputeData();
  virtual void dumpHclgCache();
  virtual ~DecodeFstConstruct();

  boost::shared_ptr<DynamicFstsForDecoders> mFstsForDecoders;
};

// One FST for every recognition.
class RAVIX_API StandardDecodeFstConstruct : public DecodeFstConstruct {
 public:
  boost::shared_ptr<DynamicFstsForDecoders> createFstsForDecoders(
      const boost::shared_ptr<DecodeGraphMetricsHolder>& metricsHolder,
      const boost::shared_ptr<SupplementalFstReconciler>& reconciler) override;
};

// Sub-graphs searched together; the node indices have one entry per
// sub-construct and the node's own last.
class RAVIX_API CombineDecodeFstConstruct : public DecodeFstConstruct {
 public:
  std::vector<boost::shared_ptr<PrecomputeSerializationMapWrapper>> getPrecomputeSerializationMaps() const override;
  void serializePrecomputeData() override;

  std::vector<boost::shared_ptr<DecodeFstConstruct>> mSubConstructs;
  std::vector<boost::shared_ptr<DecodeFstConstruct>> mFurtherConstructs;
  bool mHasNodeIndices = false;
  std::vector<int> mNodeIndices;

 protected:
  // The sub-constructs' sets of this recognition, in order.
  std::vector<boost::shared_ptr<DynamicFstsForDecoders>> subFstSets(
      const boost::shared_ptr<DecodeGraphMetricsHolder>& metricsHolder,
      const boost::shared_ptr<SupplementalFstReconciler>& reconciler);
};

class RAVIX_API UnionFstConstruct {
 public:
  virtual ~UnionFstConstruct();
};

class RAVIX_API ConcatFstConstruct {
 public:
  virtual ~ConcatFstConstruct();
  // One per part: whether it may be skipped.
  boost::dynamic_bitset<> mOptionalParts;
};

class RAVIX_API UnionDecodeFstConstruct : public UnionFstConstruct, public CombineDecodeFstConstruct {
 public:
  boost::shared_ptr<DynamicFstsForDecoders> createFstsForDecoders(
      const boost::shared_ptr<DecodeGraphMetricsHolder>& metricsHolder,
      const boost::shared_ptr<SupplementalFstReconciler>& reconciler) override;
};

class RAVIX_API ConcatDecodeFstConstruct : public ConcatFstConstruct, public CombineDecodeFstConstruct {
 public:
  boost::shared_ptr<DynamicFstsForDecoders> createFstsForDecoders(
      const boost::shared_ptr<DecodeGraphMetricsHolder>& metricsHolder,
      const boost::shared_ptr<SupplementalFstReconciler>& reconciler) override;
};

// The graph of enrolled phrases, loaded once without precomputation, and
// restricted to the enrollment transcript: each request composes the two
// lazily (look-ahead composition) under the name "<enrollment transcript
// FST>".
class RAVIX_API EnrollmentDecodeFstConstruct : public DecodeFstConstruct {
 public:
  EnrollmentDecodeFstConstruct(const EnrollmentFstConfig& config, const boost::shared_ptr<FstElementsSource>& source);
  // std::logic_error before the transcript is set; std::runtime_error for a
  // transcript not known to be sorted by input label.
  boost::shared_ptr<DynamicFstsForDecoders> createFstsForDecoders(
      const boost::shared_ptr<DecodeGraphMetricsHolder>& metricsHolder,
      const boost::shared_ptr<SupplementalFstReconciler>& reconciler) override;

  // The transcript to restrict the graph to, sorted by input label.
  void setTranscriptFst(std::shared_ptr<const fst::StdFst> transcript) { mTranscript = std::move(transcript); }
  const std::shared_ptr<const fst::StdFst>& enrollmentGraph() const { return mGraph; }

 private:
  std::shared_ptr<const fst::StdFst> mGraph;
  std::shared_ptr<const fst::StdFst> mTranscript;
};

// Builds the construct of one configuration node; nested nodes are built
// by sub-builders with the same sources.
class RAVIX_API DecodeFstConstructBuilder : public ModelConfigVisitor {
 public:
  DecodeFstConstructBuilder(boost::shared_ptr<const SingleDecoderConfig> decoderConfig, int passThrough,
                            const boost::shared_ptr<ModelConfigNode>* configNode, const std::string* outputSymbolsPath,
                            const std::string* inputSymbolsPath, boost::shared_ptr<FstElementsSource> fstElementsSource,
                            boost::shared_ptr<SymbolTableElementsSource> symbolTableSource,
                            boost::shared_ptr<PrecomputeDataCache> precomputeDataCache,
                            boost::shared_ptr<HclgInitDataCache> hclgCacheDataCache,
                            boost::shared_ptr<const ListedFstsStaticModel> staticModel);
  ~DecodeFstConstructBuilder() override;

  // The construct of the node; exceptions of loading pass unchanged.
  boost::shared_ptr<DecodeFstConstruct> build();

  void visit(const StandardFstConfig& config) override;
  void visit(const ComposeFstConfig& config) override;
  void visit(const UnionFstConfig& config) override;
  void visit(const EnrollmentFstConfig& config) override;
  void visit(const ConcatFstConfig& config) override;
  void visit(const e2e_decoder::RnntModelConfig& config) override;

 private:
  void buildCombination(const InternalModelConfigNode& config, CombineDecodeFstConstruct& construct);

  boost::shared_ptr<const SingleDecoderConfig> mDecoderConfig;
  int mPassThrough;
  const boost::shared_ptr<ModelConfigNode>* mConfigNode;
  const std::string* mOutputSymbolsPath;
  const std::string* mInputSymbolsPath;
  boost::shared_ptr<FstElementsSource> mFstElementsSource;
  boost::shared_ptr<SymbolTableElementsSource> mSymbolTableSource;
  boost::shared_ptr<PrecomputeDataCache> mPrecomputeDataCache;
  boost::shared_ptr<HclgInitDataCache> mHclgInitDataCache;
  boost::shared_ptr<const ListedFstsStaticModel> mStaticModel;
  boost::shared_ptr<DecodeFstConstruct> mResult;
};

}  // namespace ravix
