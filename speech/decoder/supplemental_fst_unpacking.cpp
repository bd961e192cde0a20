/*
 * Turns fetched supplemental models, each a set of named blobs with symbol tables, into FST
 * records filed under qualified names in the caller's target maps. unpackFetchedModels drives the
 * work one model at a time: it picks a namespace, reads the tables, collects the entries and
 * passes them to unpackSupplementalFsts. Pronunciation FSTs branch off to filePronsFst; the others
 * keep their own labels or are relabelled to the shared ones. The runtime symbol table can grow on
 * the way, so a later model sees symbols that an earlier one added. LatencyRecorder sums elapsed
 * time by name and publishes it when destroyed.
 */
#include "ravix/decoder/supplemental_fst_unpacking.h"

#include <fst/arcsort.h>
#include <fst/relabel.h>

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>
#include <sstream>
#include <stdexcept>

#include "ravix/fstext/dynamic_fst_map.h"
#include "ravix/fstext/label_providers.h"

#include "ravix/fstext/nonterminal_keys.h"
#include "ravix/fstext/prons_fst_creator.h"
#include "ravix/metrics/metrics_event.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {

constexpr uint64_t kUsecPerMsec = 1000;
using LatencyEvent = KeyValueMetricsEvent<MetricValueWrapper<unsigned long long, 2>>;

// rfind with position 0 can only match at the start, so this is a prefix test: "oov/x" passes and
// "my/oov/x" does not.
bool isPronsFstName(const std::string& name) {
  return name.rfind("oov/", 0) == 0 || name.rfind("custom_prons/", 0) == 0;
}

// Relabels the entry's FST in place, so the caller's entry changes too. A name that gives no word
// key costs only this FST; the rest of the model is still unpacked.
void filePronsFst(const SupplementalFstEntry& entry, const std::string& ns, const PronsLabelPairs& pairs,
                  const SupplementalUnpackTargets& targets) {
  const boost::optional<std::string> key = wordKeyOfArtifactPath(entry.name);
  if (!key) {
    util::logMessage(util::LOG_ERROR, "Discarding prons FST due to invalid name (" + entry.name + ")");
    return;
  }
  const std::string qualified = qualifyName(ns, *key);
  // Relabelling changes the input labels the arcs are ordered by, so the sort has to come second.
  fst::Relabel(entry.fst.get(), pairs.input, pairs.output);
  fst::ArcSort(entry.fst.get(), fst::StdILabelCompare());
  (*targets.pronsAliasMap)[*key].insert(qualified);
  // A second FST with the same qualified key overwrites this record, while the alias set above
  // keeps one name for both.
  fst::PronsFstInfo& info = (*targets.fetchedPronsFsts)[qualified];
  info.nonterminalLabel = -1;
  info.path = entry.name;
  info.fst = entry.fst;
}

}  // namespace

// An empty result means the plain name is used. The name gets the namespace either because the
// whole model is namespaced or because this FST is on the merge list.
std::string SupplementalNamespace::namespaceOf(const std::string& fstName) const {
  if (modelNamespace.empty()) return "";
  if (allFsts || (mergeFstNames && mergeFstNames->count(fstName))) return modelNamespace;
  return "";
}

// The result keeps a pointer to mergeFstNames, not a copy, so that map must outlive it. None is
// returned when namespaceOf could only answer with an empty string.
boost::optional<SupplementalNamespace> makeSupplementalNamespace(const std::string& modelNamespace, bool allFsts,
                                                                 const std::map<std::string, int32_t>& mergeFstNames) {
  if (modelNamespace.empty() || (!allFsts && mergeFstNames.empty())) return boost::none;
  return SupplementalNamespace{modelNamespace, allFsts, &mergeFstNames};
}

std::string qualifyName(const std::string& ns, const std::string& name) { return ns.empty() ? name : ns + ":" + name; }

// Builds old-to-new label pairs, listing only labels that differ, since Relabel leaves unlisted
// labels alone. A phone labelled 3 in phonemes and 17 in modelInputs yields the pair (3, 17); one
// labelled 3 in both yields none. An unknown phoneme is an error, but an unknown grapheme is added
// to runtime.
PronsLabelPairs makePronsLabelPairs(const fst::SymbolTable* phonemes, const fst::SymbolTable* graphemes,
                                    const fst::SymbolTable& modelInputs, fst::SymbolTable* runtime) {
  PronsLabelPairs pairs;
  if (phonemes) {
    for (const auto& phone : *phonemes) {
      const int64_t key = modelInputs.Find(phone.Symbol());
      // Left alone, the phoneme's label would stand for another phone.
      if (key == fst::kNoSymbol) {
        throw std::runtime_error("Supplemental model phoneme '" + phone.Symbol() +
                                 "' is not a symbol of the model's input symbols");
      }
      if (key != phone.Label()) {
        pairs.input.emplace_back(static_cast<int>(phone.Label()), static_cast<int>(key));
      }
    }
  }
  if (graphemes && runtime) {
    for (const auto& grapheme : *graphemes) {
      int64_t key = runtime->Find(grapheme.Symbol());
      // AddSymbol returns the key it assigned, so a new grapheme goes through the same comparison
      // as a known one.
      if (key == fst::kNoSymbol) key = runtime->AddSymbol(grapheme.Symbol());
      if (key != grapheme.Label()) pairs.output.emplace_back(static_cast<int>(grapheme.Label()), static_cast<int>(key));
    }
  }
  return pairs;
}

