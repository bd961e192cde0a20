// The records of the lattice transformers a decoder runs on its results:
// per result class an ordered list of transformer configurations
// (augmenters over a word-to-word FST, reweighters of the two cost parts,
// attenders over an attention network), and the class used when a result
// names none. Immutable once filled and shared by pointer.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ravix/config/rescorer_lm_config.h"
#include "ravix_export.h"

namespace ravix {
namespace inference {
struct NetworkConfig;
}

class RAVIX_API LatticeTransformerProcessorsConfig {
 public:
  enum Type : int32_t { AUGMENTER = 0, REWEIGHTER = 1, ATTENDER = 2 };
  virtual Type getType() const = 0;
  virtual ~LatticeTransformerProcessorsConfig();
};

class RAVIX_API AugmenterLatticeTransformerProcessorsConfig : public LatticeTransformerProcessorsConfig {
 public:
  Type getType() const override { return AUGMENTER; }

  // The G2G FST and its phi and sigma labels.
  boost::shared_ptr<const FstMatcherConfig> matcher;
  float scaleFactor = 1.0f;
  bool doMinimization = true;
  bool debugMode = false;
};

class RAVIX_API ReweighterLatticeTransformerProcessorsConfig : public LatticeTransformerProcessorsConfig {
 public:
  Type getType() const override { return REWEIGHTER; }

  float lmWeight = 0.0f;
  float amWeight = 0.0f;
};

class RAVIX_API AttenderLatticeTransformerProcessorsConfig : public LatticeTransformerProcessorsConfig {
 public:
  Type getType() const override { return ATTENDER; }
  AttenderLatticeTransformerProcessorsConfig();

  float lmScale = 1.0f;
  float amScale = 0.0f;
  int32_t contextWindowSize = 5;
  int32_t batchSize = 1;
  // A text symbol table, resolved against the configuration's folder.
  std::string symbolTable;
  boost::shared_ptr<const inference::NetworkConfig> network;
  std::unordered_map<std::string, std::string> componentNameMap;
};

using LatticeTransformerProcessorsConfigs = std::vector<boost::shared_ptr<const LatticeTransformerProcessorsConfig>>;

// Adds `config` to a class's list so that an attender stays last: an entry
// arriving after an attender goes just before it (so [A, X] becomes X, A
// and [A, B] becomes B, A); anything else is appended.
RAVIX_API void addKeepingAttenderLast(LatticeTransformerProcessorsConfigs& list,
                                      boost::shared_ptr<const LatticeTransformerProcessorsConfig> config);

class RAVIX_API LatticeTransformerConfig {
 public:
  static constexpr const char* kDefaultClassName = "default";
  LatticeTransformerConfig();

  std::unordered_map<std::string, LatticeTransformerProcessorsConfigs> processorsByClass;
  std::string defaultClassName = kDefaultClassName;
};

}  // namespace ravix
