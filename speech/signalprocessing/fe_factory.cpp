/*
 * Assembles the processor pipeline that turns audio, or ready-made features, into the input of one
 * recognition use case. buildFrontend picks a factory from the configuration and calls its build,
 * which appends processors in the order the data passes them: framing, optional arbitration and
 * energy threshold, feature makers, then the transforms. The FeFactory base holds the pipeline,
 * context and configuration that the steps share, and createFeatureMaker and appendFrontEndFile do
 * the common appending. Once the transforms exist, propagateDimensions checks that their sizes fit
 * together. The speaker identification factory fills a pipeline and context of its own, while the
 * others extend the caller's pipeline.
 */
#include "ravix/signalprocessing/fe_factory.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/inference/inference.h"
#include "ravix/models/model.h"
#include "ravix/signalprocessing/audio_upsampler.h"
#include "ravix/signalprocessing/dct_feature_generator_processor.h"
#include "ravix/signalprocessing/device_arbitration_processor.h"
#include "ravix/signalprocessing/femaker_audio.h"
#include "ravix/signalprocessing/femaker_mlp.h"
#include "ravix/signalprocessing/femaker_plp.h"
#include "ravix/signalprocessing/frame_history_stages.h"
#include "ravix/signalprocessing/mfcc0.h"
#include "ravix/signalprocessing/node_feature_extractor_wrapper.h"
#include "ravix/signalprocessing/range_tracker.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

using primitives::FeatureKind;
using primitives::FeatureTypeT;

// The default-constructed type stands for the primary feature stream: it keys the primary framing
// record and is the type set on the primary maker.
const FeatureTypeT kDefaultFeatureType;
// These codes go out in the kind field of FrontendResult, so changing a number changes what the
// readers of the result see.
constexpr int32_t kAsrKind = 0;
constexpr int32_t kSpeakerIdKind = 1;
constexpr int32_t kWhisperKind = 3;
constexpr int32_t kLanguageIdKind = 4;
constexpr int32_t kFeatureExtractionKind = 5;
constexpr int32_t kE2ESpeakerIdKind = 6;
// Used for both frame values by the two factories whose constructors take none from the caller.
constexpr int32_t kFixedFrameValue = 2;

// The context of the speaker-id factory's own pipeline: one beamformed
// channel, the caller's frame model.
ContextPtr OwnContext(const ContextPtr& caller) {
  // Type 0 is the one ChannelAggregationStrategyConfig::create looks for, so a strategy made from
  // this list selects index 0 instead of averaging. The caller's context is dereferenced below and
  // must not be null. That holds for every factory, because the FeFactory constructor calls this
  // function whichever use case is built.
  ChannelTypeList channels;
  channels.types.push_back(ChannelType{0});
  return std::make_shared<RecognitionContext>(
      "Speaker ID FE Factory", caller->getFrameModelPtr(), channels, boost::make_shared<EmptyRecognizerCallback>(),
      boost::shared_ptr<ProcessorDebugList>(), RecognizerConfig(), boost::weak_ptr<Pipeline>(), false,
      boost::shared_ptr<const Json>(), 0, boost::make_shared<std::vector<SupplementalSubfstInfo>>(),
      boost::shared_ptr<const MetadataRedactor>(), boost::shared_ptr<TaskGofer>(),
      boost::shared_ptr<ApiEventManager>(), caller->metricsEnabled(), std::unique_ptr<TensorProvider>());
}

// The result is handed to the frame extractor builder and also decides, through EnergyVadWanted,
// whether the recognition framing gets an energy threshold stage.
bool IntegerEnergy(const FeatureTypeT& type) {
  return type.kind() == FeatureKind::PLP || type.kind() == FeatureKind::LFBE;
}

// Tells which types buildFramingSection creates an extractor builder for. MFCC falls to the
// default because createFeatureMaker gives it its own audio collector. Every kind that
// FramingPrimary can accept must also be listed here, or the primary type ends up without a
// builder.
bool HasRecord(const FeatureTypeT& type) {
  switch (type.kind()) {
    case FeatureKind::PLP:
    case FeatureKind::LFBE:
    case FeatureKind::AUDIO:
    case FeatureKind::MLP:
    case FeatureKind::STFT:
    case FeatureKind::DCT:
    case FeatureKind::FBE: return true;
    default: return false;
  }
}

// Secondary types keep their own key where the frame extractor frames them
// apart; the others share DEFAULT with the primary.
FeatureTypeT RecordKey(const FeatureTypeT& type, const FeatureTypeT& primary) {
  // The primary maps to DEFAULT whatever its kind. For a secondary the bin count can decide: LFBE
  // with 20 bins keeps its own key, while LFBE with 64 bins maps to DEFAULT.
  if (type == primary) return kDefaultFeatureType;
  switch (type.kind()) {
    case FeatureKind::MLP:
    case FeatureKind::PLP:
    case FeatureKind::AUDIO: return type;
    case FeatureKind::LFBE:
    case FeatureKind::FBE:
      return type.bins() == 20 ? type : kDefaultFeatureType;
    case FeatureKind::STFT:
      return type.bins() == 0 ? type : kDefaultFeatureType;
    default:
      return kDefaultFeatureType;
  }
}

