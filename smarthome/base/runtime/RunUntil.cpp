#include "hearthbase/RunUntil.h"

namespace smarthome {

RunUntil::RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds interval)
        : m_task(std::async(std::launch::async, &RunUntil::run, this, condition, interval)) {}

RunUntil::~RunUntil() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
    }
    m_condition.notifyAll();
    m_task.wait();
}

bool RunUntil::isDone() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_done;
}

void RunUntil::run(std::function<bool()> condition, std::chrono::milliseconds interval) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Waits out the rest of the interval, waking early only to stop.
        bool stop = false;
        while (!stop) {
            const auto remaining = start + interval - std::chrono::steady_clock::now();
            stop = m_condition.waitForInner(lock, remaining, [this] { return m_done; });
            if (!stop && std::chrono::steady_clock::now() >= start + interval) {
                break;
            }
        }
        if (stop) {
            break;
        }
        start = std::chrono::steady_clock::now();
        if (condition()) {
            break;
        }
    }
    m_done = true;
}

}  // namespace smarthome
