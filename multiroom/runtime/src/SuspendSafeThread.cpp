#include "oxad/SuspendSafeThread.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>

#include <stdexcept>
#include <utility>

#include "oxad/WakeLock.h"

namespace Oxad {
namespace {
constexpr size_t kMaxThreadNameLength = 15;
constexpr int64_t kNsPerMs = 1000000;

thread_local SuspendSafeThread::Context *tContext = nullptr;

// The threads started and not yet ended.
std::mutex gRunningMutex;
std::condition_variable gNoneRunning;
size_t gRunning = 0;

std::shared_ptr<WakeLock> newThreadWakeLock(const std::string &name) {
    if (std::shared_ptr<WakeLockManager> manager = Vp::get(Vp::mwlkm)) return manager->createWakeLock(name);
    // Without a manager the thread still sleeps and wakes; it counts nothing.
    OXAD_LOG(kLogError, "SuspendSafeThread:initialize:no wake lock manager,name=%s", name.c_str());
    return std::make_shared<WakeLock>(std::weak_ptr<WakeLockManager>(), name);
}

SuspendSafeThread::Context &contextOrThrow(const char *message) {
    SuspendSafeThread::Context *context = SuspendSafeThread::thisThreadContext(nullptr);
    if (!context) throw std::runtime_error(message);
    return *context;
}
}  // namespace

struct SuspendSafeThread::StartRecord {
    std::shared_ptr<Context> context;
    std::function<void()> fn;
    std::string name;
};

SuspendSafeThread::SuspendSafeThread(std::function<void()> fn, const std::string &name) {
    initialize(std::move(fn), name);
}

SuspendSafeThread::~SuspendSafeThread() {
    if (!joinable()) return;
    interrupt();
    join();
}

void SuspendSafeThread::initialize(std::function<void()> fn, const std::string &name) {
    auto context = std::make_shared<Context>();
    context->wakeLock = newThreadWakeLock(name);
    context->mutex = std::make_shared<TrackedMutex>();
    context->condition = std::make_shared<std::condition_variable_any>();
    mWakeLock = context->wakeLock;
    mMutex = context->mutex;
    mCondition = context->condition;
    // The new thread runs with the speaker awake from its first instruction.
    context->wakeLock->lock();
    std::unique_ptr<StartRecord> record(new StartRecord{std::move(context), std::move(fn), name});
    {
        std::lock_guard<std::mutex> lock(gRunningMutex);
        ++gRunning;
    }
    try {
        mThread = std::thread(&SuspendSafeThread::start, record.get());
    } catch (...) {
        std::lock_guard<std::mutex> lock(gRunningMutex);
        --gRunning;
        throw;
    }
    record.release();
}

void SuspendSafeThread::start(StartRecord *raw) {
    {
        std::unique_ptr<StartRecord> record(raw);
        pthread_setname_np(pthread_self(), record->name.substr(0, kMaxThreadNameLength).c_str());
        thisThreadContext(record->context.get());
        record->fn();
        tContext = nullptr;
        // Dropping the wake lock releases its tag: a finished thread no longer
        // keeps the speaker awake.
        record->context->wakeLock.reset();
        record->context->mutex.reset();
        record->context->condition.reset();
        // What the function held goes here too: an owner destroyed on its
        // own thread.
    }
    std::lock_guard<std::mutex> lock(gRunningMutex);
    if (--gRunning == 0) gNoneRunning.notify_all();
}

bool SuspendSafeThread::waitForThreadsToEnd(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(gRunningMutex);
    return gNoneRunning.wait_for(lock, limit, [] { return gRunning == 0; });
}

bool SuspendSafeThread::joinable() const { return mThread.joinable(); }

void SuspendSafeThread::interrupt() {
    if (!joinable()) return;
    if (std::shared_ptr<WakeLock> wakeLock = mWakeLock.lock()) {
        wakeLock->lock();
        wakeLock->interrupt();
    }
    std::shared_ptr<std::condition_variable_any> condition = mCondition.lock();
    std::shared_ptr<TrackedMutex> mutex = mMutex.lock();
    if (condition && mutex) {
        auto guard = TrackedLock(*mutex, "SuspendSafeThread", "interrupt");
        condition->notify_all();
    }
}

void SuspendSafeThread::join() { mThread.join(); }

void SuspendSafeThread::detach() {
    mThread.detach();
    mWakeLock.reset();
    mMutex.reset();
    mCondition.reset();
}

SuspendSafeThread::Context *SuspendSafeThread::thisThreadContext(Context *context) {
    if (context) tContext = context;
    return tContext;
}

namespace ThisThread {

bool suspendableSleepUntil(BootTimeClock::time_point until) {
    return contextOrThrow("suspendableSleepUntil: null context for this thread").wakeLock->sleepUntil(until);
}

bool suspendableSleepUntil(std::chrono::system_clock::time_point until) {
    return contextOrThrow("suspendableSleepUntil: null context for this thread").wakeLock->sleepUntil(until);
}

bool suspendableSleepUntil(std::chrono::steady_clock::time_point until) {
    return contextOrThrow("suspendableSleepUntil: null context for this thread").wakeLock->sleepUntil(until);
}

bool suspendableSleepForNs(int64_t ns, AlarmClockType type) {
    SuspendSafeThread::Context &context = contextOrThrow("suspendableSleepForNs: null context for this thread");
    return context.wakeLock->sleepForMs(ns / kNsPerMs, type);
}

void suspendableWait() { contextOrThrow("suspendableWait: null context for this thread").wakeLock->wait(); }

bool sleepForNs(int64_t ns) {
    SuspendSafeThread::Context &context = contextOrThrow("sleepForNs: null context for this thread");
    auto lock = TrackedLock(*context.mutex, "SuspendSafeThread", "sleepForNs");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
    return context.condition->wait_until(lock, deadline) == std::cv_status::timeout;
}

bool interruptionPoint() {
    return contextOrThrow("interruptionPoint: null context for this thread").wakeLock->getAndClearInterrupt();
}

DisableInterruption::DisableInterruption() {
    contextOrThrow("DisableInterruption: null context for this thread").wakeLock->enableInterrupt(false);
}

DisableInterruption::~DisableInterruption() noexcept(false) {
    contextOrThrow("~DisableInterruption: null context for this thread").wakeLock->enableInterrupt(true);
}

}  // namespace ThisThread
}  // namespace Oxad
