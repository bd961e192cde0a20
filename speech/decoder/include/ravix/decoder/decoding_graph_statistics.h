// What the decoder processor reads of its decoding graph at each final
// result: two dynamic-FST-map counters and the visited-state counts of the
// graph's cache and of the composed graph. The decoder FST sets implement
// it; a ready (static) graph reports zeros.
#pragma once

#include <cstdint>

#include "ravix_export.h"

namespace ravix {

class RAVIX_API DecodingGraphStatistics {
 public:
  virtual ~DecodingGraphStatistics();
  virtual uint64_t dynamicFstMapFirstCounter() const = 0;
  virtual uint64_t dynamicFstMapSecondCounter() const = 0;
  virtual uint64_t hclgCacheVisitedStates() const = 0;
  virtual uint64_t composedFstVisitedStates() const = 0;
  // Called once, when the decoder that reads the graph is destroyed.
  virtual void finish() {}
};

// The statistics of a ready graph: all zero.
class RAVIX_API StaticGraphStatistics : public DecodingGraphStatistics {
 public:
  uint64_t dynamicFstMapFirstCounter() const override { return 0; }
  uint64_t dynamicFstMapSecondCounter() const override { return 0; }
  uint64_t hclgCacheVisitedStates() const override { return 0; }
  uint64_t composedFstVisitedStates() const override { return 0; }
};

}  // namespace ravix
