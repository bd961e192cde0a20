// The factory of "multi-lattice" decoders: one graph-search factory per
// sub-decoder configuration, made once, and per recognition a new
// multi-decoder over a new decoder of each.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "ravix/config/decoder_config.h"
#include "ravix/decoder_factory/kaldi_decoder_factory.h"
#include "ravix/models/model.h"
#include "srgs/smc_registry.h"
#include "ravix_export.h"

namespace kaldi {
class TransitionModel;
}

namespace ravix {

class ListedFstsStaticModel;
class RescorerConfigProvider;
struct SearchConfig;

class RAVIX_API MultiDecoderFactory : public DecoderFactory {
 public:
  // Fails the engine's assertion without a rescorer configuration
  // provider or for a sub-decoder that is not a single decoder;
  // std::invalid_argument for a configuration without sub-decoders.
  // Sub-decoders whose LM sub-FST configurations agree share one model.
  MultiDecoderFactory(boost::shared_ptr<const RescorerConfigProvider> rescorers,
                      boost::shared_ptr<const MultiDecoderConfig> config, const SearchConfig& search,
                      boost::shared_ptr<const kaldi::TransitionModel> transitionModel);
  ~MultiDecoderFactory() override;

  boost::shared_ptr<DecoderInterface> createDecoder(const DecoderCreationArgs& args) override;
  void serializePrecomputeData() override;
  void dumpComposeCache() override;

  const std::vector<boost::shared_ptr<KaldiDecoderFactory>>& subFactories() const { return mSubFactories; }
  // The model the subunits share; empty when none does.
  const boost::shared_ptr<const ListedFstsStaticModel>& sharedLmSubfstModel() const { return mLmSubfstModel; }

 private:
  void buildSubFactories(const SearchConfig& search);

  boost::shared_ptr<const RescorerConfigProvider> mRescorerConfigProvider;
  boost::shared_ptr<MultiDecoderConfig> mConfig;
  DecoderSettingsRecord mDecoderSettings;
  boost::shared_ptr<const kaldi::TransitionModel> mTransitionModel;
  SupplementalModelCompilerConfig mCompiler;
  std::string mLatticeDumpDirectory;
  float mAcousticScale;
  std::string mClassifierOutputDirectory;
  int32_t mNbestCount;
  boost::shared_ptr<const ListedFstsStaticModel> mLmSubfstModel;
  std::vector<boost::shared_ptr<KaldiDecoderFactory>> mSubFactories;
};

// The factory of a search configuration whose decoder is a multi-decoder,
// over the transition model the configuration names.
RAVIX_API boost::shared_ptr<DecoderFactory> makeMultiDecoderFactory(
    const SearchConfig& search, const boost::shared_ptr<RescorerConfigProvider>& rescorers);

}  // namespace ravix
