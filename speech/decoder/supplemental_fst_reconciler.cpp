/*
 * Resolves the grammar names and labels that a recognition can refer to into FSTs, kept as maps by
 * label and by name plus flat label lists. The constructor does all the work, in phases that share
 * one Work: context literals are interpreted, fetched models unpacked, a finder built over both,
 * and then static, listed, labelled, dynamic and merge references registered. A reference that
 * resolves to nothing gets a dead-end placeholder instead of an error. After a stop request,
 * labelled entries still get placeholders while unlabelled ones are left out. The factory
 * functions load the models, construct the reconciler and report its statistics.
 */
#include "ravix/decoder/supplemental_fst_reconciler.h"

#include <fst/vector-fst.h>

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "ravix/decoder/callback_stored_sm_source.h"
#include "ravix/decoder/context_literal_fsts.h"
#include "ravix/decoder/datetime_tensor.h"
#include "ravix/decoder/listed_fsts_static_model.h"
#include "ravix/fstext/g_replace_fst.h"
#include "ravix/fstext/label_providers.h"
#include "ravix/fstext/nonterminal_keys.h"
#include "ravix/fstext/overlay_symbol_table.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/json.h"
#include "ravix/util/json_object_type.h"
#include "ravix/util/recognition_context.h"
#include "ravix/util/tensor_data_store.h"
#include "ravix/util/tensor_provider.h"
#include "ravix/util/std_shared.h"

namespace ravix {

namespace {

constexpr int32_t kNoLabel = -1;
// Symbols in a merge FST's own table are numbered downward from here, so three namespaces get -4,
// -5 and -6.
constexpr int64_t kFirstMergeKey = -4;
constexpr uint32_t kMergeFstModelVersion = 5;
// Compared with the configured method cast to int, so that a value other than these two can be
// noticed and logged.
constexpr int kAddOovWordsToSymbolTable = 1;
constexpr int kPronounceOovWords = 0;
const char kMergeFstModelId[] = "RavixGeneratedMergeFst";
const char kContextualTensorType[] = "ContextualTensor";
const char kContextLiteralsType[] = "ContextLiterals";
const char kContextLiteralsObjectType[] = "context-literals";
const char kJsonFormat[] = "json";
const char kArtifactNameKey[] = "artifact_name";

int32_t protocolValue(LmSubfstProtocol protocol) { return static_cast<int32_t>(protocol); }

// FSTs under these two prefixes may carry symbol tables; checkRegisteredFst refuses tables on the
// others.
bool isRareWordsName(const std::string& name) {
  return boost::algorithm::starts_with(name, "global-rare-words/") ||
         boost::algorithm::starts_with(name, "personal-rare-words/");
}

std::string parametricListedError(const std::string& name) {
  return "Parametric ruleref " + name + " cannot be listed in the static model (only base rulerefs may be listed)";
}

// The static model's maps as the first source of the map resolver; it
// holds the model, which outlives every recognition made over it anyway.
class StaticModelDfms : public DfmProvider {
 public:
  explicit StaticModelDfms(boost::shared_ptr<const ReconciliationModel> model) : model_(std::move(model)) {}
  boost::shared_ptr<const DynamicFstMap> findDfm(const std::string& name) override {
    const auto found = model_->staticDfms.find(name);
    return found == model_->staticDfms.end() ? nullptr : found->second;
  }

