/* A process-wide readiness gate: named services are awaited and reported
 * ready; when the last one is, waiting threads and listeners are released. */
#ifndef PALLOXBUS_STARTER_H
#define PALLOXBUS_STARTER_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "palloxbus_export.h"

namespace pallox {
namespace outreach {

class PALLOXBUS_EXPORT IStarterReady {
public:
    virtual ~IStarterReady() = default;
    virtual void onStarterReady() = 0;
};

class PALLOXBUS_EXPORT Starter {
public:
    static Starter& getInstance();

    Starter() = default;
    virtual ~Starter() = default;
    Starter(const Starter&) = delete;
    Starter& operator=(const Starter&) = delete;

    bool waitFor(const std::string& name);
    bool ready(const std::string& name);
    bool addReadyListener(std::weak_ptr<IStarterReady> listener);
    // Returns once fired or reset; spurious wake-ups are waited through.
    void awaitReady();
    void reset();

private:
    std::recursive_mutex mMutex;
    std::mutex mFiredMutex;
    std::condition_variable mFiredCondition;
    bool mFired = false;
    // Counts resets, so a waiter released by one knows it.
    uint64_t mGeneration = 0;
    std::set<std::string> mAwaited;
    std::vector<std::weak_ptr<IStarterReady>> mReadyListeners;
};

}  // namespace outreach
}  // namespace pallox

#endif