// Decides whether the recognition build runs the framing section at all. An LFBE primary with the
// vad mark is turned down here even though HasRecord accepts its kind, and an MFCC primary is
// turned down by the default.
bool FramingPrimary(const FeatureTypeT& type) {
  switch (type.kind()) {
    case FeatureKind::PLP:
    case FeatureKind::DCT:
    case FeatureKind::FBE:
    case FeatureKind::AUDIO:
    case FeatureKind::MLP:
    case FeatureKind::STFT: return true;
    case FeatureKind::LFBE: return !type.vad();
    default: return false;
  }
}

// Translates the configuration sections into the flat settings of the batch MFCC processor.
// Numbers are narrowed to 32-bit types and the integer switches become booleans, so any nonzero
// switch value counts as on.
BatchMfccSettings MfccSettings(const MfccConfig& c, const ContextPtr& context) {
  BatchMfccSettings s;
  s.numBins = static_cast<int32_t>(c.melBanks.numBins);
  s.lowFreq = static_cast<float>(c.melBanks.lowFreq);
  s.highFreq = static_cast<float>(c.melBanks.highFreq);
  s.frameOptions = toFrameExtractionOptions(c.frameExtractor);
  s.numCepstra = static_cast<int32_t>(c.cepstral.mNumCepstrum);
  s.useEnergy = c.cepstral.mUseEnergy != 0;
  s.energyFloor = c.cepstral.mEnergyFloor;
  s.rawEnergy = c.cepstral.mRawEnergy != 0;
  s.cepstralLifter = static_cast<float>(c.cepstral.mCepstralLifter);
  s.context = context;
  return s;
}

// Fills the mel, framing and cepstral fields by the same conversions as MfccSettings, then adds
// the warp, LPC order, compression and scale. A change to a shared conversion has to be made in
// both functions.
FeatureMakerPlpSettings PlpSettings(const PlpConfig& c, const ContextPtr& context) {
  FeatureMakerPlpSettings s;
  s.numBins = static_cast<int32_t>(c.melBanks.numBins);
  s.lowFreq = static_cast<float>(c.melBanks.lowFreq);
  s.highFreq = static_cast<float>(c.melBanks.highFreq);
  s.vtlnWarp = c.vtlnWarp;
  s.frameOptions = toFrameExtractionOptions(c.frameExtractor);
  s.numCepstra = static_cast<int32_t>(c.cepstral.mNumCepstrum);
  s.useEnergy = c.cepstral.mUseEnergy != 0;
  s.energyFloor = c.cepstral.mEnergyFloor;
  s.rawEnergy = c.cepstral.mRawEnergy != 0;
  s.cepstralLifter = static_cast<float>(c.cepstral.mCepstralLifter);
  s.lpcOrder = static_cast<int32_t>(c.lpcOrder);
  s.compressFactor = c.compressFactor;
  s.cepstralScale = c.cepstralScale;
  s.context = context;
  return s;
}

// The cepstral settings of a front-end file, the defaults without a section.
CepstralConfig CepstralOf(const FeConfigProvider& provider) {
  return provider.hasSection(AcousticConfigConstants::CepConfig()) ? provider.readCepConfig() : CepstralConfig();
}

// One zero among the two frame values is enough: (true, 0, 2) gives true, while (true, 2, 2) and
// (false, 0, 0) give false.
bool EnergyVadWanted(bool integerEnergy, int32_t value1, int32_t value2) {
  return integerEnergy && (value1 == 0 || value2 == 0);
}

}  // namespace

// ---- the batch audio-to-frame processor ----

BatchAudioToFrameProcessor::BatchAudioToFrameProcessor(ContextPtr context)
    : Processor("ShortToFloat", contextOrDefault(std::move(context))) {}

// Only collects. Samples are appended per channel for the whole session, and nothing is published
// until processSessionEnd, so memory grows with the length of the session.
void BatchAudioToFrameProcessor::process(AudioPayloadPtr payload) {
  // The first payload with channels fixes the channel count for the session, and later payloads
  // must match it.
  if (mSamples.empty()) mSamples.resize(static_cast<size_t>(payload->channelCount()));
  RAVIX_ASSERT(mSamples.size() == static_cast<size_t>(payload->channelCount()));
  for (int32_t c = 0; c < payload->channelCount(); ++c) {
    const AudioPayload::Channel& samples = payload->getChannel(c);
    mSamples[static_cast<size_t>(c)].insert(mSamples[static_cast<size_t>(c)].end(), samples.begin(), samples.end());
  }
}

