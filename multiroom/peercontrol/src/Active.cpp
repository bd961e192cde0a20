/*
 * Runs queued functions on one named thread and hands finished log lines to a replaceable logger.
 * Callers change the shared state under its mutex and notify the condition; the worker wakes,
 * picks the lowest enabled queue that holds something and runs the function with the mutex
 * released. The thread keeps its own reference to that state, so the loop can finish after the
 * object is gone.
 */
#include "oxad/Active.h"

#include <pthread.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>

#include "oxad/Log.h"

namespace qzf {
namespace {
// Linux takes at most 15 characters plus the terminating null; with a longer name
// pthread_setname_np fails and the name is not set.
constexpr size_t kMaxThreadNameLength = 15;
}

struct Active::State {
    std::string name;
    std::mutex mutex;
    std::condition_variable condition;
    std::array<std::deque<std::function<void()>>, kQueues> queues;
    std::array<bool, kQueues> enabled{{true, false, false}};
    SleepProvider sleepProvider;
    bool stopping = false;
    bool interrupted = false;

    // Needs the mutex held. The lowest index wins: with queues 1 and 2 both enabled and filled it
    // gives 1. -1 means there is nothing to run.
    int nextQueue() const {
        for (int i = 0; i < kQueues; ++i) {
            if (enabled[i] && !queues[i].empty()) return i;
        }
        return -1;
    }
};

Active::Active(const std::string &name) : mState(std::make_shared<State>()) {
    mState->name = name;
    mThread = std::thread(&Active::run, mState);
}

Active::~Active() {
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        // Set before join(), so functions still waiting in queue 0 are dropped too; a plain join()
        // from another thread lets those run first.
        mState->stopping = true;
    }
    mState->condition.notify_all();
    join();
}

bool Active::onWorker() const { return mThread.get_id() == std::this_thread::get_id(); }

void Active::join() {
    std::lock_guard<std::mutex> joining(mJoinMutex);
    if (!mThread.joinable()) return;
    if (onWorker()) {
        // The worker cannot wait for itself: it ends after the function it
        // is running, touching only the state it shares.
        {
            std::lock_guard<std::mutex> lock(mState->mutex);
            mState->stopping = true;
        }
        mThread.detach();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        // A raw pointer, because a shared_ptr inside the state's own queue would form a cycle. The
        // worker's reference keeps the state alive while the function runs.
        State *state = mState.get();
        mState->queues[0].push_back([state] {
            std::lock_guard<std::mutex> stopping(state->mutex);
            state->stopping = true;
        });
        // If enable() had switched queue 0 off, the last function would not be reached and the
        // join below would not return.
        mState->enabled[0] = true;
        // A pacing wait in progress ends now.
        mState->interrupted = true;
    }
    mState->condition.notify_all();
    mThread.join();
}

void Active::enable(bool queue0, bool queue1, bool queue2) {
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->enabled = {{queue0, queue1, queue2}};
    }
    mState->condition.notify_all();
}

void Active::push(int queue, std::function<void()> fn) {
    // An empty function would throw when the worker calls it.
    if (queue < 0 || queue >= kQueues || !fn) return;
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->queues[queue].push_back(std::move(fn));
    }
    mState->condition.notify_all();
}

void Active::setSleepProvider(SleepProvider provider) {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->sleepProvider = std::move(provider);
}

void Active::interrupt() {
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->interrupted = true;
    }
    mState->condition.notify_all();
}

void Active::run(const std::shared_ptr<State> &shared) {
    // The thread's own reference: the object may go while a function runs.
    const std::shared_ptr<State> state = shared;
    pthread_setname_np(pthread_self(), state->name.substr(0, kMaxThreadNameLength).c_str());
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->condition.wait(lock, [&] { return state->stopping || state->nextQueue() >= 0; });
        if (state->stopping) return;
        const int queue = state->nextQueue();
        if (queue > 0 && state->sleepProvider) {
            // Copied, since setSleepProvider may replace the provider while this one runs without
            // the lock.
            SleepProvider provider = state->sleepProvider;
            // An interrupt from here on, also while the provider is asked
            // without the lock, cuts the wait it gives short.
            state->interrupted = false;
            lock.unlock();
            const int64_t us = provider();
            lock.lock();
            if (us > 0) {
                // Wait, then ask again instead of running.
                state->condition.wait_for(lock, std::chrono::microseconds(us),
                                          [&] { return state->stopping || state->interrupted; });
                state->interrupted = false;
                // The queues are looked at afresh, as queue 0 may have filled meanwhile; a push
                // alone does not end the wait.
                continue;
            }
        }
        // Only the worker removes entries, so the front is still there after the unlocked provider
        // call.
        std::function<void()> fn = state->queues[queue].front();
        // Functions of queue 2 stay and run again; the others run once.
        if (queue != 2) state->queues[queue].pop_front();
        lock.unlock();
        fn();
        // Releases the captures before locking again: if they hold the last owner of the object,
        // its destructor takes this same mutex.
        fn = nullptr;
        lock.lock();
        if (state->stopping) return;
    }
}

}  // namespace qzf

namespace base {
namespace {
constexpr int kFatalLevel = 0;
constexpr int kLevelOutOfRange = 2;
// OS-interface levels of the stream levels 0 to 5.
constexpr int kOsLevels[] = {0, 1, 2, 3, 5, 6};

std::mutex sLoggerMutex;
Logger sLogger = engineLogger();
}  // namespace

Logger engineLogger() {
    return [](int level, const std::string &tag, const std::string &text) {
        // Level 4 becomes 5, while 6 or -1 falls outside the table and becomes 2.
        const int osLevel = level >= 0 && level < int(sizeof kOsLevels / sizeof kOsLevels[0]) ? kOsLevels[level]
                                                                                              : kLevelOutOfRange;
        OXAD_LOG(osLevel, "%s:%s", tag.c_str(), text.c_str());
    };
}

void setLogger(Logger logger) {
    std::lock_guard<std::mutex> lock(sLoggerMutex);
    sLogger = std::move(logger);
}

LogMessage::~LogMessage() {
    Logger logger;
    {
        std::lock_guard<std::mutex> lock(sLoggerMutex);
        // The copy is called without the lock, so a logger may itself log a line or call
        // setLogger.
        logger = sLogger;
    }
    if (logger) logger(mLevel, mTag, mStream.str());
    if (mLevel == kFatalLevel) std::abort();
}

}  // namespace base
