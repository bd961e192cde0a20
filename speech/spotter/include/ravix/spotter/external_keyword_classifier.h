// A keyword classifier that leaves the decision to an external program: one
// line of JSON to the program's input, one line with the score back.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <utility>

#include "ravix_export.h"

namespace ravix {

class Json;
class PipeIOStreams;

class RAVIX_API ExternalKeywordClassifier {
 public:
  // The longest reply line, its terminator included; a longer one is refused.
  static constexpr size_t kMaxReplyBytes = 1024;

  explicit ExternalKeywordClassifier(boost::shared_ptr<PipeIOStreams> process) : process_(std::move(process)) {}

  // The program's score for the segment's features; std::runtime_error when
  // the program cannot be reached, has gone or answers anything but one
  // number.
  float classify(const Json& segmentFeatures) const;

 private:
  boost::shared_ptr<PipeIOStreams> process_;
};

}  // namespace ravix
