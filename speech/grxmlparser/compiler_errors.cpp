/*
 * Defines the compiler's exceptions, whose parser subclasses pass their own type name to the base,
 * and a range check for normalization types.
 */
#include "srgs/compiler_errors.h"

namespace srgs {

UserErrorException::UserErrorException(const std::string& text) : std::runtime_error(text) {}

GrxmlParserTimeoutException::GrxmlParserTimeoutException(const std::string& text)
    : GrxmlParserException("GrxmlParserTimeoutException", text) {}

GrxmlParserCallbackException::GrxmlParserCallbackException(const std::string& text)
    : GrxmlParserException("GrxmlParserCallbackException", text) {}

unsigned checkNormalizationType(unsigned value) {
  constexpr unsigned kTypes = 3;
  // Values 0, 1 and 2 pass; 3 already throws.
  if (value < kTypes) return value;
  throw std::invalid_argument("Unknown SMC_Normalization_Type provided: " + std::to_string(value));
}

}  // namespace srgs
