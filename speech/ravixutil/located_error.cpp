/*
 * Turns a message and a source position into a std::runtime_error, logging the stack trace at
 * FATAL level before the throw.
 */
#include "ravix/util/located_error.h"

#include <stdexcept>

#include "ravix/util/logging.h"
#include "ravix/util/small_utils.h"

namespace ravix {

std::string locatedSourceName(const char* file) {
  std::string name = file ? file : "";
  const auto slash = name.find_last_of('/');
  const auto dot = name.find_last_of('.');
  // Only a dot after the last slash starts an extension: "a/b.cpp" becomes "a/b", "a.b/c" stays
  // whole.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.erase(dot);
  return name;
}

void throwRuntimeErrorAt(const std::string& message, const char* file, int line) {
  const std::string text = message + " at " + locatedSourceName(file) + ":" + std::to_string(line);
  util::logMessage(util::LOG_FATAL, util::getStackTrace());
  throw std::runtime_error(text);
}

}  // namespace ravix
