// The decoder configuration records: what a decoder factory reads of one
// decoder's "search." keys and the small settings record every factory and
// decoder copies.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "ravix_export.h"

namespace ravix {

// One point of the entropy-to-beam curve of dynamic pruning.
struct DynamicPruningPoint {
  float entropy = 0.0f;
  float beam = 0.0f;
};

// "search.dynamic_pruning.*": the strategy name (empty: no strategy) and
// its points.
struct DynamicPruningConfig {
  std::string strategy;
  std::vector<DynamicPruningPoint> points;
};

// The settings of the search configuration that every decoder factory and
// every decoder keeps a copy of.
struct DecoderSettingsRecord {
  // "search.lattice_remove_phones"
  bool removePhones = false;
  // "search.preview_results_interval_frames", front-end frames; -1 (the
  // unsigned all-ones default) when not configured.
  int32_t previewIntervalFrames = -1;
  // "recognizer.publish_utterance_partial_decoder_feature"
  bool publishUtterancePartialDecoderFeature = false;
  // "recognizer.partial_decoder_feature_event_interval_msec"
  int32_t partialDecoderFeatureEventIntervalMsec = 0;
  // "search.enable_travelogues"
  bool enableTravelogues = false;
};

// A node of a model's decoder configuration: one decoder, or several.
class RAVIX_API DecoderConfigNode {
 public:
  virtual ~DecoderConfigNode();
  virtual std::string getDecoderType() const = 0;
  virtual bool isMultiThreaded() const = 0;
  virtual bool generatesLattice() const = 0;
};

// The search settings of one decoder, with the defaults of the decoder
// configuration's schema.
class RAVIX_API SingleDecoderConfig : public DecoderConfigNode {
 public:
  // "search.decoder_type"
  std::string decoderType = "kaldi-faster";
  // The decoder's name: its processor name in the pipeline.
  std::string name = "decoder";
  // "search.dynamic_pruning.strategy" and its points; the second block is
  // the one of the rescoring pass.
  DynamicPruningConfig dynamicPruning{"degenerate", {}};
  DynamicPruningConfig rescoringDynamicPruning;
  // "search.beam_width"
  float beam = 1.0f;
  // "search.beam_delta"
  float beamDelta = 1.0f;
  // "search.max_active"; compared unsigned, so -1 means no limit.
  int32_t maxActive = -1;
  // "search.hash_ratio"
  float hashRatio = 2.0f;
  // "search.lattice_beam"
  float latticeBeam = 10.0f;
  // "search.rescoring_beam_delta"
  float rescoringBeamDelta = 1000.0f;
  // "search.lattice_prune_interval_frames"
  int32_t latticePruneIntervalFrames = 25;

  std::string getDecoderType() const override { return decoderType; }
  bool isMultiThreaded() const override { return false; }
  // The decoder types that produce lattices.
  bool generatesLattice() const override;
};

}  // namespace ravix
