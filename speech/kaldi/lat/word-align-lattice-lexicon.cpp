// The aligner expands the lattice into states (lattice state, pending
// computation), where the computation holds what has been read since the
// last output arc: transition ids, lattice words and completed phones.
// Wherever the pending words and phones form a lexicon entry, one branch
// puts out an arc for it and another keeps reading (the entry may be the
// start of a longer one); branches whose pending phones start no entry
// die. A word label may come before the phones of the entry still under
// way (lattices do not keep labels and transition ids in step): one branch
// takes it into that entry, another puts it off until the entry has gone
// out. Steps that put out nothing become epsilon arcs that are removed at
// the end, together with the dead branches.
#include "kaldi/lat/word-align-lattice-lexicon.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kaldi/base/kaldi-error.h"
#include "kaldi/lat/lattice-functions.h"

namespace kaldi {
namespace {

using StateId = CompactLatticeArc::StateId;

struct Computation {
  std::vector<int32_t> ids;
  std::vector<int32_t> words;
  std::vector<int32_t> phones;
  int32_t open_phone = 0;  // a phone whose final transition has not come yet
  int32_t loop_state = 0;  // with reorder: the transition state whose trailing self-loops may still come
  // Words read while an entry was under way, taken as the next entries':
  // each is added once the entry before it has gone out.
  std::vector<int32_t> deferred;
  // An entry was just put out by a sibling branch; ending here would put
  // out the same path twice.
  bool declined = false;

  bool Empty() const { return ids.empty() && NoPhonesOrWords(); }
  bool OnlyBlanks() const { return !ids.empty() && NoPhonesOrWords(); }
  bool NoPhonesOrWords() const {
    return words.empty() && phones.empty() && open_phone == 0 && loop_state == 0 && deferred.empty();
  }
  // (state, then every field) as one key.
  std::vector<int32_t> Key(StateId s) const {
    std::vector<int32_t> key = {static_cast<int32_t>(s), open_phone, loop_state, declined ? 1 : 0,
                                static_cast<int32_t>(deferred.size()), static_cast<int32_t>(words.size()),
                                static_cast<int32_t>(phones.size())};
    key.insert(key.end(), deferred.begin(), deferred.end());
    key.insert(key.end(), words.begin(), words.end());
    key.insert(key.end(), phones.begin(), phones.end());
    key.insert(key.end(), ids.begin(), ids.end());
    return key;
  }
};

struct Emitted {
  int32_t label;
  std::vector<int32_t> ids;
};

struct Branch {
  std::vector<Emitted> out;
  Computation comp;
};

using Branches = std::vector<Branch>;

// While building, every emitted arc gets a label of its own (its index in
// the aligner's label table, from 1) so that label 0 marks the steps that
// put out nothing and removing those never merges two emitted arcs.
constexpr int32_t kNothing = 0;

class LexiconAligner {
 public:
  LexiconAligner(const CompactLattice &lat, const TransitionModel &tmodel, const WordAlignLatticeLexiconInfo &lexicon,
                 const WordAlignLatticeLexiconOpts &opts, int32_t skip_phone)
      : lat_(lat), tmodel_(tmodel), lexicon_(lexicon), opts_(opts), skip_phone_(skip_phone) {
    max_states_ = std::numeric_limits<StateId>::max();
    if (opts.max_states > 0) max_states_ = opts.max_states;
    if (opts.max_expand > 0) {
      const double limit = static_cast<double>(opts.max_expand) * lat.NumStates();
      if (limit < max_states_) max_states_ = static_cast<StateId>(std::max(1.0, limit));
    }
  }

  // False when the size limit was reached.
  bool Align(CompactLattice *out);
  // The output word of each building label.
  const std::vector<int32_t> &Labels() const { return labels_; }

 private:
  StateId StateFor(StateId s, const Computation &comp);
  void ExpandState(StateId s, const Computation &comp, StateId out_state);
  void AddChain(StateId from, const CompactLatticeWeight &weight, const std::vector<Emitted> &emitted, StateId to);