void BatchAudioToFrameProcessor::processSessionEnd() {
  // A session without audio publishes no frame.
  if (mSamples.empty()) return;
  auto frame = boost::make_shared<FramePayload>(0, static_cast<int32_t>(mSamples.size()));
  for (size_t c = 0; c < mSamples.size(); ++c) {
    // The whole session becomes a single vector per channel, indexed by Kaldi's signed index type,
    // so the sample count of a channel must fit that type. Values are copied over without scaling.
    auto samples = boost::make_shared<kaldi::Vector<float>>(static_cast<kaldi::MatrixIndexT>(mSamples[c].size()));
    for (size_t i = 0; i < mSamples[c].size(); ++i) (*samples)(static_cast<kaldi::MatrixIndexT>(i)) = mSamples[c][i];
    frame->setChannelFrameData(samples, getFeatureType(), static_cast<int32_t>(c));
  }
  // Emptying the buffer also drops the fixed channel count, so the next session may bring a
  // different number of channels.
  mSamples.clear();
  emitStageMetricsEvent(getContext(), 0, 1, "frameStart");
  publish(frame);
}

// ---- the base ----

FeFactory::FeFactory(PipelinePtr pipeline, ConfigProviderPtr provider, int32_t digitalSilence, ContextPtr context,
                     int32_t value1, int32_t value2, bool featureInput, boost::shared_ptr<const ConfigSet> second)
    : mPipeline(std::move(pipeline)),
      mOwnPipeline(boost::make_shared<Pipeline>()),
      mConfigProvider(std::move(provider)),
      mDigitalSilence(digitalSilence),
      mContext(std::move(context)),
      mOwnContext(OwnContext(mContext)),
      frameValue1(value1),
      frameValue2(value2),
      mFeatureInput(featureInput),
      mSecondConfiguration(std::move(second)) {}

FeFactory::~FeFactory() = default;

// Walks the transforms in list order, giving each one the dimension that the one before it
// returned. If the maker yields 20 and the first transform answers 60, the second is checked
// against 60. The list must therefore be in processing order, and the call belongs after the
// transform builder has filled it.
void FeFactory::propagateDimensions(const FeatureMakerPtr& maker, const TransformList& outputs) {
  if (outputs.empty()) return;
  // With ready-made features there is no maker, so the chain starts from what the first transform
  // expects. The early return above keeps front() from being called on an empty list.
  int32_t dimension = maker ? maker->getFeatureDimension() : outputs.front()->getInputDimension();
  for (const auto& output : outputs) dimension = output->checkInputDimension(dimension);
}

void FeFactory::readSecondConfiguration(DeviceArbitrationConfig* arbitration, int32_t* channels) const {
  *arbitration = DeviceArbitrationConfig();
  *channels = 1;
  // Without a second configuration the caller gets default arbitration settings and one channel,
  // whatever the context lists. With one, the channel count comes from the context and not from
  // that configuration.
  if (!mSecondConfiguration) return;
  *arbitration = mSecondConfiguration->getDeviceArbitrationConfig();
  *channels = static_cast<int32_t>(mContext->getChannelTypeList().types.size());
}

// Follows the same choice as the MLP case of createFeatureMaker: when a second configuration
// exists its network must be present, and the path in the provider is not consulted. For a path,
// only its being non-empty is checked here; the file is loaded later.
void FeFactory::requireMlpNetwork(const FeFactoryConfigProvider& provider) const {
  const bool available = mSecondConfiguration ? bool(mSecondConfiguration->getMlpNetwork())
                                              : !provider.getMlpConfig().mlpFilePath.empty();
  if (!available) RAVIX_THROW_AT("FE feature type 'MLP' requires the filepath to the dnn-rt mlp file.");
}

// Builds framing and feature extraction from a separate front-end file instead of mConfigProvider.
// The extractor goes in first because the wrapper works on its frames. The wrapper is returned so
// that the caller can attach its transforms and check dimensions from it.
FeatureMakerPtr FeFactory::appendFrontEndFile(const FeConfigProvider& fe, bool integerEnergy) {
  // The trailing arguments turn off arbitration and the recognition option and fix one channel, so
  // this route does not depend on the second configuration.
  mPipeline->appendProcessor(FrameExtractorBuilder(fe.readAudioAnalysisConfig(), CepstralOf(fe), mContext, frameValue1,
                                                   frameValue2, integerEnergy, false, false, 1)
                                 .build());
  auto wrapper = createNodeFeatureExtractorWrapper(mContext, fe.getFeatureType(), 0, fe);
  wrapper->setFeatureType(kDefaultFeatureType);
  mPipeline->appendProcessor(wrapper);
  return wrapper;
}

