// Logs at DEBUG level how long a scope took: the format's "%ld" receives
// the elapsed milliseconds.
#pragma once

#include <chrono>
#include <string>

#include "ravix_export.h"

namespace ravix {
namespace util {

class RAVIX_API ScopedTimeLogger {
 public:
  explicit ScopedTimeLogger(std::string format);
  ~ScopedTimeLogger();
  ScopedTimeLogger(const ScopedTimeLogger&) = delete;
  ScopedTimeLogger& operator=(const ScopedTimeLogger&) = delete;

 private:
  std::string format_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace util
}  // namespace ravix
