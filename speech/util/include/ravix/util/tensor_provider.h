// The tensor provider of a recognition: finds the tensors networks read
// across the utterance, client, supplemental and model-set stores.
#pragma once

#include "ravix_export.h"

namespace ravix {

class RAVIX_API TensorProvider {
 public:
  virtual ~TensorProvider();
};

}  // namespace ravix
