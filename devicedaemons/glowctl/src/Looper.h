// The task thread of glowctl: functions posted to it run one at a time, in
// posting order, on the thread "GlowdLooper".
#ifndef GLOWCTL_LOOPER_H
#define GLOWCTL_LOOPER_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace corvane {

class Looper {
public:
    static constexpr int kNice = -10;

    Looper() = default;
    // Ends the thread after the task running now; tasks still queued are dropped.
    ~Looper();
    Looper(const Looper&) = delete;
    Looper& operator=(const Looper&) = delete;

    void post(std::function<void()> task);
    void start();

private:
    void threadLoop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool exit_ = false;
    std::thread thread_;
};

}  // namespace corvane

#endif
