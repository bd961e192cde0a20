/*
 * Presents a surface FST in the engine's symbols, expanding states on demand and splicing in other
 * FSTs where a label needs one. A state is a tuple: fst_id 0 means a surface state, and k above 0
 * a state of spliced_fsts_[k - 1] together with the surface state to return to. The constructor
 * resolves the labels of the surface's symbol tables; expand then turns surface arcs into direct
 * arcs or into arcs that enter a spliced FST. The state table, the splices and the label indices
 * are shared by these calls and grow as states are expanded.
 */
#include "ravix/fstext/reconcile_fst.h"

#include <algorithm>
#include <limits>

namespace fst {

namespace {

// No real state has fst_id -1, since the surface is 0 and spliced FSTs count from 1, so this tuple
// can stand for an empty entry in the state table.
const RavixReconcileTuple kEmptyTuple(-1, -1, -1, false, -1);
const char kType[] = "ravix-reconcile";

std::string textOf(const SymbolTable* table, int64_t key) { return table ? table->Find(key) : std::string(); }
int64_t keyOf(const SymbolTable* table, const std::string& text) {
  return table && !text.empty() ? table->Find(text) : kNoSymbol;
}

const std::string& badStateText() {
  static const std::string text = "<RavixReconcileFst: bad state!>";
  return text;
}
const std::string& unknownSubFstText() {
  static const std::string text = "<RavixReconcileFst: unknown subFST!>";
  return text;
}
const std::string& unknownIdText() {
  static const std::string text = "<RavixReconcileFst: FST with unknown ID!>";
  return text;
}
const std::string& namelessLabelText() {
  static const std::string text = "<RavixReconcileFst: FST with nameless label!>";
  return text;
}
const std::string& missingSubFstText() {
  static const std::string text = "<RavixReconcileFst: missing subFST!>";
  return text;
}

// The supplemental table's names under the engine's keys (output table
// first, then the fallback); false when a name has neither.
bool mapSupplementalSymbols(const SymbolTable& supplemental, const SymbolTable* output, const SymbolTable* fallback,
                            SymbolTable& mapped) {
  for (const auto& item : supplemental) {
    const std::string text = item.Symbol();
    int64_t key = keyOf(output, text);
    if (key == kNoSymbol) key = keyOf(fallback, text);
    // One unmapped name stops the work with the table part filled; the constructor then marks the
    // FST with kError.
    if (key == kNoSymbol) return false;
    mapped.AddSymbol(text, key);
  }
  return true;
}

bool inputLabelBefore(const StdArc& a, const StdArc& b) { return a.ilabel < b.ilabel; }

void sortByInputLabel(std::vector<StdArc>& arcs) { std::sort(arcs.begin(), arcs.end(), inputLabelBefore); }

}  // namespace

const RavixReconcileFstReplacementSDAT& RavixReconcileFstReplacementSDAT::instance() {
  static const RavixReconcileFstReplacementSDAT instance;
  return instance;
}

const std::string& RavixReconcileFstReplacementSDAT::name() const {
  static const std::string name = "RavixReconcileFstReplacement";
  return name;
}

const std::string& RavixReconcileFstReplacementSDAT::separator() const {
  static const std::string separator = ":->";
  return separator;
}

namespace internal {

RavixReconcileFstImpl::RavixReconcileFstImpl(const Fst<StdArc>& surface,
                                             std::shared_ptr<const SymbolTable> inputSymbols,
                                             std::shared_ptr<const SymbolTable> outputSymbols,
                                             const SymbolTable* fallbackSymbols,
                                             const SymbolTable* supplementalSymbols,
                                             const RavixReconcileFstOptions& options)
    : CacheImpl<StdArc>(options),
      surface_fst_(surface.Copy(false)),
      input_symbols_source_(std::move(inputSymbols)),
      output_symbols_source_(std::move(outputSymbols)),
      token_pair_fst_func_(options.token_pair_fst_func),
      token_fst_func_(options.token_fst_func),
      replacement_fst_func_(options.replacement_fst_func),
      replaceable_func_(options.replaceable_func),
      state_table_(kEmptyTuple) {
  bool mapped = true;
  // With a replacement function the table keeps its own keys, because surface output labels are
  // looked up in it directly. Otherwise its names are entered under the engine's keys, since those
  // keys become output labels of the new arcs.
  if (supplementalSymbols && replacement_fst_func_) {
    reconciled_symbols_.reset(supplementalSymbols->Copy());
  } else {
    reconciled_symbols_.reset(new SymbolTable());
    if (supplementalSymbols) {
      mapped = mapSupplementalSymbols(*supplementalSymbols, output_symbols_source_.get(), fallbackSymbols,
                                      *reconciled_symbols_);
    }
  }
  setTypeAndProperties();
  // Must follow the filling of reconciled_symbols_, from which the reconciled keys and texts are
  // read.
  resolveSurfaceLabels();
  if (!mapped) SetProperties(kError, kError);
}

// State ids stay valid in the copy because the state table, surface ids, label indices and spliced
// FSTs are taken over. Cached arcs are not, and are expanded again on demand. Names resolved after
// construction are left behind too; inputNames and outputNames resolve them anew.
RavixReconcileFstImpl::RavixReconcileFstImpl(const RavixReconcileFstImpl& other)
    : CacheImpl<StdArc>(other, false),
      surface_fst_(other.surface_fst_->Copy(true)),
      input_symbols_source_(other.input_symbols_source_),
      output_symbols_source_(other.output_symbols_source_),
      reconciled_symbols_(other.reconciled_symbols_->Copy()),
      token_pair_fst_func_(other.token_pair_fst_func_),
      token_fst_func_(other.token_fst_func_),
      replacement_fst_func_(other.replacement_fst_func_),
      replaceable_func_(other.replaceable_func_),
      state_table_(other.state_table_),
      surface_ids_(other.surface_ids_),
      output_label_index_(other.output_label_index_),
      input_label_index_(other.input_label_index_),
      index_label_(other.index_label_),
      spliced_fsts_(other.spliced_fsts_),
      resolved_labels_(other.resolved_labels_) {
  setTypeAndProperties();
  if (other.Properties(kError)) SetProperties(kError, kError);
}

RavixReconcileFstImpl::~RavixReconcileFstImpl() = default;

void RavixReconcileFstImpl::setTypeAndProperties() {
  SetType(kType);
  SetProperties(kILabelSorted);
}

// Gives the id of a tuple, making one on first sight. Plain surface states are found by position
// in surface_ids_ instead of through FindId: the first request for surface state 7 grows an empty
// vector to eight entries and fills the last. The two routes must stay apart, or one state could
// end up with two ids.
RavixReconcileFstImpl::StateId RavixReconcileFstImpl::idOf(int32_t fstId, StateId state, StateId returnState,
                                                           bool skip, int64_t label) {
  const bool plainSurface = fstId == 0 && returnState == kNoStateId && !skip && state >= 0;
  if (!plainSurface) return state_table_.FindId(Tuple(fstId, state, returnState, skip, label));
  const size_t index = static_cast<size_t>(state);
  if (index < surface_ids_.size() && surface_ids_[index] != kNoStateId) return surface_ids_[index];
  const StateId id = state_table_.AppendUnindexed(Tuple(fstId, state, returnState, skip, label));
  if (index >= surface_ids_.size()) surface_ids_.resize(index + 1, kNoStateId);
  surface_ids_[index] = id;
  return id;
}

RavixReconcileFstImpl::StateId RavixReconcileFstImpl::Start() {
  if (!HasStart()) {
    const StateId start = surface_fst_->Start();
    if (start == kNoStateId) return kNoStateId;
    SetStart(idOf(0, start, kNoStateId));
  }
  return CacheImpl<StdArc>::Start();
}

RavixReconcileFstImpl::Weight RavixReconcileFstImpl::Final(StateId s) {
  if (!HasFinal(s)) {
    const Tuple& tuple = state_table_.FindEntry(s);
    // Spliced states are never final: addSubFstArcs turns their final weight into an arc to the
    // return state.
    SetFinal(s, tuple.fst_id != 0 ? Weight::Zero() : surface_fst_->Final(tuple.state));
  }
  return CacheImpl<StdArc>::Final(s);
}

// The arc count, the epsilon counts and the arc iterator all pass here first, so a state is
// expanded when first asked about and reused while its arcs stay cached.
void RavixReconcileFstImpl::expandIfNeeded(StateId s) {
  if (!HasArcs(s)) expand(s);
}

size_t RavixReconcileFstImpl::NumArcs(StateId s) {
  expandIfNeeded(s);
  return CacheImpl<StdArc>::NumArcs(s);
}

size_t RavixReconcileFstImpl::NumInputEpsilons(StateId s) {
  expandIfNeeded(s);
  return CacheImpl<StdArc>::NumInputEpsilons(s);
}

size_t RavixReconcileFstImpl::NumOutputEpsilons(StateId s) {
  expandIfNeeded(s);
  return CacheImpl<StdArc>::NumOutputEpsilons(s);
}

void RavixReconcileFstImpl::InitArcIterator(StateId s, ArcIteratorData<Arc>* data) {
  expandIfNeeded(s);
  CacheImpl<StdArc>::InitArcIterator(s, data);
}

void RavixReconcileFstImpl::expand(StateId s) {
  // A copy: the table may grow (and move its entries) while expanding.
  const Tuple tuple = state_table_.FindEntry(s);
  std::vector<Arc> own;
  // A callback may ask this FST for another state while one is being expanded. The inner call then
  // uses its own vector, as clearing the scratch one would lose the arcs gathered so far. Only the
  // call that took the scratch vector releases it, also when a callback throws.
  const bool reuse = !scratch_in_use_;
  std::vector<Arc>& arcs = reuse ? scratch_arcs_ : own;
  arcs.clear();
  scratch_in_use_ = true;
  try {
    if (tuple.fst_id != 0) {
      expandSubFst(tuple, arcs);
    } else {
      arcs.reserve(surface_fst_->NumArcs(tuple.state));
      expandSurface(tuple.state, arcs);
    }
  } catch (...) {
    if (reuse) scratch_in_use_ = false;
    throw;
  }
  if (reuse) scratch_in_use_ = false;
  // The final weight is read while the surface state is at hand.
  if (!HasFinal(s)) SetFinal(s, tuple.fst_id != 0 ? Weight::Zero() : surface_fst_->Final(tuple.state));
  // Arcs reach the cache only after the whole list is built, so a callback that throws leaves no
  // half-filled state. SetArcs must come last: it completes the bookkeeping that PushArc puts off.
  auto* state = GetCacheStore()->GetMutableState(s);
  state->ReserveArcs(arcs.size());
  for (const Arc& arc : arcs) state->PushArc(arc);
  SetArcs(s);
}

void RavixReconcileFstImpl::expandSubFst(const Tuple& tuple, std::vector<Arc>& arcs) {
  const size_t slot = static_cast<size_t>(tuple.fst_id - 1);
  if (slot >= spliced_fsts_.size()) return;
  StateId state = tuple.state;
  // replaceLabel leaves the state open when the FST was not yet fetched; the tuple's label then
  // gives the text to fetch it by. A fetch that yields nothing leaves this state without arcs.
  if (state == kNoStateId) {
    // A deferred replacement: fetched now.
    if (!spliced_fsts_[slot] && replacement_fst_func_) {
      spliced_fsts_[slot] = replacement_fst_func_(textOf(reconciled_symbols_.get(), tuple.label));
    }
    if (!spliced_fsts_[slot]) return;
    state = spliced_fsts_[slot]->Start();
  }
  // The prefix is One because the surface arc's weight was already applied on the way into the
  // spliced FST.
  const bool sorted =
      addSubFstArcs(tuple.fst_id, state, tuple.return_state, Weight::One(), tuple.skip_input_epsilons, arcs);
  if (!sorted) sortByInputLabel(arcs);
}

// Adds the arcs of one spliced state with prefix multiplied into their weights, and returns
// whether the spliced FST is known to be sorted by input label. In the tropical semiring the
// product is a sum: prefix 1.5 and arc weight 0.5 give 2.0.
bool RavixReconcileFstImpl::addSubFstArcs(int index, StateId state, StateId returnState, Weight prefix,
                                          bool skipInputEpsilons, std::vector<Arc>& arcs) {
  if (state == kNoStateId) return true;
  const ConstStdFstHandle fst = spliced_fsts_.at(static_cast<size_t>(index - 1));
  if (!fst) return true;
  ArcIterator<Fst<Arc>> it(*fst, state);
  auto add = [&](const Arc& arc) {
    arcs.emplace_back(arc.ilabel, arc.olabel, Times(prefix, arc.weight), idOf(index, arc.nextstate, returnState));
  };
  // Negative labels go before the epsilon arc that stands for the final weight, and the rest after
  // it, which keeps a sorted list sorted: -2, 0, 5 in a final state becomes -2, 0 (the return), 0,
  // 5.
  for (; !it.Done() && it.Value().ilabel < 0; it.Next()) add(it.Value());
  const Weight final = fst->Final(state);
  if (final != Weight::Zero()) arcs.emplace_back(0, 0, Times(prefix, final), idOf(0, returnState, kNoStateId));
  for (; !it.Done(); it.Next()) {
    // replaceLabel has already added these arcs to the surface state; repeating them would double
    // the paths.
    if (skipInputEpsilons && it.Value().ilabel == 0) continue;
    add(it.Value());
  }
  return fst->Properties(kILabelSorted, false) != 0;
}

template <class Names, template <class...> class Sequence>
Names& RavixReconcileFstImpl::LabelNames<Names, Sequence>::at(int label) {
  if (label < 0) return negative[label];
  const size_t index = static_cast<size_t>(label);
  // Growing an empty vector for label 9 makes ten entries, nine of them not yet resolved, which is
  // why find checks the flag before handing one out.
  if (index >= nonNegative.size()) nonNegative.resize(index + 1);
  return nonNegative[index];
}

template <class Names, template <class...> class Sequence>
const Names* RavixReconcileFstImpl::LabelNames<Names, Sequence>::find(int label) const {
  if (label < 0) {
    const auto found = negative.find(label);
    return found == negative.end() ? nullptr : &found->second;
  }
  const size_t index = static_cast<size_t>(label);
  return index < nonNegative.size() && nonNegative[index].resolved ? &nonNegative[index] : nullptr;
}

// Goes from label to text and from there to the keys in the reconciled and the engine's tables.
// Without a surface table the label already is the engine's key, so no lookup by text is needed
// for it.
void RavixReconcileFstImpl::resolveInput(int label, InputNames& names) const {
  const SymbolTable* surfaceInputs = surface_fst_->InputSymbols();
  // Without a surface table the text is the engine's, which may be added
  // later.
  if (!names.resolved || (!surfaceInputs && names.text.empty())) {
    names.text = surfaceInputs ? textOf(surfaceInputs, label) : textOf(input_symbols_source_.get(), label);
    names.reconciledKey = keyOf(reconciled_symbols_.get(), names.text);
    names.engineKey = kNoSymbol;
    names.resolved = true;
  }
  // A missing key is looked up again on each call, so a symbol added to the engine's table later
  // is picked up.
  if (names.engineKey == kNoSymbol) {
    names.engineKey = surfaceInputs ? keyOf(input_symbols_source_.get(), names.text) : label;
  }
}

// reconciledText is found by the raw label and decides on replacement; epsilonKey is found by text
// and serves arcs with input label 0.
void RavixReconcileFstImpl::resolveOutput(int label, OutputNames& names) const {
  const SymbolTable* surfaceOutputs = surface_fst_->OutputSymbols();
  if (!names.resolved) {
    names.surfaceText = textOf(surfaceOutputs, label);
    names.reconciledText = textOf(reconciled_symbols_.get(), label);
    names.epsilonKey = keyOf(reconciled_symbols_.get(), surfaceOutputs ? names.surfaceText : names.reconciledText);
    names.resolved = true;
  }
  if (names.engineKey == kNoSymbol) {
    names.engineKey = surfaceOutputs ? keyOf(output_symbols_source_.get(), names.surfaceText) : label;
  }
}

namespace {

// The key as an arc label, or kNoKey where it cannot be one.
int32_t fastKeyOf(int64_t key) {
  // Keys are 64-bit, so both bounds matter: 2147483648 is one past the range and gives -1.
  if (key == kNoSymbol || key < std::numeric_limits<int32_t>::min() || key > std::numeric_limits<int32_t>::max()) {
    return -1;
  }
  return static_cast<int32_t>(key);
}

template <class Entry>
Entry& fastEntry(std::vector<Entry>& entries, int label) {
  const size_t index = static_cast<size_t>(label);
  if (index >= entries.size()) entries.resize(index + 1);
  return entries[index];
}

}  // namespace

// Resolves the labels of the surface's symbol tables ahead of expansion and condenses them into
// vectors for mapFast. A surface without an input or output table leaves that side empty, and its
// arcs take the full path.
void RavixReconcileFstImpl::resolveSurfaceLabels() {
  auto resolved = std::make_shared<ResolvedLabels>();
  auto labelOf = [](int64_t key, int& label) {
    if (key < std::numeric_limits<int>::min() || key > std::numeric_limits<int>::max()) return false;
    label = static_cast<int>(key);
    return true;
  };
  int label = 0;
  if (const SymbolTable* inputs = surface_fst_->InputSymbols()) {
    for (const auto& item : *inputs) {
      if (labelOf(item.Label(), label)) resolveInput(label, resolved->inputs.at(label));
    }
  }
  if (const SymbolTable* outputs = surface_fst_->OutputSymbols()) {
    for (const auto& item : *outputs) {
      if (labelOf(item.Label(), label)) resolveOutput(label, resolved->outputs.at(label));
    }
  }
  for (int l = 0; l < static_cast<int>(resolved->inputs.nonNegative.size()); ++l) {
    const InputNames& names = resolved->inputs.nonNegative[static_cast<size_t>(l)];
    const int32_t engine = fastKeyOf(names.engineKey);
    // A key no label can hold is left to the full path.
    const bool oddKey = names.reconciledKey != kNoSymbol && fastKeyOf(names.reconciledKey) == FastKeys::kNoKey;
    if (!names.resolved || engine == FastKeys::kNoKey || oddKey) continue;
    FastKeys& keys = fastEntry(resolved->fastInputs, l);
    keys.mapped = fastKeyOf(names.reconciledKey);
    keys.engine = engine;
  }
  for (int l = 0; l < static_cast<int>(resolved->outputs.nonNegative.size()); ++l) {
    const OutputNames& names = resolved->outputs.nonNegative[static_cast<size_t>(l)];
    const int32_t engine = fastKeyOf(names.engineKey);
    const bool oddKey = names.epsilonKey != kNoSymbol && fastKeyOf(names.epsilonKey) == FastKeys::kNoKey;
    if (!names.resolved || engine == FastKeys::kNoKey || oddKey) continue;
    FastKeys& keys = fastEntry(resolved->fastOutputs, l);
    keys.mapped = fastKeyOf(names.epsilonKey);
    keys.engine = engine;
    keys.replaced = !names.reconciledText.empty();
  }
  // Stored once complete; copies of this FST share the result, so it is not changed afterwards.
  resolved_labels_ = std::move(resolved);
}

// Handles an arc by vector lookups alone, or returns false and adds nothing. Its choices must
// match those of mapArc, in the same order: mapped key, token FST, engine keys.
bool RavixReconcileFstImpl::mapFast(const Arc& arc, std::vector<Arc>& arcs) {
  const auto& inputs = resolved_labels_->fastInputs;
  const auto& outputs = resolved_labels_->fastOutputs;
  const size_t i = static_cast<size_t>(arc.ilabel);
  const size_t o = static_cast<size_t>(arc.olabel);
  // Negative labels turn into indices beyond any table.
  if (i >= inputs.size() || o >= outputs.size()) return false;
  const FastKeys& input = inputs[i];
  const FastKeys& output = outputs[o];
  if (input.engine == FastKeys::kNoKey || output.engine == FastKeys::kNoKey) return false;
  if (replacement_fst_func_) {
    if (output.replaced) return false;
  } else {
    // An arc with input label 5 is matched by its input, one with input label 0 by its output. A
    // match emits the key as output with an epsilon input.
    const int32_t key = arc.ilabel != 0 ? input.mapped : output.mapped;
    if (key != FastKeys::kNoKey) {
      arcs.emplace_back(0, key, arc.weight, idOf(0, arc.nextstate, kNoStateId));
      return true;
    }
  }
  // A token FST would be asked first.
  if (token_fst_func_ && arc.ilabel != 0) return false;
  arcs.emplace_back(input.engine, output.engine, arc.weight, idOf(0, arc.nextstate, kNoStateId));
  return true;
}

// A label resolved with the FST, unless the engine's key was missing then;
// else resolved here, once.
const RavixReconcileFstImpl::InputNames& RavixReconcileFstImpl::inputNames(int label) {
  if (const InputNames* shared = resolved_labels_->inputs.find(label)) {
    if (shared->engineKey != kNoSymbol) return *shared;
  }
  // Labels still lacking an engine key are kept in this FST's own table, because the resolved one
  // is shared with copies.
  InputNames& names = input_names_.at(label);
  resolveInput(label, names);
  return names;
}

const RavixReconcileFstImpl::OutputNames& RavixReconcileFstImpl::outputNames(int label) {
  if (const OutputNames* shared = resolved_labels_->outputs.find(label)) {
    if (shared->engineKey != kNoSymbol) return *shared;
  }
  OutputNames& names = output_names_.at(label);
  resolveOutput(label, names);
  return names;
}

void RavixReconcileFstImpl::expandSurface(StateId u, std::vector<Arc>& arcs) {
  // mapFast can succeed only if the surface has an input table, so whenever it adds an arc
  // needsSort is already true.
  bool needsSort = surface_fst_->Properties(kILabelSorted, false) == 0 || surface_fst_->InputSymbols() != nullptr;
  for (ArcIterator<Fst<Arc>> it(*surface_fst_, u); !it.Done(); it.Next()) {
    const Arc& arc = it.Value();
    if (mapFast(arc, arcs)) continue;
    const InputNames& input = inputNames(arc.ilabel);
    const OutputNames& output = outputNames(arc.olabel);
    int64_t key = kNoSymbol;
    if (replacement_fst_func_) {
      if (!output.reconciledText.empty()) {
        replaceLabel(arc, output.reconciledText, arcs);
        continue;
      }
    } else {
      key = arc.ilabel != 0 ? input.reconciledKey : output.epsilonKey;
    }
    if (mapArc(arc, key, input, output, arcs)) needsSort = true;
  }
  if (needsSort && !std::is_sorted(arcs.begin(), arcs.end(), inputLabelBefore)) sortByInputLabel(arcs);
}

// Puts the FST for the output text in place of the arc. The label's index is 0 before the first
// visit, -1 if the label may not be replaced, and otherwise k for slot k - 1, so replaceable_func_
// is asked once per label.
void RavixReconcileFstImpl::replaceLabel(const Arc& arc, const std::string& otext, std::vector<Arc>& arcs) {
  int& index = output_label_index_[arc.olabel];
  if (index == 0) {
    if (replaceable_func_ && !replaceable_func_(otext)) {
      index = -1;
    } else {
      spliced_fsts_.emplace_back();
      index = static_cast<int>(spliced_fsts_.size());
    }
  }
  const int idx = index;  // the map may rehash below
  if (idx == -1) {
    arcs.emplace_back(0, static_cast<int>(keyOf(output_symbols_source_.get(), otext)), arc.weight,
                      idOf(0, arc.nextstate, kNoStateId));
    return;
  }
  ConstStdFstHandle& slot = spliced_fsts_[static_cast<size_t>(idx - 1)];
  // A weighted arc becomes a single epsilon arc that carries the weight, and the FST need not be
  // fetched yet. The label goes into the tuple so that expandSubFst can find the text later.
  if (arc.weight != Weight::One()) {
    // Deferred: fetched when the state is expanded.
    const StateId start = slot ? slot->Start() : kNoStateId;
    arcs.emplace_back(0, 0, arc.weight, idOf(idx, start, arc.nextstate, false, arc.olabel));
    return;
  }
  if (!slot) slot = replacement_fst_func_(otext);
  const ConstStdFstHandle fst = slot;
  if (!fst || fst->Start() == kNoStateId) return;
  // The start's input-epsilon arcs move up to the surface state.
  const StateId start = fst->Start();
  // The surface arc's weight is One here, so the lifted arcs keep their own weights. With three
  // arcs at the start, one of them input-epsilon, that one is lifted, and an epsilon arc leads to
  // a second version of the start that skips it and offers the other two.
  const size_t epsilons = fst->NumInputEpsilons(start);
  size_t hoisted = 0;
  for (ArcIterator<Fst<Arc>> it(*fst, start); !it.Done() && hoisted < epsilons; it.Next()) {
    const Arc& sub = it.Value();
    if (sub.ilabel != 0) continue;
    arcs.emplace_back(0, sub.olabel, sub.weight, idOf(idx, sub.nextstate, arc.nextstate));
    ++hoisted;
  }
  // A start with nothing but input-epsilon arcs and no final weight needs no second version.
  if (fst->NumArcs(start) > epsilons || fst->Final(start) != Weight::Zero()) {
    arcs.emplace_back(0, 0, Weight::One(), idOf(idx, start, arc.nextstate, true));
  }
}

// Emits the mapped key if there is one, then an arc with the engine's keys if no token FST claims
// the input, and otherwise splices an FST. Returns true if it went on to splice, which asks
// expandSurface to sort.
bool RavixReconcileFstImpl::mapArc(const Arc& arc, int64_t key, const InputNames& input, const OutputNames& output,
                                   std::vector<Arc>& arcs) {
  if (key != kNoSymbol) {
    arcs.emplace_back(0, static_cast<int>(key), arc.weight, idOf(0, arc.nextstate, kNoStateId));
    return false;
  }
  ConstStdFstHandle sub;
  if (token_fst_func_ && arc.ilabel != 0) sub = token_fst_func_(input.text);
  if (!sub) {
    const int64_t i2 = input.engineKey;
    const int64_t o2 = output.engineKey;
    if (i2 != kNoSymbol && o2 != kNoSymbol) {
      arcs.emplace_back(static_cast<int>(i2), static_cast<int>(o2), arc.weight, idOf(0, arc.nextstate, kNoStateId));
      return false;
    }
  }
  // Slots are remembered by input label alone, so the first splice for a label serves later arcs
  // too. A null FST is stored as well, which saves asking token_pair_fst_func_ again.
  int& index = input_label_index_[arc.ilabel];
  if (index != 0) {
    sub = spliced_fsts_[static_cast<size_t>(index - 1)];
  } else {
    if (!sub && token_pair_fst_func_) sub = token_pair_fst_func_(input.text, output.surfaceText);
    spliced_fsts_.push_back(sub);
    index = static_cast<int>(spliced_fsts_.size());
  }
  const int idx = index;
  if (!sub || sub->Start() == kNoStateId) return false;
  // The start's arcs are placed in the surface state itself, with the arc's weight as prefix, so
  // no extra epsilon arc is needed to enter the FST.
  addSubFstArcs(idx, sub->Start(), arc.nextstate, arc.weight, false, arcs);
  return true;
}

// Finds the surface label behind a slot through index_label_, the reverse of the two label
// indices. A miss rebuilds the map, since expansion may have added slots after it was last filled.
std::string RavixReconcileFstImpl::describedLabelText(int index, const SymbolTable* symbols) {
  auto found = index_label_.find(index);
  if (found == index_label_.end()) {
    index_label_.clear();
    for (const auto& entry : output_label_index_) {
      // An index of -1 marks a label that is not replaced and so has no slot.
      if (entry.second != -1) index_label_[entry.second] = entry.first;
    }
    for (const auto& entry : input_label_index_) index_label_[entry.second] = entry.first;
    found = index_label_.find(index);
    if (found == index_label_.end()) return unknownIdText();
  }
  const int label = found->second;
  const SymbolTable* reconciled = reconciled_symbols_.get();
  for (const SymbolTable* table : {surface_fst_->OutputSymbols(), reconciled, symbols}) {
    const std::string text = textOf(table, label);
    if (!text.empty()) return text;
  }
  return namelessLabelText();
}

// Surface states add nothing. A spliced state adds the text of its label and, beneath it, what the
// spliced FST says of its own state; ids out of range add an error text instead.
void RavixReconcileFstImpl::DescribeState(StateId s, const SymbolTable* symbols, StateDescription* description) {
  if (s == kNoStateId) return;
  if (s < 0 || s >= state_table_.Size()) {
    description->AddChild(ErrorMessageSDAT::instance(), badStateText());
    return;
  }
  const Tuple tuple = state_table_.FindEntry(s);
  if (tuple.fst_id == 0) return;
  if (tuple.fst_id < 0 || static_cast<size_t>(tuple.fst_id) > spliced_fsts_.size()) {
    description->AddChild(ErrorMessageSDAT::instance(), unknownSubFstText());
    return;
  }
  StateDescription& child =
      description->AddChild(RavixReconcileFstReplacementSDAT::instance(), describedLabelText(tuple.fst_id, symbols));
  // A deferred replacement has a label to name but no state to describe yet.
  if (tuple.state == kNoStateId) return;
  const ConstStdFstHandle& fst = spliced_fsts_[static_cast<size_t>(tuple.fst_id - 1)];
  if (!fst) {
    child.AddChild(ErrorMessageSDAT::instance(), missingSubFstText());
    return;
  }
  fst::DescribeState(*fst, tuple.state, symbols, &child);
}

}  // namespace internal

RavixReconcileFst::RavixReconcileFst(const Fst<StdArc>& surface, std::shared_ptr<const SymbolTable> inputSymbols,
                                     std::shared_ptr<const SymbolTable> outputSymbols,
                                     const SymbolTable* fallbackSymbols, const SymbolTable* supplementalSymbols,
                                     const RavixReconcileFstOptions& options)
    : ImplToFst<Impl>(std::make_shared<Impl>(surface, std::move(inputSymbols), std::move(outputSymbols),
                                             fallbackSymbols, supplementalSymbols, options)) {}

// With safe set, ImplToFst makes a separate implementation through the copying constructor above,
// so the two FSTs do not share a cache.
RavixReconcileFst::RavixReconcileFst(const RavixReconcileFst& fst, bool safe) : ImplToFst<Impl>(fst, safe) {}

RavixReconcileFst* RavixReconcileFst::Copy(bool safe) const { return new RavixReconcileFst(*this, safe); }

void RavixReconcileFst::InitStateIterator(StateIteratorData<Arc>* data) const {
  // The number of states is not known before expansion, so this iterator finds them by expanding
  // states as it goes.
  data->base = new CacheStateIterator<RavixReconcileFst>(*this, GetMutableImpl());
}

void RavixReconcileFst::InitArcIterator(StateId s, ArcIteratorData<Arc>* data) const {
  GetMutableImpl()->InitArcIterator(s, data);
}

void RavixReconcileFst::DescribeState(int s, const SymbolTable* symbols, StateDescription* description) const {
  // Describing may rebuild index_label_, hence the mutable implementation in a const method.
  GetMutableImpl()->DescribeState(s, symbols, description);
}

}  // namespace fst
