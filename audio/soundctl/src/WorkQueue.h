// A single-consumer queue with its own worker thread: items are handed, one
// at a time and in arrival order, to a member function of the owner, so that
// whoever queues never waits for the work itself. Misuse throws
// std::logic_error.
#ifndef SOUNDCTL_WORK_QUEUE_H
#define SOUNDCTL_WORK_QUEUE_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace audioctrl {

template <typename Owner, typename Item>
class WorkQueue {
public:
    using Handler = void (Owner::*)(const Item &);

    WorkQueue(Owner *owner, Handler handler) : m_owner(owner), m_handler(handler) {}
    ~WorkQueue() {
        // An owner that never finished the queue: stop the worker, dropping
        // what is left, rather than let a running thread be destroyed.
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.clear();
            m_finishRequested = true;
        }
        m_cond.notify_all();
        if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) m_worker.join();
    }
    WorkQueue(const WorkQueue &) = delete;
    WorkQueue &operator=(const WorkQueue &) = delete;

    void start() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_worker.joinable()) throw std::logic_error("WorkQueue::start(): Already started.");
        m_finishRequested = false;
        m_worker = std::thread(&WorkQueue::threadFunc, this);
    }

    void enqueue(const Item &item) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_finishRequested) throw std::logic_error("WorkQueue::enqueue(): Finish was requested.");
        m_items.push_back(item);
        if (m_workerWaiting) m_cond.notify_one();
    }

    void requestFinish(bool discardPending) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_worker.joinable()) throw std::logic_error("WorkQueue::requestFinish(): Not started.");
        if (m_finishRequested) throw std::logic_error("WorkQueue::requestFinish(): Finish already requested.");
        if (discardPending) m_items.clear();
        m_finishRequested = true;
        if (m_workerWaiting) m_cond.notify_one();
    }

    void waitFinish() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_finishRequested) throw std::logic_error("WorkQueue::waitFinish(): Finish not requested.");
        }
        if (m_worker.get_id() == std::this_thread::get_id())
            throw std::logic_error("WorkQueue::waitFinish(): Called from the worker.");
        if (m_worker.joinable()) m_worker.join();
    }

    bool started() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_worker.joinable();
    }

private:
    void threadFunc() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_items.empty()) {
                if (m_finishRequested) return;
                m_workerWaiting = true;
                m_cond.wait(lock);
                m_workerWaiting = false;
                continue;
            }
            const Item item = m_items.front();
            m_items.pop_front();
            lock.unlock();
            (m_owner->*m_handler)(item);
            lock.lock();
        }
    }

    Owner *m_owner;
    Handler m_handler;
    std::thread m_worker;
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<Item> m_items;
    bool m_workerWaiting = false;
    bool m_finishRequested = false;
};

}  // namespace audioctrl

#endif
