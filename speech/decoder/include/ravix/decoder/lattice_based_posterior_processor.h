// Per-frame posteriors of a result's word lattice by forward-backward over
// the compact lattice: by acoustic pdf for speaker adaptation (statistics
// accumulation), and split into speech and non-speech for the lattice-based
// signal-to-noise ratio (method version "1.0"), which pairs them with the
// front end's energies. The speech posteriors are also posted to the
// recognition's meta-data sinks.
#pragma once

#include <boost/shared_ptr.hpp>
#include <functional>
#include <memory>
#include <vector>

#include "kaldi/hmm/transition-model.h"
#include "ravix/processing/processor.h"
#include "ravix/results/energy_collector.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/signalprocessing/energy_aggregation_strategies.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/ravix_frame_model.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API LatticeBasedPosteriorProcessor
    : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "lattice-based-posterior";
  static constexpr const char* kMethodVersion = "1.0";

  // With `computeSnr` the energy collector is required; without it
  // `useStatsAcc` must be set (each else the engine's assertion error).
  LatticeBasedPosteriorProcessor(std::shared_ptr<RecognitionContext> context,
                                 boost::shared_ptr<const kaldi::TransitionModel> transitionModel,
                                 boost::shared_ptr<const Id2phone> silencePhones, bool useStatsAcc, bool computeSnr,
                                 std::shared_ptr<EnergyCollector> energyCollector,
                                 const RavixRecognitionFrameModel& frameModel);

 protected:
  // Sorts the lattice in place when it is not topologically sorted. A
  // payload without a lattice passes unchanged (logged).
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  void computeSnr(LargeVocabResultPayload& payload, const kaldi::Posterior& speechClasses) const;
  bool isSpeech(int32_t transitionId) const;

  boost::shared_ptr<const kaldi::TransitionModel> mTransitionModel;
  boost::shared_ptr<const Id2phone> mSilencePhones;
  bool mUseStatsAcc;
  bool mComputeSnr;
  std::shared_ptr<EnergyCollector> mEnergyCollector;
  RavixRecognitionFrameModel mFrameModel;
  boost::shared_ptr<const EnergyAggregationStrategy> mEnergyAggregation;
};

// Arc posteriors of a topologically sorted compact lattice (natural-log
// forward-backward in float): per state, first the posterior of its final
// weight (0 unless the final weight carries transition ids), then one per
// arc in arc order.
RAVIX_API std::vector<std::vector<float>> latticeArcPosteriors(const kaldi::CompactLattice& lattice);

// Per decoded frame, the summed arc posteriors of each class of the
// frame's transition ids, in first-seen order, each clamped to [0, 1].
// Throws for an unsorted lattice, a state reached at two frames, and
// transition ids beyond `frames`.
RAVIX_API kaldi::Posterior latticeFramePosteriors(const kaldi::CompactLattice& lattice,
                                                  const std::vector<std::vector<float>>& arcPosteriors,
                                                  size_t frames, const std::function<int32_t(int32_t)>& classOf);

}  // namespace ravix
