/*
 * Supplies placeholder descriptions for states and transitions whose weights are not computed, and
 * loads Kaldi vectors from disk along with their size in bytes.
 */
#include "ravix/decoder/lm_adaptors.h"

#include <boost/make_shared.hpp>

#include <stdexcept>

#include "kaldi/util/kaldi-io.h"

namespace ravix {

namespace {

// Both describers below use this one marker, so an uncomputed weight looks the same on a state and
// on a transition.
const fst::OptionalWeight kNotWorkedOut{fst::OptionalWeight::kConflict, 0.0f};

}  // namespace

void TrivialExpensiveTransitionDescriber::describeState(int32_t state, const fst::SymbolTable*,
                                                        fst::StateDescription* description, bool knownFinal) {
  if (description == nullptr) return;
  if (!description->Name()) description->SetName(mName);
  // A state already known to be final, and state -1, keep the final weight the description came
  // with.
  if (knownFinal || state == -1) return;
  description->FinalWeight() = kNotWorkedOut;
}

void TrivialExpensiveTransitionDescriber::describeTransition(int32_t, const fst::StateDescription*, int32_t, int32_t,
                                                             std::vector<fst::StateDescription>* targetDescriptions,
                                                             const fst::SymbolTable*) {
  if (targetDescriptions == nullptr) return;
  fst::StateDescription target;
  target.SetName(mName);
  target.Weight() = kNotWorkedOut;
  targetDescriptions->push_back(std::move(target));
}

std::pair<boost::shared_ptr<kaldi::Vector<float>>, uint64_t> KaldiVectorReader::operator()(
    const std::string& path) const {
  bool binary = false;
  kaldi::Input input;
  // Open sets binary from the file's header, and Read needs that flag to parse the rest.
  if (!input.Open(path, &binary)) throw std::runtime_error("cannot open the vector file " + path);
  auto vector = boost::make_shared<kaldi::Vector<float>>();
  vector->Read(input.Stream(), binary);
  // Four bytes per float: a dimension of 256 gives 1024. Widening first keeps the product from
  // overflowing 32 bits.
  return {vector, uint64_t{4} * static_cast<uint64_t>(vector->Dim())};
}

}  // namespace ravix