// Creates the maker for one type, appends it to the given pipeline and returns it. Settings come
// from mConfigProvider, not from a parameter, so a caller that handles several configurations must
// switch that member first. Except for MFCC, framing is not added here and has to be in the
// pipeline already.
FeatureMakerPtr FeFactory::createFeatureMaker(const FeatureTypeT& type, Pipeline& pipeline, ContextPtr context) {
  const FeFactoryConfigProvider& provider = *mConfigProvider;
  FeatureMakerPtr maker;
  switch (type.kind()) {
    case FeatureKind::MFCC: {
      // MFCC is computed over the whole session, so the collector goes in ahead of the maker and
      // takes the place of a frame extractor. Its features come out at session end only.
      auto batch = boost::make_shared<BatchAudioToFrameProcessor>(context);
      pipeline.appendProcessor(batch);
      maker = BatchMfccProcessorBuilder(MfccSettings(provider.getMfccConfig(), context)).build();
      break;
    }
    case FeatureKind::PLP:
      maker = FeatureMakerPlpBuilder(PlpSettings(provider.getPlpConfig(), context)).build();
      break;
    case FeatureKind::LFBE:
    case FeatureKind::FBE:
    case FeatureKind::STFT: {
      auto wrapper = createNodeFeatureExtractorWrapper(context, provider.getFeatureType(), 0, provider);
      // Marks the output as the primary stream. The recognition build overwrites this with the
      // real type for secondary makers.
      wrapper->setFeatureType(kDefaultFeatureType);
      maker = wrapper;
      break;
    }
    case FeatureKind::AUDIO:
      maker = FeatureMakerOriginalAudioBuilder(provider.getFrameExtractorConfig(), context).build();
      break;
    case FeatureKind::MLP: {
      // Checked again here because the whisper build also reaches this case and has no check of
      // its own beforehand.
      requireMlpNetwork(provider);
      // A network held by the second configuration is reused, while the other path loads the file
      // on each call.
      const boost::shared_ptr<const inference::Network> network =
          mSecondConfiguration ? mSecondConfiguration->getMlpNetwork()
                               : inference::loadNetwork(provider.getMlpConfig().mlpFilePath);
      maker = boost::make_shared<FeatureMakerMlp>(network, context);
      break;
    }
    case FeatureKind::DCT:
      maker = dct::DCTFeatureGeneratorProcessorBuilder(provider.getFrameExtractorConfig(), context).build();
      break;
    // Reached by kinds without a maker, such as SPEAKER_ID. The throw comes before anything is
    // appended.
    default: throw std::logic_error("unsupported feature extractor");
  }
  pipeline.appendProcessor(maker);
  return maker;
}

// ---- recognition ----

AsrFeFactory::AsrFeFactory(PipelinePtr pipeline, ConfigProviderPtr provider, int32_t digitalSilence,
                           ContextPtr context, int32_t value1, int32_t value2, bool featureInput,
                           boost::shared_ptr<const ConfigSet> second, bool asrOption)
    : FeFactory(std::move(pipeline), std::move(provider), digitalSilence, std::move(context), value1, value2,
                featureInput, std::move(second)),
      mPrimaryType(mConfigProvider->getFeatureType()),
      mAsrOption(asrOption) {
  // The primary is registered first, so a secondary configuration of the same type is caught by
  // the duplicate check below. The lookup goes through mConfigProvider because the base
  // constructor has already moved from the parameter.
  mProviders[mPrimaryType] = mConfigProvider;
  const auto set = boost::dynamic_pointer_cast<const ConfigSet>(mConfigProvider);
  // Secondary front ends can only be listed by a ConfigSet. Any other kind of provider leaves the
  // primary as the sole entry.
  if (!set) return;
  mConfigSets[mPrimaryType] = set;
  const std::string manifestPath = set->getFilePath("fe.multiple_fe_filepath");
  if (manifestPath.empty()) return;
  const ModelSetManifest manifest = ModelSetManifest::readManifestFile(manifestPath);
  for (const std::string& key : manifest.getConfigKeyList()) {
    util::logMessage(util::LOG_INFO, "Multiple Frontend config key: " + key);
    const boost::shared_ptr<const ConfigSet> secondary = ConfigSet::forModel(manifest, key);
    const FeatureTypeT type = secondary->getFeatureType();
    // The feature type is the map key, so two configurations of one type could not be told apart
    // later. The build fails here instead of letting one replace the other.
    if (mProviders.count(type)) {
      RAVIX_THROW_AT("Secondary fe.type config: " + primitives::featureTypeToString(type) + " is defined multiple times.");
    }
    mConfigSets[type] = secondary;
    mProviders[type] = secondary;
  }
}

