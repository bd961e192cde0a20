/*
 * Numbers the transitions of an acoustic model and keeps a log-probability for each. A transition
 * state is the 1-based position of a tuple in the sorted tuples_, and each state owns a
 * consecutive run of transition ids, also starting at 1. ComputeDerived() builds state2id_ and
 * id2state_ from the tuples and the topology; the query methods go from id to state to tuple, and
 * from there into the topology. The tuple order thus fixes the meaning of the ids and of the
 * positions in log_probs_.
 */
#include "kaldi/hmm/transition-model.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kaldi/base/io-funcs.h"
#include "kaldi/base/kaldi-error.h"

namespace kaldi {
namespace {
// Beyond any real model; a larger tuple count in a file is a lie.
constexpr int32_t kMaxTuples = 1 << 22;
}  // namespace

TransitionModel::TransitionModel(const HmmTopology &topo, std::vector<Tuple> tuples)
    : topo_(topo), tuples_(std::move(tuples)) {
  // Must precede ComputeDerived(), since ids are handed out in tuple order and
  // TupleToTransitionState() searches by bisection.
  std::sort(tuples_.begin(), tuples_.end());
  ComputeDerived();
  // Indexed directly by transition id, so there is one extra element for the unused id 0.
  log_probs_.Resize(NumTransitionIds() + 1);
  for (int32_t tid = 1; tid <= NumTransitionIds(); ++tid) {
    const Tuple &tuple = TupleOf(tid);
    const auto &transition =
        topo_.TopologyForPhone(tuple.phone)[tuple.hmm_state].transitions[TransitionIdToTransitionIndex(tid)];
    log_probs_(tid) = std::log(transition.second);
  }
  Check();
}

// With two tuples having 2 and 3 transitions, state2id_ becomes 0, 1, 3, 6 and id2state_ becomes
// 0, 1, 1, 2, 2, 2, giving ids 1 to 5. Slot 0 is a filler in both.
void TransitionModel::ComputeDerived() {
  state2id_.assign(tuples_.size() + 2, 0);
  int32_t cur = 1;
  num_pdfs_ = 0;
  for (size_t s = 1; s <= tuples_.size(); ++s) {
    const Tuple &tuple = tuples_[s - 1];
    const HmmTopology::TopologyEntry &entry = topo_.TopologyForPhone(tuple.phone);
    // Adding one also shuts out the last state, which has no transitions: an entry of 4 states
    // admits 0 to 2.
    if (tuple.hmm_state < 0 || static_cast<size_t>(tuple.hmm_state) + 1 >= entry.size())
      KALDI_ERR << "TransitionModel: HMM state " << tuple.hmm_state << " of phone " << tuple.phone
                << " is not an emitting state of its topology.";
    if (tuple.pdf < 0) KALDI_ERR << "TransitionModel: negative pdf " << tuple.pdf;
    // One more than the largest pdf, so pdf numbers that no tuple uses are included.
    num_pdfs_ = std::max(num_pdfs_, tuple.pdf + 1);
    state2id_[s] = cur;
    cur += static_cast<int32_t>(entry[tuple.hmm_state].transitions.size());
  }
  // End marker one past the last id; it lets the last state's run be bounded by state2id_[s + 1]
  // like the others.
  state2id_[tuples_.size() + 1] = cur;
  id2state_.assign(cur, 0);
  for (size_t s = 1; s <= tuples_.size(); ++s)
    for (int32_t tid = state2id_[s]; tid < state2id_[s + 1]; ++tid) id2state_[tid] = static_cast<int32_t>(s);
}

// Needs ComputeDerived() to have run, because the number of transition ids comes from the derived
// tables.
void TransitionModel::Check() const {
  for (size_t i = 1; i < tuples_.size(); ++i)
    if (!(tuples_[i - 1] < tuples_[i])) KALDI_ERR << "TransitionModel: tuples not sorted and unique.";
  // Comes before the loop below, which reads log_probs_ up to the last id.
  if (log_probs_.Dim() != NumTransitionIds() + 1)
    KALDI_ERR << "TransitionModel: " << log_probs_.Dim() << " log-probabilities for "
              << NumTransitionIds() << " transition ids.";
  // The negated comparison also refuses NaN.
  for (int32_t tid = 1; tid <= NumTransitionIds(); ++tid)
    if (!(log_probs_(tid) <= 0)) KALDI_ERR << "TransitionModel: bad log-probability " << log_probs_(tid);
}

const TransitionModel::Tuple &TransitionModel::TupleOf(int32_t trans_id) const {
  return tuples_[TransitionIdToTransitionState(trans_id) - 1];
}

// The last listed phone, not the length of the list: phones 1, 2 and 5 give 5.
int32_t TransitionModel::NumPhones() const {
  return GetPhones().empty() ? 0 : GetPhones().back();
}

int32_t TransitionModel::TransitionIdToTransitionState(int32_t trans_id) const {
  if (trans_id < 1 || trans_id >= static_cast<int32_t>(id2state_.size()))
    KALDI_ERR << "Transition id " << trans_id << " out of range [1, " << NumTransitionIds() << "]";
  return id2state_[trans_id];
}

// Offset of the id within its state's run. With state2id_ 0, 1, 3, 6, id 4 belongs to state 2 and
// has index 4 - 3 = 1. The nested call rejects ids out of range.
int32_t TransitionModel::TransitionIdToTransitionIndex(int32_t trans_id) const {
  return trans_id - state2id_[TransitionIdToTransitionState(trans_id)];
}

int32_t TransitionModel::TransitionIdToPhone(int32_t trans_id) const { return TupleOf(trans_id).phone; }
int32_t TransitionModel::TransitionIdToPdf(int32_t trans_id) const { return TupleOf(trans_id).pdf; }
int32_t TransitionModel::TransitionIdToHmmState(int32_t trans_id) const { return TupleOf(trans_id).hmm_state; }

bool TransitionModel::IsSelfLoop(int32_t trans_id) const {
  const Tuple &tuple = TupleOf(trans_id);
  const auto &entry = topo_.TopologyForPhone(tuple.phone);
  return entry[tuple.hmm_state].transitions[TransitionIdToTransitionIndex(trans_id)].first == tuple.hmm_state;
}

// True when the transition leads into the last state of the phone's entry, such as destination 3
// of 4 states.
bool TransitionModel::IsFinal(int32_t trans_id) const {
  const Tuple &tuple = TupleOf(trans_id);
  const auto &entry = topo_.TopologyForPhone(tuple.phone);
  const int32_t dest = entry[tuple.hmm_state].transitions[TransitionIdToTransitionIndex(trans_id)].first;
  return static_cast<size_t>(dest) + 1 == entry.size();
}

int32_t TransitionModel::TupleToTransitionState(int32_t phone, int32_t hmm_state, int32_t pdf) const {
  const Tuple key{phone, hmm_state, pdf};
  auto it = std::lower_bound(tuples_.begin(), tuples_.end(), key);
  // lower_bound yields the first tuple not less than the key, which may be a different one, hence
  // the equality test. An unknown tuple gives -1 rather than an error.
  if (it == tuples_.end() || !(*it == key)) return -1;
  return static_cast<int32_t>(it - tuples_.begin()) + 1;
}

// Inverse of the id-to-state and id-to-index lookups. The state is validated first because it
// indexes state2id_ at both trans_state and trans_state + 1.
int32_t TransitionModel::PairToTransitionId(int32_t trans_state, int32_t trans_index) const {
  if (trans_state < 1 || trans_state > NumTransitionStates())
    KALDI_ERR << "Transition state " << trans_state << " out of range.";
  const int32_t tid = state2id_[trans_state] + trans_index;
  if (trans_index < 0 || tid >= state2id_[trans_state + 1])
    KALDI_ERR << "Transition index " << trans_index << " out of range for transition state " << trans_state;
  return tid;
}

float TransitionModel::GetTransitionLogProb(int32_t trans_id) const {
  // Called for its range check alone; id 0 would otherwise read the filler element.
  TransitionIdToTransitionState(trans_id);
  return log_probs_(trans_id);
}

// The id tables are left out, since Read() can recompute them; the log-probabilities are stored
// and not derived from the topology again.
void TransitionModel::Write(std::ostream &os, bool binary) const {
  WriteToken(os, binary, "<TransitionModel>");
  if (!binary) os << "\n";
  topo_.Write(os, binary);
  WriteToken(os, binary, "<Triples>");
  WriteBasicType<int32_t>(os, binary, static_cast<int32_t>(tuples_.size()));
  if (!binary) os << "\n";
  for (const Tuple &tuple : tuples_) {
    WriteBasicType<int32_t>(os, binary, tuple.phone);
    WriteBasicType<int32_t>(os, binary, tuple.hmm_state);
    WriteBasicType<int32_t>(os, binary, tuple.pdf);
    if (!binary) os << "\n";
  }
  WriteToken(os, binary, "</Triples>");
  if (!binary) os << "\n";
  WriteToken(os, binary, "<LogProbs>");
  if (!binary) os << "\n";
  log_probs_.Write(os, binary);
  WriteToken(os, binary, "</LogProbs>");
  if (!binary) os << "\n";
  WriteToken(os, binary, "</TransitionModel>");
  if (!binary) os << "\n";
}

void TransitionModel::Read(std::istream &is, bool binary) {
  // Loaded separately so that a failure partway leaves this model untouched.
  TransitionModel read;
  ExpectToken(is, binary, "<TransitionModel>");
  read.topo_.Read(is, binary);
  ExpectToken(is, binary, "<Triples>");
  int32_t count = 0;
  ReadBasicType(is, binary, &count);
  if (count < 0 || count > kMaxTuples) KALDI_ERR << "TransitionModel::Read, bad tuple count " << count;
  read.tuples_.resize(count);
  for (Tuple &tuple : read.tuples_) {
    ReadBasicType(is, binary, &tuple.phone);
    ReadBasicType(is, binary, &tuple.hmm_state);
    ReadBasicType(is, binary, &tuple.pdf);
  }
  ExpectToken(is, binary, "</Triples>");
  ExpectToken(is, binary, "<LogProbs>");
  read.log_probs_.Read(is, binary);
  ExpectToken(is, binary, "</LogProbs>");
  ExpectToken(is, binary, "</TransitionModel>");
  // Rebuilds the id tables that Check() depends on. The tuples are not sorted here: the stored
  // log-probabilities follow the file's tuple order, so an unsorted file is refused by Check()
  // instead.
  read.ComputeDerived();
  read.Check();
  *this = std::move(read);
}

}  // namespace kaldi
