/*
 * Assembles the chain of feature processors for each use: recognition, speaker identification,
 * whisper, language identification, plain feature extraction and end-to-end speaker
 * identification. A shared base holds the pipeline, context, provider and source together with the
 * common steps, and each derived build() calls those steps in its own order, which becomes the
 * order of the processors in the pipeline. Frame stacking has two phases: builders first collect
 * stacker configurations, then buildFrameStackers() turns the collected set into processors, so a
 * configuration has to be added before that call. Processors whose results are wanted outside are
 * also pushed onto outputs_, a reference to the caller's list that must outlive the builder.
 */
#include "ravix/signalprocessing/transform_processor_builders.h"

#include <boost/make_shared.hpp>
#include <algorithm>
#include <set>
#include <stdexcept>

#include "ravix/signalprocessing/channel_norm_processor_builder.h"
#include "ravix/signalprocessing/feature_norm.h"
#include "ravix/signalprocessing/frame_history_stages.h"
#include "ravix/signalprocessing/gatekeeper.h"
#include "ravix/signalprocessing/node_feature_extractor_wrapper.h"
#include "ravix/signalprocessing/range_tracker.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/resetter.h"

namespace ravix {
namespace {

using primitives::FeatureKind;
using primitives::FeatureTypeT;

const FeatureTypeT kDefault;
const FeatureTypeT kAcousticEvent(FeatureKind::ACOUSTIC_EVENT);
const FeatureTypeT kAdaptation(FeatureKind::ADAPTATION);
// The two speaker-id types share their kind and differ only in the last flag, so a comparison by
// kind() alone would mix up the VAD branch and the main branch.
const FeatureTypeT kSpeakerId(FeatureKind::SPEAKER_ID, 0, false);
const FeatureTypeT kSpeakerIdVad(FeatureKind::SPEAKER_ID, 0, true);

// A null source, or one that carries no feature type, yields the default type. The base
// constructor calls this while initializing its base class, before source is moved into source_.
FeatureTypeT SourceType(const boost::shared_ptr<ProcessorBase>& source) {
  const auto typed = boost::dynamic_pointer_cast<FeatureTypeBase>(source);
  return typed ? typed->getFeatureType() : FeatureTypeT();
}

// The dimension is deliberately left out of the test: LFBE features of any size match as long as
// the VAD flag is off.
bool IsLfbeWithoutVad(const FeatureTypeT& type) { return type.kind() == FeatureKind::LFBE && !type.vad(); }

}  // namespace

// ---- the common steps ----

TransformProcessorBuilder::TransformProcessorBuilder(PipelinePtr pipeline, ContextPtr context,
                                                     ConfigProviderPtr provider,
                                                     boost::shared_ptr<ProcessorBase> source, bool digitalSilence,
                                                     TransformList& outputs)
    : FeatureTypeBase(SourceType(source)),
      pipeline_(std::move(pipeline)),
      context_(std::move(context)),
      provider_(std::move(provider)),
      source_(std::move(source)),
      digitalSilence_(digitalSilence),
      outputs_(outputs) {}

TransformProcessorBuilder::~TransformProcessorBuilder() = default;

// Null both when there is no source and when the source is not a feature generator. Callers must
// allow for that: stacking then keeps the configured input dimension, and the norm builders get no
// generator.
FeatureMakerPtr TransformProcessorBuilder::sourceMaker() const {
  return boost::dynamic_pointer_cast<FeatureGeneratorProcessor>(source_);
}

// The feature generator is optional; with a null source the builder is left without one.
void TransformProcessorBuilder::appendChannelNorm(const ChannelNormSettings& settings, const std::string& name,
                                                  const FeatureMakerPtr& source) {
  ChannelNormProcessorBuilder builder(settings, context_, name);
  if (source) builder.setFeatureGenerator(source);
  pipeline_->appendProcessor(builder.build());
}

void TransformProcessorBuilder::appendGlobalChannelNorm(const GlobalMeanVarNormConfig& settings,
                                                        const FeatureMakerPtr& source) {
  GlobalChannelNormProcessorBuilder builder(settings, context_, "GlobalChannelNorm");
  if (source) builder.setFeatureGenerator(source);
  pipeline_->appendProcessor(builder.build());
}

// The target is the type given to the copy, while setFeatureType labels the copier with this
// builder's own type. The point at which it is appended decides what the copy contains: the
// use-case builder copies after both norms, the end-to-end speaker-id builder before them.
void TransformProcessorBuilder::appendDeepCopier(const FeatureTypeT& target) {
  auto copier = boost::make_shared<LfbeFeatureCopier>(context_, target, "LFBE_DEEP_COPY", true, false);
  copier->setFeatureType(getFeatureType());
  pipeline_->appendProcessor(copier);
}

// A null configuration means that no normalization is wanted. The name depends only on whether the
// type is the default one, so any other type gets "VadChannelNorm", whatever its VAD flag.
void TransformProcessorBuilder::buildChannelNormProcessor() {
  const boost::shared_ptr<const ChannelNormSettings> settings = provider_->getChannelNormConfig();
  if (!settings) return;
  appendChannelNorm(*settings, getFeatureType() == kDefault ? "ChannelNorm" : "VadChannelNorm", sourceMaker());
}

void TransformProcessorBuilder::buildLfbeOutOfRangeNotifier() {
  const LfbeRangeConfig config = provider_->getLfbeRangeConfig();
  // An empty range file path switches the notifier off.
  if (config.rangeFilePath.empty()) return;
  auto notifier = LfbeOutOfRangeNotifierBuilder(config, context_).build();
  notifier->setFeatureType(getFeatureType());
  pipeline_->appendProcessor(notifier);
}

// Turns the collected configurations into stackers in four steps: fill in input dimensions, order
// by right context, create one stacker per feature type, then append them. The stacker for the
// builder's own type is the primary one and the only one published in outputs_.
void TransformProcessorBuilder::buildFrameStackers() {
  const FeatureMakerPtr maker = sourceMaker();
  // 0 stands for an unknown dimension, in which case the configured values are kept.
  const int32_t d = maker ? maker->getFeatureDimension() : 0;
  const FeatureTypeT& f = getFeatureType();
  // Works on a copy, so the dimensions filled in and the sorting below do not alter the collected
  // configurations.
  std::vector<FrameStackerConfig> configs = stackerConfigs_;
  FrameStackerConfig* primaryConfig = nullptr;
  FrameStackerConfig* aed = nullptr;
  for (FrameStackerConfig& config : configs) {
    if (config.featureType == f) {
      primaryConfig = &config;
      if (d != 0) config.inputDimension = d;
    } else if (config.featureType == kSpeakerId) {
      if (d != 0) config.inputDimension = d;
    } else if (config.featureType == kAcousticEvent) {
      aed = &config;
    }
  }
  // Handled after the loop because the acoustic event entry may come before the primary one. It
  // takes the source dimension if known, otherwise the primary's: with no maker and a primary
  // input of 64 it also gets 64. A primary entry must exist in either case.
  if (aed) {
    RAVIX_ASSERT(!!primaryConfig);
    aed->inputDimension = d != 0 ? d : primaryConfig->inputDimension;
  }
  // Ascending right context puts the stacker that needs the most future frames last: contexts 5, 0
  // and 12 become 0, 5 and 12. Sorting moves the elements, so primaryConfig and aed must not be
  // used from here on.
  std::stable_sort(configs.begin(), configs.end(), [](const FrameStackerConfig& a, const FrameStackerConfig& b) {
    return a.rightContext < b.rightContext;
  });
  std::set<FeatureTypeT> stacked;
  std::vector<boost::shared_ptr<FrameStacker>> stackers;
  boost::shared_ptr<FrameStacker> primary;
  for (const FrameStackerConfig& config : configs) {
    // With no context on either side there is nothing to stack. The entry is skipped before the
    // duplicate check, so it does not block another configuration of the same type.
    if (config.leftContext + config.rightContext <= 0) continue;
    // insert() reports false when the type is already present, so two active configurations for
    // one feature type are refused.
    if (!stacked.insert(config.featureType).second) {
      RAVIX_THROW_AT("Error: Can't double stack with feature type: " + primitives::featureTypeToString(config.featureType));
    }
    auto stacker = FrameStackerBuilder(config, context_, false).build();
    if (config.featureType == f) primary = stacker;
    stackers.push_back(stacker);
  }
  // Only the last stacker waits for complete frames. Because of the sort it has the largest right
  // context, so by the time it is satisfied the others have what they need too.
  if (!stackers.empty()) stackers.back()->setWaitForCompleteFrame(true);
  // There is no primary when the builder's own type has zero context or was never configured; then
  // nothing is published here.
  if (primary) {
    primary->setFeatureType(f);
    outputs_.push_back(primary);
  }
  for (const auto& stacker : stackers) pipeline_->appendProcessor(stacker);
}

// The utterance gatekeeper is added in every case and comes first; the digital silence gatekeeper
// follows only if the caller asked for it.
void TransformProcessorBuilder::buildGatekeepers() {
  auto utterance = boost::make_shared<UtteranceGatekeeper>(context_, "UtteranceGatekeeper");
  utterance->setFeatureType(getFeatureType());
  pipeline_->appendProcessor(utterance);
  if (!digitalSilence_) return;
  auto silence = boost::make_shared<DigitalSilenceGatekeeper>(context_, "DigitalSilenceGatekeeper");
  silence->setFeatureType(getFeatureType());
  pipeline_->appendProcessor(silence);
}

// ---- recognition and keyword spotting ----

AsrTransformProcessorBuilder::AsrTransformProcessorBuilder(PipelinePtr pipeline, ContextPtr context,
                                                           ConfigProviderPtr provider,
                                                           boost::shared_ptr<ProcessorBase> source,
                                                           bool digitalSilence, TransformList& outputs)
    : TransformProcessorBuilder(std::move(pipeline), std::move(context), std::move(provider), std::move(source),
                                digitalSilence, outputs),
      adaptation_(provider_->getAdaptationConfig()) {
  // Reads provider_ and not the constructor argument, which has already been moved into the base
  // and is empty by now.
  FrameStackerConfig config = provider_->getFrameStackerConfig();
  // Overwriting the type with the source's type is what makes buildFrameStackers() recognize this
  // entry as the primary one.
  config.featureType = getFeatureType();
  addFrameStackerConfig(config);
}

// Looks at the type configured in the provider, not at the source's type. The extraction pointer
// is part of the test because build() dereferences it whenever this returns true.
bool AsrTransformProcessorBuilder::adaptiveLfbe() const {
  return IsLfbeWithoutVad(provider_->getFeatureType()) && adaptation_.enabled && adaptation_.extraction;
}

// Each block is optional and driven by configuration, but their order is fixed: normalization,
// then stacking, then the matrix and affine transforms that work on the result. The MFCC and
// acoustic event branches have to register their stackers before buildFrameStackers() runs.
void AsrTransformProcessorBuilder::build() {
  const FeatureTypeT& f = getFeatureType();
  const RecognizerConfig& recognizer = context_->getRecognizerConfig();
  // A detection configuration adds the toggler and the periodic reset ahead of the channel norm,
  // so both precede the normalization in the chain.
  if (!recognizer.acousticEventDetectionConfigFilepath.empty()) {
    pipeline_->appendProcessor(boost::make_shared<AedFeatureTogglerProcessor>(context_, f));
    util::logMessage(util::LOG_DEBUG, "build reset processor for AED and dynamic CMVN");
    addResetProcessor(*pipeline_, context_, recognizer.batchScorerResetIntervalMsec, context_->getFrameModel(), {f});
  }
  buildChannelNormProcessor();
  const bool adaptive = adaptiveLfbe();
  if (adaptive) {
    // Reads the default features and writes a separate adaptation type, so the main features
    // remain available to the steps that follow.
    auto generator = boost::make_shared<LfbeToMfccFeatureGenerator>(*adaptation_.extraction->lfbeToMfcc, context_,
                                                                    kDefault, kAdaptation);
    generator->setFeatureType(f);
    pipeline_->appendProcessor(generator);
    // The stacker's input size is taken from the generator's output. It has to be right here,
    // because buildFrameStackers() does not adjust the dimension of adaptation entries.
    FrameStackerConfig config = makeFrameStackerRecord(adaptation_.extraction->stackLeftContext,
                                                       adaptation_.extraction->stackRightContext,
                                                       generator->getOutputDimension());
    config.featureType = kAdaptation;
    addFrameStackerConfig(config);
  }
  const FeatureMakerPtr maker = sourceMaker();
  // The source is recognized by its name string. If a maker is renamed, this branch is skipped
  // without an error and no acoustic event features are made.
  if (recognizer.acousticEventFrameStackerConfig && maker && maker->getName() == "FeatureMakerLfbe") {
    // Only the default type and 20-dimensional LFBE without VAD are accepted; LFBE of dimension
    // 64, for example, ends in the exception.
    if (f != kDefault && f != FeatureTypeT(FeatureKind::LFBE, 20, false)) {
      RAVIX_THROW_AT(std::string(" AcousticEvent detection need to be extracted from either") +
                     " FeatureTypes::DEFAULT or FeatureTypes::LFBE." +
                     " Currently, we don't support other tpes to be constructed for acoustic event detection, such as: " +
                     primitives::featureTypeToString(f));
    }
    // The copy is taken after the channel norm but before the global norm, so the global
    // statistics for the main features do not affect the acoustic event branch through this
    // source.
    appendDeepCopier(kAcousticEvent);
    pipeline_->appendProcessor(boost::make_shared<AedFeatureTogglerProcessor>(context_, kAcousticEvent));
    addFrameStackerConfig(*recognizer.acousticEventFrameStackerConfig);
  }
  const GlobalMeanVarNormConfig global = provider_->getGlobalMeanVarNormConfig();
  if (!global.statisticsPath.empty()) appendGlobalChannelNorm(global, maker);
  buildLfbeOutOfRangeNotifier();
  buildFrameStackers();
  // Appended after the stackers, so the matrix has to fit the stacked vector and not a single
  // frame.
  const std::string transform = provider_->getFeatureTransformPath();
  if (!transform.empty()) {
    auto processor = MatrixTransformProcessorBuilder(transform, context_).build();
    processor->setFeatureType(f);
    pipeline_->appendProcessor(processor);
    outputs_.push_back(processor);
  }
  // The sum of at least 1 mirrors the rule in buildFrameStackers(): with contexts 0 and 0 no
  // adaptation stacker exists, so there is no stacked input for this transform.
  if (adaptive && !adaptation_.extraction->lfbeToMfcc->mfccTransformFilePath.empty() &&
      adaptation_.extraction->stackLeftContext + adaptation_.extraction->stackRightContext >= 1) {
    // Input and output type are the same, so the transformed vector takes the place of the stacked
    // adaptation features.
    auto logic = boost::make_shared<const MatrixTransformLogic>(
        "mfcc_dimension_matrix_transform_logic", adaptation_.extraction->lfbeToMfcc->mfccTransformFilePath,
        kAdaptation, kAdaptation);
    auto processor = boost::make_shared<MfccIVectorTransformProcessor>("MfccIVectorTransform", context_, logic);
    processor->setFeatureType(f);
    pipeline_->appendProcessor(processor);
  }
  const FeatureTypeT configured = provider_->getFeatureType();
  // PLP gets the generic generator whatever the other settings are. LFBE without VAD gets it only
  // when no profile is being built and adaptation is disabled, so it never appears together with
  // the LFBE-to-MFCC generator for such a type.
  if (configured.kind() == FeatureKind::PLP ||
      (IsLfbeWithoutVad(configured) && provider_->getEnrollmentConfig().opMode != EnrollmentConfig::BUILD_PROFILE &&
       !adaptation_.enabled)) {
    auto generator = boost::make_shared<GenericAdaptationFeatureGenerator>(context_);
    generator->setFeatureType(f);
    pipeline_->appendProcessor(generator);
  }
  const std::string affine = provider_->getAffineTransformPath();
  if (!affine.empty()) {
    auto processor = AffineTransformProcessorBuilder(affine, context_).build();
    processor->setFeatureType(f);
    pipeline_->appendProcessor(processor);
    // Outputs are pushed in chain order, so with all three configured the list gains the primary
    // stacker, the matrix transform and the affine transform, in that order.
    outputs_.push_back(processor);
  }
  // A source with another type, such as one with the VAD flag, gets no gatekeepers from this
  // builder.
  if (f == kDefault) buildGatekeepers();
}

// ---- speaker identification ----

SpeakerIdTransformProcessorBuilder::SpeakerIdTransformProcessorBuilder(PipelinePtr pipeline, ContextPtr context,
                                                                       ConfigProviderPtr provider,
                                                                       FeatureMakerMap makers, bool digitalSilence,
                                                                       TransformList& outputs)
    : TransformProcessorBuilder(std::move(pipeline), std::move(context), std::move(provider),
                                makers.count(kDefault) ? makers.at(kDefault) : FeatureMakerPtr(), digitalSilence,
                                outputs),
      makers_(std::move(makers)) {
  const ConfigProviderPtr& configProvider = provider_;
  // Checked before the first dereference of provider_ just below.
  RAVIX_ASSERT(configProvider);
  const SpeakerIdCommonConfig speakerIdCommonConfig = provider_->getSpeakerIdCommonConfig();
  RAVIX_ASSERT(speakerIdCommonConfig.getComponents());
  // The later methods read mComponents without a null check and rely on the assertions in this
  // constructor.
  mComponents = speakerIdCommonConfig.getComponents();
  RAVIX_ASSERT(mComponents);
  ivector_ = std::make_unique<SpeakerIdIVectorExtractionConfigProvider>(mComponents->iVectorExtractionConfig);
}

// A type without a front end yields null, and the caller decides what that means: the norms are
// skipped, whereas build() refuses a missing VAD front end.
FeConfigProviderPtr SpeakerIdTransformProcessorBuilder::feProvider(const FeatureTypeT& type) const {
  const auto found = mComponents->feConfigProviders.find(type);
  return found == mComponents->feConfigProviders.end() ? FeConfigProviderPtr() : found->second;
}

// Null for an unknown type is acceptable to appendChannelNorm(), which then sets no feature
// generator.
FeatureMakerPtr SpeakerIdTransformProcessorBuilder::maker(const FeatureTypeT& type) const {
  const auto found = makers_.find(type);
  return found == makers_.end() ? FeatureMakerPtr() : found->second;
}

// Replaces the single norm of the base with up to two, one for the default features and one for
// the speaker-id features, each with its own settings and feature maker.
void SpeakerIdTransformProcessorBuilder::buildChannelNormProcessor() {
  util::logMessage(util::LOG_DEBUG, "Speaker Id Common config is provided, build channel norm processor");
  const std::pair<FeatureTypeT, const char*> norms[] = {{kDefault, "ChannelNorm"},
                                                         {kSpeakerId, "SPEAKER_ID_FEATURE_CHANNEL_NORM"}};
  for (const auto& norm : norms) {
    const FeConfigProviderPtr provider = feProvider(norm.first);
    // Both a front end and a feature section in it are needed; if either is missing, only that
    // type's norm is left out.
    if (!provider || !provider->hasSection(AcousticConfigConstants::FeatConfig())) continue;
    appendChannelNorm(provider->readFeatConfig(), norm.second, maker(norm.first));
  }
}

// Runs three branches through one pipeline: the default features, a VAD copy and the speaker-id
// features. The VAD copy has to be made before the global norms because it is normalized with
// statistics of its own.
void SpeakerIdTransformProcessorBuilder::build() {
  buildChannelNormProcessor();
  util::logMessage(util::LOG_DEBUG, "Speaker Id Common config is provided, build feature generator");
  appendDeepCopier(kSpeakerIdVad);
  const auto ubm = ivector_->getUbmIVectorExtractionConfig();
  if (ubm) {
    // Source and target are both the speaker-id type, so the MFCCs replace the LFBE values before
    // they are stacked. The delta generator further down depends on this step, and both hang on
    // the same ubm test.
    pipeline_->appendProcessor(
        boost::make_shared<LfbeToMfccFeatureGenerator>(*ubm->lfbeToMfcc, context_, kSpeakerId, kSpeakerId));
  }
  const FeatureMakerPtr source = sourceMaker();
  if (mComponents->amFrameStackerConfig) addFrameStackerConfig(*mComponents->amFrameStackerConfig);
  if (mComponents->vadFrameStackerConfig) {
    // Edits a local copy, which leaves the shared component configuration as it was.
    FrameStackerConfig vad = *mComponents->vadFrameStackerConfig;
    vad.featureType = kSpeakerIdVad;
    // Set here because buildFrameStackers() fills in the source dimension for the builder's own
    // type and the plain speaker-id type, not for the VAD variant.
    if (source) vad.inputDimension = source->getFeatureDimension();
    addFrameStackerConfig(vad);
  }
  const boost::shared_ptr<FrameStackerConfig> speakerIdFrameStackerConfig = ivector_->getFrameStackerConfig();
  // Required for each variant, since the delta and LDA generators below also read the left and
  // right context from it.
  RAVIX_ASSERT(!!speakerIdFrameStackerConfig);
  addFrameStackerConfig(*speakerIdFrameStackerConfig);
  if (const FeConfigProviderPtr provider = feProvider(kDefault)) {
    const GlobalMeanVarNormConfig global = provider->readGlobalMeanVarNormConfig();
    // For the default features an empty statistics path means no global norm; the VAD norm below
    // is appended without such a test.
    if (!global.statisticsPath.empty()) appendGlobalChannelNorm(global, source);
  }
  util::logMessage(util::LOG_DEBUG, "Speaker Id Common config is provided, build Vad global channel norm processor");
  const FeConfigProviderPtr vadProvider = feProvider(kSpeakerIdVad);
  if (!vadProvider) RAVIX_THROW_AT("The speaker-id configuration has no VAD front end");
  // This wrapper describes the VAD front end to the norm builder and is not appended to the
  // pipeline itself.
  auto vadSource = createNodeFeatureExtractorWrapper(context_, vadProvider->getFeatureType(), 0, *vadProvider);
  vadSource->setFeatureType(kSpeakerIdVad);
  appendGlobalChannelNorm(vadProvider->readGlobalMeanVarNormConfig(), vadSource);
  buildLfbeOutOfRangeNotifier();
  // Must come before the delta and LDA generators, which are given the stacker's contexts and work
  // on the frames it has assembled.
  buildFrameStackers();
  // The MFCC variant takes precedence, and LDA is considered only without it. If neither is
  // configured, no further speaker-id generator is added.
  if (ubm) {
    kaldi::DeltaFeaturesOptions deltas;
    deltas.order = ubm->deltaFeaturesOrder;
    deltas.window = ubm->deltaFeaturesWindow;
    pipeline_->appendProcessor(boost::make_shared<MfccDeltaFeatureGenerator>(
        "MfccDelta", context_, kSpeakerId, speakerIdFrameStackerConfig->leftContext,
        speakerIdFrameStackerConfig->rightContext, deltas));
  } else if (const auto lda = ivector_->getUbmLfbeLdaIVectorExtractionConfig()) {
    // A matrix already held in memory is preferred; the file is read only when there is none.
    const auto transform =
        lda->ldaTransform ? lda->ldaTransform : UbmLfbeLdaIVectorExtractionConfig::readLdaTransform(lda->transformFilePath);
    pipeline_->appendProcessor(LfbeToMfccLdaFeatureGeneratorBuilder(context_, transform, lda->stackLeftContext,
                                                                    lda->stackRightContext,
                                                                    speakerIdFrameStackerConfig->leftContext,
                                                                    speakerIdFrameStackerConfig->rightContext,
                                                                    kSpeakerId)
                                   .build());
  }
  // Added regardless of the source's feature type, unlike in the recognition builder, which
  // restricts them to the default type.
  buildGatekeepers();
}

// ---- whisper and language identification ----

UseCaseTransformProcessorBuilder::UseCaseTransformProcessorBuilder(
    PipelinePtr pipeline, ContextPtr context, ConfigProviderPtr provider, boost::shared_ptr<ProcessorBase> source,
    bool digitalSilence, TransformList& outputs, FeConfigProviderPtr useCaseProvider,
    boost::shared_ptr<FrameStackerConfig> useCaseStacker, const FeatureTypeT& copyTarget, std::string channelNormName)
    : TransformProcessorBuilder(std::move(pipeline), std::move(context), std::move(provider), std::move(source),
                                digitalSilence, outputs),
      useCaseProvider_(std::move(useCaseProvider)),
      useCaseStacker_(std::move(useCaseStacker)),
      copyTarget_(copyTarget),
      channelNormName_(std::move(channelNormName)) {
  // The configuration keeps the type it came with, so it acts as the primary stacker only if that
  // type equals the source's type.
  addFrameStackerConfig(provider_->getFrameStackerConfig());
}

void UseCaseTransformProcessorBuilder::buildChannelNormProcessor() {
  // A missing provider is passed over quietly here because build() checks for it right after this
  // call and throws.
  if (!useCaseProvider_ || !useCaseProvider_->hasSection(AcousticConfigConstants::FeatConfig())) return;
  appendChannelNorm(useCaseProvider_->readFeatConfig(), channelNormName_, sourceMaker());
}

// Both norms work on the source features before the copy is made, so the use case's copy starts
// out normalized. The copy and the main features then go through stackers of their own.
void UseCaseTransformProcessorBuilder::build() {
  buildChannelNormProcessor();
  if (!useCaseProvider_) RAVIX_THROW_AT("The use case has no front-end configuration");
  appendGlobalChannelNorm(useCaseProvider_->readGlobalMeanVarNormConfig(), sourceMaker());
  appendDeepCopier(copyTarget_);
  const boost::shared_ptr<FrameStackerConfig>& frameStackerConfig = useCaseStacker_;
  RAVIX_ASSERT(!!frameStackerConfig);
  // Copied so that the dimension set on the next line stays out of the shared use-case
  // configuration.
  FrameStackerConfig config = *frameStackerConfig;
  // The use-case type is not one that buildFrameStackers() adjusts, so the source dimension must
  // be filled in beforehand; without a maker the configured value stays.
  if (const FeatureMakerPtr maker = sourceMaker()) config.inputDimension = maker->getFeatureDimension();
  addFrameStackerConfig(config);
  buildFrameStackers();
  buildGatekeepers();
}

// Delegates so that the whisper configuration is fetched once and stays alive while the other
// constructor reads from it. The provider is passed without a move because the same argument list
// also calls it, and argument order is not fixed.
WhisperTransformProcessorBuilder::WhisperTransformProcessorBuilder(PipelinePtr pipeline, ContextPtr context,
                                                                   ConfigProviderPtr provider,
                                                                   boost::shared_ptr<ProcessorBase> source,
                                                                   bool digitalSilence, TransformList& outputs)
    : WhisperTransformProcessorBuilder(pipeline, context, provider, std::move(source), digitalSilence, outputs,
                                       provider->getWhisperConfig()) {}

// The norm is named "VadChannelNorm" only if the provider's type is exactly LFBE, 20, with VAD;
// any other type gives "ChannelNorm". Arguments are copied on to the base because provider is
// still read in the same call.
WhisperTransformProcessorBuilder::WhisperTransformProcessorBuilder(PipelinePtr pipeline, ContextPtr context,
                                                                   ConfigProviderPtr provider,
                                                                   boost::shared_ptr<ProcessorBase> source,
                                                                   bool digitalSilence, TransformList& outputs,
                                                                   const WhisperConfig& config)
    : UseCaseTransformProcessorBuilder(
          pipeline, context, provider, std::move(source), digitalSilence, outputs, config.getFeConfigProvider(),
          config.getFrameStackerConfig(), FeatureTypeT(FeatureKind::WHISPER),
          provider->getFeatureType() == FeatureTypeT(FeatureKind::LFBE, 20, true) ? "VadChannelNorm" : "ChannelNorm") {}

// Uses the same delegation as the whisper builder, so that one language-id configuration object
// serves both values read from it.
LanguageIdTransformProcessorBuilder::LanguageIdTransformProcessorBuilder(PipelinePtr pipeline, ContextPtr context,
                                                                         ConfigProviderPtr provider,
                                                                         boost::shared_ptr<ProcessorBase> source,
                                                                         bool digitalSilence, TransformList& outputs)
    : LanguageIdTransformProcessorBuilder(pipeline, context, provider, std::move(source), digitalSilence, outputs,
                                          provider->getLanguageIdConfig()) {}

// Supplies LANGUAGE_ID as the copy's type; the norm name is fixed here and does not depend on the
// provider's type.
LanguageIdTransformProcessorBuilder::LanguageIdTransformProcessorBuilder(PipelinePtr pipeline, ContextPtr context,
                                                                         ConfigProviderPtr provider,
                                                                         boost::shared_ptr<ProcessorBase> source,
                                                                         bool digitalSilence, TransformList& outputs,
                                                                         const LanguageIdConfig& config)
    : UseCaseTransformProcessorBuilder(pipeline, context, provider, std::move(source), digitalSilence, outputs,
                                       config.getFeConfigProvider(), config.getFrameStackerConfig(),
                                       FeatureTypeT(FeatureKind::LANGUAGE_ID), "ChannelNorm") {}

// ---- feature extraction ----

FeatureExtractionTransformProcessorBuilder::FeatureExtractionTransformProcessorBuilder(
    PipelinePtr pipeline, ContextPtr context, ConfigProviderPtr provider, boost::shared_ptr<ProcessorBase> source,
    bool digitalSilence, TransformList& outputs)
    : TransformProcessorBuilder(std::move(pipeline), std::move(context), std::move(provider), std::move(source),
                                digitalSilence, outputs),
      defaultProvider_(provider_->getFeatureExtractionConfig().providers.getFeConfigProvider(kDefault)) {
  addFrameStackerConfig(provider_->getFrameStackerConfig());
}

// Relies on a front end for the default type being configured, since defaultProvider_ is
// dereferenced right away. A front end without a feature section simply gets no channel norm.
void FeatureExtractionTransformProcessorBuilder::buildChannelNormProcessor() {
  util::logMessage(util::LOG_DEBUG, "build channel norm processor");
  if (!defaultProvider_->hasSection(AcousticConfigConstants::FeatConfig())) return;
  appendChannelNorm(defaultProvider_->readFeatConfig(), "ChannelNorm", sourceMaker());
}

// The chain consists of the norms alone: no gatekeepers are appended and nothing is added to
// outputs_. The global norm is appended without looking at its statistics path.
void FeatureExtractionTransformProcessorBuilder::build() {
  buildChannelNormProcessor();
  appendGlobalChannelNorm(defaultProvider_->readGlobalMeanVarNormConfig(), sourceMaker());
}

// ---- end-to-end speaker identification ----

E2ESpeakerIdTransformProcessorBuilder::E2ESpeakerIdTransformProcessorBuilder(PipelinePtr pipeline,
                                                                             ContextPtr context,
                                                                             ConfigProviderPtr provider,
                                                                             FeatureMakerPtr featureMaker,
                                                                             bool digitalSilence,
                                                                             TransformList& outputs)
    : TransformProcessorBuilder(std::move(pipeline), std::move(context), std::move(provider), featureMaker,
                                digitalSilence, outputs),
      config_(provider_->getE2ESpeakerIdConfig()),
      featureMaker_(std::move(featureMaker)) {}

// Maps TD to the wakeword front end, TI to the text-independent one and the default type to the
// VAD one. Other kinds throw, and so does a missing common configuration. The result itself may be
// null, which buildChannelNormProcessor() checks for.
FeConfigProviderPtr E2ESpeakerIdTransformProcessorBuilder::providerOf(const FeatureTypeT& type) const {
  const auto& common = config_.getCommonConfigProvider();
  if (!common) RAVIX_THROW_AT("The end-to-end speaker-id configuration has no common configuration");
  switch (type.kind()) {
    case FeatureKind::TD: return common->getWakewordFeConfigProvider();
    case FeatureKind::TI: return common->getTextIndependentFeConfigProvider();
    case FeatureKind::DEFAULT: return common->getVadFeConfigProvider();
    default:
      RAVIX_THROW_AT("E2E SpeakerId Global Channel Norm processor does not support feature type " +
                     primitives::featureTypeToString(type));
  }
}

// Only the text-independent front end supplies settings for the channel norm; the wakeword and VAD
// front ends take part in the global norms alone.
void E2ESpeakerIdTransformProcessorBuilder::buildChannelNormProcessor() {
  const FeConfigProviderPtr ti = providerOf(FeatureTypeT(FeatureKind::TI));
  if (!ti || !ti->hasSection(AcousticConfigConstants::FeatConfig())) return;
  appendChannelNorm(ti->readFeatConfig(), "ChannelNorm", featureMaker_);
}

// A front end must exist for the type, as the provider is used without a null check. The wrapper
// is labelled with the type so that the norm's source names the branch it belongs to.
void E2ESpeakerIdTransformProcessorBuilder::buildGlobalChannelNormProcessor(const FeatureTypeT& type) {
  const FeConfigProviderPtr provider = providerOf(type);
  auto source = createNodeFeatureExtractorWrapper(context_, provider->getFeatureType(), 0, *provider);
  source->setFeatureType(type);
  appendGlobalChannelNorm(provider->readGlobalMeanVarNormConfig(), source);
}

// Picks the stacker configuration for one branch and completes it with dimension and type. It
// neither creates a stacker nor adds to the builder's collected configurations.
void E2ESpeakerIdTransformProcessorBuilder::prepareFrameStackerConfig(const FeatureTypeT& type) {
  const auto& common = config_.getCommonConfigProvider();
  if (!common) RAVIX_THROW_AT("The end-to-end speaker-id configuration has no common configuration");
  boost::shared_ptr<FrameStackerConfig> config;
  if (type.kind() == FeatureKind::TD) {
    // The split model wins when both wakeword configurations are present; having neither is an
    // error.
    if (common->getWakewordSplitModelConfig()) {
      config = common->getWakewordSplitModelConfig()->mFeatureStackerConfig;
    } else if (common->getWakewordConfig()) {
      config = common->getWakewordConfig()->mFeatureStackerConfig;
    } else {
      throw std::runtime_error("Both ww config and ww split model config are not present.");
    }
  } else if (type.kind() == FeatureKind::TI) {
    config = common->getTextIndependentConfig()->mFeatureStackerConfig;
  } else {
    config = common->getVadScorerConfig()->frameStacker;
  }
  // A branch without a stacker configuration is allowed and left alone.
  if (!config) return;
  // Writes through the shared pointer, not to a copy as the other builders do, so everyone holding
  // this configuration sees the new dimension and type.
  if (featureMaker_) config->inputDimension = featureMaker_->getFeatureDimension();
  config->featureType = type;
}

// The TD and TI copies are made before the channel norm, so they are taken from the source
// features as they arrive. Each of the three types then gets its own global norm, and last of all
// its stacker configuration is completed.
void E2ESpeakerIdTransformProcessorBuilder::build() {
  const FeatureTypeT td(FeatureKind::TD);
  const FeatureTypeT ti(FeatureKind::TI);
  appendDeepCopier(td);
  appendDeepCopier(ti);
  buildChannelNormProcessor();
  for (const FeatureTypeT& type : {td, kDefault, ti}) buildGlobalChannelNormProcessor(type);
  for (const FeatureTypeT& type : {td, kDefault, ti}) prepareFrameStackerConfig(type);
}

}  // namespace ravix
