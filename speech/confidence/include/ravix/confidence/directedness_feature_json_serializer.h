// Appends the records of the device-directedness verifier's evaluations to
// a dump stream, one compact JSON object per line.
#pragma once

#include <boost/shared_ptr.hpp>
#include <ostream>

#include "ravix_export.h"

namespace ravix {

class Json;

class RAVIX_API DirectednessFeatureJsonSerializer {
 public:
  // A null stream is refused (std::invalid_argument).
  explicit DirectednessFeatureJsonSerializer(boost::shared_ptr<std::ostream> out);
  // A stream that has failed is reported once at ERROR; the recognition
  // goes on without its dump.
  void write(const boost::shared_ptr<Json>& record);

 private:
  boost::shared_ptr<std::ostream> mOut;
  bool mFailureReported = false;
};

}  // namespace ravix
