/*
 * Runs posted functions one at a time on a single worker thread. post() stamps each with a due
 * time and signals the semaphore; run() looks only at the front of the queue, so a long delay
 * there holds back shorter ones behind it. The mutex guards the queue and both flags, but it is
 * released while a function runs, which lets that function call post() itself.
 */
#include "answers.h"

namespace port {
namespace matter {

static int64_t nowMs() {
    ujoTime_spec_t now{};
    ujoTime_clockTime(1, &now);
    return now.seconds * 1000 + now.nanoseconds / 1000000;
}

Answers::Answers() {
    ujoSem_new(0, &wake_);
    thread_ = std::thread([this] { run(); });
}

Answers::~Answers() {
    stop();
    ujoSem_delete(wake_);
}

void Answers::post(uint32_t delayMs, std::function<void()> answer) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        items_.push_back(Item{nowMs() + delayMs, std::move(answer)});
    }
    ujoSem_post(wake_);
}

void Answers::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
        items_.clear();
    }
    ujoSem_post(wake_);
    // Called from an answer, this skips the join, since a thread cannot join itself; a later call
    // from another thread still gets here and joins.
    if (thread_.joinable() && !onThread()) thread_.join();
}

size_t Answers::pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size() + (delivering_ ? 1 : 0);
}

void Answers::run() {
    for (;;) {
        std::function<void()> answer;
        int64_t waitMs = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            if (!items_.empty()) {
                const int64_t left = items_.front().dueMs - nowMs();
                if (left <= 0) {
                    answer = std::move(items_.front().answer);
                    items_.pop_front();
                    delivering_ = true;
                } else {
                    waitMs = left;
                }
            }
        }
        if (answer) {
            answer();
            std::lock_guard<std::mutex> lock(mutex_);
            delivering_ = false;
            continue;
        }
        if (waitMs < 0)
            ujoSem_wait(wake_);
        else
            ujoSem_waitTimeout(wake_, static_cast<uint32_t>(waitMs));
    }
}

}  // namespace matter
}  // namespace port
