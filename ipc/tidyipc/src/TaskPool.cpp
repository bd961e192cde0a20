#include "tidyipc/TaskPool.h"

#include <system_error>

namespace tidyipc {
namespace impl {

TaskPool::TaskPool(unsigned threads) {
    try {
        workers.reserve(threads);
        for (unsigned i = 0; i < threads; i++) workers.emplace_back(&TaskPool::work, this);
    } catch (const std::system_error &e) {
        stop();
        throw std::system_error(e.code(), "thread constructor failed");
    } catch (...) {
        /* Workers already started must not outlive the failed pool. */
        stop();
        throw;
    }
}

TaskPool::~TaskPool() { stop(); }

void TaskPool::queue(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> g(lock);
        tasks.push_back(std::move(task));
    }
    cond.notify_one();
}

void TaskPool::stop() {
    {
        std::lock_guard<std::mutex> g(lock);
        stopFlag = 1;
    }
    cond.notify_all();
    for (auto &t : workers)
        if (t.joinable()) t.join();
    workers.clear();
    std::lock_guard<std::mutex> g(lock);
    tasks.clear();
}

void TaskPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> g(lock);
            cond.wait(g, [this] { return stopFlag || !tasks.empty(); });
            if (stopFlag) return;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        /* A task that throws must not take the process down with the
         * worker; what it reports is its own business. */
        try {
            task();
        } catch (...) {
        }
    }
}

}  // namespace impl
}  // namespace tidyipc

