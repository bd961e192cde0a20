// The graph-search decoder factory: what a subunit's decoders share, made
// once, and each decoder's rescorer, beam adjuster, search and decoder.
#include <boost/make_shared.hpp>
#include <stdexcept>

#include "kaldi/decoder/lattice-faster-decoder-config.h"
#include "ravix/config/endpoint_uttdet_logic_config_provider.h"
#include "ravix/decoder/callback_stored_sm_source.h"
#include "ravix/decoder/decode_fst_construct.h"
#include "ravix/decoder/dynamic_fsts_static_model.h"
#include "ravix/decoder/lattice_faster_decoder_ext.h"
#include "ravix/decoder/lm_rescorer_factory.h"
#include "ravix/decoder/ravix_fast.h"
#include "ravix/decoder/ravix_lattice_fast.h"
#include "ravix/decoder/search_space_impl.h"
#include "ravix/decoder/supplemental_fst_reconciler.h"
#include "ravix/decoder/tarvek.h"
#include "ravix/decoder_factory/kaldi_decoder_factory.h"
#include "ravix/decoder_factory/rescorer_config_provider.h"
#include "ravix/decoder_factory/search_graph_travelogues.h"
#include "ravix/fstext/fst_loading.h"
#include "ravix/fstext/symbol_sources.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

constexpr const char kOpenFstType[] = "open-fst";
// Same value as OpenFst's kNoLabel, which no ordinary arc label takes.
constexpr int32_t kFailsafeLabelDisabled = -1;

// What the decoders take of the endpoint logic: without a provider, or
// when endpointing needs no phone information, there is no trailing-frame
// limit (-1).
struct EndpointAnswers {
  bool fullEndpointingData = false;
  int32_t trailingFrameLimit = -1;
};

// The two answers are independent: a provider may ask for full endpointing data and still leave
// the limit at -1. If it needs decoder features and the search endpoint spec has maximumFrames 50,
// the limit becomes 50.
EndpointAnswers endpointAnswersOf(const EndpointUttdetLogicConfigProvider* provider) {
  EndpointAnswers answers;
  if (!provider) return answers;
  answers.fullEndpointingData = provider->isDynamicEndpointingMode();
  if (provider->needsDecoderFeatures()) answers.trailingFrameLimit = provider->getSearchEndpointSpec().maximumFrames;
  return answers;
}

// Both types take the first branch of createDecoder, which builds no rescorer, beam adjuster or
// endpointing phrase.
bool isFasterType(const std::string& type) { return type == "kaldi-faster" || type == "ravix-enrollment"; }

// Used for the decoder kinds that are built without a beam adjuster. The "degenerate" strategy
// passes silently; another one is reported, and creation goes on regardless.
void warnDynamicPruning(const SingleDecoderConfig& config, const std::string& decoderName) {
  if (config.dynamicPruning.strategy == "degenerate") return;
  util::logMessage(util::LOG_WARN, "Dynamic pruning is unsupported for " + decoderName + " (decoder type " +
                                       config.decoderType + "); ignoring all dynamic pruning parameters");
}

// The language model of the decoder's "rescorer" object; none without one
// or when its factory gives none.
boost::shared_ptr<LanguageModel> languageModelOf(const KaldiDecoderFactory::Inputs& inputs,
                                                 const DecoderCreationArgs& args) {
  // The emptiness test has to come before front(), which is undefined on an empty list. Just the
  // first rescorer configuration is read; further entries have no effect on this model.
  if (inputs.decoderConfig->rescorerConfigs.empty() || !inputs.rescorers) return {};
  LmRescorerFactory factory(inputs.decoderConfig->rescorerConfigs.front(), inputs.compiler,
                            lmRescorerResources(*inputs.rescorers, args.wordSymbolTable));
  // The rescorer factory takes a boost pointer while the recognition is held by a std one. The
  // deleter frees nothing itself but holds a copy of the std pointer, so the context lives at
  // least as long as the boost owners.
  const auto context = args.context;
  return factory.createRescorer(boost::shared_ptr<const RecognitionContext>(context.get(), [context](const void*) {}));
}

