// The compiler's failure kinds and its timing metrics. The procedural
// interface turns the kinds into statuses: a user error and the parser's
// kinds are the caller's fault (1), the time-out kind is status 3.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "ravix_export.h"
#include "srgs/grxml_parser.h"

namespace srgs {

class RAVIX_API UserErrorException : public std::runtime_error {
 public:
  explicit UserErrorException(const std::string& text);
};

class RAVIX_API GrxmlParserTimeoutException : public GrxmlParserException {
 public:
  explicit GrxmlParserTimeoutException(const std::string& text);
};

class RAVIX_API GrxmlParserCallbackException : public GrxmlParserException {
 public:
  explicit GrxmlParserCallbackException(const std::string& text);
};

struct CompileMetric {
  std::string name;
  int64_t value = 0;
};

// The value when it names a normalisation type (below 3), else
// std::invalid_argument.
RAVIX_API unsigned checkNormalizationType(unsigned value);

}  // namespace srgs
