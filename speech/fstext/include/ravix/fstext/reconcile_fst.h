// A supplemental FST made usable in the engine's decoding graph, lazily:
// the paths of a "surface" FST compiled against its own symbol tables, with
// labels moved into the engine's symbol space, and other FSTs spliced into
// a path where a label cannot be mapped (token FSTs, such as pronunciation
// FSTs of words the engine does not know) or where a label names a rule
// that is replaced inline (replacement FSTs). States are expanded on first
// need and cached; sub-FSTs are fetched on first need and kept.
#pragma once

#include <fst/cache.h>
#include <fst/fst.h>
#include <fst/symbol-table.h>

#include <sparsehash/dense_hash_map>

#include <boost/functional/hash.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fst/adapt/state_description.h"
#include "ravix_export.h"

namespace fst {

// Tuples to dense ids (0, 1, 2, ... in order of first insertion) and back,
// over open addressing; nothing is ever erased. `empty` must be a tuple no
// caller ever asks for.
template <class T, class H, class E = std::equal_to<T>>
class DenseHashBiTable {
 public:
  using I = int;

  explicit DenseHashBiTable(const T& empty, size_t buckets = kInitialBuckets) : ids_(buckets) {
    ids_.set_empty_key(empty);
    ids_.max_load_factor(kMaxLoadFactor);
    ids_.min_load_factor(kMinLoadFactor);
  }
  DenseHashBiTable(const DenseHashBiTable& other) = default;
  DenseHashBiTable& operator=(const DenseHashBiTable&) = delete;

  // The tuple's id; a new id when `insert` is set and the tuple is new,
  // else -1 for a new tuple.
  I FindId(const T& tuple, bool insert = true) {
    const auto found = ids_.find(tuple);
    if (found != ids_.end()) return found->second;
    if (!insert) return -1;
    const I id = static_cast<I>(tuples_.size());
    ids_.insert(std::make_pair(tuple, id));
    tuples_.push_back(tuple);
    return id;
  }
  // Appends a tuple under the next id without indexing it, for tuples the
  // caller finds by an index of its own: FindId never finds them, so the
  // caller never asks it for one.
  I AppendUnindexed(const T& tuple) {
    const I id = static_cast<I>(tuples_.size());
    tuples_.push_back(tuple);
    return id;
  }
  const T& FindEntry(I id) const { return tuples_.at(static_cast<size_t>(id)); }
  I Size() const { return static_cast<I>(tuples_.size()); }

 private:
  static constexpr size_t kInitialBuckets = 32;
  static constexpr float kMaxLoadFactor = 0.5f;
  static constexpr float kMinLoadFactor = 0.2f;

  google::dense_hash_map<T, I, H, E> ids_;
  std::deque<T> tuples_;
};

// One state of a reconcile FST: in the surface FST (fst_id 0) or in
// spliced sub-FST fst_id (1-based), with the surface state the path goes
// on from when the sub-FST is left. A deferred replacement (state -1)
// remembers the output label whose FST it fetches; `label` tells no two
// states apart.
template <class S>
struct RavixReconcileStateTuple {
  RavixReconcileStateTuple() = default;
  RavixReconcileStateTuple(int32_t fstId, S state, S returnState, bool skipInputEpsilons, int64_t label)
      : fst_id(fstId), state(state), return_state(returnState), skip_input_epsilons(skipInputEpsilons), label(label) {}

  bool operator==(const RavixReconcileStateTuple& other) const {
    return fst_id == other.fst_id && state == other.state && return_state == other.return_state &&
           skip_input_epsilons == other.skip_input_epsilons;
  }

  int32_t fst_id = -1;
  S state = -1;
  S return_state = -1;
  // Set only in the hoisted start of a replacement: its input-epsilon arcs
  // were taken to the surface state already.
  bool skip_input_epsilons = false;
  int64_t label = -1;
};

template <class S>
struct RavixReconcileHash {
  size_t operator()(const RavixReconcileStateTuple<S>& tuple) const {
    size_t seed = 0;
    boost::hash_combine(seed, tuple.fst_id);
    boost::hash_combine(seed, tuple.state);
    boost::hash_combine(seed, tuple.return_state);
    boost::hash_combine(seed, static_cast<unsigned char>(tuple.skip_input_epsilons));
    return seed;
  }
};

using RavixReconcileTuple = RavixReconcileStateTuple<int>;
using RavixReconcileStateTable = DenseHashBiTable<RavixReconcileTuple, RavixReconcileHash<int>>;

// A state's link to the replacement or token FST it lies in (":->"): a
// sub-FST call, hidden from structure comparison.
class RAVIX_API RavixReconcileFstReplacementSDAT : public SDArcType {
 public:
  static const RavixReconcileFstReplacementSDAT& instance();
  const std::string& name() const override;
  const std::string& separator() const override;
  bool isSubFstCall() const override { return true; }
  bool isHidden() const override { return true; }
};

using ConstStdFstHandle = boost::shared_ptr<const Fst<StdArc>>;

// The cache settings and the four callbacks; any callback may be empty.
struct RavixReconcileFstOptions : CacheOptions {
  RavixReconcileFstOptions() = default;

