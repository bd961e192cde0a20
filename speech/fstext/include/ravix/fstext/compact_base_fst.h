// The shared base of the engine's bit-packed read-only FSTs: an OpenFST
// implementation over a mapped file that delegates decoding to an
// algorithm; the mapping lives as long as the last FST on it.
#pragma once

#include <fst/fst.h>

#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>

#include "ravix/system/binary_io.h"

namespace fst {

template <class A, class Algorithm>
class RavixCompactConstBaseFstImpl : public internal::FstImpl<A> {
 public:
  using Arc = A;
  using StateId = typename Arc::StateId;
  using Weight = typename Arc::Weight;
  using internal::FstImpl<A>::SetType;
  using internal::FstImpl<A>::SetProperties;
  using internal::FstImpl<A>::Properties;

  RavixCompactConstBaseFstImpl(const std::string& type, boost::shared_ptr<ravix::MemoryMap> mapping)
      : mapping_(std::move(mapping)) {
    SetType(type);
  }

  // Reads the library header from `in` (over the mapped bytes); false when
  // the library refuses it.
  bool readHeader(std::istream& in, const FstReadOptions& options, FstHeader* header) {
    if (!this->ReadHeader(in, options, 0, header)) return false;
    SetProperties(header->Properties() | kExpanded);
    start_ = static_cast<StateId>(header->Start());
    numStates_ = static_cast<StateId>(header->NumStates());
    typeString_ = header->FstType();
    return true;
  }

  // Writes the library header for this FST at version `version`.
  void writeHeader(std::ostream& out, const FstWriteOptions& options, int version) const {
    FstHeader header;
    header.SetStart(start_);
    header.SetNumStates(numStates_);
    header.SetNumArcs(0);
    this->WriteHeader(out, options, version, &header);
  }

  StateId Start() const { return start_; }
  StateId NumStates() const { return numStates_; }
  Weight Final(StateId s) const { return algorithm_->final(s); }
  size_t NumArcs(StateId s) const { return algorithm_->numArcs(s); }
  size_t NumInputEpsilons(StateId s) const { return algorithm_->numInputEpsilons(s); }
  size_t NumOutputEpsilons(StateId s) const { return algorithm_->numOutputEpsilons(s); }
  const std::string& typeString() const { return typeString_; }

  void setAlgorithm(std::shared_ptr<const Algorithm> algorithm) { algorithm_ = std::move(algorithm); }
  const Algorithm& algorithm() const { return *algorithm_; }
  const ravix::MemoryMap& mapping() const { return *mapping_; }

 private:
  StateId start_ = kNoStateId;
  StateId numStates_ = 0;
  std::string typeString_;
  std::shared_ptr<const Algorithm> algorithm_;  // shared by copies
  boost::shared_ptr<ravix::MemoryMap> mapping_;
};

}  // namespace fst
