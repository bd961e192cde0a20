// The values the confidence features read from the meta-data events.
#pragma once

#include "ravix/confidence/directedness_frame_feature_event.h"
#include "ravix/decoder/lattice_decoder_events.h"
#include "ravix/decoder/lattice_search_statistics.h"
#include "ravix/results/decoder_frame_events.h"
#include "ravix/results/meta_data_events.h"

namespace ravix {
namespace featex_access {

// Each accessor takes one event type by reference and returns a double, so counts, costs and
// posteriors all reach the features through the same shape of function.
inline double arcPosterior(const ConfusionNetworkArcEvent& e) { return e.arcPosterior(); }
inline double frameCount(const ConfusionNetworkArcEvent& e) { return e.frameCountAsDouble(); }
inline double tokenId(const ConfusionNetworkArcEvent& e) { return e.tokenIdAsDouble(); }
// The event numbers its costs instead of naming them: cost2 is read as the decoder's and cost1 as
// the rescoring one. Swapping the two would still compile and silently exchange the features.
inline double decoderCost(const ConfusionNetworkArcEvent& e) { return e.cost2AsDouble(); }
inline double rescoringCost(const ConfusionNetworkArcEvent& e) { return e.cost1AsDouble(); }
inline double subwordCount(const ConfusionNetworkArcEvent& e) { return e.subwordCountAsDouble(); }
inline double arcsCount(const ConfusionNetworkArcEvent& e) { return e.arcsCountAsDouble(); }

inline double entropy(const PerFrameCostEntropy& e) { return e.entropyAsDouble(); }
// Reads a data member directly, where the other accessors call a method of the event.
inline double oneBestCost(const PerFrameEndPointingData& e) { return e.oneBestCost; }

inline double tokenConfidence(const TokenConfidenceEvent& e) { return e.tokenConfidence(); }
// The two hypothesis values come from different events, so an extractor for one gets nothing from
// the other's event.
inline double hypothesisPosterior(const NbestHypothesisGenerationEvent& e) { return e.hypothesisPosterior(); }
inline double hypothesisConfidence(const HypothesisConfidenceEvent& e) { return e.confidence(); }

// A name of its own, instead of an overload of frameCount, lets either function be named as a
// function pointer without a cast.
inline double uttFrameCount(const UttConfidenceMetaDataEvent& e) { return e.frameCountAsDouble(); }
inline double uttPosterior(const UttConfidenceMetaDataEvent& e) { return e.posterior(); }
inline double uttWordCount(const UttConfidenceMetaDataEvent& e) { return e.wordCountAsDouble(); }
inline double uttNbestMaxDepth(const UttConfidenceMetaDataEvent& e) { return e.nbestMaxDepthAsDouble(); }
inline double acousticCost(const UtteranceDecoderScoreEvent& e) { return e.getAcousticCostAsDouble(); }
inline double graphCost(const UtteranceDecoderScoreEvent& e) { return e.getGraphAndLmCostAsDouble(); }

inline double onebestPosterior(const DirectednessFrameFeatureEvent& e) { return e.trellisOnebestPosteriorAsDouble(); }
inline double onebestSubwordCount(const DirectednessFrameFeatureEvent& e) { return e.onebestSubwordCountAsDouble(); }
inline double nbestDepth(const DirectednessFrameFeatureEvent& e) { return e.trellisNbestDepthAsDouble(); }
inline double decodeFrameCount(const DirectednessFrameFeatureEvent& e) { return e.decodeFrameCountAsDouble(); }

}  // namespace featex_access
}  // namespace ravix