  // (input text, output text): last resort for an arc whose labels cannot
  // be mapped.
  std::function<ConstStdFstHandle(const std::string&, const std::string&)> token_pair_fst_func;
  // (input text): first choice for an arc whose token the reconciled
  // symbols lack.
  std::function<ConstStdFstHandle(const std::string&)> token_fst_func;
  // (output text): the replacement of a rule label; when set, the FST
  // replaces named output labels.
  std::function<ConstStdFstHandle(const std::string&)> replacement_fst_func;
  // (output text): whether a named label is replaced (else it stays a
  // plain arc).
  std::function<bool(const std::string&)> replaceable_func;
};

namespace internal {

class RAVIX_API RavixReconcileFstImpl : public CacheImpl<StdArc> {
 public:
  using Arc = StdArc;
  using StateId = Arc::StateId;
  using Weight = Arc::Weight;
  using Tuple = RavixReconcileTuple;

  RavixReconcileFstImpl(const Fst<StdArc>& surface, std::shared_ptr<const SymbolTable> inputSymbols,
                        std::shared_ptr<const SymbolTable> outputSymbols, const SymbolTable* fallbackSymbols,
                        const SymbolTable* supplementalSymbols, const RavixReconcileFstOptions& options);
  // A safe copy: an empty cache over a deep copy of the surface FST, with
  // the state table, label maps and sub-FSTs (shared) as they are.
  RavixReconcileFstImpl(const RavixReconcileFstImpl& other);
  ~RavixReconcileFstImpl() override;

  StateId Start();
  Weight Final(StateId s);
  size_t NumArcs(StateId s);
  size_t NumInputEpsilons(StateId s);
  size_t NumOutputEpsilons(StateId s);
  void InitArcIterator(StateId s, ArcIteratorData<Arc>* data);
  void DescribeState(StateId s, const SymbolTable* symbols, StateDescription* description);

  const SymbolTable& reconciledSymbols() const { return *reconciled_symbols_; }
  size_t numSplicedFsts() const { return spliced_fsts_.size(); }

 private:
  struct Collected {
    std::vector<Arc> arcs;
  };
  // What a surface input label stands for, found on first use: its text
  // (the surface table's, else the engine's), the text's key among the
  // reconciled symbols, and its key in the engine's input table.
  struct InputNames {
    bool resolved = false;
    std::string text;
    int64_t reconciledKey = kNoSymbol;
    int64_t engineKey = kNoSymbol;
  };
  // The same for a surface output label: its text in the surface table and
  // among the reconciled symbols, the reconciled key an input-epsilon arc
  // maps by, and its key in the engine's output table.
  struct OutputNames {
    bool resolved = false;
    std::string surfaceText;
    std::string reconciledText;
    int64_t epsilonKey = kNoSymbol;
    int64_t engineKey = kNoSymbol;
  };
  // Entries found once per label (the engine's tables may still grow, so a
  // key not found there is asked again). References stay valid while the
  // tables grow.
  template <class Names, template <class...> class Sequence = std::deque>
  struct LabelNames {
    Sequence<Names> nonNegative;
    boost::unordered_map<int, Names> negative;
    Names& at(int label);
    const Names* find(int label) const;
  };
  // The keys an arc is mapped by, of a label whose engine key was found:
  // `mapped` is the input label's reconciled key or the output label's
  // key for input-epsilon arcs, `engine` the engine's key (kNoKey where
  // absent); `replaced` tells that an output label names a rule. Small
  // and dense, so that the labels of a state's arcs are found without a
  // cache miss each.
  struct FastKeys {
    static constexpr int32_t kNoKey = -1;
    int32_t mapped = kNoKey;
    int32_t engine = kNoKey;
    bool replaced = false;
  };
  // The surface tables' labels, resolved when the FST is made and shared
  // by its copies (never changed after, so a vector is safe).
  struct ResolvedLabels {
    LabelNames<InputNames, std::vector> inputs;
    LabelNames<OutputNames, std::vector> outputs;
    // By non-negative label; an entry with engine kNoKey is not usable.
    std::vector<FastKeys> fastInputs;
    std::vector<FastKeys> fastOutputs;
  };

