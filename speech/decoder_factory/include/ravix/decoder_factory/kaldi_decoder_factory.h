// The per-decoder steps of the graph-search decoder factory that depend on
// configuration alone: the beam adjuster a decoder configuration names and
// the word phrase of a contextual endpointing FST.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "fst/adapt/openfst.h"
#include "ravix/config/decoder_config.h"
#include "ravix/decoder/beam_adjuster.h"
#include "ravix/models/model.h"
#include "ravix/util/json.h"
#include "srgs/smc_registry.h"
#include "ravix_export.h"

namespace kaldi {
class TransitionModel;
}

namespace ravix {

class DecodeFstConstruct;
class ListedFstsStaticModel;
class RescorerConfigProvider;
class SupplementalFstReconciler;

// "beam_adjuster_subunit" followed by the subunit index.
RAVIX_API std::string beamAdjusterName(int32_t subunitIndex);

// The adjuster of a "beam_adjuster.strategy" object: trivial without one;
// "type" "decay" (with "decay_factor" and "best_path_delta") or "trivial".
// Every problem of the object is reported in one std::invalid_argument
// under the adjuster's name.
RAVIX_API boost::shared_ptr<BeamAdjuster> makeBeamAdjuster(const std::string& name,
                                                           const boost::shared_ptr<const Json>& strategy);

// The words of a contextual endpointing FST: from the start state, the
// first arc (in stored order) with a word output, again and again, until a
// state has none or is reached a second time (a word cycle ends the phrase
// there). Empty for an FST without a start state; a phrase found is logged.
RAVIX_API std::vector<int32_t> contextualEndpointingPhrase(const fst::StdFst& fst);

// The factory of one subunit's graph-search decoders: the one-best faster
// decoder ("kaldi-faster", "ravix-enrollment"), the tarvek decoder
// ("tarvek") and the lattice decoder (the other lattice-generating types).
// What every decoder shares (the LM sub-FST model, the decode-FST
// construct) is made once here; each createDecoder builds the rest afresh.
// Immutable after construction: createDecoder may run on several threads.
class RAVIX_API KaldiDecoderFactory : public DecoderFactory {
 public:
  struct Inputs {
    boost::shared_ptr<const RescorerConfigProvider> rescorers;
    boost::shared_ptr<const SingleDecoderConfig> decoderConfig;
    DecoderSettingsRecord decoderSettings;
    std::string wordSymbolsPath;
    std::string vocabularyPath;
    bool dumpPhonePosteriors = false;
    std::string phonePosteriorsDirectory;
    boost::shared_ptr<const kaldi::TransitionModel> transitionModel;
    SupplementalModelCompilerConfig compiler;
    int32_t subunitIndex = 0;
    // The LM sub-FST model; when empty, the decoding graph builds its own
    // from the model configuration's LM sub-FST list.
    boost::shared_ptr<const ListedFstsStaticModel> lmSubfstModel;
    bool frameEntropy = false;
  };

  // Builds the decode-FST construct; its loading errors pass unchanged.
  explicit KaldiDecoderFactory(Inputs inputs);
  ~KaldiDecoderFactory() override;

  // std::runtime_error "Unsupported decoder type: " + type for a type none
  // of the three decoders serves; std::invalid_argument for a bad beam
  // adjuster object.
  // A decoder of a factory with LM sub-FSTs reads the recognition's
  // supplemental models through the stored-model source the arguments
  // hold, or through one of its own; they are reconciled with the
  // provider's reconciliation model before the decoding graph is made
  // (without one the graph is made without them).
  boost::shared_ptr<DecoderInterface> createDecoder(const DecoderCreationArgs& args) override;
  void serializePrecomputeData() override;
  void dumpComposeCache() override;

 private:
  // The recognition's reconciler, or none without a stored-model source or
  // a reconciliation model.
  boost::shared_ptr<SupplementalFstReconciler> reconcilerFor(const DecoderCreationArgs& args) const;

  const Inputs mInputs;
  boost::shared_ptr<DecodeFstConstruct> mConstruct;
  // Whether the decoding graph takes LM sub-FSTs: given, or listed by the
  // model configuration.
  bool mHasLmSubfsts = false;
};

}  // namespace ravix
