/*
 * Sends log lines to the calling thread's sink or, when it has none, to a process-wide sink
 * created on first use. registerLogger sets the thread's sink, the process-wide sink and the
 * label's registry entry together; AssignThreadLoggerByLabel lets another thread pick up a sink by
 * its label. The registry lock guards the process-wide sink and the label map, while a thread's
 * own state needs no lock. What a sink throws during logMessage or logRedactedMessage becomes a
 * line on stderr instead of reaching the caller.
 */
#include "ravix/util/logging.h"

#include <atomic>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <typeinfo>

namespace ravix {
namespace util {
namespace {

// Never destroyed: detached threads (slow store deletion) may still log
// while the process runs its exit handlers.
std::mutex& registryMutex() {
  static auto* m = new std::mutex();
  return *m;
}

boost::shared_ptr<Logger>& globalLogger() {
  static auto* logger = new boost::shared_ptr<Logger>();
  return *logger;
}

std::map<std::string, boost::shared_ptr<Logger>>& registry() {
  static auto* r = new std::map<std::string, boost::shared_ptr<Logger>>();
  return *r;
}

// Whether the process-wide sink is the default one (none yet becomes the
// default one), set with it: a thread without a sink of its own tells
// whether a quiet level is written without taking the registry's lock.
std::atomic<bool> gGlobalSinkIsDefault{true};

// Compares the exact type, so a subclass counts as another sink even if it inherits the default
// writing.
bool isDefaultSink(const Logger& sink) { return typeid(sink) == typeid(Logger); }

struct ThreadState {
  boost::shared_ptr<Logger> logger;
  std::string label;
};

ThreadState& threadState() {
  thread_local ThreadState state;
  return state;
}

// Caller holds the registry lock.
boost::shared_ptr<Logger> globalLoggerLocked() {
  auto& logger = globalLogger();
  if (!logger) logger = boost::shared_ptr<Logger>(new Logger());
  return logger;
}

// Returns a copy of the pointer, which keeps the sink alive for the caller even if another thread
// replaces it meanwhile.
boost::shared_ptr<Logger> currentLogger() {
  auto& state = threadState();
  if (state.logger) return state.logger;
  std::lock_guard<std::mutex> lock(registryMutex());
  return globalLoggerLocked();
}

// Writes to stderr directly, since the sink has just failed. For redacted messages the caller
// passes the redacted form as shown, so the full text stays out of the report.
void reportFailure(const char* what, int level, const std::string& shown, const char* kind) {
  std::ostringstream line;
  line << "ERROR" << ": ";
  if (what) {
    line << "Caught exception during logging: " << what;
  } else {
    line << "Caught unknown exception during logging ";
  }
  line << " [" << kind << " message was LOGLEVEL=" << level << " MESSAGE=" << shown << "]";
  std::cerr << line.str() << std::endl;
}

// The default sink writes this level and the more severe ones only.
constexpr int kLastDefaultSinkLevel = LOG_WARN;

}  // namespace

const char* LevelString(int level) {
  switch (level) {
    case LOG_FATAL: return "FATAL";
    case LOG_ERROR: return "ERROR";
    case LOG_WARN: return "WARN";
    case LOG_INFO: return "INFO";
    case LOG_DEBUG: return "DEBUG";
    case LOG_TRACE: return "TRACE";
    default: throw std::invalid_argument("Invalid log level");
  }
}

Logger::~Logger() = default;

void Logger::logMessage(int level, const std::string& text) const {
  // Quiet levels return before the name is looked up, so level 7 is dropped silently while level 0
  // throws from LevelString.
  if (level > kLastDefaultSinkLevel) return;
  const char* name = LevelString(level);
  std::lock_guard<std::mutex> lock(writeMutex_);
  std::cerr << name << ": " << text << std::endl;
}

void Logger::log(int level, const std::string& text) { logMessage(level, text); }

void Logger::logMessage(int level, const std::string&, const std::string& redacted) {
  // An empty redacted text drops the whole line; the full text is left unnamed because this sink
  // must not write it.
  if (redacted.empty()) return;
  // This is a virtual call, so a sink that overrides only the two-argument form still receives the
  // redacted text.
  static_cast<const Logger*>(this)->logMessage(level, redacted);
}

void Logger::log(int level, const std::string& text, const std::string& redacted) {
  logMessage(level, text, redacted);
}

void Logger::setLoggingContext(const boost::shared_ptr<RecognitionContext>&) {}
void Logger::reservedHook() {}
void Logger::clearLoggingContext() {}

void logMessage(int level, const std::string& text) {
  try {
    auto logger = currentLogger();
    const auto& label = threadState().label;
    if (label.empty()) {
      static_cast<const Logger&>(*logger).logMessage(level, text);
    } else {
      static_cast<const Logger&>(*logger).logMessage(level, "{" + label + "} " + text);
    }
  } catch (const std::exception& e) {
    reportFailure(e.what(), level, text, "Original");
  } catch (...) {
    reportFailure(nullptr, level, text, "Original");
  }
}

bool logLevelWritten(int level) {
  // The default sink writes these levels too, so there is no need to find out which sink is in
  // use.
  if (level <= kLastDefaultSinkLevel) return true;
  const ThreadState& state = threadState();
  if (state.logger) return !isDefaultSink(*state.logger);
  return !gGlobalSinkIsDefault.load(std::memory_order_acquire);
}

void logMessageWithThreadId(int level, const std::string& text) {
  std::ostringstream line;
  line << "[tid=" << static_cast<unsigned long>(pthread_self()) << "] " << text;
  logMessage(level, line.str());
}

void logRedactedMessage(int level, const std::string& text, const std::string& redacted) {
  try {
    // The redacted path passes both texts on as they are, without the "{label} " prefix that
    // logMessage adds.
    currentLogger()->logMessage(level, text, redacted);
  } catch (const std::exception& e) {
    reportFailure(e.what(), level, redacted, "Redacted");
  } catch (...) {
    reportFailure(nullptr, level, redacted, "Redacted");
  }
}

void registerLogger(const boost::shared_ptr<Logger>& logger, const std::string& label) {
  auto& state = threadState();
  state.logger = logger;
  state.label = label;
  std::lock_guard<std::mutex> lock(registryMutex());
  globalLogger() = logger;
  // Stored under the same lock as the sink itself, so two concurrent registrations cannot leave
  // the flag describing the wrong sink.
  gGlobalSinkIsDefault.store(!logger || isDefaultSink(*logger), std::memory_order_release);
  // emplace keeps an existing entry, so the old one has to go first; a null logger therefore just
  // removes the label.
  registry().erase(label);
  if (logger) registry().emplace(label, logger);
}

void AssignThreadLoggerByLabel(const std::string& label) {
  auto& state = threadState();
  std::lock_guard<std::mutex> lock(registryMutex());
  if (label.empty()) {
    state.logger = globalLoggerLocked();
    state.label.clear();
    return;
  }
  auto found = registry().find(label);
  if (found != registry().end()) {
    state.logger = found->second;
    state.label = label;
    return;
  }
  state.logger = globalLoggerLocked();
  std::string notice = "The log label '" + label + "' should be defined before calling " +
                       "AssignThreadLoggerByLabel" + "!";
  std::string available;
  for (const auto& entry : registry()) {
    if (entry.first.empty()) continue;
    if (!available.empty()) available += ", ";
    available += "\"" + entry.first + "\"";
  }
  if (!available.empty()) notice += " Available loggers are: " + available;
  // Added after the list was built, so the notice does not offer the missing label itself. The
  // next call with this label finds the entry and logs no notice.
  registry().emplace(label, state.logger);
  state.logger->log(LOG_INFO, notice);
  state.label = label;
}

// An all-zero id counts as unset: two unset ids match, an unset and a set one do not.
bool sameThread(pthread_t a, pthread_t b) {
  const pthread_t unset{};
  const bool aSet = !pthread_equal(a, unset);
  const bool bSet = !pthread_equal(b, unset);
  if (aSet && bSet) return pthread_equal(a, b) != 0;
  return aSet == bSet;
}

SetLoggingContextForCurrentThread::SetLoggingContextForCurrentThread(
    const boost::shared_ptr<RecognitionContext>& context)
    : creator_(pthread_self()) {
  currentLogger()->setLoggingContext(context);
}

SetLoggingContextForCurrentThread::~SetLoggingContextForCurrentThread() {
  try {
    auto logger = currentLogger();
    // Clearing acts on the sink of the thread running the destructor, so on a foreign thread the
    // mismatch is logged instead.
    if (sameThread(creator_, pthread_self())) {
      logger->clearLoggingContext();
      return;
    }
    static_cast<const Logger&>(*logger).logMessage(
        LOG_ERROR, "SetLoggingContextForCurrentThread destroyed on different thread than it was created");
  } catch (...) {
    // A destructor never throws; logging failures are already contained.
  }
}

}  // namespace util
}  // namespace ravix
