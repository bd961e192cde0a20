/*
 * Formats streamed log messages into one line and hands that line to the installed handler, or to
 * stderr when there is none. A MessageLogger gathers text and writes it from its destructor,
 * unless LogAndThrow has already written it and thrown the same line as an exception. The handler
 * is atomic and the program name sits behind a mutex, so both can change while other threads log.
 */
#include "kaldi/base/kaldi-error.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace kaldi {
namespace {

std::atomic<LogHandler> g_handler{nullptr};
std::mutex g_name_mutex;
std::string g_program_name;

// Returns a copy made under the lock, so the caller can stream it while another thread replaces
// the name.
std::string ProgramPrefix() {
  std::lock_guard<std::mutex> lock(g_name_mutex);
  return g_program_name.empty() ? std::string() : g_program_name + ":";
}

const char *SeverityName(LogSeverity severity) {
  switch (severity) {
    case LogSeverity::kError: return "ERROR";
    case LogSeverity::kWarning: return "WARNING";
    default: return "LOG";
  }
}

void Write(const LogEnvelope &envelope, const std::string &line) {
  // Loaded once, so the null test and the call see the same pointer even if SetLogHandler swaps it
  // in between.
  LogHandler handler = g_handler.load();
  if (handler != nullptr) {
    handler(envelope, line);
    return;
  }
  std::cerr << line << std::endl;
}

std::string Format(const LogEnvelope &envelope, const std::string &message) {
  std::ostringstream out;
  out << SeverityName(envelope.severity) << " (";
  // Errors carry no program name: their text is also the exception's.
  if (envelope.severity != LogSeverity::kError) out << ProgramPrefix();
  out << envelope.func << "():" << envelope.file << ':' << envelope.line << ") " << message;
  return out.str();
}

}  // namespace

// Hands back the previous handler so the caller can restore it; nullptr returns output to stderr.
LogHandler SetLogHandler(LogHandler handler) { return g_handler.exchange(handler); }

void SetProgramName(const std::string &name) {
  std::lock_guard<std::mutex> lock(g_name_mutex);
  g_program_name = name;
}

MessageLogger::MessageLogger(LogSeverity severity, const char *func, const char *file, int line)
    : envelope_{severity, func, file, line} {}

MessageLogger::~MessageLogger() {
  if (!emitted_) Emit();
}

std::string MessageLogger::Line() const { return Format(envelope_, stream_.str()); }

void MessageLogger::Emit() const {
  emitted_ = true;
  Write(envelope_, Line());
}

void MessageLogger::LogAndThrow::operator=(const MessageLogger &logger) {
  std::string line = logger.Line();
  // Set before the throw: the logger's destructor runs during unwinding and would otherwise write
  // the line a second time.
  logger.emitted_ = true;
  Write(logger.envelope_, line);
  throw std::runtime_error(line);
}

// The log gets the formatted line with severity and location, while the exception carries only the
// thrown text, unformatted.
void LogErrorAndThrow(const char *func, const char *file, int line, const std::string &logged,
                      const std::string &thrown) {
  LogEnvelope envelope{LogSeverity::kError, func, file, line};
  Write(envelope, Format(envelope, logged));
  throw std::runtime_error(thrown);
}

}  // namespace kaldi
