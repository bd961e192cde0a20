#include "Looper.h"

#include <android/log.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane {
namespace {

constexpr const char* kTag = "Glowd/Looper";
constexpr const char* kThreadName = "GlowdLooper";

}  // namespace

Looper::~Looper() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        exit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Looper::post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
    wake_.notify_one();
}

void Looper::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { threadLoop(); });
}

void Looper::threadLoop() {
    pthread_setname_np(pthread_self(), kThreadName);
    // Raising the priority needs a privilege a test user lacks: the looper
    // then runs at the default priority.
    const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kNice) != 0) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "Could not set the looper's nice value %d: %s", kNice,
                            std::strerror(errno));
    }
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return exit_ || !queue_.empty(); });
            if (exit_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

}  // namespace corvane
