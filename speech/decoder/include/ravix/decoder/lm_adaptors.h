// Small pieces the language-model factory and the expensive models share:
// the describer of models whose real descriptions cost too much, and the
// reader of embedding vectors for the expensive-data cache.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/pipelines/transition_describer.h"
#include "ravix_export.h"

namespace ravix {

// Names the descriptions it is given and marks finals and transitions as
// not worked out (a conflict of cost 0).
class RAVIX_API TrivialExpensiveTransitionDescriber : public TransitionDescriber {
 public:
  explicit TrivialExpensiveTransitionDescriber(std::string name) : mName(std::move(name)) {}

  void describeState(int32_t state, const fst::SymbolTable* symbols, fst::StateDescription* description,
                     bool knownFinal) override;
  void describeTransition(int32_t sourceState, const fst::StateDescription* sourceDescription, int32_t label,
                          int32_t targetState, std::vector<fst::StateDescription>* targetDescriptions,
                          const fst::SymbolTable* symbols) override;

  const std::string& name() const { return mName; }

 private:
  std::string mName;
};

// Reads one Kaldi vector (binary or text) from `path`, with its size in
// bytes for the cache's accounting.
class RAVIX_API KaldiVectorReader {
 public:
  std::pair<boost::shared_ptr<kaldi::Vector<float>>, uint64_t> operator()(const std::string& path) const;
};

}  // namespace ravix
