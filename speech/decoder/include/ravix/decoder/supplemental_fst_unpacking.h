// One fetched supplemental model's FSTs filed for the recognition: their
// symbols reconciled with the static model's (nonterminal keys checked or
// handed out), pronunciation FSTs relabelled onto the model's phones and
// the runtime graphemes, every FST under its namespace-qualified name.
#pragma once

#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ravix/decoder/fst_finder.h"
#include "ravix/decoder/reconcile_token_to_fst.h"
#include "ravix/fstext/prons.h"
#include "ravix/sm_store/supplemental_model.h"
#include "ravix/util/cancellation_check.h"
#include "ravix/util/clocks.h"
#include "ravix_export.h"

namespace ravix {

class MetricsSink;

// The namespace a model's FSTs are filed under: the model's own for every
// FST when the model always keeps them there, else only for the merge FST
// names.
struct RAVIX_API SupplementalNamespace {
  std::string modelNamespace;
  bool allFsts = false;
  const std::map<std::string, int32_t>* mergeFstNames = nullptr;

  std::string namespaceOf(const std::string& fstName) const;
};

// Engaged only when the namespace is not empty and it applies to some FST.
RAVIX_API boost::optional<SupplementalNamespace> makeSupplementalNamespace(
    const std::string& modelNamespace, bool allFsts, const std::map<std::string, int32_t>& mergeFstNames);
// "namespace:name", or the name alone for an empty namespace.
RAVIX_API std::string qualifyName(const std::string& ns, const std::string& name);

struct SupplementalFstEntry {
  std::string name;
  std::shared_ptr<fst::StdVectorFst> fst;
  boost::shared_ptr<const srgs::PronsDict> customProns;  // may be null
};

using LabelPairs = std::vector<std::pair<fst::StdArc::Label, fst::StdArc::Label>>;
struct PronsLabelPairs {
  LabelPairs input;   // the model's phones onto the static input table
  LabelPairs output;  // the model's graphemes onto the runtime table
};

// Pairs whose two keys differ; graphemes the runtime table lacks are added
// to it. Either model table may be null. A phoneme the model's input table
// lacks cannot be relabelled: std::runtime_error.
RAVIX_API PronsLabelPairs makePronsLabelPairs(const fst::SymbolTable* phonemes, const fst::SymbolTable* graphemes,
                                              const fst::SymbolTable& modelInputs, fst::SymbolTable* runtime);

// The output table with the model's own nonterminal names (those both
// tables give the same key below -2) qualified by their namespace; none when
// no name changes. A qualified name equal to another symbol of the table
// would lose its key: std::runtime_error.
RAVIX_API std::unique_ptr<fst::SymbolTable> adjustOutputSymbolsForNamespace(
    const fst::SymbolTable& inputs, const fst::SymbolTable& outputs, const boost::optional<SupplementalNamespace>& ns);

using NamespacesByFst = std::unordered_map<std::string, std::set<std::string>>;
using PronsAliasMap = std::map<std::string, std::set<std::string>>;

// What unpacking adds to; entries are never removed.
struct SupplementalUnpackTargets {
  fst::SymbolTable* nonterminalSymbols;
  int64_t* nextNonterminalKey;
  NamespacesByFst* namespacesByFst;
  PronsAliasMap* pronsAliasMap;
  SupplementalFstMap* fetchedSupplementalFsts;
  PronsFstMap* fetchedPronsFsts;
};

// Files one model's FSTs. The model's own tables come both or neither
// (std::runtime_error otherwise); nonterminal key conflicts throw too.
RAVIX_API void unpackSupplementalFsts(int64_t modelVersion, std::unique_ptr<fst::SymbolTable> inputs,
                                      std::unique_ptr<fst::SymbolTable> outputs,
                                      const boost::optional<SupplementalNamespace>& ns,
                                      const fst::SymbolTable* phonemes, const fst::SymbolTable* graphemes,
                                      const std::string& modelId, const std::vector<SupplementalFstEntry>& entries,
                                      const fst::SymbolTable& modelInputs, fst::SymbolTable* runtime,
                                      const SupplementalUnpackTargets& targets, bool rnnt);

// The model's own symbol tables: "common_symbols.txt" for both sides with
// the entries of "isymbols.txt" added to the input side and those of
// "osymbols.txt" to the output side (the compiler keeps there what only one
// side names, such as a word's pronunciation FST); without common symbols
// the two side tables alone, each may be absent. A side entry that
// contradicts a common one throws.
RAVIX_API std::pair<std::unique_ptr<fst::SymbolTable>, std::unique_ptr<fst::SymbolTable>> readModelSymbolTables(
    const SupplementalModel& model);

// The model's FST blobs in name order, each with the custom pronunciations
// stored beside it (read over the static input table with the phone
// suffix). Blobs ending in ".dfm" (any case) go to `registerDfm` when they
// hold a map; an FST blob that cannot be read is logged and skipped.
RAVIX_API std::vector<SupplementalFstEntry> collectSupplementalFstEntries(
    const SupplementalModel& model, const boost::shared_ptr<const fst::SymbolTable>& modelInputs,
    const std::string& phoneSuffix,
    const std::function<void(const std::string&, const boost::shared_ptr<DynamicFstMap>&)>& registerDfm);

class LatencyRecorder;

// A fetched model with what the fetch said of it.
struct SupplementalModelToUnpack {
  uint32_t version = 0;
  std::string modelNamespace;
  std::string id;
  boost::shared_ptr<const SupplementalModel> model;
};

// What unpacking the fetched models reads of the static model and the
// recognition.
struct SupplementalUnpackSettings {
  std::vector<std::string> modelIds;               // the reconciliation model's, for messages
  const std::set<std::string>* alwaysNamespaced;   // ids whose FSTs all live in their namespace
  const std::map<std::string, int32_t>* mergeFstNames;
  boost::shared_ptr<const fst::SymbolTable> modelInputs;
  fst::SymbolTable* runtime;
  std::string phoneSuffix;
  bool rnnt = false;
  std::function<void(const std::string&, const boost::shared_ptr<DynamicFstMap>&)> registerDfm;
  const CancellationCheck* stopCheck = nullptr;  // asked before each model
};

// Unpacks the models in order; a model that fails is dropped (logged,
// counted in `discarded`) and the next one goes on. Each model visited adds
// its time to `latency`.
RAVIX_API void unpackFetchedModels(const std::vector<SupplementalModelToUnpack>& models,
                                   const SupplementalUnpackSettings& settings,
                                   const SupplementalUnpackTargets& targets, LatencyRecorder& latency,
                                   int64_t& discarded);

// Time spent per name, published to the sink when the recorder goes: one
// value per name, in milliseconds.
class RAVIX_API LatencyRecorder {
 public:
  explicit LatencyRecorder(std::shared_ptr<MetricsSink> sink, std::string name = "", bool useCpuTime = false);
  ~LatencyRecorder();
  LatencyRecorder(const LatencyRecorder&) = delete;
  LatencyRecorder& operator=(const LatencyRecorder&) = delete;

  // Adds the time since the previous call (or since creation) to `name`.
  void addElapsed(const std::string& name);

 private:
  uint64_t takeElapsedUsec();

  std::shared_ptr<MetricsSink> sink_;
  int32_t index_ = -1;
  std::string name_;
  bool useCpuTime_;
  util::Stopwatch stopwatch_;
  std::map<std::string, uint64_t> usecByName_;
};

}  // namespace ravix