// Returns null when no name needs qualifying, and the caller then keeps its original table. Keys
// are carried over unchanged, so labels already in the FSTs stay valid and only the text they map
// to differs.
std::unique_ptr<fst::SymbolTable> adjustOutputSymbolsForNamespace(const fst::SymbolTable& inputs,
                                                                  const fst::SymbolTable& outputs,
                                                                  const boost::optional<SupplementalNamespace>& ns) {
  if (!ns) return nullptr;
  bool changed = false;
  std::unique_ptr<fst::SymbolTable> adjusted(new fst::SymbolTable(outputs.Name()));
  for (const auto& symbol : outputs) {
    std::string text = symbol.Symbol();
    const int64_t key = symbol.Label();
    // Only a key that reads the same in both tables, and is not above the nonterminal limit,
    // counts as a nonterminal. Other output symbols keep their plain text.
    if (key <= fst::kLargestNonterminalKey && inputs.Find(key) == text) {
      const std::string space = ns->namespaceOf(text);
      if (!space.empty()) {
        text = qualifyName(space, text);
        changed = true;
      }
    }
    // A qualified name that the table already holds would take that
    // symbol's key and lose its own.
    if (adjusted->Find(text) != fst::kNoSymbol) {
      throw std::runtime_error("Supplemental model symbol '" + text + "' occurs twice in its output symbols");
    }
    adjusted->AddSymbol(text, key);
  }
  if (!changed) return nullptr;
  return adjusted;
}

// Files one model's entries in targets. With both symbol tables an FST keeps its labels and gets
// the tables attached; with neither it is relabelled to modelInputs and runtime; with just one the
// call throws before touching an entry.
void unpackSupplementalFsts(int64_t modelVersion, std::unique_ptr<fst::SymbolTable> inputs,
                            std::unique_ptr<fst::SymbolTable> outputs, const boost::optional<SupplementalNamespace>& ns,
                            const fst::SymbolTable* phonemes, const fst::SymbolTable* graphemes,
                            const std::string& modelId, const std::vector<SupplementalFstEntry>& entries,
                            const fst::SymbolTable& modelInputs, fst::SymbolTable* runtime,
                            const SupplementalUnpackTargets& targets, bool rnnt) {
  fst::SymbolTable ownNonterminals;
  fst::NonterminalKeyAssigner assigner{targets.nonterminalSymbols, targets.nextNonterminalKey};
  if (inputs && outputs) {
    for (const auto& symbol : *inputs) {
      const int64_t key = symbol.Label();
      // The same test as in adjustOutputSymbolsForNamespace: a key within the limit that reads the
      // same on both sides is a nonterminal.
      if (key > fst::kLargestNonterminalKey || outputs->Find(key) != symbol.Symbol()) continue;
      ownNonterminals.AddSymbol(symbol.Symbol(), key);
      assigner.assignNonterminal(symbol.Symbol());
    }
    // Must follow the loop above, which compares plain names. Once outputs holds "ns:name", its
    // text no longer equals the input symbol and that nonterminal would be skipped.
    if (auto adjusted = adjustOutputSymbolsForNamespace(*inputs, *outputs, ns)) outputs = std::move(adjusted);
  } else if (inputs) {
    RAVIX_THROW_AT("Supplemental model has input symbols but not output symbols");
  } else if (outputs) {
    RAVIX_THROW_AT("Supplemental model has output symbols but not input symbols");
  }
  const PronsLabelPairs pairs = makePronsLabelPairs(phonemes, graphemes, modelInputs, runtime);

  for (const SupplementalFstEntry& entry : entries) {
    if (!entry.fst) continue;
    const std::string space = ns ? ns->namespaceOf(entry.name) : "";
    if (findNamespaceSeparator(entry.name) != std::string::npos) {
      util::logMessage(util::LOG_ERROR,
                       "Provided FST name \"" + entry.name +
                           "\" contains a supplemental namespace delimiter which is a restricted character "
                           "reserved for engine usage");
    }
    // insert reports false when this name was already seen in this namespace. The newer FST then
    // takes over the record, so the order of the models decides which one wins.
    if (!(*targets.namespacesByFst)[entry.name].insert(space).second) {
      util::logMessage(util::LOG_INFO,
                       "Found multiple occurrences of FST \"" + entry.name + "\" in namespace \"" + space +
                           "\" when unpacking supplemental models, current artifact is now from " + modelId);
    }
    if (isPronsFstName(entry.name)) {
      filePronsFst(entry, space, pairs, targets);
      continue;
    }
    // operator[] creates the record or returns the earlier one of that name, whose fields are then
    // overwritten.
    SupplementalFstAndVersionTpl& record = (*targets.fetchedSupplementalFsts)[qualifyName(space, entry.name)];
    record.auxValue = static_cast<uint64_t>(modelVersion);
    record.customProns = entry.customProns;
    if (inputs && outputs) {
      // The FST stores its own copy of each table, so inputs and outputs may be released when this
      // function returns.
      entry.fst->SetInputSymbols(inputs.get());
      entry.fst->SetOutputSymbols(outputs.get());
      record.symbols.reset(ownNonterminals.Copy());
      record.rnnt = rnnt;
    } else {
      // The order matters: relabelling upsets the input-label order, so the sort follows it, and
      // namedNonterminals is given the FST once its labels refer to runtime.
      fst::ReconcileRelabel(entry.fst.get(), entry.fst->InputSymbols(), &modelInputs, entry.fst->OutputSymbols(),
                            runtime, assigner);
      fst::ArcSort(entry.fst.get(), fst::StdILabelCompare());
      record.symbols.reset(namedNonterminals(*entry.fst, runtime, targets.nonterminalSymbols).release());
    }
    // The deleter captures held, which keeps the FST alive as long as record.model. Its body is
    // empty because held does the freeing; a delete there would free the FST twice.
    const std::shared_ptr<fst::StdVectorFst> held = entry.fst;
    record.model = ConstStdFstPtr(held.get(), [held](const fst::StdFst*) {});
  }
}