  Branches ProcessArc(const Computation &comp, int32_t word, const std::vector<int32_t> &ids) const;
  Branches Finish(const Computation &comp, const std::vector<int32_t> &ids) const;
  void Consume(Branch b, int32_t id, Branches *out) const;
  void ConsumeOpen(Branch b, int32_t id, Branches *out) const;
  void CloseLoop(Branch b, int32_t next_id, Branches *out) const;
  void CompletePhone(Branch b, Branches *out) const;
  void AddWord(Branch b, int32_t word, Branches *out, bool from_queue = false) const;
  void OfferEmission(Branch b, Branches *out) const;
  void FinishBranch(Branch b, Branches *out) const;
  void FlushBlanks(Branch *b) const;
  bool Viable(const Computation &comp) const;
  std::vector<int32_t> EntryKey(const Computation &comp) const;

  const CompactLattice &lat_;
  const TransitionModel &tmodel_;
  const WordAlignLatticeLexiconInfo &lexicon_;
  const WordAlignLatticeLexiconOpts &opts_;
  const int32_t skip_phone_;
  StateId max_states_;

  CompactLattice *out_ = nullptr;
  StateId final_state_ = fst::kNoStateId;
  std::map<std::vector<int32_t>, StateId> states_;
  std::deque<std::pair<StateId, Computation>> queue_;
  std::vector<int32_t> labels_ = {kNothing};
};

bool LexiconAligner::Align(CompactLattice *out) {
  out_ = out;
  final_state_ = out->AddState();
  out->SetFinal(final_state_, CompactLatticeWeight::One());
  const StateId start = StateFor(lat_.Start(), Computation());
  out->SetStart(start);
  while (!queue_.empty()) {
    if (out->NumStates() > max_states_) return false;
    const auto item = queue_.front();
    queue_.pop_front();
    ExpandState(item.first, item.second, states_.at(item.second.Key(item.first)));
  }
  return out->NumStates() <= max_states_;
}

StateId LexiconAligner::StateFor(StateId s, const Computation &comp) {
  const auto found = states_.emplace(comp.Key(s), fst::kNoStateId);
  if (found.second) {
    found.first->second = out_->AddState();
    queue_.emplace_back(s, comp);
  }
  return found.first->second;
}

void LexiconAligner::ExpandState(StateId s, const Computation &comp, StateId out_state) {
  const CompactLatticeWeight final_weight = lat_.Final(s);
  if (final_weight != CompactLatticeWeight::Zero()) {
    for (const Branch &b : Finish(comp, final_weight.String())) {
      const CompactLatticeWeight weight(final_weight.Weight(), std::vector<int32_t>());
      if (b.out.empty()) {
        out_->SetFinal(out_state, fst::Plus(out_->Final(out_state), weight));
      } else {
        AddChain(out_state, weight, b.out, final_state_);
      }
    }
  }
  for (fst::ArcIterator<CompactLattice> aiter(lat_, s); !aiter.Done(); aiter.Next()) {
    const CompactLatticeArc &arc = aiter.Value();
    const CompactLatticeWeight weight(arc.weight.Weight(), std::vector<int32_t>());
    for (const Branch &b : ProcessArc(comp, arc.ilabel, arc.weight.String())) {
      const StateId next = StateFor(arc.nextstate, b.comp);
      AddChain(out_state, weight, b.out, next);
    }
  }
}

// One arc per emitted entry (the weight on the first), or one arc that puts
// out nothing.
void LexiconAligner::AddChain(StateId from, const CompactLatticeWeight &weight, const std::vector<Emitted> &emitted,
                              StateId to) {
  if (emitted.empty()) {
    out_->AddArc(from, CompactLatticeArc(kNothing, kNothing, weight, to));
    return;
  }
  StateId cur = from;
  for (size_t i = 0; i < emitted.size(); ++i) {
    const StateId next = i + 1 == emitted.size() ? to : out_->AddState();
    const LatticeWeight w = i == 0 ? weight.Weight() : LatticeWeight::One();
    const int32_t label = static_cast<int32_t>(labels_.size());
    labels_.push_back(emitted[i].label);
    out_->AddArc(cur, CompactLatticeArc(label, label, CompactLatticeWeight(w, emitted[i].ids), next));
    cur = next;
  }
}

Branches LexiconAligner::ProcessArc(const Computation &comp, int32_t word, const std::vector<int32_t> &ids) const {
  Branches branches = {Branch{{}, comp}};
  if (!ids.empty()) {
    // A pending phone closes, and a blank run ends, before this arc's word.
    Branches closed;
    for (Branch &b : branches) CloseLoop(std::move(b), ids[0], &closed);
    branches.swap(closed);
  }
  if (word != 0) {
    Branches worded;
    for (Branch &b : branches) AddWord(std::move(b), word, &worded);
    branches.swap(worded);
  }
  for (int32_t id : ids) {
    Branches next;
    for (Branch &b : branches) Consume(std::move(b), id, &next);
    branches.swap(next);
  }
  return branches;
}

// The end of the lattice: everything pending must go out.
Branches LexiconAligner::Finish(const Computation &comp, const std::vector<int32_t> &ids) const {
  Branches branches;
  for (Branch &b : ProcessArc(comp, 0, ids)) {
    if (b.comp.loop_state == 0) {
      branches.push_back(std::move(b));
    } else {
      CompletePhone(std::move(b), &branches);
    }
  }
  Branches done;
  for (Branch &b : branches) FinishBranch(std::move(b), &done);
  return done;
}

void LexiconAligner::FinishBranch(Branch b, Branches *out) const {
  Computation &c = b.comp;
  if (c.Empty()) {
    out->push_back(std::move(b));
    return;
  }
  if (c.declined) return;
  int32_t output = 0;
  if (c.open_phone == 0 && (!c.words.empty() || !c.phones.empty()) &&
      lexicon_.LookupWordAndPhones(EntryKey(c), &output)) {
    b.out.push_back({output, c.ids});
    const std::vector<int32_t> deferred = c.deferred;
    c = Computation();
    if (!deferred.empty()) {
      c.words.push_back(deferred[0]);
      c.deferred.assign(deferred.begin() + 1, deferred.end());
    }
    return FinishBranch(std::move(b), out);
  }
  if (c.OnlyBlanks()) {
    b.out.push_back({0, c.ids});
  } else if (opts_.allow_partial_word && c.deferred.empty() && (!c.phones.empty() || c.open_phone != 0) &&
             Viable(c)) {
    b.out.push_back({opts_.partial_word_label, c.ids});
  } else {
    return;
  }
  out->push_back(std::move(b));
}

void LexiconAligner::Consume(Branch b, int32_t id, Branches *out) const {
  if (b.comp.loop_state == 0) return ConsumeOpen(std::move(b), id, out);
  Branches closed;
  CloseLoop(std::move(b), id, &closed);
  for (Branch &c : closed) {
    if (c.comp.loop_state != 0) {
      // `id` is one of the trailing self-loops.
      c.comp.ids.push_back(id);
      out->push_back(std::move(c));
    } else {
      ConsumeOpen(std::move(c), id, out);
    }
  }
}

// With reorder, the phone before `next_id` is complete unless `next_id` is
// one of its trailing self-loops; at its completion an entry may go out.
// Also ends a blank run before a phone.
void LexiconAligner::CloseLoop(Branch b, int32_t next_id, Branches *out) const {
  Computation &c = b.comp;
  if (c.loop_state != 0) {
    if (tmodel_.IsSelfLoop(next_id) && tmodel_.TransitionIdToTransitionState(next_id) == c.loop_state) {
      out->push_back(std::move(b));
      return;
    }
    Branches completed;
    CompletePhone(std::move(b), &completed);
    for (Branch &o : completed) {
      if (tmodel_.TransitionIdToPhone(next_id) != skip_phone_) FlushBlanks(&o);
      out->push_back(std::move(o));
    }
    return;
  }
  if (tmodel_.TransitionIdToPhone(next_id) != skip_phone_) FlushBlanks(&b);
  out->push_back(std::move(b));
}

// No more trailing self-loops: an entry may go out.
void LexiconAligner::CompletePhone(Branch b, Branches *out) const {
  b.comp.loop_state = 0;
  OfferEmission(std::move(b), out);
}

void LexiconAligner::FlushBlanks(Branch *b) const {
  if (!opts_.has_blank_phone || !b->comp.OnlyBlanks()) return;
  b->out.push_back({0, b->comp.ids});
  b->comp.ids.clear();
  b->comp.declined = false;
}

void LexiconAligner::ConsumeOpen(Branch b, int32_t id, Branches *out) const {
  Computation &c = b.comp;
  const int32_t phone = tmodel_.TransitionIdToPhone(id);
  if (phone == skip_phone_) {
    c.ids.push_back(id);
    out->push_back(std::move(b));
    return;
  }
  FlushBlanks(&b);
  if (c.open_phone == 0) {
    c.open_phone = phone;
    c.declined = false;
    if (!Viable(c)) return;
  } else if (c.open_phone != phone) {
    return;  // another phone starts before this one ended: no alignment
  }
  c.ids.push_back(id);
  if (!tmodel_.IsFinal(id)) {
    out->push_back(std::move(b));
    return;
  }
  c.phones.push_back(phone);
  c.open_phone = 0;
  if (opts_.reorder) {
    c.loop_state = tmodel_.TransitionIdToTransitionState(id);
    out->push_back(std::move(b));
    return;
  }
  OfferEmission(std::move(b), out);
}

// A word read while an entry is under way belongs either to that entry or
// to the next one; a word read with nothing under way may still come before
// the phones of an entry without it (e.g. silence). The choices are tried.
// `from_queue`: the word is the first of the deferred ones, the others
// already back in c.deferred.
void LexiconAligner::AddWord(Branch b, int32_t word, Branches *out, bool from_queue) const {
  Computation &c = b.comp;
  if (!from_queue && !c.deferred.empty()) {  // after the words already put off
    c.deferred.push_back(word);
    out->push_back(std::move(b));
    return;
  }
  const bool under_way = !c.words.empty() || !c.phones.empty() || c.open_phone != 0 || c.loop_state != 0;
  int32_t min_phones = 0, max_phones = 0;
  // A word that may have no phones is never put off past an entry it could
  // equally precede: that would align it twice.
  const bool has_phones = lexicon_.NumPhonesRange(word, &min_phones, &max_phones) && min_phones > 0;
  if (under_way || has_phones) {
    Branch deferred = b;
    deferred.comp.deferred.insert(deferred.comp.deferred.begin(), word);
    out->push_back(std::move(deferred));
  }
  if (!c.words.empty()) return;
  c.words.push_back(word);
  c.declined = false;
  if (!Viable(c)) return;
  if (c.open_phone != 0 || c.loop_state != 0) {
    out->push_back(std::move(b));
    return;
  }
  OfferEmission(std::move(b), out);
}

// Pending words and completed phones that form an entry: one branch puts it
// out (and takes in a deferred word), the other keeps reading.
void LexiconAligner::OfferEmission(Branch b, Branches *out) const {
  const Computation &c = b.comp;
  int32_t output = 0;
  if (c.open_phone != 0 || c.loop_state != 0 || (c.phones.empty() && c.words.empty()) ||
      !lexicon_.LookupWordAndPhones(EntryKey(c), &output)) {
    out->push_back(std::move(b));
    return;
  }
  Branch emitted;
  emitted.out = b.out;
  emitted.out.push_back({output, c.ids});
  const std::vector<int32_t> deferred = c.deferred;
  b.comp.declined = true;
  out->push_back(std::move(b));
  if (deferred.empty()) {
    out->push_back(std::move(emitted));
    return;
  }
  emitted.comp.deferred.assign(deferred.begin() + 1, deferred.end());
  AddWord(std::move(emitted), deferred[0], out, true);
}

std::vector<int32_t> LexiconAligner::EntryKey(const Computation &comp) const {
  std::vector<int32_t> key(1, comp.words.empty() ? 0 : comp.words[0]);
  key.insert(key.end(), comp.phones.begin(), comp.phones.end());
  return key;
}

// The pending phones (with the open one) start an entry of the pending word,
// or of any word while none has come.
bool LexiconAligner::Viable(const Computation &comp) const {
  std::vector<int32_t> partial(1, comp.words.empty() ? WordAlignLatticeLexiconInfo::kAnyWord : comp.words[0]);
  partial.insert(partial.end(), comp.phones.begin(), comp.phones.end());
  if (comp.open_phone != 0) partial.push_back(comp.open_phone);
  int32_t min_phones = 0, max_phones = 0;
  if (!comp.words.empty()) {
    if (!lexicon_.NumPhonesRange(comp.words[0], &min_phones, &max_phones)) return false;
    if (static_cast<int32_t>(partial.size()) - 1 > max_phones) return false;
  }
  return lexicon_.IsViablePartialEntry(partial);
}

// Removes the steps that put out nothing and the dead branches, and puts
// the output words on the arcs.
void Finalize(const std::vector<int32_t> &labels, CompactLattice *out) {
  fst::RmEpsilon(out);
  for (StateId s = 0; s < out->NumStates(); ++s) {
    for (fst::MutableArcIterator<CompactLattice> aiter(out, s); !aiter.Done(); aiter.Next()) {
      CompactLatticeArc arc = aiter.Value();
      arc.ilabel = arc.olabel = labels[arc.ilabel];
      aiter.SetValue(arc);
    }
  }
  fst::TopSort(out);
}

bool HasTwoArcsOfOneWord(const CompactLattice &lat) {
  for (StateId s = 0; s < lat.NumStates(); ++s) {
    std::vector<int32_t> labels;
    for (fst::ArcIterator<CompactLattice> aiter(lat, s); !aiter.Done(); aiter.Next())
      labels.push_back(aiter.Value().ilabel);
    std::sort(labels.begin(), labels.end());
    if (std::adjacent_find(labels.begin(), labels.end()) != labels.end()) return true;
  }
  return false;
}

// The words of a linear lattice by equivalence class, without labels that
// stand for no word.
std::vector<int32_t> PathWords(const CompactLattice &path, const WordAlignLatticeLexiconInfo &lexicon,
                               int32_t partial_word_label) {
  std::vector<int32_t> words;
  for (StateId s = path.Start(); s != fst::kNoStateId;) {
    fst::ArcIterator<CompactLattice> aiter(path, s);
    if (aiter.Done()) break;
    const int32_t word = aiter.Value().ilabel;
    if (word != 0 && word != partial_word_label) words.push_back(lexicon.EquivalenceClassOf(word));
    s = aiter.Value().nextstate;
  }
  return words;
}

CompactLatticeWeight PathWeight(const CompactLattice &path) {
  CompactLatticeWeight total = CompactLatticeWeight::One();
  for (StateId s = path.Start(); s != fst::kNoStateId;) {
    fst::ArcIterator<CompactLattice> aiter(path, s);
    if (aiter.Done()) return fst::Times(total, path.Final(s));
    total = fst::Times(total, aiter.Value().weight);
    s = aiter.Value().nextstate;
  }
  return total;
}

// The best paths of input and output agree in cost, transition ids and
// words.
bool EquivalentBestPaths(const CompactLattice &in, const CompactLattice &out,
                         const WordAlignLatticeLexiconInfo &lexicon, int32_t partial_word_label) {
  CompactLattice in_best, out_best;
  CompactLatticeShortestPath(in, &in_best);
  CompactLatticeShortestPath(out, &out_best);
  const CompactLatticeWeight in_weight = PathWeight(in_best), out_weight = PathWeight(out_best);
  return fst::ApproxEqual(in_weight.Weight(), out_weight.Weight()) && in_weight.String() == out_weight.String() &&
         PathWords(in_best, lexicon, 0) == PathWords(out_best, lexicon, partial_word_label);
}

}  // namespace

bool WordAlignLatticeLexicon(const CompactLattice &lat, const TransitionModel &tmodel,
                             const WordAlignLatticeLexiconInfo &lexicon_info, const WordAlignLatticeLexiconOpts &opts,
                             bool check_determinism, CompactLattice *lat_out, int32_t skip_phone) {
  lat_out->DeleteStates();
  if (lat.Start() == fst::kNoStateId) return false;
  if (lat.Properties(fst::kAcyclic, true) != fst::kAcyclic) {
    KALDI_WARN << "WordAlignLatticeLexicon: the lattice has cycles; not aligning it.";
    return false;
  }
  if (check_determinism && HasTwoArcsOfOneWord(lat))
    KALDI_WARN << "WordAlignLatticeLexicon: the lattice is not input-deterministic (a state has two arcs of one "
                  "word); aligning it anyway.";
  LexiconAligner aligner(lat, tmodel, lexicon_info, opts, skip_phone);
  if (!aligner.Align(lat_out)) {
    KALDI_WARN << "WordAlignLatticeLexicon: the aligned lattice reached its size limit of "
               << (opts.max_states > 0 ? std::to_string(opts.max_states) + " states" : "the expansion factor")
               << "; giving up.";
    lat_out->DeleteStates();
    return false;
  }
  Finalize(aligner.Labels(), lat_out);
  if (lat_out->Start() == fst::kNoStateId) return false;
  if (opts.test && !EquivalentBestPaths(lat, *lat_out, lexicon_info, opts.partial_word_label)) {
    KALDI_WARN << "WordAlignLatticeLexicon: the aligned lattice is not equivalent to its input.";
    return false;
  }
  return true;
}

}  // namespace kaldi