// The contextual endpointing FST the configuration names; none (with a
// warning) when it is missing or has no start state.
std::shared_ptr<const fst::StdFst> endpointingFst(const KaldiDecoderFactory::Inputs& inputs) {
  const std::string& name = inputs.decoderConfig->endpointingFstName;
  if (name.empty()) return {};
  std::shared_ptr<const fst::StdFst> fst;
  // The store comes from the provider alone; the file source that the constructor falls back to
  // for the decoding graph plays no part here.
  const auto store = inputs.rescorers ? inputs.rescorers->resources().fstStore : nullptr;
  if (store) {
    try {
      // A load that throws is treated like a missing FST, so the decoder is still made, just
      // without contextual endpointing.
      fst = loadFstByType(*store, kOpenFstType, name);
    } catch (const std::exception&) {
      fst.reset();
    }
  }
  // The null test guards the Start() call. An FST without a start state would give an empty
  // phrase, so it is turned down here.
  if (!fst || fst->Start() == fst::kNoStateId) {
    util::logMessage(util::LOG_INFO, "failed to use contextual endpointing, underlying fst (" + name +
                                         ") was not found or has bad start state.");
    return {};
  }
  util::logMessage(util::LOG_DEBUG, "Successfully loaded contextual endpointing FST (" + name + ").");
  return fst;
}

ModelCompatibilityInfo compatibilityOf(const CompatibilityId& id) { return ModelCompatibilityInfo(id.first, id.second); }

// The table the recognition's supplemental models may add words to: its
// own copy of the decoder's word table, or of the static grammar's input
// table without one.
boost::shared_ptr<fst::SymbolTable> runtimeSymbolsOf(const DecoderCreationArgs& args, const ReconciliationModel& model) {
  // The decoder's table takes precedence over the model's. With neither, the supplemental models
  // start from an empty table, so the result is never null.
  if (args.wordSymbolTable) return boost::make_shared<fst::SymbolTable>(*args.wordSymbolTable);
  if (model.inputSymbols) return boost::make_shared<fst::SymbolTable>(*model.inputSymbols);
  return boost::make_shared<fst::SymbolTable>();
}

// Each rescorer type gives its own instantiation of the search, returned through the common base
// so that createDecoder can treat them alike. The graph is passed on by address and must outlive
// the search; createDecoder therefore hands the graph's holder to the decoder together with the
// search.
template <class Rescorer>
boost::shared_ptr<kaldi::LatticeFasterDecoderBase> makeSearch(const fst::StdFst& graph,
                                                              const KaldiDecoderFactory::Inputs& inputs,
                                                              Rescorer rescorer, int32_t failsafeLabel,
                                                              const std::shared_ptr<const fst::StdFst>& endpointing) {
  auto search = boost::make_shared<kaldi::LatticeFasterDecoderExt<Rescorer>>(
      &graph, latticeSearchOptions(*inputs.decoderConfig), std::move(rescorer), nullptr, inputs.transitionModel,
      failsafeLabel);
  // The phrase is a plain list of label numbers, so the search does not need the endpointing FST
  // afterwards.
  if (endpointing) search->setContextualEndpointingPhrase(contextualEndpointingPhrase(*endpointing));
  return search;
}

}  // namespace

