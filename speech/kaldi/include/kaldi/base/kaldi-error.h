// Errors, warnings and log lines in Kaldi's form.
//
// An error writes "ERROR (Function():file:line) message" to standard error
// (or to the installed log handler) and throws std::runtime_error with the
// same text. A warning writes "WARNING (program:Function():file:line) text"
// and returns. Usage: KALDI_ERR << "text " << value;
#ifndef KALDI_BASE_KALDI_ERROR_H_
#define KALDI_BASE_KALDI_ERROR_H_

#include <sstream>
#include <string>

#include "kaldi_export.h"

namespace kaldi {

enum class LogSeverity { kError = -2, kWarning = -1, kInfo = 0 };

// Where a message was raised.
struct LogEnvelope {
  LogSeverity severity;
  const char *func;
  const char *file;
  int line;
};

// Receives every formatted message line (without the trailing newline)
// instead of standard error.
using LogHandler = void (*)(const LogEnvelope &envelope, const std::string &line);

// Installs a handler (nullptr restores standard error); returns the old one.
KALDI_API LogHandler SetLogHandler(LogHandler handler);
// The name warnings and log lines carry ("name:" in front of the function).
KALDI_API void SetProgramName(const std::string &name);

class KALDI_API MessageLogger {
 public:
  MessageLogger(LogSeverity severity, const char *func, const char *file, int line);
  template <typename T>
  MessageLogger &operator<<(const T &value) {
    stream_ << value;
    return *this;
  }
  // Emits a warning or log line when the statement ends.
  ~MessageLogger();

  // Emits the error line and throws it; KALDI_ERR assigns into this.
  struct KALDI_API LogAndThrow {
    [[noreturn]] void operator=(const MessageLogger &logger);
  };

 private:
  friend struct LogAndThrow;
  std::string Line() const;
  void Emit() const;
  LogEnvelope envelope_;
  std::ostringstream stream_;
  mutable bool emitted_ = false;
};

// Logs `logged` as an error line and throws std::runtime_error(`thrown`):
// for the few Kaldi errors whose thrown text is shorter than the logged one.
[[noreturn]] KALDI_API void LogErrorAndThrow(const char *func, const char *file, int line,
                                             const std::string &logged, const std::string &thrown);

}  // namespace kaldi

#define KALDI_ERR                           \
  ::kaldi::MessageLogger::LogAndThrow() =   \
      ::kaldi::MessageLogger(::kaldi::LogSeverity::kError, __func__, __FILE__, __LINE__)
#define KALDI_WARN ::kaldi::MessageLogger(::kaldi::LogSeverity::kWarning, __func__, __FILE__, __LINE__)
#define KALDI_LOG ::kaldi::MessageLogger(::kaldi::LogSeverity::kInfo, __func__, __FILE__, __LINE__)
#define KALDI_ASSERT(cond) \
  do {                     \
    if (!(cond)) KALDI_ERR << "Assertion failed: (" #cond ")"; \
  } while (0)

#endif  // KALDI_BASE_KALDI_ERROR_H_
