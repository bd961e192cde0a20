/*
 * Builds named context FSTs from sets of literal phrases, as laid out by a json component. A
 * buildFsts overload wraps the symbol tables in label providers and token checkers, then calls the
 * build of the version in use. Version 1 maps a set name to one FST and shares a single topology;
 * version 2 has groups, each of which can send the same set to a different FST with its own
 * topology. Finished FSTs are sorted by input label, put into the caller's map and, if a dump
 * directory is set, written to disk. Cancellation is polled between units of work, and what was
 * finished by then stays in the map.
 */
#include "ravix/input_context/context_literals_interpreter.h"

#include <fst/arcsort.h>
#include <fst/determinize.h>
#include <fst/encode.h>

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>
#include <map>
#include <set>
#include <stdexcept>

#include "ravix/config/config_set.h"
#include "ravix/config/search_config.h"
#include "ravix/fstext/label_providers.h"
#include "ravix/models/model.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/small_utils.h"

namespace ravix {

namespace {

using fst::StdArc;
using Weight = fst::TropicalWeight;

const std::string kLiterals = "context_literals";

// Every distinct alternative of every word of every phrase, ascending.
std::set<ContextLabelPair> distinctAlternatives(const std::vector<ContextPhraseLabels>& phrases) {
  // The set drops repeats and orders by input label, then output label, so state and arc numbering
  // in the deterministic topologies does not depend on the order of the phrases.
  std::set<ContextLabelPair> alternatives;
  for (const auto& phrase : phrases) {
    for (const auto& word : phrase) alternatives.insert(word.begin(), word.end());
  }
  return alternatives;
}

void addInterpreterArc(ContextFst& fst, int from, const ContextLabelPair& labels, float weight, int to) {
  fst.AddArc(from, StdArc(labels.first, labels.second, Weight(weight), to));
}

// An id may be one string or a list of strings; "a" and ["a"] give the same result, and an empty
// list gives no ids.
std::vector<std::string> idsOf(const Json& id) {
  if (id.isString()) return {id.getString()};
  std::vector<std::string> ids;
  for (const auto& element : id.elements()) ids.push_back(element->getString());
  return ids;
}

}  // namespace

ContextInterpreterModelSettings ContextInterpreterModelSettings::fromModel(const Model& model) {
  const auto& config = model.getConfigSet();
  if (!config) throw std::runtime_error("Model [" + model.name() + "] has no configuration set for its context interpreter.");
  // Normalization is not filled from the model here; it keeps its initial value unless the caller
  // sets it afterwards.
  ContextInterpreterModelSettings settings;
  settings.dumpDirectory = config->getRecognizerConfig().contextInterpreterSaveDirectory;
  const SearchConfig search = config->getSearchConfig();
  settings.oovOptions = search.oovOptions;
  settings.unkToken = search.unkToken;
  settings.pronProvider = model.getPronProvider();
  settings.wordSymbols = model.getWordSymbolTable();
  return settings;
}

// The word symbols and the unknown-word token are not stored here. Version 2 reads them from the
// settings in its own constructor, and version 1 does without them.
ContextLiteralsInterpreter::ContextLiteralsInterpreter(const ContextInterpreterModelSettings& settings)
    : mDumpDirectory(settings.dumpDirectory),
      mPronProvider(settings.pronProvider),
      mOovOptions(settings.oovOptions),
      mNormalizationSettings(settings.normalization) {}

ContextLiteralsInterpreter::~ContextLiteralsInterpreter() = default;

// For the OOV method that adds unknown words to the symbol table, which is why it takes shared
// overlay tables rather than const ones. The assertion keeps the two overloads apart: the
// configured method decides which of them may be called.
void ContextLiteralsInterpreter::buildFsts(const std::vector<ContextLiteralSet>& sets,
                                           const PronsFstPassThrough& passThrough, ContextFstMap& fsts,
                                           const boost::shared_ptr<CancellationCheck>& cancellation,
                                           const boost::shared_ptr<fst::SharedOverlaySymbolTable>& inputSymbols,
                                           const boost::shared_ptr<fst::SharedOverlaySymbolTable>& outputSymbols) const {
  RAVIX_ASSERT(mOovOptions.oovHandlingMethod == srgs::OovHandlingMethod::ADD_OOV_WORDS_TO_SYMBOL_TABLE);
  const Resources resources{boost::make_shared<srgs::OverlaySymbolTableLabelProvider>(inputSymbols),
                            boost::make_shared<srgs::OverlaySymbolTableLabelProvider>(outputSymbols),
                            boost::make_shared<srgs::InvalidTokenChecker>(),
                            boost::make_shared<srgs::InvalidTokenChecker>()};
  build(sets, passThrough, fsts, cancellation, resources);
}

// For the other OOV methods, with fixed tables. The providers and checkers receive the addresses
// of the caller's tables, so both tables must stay alive until the call returns.
void ContextLiteralsInterpreter::buildFsts(const std::vector<ContextLiteralSet>& sets,
                                           const PronsFstPassThrough& passThrough, ContextFstMap& fsts,
                                           const boost::shared_ptr<CancellationCheck>& cancellation,
                                           const fst::SymbolTable& inputSymbols,
                                           const fst::SymbolTable& outputSymbols) const {
  RAVIX_ASSERT(mOovOptions.oovHandlingMethod != srgs::OovHandlingMethod::ADD_OOV_WORDS_TO_SYMBOL_TABLE);
  const Resources resources{boost::make_shared<srgs::SymbolTableLabelProvider>(&inputSymbols),
                            boost::make_shared<srgs::SymbolTableLabelProvider>(&outputSymbols),
                            boost::make_shared<srgs::SymbolTableTokenChecker>(&inputSymbols),
                            boost::make_shared<srgs::SymbolTableTokenChecker>(&outputSymbols)};
  build(sets, passThrough, fsts, cancellation, resources);
}

// OpenFST's sorted matchers look up arcs by binary search and need this order for composition on
// the input side. Adding arcs later can break the order, so sorting comes after the FST is
// complete.
void ContextLiteralsInterpreter::arcSort(ContextFst& fst) { fst::ArcSort(&fst, fst::ILabelCompare<StdArc>()); }

// An empty dump directory turns dumping off. A slash in the FST name makes a subdirectory: "a/b"
// is written as b below a, and the parent is created first. A failed write throws and so ends the
// whole build.
void ContextLiteralsInterpreter::dump(const std::string& name, const ContextFst& fst) const {
  if (mDumpDirectory.empty()) return;
  const std::string path = mDumpDirectory + "/" + name;
  const boost::filesystem::path parent = boost::filesystem::path(path).parent_path();
  util::createDirectories(parent.empty() ? std::string(".") : parent.string());
  if (!fst.Write(path)) throw std::runtime_error("Could not write the context FST [" + path + "].");
}

namespace {

// Arcs with an epsilon input and a real output (OOV entries and the
// unknown-word token of OOV style 0, beside the skips of the unknown-word
// token) can give one input two outputs. Determinising such a transducer
// as one ends the process inside OpenFST (a non-functional FST is a fatal
// error there), and they come with any request; without them every input
// label stands for one word and one output.
bool mayBeNonFunctional(const ContextFst& fst) {
  for (fst::StateIterator<ContextFst> states(fst); !states.Done(); states.Next()) {
    for (fst::ArcIterator<ContextFst> arcs(fst, states.Value()); !arcs.Done(); arcs.Next()) {
      // Label 0 is epsilon. A skip arc 0:0 does not count, but 0:7 does, since it emits an output
      // without reading any input.
      if (arcs.Value().ilabel == 0 && arcs.Value().olabel != 0) return true;
    }
  }
  return false;
}

}  // namespace

// Returns a new FST and leaves the argument as it was. The choice between the two branches depends
// on the arcs actually present, not on the topology settings.
boost::shared_ptr<ContextFst> determinizeContextFst(const ContextFst& fst) {
  auto result = boost::make_shared<ContextFst>();
  if (!mayBeNonFunctional(fst)) {
    fst::Determinize(fst, result.get());
  } else {
    // As an acceptor of label pairs: deterministic on both labels at once.
    fst::EncodeMapper<StdArc> codes(fst::kEncodeLabels, fst::ENCODE);
    // Encode rewrites its argument, so it works on a copy. Each distinct input/output pair becomes
    // one code, for example 0:7 and 0:8 get different codes, which lets them leave the same state
    // without a conflict.
    ContextFst encoded(fst);
    fst::Encode(&encoded, &codes);
    fst::Determinize(encoded, result.get());
    // Decoding brings the pairs back. The result is deterministic on pairs, so one state may still
    // have two arcs with the same input label and different outputs.
    fst::Decode(result.get(), codes);
  }
  // OpenFST can report a failure through the error property instead of a return value. Passing
  // false reads the stored property bits without computing anything.
  if (result->Properties(fst::kError, false)) throw std::runtime_error("Context FST could not be determinized.");
  return result;
}

// Returns a list or throws, so callers can iterate without checking the type. The list may be
// empty.
boost::shared_ptr<Json> getContextLiteralsList(const Json& object, const std::string& key) {
  if (!object.hasMember(key)) {
    throw std::runtime_error("Context literals FST builder requires the missing object [" + key + "].");
  }
  boost::shared_ptr<Json> list = object.getMember(key);
  if (!list->isArray()) throw std::runtime_error("Context literals object [" + key + "] is expected to be a list.");
  return list;
}

// Version 1.

ContextLiteralsInterpreterV1::ContextLiteralsInterpreterV1(const ContextInterpreterModelSettings& settings,
                                                           const boost::shared_ptr<Json>& component)
    : ContextLiteralsInterpreter(settings), mTopologyConfig(component, -1) {
  // The base topology was read with -1 as unknown-word label, so in this version a topology that
  // sets add_unk_token to true throws before this point is reached.
  if (!component->hasMember(kLiterals)) {
    throw std::runtime_error("Context literals requires the missing object [" + kLiterals + "].");
  }
  const boost::shared_ptr<Json> literals = component->getMember(kLiterals);
  if (!literals->isArray()) {
    throw std::runtime_error("context literals config [" + kLiterals + "] is expected to be a list of context literals.");
  }
  for (const auto& entry : literals->elements()) {
    const std::string id = entry->getMember("id")->getString();
    const std::string fstName = entry->getMember("fst_name")->getString();
    // A repeated id is a configuration error and throws. Two different ids may name the same FST;
    // that collision shows up in build, where the first set to arrive wins.
    if (!mFstNameById.emplace(id, fstName).second) {
      throw std::runtime_error("More than one context literals with name [" + id + "].");
    }
  }
  // The default is optional. An empty name means there is none, and build then skips the sets that
  // have no mapping.
  if (component->hasMember("default_context_literals_fst_name")) {
    mDefaultFstName = component->getMember("default_context_literals_fst_name")->getString();
  }
}

void ContextLiteralsInterpreterV1::addPhrases(const ContextLiteralSet& set, const PronsFstPassThrough& passThrough,
                                              ContextFst& fst,
                                              const boost::shared_ptr<CancellationCheck>& cancellation,
                                              const Resources& resources) const {
  addContextLiteralPhrases(mPronProvider, mOovOptions, mNormalizationSettings, set.phrases, resources.inputLabels,
                           resources.outputLabels, resources.inputChecker, resources.outputChecker, passThrough, fst,
                           mTopologyConfig, cancellation);
}

// Every mapped set gets an FST of its own, while all unmapped sets pour their phrases into one
// shared default FST. With a mapping for "songs" alone and a default name, the sets "songs", "x"
// and "y" give two FSTs, the second holding the phrases of both x and y.
void ContextLiteralsInterpreterV1::build(const std::vector<ContextLiteralSet>& sets,
                                         const PronsFstPassThrough& passThrough, ContextFstMap& fsts,
                                         const boost::shared_ptr<CancellationCheck>& cancellation,
                                         const Resources& resources) const {
  const auto defaultFst = boost::make_shared<ContextFst>();
  for (const ContextLiteralSet& set : sets) {
    // Leaving the loop with break rather than return means the default FST is still sorted and
    // published with the phrases it has so far.
    if (isBuildCancelled(cancellation)) break;
    const auto mapped = mFstNameById.find(set.name);
    if (mapped == mFstNameById.end()) {
      if (mDefaultFstName.empty()) {
        util::logMessage(util::LOG_INFO, "Context literals by the name [" + set.name +
                                             "] does not map to any fst and no default defined.");
        continue;
      }
      util::logMessage(util::LOG_INFO, "Context literals by the name [" + set.name +
                                           "] does not map to any fst, using default [" + mDefaultFstName + "].");
      // Can run several times on the same FST. The first call creates the start state, and later
      // calls reuse it and add a final state each.
      addPhrases(set, passThrough, *defaultFst, cancellation, resources);
      continue;
    }
    const auto fst = boost::make_shared<ContextFst>();
    addPhrases(set, passThrough, *fst, cancellation, resources);
    arcSort(*fst);
    // emplace keeps the entry that is already there, so the FST just built for the later set is
    // dropped and not dumped.
    if (!fsts.emplace(mapped->second, fst).second) {
      util::logMessage(util::LOG_ERROR, "More than one set of context literals with name [" + set.name +
                                            "]. Ignoring one of them.");
      continue;
    }
    dump(mapped->second, *fst);
  }
  arcSort(*defaultFst);
  if (mDefaultFstName.empty()) return;
  // Assignment replaces any entry already stored under the default name, unlike the emplace used
  // for mapped sets. The entry is written even when no set fell back to it, and the FST then has
  // no states.
  fsts[mDefaultFstName] = defaultFst;
  dump(mDefaultFstName, *defaultFst);
}

// Version 2.

ContextLiteralsInterpreterV2::ContextLiteralsInterpreterV2(const ContextInterpreterModelSettings& settings,
                                                           const boost::shared_ptr<Json>& component)
    : ContextLiteralsInterpreter(settings) {
  // Must come before readGroups, because each topology copies the label when it is constructed.
  // Find returns -1 for a token the table lacks, which makes a topology that asks for the unknown
  // token throw.
  if (settings.wordSymbols && !settings.unkToken.empty()) mUnkLabel = settings.wordSymbols->Find(settings.unkToken);
  readGroups(component);
}

// Walks groups, then builders, then entries. One topology object is created per builder and shared
// by all its entries, and the position of a group in the list is the index used in mDefaultIdInfos
// and in each IdInfos vector.
void ContextLiteralsInterpreterV2::readGroups(const boost::shared_ptr<Json>& component) {
  const auto groups = getContextLiteralsList(*component, "context_literal_groups");
  const size_t count = groups->size();
  // One slot per group, null until a default is found. build relies on this size matching the
  // IdInfos vectors.
  mDefaultIdInfos.assign(count, nullptr);
  for (size_t g = 0; g < count; ++g) {
    const auto builders = getContextLiteralsList(*groups->at(g), "context_literal_builders");
    for (const auto& builder : builders->elements()) {
      const auto topology = boost::make_shared<const ContextFstsTopologyConfig>(builder, mUnkLabel);
      const auto entries = getContextLiteralsList(*builder, kLiterals);
      for (const auto& entry : entries->elements()) {
        // An entry with default_fst_name counts as a default even if it also has an id and an
        // fst_name. The first default of a group wins, across all of its builders.
        if (entry->hasMember("default_fst_name")) {
          const std::string name = entry->getMember("default_fst_name")->getString();
          if (!mDefaultIdInfos[g]) {
            mDefaultIdInfos[g] = boost::make_shared<const IdInfo>(IdInfo{name, topology});
          } else {
            util::logMessage(util::LOG_ERROR,
                             "More than one default FST specified for a context literals group. Found [" +
                                 mDefaultIdInfos[g]->fstName + "] first, ignoring [" + name + "].");
          }
        } else if (entry->hasMember("fst_name") && entry->hasMember("id")) {
          const std::string fstName = entry->getMember("fst_name")->getString();
          for (const std::string& id : idsOf(*entry->getMember("id"))) addIdInfo(g, count, topology, fstName, id);
        } else {
          util::logMessage(util::LOG_ERROR, "Found an entry in a " + kLiterals +
                                                " object that does not specify a default FST or an FST and ID pair.");
        }
      }
    }
  }
}

void ContextLiteralsInterpreterV2::addIdInfo(size_t group, size_t groups,
                                             const boost::shared_ptr<const ContextFstsTopologyConfig>& topology,
                                             const std::string& fstName, const std::string& id) {
  // The first sight of an id creates a vector with a null slot for each group; later calls find
  // that vector again. In three groups, an id that appears just in group 1 ends up as {null, info,
  // null}.
  IdInfos& infos = mIdInfosById.emplace(id, IdInfos(groups)).first->second;
  // A later entry for the same id and group replaces the earlier one, the opposite of how defaults
  // are treated.
  infos.at(group) = boost::make_shared<const IdInfo>(IdInfo{fstName, topology});
}

// Works in two passes. The first collects, for each FST name, the phrase lists that feed it, so
// several sets or groups can share an FST; the second builds each FST once. The plan is a sorted
// map, so FSTs are built in name order whatever the order of the sets.
void ContextLiteralsInterpreterV2::build(const std::vector<ContextLiteralSet>& sets,
                                         const PronsFstPassThrough& passThrough, ContextFstMap& fsts,
                                         const boost::shared_ptr<CancellationCheck>& cancellation,
                                         const Resources& resources) const {
  std::map<std::string, PlanEntry> plan;
  // All slots are null, so a set with an unknown name takes the default of each group.
  const IdInfos unknown(mDefaultIdInfos.size());
  for (const ContextLiteralSet& set : sets) {
    const auto known = mIdInfosById.find(set.name);
    const IdInfos& infos = known == mIdInfosById.end() ? unknown : known->second;
    for (size_t g = 0; g < infos.size(); ++g) {
      // The fallback works per group: with two groups, an id known just in group 1 uses the
      // default of group 0 and its own entry in group 1. A group with neither is skipped.
      const auto& info = infos[g] ? infos[g] : mDefaultIdInfos[g];
      if (!info) continue;
      PlanEntry& entry = plan[info->fstName];
      // If two entries with different topologies name the same FST, the first one met decides its
      // shape, and the phrases of the other are added under that topology.
      if (!entry.topology) entry.topology = info->topologyConfig;
      // Stores a pointer into the caller's sets rather than a copy, so sets must not change until
      // the build loop below has ended.
      entry.phraseLists.push_back(&set.phrases);
    }
  }
  for (const auto& planned : plan) {
    if (isBuildCancelled(cancellation)) break;
    const auto fst = buildOne(planned.second, passThrough, cancellation, resources);
    arcSort(*fst);
    // Names in the plan are unique, so this fails just when the caller's map already held the name
    // on entry. The existing FST is kept.
    if (!fsts.emplace(planned.first, fst).second) {
      util::logMessage(util::LOG_WARN, "Failed to add duplicate contextual FST [" + planned.first + "]");
      continue;
    }
    dump(planned.first, *fst);
  }
}

// Deterministic topologies gather the labels of all phrases first and then build, since an arc may
// be added just once however many phrases share a word. The other topologies add paths phrase by
// phrase between a common start and final state. A cancel request is noticed between phrase lists,
// not within one.
boost::shared_ptr<ContextFst> ContextLiteralsInterpreterV2::buildOne(
    const PlanEntry& entry, const PronsFstPassThrough& passThrough,
    const boost::shared_ptr<CancellationCheck>& cancellation, const Resources& resources) const {
  const ContextFstsTopologyConfig& topology = *entry.topology;
  auto fst = boost::make_shared<ContextFst>();
  const int start = fst->AddState();
  fst->SetStart(start);
  // Declared ahead of the converter, which is given their addresses, so that they are destroyed
  // after it.
  fst::SymbolTable builtInput;
  fst::SymbolTable builtOutput;
  const TokenToFst converter(mOovOptions, resources.inputLabels, resources.outputLabels, resources.inputChecker,
                             resources.outputChecker, &builtInput, &builtOutput);
  const ContextPhraseSources sources{mPronProvider,          mNormalizationSettings, resources.inputLabels,
                                     resources.outputLabels, passThrough,            converter,
                                     mOovOptions.treatMultiPronsAsSeparateTokens};
  // Stays null unless unknown words carry their label on the input side and have FSTs built for
  // them. A null table tells the label code to record no names.
  std::unique_ptr<fst::SymbolTable> oovSymbols;
  if (topology.mOovStyle == OOV_LABEL_BOTH_SIDES &&
      mOovOptions.oovHandlingMethod == srgs::OovHandlingMethod::BUILD_OOV_FSTS) {
    oovSymbols = std::make_unique<fst::SymbolTable>();
  }
  const bool deterministic =
      topology.mFstType == DETERMINISTIC_UNIGRAM || topology.mFstType == DETERMINISTIC_BIGRAM;
  if (deterministic) {
    std::vector<ContextPhraseLabels> phrases;
    for (const auto* list : entry.phraseLists) {
      if (isBuildCancelled(cancellation)) break;
      for (const std::string& phrase : *list) {
        ContextPhraseLabels labels;
        // A phrase that could not be labelled in full is left out, so no partial phrase adds words
        // or bigrams.
        if (contextPhraseToLabels(phrase, sources, topology.mLabelType, topology.mOovStyle, labels, oovSymbols.get())) {
          phrases.push_back(std::move(labels));
        }
      }
    }
    if (topology.mFstType == DETERMINISTIC_BIGRAM) {
      addDeterministicBigram(phrases, topology, *fst);
    } else {
      addDeterministicUnigram(phrases, topology, *fst);
    }
  } else {
    const int final = fst->AddState();
    fst->SetFinal(final, Weight::One());
    for (const auto* list : entry.phraseLists) {
      if (isBuildCancelled(cancellation)) break;
      for (const std::string& phrase : *list) addContextPhrase(phrase, sources, start, final, *fst, topology, oovSymbols.get());
    }
    // Replaces fst with a new object, so the start and final ids from above no longer apply. The
    // symbols are attached afterwards, to the FST that is returned.
    if (topology.mDeterminize) fst = determinizeContextFst(*fst);
  }
  // The FST keeps its own copy of the table, so oovSymbols may be freed on return.
  if (oovSymbols) fst->SetInputSymbols(oovSymbols.get());
  return fst;
}

// The deterministic topologies.

void addDeterministicUnigram(const std::vector<ContextPhraseLabels>& phrases, const ContextFstsTopologyConfig& topology,
                             ContextFst& fst) {
  // The FST must already have a start state, which becomes the single state in use: final, with
  // one loop per distinct alternative. The phrases "play jazz" and "play rock" give three loops,
  // not four, and any sequence of those words is accepted, including none.
  const int start = fst.Start();
  fst.SetFinal(start, Weight::One());
  for (const auto& alternative : distinctAlternatives(phrases)) {
    addInterpreterArc(fst, start, alternative, topology.mNegLogMatchWeight, start);
  }
  if (topology.mUseBackoff) {
    addInterpreterArc(fst, start, {topology.mBackoffLabel, topology.mBackoffLabel}, topology.mNegLogBackOffWeight,
                      start);
  }
}

// Gives each distinct alternative a state that means it was the last word seen. For the phrases A
// B and B C there are states for A, B and C, arcs from start to each, and arcs from A to B and B
// to C, so A B C also passes without backing off. With back-off on, A followed by C returns to
// start first and costs the back-off weight plus the match weight.
void addDeterministicBigram(const std::vector<ContextPhraseLabels>& phrases, const ContextFstsTopologyConfig& topology,
                            ContextFst& fst) {
  const int start = fst.Start();
  fst.SetFinal(start, Weight::One());
  const ContextLabelPair backOff(topology.mBackoffLabel, topology.mBackoffLabel);
  std::map<ContextLabelPair, int> stateOf;
  for (const auto& alternative : distinctAlternatives(phrases)) {
    const int state = fst.AddState();
    stateOf[alternative] = state;
    // Every state is final, so a match may end after any word and not just at the end of a phrase.
    fst.SetFinal(state, Weight::One());
    addInterpreterArc(fst, start, alternative, topology.mNegLogMatchWeight, state);
    if (topology.mUseBackoff) addInterpreterArc(fst, state, backOff, topology.mNegLogBackOffWeight, start);
  }
  if (topology.mUseBackoff) addInterpreterArc(fst, start, backOff, topology.mNegLogBackOffWeight, start);
  // A set, because a word pair shared by several phrases must give one arc; a second one would
  // make the state non-deterministic.
  std::set<std::pair<ContextLabelPair, ContextLabelPair>> bigrams;
  for (const auto& phrase : phrases) {
    // Writing the test as i + 1 < size avoids the unsigned wrap that size() - 1 would have on an
    // empty phrase. One-word phrases add no bigram.
    for (size_t i = 0; i + 1 < phrase.size(); ++i) {
      for (const auto& a : phrase[i]) {
        for (const auto& b : phrase[i + 1]) bigrams.emplace(a, b);
      }
    }
  }
  for (const auto& bigram : bigrams) {
    // at cannot fail here: both words come from the same phrases that filled stateOf above.
    addInterpreterArc(fst, stateOf.at(bigram.first), bigram.second, topology.mNegLogMatchWeight,
                      stateOf.at(bigram.second));
  }
}

// Joins the sets of the same name from all lists, so each name comes out once and in sorted order.
// For example, x with [b, a] and x with [a, c] give x with [a, b, c]. A set without phrases is
// kept as an empty set.
std::vector<ContextLiteralSet> mergeContextLiterals(const std::vector<std::vector<ContextLiteralSet>>& lists) {
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& list : lists) {
    for (const auto& set : list) {
      auto& phrases = byName[set.name];
      phrases.insert(phrases.end(), set.phrases.begin(), set.phrases.end());
    }
  }
  std::vector<ContextLiteralSet> merged;
  for (auto& named : byName) {
    // unique removes just neighbouring repeats, so the sort has to come first.
    std::sort(named.second.begin(), named.second.end());
    named.second.erase(std::unique(named.second.begin(), named.second.end()), named.second.end());
    merged.push_back({named.first, std::move(named.second)});
  }
  return merged;
}

}  // namespace ravix
