/*
 * Computes filterbank and STFT features by running each frame through a configured node. Provider
 * configs are copied into plain settings, the settings become node config data, and the
 * constructor builds the node from that. At run time the frame is moved into the node and back,
 * then published. The feature type is shared with the node through storageType_, which must be
 * written before announceStorageType sends it.
 */
#include "ravix/signalprocessing/node_feature_extractor_wrapper.h"

#include <boost/make_shared.hpp>
#include <iostream>
#include <stdexcept>

#include "ravix/util/logging.h"
#include "ravixconf/ConfigDataBuilder.h"

namespace ravix {
namespace {

using config::ConfigDataBuilder;
using primitives::FeatureKind;
using primitives::FeatureTypeT;

// Marked noreturn so that featureExtractorProcessorName needs no return value after its default
// case.
[[noreturn]] void Unsupported(const FeatureTypeT& type) {
  throw std::runtime_error("Unsupported config type for feature extractor: " + primitives::featureTypeToString(type));
}

}  // namespace

std::unique_ptr<config::ConfigData> makeFilterbankNodeConfig(const FeatureTypeT& kind, const FeatureTypeT& featureType,
                                                             const FilterbankSettings& s) {
  // Only LFBE is told apart here; every other kind becomes fbe, so the caller must have ruled out
  // unsupported kinds first.
  auto object = ConfigDataBuilder::MakeObject(kind.kind() == FeatureKind::LFBE ? "lfbe" : "fbe");
  object.WithMember("window_type", s.windowType)
      .WithMember("num_bins", static_cast<long long>(s.numBins))
      .WithMember("low_freq", static_cast<long long>(s.lowFreq))
      .WithMember("high_freq", static_cast<long long>(s.highFreq))
      .WithMember("samplerate", static_cast<long long>(s.sampleRate))
      .WithMember("frame_length_milli", static_cast<double>(s.frameLengthMilli))
      .WithMember("frame_shift_milli", static_cast<double>(s.frameShiftMilli))
      .WithMember("preemphasis_coeff", static_cast<double>(s.preemphasisCoeff))
      .WithMember("remove_dc_offset", s.removeDcOffset)
      .WithMember("round_to_power_of_two", s.roundToPowerOfTwo)
      .WithMember("use_energy", s.useEnergy)
      .WithMember("energy_floor", static_cast<double>(s.energyFloor))
      .WithMember("raw_energy", s.rawEnergy)
      .WithMember("vtln_warp", static_cast<double>(s.vtlnWarp));
  // A default-constructed type means none was chosen, and the member is then left out altogether.
  if (featureType != FeatureTypeT()) object.WithMember("feature_type", primitives::featureTypeToString(featureType));
  return object.Build();
}

// Unlike the filterbank config, this one has no frame shift or window type, so those settings do
// not reach an STFT node.
std::unique_ptr<config::ConfigData> makeStftNodeConfig(const StftSettings& s) {
  return ConfigDataBuilder::MakeObject("stft")
      .WithMember("stft_feature_type", stftFeatureTypeName(s.stftFeatureType))
      .WithMember("samplerate", static_cast<long long>(s.sampleRate))
      .WithMember("frame_length_milli", static_cast<double>(s.frameLengthMilli))
      .WithMember("log_power_floor", static_cast<double>(s.logPowerFloor))
      .WithMember("use_dc_bin", s.useDcBin)
      .WithMember("use_nyquist_bin", s.useNyquistBin)
      .WithMember("add_imaginary_dc", s.addImaginaryDc)
      .WithMember("add_imaginary_nyquist", s.addImaginaryNyquist)
      .WithMember("round_to_power_of_two", s.roundToPowerOfTwo)
      .Build();
}

// Also serves as the check for supported kinds: the provider overloads below call it just for its
// exception.
std::string featureExtractorProcessorName(const FeatureTypeT& type) {
  switch (type.kind()) {
    case FeatureKind::LFBE: return "FeatureMakerLfbe";
    case FeatureKind::FBE: return "FeatureMakerFbe";
    case FeatureKind::STFT: return "STFTFeatureGeneratorProcessor";
    default: Unsupported(type);
  }
}

// The handlers go onto the builder before Configure and Build, so that events sent during either
// step can be caught. The storage type is not announced here; that happens when the type changes
// later.
NodeFeatureExtractorWrapperProcessor::NodeFeatureExtractorWrapperProcessor(const std::string& name,
                                                                           ContextPtr context,
                                                                           const FeatureTypeT& type,
                                                                           int instrumentation,
                                                                           const config::ConfigData& nodeConfig)
    : FeatureGeneratorProcessor(name, std::move(context), type, instrumentation),
      logs_("logs", [](std::string text) { util::logMessage(util::LOG_INFO, text); }, 0),
      storageType_(std::make_shared<FeatureTypeT>(type)) {
  node_feature_extractor::NodeBuilderFeatureExtractor builder(std::make_shared<node::NodeMetaData>("NodeFeatureExtractor"));
  builder.SetLogEventHandler(logs_);
  // The handler captures this, so the processor must stay at its address as long as the node can
  // call it.
  builder.SetOutboundEventHandler(node::TypedEventHandler<int>(
      node_feature_extractor::NodeBuilderFeatureExtractor::kFeatureDimensions,
      [this](int dimension) { featureDimension_ = dimension; }, 0));
  builder.Configure(nodeConfig);
  node_ = builder.Build();
  // Comes from node_, so it has to be fetched again if node_ is ever rebuilt.
  changeStorageType_ = &node_->GetInboundEventHandler(node_feature_extractor::NodeFeatureExtractor::kChangeStorageType);
}

// Sends the shared pointer itself, so the packet refers to the same object that later type changes
// overwrite in place.
void NodeFeatureExtractorWrapperProcessor::announceStorageType() {
  (*changeStorageType_)(std::unique_ptr<node::Packet>(node::MakePacket<std::shared_ptr<FeatureTypeT>>(storageType_)));
}

void NodeFeatureExtractorWrapperProcessor::onFeatureTypeChanged() {
  *storageType_ = getFeatureType();
  // Until the handler is set, only storageType_ is updated.
  if (changeStorageType_) announceStorageType();
}

void NodeFeatureExtractorWrapperProcessor::processPayloadImpl(const FramePayloadPtr& payload) {
  // Catches a type change that did not go through onFeatureTypeChanged, before the node computes
  // with the old type.
  if (getFeatureType() != *storageType_) {
    std::cout << "processPayloadImpl noticed change in feature! " << *storageType_ << " -> " << getFeatureType()
              << std::endl;
    *storageType_ = getFeatureType();
    announceStorageType();
  }
  // The node computes into the frame it is given: the frame goes in and
  // comes back with its features.
  primitives::FramePayload& frame = *payload;
  // While the node runs, payload points at a moved-from frame, and it stays that way if the node
  // throws. The node must return a packet whose first value is the frame.
  auto out = node::PacketToTypedPacket<primitives::FramePayload>(node_->ProcessStreamData(
      std::unique_ptr<node::Packet>(node::MakePacket<primitives::FramePayload>(std::move(frame))),
      node::ProcessingMode::kNormal));
  // Moved back into the same object, so everyone holding this payload sees the features.
  frame = std::move(out->values.front());
  publish(payload);
}

boost::shared_ptr<NodeFeatureExtractorWrapperProcessor> createNodeFeatureExtractorWrapper(
    ContextPtr context, const FeatureTypeT& type, int instrumentation, const FilterbankSettings& filterbank,
    const StftSettings& stft) {
  // Throws for unsupported kinds before the ternary below, which would treat them as a filterbank.
  // The settings that do not fit the kind are ignored.
  const std::string name = featureExtractorProcessorName(type);
  std::unique_ptr<config::ConfigData> config = type.kind() == FeatureKind::STFT
                                                   ? makeStftNodeConfig(stft)
                                                   : makeFilterbankNodeConfig(type, FeatureTypeT(), filterbank);
  return boost::make_shared<NodeFeatureExtractorWrapperProcessor>(name, std::move(context), type, instrumentation,
                                                                  *config);
}

// The integer casts drop any fraction, so a lowFreq of 62.5 would become 62. For the two energy
// flags, whatever is not zero counts as true.
FilterbankSettings filterbankSettingsFrom(const WarpedMelConfig& c) {
  FilterbankSettings s;
  s.windowType = c.frameExtractor.mWindowType;
  s.numBins = static_cast<int32_t>(c.melBanks.numBins);
  s.lowFreq = static_cast<int32_t>(c.melBanks.lowFreq);
  s.highFreq = static_cast<int32_t>(c.melBanks.highFreq);
  s.sampleRate = static_cast<int32_t>(c.frameExtractor.mSampleRate);
  s.frameLengthMilli = c.frameExtractor.mFrameLengthMilli;
  s.frameShiftMilli = c.frameExtractor.mFrameShiftMilli;
  s.preemphasisCoeff = c.frameExtractor.mPreemphasisCoefficient;
  s.removeDcOffset = c.frameExtractor.mRemoveDcOffset;
  s.roundToPowerOfTwo = c.frameExtractor.mRoundToPowerOfTwo;
  s.useEnergy = c.cepstral.mUseEnergy != 0;
  s.energyFloor = c.cepstral.mEnergyFloor;
  s.rawEnergy = c.cepstral.mRawEnergy != 0;
  s.vtlnWarp = c.vtlnWarp;
  return s;
}

StftSettings stftSettingsFrom(const StftConfig& c) {
  StftSettings s;
  s.stftFeatureType = c.featureType;
  s.sampleRate = static_cast<int32_t>(c.frameExtractor.mSampleRate);
  s.frameLengthMilli = c.frameExtractor.mFrameLengthMilli;
  s.logPowerFloor = c.logPowerFloor;
  s.useDcBin = c.useDcBin;
  s.useNyquistBin = c.useNyquistBin;
  s.addImaginaryDc = c.addImaginaryDc;
  s.addImaginaryNyquist = c.addImaginaryNyquist;
  s.roundToPowerOfTwo = c.frameExtractor.mRoundToPowerOfTwo;
  return s;
}

// Asks the provider just for the config that the kind needs. For STFT the filterbank settings stay
// at their defaults, and for LFBE or FBE the STFT settings do; the overload taking settings
// ignores the default one.
boost::shared_ptr<NodeFeatureExtractorWrapperProcessor> createNodeFeatureExtractorWrapper(
    ContextPtr context, const FeatureTypeT& type, int instrumentation, const FeFactoryConfigProvider& provider) {
  // Unsupported kinds fail before any settings are read.
  (void)featureExtractorProcessorName(type);
  const bool stft = type.kind() == FeatureKind::STFT;
  return createNodeFeatureExtractorWrapper(std::move(context), type, instrumentation,
                                           stft ? FilterbankSettings() : filterbankSettingsFrom(provider.getWarpedMelConfig()),
                                           stft ? stftSettingsFrom(provider.getStftConfig()) : StftSettings());
}

boost::shared_ptr<NodeFeatureExtractorWrapperProcessor> createNodeFeatureExtractorWrapper(
    ContextPtr context, const FeatureTypeT& type, int instrumentation, const FeConfigProvider& provider) {
  // Unsupported kinds fail before any settings are read.
  (void)featureExtractorProcessorName(type);
  const bool stft = type.kind() == FeatureKind::STFT;
  // Same steps as the overload above with another provider type, so a change to one usually
  // belongs in both.
  return createNodeFeatureExtractorWrapper(std::move(context), type, instrumentation,
                                           stft ? FilterbankSettings() : filterbankSettingsFrom(provider.readMelFbankConfig()),
                                           stft ? stftSettingsFrom(provider.readStftConfig()) : StftSettings());
}

}  // namespace ravix