// Adds the stages ahead of the feature makers. Each type with a record gets a builder, but only
// the primary's is built, and it receives the records of the others, so one extractor processor
// serves them all. The order in the pipeline is upsampler, extractor, arbitration, energy
// threshold.
void AsrFeFactory::buildFramingSection() {
  DeviceArbitrationConfig arbitration;
  int32_t channels = 1;
  readSecondConfiguration(&arbitration, &channels);
  const std::string upsamplingPath =
      mSecondConfiguration ? mSecondConfiguration->getFilePath("fe.audio_analysis.upsampling_filter_coeffs_filepath")
                           : std::string();
  boost::shared_ptr<FrameExtractorBuilder> primary;
  bool deviceArbitration = false;
  bool energyVad = false;
  for (const auto& entry : mProviders) {
    const FeatureTypeT& type = entry.first;
    if (!HasRecord(type)) continue;
    const bool integerEnergy = IntegerEnergy(type);
    auto builder = boost::make_shared<FrameExtractorBuilder>(
        entry.second->getFrameExtractorConfig(), entry.second->getCepstralConfig(), mContext, frameValue1,
        frameValue2, integerEnergy, arbitration.enabled, mAsrOption, channels);
    const FeatureTypeT key = RecordKey(type, mPrimaryType);
    // Records are kept by key, so a type that maps to DEFAULT shares one slot with the primary,
    // while a 20-bin LFBE secondary gets a slot of its own.
    mRecords[key] = builder->record(key);
    if (key == kDefaultFeatureType) {
      primary = builder;
      deviceArbitration = arbitration.enabled;
      energyVad = EnergyVadWanted(integerEnergy, frameValue1, frameValue2);
    }
  }
  // The primary is in mProviders and maps to DEFAULT, and the kinds FramingPrimary accepts are all
  // in HasRecord. This throw therefore guards against those two lists drifting apart.
  if (!primary) RAVIX_THROW_AT("No front-end configuration frames the primary feature type");
  const RavixRecognitionFrameModel& model = mContext->getFrameModel();
  const uint32_t modelRate = model.modelSamplesPerMsec() * 1000u;
  // An audio rate of 0 in the frame model means that none was given, and the audio is then taken
  // to be at the model rate already.
  const uint32_t audioRate = model.audioSamplesPerMsec() != 0 ? model.audioSamplesPerMsec() * 1000u : modelRate;
  // Only a model rate of at least twice the audio rate calls for upsampling. With 16 model and 8
  // audio samples per millisecond the rates are 16000 and 8000, the test holds and the factor is
  // 2. With equal rates it fails and no coefficients file is needed.
  if (modelRate >= 2 * audioRate) {
    if (upsamplingPath.empty()) {
      throw std::runtime_error(
          "Upsampling is required in order for the given audio to match the model sample rate but the filter "
          "coefficients filepath is empty!");
    }
    // Works on samples, so it has to come before the extractor cuts them into frames.
    mPipeline->appendProcessor(boost::make_shared<AudioUpsampler>(mContext, upsamplingPath, modelRate / audioRate));
  }
  // The primary's record is taken out of a copy, because the builder being run already stands for
  // it. mRecords itself keeps the complete set.
  FrameExtractorOptionsMap secondary = mRecords;
  secondary.erase(kDefaultFeatureType);
  mPipeline->appendProcessor(primary->build(secondary));
  if (deviceArbitration) mPipeline->appendProcessor(boost::make_shared<DeviceArbitrationProcessor>(arbitration, mContext));
  if (energyVad) {
    // mConfigProvider still points at the primary configuration here, since build starts switching
    // it only after this section is done.
    mPipeline->appendProcessor(EnergyThresholdProcessorBuilder(mConfigProvider->getEnergyVadConfig(), mContext).build());
  }
}

// Builds either the feature-input pipeline or the full audio one. In the audio case framing is set
// up once, and then each configured type gets its maker followed directly by its transforms.
void AsrFeFactory::build(FrontendResult& result) {
  result = FrontendResult();
  if (mFeatureInput) {
    // Ready-made features need neither framing nor a maker. The starter takes the maker's place as
    // the source of the transforms, and the dimension chain starts without a maker.
    auto starter = boost::make_shared<FrameHistoryStarter>(mContext);
    mPipeline->appendProcessor(starter);
    TransformList outputs;
    AsrTransformProcessorBuilder(mPipeline, mContext, mConfigProvider, starter, mDigitalSilence != 0, outputs).build();
    propagateDimensions(FeatureMakerPtr(), outputs);
    result.pipeline = mPipeline;
    result.kind = kAsrKind;
    return;
  }
  // An MLP front end without its network fails before anything is appended.
  for (const auto& entry : mProviders) {
    if (entry.first.kind() == FeatureKind::MLP) requireMlpNetwork(*entry.second);
  }
  // Skipped for an MFCC primary, whose audio collector is added together with its maker, and for
  // an LFBE primary with the vad mark.
  if (FramingPrimary(mPrimaryType)) buildFramingSection();
  const ConfigProviderPtr primaryProvider = mConfigProvider;
  for (const auto& entry : mProviders) {
    // createFeatureMaker and the transform builder take their settings from this member, so it is
    // pointed at each configuration in turn. The primary is put back after the loop.
    mConfigProvider = entry.second;
    // Later stages find the primary features under DEFAULT, whatever their real type, while
    // secondary features keep their own type.
    const FeatureTypeT makerType = entry.first == mPrimaryType ? kDefaultFeatureType : entry.first;
    const FeatureMakerPtr maker = createFeatureMaker(entry.second->getFeatureType(), *mPipeline, mContext);
    maker->setFeatureType(makerType);
    // Stored under the real type, so the primary maker is found here by mPrimaryType and not by
    // DEFAULT.
    mFeatureMakers[entry.first] = maker;
    TransformList outputs;
    AsrTransformProcessorBuilder(mPipeline, mContext, mConfigProvider, maker, mDigitalSilence != 0, outputs).build();
    propagateDimensions(maker, outputs);
  }
  mConfigProvider = primaryProvider;
  result.pipeline = mPipeline;
  result.kind = kAsrKind;
}

// ---- whisper ----

