// One recognition's supplemental FSTs reconciled with the static model:
// the fetched models unpacked, every name the static model can refer to
// resolved to an FST (under its nonterminal label where it has one), the
// pronunciation sources handed to the recognition's reader and the label
// lists the decoding graph's replace FST needs. Built whole in the
// constructor, or not at all; read-only afterwards.
#pragma once

#include <fst/fst.h>
#include <fst/symbol-table.h>

#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ravix/decoder/dynamic_ruleref_visitor.h"
#include "ravix/decoder/fst_finder.h"
#include "ravix/decoder/reconcile_token_to_fst.h"
#include "ravix/decoder/stored_fst_source.h"
#include "ravix/decoder/supplemental_fst_unpacking.h"
#include "ravix/input_context/input_context.h"
#include "ravix/input_context/input_context_interpreter.h"
#include "ravix/models/reconciliation_model.h"
#include "ravix/oov_handling/prons_reader.h"
#include "ravix/sm_store/supplemental_model_loading.h"
#include "ravix/util/cancellation_check.h"
#include "ravix/util/dynamic_fst_map_resolver.h"
#include "ravix/util/recognition_context.h"
#include "ravix_export.h"

namespace ravix {

class CallbackStoredSmSource;
class RecognitionContext;
class ListedFstsStaticModel;

// Stands in for a name nothing resolves: one start state, nothing final.
// One FST for the process, told apart by identity.
RAVIX_API const ConstStdFstPtr& placeholderFst();

struct FstAndProtocol {
  ConstStdFstPtr fst;
  int32_t protocol = 0;
};

// What a reconciler is built from; shared inputs stay the caller's.
struct SupplementalFstReconcilerInputs {
  // The recognition's table, into which OOV words may be added.
  boost::shared_ptr<fst::SymbolTable> runtimeSymbols;
  boost::shared_ptr<const ReconciliationModel> model;
  std::unique_ptr<LoadedSupplementalModels> fetchedModels;   // may be null
  boost::shared_ptr<const StoredFstSource> storedFsts;        // may be null
  boost::shared_ptr<const srgs::StoredPronSource> storedProns;  // may be null
  boost::shared_ptr<DfmProvider> dfmSource;                   // may be null
  srgs::OovOptions oovOptions;
  boost::shared_ptr<srgs::PronProvider> oovGenerator;  // may be null
  // Asked before the context phase, before each fetched model and before
  // each registration of listed references, labelled names, dynamic
  // references and merge FSTs. May be null: never stop.
  boost::shared_ptr<CancellationCheck> stopCheck;
  boost::shared_ptr<const InputContext> context;                           // may be null
  boost::shared_ptr<const InputContextInterpreterInterface> interpreter;  // may be null
  boost::shared_ptr<PronsReaderHolder> pronsReader;                       // may be null
  std::shared_ptr<RecognitionContext> recognition;
  bool rnnt = false;
};

class RAVIX_API SupplementalFstReconciler {
 public:
  using LabelledFsts = std::vector<std::pair<int32_t, const fst::StdFst*>>;

  // Throws what any phase throws; a fetched model that cannot be unpacked
  // is dropped (logged and counted) instead.
  explicit SupplementalFstReconciler(SupplementalFstReconcilerInputs inputs);
  SupplementalFstReconciler(const SupplementalFstReconciler&) = delete;
  SupplementalFstReconciler& operator=(const SupplementalFstReconciler&) = delete;

  const boost::unordered_map<std::string, FstAndProtocol>& nameToFst() const { return mNameToFst; }
  const std::map<int32_t, ConstStdFstPtr>& labelToFst() const { return mLabelToFst; }
  // The static replace list, then every labelled registration in label
  // order; the pointers stay valid while the reconciler and the static
  // model live.
  const LabelledFsts& lmSubfstLabels() const { return mLmSubfstLabels; }
  const LabelledFsts& staticSubfstLabels() const { return mStaticSubfstLabels; }
  const boost::shared_ptr<DynamicFstMapResolver>& dfmResolver() const { return mDfmResolver; }
  const LoadedSupplementalModels* fetchedModels() const { return mFetchedModels.get(); }
  // The nonterminals reconciliation created, with their keys.
  const fst::SymbolTable& nonterminalSymbols() const { return *mNonterminalSymbols; }

  // The figures the recognition context takes after construction.
  SupplementalStatistics statistics() const;

 private:
  struct Work;

