// The factory of transducer (RNN-T) decoders. What does not change between
// decoders is resolved once at construction: the transducer's word ids,
// the subword symbol table, the networks, the rescorer's FSTs and the
// end-point promoter network. Each createDecoder assembles the search core,
// the decoder processor, the lattice constructor and the processor that
// joins them. createDecoder rewrites the downstream-model switches the
// search core reads: calls on one factory must not overlap.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fst/adapt/openfst.h"
#include "ravix/config/decoder_config.h"
#include "ravix/config/ep_promoter_config.h"
#include "ravix/decoder/subword_symbol_table.h"
#include "ravix/e2e_decoder/rnnt_decoder_parts.h"
#include "ravix/models/model.h"
#include "srgs/smc_registry.h"
#include "ravix_export.h"

namespace ravix {

class RescorerConfigProvider;
struct SearchConfig;

namespace e2e_decoder {

class RAVIX_API RnntDecoderFactory : public DecoderFactory {
 public:
  using NetworkPtr = boost::shared_ptr<inference::Network>;

  // Every failed condition is std::runtime_error through the engine
  // assertion. `makers` stand for the transducer's processors.
  RnntDecoderFactory(boost::shared_ptr<const RescorerConfigProvider> rescorers,
                     boost::shared_ptr<const SingleDecoderConfig> decoderConfig, const SearchConfig& search,
                     bool frameEntropy, boost::shared_ptr<const EpPromoterConfig> epPromoter,
                     RnntDecoderMakers makers = RnntDecoderMakers::defaults());
  ~RnntDecoderFactory() override;

  boost::shared_ptr<DecoderInterface> createDecoder(const DecoderCreationArgs& args) override;
  boost::shared_ptr<const SubwordSymbolTable> getSubwordSymbolTable() override { return mSubwords; }
  // Engaged always: -1 when no optional word is configured.
  boost::optional<int32_t> getOptionalWordId() override { return mOptionalWordId; }

  int32_t transitionWordId() const { return mTransitionWordId; }
  int32_t startWordId() const { return mStartWordId; }
  int32_t wordDelimiterId() const { return mWordDelimiterId; }
  const SubwordConfig& subwordConfig() const { return mSubwordConfig; }
  const NetworkPtr& predictionNetwork() const { return mPredictionNetwork; }
  const NetworkPtr& jointNetwork() const { return mJointNetwork; }
  const std::vector<NetworkPtr>& jointSubNetworks() const { return mJointSubNetworks; }
  const NetworkPtr& epPromoterNetwork() const { return mEpPromoterNetwork; }
  const std::vector<std::shared_ptr<const fst::StdFst>>& rescorerFsts() const { return mRescorerFsts; }
  // Those of the decoder being created (or last created).
  const DownstreamModelSwitches& downstreamModelSwitches() const { return mDownstream; }
  const std::string& latticeDumpDirectory() const { return mLatticeDumpDirectory; }

 private:
  boost::shared_ptr<EpPromoterSettings> promoterSettings(const DecoderCreationArgs& args);

  const boost::shared_ptr<const RescorerConfigProvider> mRescorerConfigProvider;
  const boost::shared_ptr<const SingleDecoderConfig> mDecoderConfig;
  const DecoderSettingsRecord mDecoderSettings;
  const SupplementalModelCompilerConfig mCompiler;
  boost::shared_ptr<const SubwordSymbolTable> mSubwords;
  NetworkPtr mPredictionNetwork;
  NetworkPtr mJointNetwork;
  std::vector<NetworkPtr> mJointSubNetworks;
  NetworkPtr mEpPromoterNetwork;
  std::vector<std::shared_ptr<const fst::StdFst>> mRescorerFsts;
  int32_t mTransitionWordId = -1;
  int32_t mStartWordId = -1;
  int32_t mOptionalWordId = -1;
  int32_t mWordDelimiterId = -1;
  const bool mFrameEntropy;
  std::string mLatticeDumpDirectory;
  SubwordConfig mSubwordConfig;
  int32_t mNBest = 1;
  DownstreamModelSwitches mDownstream;
  const boost::shared_ptr<const EpPromoterConfig> mEpPromoterConfig;
  const RnntDecoderMakers mMakers;
};

}  // namespace e2e_decoder
}  // namespace ravix
