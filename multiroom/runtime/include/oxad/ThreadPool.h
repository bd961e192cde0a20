// A fixed number of plain worker threads running submitted work in order.
#ifndef OXAD_THREADPOOL_H
#define OXAD_THREADPOOL_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT ThreadPool {
public:
    explicit ThreadPool(unsigned threads);
    // Lets the workers finish the queue, then joins them. A pool destroyed by
    // one of its own tasks (the task let go of the pool's last owner) lets
    // that worker finish the queue on its own instead.
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    void submit(std::function<void()> task);

private:
    // Shared with the workers, so a worker outliving the pool still has it.
    struct Queue {
        TrackedMutex mutex;
        std::condition_variable_any condition;
        bool running = true;
        unsigned idle = 0;  // workers waiting for work: only they need a wake-up
        std::deque<std::function<void()>> tasks;
    };

    static void worker(const std::shared_ptr<Queue> &queue);

    const std::shared_ptr<Queue> mQueue = std::make_shared<Queue>();
    std::vector<std::thread> mThreads;
};

}  // namespace Oxad

#endif