  bool stopRequested() const;
  void addContextualTensors();
  // The artifacts of `type` the fetched models carry: the plain models'
  // first, then the self-describing ones', each model's in its order.
  std::vector<boost::shared_ptr<SupplementalArtifact>> fetchedArtifacts(const std::string& type) const;
  void interpretContext(Work& work);
  std::vector<std::vector<ContextLiteralSet>> collectContextLiterals() const;
  void interpretLiterals(Work& work, const ContextLiteralsInterpreter& literals,
                         const std::vector<ContextLiteralSet>& merged);
  void prepareUnpacking(Work& work);
  void unpackModels(Work& work);
  void buildResolvers(Work& work);
  void registerStaticFsts();
  void registerListedReferences(Work& work);
  void registerLabelledNames(Work& work);
  void registerDynamicReferences(Work& work);
  void registerMergeFsts(Work& work);
  void resolveMergeFst(Work& work, const std::string& name);
  void buildMergeFst(Work& work, const std::string& name, const std::set<std::string>& namespaces);
  void registerPronunciationSources(Work& work);
  void buildLabelLists();
  SupplementalFstAndVersionTpl reconcileRuleref(Work& work, const srgs::DynamicRuleref& reference, int32_t protocol);
  SupplementalFstAndVersionTpl runRulerefVisitor(Work& work, const srgs::DynamicRuleref& reference,
                                                 int32_t protocol);
  void addFst(int32_t label, const std::string& name, int32_t protocol, const SupplementalFstAndVersionTpl& record);

  SupplementalFstReconcilerInputs mInputs;
  std::map<int32_t, ConstStdFstPtr> mLabelToFst;
  boost::unordered_map<std::string, FstAndProtocol> mNameToFst;
  int64_t mNumGeneratedOovProns = 0;
  int64_t mNumContextFsts = 0;
  int64_t mNumLiteralFsts = 0;
  int64_t mNumDiscardedModels = 0;
  int64_t mTotalMsec = 0;
  int64_t mContextPhaseMsec = 0;
  int64_t mContextFstsMsec = 0;
  int64_t mInterpretationMsec = 0;
  boost::shared_ptr<DynamicFstMapResolver> mDfmResolver;
  LabelledFsts mLmSubfstLabels;
  LabelledFsts mStaticSubfstLabels;
  std::unique_ptr<LoadedSupplementalModels> mFetchedModels;
  boost::shared_ptr<const fst::SymbolTable> mNonterminalSymbols;
};

// Refuses an FST to be registered under `name`: one in error, one with
// symbol tables (unless a rare-words FST) or one not known to be sorted by
// input label.
RAVIX_API void checkRegisteredFst(const std::string& name, const fst::StdFst& fst);

// The first nonterminal key a recognition hands out: one below the static
// model's lowest label, and never above -4.
RAVIX_API int64_t firstNonterminalKey(int64_t lowestLabel);

// The FST that joins the namespaced FSTs of `name` (one arc each, keys -4
// downwards in namespace order) and the table naming its arcs.
RAVIX_API std::pair<std::shared_ptr<fst::StdVectorFst>, std::unique_ptr<fst::SymbolTable>> makeMergeFst(
    const std::string& name, const std::set<std::string>& namespaces);

// Hands the static model's own maps to the model every recognition's
// reconciler reads, where they are asked before the recognition's stored
// maps; a map of the same name already there is replaced. Done once, as
// the decoder's static model is loaded: the model is read only while
// recognitions run.
RAVIX_API void adoptStaticModelDfms(ReconciliationModel& model, const ListedFstsStaticModel& staticModel);

// The reconciler of one recognition: the models the static model lists
// loaded from what the client returns (checked against the static
// model's two compatibility ids; a model that cannot be loaded is left
// out and counted), the client's stored FSTs, pronunciations and maps
// asked through the recognition's callbacks, and the reconciler's
// statistics added into the recognition. A null recognition throws; so do
// an inconsistent client answer and a failed reconciliation.
RAVIX_API boost::shared_ptr<SupplementalFstReconciler> createSupplementalFstReconciler(
    const std::shared_ptr<RecognitionContext>& recognition, boost::shared_ptr<fst::SymbolTable> runtimeSymbols,
    boost::shared_ptr<const ReconciliationModel> model, const SupplementalModelCompatibility& compatibility,
    const srgs::OovOptions& oovOptions, boost::shared_ptr<srgs::PronProvider> oovGenerator,
    boost::shared_ptr<CancellationCheck> stopCheck, boost::shared_ptr<const InputContext> context,
    boost::shared_ptr<const InputContextInterpreterInterface> interpreter,
    boost::shared_ptr<PronsReaderHolder> pronsReader, bool rnnt);
// The same over a stored-model source the caller already holds (the
// subunits of a multi-decoder share one); a null source throws.
RAVIX_API boost::shared_ptr<SupplementalFstReconciler> createSupplementalFstReconciler(
    const std::shared_ptr<RecognitionContext>& recognition, const boost::shared_ptr<CallbackStoredSmSource>& source,
    boost::shared_ptr<fst::SymbolTable> runtimeSymbols, boost::shared_ptr<const ReconciliationModel> model,
    const SupplementalModelCompatibility& compatibility, const srgs::OovOptions& oovOptions,
    boost::shared_ptr<srgs::PronProvider> oovGenerator, boost::shared_ptr<CancellationCheck> stopCheck,
    boost::shared_ptr<const InputContext> context,
    boost::shared_ptr<const InputContextInterpreterInterface> interpreter,
    boost::shared_ptr<PronsReaderHolder> pronsReader, bool rnnt);

}  // namespace ravix
