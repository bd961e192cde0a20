// Engine threads whose sleeps let the speaker suspend and survive it, and
// that another thread can interrupt. The code running on such a thread
// sleeps and waits through the free functions of Oxad::ThisThread.
#ifndef OXAD_SUSPENDSAFETHREAD_H
#define OXAD_SUSPENDSAFETHREAD_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "oxad/BootTimeClock.h"
#include "oxad/OSInterface.h"
#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

class WakeLock;

class OXA_EXPORT SuspendSafeThread {
public:
    // Belongs to the running thread; the object keeps weak pointers only.
    struct Context {
        std::shared_ptr<WakeLock> wakeLock;
        std::shared_ptr<TrackedMutex> mutex;
        std::shared_ptr<std::condition_variable_any> condition;
    };

    SuspendSafeThread() = default;
    SuspendSafeThread(std::function<void()> fn, const std::string &name);
    ~SuspendSafeThread();
    SuspendSafeThread(const SuspendSafeThread &) = delete;
    SuspendSafeThread &operator=(const SuspendSafeThread &) = delete;

    // Starts the thread holding a wake lock tagged `name` (the wake-lock
    // manager must be registered). Must not be joinable.
    void initialize(std::function<void()> fn, const std::string &name);
    bool joinable() const;
    // Wakes the thread from any sleep or wait and leaves an interrupt pending.
    void interrupt();
    void join();
    void detach();

    // With a context installs it for the calling thread; with null returns
    // the calling thread's context (null on threads not started here).
    static Context *thisThreadContext(Context *context);
    // Waits (up to `limit`) until no thread started here still runs, the
    // last thing each does being its end; true when none does. A thread
    // that holds its own owner (detaching itself when it lets go) runs on
    // after everyone else let go: what it uses (the engine's services, the
    // OS interface) must stay until then.
    static bool waitForThreadsToEnd(std::chrono::milliseconds limit);

private:
    struct StartRecord;
    static void start(StartRecord *record);

    std::thread mThread;
    std::weak_ptr<WakeLock> mWakeLock;
    std::weak_ptr<TrackedMutex> mMutex;
    std::weak_ptr<std::condition_variable_any> mCondition;
};

namespace ThisThread {

// Suspend-safe sleeps: true when run to the end, false when interrupted.
OXA_EXPORT bool suspendableSleepUntil(BootTimeClock::time_point until);
OXA_EXPORT bool suspendableSleepUntil(std::chrono::system_clock::time_point until);
OXA_EXPORT bool suspendableSleepUntil(std::chrono::steady_clock::time_point until);
OXA_EXPORT bool suspendableSleepForNs(int64_t ns, AlarmClockType type);
// Releases the wake lock and blocks until interrupted.
OXA_EXPORT void suspendableWait();
// A short sleep that keeps the speaker awake; true if it ran its length.
OXA_EXPORT bool sleepForNs(int64_t ns);
// True once for each pending interrupt; false while interruption is off.
OXA_EXPORT bool interruptionPoint();

// Interrupts stay pending (and do not wake) while one of these lives.
class OXA_EXPORT DisableInterruption {
public:
    DisableInterruption();
    ~DisableInterruption() noexcept(false);
    DisableInterruption(const DisableInterruption &) = delete;
    DisableInterruption &operator=(const DisableInterruption &) = delete;
};

}  // namespace ThisThread
}  // namespace Oxad

#endif
