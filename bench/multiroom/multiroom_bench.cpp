/* The whole-home audio runtime beside its bare floors, in one run.
 *
 * Timers: for each of the three clocks, one timer of the engine is armed
 * again and again for a short random delay and the lateness of each
 * callback is taken; each timer sample is followed by a bare
 * clock_nanosleep to the same delay on the same system clock, so both see
 * the same load of the machine. Target: the p99 lateness of the timers is
 * at most 1.5 times the bare sleeps'.
 *
 * Thread pool: tiny tasks through Oxad::ThreadPool beside the same number
 * of plain worker threads on a mutex-guarded queue. Target: at least 0.8
 * of the plain throughput.
 *
 * Runs on its own temporary device root when PORT_ROOT is not set. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "oxad/ThreadPool.h"
#include "oxad/Timer.h"
#include "oxad/testing/TestOSInterface.h"

namespace {

constexpr int kSamples = 300;
constexpr int kMinDelayUs = 1000;
constexpr int kMaxDelayUs = 5000;
constexpr int kPoolThreads = 4;
constexpr int kPoolTasks = 200000;
constexpr int kPoolRounds = 5;
constexpr double kLatenessTarget = 1.5;
constexpr double kThroughputTarget = 0.8;

int64_t nowNs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double p99Us(std::vector<int64_t> latenessNs) {
    std::sort(latenessNs.begin(), latenessNs.end());
    const size_t index = std::min(latenessNs.size() - 1, size_t(latenessNs.size() * 0.99));
    return latenessNs[index] / 1000.0;
}

std::vector<int> delaysUs() {
    std::mt19937 engine(20261217);
    std::uniform_int_distribution<int> pick(kMinDelayUs, kMaxDelayUs);
    std::vector<int> delays(kSamples);
    for (int &d : delays) d = pick(engine);
    return delays;
}

int64_t bareSleep(clockid_t clock, int delayUs) {
    const int64_t deadline = nowNs(clock) + int64_t(delayUs) * 1000;
    timespec ts{time_t(deadline / 1000000000LL), long(deadline % 1000000000LL)};
    while (clock_nanosleep(clock, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
    return nowNs(clock) - deadline;
}

struct Lateness {
    std::vector<int64_t> timers;
    std::vector<int64_t> bare;
};

// Arms one timer of the clock for each delay in turn and takes the lateness
// of its callback against the clock the timer counts on, each time followed
// by a bare sleep of the same delay on `clock`.
template <typename Clock, typename Make>
Lateness timerLoop(Make make, clockid_t clock, const std::vector<int> &delays) {
    auto timer = make();
    Lateness out;
    for (int delay : delays) {
        std::promise<int64_t> late;
        const auto deadline = Clock::now() + std::chrono::microseconds(delay);
        timer->expiresAt(deadline);
        timer->asyncWait([&late, deadline](Oxad::TimerCallbackCode) {
            late.set_value(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - deadline).count());
        });
        out.timers.push_back(late.get_future().get());
        out.bare.push_back(bareSleep(clock, delay));
    }
    timer->invalidate();
    return out;
}

bool reportTimers(const char *name, const Lateness &lateness) {
    const std::vector<int64_t> &timers = lateness.timers;
    const std::vector<int64_t> &bare = lateness.bare;
    const double t = p99Us(timers);
    const double b = p99Us(bare);
    const double ratio = t / std::max(b, 1.0);
    const bool ok = ratio <= kLatenessTarget;
    printf("timer lateness %-8s p99 %8.1f us   bare clock_nanosleep p99 %8.1f us   ratio %.2f (target <= %.1f) %s\n",
           name, t, b, ratio, kLatenessTarget, ok ? "ok" : "MISSED");
    return ok;
}

// Plain workers on a mutex-guarded queue: the floor for the pool.
class PlainWorkers {
public:
    explicit PlainWorkers(int threads) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
    }
    ~PlainWorkers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        condition_.notify_all();
        for (auto &t : threads_) t.join();
    }
    void submit(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        condition_.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            condition_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Tasks per second from submission of the first to the end of the last.
template <typename Pool>
double throughput() {
    std::atomic<int> done{0};
    const auto start = std::chrono::steady_clock::now();
    {
        Pool pool(kPoolThreads);
        for (int i = 0; i < kPoolTasks; ++i) pool.submit([&done] { done.fetch_add(1, std::memory_order_relaxed); });
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return done.load() / seconds;
}

}  // namespace

int main() {
    char folder[] = "/tmp/oxa-bench-XXXXXX";
    if (!getenv("PORT_ROOT")) {
        if (!mkdtemp(folder)) return 1;
        setenv("PORT_ROOT", folder, 1);
    }
    bool ok = true;
    {
        Oxad::test::EngineRuntime runtime;
        auto timers = Oxad::Vp::get(Oxad::Vp::mtm);
        const std::vector<int> delays = delaysUs();
        ok &= reportTimers("boot", timerLoop<Oxad::BootTimeClock>(
                                       [&] { return timers->newSteadyTimer(Oxad::TimerType::HighPrio); },
                                       CLOCK_BOOTTIME, delays));
        ok &= reportTimers("steady", timerLoop<std::chrono::steady_clock>(
                                         [&] { return timers->newUpTimer(Oxad::TimerType::HighPrio); },
                                         CLOCK_MONOTONIC, delays));
        ok &= reportTimers("system", timerLoop<std::chrono::system_clock>(
                                         [&] { return timers->newSystemTimer(Oxad::TimerType::HighPrio); },
                                         CLOCK_REALTIME, delays));
    }
    double pool = 0, plain = 0;
    for (int round = 0; round < kPoolRounds; ++round) {
        pool = std::max(pool, throughput<Oxad::ThreadPool>());
        plain = std::max(plain, throughput<PlainWorkers>());
    }
    const double ratio = pool / plain;
    const bool poolOk = ratio >= kThroughputTarget;
    ok &= poolOk;
    printf("thread pool %.0f tasks/s   plain workers on a mutex queue %.0f tasks/s   ratio %.2f (target >= %.1f) %s\n",
           pool, plain, ratio, kThroughputTarget, poolOk ? "ok" : "MISSED");
    return ok ? 0 : 1;
}
