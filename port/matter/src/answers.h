// The client's answer thread: functions run in posting order, each once its
// delay has passed on the osal clock.
#ifndef PORT_MATTER_ANSWERS_H
#define PORT_MATTER_ANSWERS_H

#include "ujo_osal.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace port {
namespace matter {

class Answers {
public:
    Answers();
    // Stops the thread; answers not yet delivered are dropped.
    ~Answers();
    Answers(const Answers &) = delete;
    Answers &operator=(const Answers &) = delete;

    // Ignored once stopped.
    void post(uint32_t delayMs, std::function<void()> answer);
    void stop();
    bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    // Answers posted and not yet delivered (the one being delivered included).
    size_t pending();

private:
    struct Item {
        int64_t dueMs;
        std::function<void()> answer;
    };
    void run();

    std::mutex mutex_;
    std::deque<Item> items_;
    bool stopping_ = false;
    bool delivering_ = false;
    ujoSem_t wake_ = nullptr;
    std::thread thread_;
};

}  // namespace matter
}  // namespace port

#endif
