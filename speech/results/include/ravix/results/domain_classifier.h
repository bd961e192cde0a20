// The domain classifier: decides from a result's one-best words which
// domain (class) it belongs to. The classifier-based rescoring model
// selectors own one and rescore with the model of the class it chooses.
#pragma once

#include <boost/optional.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kaldi/lat/kaldi-lattice.h"

namespace ravix {

struct DomainClassifierResult {
  std::unordered_map<std::string, double> posteriors;
  // Always present in a result of selectClass.
  boost::optional<std::string> chosenClass;
};

class DomainClassifier {
 public:
  virtual ~DomainClassifier() = default;
  // The posterior of every class for the lattice's best path.
  virtual std::unordered_map<std::string, double> classify(const kaldi::CompactLattice& lattice) = 0;
  // The posteriors and the chosen class; `nameSuffix` names the result in
  // what the classifier writes.
  virtual DomainClassifierResult selectClass(const kaldi::CompactLattice& lattice, int32_t subunitIndex,
                                             const std::string& nameSuffix) = 0;
  virtual std::vector<double> runNetwork(const std::vector<int32_t>& inputIds) = 0;
};

}  // namespace ravix
