// Guards one section of code: made on the stack at its start, it reports a
// section still running after its limit, optionally calls a function and
// optionally aborts the process from the guarded thread.
#ifndef OXAD_WATCHDOG_H
#define OXAD_WATCHDOG_H

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "oxad/Timer.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT Watchdog {
public:
    Watchdog(const std::string &name, int64_t timeoutMs, std::function<void()> callback, bool abortOnTimeout);
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    void onExpired(TimerCallbackCode code);
    int64_t elapsedMs() const;

    std::string mName;
    std::chrono::steady_clock::time_point mStartTime;
    std::shared_ptr<Timer<std::chrono::steady_clock>> mTimer;
    pthread_t mThread;
    std::function<void()> mCallback;
    bool mAbortOnTimeout;
    int64_t mTimeout;
};

}  // namespace Oxad

#endif
