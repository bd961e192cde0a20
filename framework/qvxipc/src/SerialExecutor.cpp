#include "SerialExecutor.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace orlinClientSDK {
namespace qvxShared {
namespace ipc {

struct SerialExecutor::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stopped = false;
};

SerialExecutor::SerialExecutor() : m_state(std::make_shared<State>()) {
    m_worker = std::thread(&SerialExecutor::run, m_state);
}

SerialExecutor::~SerialExecutor() { shutdown(); }

bool SerialExecutor::push(std::function<void()> callable) {
    if (!callable) return false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->stopped) return false;
        m_state->queue.push_back(std::move(callable));
    }
    m_state->wake.notify_one();
    return true;
}

void SerialExecutor::shutdown() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopped = true;
        dropped.swap(m_state->queue);
    }
    m_state->wake.notify_all();
    dropped.clear();  // outside the lock: callables may own objects that push
    if (!m_worker.joinable()) return;
    if (m_worker.get_id() == std::this_thread::get_id()) {
        m_worker.detach();  // the worker holds its own reference to the state
    } else {
        m_worker.join();
    }
}

void SerialExecutor::run(std::shared_ptr<State> state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopped || !state->queue.empty(); });
        if (state->stopped) return;
        auto callable = std::move(state->queue.front());
        state->queue.pop_front();
        lock.unlock();
        callable();
        callable = nullptr;
        lock.lock();
    }
}

}  // namespace ipc
}  // namespace qvxShared
}  // namespace orlinClientSDK
