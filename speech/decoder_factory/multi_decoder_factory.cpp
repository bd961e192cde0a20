/*
 * Builds one KaldiDecoderFactory for each sub-decoder of a multi-lattice configuration and joins
 * the decoders they make into a single MultiDecoder. The constructor copies the configuration and
 * settings, then buildSubFactories fills mSubFactories in configuration order, so a position in
 * that list is also the subunit index. For each recognition, createDecoder collects one rescorer
 * slot and one decoder per subunit in the same order, adds the result combiner and word table, and
 * hands them over together. The transition model and rescorer resources are shared by the
 * subunits.
 */
#include "ravix/decoder_factory/multi_decoder_factory.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/adaptation/ivector_stats_accumulator.h"
#include "ravix/config/search_config.h"
#include "ravix/decoder/callback_stored_sm_source.h"
#include "ravix/decoder/compact_lattice_lm_rescorer_factory.h"
#include "ravix/decoder/listed_fsts_static_model.h"
#include "ravix/decoder/multi_decoder.h"
#include "ravix/decoder_factory/rescorer_config_provider.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

constexpr const char kMultiDecoderFactorySource[] = "decoder_factory/multi_decoder_factory";

// The result refers into the node, so the node must outlive it. A null node or one of another
// configuration type throws instead of giving a null pointer.
const SingleDecoderConfig& singleConfig(const boost::shared_ptr<const DecoderConfigNode>& node) {
  const auto* sub = dynamic_cast<const SingleDecoderConfig*>(node.get());
  if (!sub) throwRuntimeErrorAt("assertion \"subDecoder\" failed", kMultiDecoderFactorySource, __LINE__);
  return *sub;
}

boost::shared_ptr<const SingleDecoderConfig> singleConfigPtr(const boost::shared_ptr<const DecoderConfigNode>& node) {
  // Called for its check alone: it throws on a wrong type, which makes the static cast below
  // valid.
  singleConfig(node);
  return boost::static_pointer_cast<const SingleDecoderConfig>(node);
}

boost::shared_ptr<const SupplementalFstConfig> lmSubfstConfigOf(const SingleDecoderConfig& config) {
  return config.modelConfig ? config.modelConfig->supplementalFstConfig() : nullptr;
}

// Compares contents, not pointers, so two separately parsed but equal configurations match. Two
// absent sub-FST lists count as equal, while one absent and one present do not; both lists of
// model ids must match as well.
bool consistent(const SupplementalFstConfig& a, const SupplementalFstConfig& b) {
  const bool sameList = (!a.lm_subfsts_config && !b.lm_subfsts_config) ||
                        (a.lm_subfsts_config && b.lm_subfsts_config && *a.lm_subfsts_config == *b.lm_subfsts_config);
  return sameList && a.supplemental_model_ids == b.supplemental_model_ids &&
         a.namespaced_supplemental_model_ids == b.namespaced_supplemental_model_ids;
}

// The recognition's word table as the runtime table merged OOV words are
// added to: the table itself when it is one, else a new one over it.
boost::shared_ptr<RuntimeSymbolTable> runtimeWords(const boost::shared_ptr<const fst::SymbolTable>& words) {
  if (!words) return nullptr;
  if (dynamic_cast<const RuntimeSymbolTable*>(words.get())) {
    // The cast drops const without copying, so words added during decoding go into the caller's
    // own table.
    return boost::const_pointer_cast<RuntimeSymbolTable>(boost::static_pointer_cast<const RuntimeSymbolTable>(words));
  }
  // The new table is built over a raw pointer to words, which must therefore stay alive. The
  // returned pointer's deleter frees nothing itself but captures both owners, so the table and the
  // words beneath it last as long as its users.
  auto table = boost::make_shared<SharedRuntimeSymbolTable>(words.get());
  return boost::shared_ptr<RuntimeSymbolTable>(table.get(), [table, words](RuntimeSymbolTable*) {});
}

}  // namespace