namespace {

// The common table with the entries only one side has; a side entry that
// gives a common text or key another meaning is refused.
std::unique_ptr<fst::SymbolTable> withSideEntries(const fst::SymbolTable& common, const fst::SymbolTable* side,
                                                  const std::string& sideName) {
  std::unique_ptr<fst::SymbolTable> joined(common.Copy());
  if (!side) return joined;
  for (const auto& item : *side) {
    const int64_t key = joined->Find(item.Symbol());
    const std::string text = joined->Find(item.Label());
    if (key == item.Label() && text == item.Symbol()) continue;
    // With "a" as 5 in the common table, a side entry "a" 7 or "b" 5 is refused, "a" 5 is skipped
    // above, and "b" 7 is added.
    if (key != fst::kNoSymbol || !text.empty()) {
      throw std::runtime_error("Supplemental model symbol '" + item.Symbol() + "' " + std::to_string(item.Label()) +
                               " of " + sideName + " contradicts common_symbols.txt");
    }
    joined->AddSymbol(item.Symbol(), item.Label());
  }
  return joined;
}

}  // namespace

// When common_symbols.txt is present both results are non-null, even if one side file is absent.
// Without it, each may be null on its own, and unpackSupplementalFsts rejects a lone table.
std::pair<std::unique_ptr<fst::SymbolTable>, std::unique_ptr<fst::SymbolTable>> readModelSymbolTables(
    const SupplementalModel& model) {
  std::unique_ptr<fst::SymbolTable> common = model.loadSymbolTable("common_symbols.txt");
  std::unique_ptr<fst::SymbolTable> inputs = model.loadSymbolTable("isymbols.txt");
  std::unique_ptr<fst::SymbolTable> outputs = model.loadSymbolTable("osymbols.txt");
  if (!common) return {std::move(inputs), std::move(outputs)};
  return {withSideEntries(*common, inputs.get(), "isymbols.txt"),
          withSideEntries(*common, outputs.get(), "osymbols.txt")};
}