// Prepares the graph construction that the factory's decoders share. The argument is moved into
// mInputs first, so the body must read the member and not the parameter. A decoder configuration
// is required, while the rescorer provider may be absent.
KaldiDecoderFactory::KaldiDecoderFactory(Inputs inputs) : mInputs(std::move(inputs)) {
  RAVIX_ASSERT(mInputs.decoderConfig);
  // A copy, so the file sources filled in below stay local to the constructor and the provider's
  // own resources do not change.
  auto resources = mInputs.rescorers ? mInputs.rescorers->resources() : RescorerConfigProviderResources();
  // Without the model set's stores, every file is read where it is named.
  if (!resources.fstStore) resources.fstStore = boost::make_shared<FstElementsFileSource>();
  if (!resources.symbolTableSource) resources.symbolTableSource = boost::make_shared<SymbolTableElementsFileSource>();
  // The builder receives addresses inside mInputs and the configuration it holds, not inside the
  // moved-from argument, so they stay valid for the life of the factory.
  DecodeFstConstructBuilder builder(mInputs.decoderConfig, mInputs.subunitIndex, &mInputs.decoderConfig->modelConfig,
                                    &mInputs.vocabularyPath, &mInputs.wordSymbolsPath, resources.fstStore,
                                    resources.symbolTableSource, nullptr, nullptr, mInputs.lmSubfstModel);
  mConstruct = builder.build();
  RAVIX_ASSERT(mConstruct);
  const auto& modelConfig = mInputs.decoderConfig->modelConfig;
  const auto subfsts = modelConfig ? modelConfig->supplementalFstConfig() : nullptr;
  // True when a sub-FST model was handed in or the decoder's own model configuration lists
  // sub-FSTs. reconcilerFor relies on it to decide whether a recognition without a stored model
  // source needs one.
  mHasLmSubfsts = mInputs.lmSubfstModel || (subfsts && subfsts->lm_subfsts_config);
}

// Gives the reconciler that merges a recognition's supplemental models into the graph, or none.
// The caller's source is preferred, so several subunits can share one; otherwise a source is made
// from the context, provided sub-FSTs are configured.
boost::shared_ptr<SupplementalFstReconciler> KaldiDecoderFactory::reconcilerFor(const DecoderCreationArgs& args) const {
  auto source = args.storedSmSource;
  if (!source && mHasLmSubfsts) source = boost::make_shared<CallbackStoredSmSource>(args.context);
  const auto model = mInputs.rescorers ? mInputs.rescorers->resources().storedModelResource : nullptr;
  // A model can be found only through the provider, so passing this test also guarantees that
  // mInputs.rescorers is not null for the versioning lookup below.
  if (!source || !model) return {};
  const VersioningInfo& versioning = mInputs.rescorers->versioning();
  const SupplementalModelCompatibility compatibility{compatibilityOf(versioning.supplementalModel),
                                                     compatibilityOf(versioning.interactionContextSdsm)};
  return createSupplementalFstReconciler(args.context, source, runtimeSymbolsOf(args, *model), model, compatibility,
                                         mInputs.compiler.oovOptions, model->pronProvider, nullptr, nullptr, nullptr,
                                         nullptr, false);
}

KaldiDecoderFactory::~KaldiDecoderFactory() = default;

void KaldiDecoderFactory::serializePrecomputeData() { mConstruct->serializePrecomputeData(); }

void KaldiDecoderFactory::dumpComposeCache() { mConstruct->dumpHclgCache(); }