  void expandIfNeeded(StateId s);
  void expand(StateId s);
  void expandSubFst(const Tuple& tuple, std::vector<Arc>& arcs);
  void expandSurface(StateId u, std::vector<Arc>& arcs);
  // The arc's mapped form when its labels' shared keys settle it alone;
  // false when the full path must decide.
  bool mapFast(const Arc& arc, std::vector<Arc>& arcs);
  void replaceLabel(const Arc& arc, const std::string& otext, std::vector<Arc>& arcs);
  bool mapArc(const Arc& arc, int64_t key, const InputNames& input, const OutputNames& output, std::vector<Arc>& arcs);
  const InputNames& inputNames(int label);
  const OutputNames& outputNames(int label);
  void resolveInput(int label, InputNames& names) const;
  void resolveOutput(int label, OutputNames& names) const;
  void resolveSurfaceLabels();
  // Procedure of adding the arcs of sub-FST `index` at `state`; whether
  // they came out sorted by input label.
  bool addSubFstArcs(int index, StateId state, StateId returnState, Weight prefix, bool skipInputEpsilons,
                     std::vector<Arc>& arcs);
  StateId idOf(int32_t fstId, StateId state, StateId returnState, bool skip = false, int64_t label = -1);
  std::string describedLabelText(int index, const SymbolTable* symbols);
  void setTypeAndProperties();

  std::unique_ptr<const Fst<StdArc>> surface_fst_;
  std::shared_ptr<const SymbolTable> input_symbols_source_;
  std::shared_ptr<const SymbolTable> output_symbols_source_;
  std::unique_ptr<SymbolTable> reconciled_symbols_;
  std::function<ConstStdFstHandle(const std::string&, const std::string&)> token_pair_fst_func_;
  std::function<ConstStdFstHandle(const std::string&)> token_fst_func_;
  std::function<ConstStdFstHandle(const std::string&)> replacement_fst_func_;
  std::function<bool(const std::string&)> replaceable_func_;
  RavixReconcileStateTable state_table_;
  // The ids of plain surface states (fst_id 0, no return state), by
  // state: most arcs lead to one, and a vector answers without hashing.
  // -1 where the state has no id yet. Their tuples are in the table
  // (numbered with the others) but found only here.
  std::vector<StateId> surface_ids_;
  boost::unordered_map<int, int> output_label_index_;  // -1: never replaced
  boost::unordered_map<int, int> input_label_index_;
  boost::unordered_map<int, int> index_label_;  // filled when describing
  std::vector<ConstStdFstHandle> spliced_fsts_;
  std::shared_ptr<const ResolvedLabels> resolved_labels_;
  LabelNames<InputNames> input_names_;
  LabelNames<OutputNames> output_names_;
  // Reused by expansions of this FST's states; an expansion reached from
  // inside another (a replacement that leads back here) takes its own.
  std::vector<Arc> scratch_arcs_;
  bool scratch_in_use_ = false;
};

}  // namespace internal

// The FST library's lazy-FST form: copies share the implementation, safe
// copies get their own (for another thread).
class RAVIX_API RavixReconcileFst : public ImplToFst<internal::RavixReconcileFstImpl>, public StateDescriber<int> {
 public:
  using Arc = StdArc;
  using StateId = Arc::StateId;
  using Impl = internal::RavixReconcileFstImpl;
  using Store = DefaultCacheStore<Arc>;
  using State = Store::State;

  // `inputSymbols` and `outputSymbols` hold the engine's texts and keys;
  // `fallbackSymbols` (may be null) is asked for keys the output table
  // lacks; `supplementalSymbols` (may be null) names the surface FST's
  // nonterminal labels. When a supplemental name has no key, the FST
  // carries kError and has no states.
  RavixReconcileFst(const Fst<StdArc>& surface, std::shared_ptr<const SymbolTable> inputSymbols,
                    std::shared_ptr<const SymbolTable> outputSymbols, const SymbolTable* fallbackSymbols,
                    const SymbolTable* supplementalSymbols,
                    const RavixReconcileFstOptions& options = RavixReconcileFstOptions());
  RavixReconcileFst(const RavixReconcileFst& fst, bool safe = false);

  RavixReconcileFst* Copy(bool safe = false) const override;
  void InitStateIterator(StateIteratorData<Arc>* data) const override;
  void InitArcIterator(StateId s, ArcIteratorData<Arc>* data) const override;
  const SymbolTable* InputSymbols() const override { return nullptr; }
  const SymbolTable* OutputSymbols() const override { return nullptr; }
  void DescribeState(int s, const SymbolTable* symbols, StateDescription* description) const override;

  const Impl& impl() const { return *GetImpl(); }

 private:
  using ImplToFst<Impl>::GetMutableImpl;
};

}  // namespace fst
