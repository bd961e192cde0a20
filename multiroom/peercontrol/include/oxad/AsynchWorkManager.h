// The engine's runner of work that must not wait on its caller's thread:
// each task of asyncRun gets a thread of its own. A stopped manager runs
// nothing more, and its stop (or its destruction) returns only once every
// task already started has ended, so no task outlives it.
#ifndef OXAD_ASYNCHWORKMANAGER_H
#define OXAD_ASYNCHWORKMANAGER_H

#include <functional>
#include <future>
#include <memory>

#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT AsynchWorkManager {
public:
    AsynchWorkManager();
    virtual ~AsynchWorkManager();
    AsynchWorkManager(const AsynchWorkManager &) = delete;
    AsynchWorkManager &operator=(const AsynchWorkManager &) = delete;

    virtual void run();
    // Takes no more tasks and waits for the running ones (a task that
    // stops the manager is not waited for by its own call).
    virtual void stop();
    bool isRunning() const;

    // Runs `task` on a thread of its own without waiting for it; the future
    // is ready once the task ended (an exception it threw is kept in the
    // future). When the manager does not run: a deferred future, and the
    // task never runs.
    std::future<void> asyncRun(std::function<void()> task);

private:
    struct State;
    std::shared_ptr<State> mState;
};

}  // namespace Oxad

#endif
