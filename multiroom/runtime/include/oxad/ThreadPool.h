// A fixed number of plain worker threads running submitted work in order.
#ifndef OXAD_THREADPOOL_H
#define OXAD_THREADPOOL_H

#include <condition_variable>
#include <functional>
#include <deque>
#include <thread>
#include <vector>

#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT ThreadPool {
public:
    explicit ThreadPool(unsigned threads);
    // Lets the workers finish the queue, then joins them.
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    void submit(std::function<void()> task);

private:
    void worker();

    TrackedMutex mMutex;
    std::condition_variable_any mCondition;
    bool mRunning = true;
    unsigned mIdle = 0;  // workers waiting for work: only they need a wake-up
    std::deque<std::function<void()>> mTasks;
    std::vector<std::thread> mThreads;
};

}  // namespace Oxad

#endif