// Walks the blobs and returns the FSTs with their optional pronunciation dictionaries. Dynamic
// maps go straight to registerDfm and never appear in the result.
std::vector<SupplementalFstEntry> collectSupplementalFstEntries(
    const SupplementalModel& model, const boost::shared_ptr<const fst::SymbolTable>& modelInputs,
    const std::string& phoneSuffix,
    const std::function<void(const std::string&, const boost::shared_ptr<DynamicFstMap>&)>& registerDfm) {
  std::vector<SupplementalFstEntry> entries;
  for (auto blob = model.blobsBegin(); blob != model.blobsEnd(); ++blob) {
    const std::string& name = blob->first;
    // This suffix is matched without regard to case, whereas ".fst" below must be lower case.
    if (boost::algorithm::iends_with(name, ".dfm")) {
      if (auto map = DynamicFstMap::read(blob->second)) {
        if (registerDfm) registerDfm(name, map);
      }
      continue;
    }
    if (!boost::algorithm::ends_with(name, ".fst")) continue;
    std::shared_ptr<fst::StdVectorFst> fst;
    // A blob that cannot be read is dropped alone, and the model's other FSTs are kept.
    try {
      fst = readSupplementalFst(model, name);
    } catch (const std::exception& e) {
      util::logMessage(util::LOG_ERROR,
                       "Discarding SM blob " + name + " that cannot be deserialized to an FST: " + e.what());
      continue;
    }
    boost::shared_ptr<const srgs::PronsDict> customProns;
    const std::string pronsName = customPronsFileName(name);
    if (!isPronsFstName(name) && model.has(pronsName)) {
      const auto& bytes = model.get(pronsName);
      std::istringstream in(std::string(bytes.begin(), bytes.end()));
      // This is outside the try above, so an exception here leaves the function and makes
      // unpackFetchedModels discard the whole model.
      customProns = boost::make_shared<srgs::PronsDict>(
          in, boost::make_shared<srgs::SymbolTableLabelProvider>(modelInputs.get()),
          boost::make_shared<srgs::SymbolTableTokenChecker>(modelInputs.get()), phoneSuffix);
    }
    entries.push_back({name, fst, customProns});
  }
  return entries;
}

// Each model has its own try block, so a bad one is counted in discarded and the loop goes on.
// Collecting comes before unpacking, so a failure while reading tables or blobs leaves the maps in
// targets as they were.
void unpackFetchedModels(const std::vector<SupplementalModelToUnpack>& models,
                         const SupplementalUnpackSettings& settings, const SupplementalUnpackTargets& targets,
                         LatencyRecorder& latency, int64_t& discarded) {
  // Static because the namespace object keeps a pointer to the map it is given.
  static const std::map<std::string, int32_t> kNoMergeNames;
  const auto& mergeNames = settings.mergeFstNames ? *settings.mergeFstNames : kNoMergeNames;
  for (const SupplementalModelToUnpack& fetched : models) {
    // Cancellation is noticed only between models; one already started is finished.
    if (settings.stopCheck && settings.stopCheck->isCancelled()) break;
    try {
      if (!fetched.model) throw std::runtime_error("no supplemental model");
      const SupplementalModel& model = *fetched.model;
      const bool allFsts = settings.alwaysNamespaced && settings.alwaysNamespaced->count(fetched.id);
      const auto ns = makeSupplementalNamespace(fetched.modelNamespace, allFsts, mergeNames);
      auto tables = readModelSymbolTables(model);
      const auto phonemes = model.loadSymbolTable("phonemes.txt");
      const auto graphemes = model.loadSymbolTable("graphemes.txt");
      const auto entries =
          collectSupplementalFstEntries(model, settings.modelInputs, settings.phoneSuffix, settings.registerDfm);
      unpackSupplementalFsts(static_cast<int64_t>(fetched.version), std::move(tables.first),
                             std::move(tables.second), ns, phonemes.get(), graphemes.get(), fetched.id, entries,
                             *settings.modelInputs, settings.runtime, targets, settings.rnnt);
    } catch (const std::exception& e) {
      ++discarded;
      util::logMessage(util::LOG_ERROR, "Discarding supplemental model from model IDs [" +
                                            boost::algorithm::join(settings.modelIds, ", ") +
                                            "] due to error: " + e.what());
    }
    // Outside the try, so the time spent on a discarded model is recorded as well.
    latency.addElapsed("unpack_supplemental_" + fetched.id + "_latency_msec");
  }
}

LatencyRecorder::LatencyRecorder(std::shared_ptr<MetricsSink> sink, std::string name, bool useCpuTime)
    : sink_(std::move(sink)), name_(std::move(name)), useCpuTime_(useCpuTime), stopwatch_(true, useCpuTime) {}

uint64_t LatencyRecorder::takeElapsedUsec() {
  return useCpuTime_ ? stopwatch_.takeElapsedCpuUsec() : stopwatch_.takeElapsedUsec();
}

// Sums stay in microseconds until they are published. Two steps of 600 and 700 under one name give
// 1300, published as 1 msec; rounding each step down first would give 0.
void LatencyRecorder::addElapsed(const std::string& name) { usecByName_[name] += takeElapsedUsec(); }

LatencyRecorder::~LatencyRecorder() {
  try {
    // Books the time still unclaimed under the recorder's own name; an empty name leaves it out.
    if (!name_.empty()) addElapsed(name_);
    if (!sink_) return;
    for (const auto& entry : usecByName_) {
      sink_->add(boost::make_shared<LatencyEvent>(index_, entry.first,
                                                  static_cast<unsigned long long>(entry.second / kUsecPerMsec)));
    }
  } catch (...) {
    // Publishing is best effort; a destructor must not throw.
  }
}

}  // namespace ravix