// Copies the configuration because the body writes to it and the argument is const; a null one
// stays null and fails the assertion. The lattice dump directory is left empty when dumping is
// off, even if a save directory is configured.
MultiDecoderFactory::MultiDecoderFactory(boost::shared_ptr<const RescorerConfigProvider> rescorers,
                                         boost::shared_ptr<const MultiDecoderConfig> config,
                                         const SearchConfig& search,
                                         boost::shared_ptr<const kaldi::TransitionModel> transitionModel)
    : mRescorerConfigProvider(std::move(rescorers)),
      mConfig(config ? boost::make_shared<MultiDecoderConfig>(*config) : nullptr),
      mDecoderSettings(search.decoderSettings),
      mTransitionModel(std::move(transitionModel)),
      mCompiler(search.supplementalModelCompiler),
      mLatticeDumpDirectory(search.dumpLattices ? search.latticesSaveDirectory : std::string()),
      mAcousticScale(search.acousticScale),
      mClassifierOutputDirectory(search.rescoringClassifierOutputSaveDirectory),
      mNbestCount(search.numBest) {
  if (!mRescorerConfigProvider)
    throwRuntimeErrorAt("assertion \"mRescorerConfigProvider\" failed", kMultiDecoderFactorySource, __LINE__);
  RAVIX_ASSERT(mConfig);
  // Rejected here because a multi decoder needs at least one subunit; with none, the loops below
  // would build nothing.
  if (mConfig->subDecoders.empty()) {
    util::logMessage(util::LOG_ERROR, "Multi-lattice decoder config has no sub_decoder_configs");
    throw std::invalid_argument("Invalid multi-lattice decoder config (see logs for details)");
  }
  // Written into the factory's own copy, which createDecoder later passes to each MultiDecoder.
  mConfig->foreignWordIndexBoundary = search.foreignWordIndexBoundary;
  buildSubFactories(search);
}

MultiDecoderFactory::~MultiDecoderFactory() = default;

// Runs at the end of the constructor, as it reads the provider, configuration, settings and
// transition model members.
void MultiDecoderFactory::buildSubFactories(const SearchConfig& search) {
  const auto& resources = mRescorerConfigProvider->resources();
  // The first sub-decoder with a sub-FST configuration becomes the reference, and its index is
  // kept for the error message. Later ones are compared with it; sub-decoders without such a
  // configuration are skipped.
  boost::shared_ptr<const SupplementalFstConfig> reference;
  size_t referenceSubunit = 0;
  for (size_t j = 0; j < mConfig->subDecoders.size(); ++j) {
    const auto sub = singleConfigPtr(mConfig->subDecoders[j]);
    if (const auto lmSubfsts = lmSubfstConfigOf(*sub)) {
      if (!reference) {
        mLmSubfstModel = boost::make_shared<ListedFstsStaticModel>(lmSubfsts, search.vocabularyFilepath,
                                                                   search.wordSymsFilepath, resources.fstStore,
                                                                   resources.symbolTableSource);
        reference = lmSubfsts;
        referenceSubunit = j;
      } else if (!consistent(*lmSubfsts, *reference)) {
        util::logMessage(util::LOG_ERROR, "LM sub-FSTs config at subunit " + std::to_string(j) +
                                              " is inconsistent with subunit " + std::to_string(referenceSubunit));
        mLmSubfstModel.reset();
      }
    }
    KaldiDecoderFactory::Inputs inputs;
    inputs.rescorers = mRescorerConfigProvider;
    inputs.decoderConfig = sub;
    inputs.decoderSettings = mDecoderSettings;
    inputs.wordSymbolsPath = search.wordSymsFilepath;
    inputs.vocabularyPath = search.vocabularyFilepath;
    inputs.dumpPhonePosteriors = search.dumpPhonePosteriors;
    inputs.phonePosteriorsDirectory = search.phonePosteriorsSaveDirectory;
    inputs.transitionModel = mTransitionModel;
    inputs.compiler = mRescorerConfigProvider->supplementalModelCompiler();
    // Becomes part of the beam adjuster's name, so the third sub-decoder, with index 2, has
    // "beam_adjuster_subunit2".
    inputs.subunitIndex = static_cast<int32_t>(j);
    inputs.lmSubfstModel = mLmSubfstModel;
    inputs.frameEntropy = false;
    // Appending in loop order keeps the list aligned with mConfig->subDecoders, which
    // createDecoder walks separately.
    mSubFactories.push_back(boost::make_shared<KaldiDecoderFactory>(std::move(inputs)));
  }
}

void MultiDecoderFactory::serializePrecomputeData() {
  for (const auto& factory : mSubFactories) factory->serializePrecomputeData();
}

void MultiDecoderFactory::dumpComposeCache() {
  for (const auto& factory : mSubFactories) factory->dumpComposeCache();
}