 private:
  boost::shared_ptr<const ReconciliationModel> model_;
};

}  // namespace

// The single state is the start but is not final and has no arcs, so no path can be completed
// through it. The static local is built on first use and shared by all callers, so many labels may
// point to the same object.
const ConstStdFstPtr& placeholderFst() {
  static const ConstStdFstPtr placeholder = [] {
    auto made = boost::make_shared<fst::StdVectorFst>();
    made->SetStart(made->AddState());
    return ConstStdFstPtr(made);
  }();
  return placeholder;
}

// Throws on the first broken rule. With false as second argument, Properties reports only the bits
// already stored and computes nothing, so an FST that happens to be sorted but was not marked as
// input-label sorted is refused as well. Whoever makes an FST has to sort it or have the property
// recorded first.
void checkRegisteredFst(const std::string& name, const fst::StdFst& f) {
  if (f.Properties(fst::kError, false)) RAVIX_THROW_AT("assertion \"!fst->Properties(fst::kError, false)\" failed");
  if (!isRareWordsName(name)) {
    if (f.InputSymbols()) RAVIX_THROW_AT("assertion \"!fst->InputSymbols()\" failed");
    if (f.OutputSymbols()) RAVIX_THROW_AT("assertion \"!fst->OutputSymbols()\" failed");
  }
  if (!f.Properties(fst::kILabelSorted, false)) {
    RAVIX_THROW_AT("assertion \"fst->Properties(fst::kILabelSorted, false)\" failed");
  }
}

// Lies one below the smaller of the model's lowest label and fst::kLargestNonterminalKey, so the
// first key handed out equals no label of the model. If that constant were -10, a lowest label of
// 0 would give -11 and a lowest label of -50 would give -51.
int64_t firstNonterminalKey(int64_t lowestLabel) {
  const int64_t lowest = lowestLabel < fst::kLargestNonterminalKey ? lowestLabel : fst::kLargestNonterminalKey;
  return lowest - 1;
}

// Builds a two-state acceptor with an arc from start to final for each namespace, labelled with
// the nonterminal for that namespace's qualified name, so that taking an arc picks one namespace's
// FST at no cost. For namespaces {a, b} the arcs carry -4 and -5 in the set's sorted order, and
// the returned table maps those keys back to the names. An empty set would leave the final state
// unreachable.
std::pair<std::shared_ptr<fst::StdVectorFst>, std::unique_ptr<fst::SymbolTable>> makeMergeFst(
    const std::string& name, const std::set<std::string>& namespaces) {
  std::unique_ptr<fst::SymbolTable> table(new fst::SymbolTable());
  auto merge = std::make_shared<fst::StdVectorFst>();
  merge->SetStart(merge->AddState());
  merge->SetFinal(merge->AddState(), fst::TropicalWeight::One());
  int64_t key = kFirstMergeKey;
  for (const std::string& ns : namespaces) {
    const int64_t symbol = table->AddSymbol(qualifyName(ns, name), key);
    merge->AddArc(0, fst::StdArc(static_cast<int>(symbol), static_cast<int>(symbol), fst::TropicalWeight::One(), 1));
    // A qualified name the table holds already keeps its key.
    if (symbol == key) --key;
  }
  return {merge, std::move(table)};
}

// What the constructor works with and lets go of at its end.
struct SupplementalFstReconciler::Work {
  // Shared with mNonterminalSymbols, so names added in later phases appear there and outlive Work.
  boost::shared_ptr<fst::SymbolTable> nonterminalSymbols = boost::make_shared<fst::SymbolTable>();
  // Handed out by pointer to both the literal interpretation and the unpacking, so the two draw
  // their keys from one sequence.
  int64_t nextNonterminalKey = 0;
  boost::shared_ptr<ContextFstMap> generatedContextFsts = boost::make_shared<ContextFstMap>();
  boost::shared_ptr<PronsFstMap> generatedOovProns = boost::make_shared<PronsFstMap>();
  boost::shared_ptr<SupplementalFstMap> fetchedSupplementalFsts = boost::make_shared<SupplementalFstMap>();
  boost::shared_ptr<PronsFstMap> fetchedPronsFsts = boost::make_shared<PronsFstMap>();
  boost::shared_ptr<PronsAliasMap> pronsAliasMap = boost::make_shared<PronsAliasMap>();
  NamespacesByFst namespacesByFst;
  std::string modelIdList;
  std::unique_ptr<LatencyRecorder> latency;
  boost::shared_ptr<srgs::LabelProvider> inputLabels, outputLabels;
  boost::shared_ptr<srgs::TokenChecker> inputChecker, outputChecker;
  std::unique_ptr<FstFinder> finder;
  std::unique_ptr<SharedReconcileTokenToFst> tokenToFst;
  ReconcileDynamicRulerefVisitor::TokenPairFstFunc tokenPairFst;
  std::unordered_map<std::string, SupplementalFstAndVersionTpl> reconcileCache;

