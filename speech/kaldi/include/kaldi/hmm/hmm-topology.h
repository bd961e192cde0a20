// HMM topologies per phone: for each phone an entry of states, each state
// with its pdf class and its outgoing transitions (destination state,
// probability). The last state of an entry is the final one and has no
// transitions.
//
// File form, binary: "<Topology>", the phone list and the phone-to-entry
// map as integer vectors, the entry count, per entry its state count and
// per state the pdf class, the transition count and each (int destination,
// float probability); then "</Topology>". Text: "<Topology>", per entry
// "<TopologyEntry> <ForPhones> phones... </ForPhones>", its states as
// "<State> n <PdfClass> c <Transition> dest prob ... </State>" (the final
// state "<State> n </State>"), "</TopologyEntry>"; then "</Topology>".
#ifndef KALDI_HMM_HMM_TOPOLOGY_H_
#define KALDI_HMM_HMM_TOPOLOGY_H_

#include <cstdint>
#include <istream>
#include <ostream>
#include <utility>
#include <vector>

#include "kaldi_export.h"

namespace kaldi {

class KALDI_API HmmTopology {
 public:
  struct HmmState {
    // -1 for the final state.
    int32_t pdf_class = -1;
    std::vector<std::pair<int32_t, float>> transitions;
    bool operator==(const HmmState &other) const {
      return pdf_class == other.pdf_class && transitions == other.transitions;
    }
  };
  using TopologyEntry = std::vector<HmmState>;

  HmmTopology() = default;
  // Builds a topology from its entries and each phone's entry index.
  HmmTopology(const std::vector<TopologyEntry> &entries, const std::vector<int32_t> &phones,
              const std::vector<int32_t> &entry_of_phone);

  // The entry of `phone`; an unknown phone is an error.
  const TopologyEntry &TopologyForPhone(int32_t phone) const;
  // Sorted phones the topology covers.
  const std::vector<int32_t> &GetPhones() const { return phones_; }
  // Number of pdf classes of the phone's entry (the largest class + 1).
  int32_t NumPdfClasses(int32_t phone) const;

  void Write(std::ostream &os, bool binary) const;
  // Replaces the topology; fails on malformed or inconsistent input and
  // leaves it as it was.
  void Read(std::istream &is, bool binary);
  bool operator==(const HmmTopology &other) const {
    return phones_ == other.phones_ && phone2idx_ == other.phone2idx_ && entries_ == other.entries_;
  }

 private:
  void Check() const;
  void ReadText(std::istream &is);

  std::vector<int32_t> phones_;
  // Indexed by phone: the entry index, -1 for phones not covered.
  std::vector<int32_t> phone2idx_;
  std::vector<TopologyEntry> entries_;
};

}  // namespace kaldi

#endif  // KALDI_HMM_HMM_TOPOLOGY_H_