// Makes the decoder of one recognition from the prepared sub-factories. The context is required;
// the word table may be null, in which case the multi decoder gets no runtime table either.
boost::shared_ptr<DecoderInterface> MultiDecoderFactory::createDecoder(const DecoderCreationArgs& callerArgs) {
  RAVIX_ASSERT(callerArgs.context);
  // A copy, since a stored model source may be added and the caller's arguments are const.
  DecoderCreationArgs args = callerArgs;
  // Every subunit reads supplemental models through the same source.
  if (mLmSubfstModel && !args.storedSmSource) args.storedSmSource = boost::make_shared<CallbackStoredSmSource>(args.context);

  const auto& resources = mRescorerConfigProvider->resources();
  MultiDecoder::Inputs inputs;
  for (size_t j = 0; j < mConfig->subDecoders.size(); ++j) {
    const SingleDecoderConfig& sub = singleConfig(mConfig->subDecoders[j]);
    boost::shared_ptr<CompactLatticeLmRescorerFactory> rescorer;
    // A subunit without compact lattice rescorers keeps a null pointer, which is still appended
    // below. Skipping it would shift the later entries: with rescorers on subunits 0 and 2 alone,
    // the list is {set, null, set}.
    if (!sub.compactLatticeRescorers.empty()) {
      rescorer = boost::make_shared<CompactLatticeLmRescorerFactory>(
          std::vector<RescorerConfigPtr>(sub.compactLatticeRescorers.begin(), sub.compactLatticeRescorers.end()),
          mRescorerConfigProvider->supplementalModelCompiler(), args.wordSymbolTable, resources.symbolTableSource,
          resources.networkSource, resources.hashQuantNgrams, resources.dashHashNgrams, resources.vectors,
          resources.storedModelResource, args.rescorerObject, resources.fstStore, static_cast<int32_t>(j),
          mClassifierOutputDirectory);
    }
    inputs.rescorerFactories.push_back(std::move(rescorer));
  }
  for (const auto& factory : mSubFactories) {
    // The multi decoder works with KaldiDecoder, a narrower type than createDecoder returns. A
    // decoder of another kind turns into null here and is caught by the check that follows.
    auto decoder = boost::dynamic_pointer_cast<KaldiDecoder>(factory->createDecoder(args));
    inputs.subDecoders.push_back(decoder);
    if (!inputs.subDecoders.back())
      throwRuntimeErrorAt("assertion \"decoders.back()\" failed", kMultiDecoderFactorySource, __LINE__);
  }
  const auto& frameModel = args.context->getFrameModel();
  inputs.combiner = boost::make_shared<LargeVocabResultCombiner>(args.context, frameModel, mTransitionModel);
  inputs.context = args.context;
  inputs.config = mConfig;
  inputs.decoderSettings = mDecoderSettings;
  inputs.transitionModel = mTransitionModel;
  // May be the caller's table itself, so merged words can be visible to other holders of that
  // table.
  inputs.wordSymbols = runtimeWords(args.wordSymbolTable);
  inputs.compiler = mCompiler;
  inputs.latticeDumpDirectory = mLatticeDumpDirectory;
  inputs.acousticScale = mAcousticScale;
  inputs.nbestCount = mNbestCount;
  inputs.classifierNetworks = resources.networkSource;
  inputs.classifierSymbolTables = resources.symbolTableSource;
  inputs.classifierOutputDirectory = mClassifierOutputDirectory;
  return boost::make_shared<MultiDecoder>(std::move(inputs));
}

// Entry point from the search configuration. A decoder configuration that is missing or not a
// multi-lattice one gives a null cast and fails the assertion before the model file is read.
boost::shared_ptr<DecoderFactory> makeMultiDecoderFactory(const SearchConfig& search,
                                                          const boost::shared_ptr<RescorerConfigProvider>& rescorers) {
  const auto config = boost::dynamic_pointer_cast<const MultiDecoderConfig>(search.decoderConfig);
  RAVIX_ASSERT(config);
  boost::shared_ptr<kaldi::TransitionModel> transitionModel;
  // Read once here and then shared by the sub-factories, the result combiner and the multi
  // decoder.
  readTransitionModel(transitionModel, search.transFilepath);
  return boost::make_shared<MultiDecoderFactory>(rescorers, config, search, std::move(transitionModel));
}

}  // namespace ravix
