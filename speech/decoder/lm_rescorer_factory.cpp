/*
 * Turns a rescorer configuration into a ready language model. A central dispatcher picks a builder
 * by configuration type, and builders of wrapping models call back into it for their nested
 * models, so configurations can be nested. Builders draw on one shared set of resources (symbol
 * tables, FST sources, model readers and caches), and the caches are created on first use and then
 * kept. Two kinds of failure are kept apart: a model that cannot be provided often comes back as
 * null, which wrapping models handle by dropping it, while a malformed configuration throws.
 */
#include "ravix/decoder/lm_rescorer_factory.h"

#include <boost/make_shared.hpp>
#include <fst/symbol-table.h>

#include <stdexcept>
#include <string>

#include "ravix/decoder/cache_lm.h"
#include "ravix/decoder/composition_lm.h"
#include "ravix/decoder/custom_vocab_lm.h"
#include "ravix/decoder/deterministic_fst_lm.h"
#include "ravix/decoder/full_utterance_lm.h"
#include "ravix/decoder/generic_fst_lm.h"
#include "ravix/decoder/multi_lm.h"
#include "ravix/decoder/neural_lm_impl.h"
#include "ravix/decoder/ngram_lms.h"
#include "ravix/decoder/ravix_dash_hash_lm.h"
#include "ravix/decoder/remote_lm.h"
#include "ravix/decoder/rescoring_replace_matcher.h"
#include "ravix/decoder/special_tokens_handling_lm.h"
#include "ravix/fstext/hash_ngram_quant_lm.h"
#include "ravix/fstext/reconcile_fst.h"
#include "ravix/decoder/walked_lm.h"
#include "ravix/fstext/ngram_fst.h"
#include "ravix/lm_readers/ravix_dash_hash_lm_reader.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "srgs/smc_registry.h"

