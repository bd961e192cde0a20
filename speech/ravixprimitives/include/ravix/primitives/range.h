// A half-open range [start, end) of sample indices in the client stream.
#pragma once

#include <cstdint>

#include "ravix_export.h"

namespace ravix {

class RAVIX_API Range {
 public:
  // Throws std::domain_error when end lies before start.
  Range(int64_t start, int64_t end);
  int64_t start() const { return start_; }
  int64_t end() const { return end_; }
  int64_t size() const { return end_ - start_; }
  bool operator==(const Range& other) const { return start_ == other.start_ && end_ == other.end_; }

 private:
  int64_t start_;
  int64_t end_;
};

// Whatever can tell which client samples it covers.
class RAVIX_API SampleRangeProvider {
 public:
  virtual Range getSampleRange() const = 0;
  virtual ~SampleRangeProvider();
};

}  // namespace ravix
