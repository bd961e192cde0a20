#include "oxad/ThreadPool.h"

#include <utility>

namespace Oxad {

ThreadPool::ThreadPool(unsigned threads) {
    mThreads.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) mThreads.emplace_back(&ThreadPool::worker, this);
}

ThreadPool::~ThreadPool() {
    {
        auto lock = TrackedLock(mMutex, "ThreadPool", "~ThreadPool");
        mRunning = false;
    }
    mCondition.notify_all();
    OXAD_LOG(kLogInfo, "ThreadPool:~ThreadPool:joining threads");
    for (std::thread &thread : mThreads) thread.join();
    OXAD_LOG(kLogInfo, "ThreadPool:~ThreadPool:joined threads");
}

void ThreadPool::submit(std::function<void()> task) {
    bool wake = false;
    {
        auto lock = TrackedLock(mMutex, "ThreadPool", "submit");
        mTasks.push_back(std::move(task));
        wake = mIdle > 0;
    }
    if (wake) mCondition.notify_one();
}

void ThreadPool::worker() {
    OXAD_LOG(kLogInfo, "ThreadPool:worker:thread started");
    for (;;) {
        auto lock = TrackedLock(mMutex, "ThreadPool", "worker");
        while (mRunning && mTasks.empty()) {
            ++mIdle;
            mCondition.wait(lock);
            --mIdle;
        }
        if (mTasks.empty()) break;
        std::function<void()> task = std::move(mTasks.front());
        mTasks.pop_front();
        lock.unlock();
        task();
    }
    OXAD_LOG(kLogInfo, "ThreadPool:worker:thread finished");
}

}  // namespace Oxad
