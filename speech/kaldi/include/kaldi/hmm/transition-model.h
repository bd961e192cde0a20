// The transition model in its old single-pdf form: a list of tuples
// (phone, HMM state, pdf), sorted, one per transition state (numbered from
// 1 in list order); each transition of a tuple's HMM state gets a
// transition id, numbered from 1 in tuple order. Engine code reads the
// tuples and the id-to-state table directly: the tuple of transition id t
// is tuples()[id2state()[t] - 1].
//
// File form: "<TransitionModel>", the topology, "<Triples>" count then
// (phone, HMM state, pdf) integers per tuple, "</Triples>", "<LogProbs>"
// and the vector of transition log-probabilities indexed by transition id
// (entry 0 unused), "</LogProbs>", "</TransitionModel>".
#ifndef KALDI_HMM_TRANSITION_MODEL_H_
#define KALDI_HMM_TRANSITION_MODEL_H_

#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

#include "kaldi/hmm/hmm-topology.h"
#include "kaldi/matrix/kaldi-vector.h"

namespace kaldi {

class KALDI_API TransitionModel {
 public:
  struct Tuple {
    int32_t phone;
    int32_t hmm_state;
    int32_t pdf;
    bool operator<(const Tuple &o) const {
      if (phone != o.phone) return phone < o.phone;
      if (hmm_state != o.hmm_state) return hmm_state < o.hmm_state;
      return pdf < o.pdf;
    }
    bool operator==(const Tuple &o) const {
      return phone == o.phone && hmm_state == o.hmm_state && pdf == o.pdf;
    }
  };

  TransitionModel() = default;
  // Builds a model from a topology and its tuples with the topology's
  // probabilities; the tuples are sorted and must be unique.
  TransitionModel(const HmmTopology &topo, std::vector<Tuple> tuples);

  const HmmTopology &GetTopo() const { return topo_; }
  const std::vector<Tuple> &tuples() const { return tuples_; }
  // Indexed by transition id (entry 0 unused): the 1-based transition state.
  const std::vector<int32_t> &id2state() const { return id2state_; }

  int32_t NumTransitionIds() const { return static_cast<int32_t>(id2state_.size()) - 1; }
  int32_t NumTransitionStates() const { return static_cast<int32_t>(tuples_.size()); }
  // One more than the largest pdf.
  int32_t NumPdfs() const { return num_pdfs_; }
  // The largest phone.
  int32_t NumPhones() const;
  const std::vector<int32_t> &GetPhones() const { return topo_.GetPhones(); }

  // Every query on a transition id fails unless 1 <= id <= NumTransitionIds().
  int32_t TransitionIdToTransitionState(int32_t trans_id) const;
  int32_t TransitionIdToTransitionIndex(int32_t trans_id) const;
  int32_t TransitionIdToPhone(int32_t trans_id) const;
  int32_t TransitionIdToPdf(int32_t trans_id) const;
  int32_t TransitionIdToHmmState(int32_t trans_id) const;
  // The transition returns to its own HMM state.
  bool IsSelfLoop(int32_t trans_id) const;
  // The transition enters the final state of the phone's HMM.
  bool IsFinal(int32_t trans_id) const;
  // -1 when the tuple is not in the model.
  int32_t TupleToTransitionState(int32_t phone, int32_t hmm_state, int32_t pdf) const;
  int32_t PairToTransitionId(int32_t trans_state, int32_t trans_index) const;
  float GetTransitionLogProb(int32_t trans_id) const;

  void Write(std::ostream &os, bool binary) const;
  // Replaces the model; fails on malformed or inconsistent input and
  // leaves it as it was.
  void Read(std::istream &is, bool binary);

 protected:
  void ComputeDerived();
  void Check() const;
  const Tuple &TupleOf(int32_t trans_id) const;

  HmmTopology topo_;
  std::vector<Tuple> tuples_;
  // Indexed by transition state (1-based, one past the end included): its
  // first transition id.
  std::vector<int32_t> state2id_;
  std::vector<int32_t> id2state_;
  Vector<float> log_probs_;
  int32_t num_pdfs_ = 0;
};

}  // namespace kaldi

#endif  // KALDI_HMM_TRANSITION_MODEL_H_
