#include "lyrant/Log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <utility>

#include "lyrant/EngineClock.h"
#include "lyrant/ThreadChecker.h"
#include "lyrant/TracedTimedMutex.h"

namespace lyrant {

namespace {

const char *const kPrefix = "Lyrant:";
const char *const kComponent = "Log";
const char *const kLoggerMutexName = "sLoggerMutex";
constexpr std::chrono::seconds kLockTry{1};

// The logger and the lock that guards it, alive from load to exit.
struct LoggerState {
    TracedTimedMutex mutex;
    std::shared_ptr<LoggingDelegate> logger;
    // A copy for the one report that cannot wait for the lock: that the
    // logger lock itself is blocked. Read and written atomically.
    std::shared_ptr<LoggingDelegate> snapshot;
};

LoggerState &loggerState() {
    // Never destroyed: a detached engine thread may still log at exit.
    static LoggerState *const state = new LoggerState;
    return *state;
}

void deliver(const std::shared_ptr<LoggingDelegate> &logger, LogLevel level, const LogEntry &entry) {
    if (!logger) return;
    const std::string message = entry.getMessage();
    logger->log(level, entry.tag.c_str(), message.c_str());
}

void reportBlocked(TracedTimedMutex &mutex, const char *mutexName, const char *component, const char *function) {
    LogEntry entry(component, function);
    entry.kv("blockedBy", mutexName)
        .kv("heldBy", mutex.holderComponent())
        .kv("fn", mutex.holderFunction())
        .kv("tid", mutex.holderThreadId());
    if (&mutex == &loggerState().mutex) {
        // Waiting on the logger lock to report that it is blocked would
        // stack one more wait per second: the report takes the copy.
        deliver(std::atomic_load(&loggerState().snapshot), LogLevel::WARNING, entry);
        return;
    }
    LogEntry::log(LogLevel::WARNING, entry);
}

void acquire(TracedTimedMutex &mutex, const char *mutexName, const char *component, const char *function) {
    if (!mutex.native().try_lock()) {
        for (;;) {
            auto clock = EngineClock::get();
            if (clock->tryLockUntil(mutex.native(), clock->steadyNow() + kLockTry)) break;
            reportBlocked(mutex, mutexName, component, function);
        }
    }
    mutex.recordHolder(component, function);
}

}  // namespace

int32_t currentThreadId() {
    // Asked on every traced lock: one system call per thread, not per lock.
    thread_local const int32_t id = static_cast<int32_t>(syscall(SYS_gettid));
    return id;
}

void TracedTimedMutex::recordHolder(const char *component, const char *function) {
    mHolderThreadId.store(currentThreadId());
    mHolderComponent.store(component);
    mHolderFunction.store(function);
}

TracedLock::TracedLock(TracedTimedMutex &mutex, const char *mutexName, const char *component, const char *function)
    : mMutex(&mutex), mMutexName(mutexName), mComponent(component), mFunction(function) {
    lock();
}

TracedLock::~TracedLock() {
    if (mOwned) unlock();
}

TracedLock::TracedLock(TracedLock &&other) noexcept
    : mMutex(other.mMutex),
      mMutexName(other.mMutexName),
      mComponent(other.mComponent),
      mFunction(other.mFunction),
      mOwned(other.mOwned) {
    other.mOwned = false;
}

void TracedLock::lock() {
    acquire(*mMutex, mMutexName, mComponent, mFunction);
    mOwned = true;
}

void TracedLock::unlock() {
    mMutex->native().unlock();
    mOwned = false;
}

TracedLock lockTraced(TracedTimedMutex &mutex, const char *mutexName, const char *component, const char *function) {
    return TracedLock(mutex, mutexName, component, function);
}

LogEntry::LogEntry(const std::string &component, const std::string &event) : tag(kPrefix + component) {
    if (!event.empty()) tag += ":" + event;
}

void LogEntry::separate() {
    if (stream.tellp() > 0) stream << ',';
}

LogEntry &LogEntry::m(const std::string &text) {
    separate();
    stream << text;
    return *this;
}

void LogEntry::log(LogLevel level, const LogEntry &entry) { deliver(getLogger(), level, entry); }

std::shared_ptr<LoggingDelegate> LogEntry::getLogger() {
    auto &state = loggerState();
    auto lock = lockTraced(state.mutex, kLoggerMutexName, kComponent, "getLogger");
    return state.logger;
}

void LogEntry::setLogger(std::shared_ptr<LoggingDelegate> logger) {
    auto &state = loggerState();
    auto lock = lockTraced(state.mutex, kLoggerMutexName, kComponent, "setLogger");
    std::atomic_store(&state.snapshot, logger);
    state.logger = std::move(logger);
}

bool ThreadChecker::calledOnValidThread() const {
    auto lock = lockTraced(mMutex, "mMutex", kComponent, "calledOnValidThread");
    if (!mBoundThread) mBoundThread.reset(new pthread_t(pthread_self()));
    return pthread_equal(*mBoundThread, pthread_self()) != 0;
}

}  // namespace lyrant
