// Rescores a compact lattice by walking it in topological order: every
// lattice state keeps a bounded set of language-model hypotheses, the model
// is asked once per wave of states for all of them, and the output lattice
// has one state per (lattice state, model state) pair reached, its graph
// costs holding the model's costs.
#pragma once

#include <cstdint>
#include <memory>

#include "ravix/decoder/compact_lattice_lm_rescorer.h"
#include "ravix/decoder/rescoring_model_selector.h"
#include "ravix_export.h"

namespace ravix {

class PushForwardRun;

class RAVIX_API PushForwardCompactLatticeLmRescorer : public CompactLatticeLmRescorer {
 public:
  // No limit on the hypotheses per lattice state.
  static constexpr uint32_t kNoHistogramLimit = 0xFFFFFFFFu;

  // Takes the selector; a threshold of 0 fails the engine's assertion.
  PushForwardCompactLatticeLmRescorer(std::unique_ptr<RescoringModelSelector> modelSelector,
                                      uint32_t histogramThreshold);
  ~PushForwardCompactLatticeLmRescorer() override;

  void rescore(const boost::shared_ptr<const kaldi::CompactLattice>& lattice,
               boost::shared_ptr<const kaldi::CompactLattice>& rescoredInput, kaldi::CompactLattice* output,
               RescoringStatistics& statistics, const boost::shared_ptr<LargeVocabResultPayload>& payload,
               const boost::shared_ptr<SecondPassTravelogueFactory>& travelogues) override;

 private:
  std::unique_ptr<RescoringModelSelector> mModelSelector;
  uint32_t histogramThreshold;
  // The walk's arrays, kept from lattice to lattice.
  std::unique_ptr<PushForwardRun> mRun;
};

}  // namespace ravix