namespace ravix {

namespace {

// Source name and positions attached to the errors raised by the checks below. They are plain
// constants, so moving code around does not change what is reported.
const char* const kLmRescorerFactorySource = "decoder/lm_rescorer_factory";
constexpr int kConfigLine = 305;
constexpr int kCostConditionedTypeLine = 372;
constexpr int kCostConditionedCastLine = 375;
constexpr int kDashHashLine = 399;
constexpr int kMultiTypeLine = 556;
constexpr int kWordToSubwordCastLine = 693;
constexpr int kCacheCastLine = 720;
constexpr int kSymbolTablesLine = 737;
constexpr int kCustomVocabTypeLine = 738;
constexpr int kCustomVocabCastLine = 741;
constexpr int kRemoteTypeLine = 815;
constexpr int kRemoteCastLine = 818;
constexpr int kFstMatcherConfigLine = 143;
constexpr int kFstMatcherCastLine = 889;
constexpr int kHashQuantTypeLine = 134;
constexpr int kBigLmPathLine = 182;
constexpr int kHashQuantLmLine = 203;
constexpr int kHashQuantCastLine = 909;
constexpr int kSubwordRescorerLine = 920;
constexpr int kSubwordCastLine = 923;
constexpr int kBigLmTypeLine = 976;
constexpr int kBigLmLine = 980;

// These strings are compared exactly with the configured file types. loadBigLm checks its type
// against kNgramType but asks the model source for kNgramArtifact, so the two are not
// interchangeable.
const char* const kNgramType = "ravix-ngram-g";
const char* const kNgramArtifact = "ravix-const-ngram-fst";
const char* const kDashHashType = "dash-hash-ngram";
const char* const kHashQuantNgramType = "hash-quant-ngram";
const char* const kRemoteVersion = "1.0";

// Code after a failed check relies on this never returning; concrete(), for instance, dereferences
// its cast straight afterwards.
[[noreturn]] void fail(const std::string& what, int line) { throwRuntimeErrorAt(what, kLmRescorerFactorySource, line); }

// The configuration as its concrete class, after the checks of its kind.
template <class C>
const C& concrete(const RescorerLmConfig& config, RescorerLmConfig::Type type, const char* typeText, int typeLine,
                  const char* castText, int castLine) {
  // A null typeText skips this check, for builders that pass no type name. The cast below is still
  // tested, so a configuration whose class does not fit its type throws instead of being misread.
  if (typeText != nullptr && config.getType() != type) {
    fail(std::string("assertion \"rescorerConfig->getType() == RescorerLmConfig::") + typeText + "\" failed", typeLine);
  }
  const auto* cast = dynamic_cast<const C*>(&config);
  if (cast == nullptr) fail(std::string("assertion \"!!") + castText + "\" failed", castLine);
  // The reference points into the caller's configuration and owns nothing, so it is valid only as
  // long as that object is.
  return *cast;
}

// Gives -1 both when there is no symbol table and when the table lacks the text, so callers cannot
// tell the two cases apart.
int64_t labelOf(const std::shared_ptr<const fst::SymbolTable>& words, const std::string& text) {
  return words ? words->Find(text) : -1;
}

// Compile-time traits passed to makeWalkedLanguageModel. This kind declares that states are
// retained; the remote kind below declares that they are not.
struct DashHashKind {
  static const char* kindName() { return RavixDashHashLm::kindName(); }
  static constexpr bool kRetainsStates = true;
};

struct RemoteKind {
  static const char* kindName() { return "remote-lm"; }
  static constexpr bool kRetainsStates = false;
};

}  // namespace

LmRescorerFactory::LmRescorerFactory(RescorerLmConfigPtr config, const SupplementalModelCompilerConfig& compiler,
                                     LmRescorerResources resources)
    : mRescorerConfig(std::move(config)), mResources(std::move(resources)) {
  // Tests the member because the resources parameter has already been moved from. The two boundary
  // tokens are resolved to labels once here, and createDeterministicFst later passes them on as
  // the spelling start and end; without a word table, neither label is looked up.
  if (!mResources.words) return;
  mOovBeginLabel = labelOf(mResources.words, compiler.oovOptions.oovBoundaryBeginToken);
  mOovEndLabel = labelOf(mResources.words, compiler.oovOptions.oovBoundaryEndToken);
}

LmRescorerFactory::LmRescorerFactory(LmRescorerFactory&&) noexcept = default;
LmRescorerFactory& LmRescorerFactory::operator=(LmRescorerFactory&&) noexcept = default;
LmRescorerFactory::~LmRescorerFactory() = default;

boost::shared_ptr<LanguageModel> LmRescorerFactory::createRescorer(
    const boost::shared_ptr<const RecognitionContext>& caller) {
  // The constructor accepts a null configuration, so it is refused here, on first use.
  if (!mRescorerConfig) fail("assertion \"mRescorerConfig\" failed", kConfigLine);
  return createLanguageModel(*mRescorerConfig, caller);
}

// Recursion point for nested models. The caller context is passed down unchanged, so that a remote
// model inside a multi, cache or custom vocabulary model can still start its session with it. The
// result may be null, which callers have to expect.
boost::shared_ptr<LanguageModel> LmRescorerFactory::createLanguageModel(
    const RescorerLmConfig& config, const boost::shared_ptr<const RecognitionContext>& caller) {
  const RescorerLmConfig::Type type = config.getType();
  switch (type) {
    case RescorerLmConfig::COST_CONDITIONED:
      return createCostConditioned(config);
    case RescorerLmConfig::COST_SUBTRACTION:
      return createCostSubtraction(config);
    case RescorerLmConfig::MULTI_LM:
      return createMulti(config, caller);
    case RescorerLmConfig::CACHE_LM:
      return createCache(config, caller);
    case RescorerLmConfig::CUSTOM_VOCAB_LM:
      return createCustomVocab(config, caller);
    case RescorerLmConfig::REMOTE_LM:
      return createRemote(config, caller);
    case RescorerLmConfig::DETERMINISTIC_FST_LM:
      return createDeterministicFst(config);
    case RescorerLmConfig::GENERIC_FST_LM:
      return createGenericFst(config);
    case RescorerLmConfig::WORD_TO_SUBWORD_LM:
      // The cast is made only for its check: a configuration of the wrong class reports that
      // first, and a correct one still ends in the exception below.
      concrete<WordToSubwordLmConfig>(config, type, nullptr, 0, "wsLmConfig", kWordToSubwordCastLine);
      throw std::invalid_argument("Sentencepiece is not available to support word-to-subword-lm");
    case RescorerLmConfig::FULL_UTTERANCE_LM:
      return createFullUtteranceLm(config, mResources);
    case RescorerLmConfig::COMPOSITION_LM:
      // The callback lets the composed model build its parts through this same dispatcher. It
      // captures the factory and the caller by reference, so it is meant for use during
      // construction and not for keeping.
      return createCompositionLm(config, mResources,
                                 [this, &caller](const RescorerLmConfig& c) { return createLanguageModel(c, caller); });
    case RescorerLmConfig::SPECIAL_TOKENS_HANDLING_LM:
      return createSpecialTokensHandlingLm(
          config, mResources, [this, &caller](const RescorerLmConfig& c) { return createLanguageModel(c, caller); });
    case RescorerLmConfig::NEURAL_WORD:
      return createNeuralWordLm(config, mResources);
  }
  // Reached only for a value that matches no case above. Leaving out a default label lets
  // compilers warn when an enumerator has no case.
  throw std::invalid_argument("Unsupported rescorer type enum " + std::to_string(type));
}

boost::shared_ptr<LanguageModel> LmRescorerFactory::createCostConditioned(const RescorerLmConfig& config) {
  const auto& ngram = concrete<CostConditionedLmConfig>(config, RescorerLmConfig::COST_CONDITIONED, "COST_CONDITIONED",
                                                        kCostConditionedTypeLine, "costConditionedLmConfig",
                                                        kCostConditionedCastLine);
  // The configured file type decides the path: the two n-gram types share one builder, the
  // dash-hash type continues below, and other text is rejected with the type quoted in the
  // message.
  if (ngram.bigLmType == kNgramType || ngram.bigLmType == kHashQuantNgramType) return createBigNgram(ngram);
  if (ngram.bigLmType != kDashHashType) {
    throw std::invalid_argument("Unsupported " + std::to_string(RescorerLmConfig::COST_CONDITIONED) +
                                " with filetype [" + ngram.bigLmType + "].");
  }
  const auto model = loadDashHashLm(ngram.bigLmFilePath);
  if (!model) fail("assertion \"bigLm\" failed", kDashHashLine);
  // bigLmFilePath is what loads the model and keys the cache; the path as written in the
  // configuration is only handed to the wrapper.
  return makeWalkedLanguageModel<DashHashKind>(std::make_unique<RavixDashHashLm>(model, ngram.bigLmFilePathAsWritten));
}

boost::shared_ptr<const compact::fstext::DashHashNgramQuantLmInterface> LmRescorerFactory::loadDashHashLm(
    const std::string& path) {
  // A cache supplied with the resources is used as it is, which lets several factories share
  // loaded models. Otherwise one is made on the first load and kept for later loads by this
  // factory.
  if (!mResources.dashHashNgrams) mResources.dashHashNgrams = boost::make_shared<DashHashNgramCache>();
  return mResources.dashHashNgrams->getByKey(path, [this, &path]() {
    // A reader supplied with the resources takes precedence over the built-in one. This runs only
    // when the cache calls the loader.
    return mResources.dashHashReader ? mResources.dashHashReader(path) : RavixDashHashLmReader()(path);
  });
}

boost::shared_ptr<LanguageModel> LmRescorerFactory::createMulti(
    const RescorerLmConfig& config, const boost::shared_ptr<const RecognitionContext>& caller) {
  const auto& multi =
      concrete<MultiLmConfig>(config, RescorerLmConfig::MULTI_LM, "MULTI_LM", kMultiTypeLine, "multiLmConfig",
                              kMultiTypeLine);
  // The loop below reads both lists with the same index, so unequal lengths would pair models with
  // wrong weights or run past the end.
  if (multi.lmWeights.size() != multi.subLms.size()) {
    throw std::invalid_argument("multi-lm has " + std::to_string(multi.subLms.size()) + " sub LMs but " +
                                std::to_string(multi.lmWeights.size()) + " weights");
  }
  MultiLmEntries members;
  for (size_t i = 0; i < multi.subLms.size(); ++i) {
    const std::string entry = "Rescoring multi-lm entry[" + std::to_string(i) + "]: ";
    // Tested before the sub model is created, so an unused model is not loaded. The comparison is
    // exact, so tiny and negative weights are kept.
    if (multi.lmWeights[i] == 0.0f) {
      util::logMessage(util::LOG_INFO, entry + "Dropped this rescorer since it has 0 weight.");
      continue;
    }
    boost::shared_ptr<LanguageModel> lm =
        multi.subLms[i] ? createLanguageModel(*multi.subLms[i], caller) : boost::shared_ptr<LanguageModel>();
    // Covers both a null sub configuration and a builder that returned null. Exceptions are not
    // caught here, so a malformed entry stops the whole multi model instead of being dropped.
    if (!lm) {
      util::logMessage(util::LOG_INFO, entry + "Dropped this rescorer since it failed to initialize.");
      continue;
    }
    // Weights are carried over unscaled: with weights 0.6, 0 and 0.2, the two remaining members
    // keep 0.6 and 0.2, although these no longer match their positions in the configuration.
    members.push_back({std::move(lm), multi.lmWeights[i]});
  }
  // The list may be empty if each entry was dropped, so combineMultiLmMembers has to cope with
  // zero members as well as one or more.
  return combineMultiLmMembers(std::move(members));
}

boost::shared_ptr<LanguageModel> LmRescorerFactory::createCache(
    const RescorerLmConfig& config, const boost::shared_ptr<const RecognitionContext>& caller) {
  const auto& cache =
      concrete<CacheLmConfig>(config, RescorerLmConfig::CACHE_LM, nullptr, 0, "cacheLmConfig", kCacheCastLine);
  boost::shared_ptr<LanguageModel> nested =
      cache.nestedLm ? createLanguageModel(*cache.nestedLm, caller) : boost::shared_ptr<LanguageModel>();
  // A cache has nothing to serve without its nested model, so null is passed upwards; an enclosing
  // multi model then drops this entry and carries on.
  if (!nested) {
    util::logMessage(util::LOG_INFO, "Rescoring cache lm was dropped as it wraps a null rescorer");
    return nullptr;
  }
  return makeLanguageModel(std::make_unique<CacheLm>(std::move(nested)));
}

boost::shared_ptr<LanguageModel> LmRescorerFactory::createCustomVocab(
    const RescorerLmConfig& config, const boost::shared_ptr<const RecognitionContext>& caller) {
  // Required by the vocabulary converter further down. Checking first means the error appears
  // before any nested model is built.
  if (!mResources.symbolTables) fail("assertion \"mSymbolTableElementsSource\" failed", kSymbolTablesLine);
  const auto& custom =
      concrete<CustomVocabLmConfig>(config, RescorerLmConfig::CUSTOM_VOCAB_LM, "CUSTOM_VOCAB_LM", kCustomVocabTypeLine,
                                    "customVocabLmConfig", kCustomVocabCastLine);
  boost::shared_ptr<LanguageModel> nested =
      custom.nestedLm ? createLanguageModel(*custom.nestedLm, caller) : boost::shared_ptr<LanguageModel>();
  if (!nested) {
    util::logMessage(util::LOG_INFO, "Rescoring custom vocab lm was dropped as it wraps a null rescorer");
    return nullptr;
  }
  // Made only once the nested model exists, so a dropped model costs no converter. It uses the
  // configuration's own vocabulary and unknown-word model, while mResources.words is passed
  // separately as the recognizer's word table.
  const VocabConverter converter(custom.vocabulary, custom.unkModel, mResources.symbolTables);
  return makeCustomVocabLanguageModel(std::make_unique<CustomVocabLm>(std::move(nested), converter, mResources.words));
}

boost::shared_ptr<LanguageModel> LmRescorerFactory::createRemote(
    const RescorerLmConfig& config, const boost::shared_ptr<const RecognitionContext>& caller) {
  // The session below is started from the recognition context, so without one there is no remote
  // model. This comes before the configuration checks, so even a malformed remote configuration
  // gives null here and not an exception.
  if (!caller) return nullptr;
  const auto& remote = concrete<RemoteLmConfig>(config, RescorerLmConfig::REMOTE_LM, "REMOTE_LM", kRemoteTypeLine,
                                                "remoteLmConfig", kRemoteCastLine);
  // Exact text comparison: "1.0" passes, while "1" or "1.00" is refused.
  if (remote.version != kRemoteVersion) throw std::invalid_argument("Unsupported RemoteLm version " + remote.version);
  if (!mResources.remoteClients) {
    throw std::runtime_error("No remote language-model client is available for tcp://" + remote.host + ":" +
                             remote.port + remote.path);
  }
  // Holds references to this factory and to the configuration, so it must not be called after
  // either is gone.
  auto makeClient = [this, &remote]() { return mResources.remoteClients(remote); };
  std::unique_ptr<RemoteLm> lm = createRemoteLm(remote.version, makeClient, mResources.words);
  // Has to happen before the next statement, which moves the model into its wrapper and leaves lm
  // empty. If starting the session throws, the unique_ptr frees the model.
  lm->startSession(*caller);
  return makeWalkedLanguageModel<RemoteKind>(std::move(lm));
}

namespace {

// The FST library's match type of a configured one.
fst::MatchType matchTypeOf(MatchType type) { return static_cast<fst::MatchType>(static_cast<int>(type) + 1); }

// An FST with no start state accepts nothing, so it is treated the same as a missing one.
bool usable(const ConstStdFstPtr& fst) { return fst && fst->Start() != fst::kNoStateId; }

// A root matcher's own vocabulary, when its configuration describes one
// (its symbol table or its unknown-word model); none otherwise.
RootVocabulary rootVocabularyOf(const LmRescorerResources& resources, const VocabularyConfig& vocabulary,
                                const boost::shared_ptr<const UnkModelConfig>& unkModel) {
  RootVocabulary root;
  // Either a vocabulary file or an unknown-word model is enough to need a converter. With neither,
  // the converter and the word table both stay unset.
  if (vocabulary.filePath.empty() && !unkModel) return root;
  root.converter = boost::make_shared<const VocabConverter>(vocabulary, unkModel, resources.symbolTables);
  root.words = resources.words;
  return root;
}

}  // namespace

boost::shared_ptr<LanguageModel> LmRescorerFactory::createDeterministicFst(const RescorerLmConfig& config) {
  const auto& deterministic = concrete<DeterministicFstLmConfig>(config, RescorerLmConfig::DETERMINISTIC_FST_LM,
                                                                 nullptr, 0, "deterministicFstLmConfig", 0);
  ConstStdFstPtr fst;
  // Without an FST source the pointer stays null and takes the same not-found path as an unknown
  // name.
  if (mResources.fstSource) fst = mResources.fstSource->lookupFst(deterministic.fstName).first;
  if (!usable(fst)) {
    util::logMessage(util::LOG_INFO, "Rescoring deterministic FST (" + deterministic.fstName + ") was not found.");
    return nullptr;
  }
  util::logMessage(util::LOG_DEBUG, "Successfully loaded rescoring deterministic FST (" + deterministic.fstName + ").");
  DeterministicFstLmOptions options;
  options.name = deterministic.fstName;
  options.phiLabel = deterministic.phiLabel;
  options.rhoLabel = deterministic.rhoLabel;
  // The configured match types are numbered one below those of the FST library, and matchTypeOf
  // makes up the difference by adding 1. Reordering either enumeration would silently select the
  // wrong side to match.
  options.matchType = matchTypeOf(deterministic.matchType);
  options.backoffCost = deterministic.autoBackoffWeight;
  options.nonFinalCost = deterministic.autoFinalWeight;
  options.allowFailure = deterministic.allowFailure;
  options.subword = deterministic.isSubwordRescorer();
  options.subwords = mResources.subwordUnits;
  options.wordEndLabel1 = mResources.subwordWordEndLabel1;
  options.wordEndLabel2 = mResources.subwordWordEndLabel2;
  options.givenSymbols = mResources.words;
  // Labels are looked up as 64-bit values but used here as 32-bit ones. The -1 for a token missing
  // from the table survives the narrowing as -1.
  options.spellingStartLabel = static_cast<int32_t>(mOovBeginLabel);
  options.spellingEndLabel = static_cast<int32_t>(mOovEndLabel);
  options.surfaceSymbols = mResources.surfaceSymbols;
  options.surfaceLookupSymbols = mResources.surfaceLookupSymbols;
  return makeLanguageModel(std::make_unique<DeterministicFstLm>(fst, options));
}

boost::shared_ptr<LanguageModel> LmRescorerFactory::createGenericFst(const RescorerLmConfig& config) {
  const auto& generic =
      concrete<GenericFstLmConfig>(config, RescorerLmConfig::GENERIC_FST_LM, nullptr, 0, "genericFstLmConfig", 0);
  // The value -1 stands for a missing matcher. It equals none of the types tested below, so such a
  // configuration ends in the unknown-matcher message and a null result.
  const MatcherConfig::Type matcherType =
      generic.matcher ? generic.matcher->getType() : static_cast<MatcherConfig::Type>(-1);
  if (matcherType == MatcherConfig::HASH_QUANT_REPLACE_MATCHER) return createHashQuantReplace(generic);
  if (matcherType == MatcherConfig::SUBWORD_MATCHER) return createSubwordReplace(generic);
  if (matcherType != MatcherConfig::FST_MATCHER) {
    util::logMessage(util::LOG_INFO, "Unknown matcher type  for rescoring generic FST LM.");
    return nullptr;
  }
  const auto* matcher = dynamic_cast<const FstMatcherConfig*>(generic.matcher.get());
  if (matcher == nullptr) fail("assertion \"!!fstMatcherConfig\" failed", kFstMatcherCastLine);
  // The FST must be identified either by name or by type and file path together; a type without a
  // path, for example, throws.
  if (matcher->fstName.empty() && (matcher->fstType.empty() || matcher->fstFilePath.empty())) {
    fail("assertion \"!config->fstName.empty() || (!config->fstType.empty() && !config->fstFilepath.empty())\" failed",
         kFstMatcherConfigLine);
  }
  ConstStdFstPtr fst;
  // A name takes precedence over the file path. If the name is not found, the path is not tried as
  // a fallback.
  if (!matcher->fstName.empty()) {
    if (mResources.fstSource) fst = mResources.fstSource->lookupFst(matcher->fstName).first;
  } else if (mResources.models) {
    const std::shared_ptr<const fst::StdFst> stored = mResources.models(matcher->fstType, matcher->fstFilePath);
    // Bridges two kinds of shared pointer. The deleter does nothing itself, but its captured copy
    // of stored keeps the FST alive until the last ConstStdFstPtr to it is released; without the
    // capture the pointer could dangle.
    if (stored) fst = ConstStdFstPtr(stored.get(), [stored](const fst::StdFst*) {});
  }
  const std::string named = matcher->fstName.empty() ? matcher->fstFilePath : matcher->fstName;
  if (!usable(fst)) {
    util::logMessage(util::LOG_INFO,
                     "failed to build the fst matcher for Rescoring generic FST LM, underlying fst (" +
                         matcher->fstFilePath + ") was not found or has bad start state.");
    return nullptr;
  }
  util::logMessage(util::LOG_DEBUG,
                   "Successfully built fst matcher for rescoring generic FST LM with the underying fst(" + named + ").");
  // The generic match type applies to the lookup side, while the phi label, which marks backoff
  // arcs, comes from the matcher's own configuration.
  auto rescoring = boost::make_shared<PhiRescoringMatcher>(fst, matchTypeOf(generic.matchType), matcher->phiLabel);
  return makeLanguageModel(std::make_unique<GenericFstLm<PhiRescoringMatcher>>(
      rescoring, generic.maxActive, generic.autoFinalWeight, generic.beamWidth));
}

// Builds a root matcher over the quantized n-gram model and one matcher for each available
// sub-FST, then joins them in a replace matcher that finds the sub-FSTs by label.
boost::shared_ptr<LanguageModel> LmRescorerFactory::createHashQuantReplace(const GenericFstLmConfig& generic) {
  const auto* matcher = dynamic_cast<const HashQuantReplaceMatcherConfig*>(generic.matcher.get());
  if (matcher == nullptr) fail("assertion \"!!hashQuantReplaceMatcherConfig\" failed", kHashQuantCastLine);
  if (matcher->bigLmFilePath.empty()) fail("assertion \"!config->bigLmFilepath.empty()\" failed", kBigLmPathLine);
  const RootVocabulary vocabulary = rootVocabularyOf(mResources, matcher->rootFstVocabulary, matcher->unkModel);
  using Parts = std::vector<std::pair<int32_t, boost::shared_ptr<SortedRescoringMatcher>>>;
  Parts parts;
  if (mResources.fstSource) {
    for (const auto& [label, fst] : mResources.fstSource->getLmSubfstLabels()) {
      // A label whose FST is not set gets no matcher, and the remaining labels are still used.
      if (fst == nullptr) continue;
      // Copy() returns a new object that the caller must delete, so the shared pointer takes it
      // over at once and the matcher does not depend on the source's raw pointer.
      const boost::shared_ptr<const fst::StdFst> copy(fst->Copy());
      parts.emplace_back(label, boost::make_shared<SortedRescoringMatcher>(copy, matchTypeOf(generic.matchType)));
    }
  }
  const boost::shared_ptr<HashNgramQuantLm> model = loadHashQuantLm(matcher->bigLmFilePath, "hash-quant-ngram");
  if (!model) fail("assertion \"!!hashQuantLm\" failed", kHashQuantLmLine);
  auto walked = boost::make_shared<RavixHashQuantLm>(matcher->bigLmFilePathAsWritten, model);
  const uint32_t recordBits = model->extraBytes[0];
  // Derives the number of states from the size of the packed array: 1000 bits with 24-bit records
  // give 41, the remainder being ignored. A missing array or a record width of zero gives 0, which
  // also avoids dividing by zero.
  const uint64_t states = model->arrays[3] && recordBits != 0 ? model->arrays[3]->bitCount() / recordBits : 0;
  // The state count is capped before it is narrowed to 32 bits: 3,000,000,000 becomes
  // 2,147,483,647 instead of turning negative.
  auto root = boost::make_shared<HashQuantMatcher>("<HashQuantMatcher>", walked, walked->getState(),
                                                   static_cast<int32_t>(std::min<uint64_t>(states, INT32_MAX)), vocabulary);
  // The state table is built from the same parts list as the matcher, so the list must be complete
  // by now and both must see the same labels.
  auto replace = boost::make_shared<HashQuantReplaceMatcher>(root, parts, makeHashQuantReplaceStateTable(parts));
  // INFINITE_COST takes the place where createGenericFst passes the configured beamWidth, so that
  // setting has no effect on this kind of model.
  return makeLanguageModel(std::make_unique<GenericFstLm<HashQuantReplaceMatcher>>(
      replace, generic.maxActive, generic.autoFinalWeight, rescore::INFINITE_COST));
}

boost::shared_ptr<LanguageModel> LmRescorerFactory::createSubwordReplace(const GenericFstLmConfig& generic) {
  // The matcher type alone is not enough: the enclosing configuration must also declare itself a
  // subword rescorer.
  if (!generic.isSubwordRescorer()) fail("assertion \"!!genericFstLmConfig->isSubwordRescorer()\" failed", kSubwordRescorerLine);
  const auto* matcher = dynamic_cast<const SubwordMatcherConfig*>(generic.matcher.get());
  if (matcher == nullptr) fail("assertion \"!!subwordMatcherConfig\" failed", kSubwordCastLine);
  const RootVocabulary vocabulary = rootVocabularyOf(mResources, matcher->rootFstVocabulary, matcher->unkModel);
  ConstStdFstPtr root;
  // Same lookup order as in createGenericFst, name first and then type and path, but an incomplete
  // configuration is not rejected up front; it leaves root null and ends in the return below.
  if (!matcher->fstName.empty()) {
    if (mResources.fstSource) root = mResources.fstSource->lookupFst(matcher->fstName).first;
  } else if (mResources.models) {
    const std::shared_ptr<const fst::StdFst> stored = mResources.models(matcher->fstType, matcher->fstFilePath);
    if (stored) root = ConstStdFstPtr(stored.get(), [stored](const fst::StdFst*) {});
  }
  // Words cannot be spelled without the subword units, so their absence drops the model just as a
  // missing root does. No message is logged here.
  if (!root || !mResources.subwordUnits) return nullptr;
  const fst::MatchType matchType = matchTypeOf(generic.matchType);
  // An empty setting means tropical addition. The root and each part receive this same string, so
  // they combine costs in the same way.
  const std::string accumulation = generic.accumulationType.empty() ? "tropical_plus" : generic.accumulationType;
  // The configured number is converted without a range check, so it must already be the value of a
  // SubwordBackoffPolicy enumerator.
  const auto policy = static_cast<SubwordBackoffPolicy>(generic.backoffPolicy);
  SubwordReplaceMatcher::SubFsts parts;
  if (mResources.fstSource) {
    for (const auto& [label, fst] : mResources.fstSource->getLmSubfstLabels()) {
      if (fst == nullptr) continue;
      // Spelling a reconciled FST needs the FST it wraps, which it does not
      // hand out.
      if (dynamic_cast<const fst::RavixReconcileFst*>(fst) != nullptr) {
        // Throwing gives up the whole model. Skipping the part instead would leave its label
        // without a matcher and quietly change the scores.
        throw std::invalid_argument("Reconciled LM sub-FSTs cannot be spelled in subwords in this build");
      }
      const boost::shared_ptr<const fst::StdFst> copy(fst->Copy());
      // Each part gets the same phi label, word-end labels, subword units and policy as the root
      // below. Keep the two calls in step when changing either, since a word may be spelled partly
      // in the root and partly in a sub-FST.
      parts.emplace_back(label, boost::make_shared<SubwordFstRescoringMatcher>(
                                    copy, matchType, matcher->phiLabel, mResources.subwordWordEndLabel1,
                                    mResources.subwordWordEndLabel2, mResources.subwordUnits, mResources.words,
                                    accumulation, policy));
    }
  }
  auto spelled = std::make_unique<SubwordRescorerMatcher>(root, matchType, matcher->phiLabel,
                                                          mResources.subwordWordEndLabel1,
                                                          mResources.subwordWordEndLabel2, mResources.subwordUnits,
                                                          mResources.words, accumulation, policy);
  // The root matcher takes ownership of the spelled matcher, so spelled is empty after this line.
  auto rootMatcher = boost::make_shared<SubwordMatcher>("<SubwordMatcher>", std::move(spelled), vocabulary);
  // Uses the default state table, unlike the hash-quant model, whose table is built from its
  // parts.
  auto replace = boost::make_shared<SubwordReplaceMatcher>(rootMatcher, parts, DefaultReplaceStateTableWrapper());
  return makeLanguageModel(std::make_unique<GenericFstLm<SubwordReplaceMatcher>>(
      replace, generic.maxActive, generic.autoFinalWeight, rescore::INFINITE_COST));
}

boost::shared_ptr<HashNgramQuantLm> LmRescorerFactory::loadHashQuantLm(const std::string& path,
                                                                      const std::string& fileType) {
  // Checked before the cache is touched, so a wrong type fails even when the path is already
  // loaded.
  if (fileType != "hash-quant-ngram") {
    throwRuntimeErrorAt("Wrong type called expecting [hash-quant-ngram] as big lm type.", kLmRescorerFactorySource,
                        kHashQuantTypeLine);
  }
  // Created on demand and kept, as in loadDashHashLm. The reader is constructed inside the loader,
  // so the file is read only when the cache asks for it.
  if (!mResources.hashQuantNgrams) mResources.hashQuantNgrams = boost::make_shared<HashQuantNgramCache>();
  return mResources.hashQuantNgrams->getByKey(path, [&path]() { return HashNgramQuantLmReader(path)(); });
}

std::shared_ptr<const fst::RavixNgramFst> LmRescorerFactory::loadBigLm(const std::string& type,
                                                                      const std::string& path) const {
  // Only the plain n-gram type is accepted, so the hash-quant type, which createCostConditioned
  // also sends to its n-gram builder, must be loaded through loadHashQuantLm instead.
  if (type != kNgramType) fail(std::string("We currently only support [") + kNgramType + "] as big lm type.", kBigLmTypeLine);
  std::shared_ptr<const fst::StdFst> model;
  if (mResources.models) model = mResources.models(kNgramArtifact, path);
  // Casting a null pointer gives null, so the single check below covers a missing model source, a
  // failed load and a model of another class. On success the result shares ownership with the
  // loaded model.
  auto ngram = std::dynamic_pointer_cast<const fst::RavixNgramFst>(model);
  if (!ngram) fail("assertion \"!!bigLm\" failed", kBigLmLine);
  return ngram;
}

std::shared_ptr<RavixNgramLm> LmRescorerFactory::makeNgramLm(std::shared_ptr<const fst::RavixNgramFst> fst,
                                                             const std::string& name) const {
  // The n-gram model holds a shared reference to the FST, so the caller need not keep its own.
  return std::make_shared<RavixNgramLm>(name, std::move(fst));
}

}  // namespace ravix
