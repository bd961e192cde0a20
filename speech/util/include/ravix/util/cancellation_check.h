// The stop signal of a long build (context FSTs, pronunciation FSTs): the
// caller shares one with the builder, which asks it between units of work
// and stops when it answers true.
#pragma once

#include "ravix_export.h"

namespace ravix {

class RAVIX_API CancellationCheck {
 public:
  virtual ~CancellationCheck() = default;
  virtual bool isCancelled() const = 0;
};

}  // namespace ravix
