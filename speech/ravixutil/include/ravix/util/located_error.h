// Located runtime errors: the message, " at ", the raising source file and
// line; the stack trace is logged at FATAL level before the throw.
#pragma once

#include <string>

#include "ravix_export.h"

namespace ravix {

[[noreturn]] RAVIX_API void throwRuntimeErrorAt(const std::string& message, const char* file, int line);

// The source path as located messages name it: without its extension.
RAVIX_API std::string locatedSourceName(const char* file);

}  // namespace ravix

#define RAVIX_THROW_AT(message) ::ravix::throwRuntimeErrorAt((message), __FILE__, __LINE__)

#define RAVIX_ASSERT(expr)                                                        \
  do {                                                                            \
    if (!(expr)) ::ravix::throwRuntimeErrorAt("assertion \"" #expr "\" failed", __FILE__, __LINE__); \
  } while (0)