WhisperFeFactory::WhisperFeFactory(PipelinePtr pipeline, ConfigProviderPtr provider, int32_t digitalSilence,
                                   ContextPtr context, int32_t value1, int32_t value2,
                                   boost::shared_ptr<const ConfigSet> second)
    : FeFactory(std::move(pipeline), std::move(provider), digitalSilence, std::move(context), value1, value2, false,
                std::move(second)),
      mWhisperConfig(mConfigProvider->getWhisperConfig()) {}

// Prefers the front-end file named in the whisper configuration and otherwise falls back to the
// recognition front end. Both routes leave a maker to which the whisper transforms are attached.
void WhisperFeFactory::build(FrontendResult& result) {
  result = FrontendResult();
  FeatureMakerPtr maker;
  boost::shared_ptr<ProcessorBase> source;
  if (mFeatureInput) {
    source = boost::make_shared<FrameHistoryStarter>(mContext);
    mPipeline->appendProcessor(boost::static_pointer_cast<FrameHistoryStarter>(source));
  } else if (const FeConfigProviderPtr fe = mWhisperConfig.getFeConfigProvider()) {
    util::logMessage(util::LOG_INFO, "Use whisper frontend config for feature extraction");
    // This route has framing and extraction only; the arbitration and energy threshold stages
    // belong to the fallback below.
    maker = appendFrontEndFile(*fe, true);
  } else {
    util::logMessage(util::LOG_INFO, "Cannot find whisper frontend config, use ASR frontend config");
    const FeatureTypeT type = mConfigProvider->getFeatureType();
    DeviceArbitrationConfig arbitration;
    int32_t channels = 1;
    readSecondConfiguration(&arbitration, &channels);
    // The integer energy argument is fixed to true here, whereas the recognition build derives it
    // from the feature type.
    FrameExtractorBuilder builder(mConfigProvider->getFrameExtractorConfig(), mConfigProvider->getCepstralConfig(),
                                  mContext, frameValue1, frameValue2, true, arbitration.enabled, false, channels);
    mPipeline->appendProcessor(builder.build());
    if (arbitration.enabled) mPipeline->appendProcessor(boost::make_shared<DeviceArbitrationProcessor>(arbitration, mContext));
    // The same condition as EnergyVadWanted with integer energy on, so it has to match the true
    // passed to the builder above.
    if (frameValue1 == 0 || frameValue2 == 0) {
      mPipeline->appendProcessor(EnergyThresholdProcessorBuilder(mConfigProvider->getEnergyVadConfig(), mContext).build());
    }
    maker = createFeatureMaker(type, *mPipeline, mContext);
  }
  if (maker) source = maker;
  TransformList outputs;
  WhisperTransformProcessorBuilder(mPipeline, mContext, mConfigProvider, source, mDigitalSilence != 0, outputs).build();
  // Runs after the transform builder, because that call is what fills outputs.
  propagateDimensions(maker, outputs);
  result.pipeline = mPipeline;
  result.kind = kWhisperKind;
}

// ---- speaker identification ----

SpeakerIdFeFactory::SpeakerIdFeFactory(PipelinePtr pipeline, ConfigProviderPtr provider, int32_t digitalSilence,
                                       ContextPtr context, int32_t value1, int32_t value2,
                                       boost::shared_ptr<const ConfigSet> second)
    : FeFactory(std::move(pipeline), std::move(provider), digitalSilence, std::move(context), value1, value2, false,
                std::move(second)),
      mComponents(mConfigProvider->getSpeakerIdCommonConfig().getComponents()) {}

