// The two interfaces through which the engine's factories obtain typed
// configuration records from a configuration set: front ends and their
// pipelines through the first, acoustic scorers through the second. The
// operations come with the records they return.
#pragma once

#include "ravix_export.h"

namespace ravix {

class RAVIX_API FeFactoryConfigProvider {
 public:
  virtual ~FeFactoryConfigProvider();
};

class RAVIX_API ScorerConfigProvider {
 public:
  virtual ~ScorerConfigProvider();
};

}  // namespace ravix
