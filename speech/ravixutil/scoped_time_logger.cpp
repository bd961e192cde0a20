#include "ravix/util/scoped_time_logger.h"

#include "ravix/util/logging.h"

namespace ravix {
namespace util {

ScopedTimeLogger::ScopedTimeLogger(std::string format)
    : format_(std::move(format)), start_(std::chrono::steady_clock::now()) {}

ScopedTimeLogger::~ScopedTimeLogger() {
  const long elapsed = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
  // The format comes from engine code, but only its "%ld" is filled in; the
  // rest is copied as text, so a stray '%' in a name cannot misread memory.
  std::string text = format_;
  const auto at = text.find("%ld");
  if (at != std::string::npos) text.replace(at, 3, std::to_string(elapsed));
  logMessage(LOG_DEBUG, text);
}

}  // namespace util
}  // namespace ravix
