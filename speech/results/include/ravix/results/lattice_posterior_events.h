// Per-frame speech posteriors of a result's lattice, as the result chain
// posts them to the recognition's meta-data sinks.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <utility>
#include <vector>

#include "ravix/results/meta_data_events.h"
#include "ravix_export.h"

namespace ravix {

// One decoded frame, at its absolute feature-frame index.
struct RAVIX_API LatticeFramePosterior {
  uint64_t frameIndex = 0;
  float speechPosterior = 0.0f;
  float nonSpeechPosterior = 0.0f;
};

struct RAVIX_API LatticeSpeechPosteriorEvent : public UttLevelMetaDataEvent {
  using Posteriors = boost::shared_ptr<std::vector<LatticeFramePosterior>>;

  // Over the frames [first, end) of the utterance's result.
  LatticeSpeechPosteriorEvent(uint64_t first, uint64_t end, uint64_t utterance, uint64_t result, Posteriors records)
      : UttLevelMetaDataEvent(first, end, utterance, result), posteriors(std::move(records)) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }

  Posteriors posteriors;
};

}  // namespace ravix
