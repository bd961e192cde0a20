#include "ravix/primitives/range.h"

#include <stdexcept>
#include <string>

namespace ravix {

Range::Range(int64_t start, int64_t end) : start_(start), end_(end) {
  if (end < start) {
    throw std::domain_error("Cannot construct a Range with invalid range start: " + std::to_string(start) +
                            " end: " + std::to_string(end));
  }
}

SampleRangeProvider::~SampleRangeProvider() = default;

}  // namespace ravix
