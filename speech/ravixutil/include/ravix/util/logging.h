// Engine logging: one polymorphic sink class, a process-wide default sink,
// sinks registered by label and per-thread routing. Logging never throws to
// its caller.
#pragma once

#include <pthread.h>

#include <boost/shared_ptr.hpp>
#include <mutex>
#include <string>

#include "ravix_export.h"

namespace ravix {

class RecognitionContext;

namespace util {

// Log levels: lower is more severe.
enum : int { LOG_FATAL = 1, LOG_ERROR = 2, LOG_WARN = 3, LOG_INFO = 4, LOG_DEBUG = 5, LOG_TRACE = 6 };

// "FATAL" .. "TRACE"; any other level throws std::invalid_argument.
RAVIX_API const char* LevelString(int level);

// The default sink: writes levels FATAL to WARN to standard error and drops
// the rest. Derived sinks route lines elsewhere.
class RAVIX_API Logger {
 public:
  virtual ~Logger();
  virtual void logMessage(int level, const std::string& text) const;
  virtual void log(int level, const std::string& text);
  // The default sink never sees the unredacted text.
  virtual void logMessage(int level, const std::string& text, const std::string& redacted);
  virtual void log(int level, const std::string& text, const std::string& redacted);
  virtual void setLoggingContext(const boost::shared_ptr<RecognitionContext>& context);
  virtual void reservedHook();
  virtual void clearLoggingContext();

 private:
  mutable std::mutex writeMutex_;
};

RAVIX_API void logMessage(int level, const std::string& text);
// False when a line of the level would be dropped unwritten by the current
// thread's sink (the default sink's quiet levels), so that its text need not
// be built; true for any other sink, which may write every level.
RAVIX_API bool logLevelWritten(int level);
RAVIX_API void logMessageWithThreadId(int level, const std::string& text);
RAVIX_API void logRedactedMessage(int level, const std::string& text, const std::string& redacted);
RAVIX_API void registerLogger(const boost::shared_ptr<Logger>& logger, const std::string& label);
RAVIX_API void AssignThreadLoggerByLabel(const std::string& label);

// Routes the current thread's lines to one recognition while in scope.
class RAVIX_API SetLoggingContextForCurrentThread {
 public:
  explicit SetLoggingContextForCurrentThread(const boost::shared_ptr<RecognitionContext>& context);
  ~SetLoggingContextForCurrentThread();
  SetLoggingContextForCurrentThread(const SetLoggingContextForCurrentThread&) = delete;
  SetLoggingContextForCurrentThread& operator=(const SetLoggingContextForCurrentThread&) = delete;

 private:
  pthread_t creator_;
};

// Thread ids compared the way the engine does: two unset ids are equal, one
// unset id differs from every set one.
RAVIX_API bool sameThread(pthread_t a, pthread_t b);

}  // namespace util
}  // namespace ravix
