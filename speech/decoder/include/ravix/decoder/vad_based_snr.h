// The utterance's signal-to-noise ratio from the DNN VAD's speech
// posteriors and the front end's energies, stored in every result payload
// that passes (method version "2.0"). The collectors are filled by other
// stages; each is locked only while its events are copied.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>

#include "ravix/feproc_framework/dnn_vad_event_collector.h"
#include "ravix/processing/processor.h"
#include "ravix/results/energy_collector.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/signalprocessing/energy_aggregation_strategies.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API VadBasedSnr : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "VadBasedSnr";
  static constexpr const char* kMethodVersion = "2.0";

  VadBasedSnr(std::shared_ptr<RecognitionContext> context, std::shared_ptr<DnnVadEventCollector> vadEvents,
              std::shared_ptr<EnergyCollector> energies);

 protected:
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  void processPayloadImpl(const LargeVocabResultPayloadPtr& payload) const;

  std::shared_ptr<DnnVadEventCollector> mVadEvents;
  std::shared_ptr<EnergyCollector> mEnergies;
  boost::shared_ptr<const EnergyAggregationStrategy> mEnergyAggregation;
};

}  // namespace ravix
