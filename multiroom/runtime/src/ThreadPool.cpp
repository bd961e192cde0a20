/*
 * Runs submitted tasks on a fixed set of threads that share one queue, started by the constructor
 * and ended by the destructor. Tasks still queued at destruction are run by the workers before
 * they leave.
 */
#include "oxad/ThreadPool.h"

#include <utility>

namespace Oxad {

ThreadPool::ThreadPool(unsigned threads) {
    mThreads.reserve(threads);
    // Each worker holds its own reference to the queue, which a detached worker still needs after
    // the pool is gone.
    for (unsigned i = 0; i < threads; ++i) mThreads.emplace_back([queue = mQueue] { worker(queue); });
}

ThreadPool::~ThreadPool() {
    {
        auto lock = TrackedLock(mQueue->mutex, "ThreadPool", "~ThreadPool");
        mQueue->running = false;
    }
    mQueue->condition.notify_all();
    OXAD_LOG(kLogInfo, "ThreadPool:~ThreadPool:joining threads");
    for (std::thread &thread : mThreads) {
        // A worker cannot join itself; it ends once the queue is empty.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
    OXAD_LOG(kLogInfo, "ThreadPool:~ThreadPool:joined threads");
}

void ThreadPool::submit(std::function<void()> task) {
    bool wake = false;
    {
        auto lock = TrackedLock(mQueue->mutex, "ThreadPool", "submit");
        mQueue->tasks.push_back(std::move(task));
        // idle changes only under this mutex, and a busy worker looks at the queue again before it
        // waits, so skipping the wake-up loses no task.
        wake = mQueue->idle > 0;
    }
    if (wake) mQueue->condition.notify_one();
}

void ThreadPool::worker(const std::shared_ptr<Queue> &queue) {
    OXAD_LOG(kLogInfo, "ThreadPool:worker:thread started");
    for (;;) {
        auto lock = TrackedLock(queue->mutex, "ThreadPool", "worker");
        while (queue->running && queue->tasks.empty()) {
            ++queue->idle;
            queue->condition.wait(lock);
            --queue->idle;
        }
        if (queue->tasks.empty()) break;
        std::function<void()> task = std::move(queue->tasks.front());
        queue->tasks.pop_front();
        // Released first so that the task can submit more work and other workers can take theirs.
        lock.unlock();
        task();
    }
    OXAD_LOG(kLogInfo, "ThreadPool:worker:thread finished");
}

}  // namespace Oxad
