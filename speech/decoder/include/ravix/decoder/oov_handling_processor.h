// Merges the out-of-vocabulary regions of a result: a run of sub-word
// units between a begin and an end marker token becomes one word whose
// text is the sub-words' texts joined, in the lattice (one arc per path
// through the region) and in the one-entry n-best list. The merged words
// are added to the recognition's runtime symbol table.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kaldi/lat/kaldi-lattice.h"
#include "ravix/fstext/runtime_symbol_table.h"
#include "ravix/processing/processor.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "srgs/smc_registry.h"
#include "ravix_export.h"

namespace ravix {

// Symbol types of merged words: closed by an end marker, or not.
constexpr uint8_t kCompleteOovToken = 1;
constexpr uint8_t kPartialOovToken = 2;

// The merge of one lattice. Marker texts missing from the vocabulary have
// label -1, which no arc carries.
class RAVIX_API CompactLatticeOovHandler {
 public:
  CompactLatticeOovHandler(const SupplementalModelCompilerConfig& config, RuntimeSymbolTable* vocabulary);
  // Rewrites the lattice in place; a lattice left without a path becomes a
  // single non-final start state.
  void handle(kaldi::CompactLattice* lattice) const;

  int64_t beginLabel() const { return mBeginLabel; }
  int64_t endLabel() const { return mEndLabel; }

 private:
  using Arc = kaldi::CompactLatticeArc;
  void expandRegion(kaldi::CompactLattice* lattice, int32_t dead, const Arc& begin, std::vector<Arc>* merged) const;
  Arc mergedArc(const std::vector<Arc>& path) const;

  SupplementalModelCompilerConfig mOovConfig;
  RuntimeSymbolTable* mVocabulary;
  int64_t mBeginLabel;
  int64_t mEndLabel;
};

class RAVIX_API OovHandlingProcessor : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "oov_handler";

  // An empty dump directory writes no lattice dumps; without a vocabulary
  // results pass unchanged.
  OovHandlingProcessor(std::shared_ptr<RecognitionContext> context, const SupplementalModelCompilerConfig& config,
                       boost::shared_ptr<RuntimeSymbolTable> vocabulary, int32_t subunitIndex,
                       std::string latticeDumpDirectory, float acousticScale);
  ~OovHandlingProcessor() override;

 protected:
  // The payload changed in place, then published.
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  void handleNbest(std::vector<Hypothesis>& nbest) const;
  void dump(const LargeVocabResultPayload& payload) const;

  SupplementalModelCompilerConfig mOovConfig;
  boost::shared_ptr<RuntimeSymbolTable> mVocabulary;
  int32_t mSubunitIndex;
  std::string mLatticeDumpDirectory;
  float mAcousticScale;
};

}  // namespace ravix
