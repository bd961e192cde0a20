// How every exported function reports a failure: no exception leaves it;
// the kind decides the status, and the text (with " in " and the function's
// name) goes to the compiler log sink and to the caller's error buffer.
#pragma once

#include <cstring>
#include <string>

#include "srgs/compiler_errors.h"
#include "srgs/smc_api.h"
#include "srgs/smc_services.h"

namespace srgs {
namespace detail {

// A new block holding `size` bytes, put into `buffer`.
inline void fillBuffer(SMC_Buffer* buffer, const void* bytes, size_t size) {
  buffer->data = new uint8_t[size];
  std::memcpy(buffer->data, bytes, size);
  buffer->size = size;
}

inline void clearBuffer(SMC_Buffer* buffer) {
  if (!buffer) return;
  buffer->size = 0;
  buffer->data = nullptr;
}

// The string of a required SMC_String argument.
inline std::string requireString(SMC_String text) {
  if (!text || !*text) throw std::runtime_error("null or empty SMC_String");
  return text;
}

inline int32_t reportFailure(int32_t status, const std::string& what, const char* function, SMC_Buffer* errorMessage) {
  const std::string text = what + " in " + function;
  smcLog(ravix::util::LOG_ERROR, text);
  if (errorMessage) {
    try {
      fillBuffer(errorMessage, text.c_str(), text.size() + 1);
    } catch (...) {
      clearBuffer(errorMessage);
    }
  }
  return status;
}

// Runs `body` (which returns a status) under the interface's failure rules.
template <class Body>
int32_t guarded(const char* function, SMC_Buffer* errorMessage, Body&& body) {
  try {
    return body();
  } catch (const UserErrorException& error) {
    return reportFailure(SMC_STATUS_USER_ERROR, error.what(), function, errorMessage);
  } catch (const GrxmlParserTimeoutException& error) {
    return reportFailure(SMC_STATUS_TIMEOUT, error.what(), function, errorMessage);
  } catch (const GrxmlParserException& error) {
    return reportFailure(SMC_STATUS_USER_ERROR, error.what(), function, errorMessage);
  } catch (const std::exception& error) {
    return reportFailure(SMC_STATUS_FAILURE, error.what(), function, errorMessage);
  } catch (...) {
    return reportFailure(SMC_STATUS_FAILURE, "unhandled and unknown C++ exception", function, errorMessage);
  }
}

}  // namespace detail
}  // namespace srgs