// Everything here is appended to mOwnPipeline with mOwnContext, and the caller's pipeline is left
// untouched. The framing settings and the makers come from the speaker components when those
// exist, and from the main configuration otherwise.
void SpeakerIdFeFactory::build(FrontendResult& result) {
  result = FrontendResult();
  DeviceArbitrationConfig arbitration;
  int32_t channels = 1;
  readSecondConfiguration(&arbitration, &channels);
  const FeatureTypeT speakerId(FeatureKind::SPEAKER_ID, 0, false);
  boost::shared_ptr<FrameExtractorBuilder> builder;
  if (mComponents) {
    // The components must hold a DEFAULT front end, since at() throws when the key is absent. Its
    // settings frame the audio for both wrappers created further down.
    const FeConfigProviderPtr fe = mComponents->feConfigProviders.at(kDefaultFeatureType);
    builder = boost::make_shared<FrameExtractorBuilder>(fe->readAudioAnalysisConfig(), CepstralOf(*fe), mOwnContext,
                                                        frameValue1, frameValue2, true, arbitration.enabled, false,
                                                        channels);
  } else {
    builder = boost::make_shared<FrameExtractorBuilder>(mConfigProvider->getFrameExtractorConfig(),
                                                        mConfigProvider->getCepstralConfig(), mOwnContext, frameValue1,
                                                        frameValue2, true, arbitration.enabled, false, channels);
  }
  mOwnPipeline->appendProcessor(builder->build());
  if (arbitration.enabled) {
    mOwnPipeline->appendProcessor(boost::make_shared<DeviceArbitrationProcessor>(arbitration, mOwnContext));
  }
  // Integer energy is always on for this builder, so the two frame values alone decide whether the
  // threshold stage is added.
  if (EnergyVadWanted(true, frameValue1, frameValue2)) {
    mOwnPipeline->appendProcessor(
        EnergyThresholdProcessorBuilder(mConfigProvider->getEnergyVadConfig(), mOwnContext).build());
  }
  // Goes in after framing and the optional stages but ahead of the wrappers, so it comes before
  // any features are extracted.
  auto shallow = boost::make_shared<LfbeFeatureCopier>(mOwnContext, speakerId, "SAMPLE_SHALLOW_COPY", false, true);
  mOwnPipeline->appendProcessor(shallow);
  FeatureMakerMap makers;
  if (mComponents) {
    // One wrapper per stream, each with the settings of its own front-end file. The types set on
    // them keep the two outputs apart, and the same types key the map given to the transform
    // builder.
    for (const FeatureTypeT& type : {speakerId, kDefaultFeatureType}) {
      const FeConfigProviderPtr fe = mComponents->feConfigProviders.at(type);
      // The extracted type is fixed to 20-bin LFBE for both streams and is not read from the
      // front-end file.
      auto wrapper = createNodeFeatureExtractorWrapper(mOwnContext, FeatureTypeT(FeatureKind::LFBE, 20, false), 0, *fe);
      wrapper->setFeatureType(type);
      makers[type] = wrapper;
      mOwnPipeline->appendProcessor(wrapper);
    }
  } else {
    auto wrapper = createNodeFeatureExtractorWrapper(mOwnContext, mConfigProvider->getFeatureType(), 0,
                                                     *mConfigProvider);
    wrapper->setFeatureType(kDefaultFeatureType);
    makers[kDefaultFeatureType] = wrapper;
    mOwnPipeline->appendProcessor(wrapper);
  }
  TransformList outputs;
  SpeakerIdTransformProcessorBuilder(mOwnPipeline, mOwnContext, mConfigProvider, makers, mDigitalSilence != 0, outputs)
      .build();
  // Only the DEFAULT maker starts the dimension check. Both branches above store one under that
  // key, so at() finds it.
  propagateDimensions(makers.at(kDefaultFeatureType), outputs);
  // The result carries the separate pipeline together with the context its processors were built
  // with, and the field for the caller's pipeline is not set.
  result.ownPipeline = mOwnPipeline;
  result.ownContext = mOwnContext;
  result.kind = kSpeakerIdKind;
}

// ---- language identification ----

LanguageIdFeFactory::LanguageIdFeFactory(PipelinePtr pipeline, ConfigProviderPtr provider, int32_t digitalSilence,
                                         ContextPtr context)
    : FeFactory(std::move(pipeline), std::move(provider), digitalSilence, std::move(context), kFixedFrameValue,
                kFixedFrameValue, false, nullptr),
      mLanguageIdConfigProvider(mConfigProvider->getLanguageIdConfig()) {}

// The simplest of the builds: one front-end file, one wrapper and the language transforms, all in
// the caller's pipeline.
void LanguageIdFeFactory::build(FrontendResult& result) {
  result = FrontendResult();
  // There is no fallback to the main configuration as in the whisper build, so a front-end file is
  // a precondition.
  RAVIX_ASSERT(mLanguageIdConfigProvider.getFeConfigProvider());
  // Integer energy is off here, unlike in the whisper and feature extraction builds that use the
  // same helper.
  const FeatureMakerPtr wrapper = appendFrontEndFile(*mLanguageIdConfigProvider.getFeConfigProvider(), false);
  TransformList outputs;
  LanguageIdTransformProcessorBuilder(mPipeline, mContext, mConfigProvider, wrapper, mDigitalSilence != 0, outputs)
      .build();
  propagateDimensions(wrapper, outputs);
  result.pipeline = mPipeline;
  result.kind = kLanguageIdKind;
}

// ---- feature extraction ----

FeatureExtractionFeFactory::FeatureExtractionFeFactory(PipelinePtr pipeline, ConfigProviderPtr provider,
                                                       int32_t digitalSilence, ContextPtr context, int32_t value1,
                                                       int32_t value2)
    : FeFactory(std::move(pipeline), std::move(provider), digitalSilence, std::move(context), value1, value2, false,
                nullptr),
      mConfig(mConfigProvider->getFeatureExtractionConfig()) {}

void FeatureExtractionFeFactory::build(FrontendResult& result) {
  result = FrontendResult();
  util::logMessage(util::LOG_INFO, "Use common frontend config for feature extraction");
  // The provider for DEFAULT is dereferenced directly, so the configuration must supply one.
  // Integer energy is on for this use case.
  const FeatureMakerPtr wrapper = appendFrontEndFile(*mConfig.providers.getFeConfigProvider(kDefaultFeatureType), true);
  TransformList outputs;
  FeatureExtractionTransformProcessorBuilder(mPipeline, mContext, mConfigProvider, wrapper, mDigitalSilence != 0,
                                             outputs)
      .build();
  propagateDimensions(wrapper, outputs);
  result.pipeline = mPipeline;
  result.kind = kFeatureExtractionKind;
}

