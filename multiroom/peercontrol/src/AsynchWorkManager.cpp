#include "oxad/AsynchWorkManager.h"

#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "oxad/Log.h"

namespace Oxad {

// Shared with the run threads, so that a thread's last bookkeeping never
// meets a manager that has gone.
struct AsynchWorkManager::State {
    std::mutex mutex;
    bool running = false;
    std::map<std::thread::id, std::thread> threads;
    std::vector<std::thread::id> finished;

    // A run ended on the calling thread: it is reaped by the next run or
    // the stop, unless the stop has taken it already.
    void onAsyncRunFinished() {
        std::lock_guard<std::mutex> lock(mutex);
        if (threads.count(std::this_thread::get_id())) finished.push_back(std::this_thread::get_id());
    }

    // The threads that have ended, taken out under the lock.
    std::vector<std::thread> takeFinished() {
        std::vector<std::thread> done;
        for (const std::thread::id &id : finished) {
            auto found = threads.find(id);
            if (found == threads.end()) continue;
            done.push_back(std::move(found->second));
            threads.erase(found);
        }
        finished.clear();
        return done;
    }
};

AsynchWorkManager::AsynchWorkManager() : mState(std::make_shared<State>()) {}

AsynchWorkManager::~AsynchWorkManager() { stop(); }

void AsynchWorkManager::run() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->running = true;
}

bool AsynchWorkManager::isRunning() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->running;
}

void AsynchWorkManager::stop() {
    std::vector<std::thread> all;
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->running = false;
        for (auto &entry : mState->threads) all.push_back(std::move(entry.second));
        mState->threads.clear();
        mState->finished.clear();
    }
    const std::thread::id self = std::this_thread::get_id();
    for (std::thread &t : all) {
        // A task that stops the manager ends on its own; its state is shared.
        if (t.get_id() == self) {
            t.detach();
        } else if (t.joinable()) {
            t.join();
        }
    }
}

std::future<void> AsynchWorkManager::asyncRun(std::function<void()> task) {
    std::vector<std::thread> done;
    std::future<void> result;
    {
        std::unique_lock<std::mutex> lock(mState->mutex);
        if (!mState->running) {
            OXAD_LOG(kLogWarning, "AsynchWorkManager:asyncRun:not running, task dropped");
            return std::async(std::launch::deferred, [] {});
        }
        done = mState->takeFinished();
        auto packaged = std::make_shared<std::packaged_task<void()>>(std::move(task));
        result = packaged->get_future();
        std::weak_ptr<State> weak = mState;
        // The thread waits for its entry to be in the table before it runs.
        std::thread t([packaged, weak] {
            std::shared_ptr<State> state = weak.lock();
            if (!state) return;
            { std::lock_guard<std::mutex> registered(state->mutex); }
            (*packaged)();
            state->onAsyncRunFinished();
        });
        const std::thread::id id = t.get_id();
        mState->threads.emplace(id, std::move(t));
    }
    for (std::thread &t : done) t.join();
    return result;
}

}  // namespace Oxad