// Builds the decoder for one recognition, choosing by decoderType: the faster types first, then
// "tarvek", then the lattice decoder for other types that generate lattices. The graph comes from
// the shared mConstruct, while the rescorer, search and adjuster are made anew for this call. A
// context is required.
boost::shared_ptr<DecoderInterface> KaldiDecoderFactory::createDecoder(const DecoderCreationArgs& args) {
  RAVIX_ASSERT(args.context);
  const SingleDecoderConfig& config = *mInputs.decoderConfig;
  const std::string& type = config.decoderType;
  const EndpointAnswers endpointAnswers = endpointAnswersOf(args.endpointProvider.get());

  // The metrics holder is new for each decoder, and so is the reconciler when there is one,
  // although mConstruct is shared by all calls.
  const auto graph =
      mConstruct->createFstsForDecoders(boost::make_shared<DecodeGraphMetricsHolder>(), reconcilerFor(args));
  RAVIX_ASSERT(graph && graph->mFst);
  // A bare reference into the holder. Each branch below also passes graph on, so the decoder has a
  // shared pointer to go with the reference.
  const fst::StdFst& fst = *graph->mFst;
  const auto& frameModel = args.context->getFrameModel();
  const std::string adjusterName = beamAdjusterName(mInputs.subunitIndex);

  if (isFasterType(type)) {
    auto decoder = boost::make_shared<RavixFasterDecoder>(args.context, config, mInputs.decoderSettings,
                                                          mInputs.transitionModel, frameModel, nullptr, graph, fst,
                                                          endpointAnswers.trailingFrameLimit);
    warnDynamicPruning(config, "RavixFasterDecoder");
    return decoder;
  }
  if (type == "tarvek") {
    boost::shared_ptr<Tarvek::SearchSpaceBase> space;
    // Points at the FST inside the holder, with a deleter that frees nothing but keeps graph
    // captured. The search space can thus own the pointer without the FST being deleted twice.
    const auto graphPtr = boost::shared_ptr<const fst::StdFst>(graph->mFst.get(), [graph](const void*) {});
    // The rescorer's type is a template argument, so the lack of a language model is expressed by
    // a NullRescorer instantiation instead of a null model.
    if (auto model = languageModelOf(mInputs, args)) {
      space = boost::make_shared<Tarvek::SearchSpace<boost::shared_ptr<LanguageModel>>>(
          graph, mInputs.transitionModel, nullptr, graphPtr, std::move(model));
    } else {
      space = boost::make_shared<Tarvek::SearchSpace<boost::shared_ptr<NullRescorer>>>(
          graph, mInputs.transitionModel, nullptr, graphPtr, boost::make_shared<NullRescorer>());
    }
    Tarvek::SearchSpaceOptions options;
    options.beam = config.beam;
    options.maxActive = config.maxActive;
    options.sortedGraph = config.tarvekSortedGraph;
    options.stateAlign = config.tarvekStateAlign;
    options.latticeBeam = config.latticeBeam;
    // Derived from the lattice beam, not configured separately: a beam of 1.0 leaves it off, and a
    // beam of 6.0 turns it on.
    options.traceAllArcs = config.latticeBeam > 1.0f;
    space->setOptions(options);
    auto decoder = boost::make_shared<TarvekDecoder>(args.context, config, mInputs.decoderSettings,
                                                     mInputs.transitionModel, frameModel, nullptr, graph, fst,
                                                     endpointAnswers.trailingFrameLimit, space, mInputs.subunitIndex,
                                                     endpointAnswers.fullEndpointingData);
    warnDynamicPruning(config, "TarvekDecoder");
    return decoder;
  }

  auto model = languageModelOf(mInputs, args);
  // Throws invalid_argument on a malformed strategy, so such a configuration makes no decoder.
  // Without a strategy the adjuster is the trivial one.
  auto adjuster = makeBeamAdjuster(adjusterName, config.beamAdjusterStrategy);
  const auto endpointing = endpointingFst(mInputs);
  // Has to come before the search is made: the travelogues share the language model, and model is
  // moved into the search below.
  const auto travelogues = mInputs.decoderSettings.enableTravelogues
                               ? makeSearchGraphTravelogues(args.context, args.wordSymbolTable,
                                                            mInputs.subunitIndex, graph, model)
                               : nullptr;
  // Types not handled by the branches above must generate lattices; one that does not ends in an
  // exception here.
  if (!config.generatesLattice()) RAVIX_THROW_AT("Unsupported decoder type: " + type);
  boost::shared_ptr<kaldi::LatticeFasterDecoderBase> search;
  if (model) {
    search = makeSearch(fst, mInputs, std::move(model), kFailsafeLabelDisabled, endpointing);
  } else {
    search = makeSearch(fst, mInputs, boost::make_shared<NullRescorer>(), kFailsafeLabelDisabled, endpointing);
  }
  RavixLatticeFasterDecoder::Options options;
  options.subunitIndex = mInputs.subunitIndex;
  options.fullEndpointFeatures = endpointAnswers.fullEndpointingData;
  options.perFrameDiagnostics = mInputs.frameEntropy;
  options.travelogues = travelogues;
  // Left at its default unless dumping is switched on, even if a directory is configured.
  if (mInputs.dumpPhonePosteriors) options.phonePosteriorLocation = mInputs.phonePosteriorsDirectory;
  return boost::make_shared<RavixLatticeFasterDecoder>(args.context, config, mInputs.decoderSettings,
                                                       mInputs.transitionModel, frameModel, nullptr, graph, search,
                                                       std::move(adjuster), nullptr, options);
}

}  // namespace ravix