  // The bundle holds raw pointers into this Work and must not outlive it. Fetched models and
  // generated merge FSTs are both unpacked through it and therefore land in the same maps.
  SupplementalUnpackTargets targets() {
    return {nonterminalSymbols.get(), &nextNonterminalKey,       &namespacesByFst,
            pronsAliasMap.get(),      fetchedSupplementalFsts.get(), fetchedPronsFsts.get()};
  }
};

// The initializer list moves the fetched models out of mInputs, which relies on mInputs being
// declared before mFetchedModels in the class. From then on they must be read from mFetchedModels,
// as the pointer in mInputs is empty.
SupplementalFstReconciler::SupplementalFstReconciler(SupplementalFstReconcilerInputs inputs)
    : mInputs(std::move(inputs)), mFetchedModels(std::move(mInputs.fetchedModels)) {
  // The context, interpreter, map source, stop check and pronunciation reader may be absent, and
  // are tested where they are used.
  if (!mInputs.model || !mInputs.recognition || !mInputs.runtimeSymbols) {
    throw std::invalid_argument("A supplemental FST reconciler needs a model, a recognition and a runtime table");
  }
  util::Stopwatch total(true);
  Work work;
  mNonterminalSymbols = work.nonterminalSymbols;
  // Has to be set before interpretContext, which already takes keys from this counter.
  work.nextNonterminalKey = firstNonterminalKey(mInputs.model->lowestLabel);

  // The order of the phases matters. Interpretation can add words to the runtime table, which
  // unpacking is given next; unpacking registers maps with the resolver that prepareUnpacking
  // makes; buildResolvers supplies the finder and token functions used by each reference lookup;
  // and merging needs the namespaces that unpacking recorded.
  interpretContext(work);
  prepareUnpacking(work);
  unpackModels(work);
  buildResolvers(work);
  // Later phases write to the same name map, so an entry they make for a name replaces the static
  // one.
  registerStaticFsts();
  registerListedReferences(work);
  registerLabelledNames(work);
  registerDynamicReferences(work);
  registerMergeFsts(work);
  registerPronunciationSources(work);

  // Read before the label lists are built, so the reported total leaves that step out.
  mTotalMsec = static_cast<int64_t>(total.elapsedMsec());
  buildLabelLists();
  // Publishes the time each fetched model took.
  work.latency.reset();
  // Only the static model stays: the label lists point into its FSTs. The
  // recognition, its sources and its context are not kept alive.
  const boost::shared_ptr<const ReconciliationModel> model = mInputs.model;
  // The assignment clears the model pointer too, which is why a copy is taken first and put back
  // afterwards.
  mInputs = SupplementalFstReconcilerInputs();
  mInputs.model = model;
}

// Without a stop check the answer is false, so the work runs to its end. It is polled between
// references and phases, and the same check is also handed to the literal interpreter and the
// unpacking for use within their own work.
bool SupplementalFstReconciler::stopRequested() const {
  return mInputs.stopCheck && mInputs.stopCheck->isCancelled();
}

// Hands out the counters that the constructor filled in; nothing is measured or recounted here.
SupplementalStatistics SupplementalFstReconciler::statistics() const {
  SupplementalStatistics figures;
  figures.generatedOovPronFsts = static_cast<uint64_t>(mNumGeneratedOovProns);
  figures.discardedSupplementalModels = static_cast<uint64_t>(mNumDiscardedModels);
  figures.reconciliationMsec = static_cast<uint64_t>(mTotalMsec);
  figures.contextFsts = static_cast<uint64_t>(mNumContextFsts);
  figures.literalFsts = static_cast<uint64_t>(mNumLiteralFsts);
  figures.contextPhaseMsec = static_cast<uint64_t>(mContextPhaseMsec);
  figures.contextFstMsec = static_cast<uint64_t>(mContextFstsMsec);
  figures.interpretationMsec = static_cast<uint64_t>(mInterpretationMsec);
  return figures;
}

// Gives each fetched tensor artifact to the recognition's tensor provider under the name in its
// properties. An artifact whose properties are missing, are not an object or hold no string name
// is skipped quietly, while an unknown format throws and so ends the construction.
void SupplementalFstReconciler::addContextualTensors() {
  TensorProvider* provider = mInputs.recognition->getTensorProvider();
  for (const auto& artifact : fetchedArtifacts(kContextualTensorType)) {
    const boost::shared_ptr<const Json>& properties = artifact->properties();
    if (!properties || !properties->isObject() || !properties->hasMember(kArtifactNameKey)) continue;
    const Json::Ptr nameMember = properties->getMember(kArtifactNameKey);
    if (!nameMember || !nameMember->isString()) continue;
    const std::string& name = nameMember->getString();
    const auto format = TensorArtifact::formats().find(artifact->format());
    if (format == TensorArtifact::formats().end()) {
      throw std::runtime_error("Unexpected format " + artifact->format() +
                               " found when parsing the tensor artifacts config.");
    }
    const auto data = TensorDataStore::makeSupplementalReader(name, format->second, artifact)->read();
    // Tested inside the loop, so a missing provider is reported only when there is a tensor to
    // add, and just once because the function returns. The format check above has then already run
    // for that artifact.
    if (!provider) {
      util::logMessage(util::LOG_ERROR, "No tensor provider found");
      return;
    }
    if (data) provider->addRuntimeTensor(name, *data);
  }
}

// Collects matching artifacts from both kinds of fetched model, the supplemental ones before the
// self-describing ones, and passes over null models. With nothing fetched the result is empty.
std::vector<boost::shared_ptr<SupplementalArtifact>> SupplementalFstReconciler::fetchedArtifacts(
    const std::string& type) const {
  std::vector<boost::shared_ptr<SupplementalArtifact>> found;
  if (!mFetchedModels) return found;
  const auto add = [&found, &type](const auto& models) {
    for (const auto& model : models) {
      if (!model) continue;
      const auto artifacts = filterArtifactsByType(model->getArtifacts(), type);
      found.insert(found.end(), artifacts.begin(), artifacts.end());
    }
  };
  add(mFetchedModels->supplementalModels);
  add(mFetchedModels->selfDescSupplementalModels);
  return found;
}

// Tensors are added even when there is no context, whereas literals and context entries need both
// a context and an interpreter. A stop request on entry skips the whole phase, leaving its
// counters untouched; a later one reaches the literal building through the stop check passed to
// it.
void SupplementalFstReconciler::interpretContext(Work& work) {
  if (stopRequested()) return;
  util::Stopwatch phase(true);
  addContextualTensors();
  const int method = static_cast<int>(mInputs.oovOptions.oovHandlingMethod);
  // An unsupported value is only logged. interpretLiterals tests for the word-adding method alone,
  // so other values take the same branch as pronouncing.
  if (method != kAddOovWordsToSymbolTable && method != kPronounceOovWords) {
    util::logMessage(util::LOG_WARN,
                     "unsupported OOV Handling Method defined in the OOV Options config. Defaulting to pronning OOV "
                     "words");
  }
  if (mInputs.context && mInputs.interpreter) {
    util::Stopwatch interpretation(true);
    const std::vector<ContextLiteralSet> merged = mergeContextLiterals(collectContextLiterals());
    const auto literals = mInputs.interpreter->getContextLiteralsInterpreter();
    if (!merged.empty() && literals) interpretLiterals(work, *literals, merged);
    // Counted before buildContextLiteralFsts adds to the same map, so that the later difference
    // gives the literal FSTs: 5 entries here and 8 afterwards make mNumLiteralFsts 3.
    mNumContextFsts = static_cast<int64_t>(work.generatedContextFsts->size());
    mInterpretationMsec = static_cast<int64_t>(interpretation.elapsedMsec());
    // Borrowed from the context, which mInputs keeps alive during construction; null when the
    // context has no entries.
    const auto* entries = mInputs.context->entries ? &*mInputs.context->entries : nullptr;
    const auto configuration = mInputs.interpreter->getContextAttributesInterpreter();
    buildContextLiteralFsts(*work.generatedContextFsts, entries, configuration.get());
    mNumLiteralFsts = static_cast<int64_t>(work.generatedContextFsts->size()) - mNumContextFsts;
    // Read from the same running stopwatch as mInterpretationMsec, so it includes that time. If
    // interpretation took 30 ms and building the literal FSTs another 10, this figure is 40.
    mContextFstsMsec = static_cast<int64_t>(interpretation.elapsedMsec());
    addDatetimeTensor(entries, configuration != nullptr, mInputs.recognition->getTensorProvider());
  }
  mContextPhaseMsec = static_cast<int64_t>(phase.elapsedMsec());
  if (!work.generatedContextFsts->empty()) {
    util::logMessage(util::LOG_DEBUG, "Context interpretation generated " +
                                          std::to_string(work.generatedContextFsts->size()) + " context FSTs and " +
                                          std::to_string(work.generatedOovProns->size()) + " OOV pron FSTs");
  } else {
    const auto& contextFsts = work.generatedContextFsts;
    const auto& contextOovs = work.generatedOovProns;
    // The context map is empty in this branch, so the check comes down to a rule: generated
    // pronunciations may exist only along with generated context FSTs.
    RAVIX_ASSERT(!contextFsts->empty() || contextOovs->empty());
  }
}

// Returns one list for each source, the context's own literals first and then one for each
// artifact, which mergeContextLiterals combines. The context is dereferenced without a test, so
// callers must have checked it.
std::vector<std::vector<ContextLiteralSet>> SupplementalFstReconciler::collectContextLiterals() const {
  std::vector<std::vector<ContextLiteralSet>> lists;
  if (mInputs.context->literals) lists.push_back(*mInputs.context->literals);
  for (const auto& artifact : fetchedArtifacts(kContextLiteralsType)) {
    // Added before the format is tested, so a skipped artifact still leaves an empty list in its
    // place.
    lists.emplace_back();
    if (artifact->format() != kJsonFormat) {
      util::logMessage(util::LOG_INFO,
                       "Skipped literals in supplemental artifact with name [" + artifact->name() + "].");
      continue;
    }
    // A wrong format is logged and skipped, but JSON that cannot be read or has the wrong shape is
    // an error: it is rethrown with the artifact's name and ends the construction.
    try {
      const Json::Ptr json = Json::parse(artifact->contents());
      verifyJsonObjectType(*json, kContextLiteralsObjectType, 1);
      for (const Json::Ptr& literal : json->getMember("literals")->elements()) {
        ContextLiteralSet set;
        set.name = literal->getMember("type")->getString();
        for (const Json::Ptr& value : literal->getMember("values")->elements()) set.phrases.push_back(value->getString());
        lists.back().push_back(std::move(set));
      }
    } catch (const std::exception& e) {
      throw std::runtime_error("Error reading artifact with name [" + artifact->name() + "]: " + e.what());
    }
  }
  return lists;
}

// Builds FSTs for the merged literals straight into generatedContextFsts, while pronunciations
// gather in a local cache that is moved into Work at the end. The two branches differ in the
// tables used: adding words needs a writable overlay, the other works against the model's fixed
// input and output tables.
void SupplementalFstReconciler::interpretLiterals(Work& work, const ContextLiteralsInterpreter& literals,
                                                  const std::vector<ContextLiteralSet>& merged) {
  fst::NonterminalKeyAssigner assigner{work.nonterminalSymbols.get(), &work.nextNonterminalKey};
  PronsFstCache generated;
  PronsFstPassThrough passThrough{assigner, generated, std::make_shared<WordPronOlabelsMap>()};
  if (mInputs.oovOptions.oovHandlingMethod == srgs::OovHandlingMethod::ADD_OOV_WORDS_TO_SYMBOL_TABLE) {
    // New words go into one overlay of the runtime table, then into the
    // table itself under the keys the overlay gave them.
    fst::SymbolTable& runtime = *mInputs.runtimeSymbols;
    auto overlay = boost::make_shared<fst::SharedOverlaySymbolTable>(&runtime, runtime.Name());
    // One overlay serves as both input and output table, so a new word has the same key on both
    // sides.
    literals.buildFsts(merged, passThrough, *work.generatedContextFsts, mInputs.stopCheck, overlay, overlay);
    for (const auto& item : *overlay) {
      // The FSTs have been built with the overlay's labels by now, so a word must enter the
      // runtime table under exactly that label; a freshly chosen key would not match the arcs.
      // Words the runtime table knows already are left alone.
      if (runtime.Find(item.Symbol()) == fst::kNoSymbol) runtime.AddSymbol(item.Symbol(), item.Label());
    }
  } else {
    const ReconciliationModel& model = *mInputs.model;
    literals.buildFsts(merged, passThrough, *work.generatedContextFsts, mInputs.stopCheck, *model.inputSymbols,
                       *model.outputSymbols);
  }
  for (auto& entry : generated) work.generatedOovProns->emplace(entry.first, std::move(entry.second));
}

// Makes the map resolver, with the model's own maps listed ahead of the recognition's source, and
// the label providers, token checkers and latency recorder that the next two phases use. It must
// run before unpackModels, which dereferences the recorder and captures the resolver.
void SupplementalFstReconciler::prepareUnpacking(Work& work) {
  const ReconciliationModel& model = *mInputs.model;
  std::vector<boost::shared_ptr<DfmProvider>> sources{boost::make_shared<StaticModelDfms>(mInputs.model)};
  if (mInputs.dfmSource) sources.push_back(mInputs.dfmSource);
  const boost::shared_ptr<const DfmContextChoices> choices =
      mInputs.context ? mInputs.context->dfmChoices : boost::shared_ptr<const DfmContextChoices>();
  mDfmResolver =
      boost::make_shared<DynamicFstMapResolver>(choices, mInputs.recognition->getDfmStats(), std::move(sources));
  // The providers and checkers take raw table pointers, so they depend on the model staying alive;
  // mInputs.model holds it throughout.
  work.inputLabels = boost::make_shared<srgs::SymbolTableLabelProvider>(model.inputSymbols.get());
  work.inputChecker = boost::make_shared<srgs::SymbolTableTokenChecker>(model.inputSymbols.get());
  work.outputLabels = boost::make_shared<srgs::SymbolTableLabelProvider>(model.outputSymbols.get());
  work.outputChecker = boost::make_shared<srgs::SymbolTableTokenChecker>(model.outputSymbols.get());
  work.modelIdList = boost::algorithm::join(model.modelIds, ", ");
  work.latency.reset(new LatencyRecorder(std::shared_ptr<MetricsSink>(mInputs.recognition)));
}

// Unpacks the fetched supplemental models into Work's maps and counts the discarded ones. Without
// an input symbol table nothing is unpacked, so no namespaces are recorded and merge names cannot
// gain a merge FST later. Self-describing models are not taken up here; fetchedArtifacts reads
// those.
void SupplementalFstReconciler::unpackModels(Work& work) {
  if (!mFetchedModels || !mInputs.model->inputSymbols) return;
  const ReconciliationModel& model = *mInputs.model;
  std::vector<SupplementalModelToUnpack> models;
  for (const auto& fetched : mFetchedModels->supplementalModels) {
    if (!fetched) continue;
    models.push_back({fetched->getVersion().version, fetched->getNamespace(), fetched->getId(), fetched});
  }
  SupplementalUnpackSettings settings;
  settings.modelIds = model.modelIds;
  // This and the merge names are borrowed from the model, not copied, so the settings must not
  // outlive it.
  settings.alwaysNamespaced = &model.alwaysNamespacedModelIds;
  settings.mergeFstNames = &model.namespaceMergeFstNames;
  settings.modelInputs = model.inputSymbols;
  settings.runtime = mInputs.runtimeSymbols.get();
  settings.phoneSuffix = mInputs.oovOptions.oovPhoneSuffix;
  settings.rnnt = mInputs.rnnt;
  // A local copy of the pointer lets the callback own the resolver rather than capture this.
  const boost::shared_ptr<DynamicFstMapResolver> resolver = mDfmResolver;
  settings.registerDfm = [resolver](const std::string& name, const boost::shared_ptr<DynamicFstMap>& map) {
    resolver->registerAuxiliary(name, map);
  };
  settings.stopCheck = mInputs.stopCheck.get();
  unpackFetchedModels(models, settings, work.targets(), *work.latency, mNumDiscardedModels);
}

// Joins the generated, fetched, stored and static sources in one finder and prepares the token
// functions. Work's maps are shared by pointer, which is essential for merging: entries that
// resolveMergeFst adds afterwards to fetchedSupplementalFsts are visible to the finder without
// rebuilding it.
void SupplementalFstReconciler::buildResolvers(Work& work) {
  const ReconciliationModel& model = *mInputs.model;
  work.finder.reset(new FstFinder());
  FstFinder& finder = *work.finder;
  finder.generatedContextFsts = work.generatedContextFsts;
  finder.generatedOovProns = work.generatedOovProns;
  finder.fetchedSupplementalFsts = work.fetchedSupplementalFsts;
  finder.fetchedPronsFsts = work.fetchedPronsFsts;
  finder.store = mInputs.storedFsts;
  finder.dfmResolver = mDfmResolver;
  finder.staticFsts = &model.staticFsts;
  // This map and the unlabeled one are copied into shared objects, while staticFsts above is
  // borrowed from the model by raw pointer.
  finder.interpolatedStaticFsts =
      boost::make_shared<const std::map<std::string, InterpolatedSubfstInfo>>(model.interpolatedSubfsts);
  finder.unlabeledStaticFsts = boost::make_shared<const std::map<std::string, StaticSubfstInfo>>(model.staticSubfsts);
  finder.modelSymbols = model.outputSymbols.get();
  finder.nonterminalSymbols = work.nonterminalSymbols;
  finder.rnnt = mInputs.rnnt;

  work.tokenToFst.reset(new SharedReconcileTokenToFst(mInputs.oovOptions, work.inputLabels, work.outputLabels,
                                                      work.inputChecker, work.outputChecker,
                                                      std::weak_ptr<MetricsSink>(mInputs.recognition),
                                                      mInputs.oovGenerator));
  // Counts the pronunciations made while interpreting the context, so whatever is generated during
  // later lookups is not in this figure.
  mNumGeneratedOovProns = static_cast<int64_t>(work.generatedOovProns->size());
  const SharedReconcileTokenToFst tokenToFst = *work.tokenToFst;
  const boost::shared_ptr<const PronsFstMap> generated = work.generatedOovProns;
  const boost::shared_ptr<const PronsFstMap> fetched = work.fetchedPronsFsts;
  const boost::shared_ptr<const StoredFstSource> store = mInputs.storedFsts;
  // Captures values and shared pointers instead of a reference to Work, so the function stays
  // usable wherever it is copied. The tokenPairFst called inside is the free function, not the
  // Work field being assigned.
  work.tokenPairFst = [tokenToFst, generated, fetched, store](const std::string& input, const std::string& output) {
    return tokenPairFst(input, output, tokenToFst, generated, fetched, store);
  };
}

// Enters the model's FSTs by name only. It bypasses addFst, so the registration checks do not run
// here, and entries without an FST are left out rather than given a placeholder.
void SupplementalFstReconciler::registerStaticFsts() {
  const ReconciliationModel& model = *mInputs.model;
  for (const auto& entry : model.staticFsts) {
    if (entry.second.model) mNameToFst[entry.first] = {entry.second.model, protocolValue(LmSubfstProtocol::STATIC)};
  }
  for (const auto& entry : model.staticSubfsts) {
    if (!entry.second.fst) continue;
    // Filed under the name stored in the value, not under the map's key. If a static FST above has
    // the same name, this entry replaces it.
    mNameToFst[entry.second.name] = {entry.second.fst, protocolValue(LmSubfstProtocol::STATIC_UNLABELED)};
  }
}

// Each listed label gets an entry even after a stop, with the placeholder standing in, so a later
// lookup by label still finds something. The parametric check comes before the stop check, so such
// a reference throws in either case.
void SupplementalFstReconciler::registerListedReferences(Work& work) {
  for (const auto& entry : mInputs.model->listedRuleReferences) {
    const int32_t label = entry.first;
    const ListedRuleReference& listed = entry.second;
    if (srgs::isParametricRuleref(listed.reference)) RAVIX_THROW_AT(parametricListedError(listed.name));
    if (stopRequested()) {
      addFst(label, listed.name, protocolValue(LmSubfstProtocol::UNSPECIFIED), SupplementalFstAndVersionTpl());
    } else if (boost::algorithm::iends_with(listed.name, ".dfm")) {
      // The .dfm ending is matched in any letter case. Such a name is looked up as a plain
      // reference with the protocol unspecified, but the entry is still recorded with its listed
      // kind.
      addFst(label, listed.name, listed.kind,
             reconcileRuleref(work, srgs::DynamicRuleref(listed.name), protocolValue(LmSubfstProtocol::UNSPECIFIED)));
    } else {
      addFst(label, listed.name, listed.kind, reconcileRuleref(work, listed.reference, listed.kind));
    }
  }
}

// These names take their label from the output table. A name missing there, or a model without
// that table, throws even after a stop, because the label is needed for the placeholder as well.
// Lookup runs with the protocol unspecified, though the entry is recorded as static.
void SupplementalFstReconciler::registerLabelledNames(Work& work) {
  const ReconciliationModel& model = *mInputs.model;
  for (const std::string& name : model.labelledNames) {
    const int64_t label = model.outputSymbols ? model.outputSymbols->Find(name) : fst::kNoSymbol;
    if (label == fst::kNoSymbol) RAVIX_THROW_AT("assertion \"label != fst::SymbolTable::kNoSymbol\" failed");
    SupplementalFstAndVersionTpl record;
    if (!stopRequested()) {
      record = reconcileRuleref(work, srgs::DynamicRuleref(name), protocolValue(LmSubfstProtocol::UNSPECIFIED));
    }
    addFst(static_cast<int32_t>(label), name, protocolValue(LmSubfstProtocol::STATIC), record);
  }
}

// These references have no label and are entered by name alone, so after a stop the remaining ones
// can be dropped. The visitor is called directly, not through the cache, so each one is resolved
// under its own kind.
void SupplementalFstReconciler::registerDynamicReferences(Work& work) {
  for (const auto& entry : mInputs.model->dynamicRuleReferences) {
    if (stopRequested()) break;
    const RuleReferenceInfo& info = entry.second;
    if (srgs::isParametricRuleref(info.reference)) RAVIX_THROW_AT(parametricListedError(entry.first));
    addFst(kNoLabel, entry.first, info.kind, runRulerefVisitor(work, info.reference, info.kind));
  }
}

// For each merge name, resolveMergeFst first puts a suitable FST among the fetched ones and only
// then is the name looked up; in the other order the finder would not see it. Names must be base
// references, and a parametric one throws.
void SupplementalFstReconciler::registerMergeFsts(Work& work) {
  const int32_t protocol = protocolValue(LmSubfstProtocol::SUPPLEMENTAL_NAMESPACE_MERGE);
  for (const auto& entry : mInputs.model->namespaceMergeFstNames) {
    const std::string& name = entry.first;
    if (stopRequested()) {
      addFst(entry.second, name, protocolValue(LmSubfstProtocol::UNSPECIFIED), SupplementalFstAndVersionTpl());
      continue;
    }
    const srgs::DynamicRuleref reference = srgs::parseDynamicRuleref(name);
    if (!srgs::isBaseRuleref(reference)) {
      throw std::runtime_error("Unable to process rulerefs other than base for supplemental merge FSTs, " + name +
                               " is an invalid FST");
    }
    resolveMergeFst(work, name);
    addFst(entry.second, name, protocol, reconcileRuleref(work, reference, protocol));
  }
}

// Decides what backs a merge name, in order of preference: an FST fetched under that exact name,
// the FST of the sole namespace, a merge built over several namespaces, or nothing. With
// namespaces {a} the record for the qualified name is reused directly, which saves a merge FST
// with a single arc; with {a, b} buildMergeFst makes one with two arcs.
void SupplementalFstReconciler::resolveMergeFst(Work& work, const std::string& name) {
  const auto found = work.namespacesByFst.find(name);
  // Taken as a copy because buildMergeFst passes namespacesByFst on to the unpacking as a writable
  // target while this set is still in use.
  const std::set<std::string> namespaces = found == work.namespacesByFst.end() ? std::set<std::string>() : found->second;
  const std::string quoted = "Supplemental namespace merge FST \"" + name + "\"";
  SupplementalFstMap& fetched = *work.fetchedSupplementalFsts;
  if (fetched.count(name)) {
    util::logMessage(util::LOG_INFO,
                     quoted + " was provided, there were " + std::to_string(namespaces.size()) + " namespaces total");
  } else if (namespaces.size() == 1) {
    const std::string& ns = *namespaces.begin();
    const auto single = fetched.find(qualifyName(ns, name));
    if (single != fetched.end()) {
      // Copied out first, so that the insertion on the next line cannot disturb the iterator it is
      // read through.
      const SupplementalFstAndVersionTpl record = single->second;
      fetched[name] = record;
      util::logMessage(util::LOG_INFO,
                       quoted + " has a single namespace \"" + ns + "\" so it will take the place of the merge FST");
    } else {
      // Nothing is entered for the name, so unless the finder knows another source for it, addFst
      // gives it the placeholder. Reconciliation carries on.
      util::logMessage(util::LOG_ERROR,
                       "[Internal logic error] " + quoted + " has a single namespace \"" + ns +
                           "\" but it is missing from the fetched models, this FST will remain a dead end");
    }
  } else if (namespaces.size() > 1) {
    buildMergeFst(work, name, namespaces);
    util::logMessage(util::LOG_INFO, quoted + " has " + std::to_string(namespaces.size()) +
                                         " namespaces that were built into a merge FST");
  } else {
    util::logMessage(util::LOG_INFO, quoted + " found no FSTs of the same name so it will remain a dead end");
  }
}

// Sends the merge FST through unpackSupplementalFsts as if it were a model holding one FST, using
// the same targets as the fetched models. That brings its private labels, -4 and below, into line
// with the shared tables before the name is looked up.
void SupplementalFstReconciler::buildMergeFst(Work& work, const std::string& name,
                                              const std::set<std::string>& namespaces) {
  auto merge = makeMergeFst(name, namespaces);
  // The unpacking takes ownership of an input and an output table, hence two copies. Both sides of
  // each arc carry the same label, so one table describes both.
  std::unique_ptr<fst::SymbolTable> inputs(merge.second->Copy());
  std::unique_ptr<fst::SymbolTable> outputs(merge.second->Copy());
  // The input table is dereferenced without a test. Namespaces first come from unpackModels, which
  // does nothing when that table is missing, so this call is not reached without it.
  unpackSupplementalFsts(kMergeFstModelVersion, std::move(inputs), std::move(outputs), boost::none, nullptr, nullptr,
                         kMergeFstModelId, {{name, merge.first, nullptr}}, *mInputs.model->inputSymbols,
                         mInputs.runtimeSymbols.get(), work.targets(), mInputs.rnnt);
}

// Extends the caller's pronunciation reader with this recognition's sources. Work's maps are
// passed as shared pointers, so they can live on in the reader after the constructor drops Work.
// It runs last of the registrations, once merging has finished with the fetched maps.
void SupplementalFstReconciler::registerPronunciationSources(Work& work) {
  if (!mInputs.pronsReader || !mInputs.pronsReader->reader) return;
  appendPronunciationSources(*mInputs.pronsReader, *work.tokenToFst, mInputs.storedProns, work.generatedOovProns,
                             work.fetchedPronsFsts, work.pronsAliasMap);
}

// Makes two lists pairing labels with raw FST pointers: the model's static replace entries, and
// those same entries extended from the registered labels. The pointers own nothing. They stay
// valid because mInputs.model and mLabelToFst hold the FSTs, so replacing an entry in mLabelToFst
// afterwards could leave a list pointing at a released FST.
void SupplementalFstReconciler::buildLabelLists() {
  for (const StaticReplaceEntry& entry : mInputs.model->staticReplaceList) {
    mStaticSubfstLabels.emplace_back(entry.label, entry.fst.get());
  }
  mLmSubfstLabels = mStaticSubfstLabels;
  std::map<int32_t, const fst::StdFst*> labelled;
  for (const auto& entry : mLabelToFst) labelled.emplace(entry.first, entry.second.get());
  fst::CollectReplaceTuples<fst::StdArc>(labelled, mLmSubfstLabels, false);
}

// Remembers results by the canonical text of the reference. The protocol is not part of the key,
// so a second request with another protocol returns the record of the first, and an empty record
// is remembered as well. A reference with no base name yields an empty record, which addFst turns
// into the placeholder.
SupplementalFstAndVersionTpl SupplementalFstReconciler::reconcileRuleref(Work& work,
                                                                         const srgs::DynamicRuleref& reference,
                                                                         int32_t protocol) {
  if (srgs::getBaseRuleref(reference).empty()) return SupplementalFstAndVersionTpl();
  const std::string key = srgs::toCanonicalText(reference);
  const auto cached = work.reconcileCache.find(key);
  if (cached != work.reconcileCache.end()) return cached->second;
  const SupplementalFstAndVersionTpl record = runRulerefVisitor(work, reference, protocol);
  work.reconcileCache[key] = record;
  return record;
}

// Makes a new visitor for each reference, since the protocol is fixed when the visitor is
// constructed. The finder and token functions are dereferenced here, so buildResolvers must have
// run.
SupplementalFstAndVersionTpl SupplementalFstReconciler::runRulerefVisitor(Work& work,
                                                                          const srgs::DynamicRuleref& reference,
                                                                          int32_t protocol) {
  const ReconciliationModel& model = *mInputs.model;
  const boost::shared_ptr<const fst::SymbolTable> runtime = mInputs.runtimeSymbols;
  ReconcileDynamicRulerefVisitor visitor(util::stdShared(model.inputSymbols), util::stdShared(runtime), work.nextNonterminalKey,
                                         mInputs.recognition, *work.finder, work.tokenPairFst, *work.tokenToFst,
                                         protocol, false, &model.neverInlinedNames);
  return visitor.reconcile(reference);
}

// Takes a resolved record into the maps. The check comes first, so an FST that fails it throws
// before either map changes, and a null one is swapped for the placeholder. With kNoLabel only the
// name is recorded. A label or name seen before has its entry replaced.
void SupplementalFstReconciler::addFst(int32_t label, const std::string& name, int32_t protocol,
                                       const SupplementalFstAndVersionTpl& record) {
  ConstStdFstPtr f = record.model;
  if (f) {
    checkRegisteredFst(name, *f);
  } else {
    f = placeholderFst();
  }
  if (label != kNoLabel) mLabelToFst[label] = f;
  mNameToFst[name] = {f, protocol};
}

// Adds the listed model's maps by name, replacing entries already there. This has to happen before
// a reconciler is created, since StaticModelDfms looks names up in staticDfms during construction.
void adoptStaticModelDfms(ReconciliationModel& model, const ListedFstsStaticModel& staticModel) {
  for (const auto& entry : staticModel.dfms()) model.staticDfms[entry.first] = entry.second;
}

boost::shared_ptr<SupplementalFstReconciler> createSupplementalFstReconciler(
    const std::shared_ptr<RecognitionContext>& recognition, boost::shared_ptr<fst::SymbolTable> runtimeSymbols,
    boost::shared_ptr<const ReconciliationModel> model, const SupplementalModelCompatibility& compatibility,
    const srgs::OovOptions& oovOptions, boost::shared_ptr<srgs::PronProvider> oovGenerator,
    boost::shared_ptr<CancellationCheck> stopCheck, boost::shared_ptr<const InputContext> context,
    boost::shared_ptr<const InputContextInterpreterInterface> interpreter,
    boost::shared_ptr<PronsReaderHolder> pronsReader, bool rnnt) {
  // The source refuses a null recognition before anything asks it.
  const auto source = boost::make_shared<CallbackStoredSmSource>(recognition);
  return createSupplementalFstReconciler(recognition, source, std::move(runtimeSymbols), std::move(model),
                                         compatibility, oovOptions, std::move(oovGenerator), std::move(stopCheck),
                                         std::move(context), std::move(interpreter), std::move(pronsReader), rnnt);
}

// Checks the arguments, loads the supplemental models and runs the whole reconciliation, which
// happens inside the constructor. The same source object answers for stored FSTs, stored
// pronunciations and dynamic maps.
boost::shared_ptr<SupplementalFstReconciler> createSupplementalFstReconciler(
    const std::shared_ptr<RecognitionContext>& recognition, const boost::shared_ptr<CallbackStoredSmSource>& source,
    boost::shared_ptr<fst::SymbolTable> runtimeSymbols, boost::shared_ptr<const ReconciliationModel> model,
    const SupplementalModelCompatibility& compatibility, const srgs::OovOptions& oovOptions,
    boost::shared_ptr<srgs::PronProvider> oovGenerator, boost::shared_ptr<CancellationCheck> stopCheck,
    boost::shared_ptr<const InputContext> context,
    boost::shared_ptr<const InputContextInterpreterInterface> interpreter,
    boost::shared_ptr<PronsReaderHolder> pronsReader, bool rnnt) {
  if (!recognition) RAVIX_THROW_AT("RecognitionContext can not be null");
  if (!source) throw std::invalid_argument("A supplemental FST reconciler needs a stored-model source");
  if (!model) throw std::invalid_argument("A supplemental FST reconciler needs a model");
  SupplementalFstReconcilerInputs inputs;
  // Has to stay ahead of the move of model below, because it reads the model ids through that
  // pointer.
  inputs.fetchedModels = loadSupplementalModels(recognition, model->modelIds, compatibility);
  inputs.runtimeSymbols = std::move(runtimeSymbols);
  inputs.model = std::move(model);
  inputs.storedFsts = source;
  inputs.storedProns = source;
  inputs.dfmSource = source;
  inputs.oovOptions = oovOptions;
  inputs.oovGenerator = std::move(oovGenerator);
  inputs.stopCheck = std::move(stopCheck);
  inputs.context = std::move(context);
  inputs.interpreter = std::move(interpreter);
  inputs.pronsReader = std::move(pronsReader);
  inputs.recognition = recognition;
  inputs.rnnt = rnnt;
  const auto reconciler = boost::make_shared<SupplementalFstReconciler>(std::move(inputs));
  // The figures are final once the constructor returns. If it throws, no statistics reach the
  // recognition.
  recognition->addSupplementalStatistics(reconciler->statistics());
  return reconciler;
}

}  // namespace ravix