// ---- end-to-end speaker identification ----

namespace e2e_speakerid {

E2ESpeakerIdFeFactory::E2ESpeakerIdFeFactory(PipelinePtr pipeline, ConfigProviderPtr provider,
                                             int32_t digitalSilence, ContextPtr context,
                                             boost::shared_ptr<const ConfigSet> second)
    : FeFactory(std::move(pipeline), std::move(provider), digitalSilence, std::move(context), kFixedFrameValue,
                kFixedFrameValue, false, std::move(second)),
      mE2ESpeakerIdConfigProvider(mConfigProvider->getE2ESpeakerIdConfig()) {}

void E2ESpeakerIdFeFactory::build(FrontendResult& result) {
  result = FrontendResult();
  // The text-independent front end is required, because the framing and the wrapper are both
  // configured from it.
  RAVIX_ASSERT(mE2ESpeakerIdConfigProvider.getCommonConfigProvider()->getTextIndependentFeConfigProvider());
  const FeConfigProvider& ti = *mE2ESpeakerIdConfigProvider.getCommonConfigProvider()->getTextIndependentFeConfigProvider();
  // Checked before the frame extractor is appended: nothing half-built.
  const FeatureTypeT type = ti.getFeatureType();
  // Any bin count passes; what matters is the LFBE kind without the vad mark.
  if (type.kind() != FeatureKind::LFBE || type.vad()) {
    throw std::runtime_error("Unsupported feature type, only LFBE is supported");
  }
  // Both frame values are kFixedFrameValue here, set by the constructor, and integer energy is
  // off.
  const FeatureMakerPtr wrapper = appendFrontEndFile(ti, false);
  TransformList outputs;
  E2ESpeakerIdTransformProcessorBuilder(mPipeline, mContext, mConfigProvider, wrapper, mDigitalSilence != 0, outputs)
      .build();
  propagateDimensions(wrapper, outputs);
  result.pipeline = mPipeline;
  result.kind = kE2ESpeakerIdKind;
}

}  // namespace e2e_speakerid

// ---- the front-end builder ----

void buildFrontend(FrontendResult& result, const PipelinePtr& pipeline, const ConfigProviderPtr& provider,
                   int32_t frameValue1, int32_t frameValue2, bool featureInput, int32_t digitalSilence,
                   const ContextPtr& context, const boost::shared_ptr<const ConfigSet>& secondConfiguration,
                   bool asrOption) {
  RAVIX_ASSERT(pipeline);
  // The use cases are detected in different ways: speaker identification by the presence of its
  // components, the end-to-end variant by a non-empty path and the other three by an enabled flag.
  const bool speakerId = bool(provider->getSpeakerIdCommonConfig().getComponents());
  const bool languageId = provider->getLanguageIdConfig().enabled;
  const bool whisper = provider->getWhisperConfig().enabled;
  const bool featureExtraction = provider->getFeatureExtractionConfig().enabled;
  const bool e2eSpeakerId = !provider->getE2ESpeakerIdConfig().path.empty();
  const int useCases = int(speakerId) + int(languageId) + int(whisper) + int(featureExtraction) + int(e2eSpeakerId);
  // At most one use case may be configured. Whisper together with language identification counts 2
  // and fails, while a count of 0 is valid and leads to the recognition factory. Because of this
  // rule the order of the branches below carries no meaning.
  RAVIX_ASSERT(useCases <= 1);
  boost::shared_ptr<FeFactory> factory;
  if (whisper) {
    factory = boost::make_shared<WhisperFeFactory>(pipeline, provider, digitalSilence, context, frameValue1,
                                                   frameValue2, nullptr);
  } else if (languageId) {
    // Takes no frame values, so those passed by the caller have no effect on this use case.
    factory = boost::make_shared<LanguageIdFeFactory>(pipeline, provider, digitalSilence, context);
  } else if (speakerId) {
    if (featureInput) util::logMessage(util::LOG_WARN, "Feature input is set but will not be used in Speaker Id pipeline");
    factory = boost::make_shared<SpeakerIdFeFactory>(pipeline, provider, digitalSilence, context, frameValue1,
                                                     frameValue2, secondConfiguration);
  } else if (featureExtraction) {
    factory = boost::make_shared<FeatureExtractionFeFactory>(pipeline, provider, digitalSilence, context, frameValue1,
                                                             frameValue2);
  } else if (e2eSpeakerId) {
    factory = boost::make_shared<e2e_speakerid::E2ESpeakerIdFeFactory>(pipeline, provider, digitalSilence, context,
                                                                       secondConfiguration);
  } else {
    // The only factory that is given featureInput and asrOption.
    factory = boost::make_shared<AsrFeFactory>(pipeline, provider, digitalSilence, context, frameValue1, frameValue2,
                                               featureInput, secondConfiguration, asrOption);
  }
  // The factory goes away on return, so whatever the caller needs afterwards has to be held by the
  // result or by the pipeline.
  factory->build(result);
}

}  // namespace ravix
