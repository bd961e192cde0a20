/* The whole-home audio runtime beside its bare floors, in one run.
 *
 * Timers: for each of the three clocks, one timer of the engine is armed
 * again and again for a short random delay and the lateness of each
 * callback is taken; beside each such sample the main thread sleeps with a
 * bare clock_nanosleep for the same delay on the same system clock, one
 * after the other, so that each wakes alone (two threads woken at one
 * moment share a processor, and the first to run delays the other) and
 * both see nearly the same load. The samples come in 9 blocks of 150; each
 * side's figure is the median over the blocks of the block's p99 (a burst
 * of the machine's load spoils one block, not the figure). Target: the p99
 * lateness of the timers at most 1.5 times the bare sleeps'.
 *
 * Thread pool: tiny tasks through Oxad::ThreadPool beside the same number
 * of plain worker threads on a mutex-guarded queue. Target: at least 0.8
 * of the plain throughput.
 *
 * Every timer must report Expired and every task must run, else the
 * benchmark fails. Runs on its own temporary device root when PORT_ROOT is
 * not set, and removes it at the end. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "oxad/ThreadPool.h"
#include "oxad/Timer.h"
#include "oxad/testing/TestOSInterface.h"

namespace {

constexpr int kBlocks = 9;
constexpr int kBlockSamples = 150;
constexpr int kSamples = kBlocks * kBlockSamples;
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

double p99Us(const std::vector<int64_t> &latenessNs) {
    return bench::percentile(std::vector<double>(latenessNs.begin(), latenessNs.end()), 0.99) / 1000.0;
}

std::vector<int> delaysUs() {
    std::mt19937 engine(20261217);
    std::uniform_int_distribution<int> pick(kMinDelayUs, kMaxDelayUs);
    std::vector<int> delays(kSamples);
    for (int &d : delays) d = pick(engine);
    return delays;
}

// A bare sleep until `deadline` (ns) of `clock`; how late it returned.
int64_t bareSleepUntil(clockid_t clock, int64_t deadline) {
    timespec ts{time_t(deadline / 1000000000LL), long(deadline % 1000000000LL)};
    while (clock_nanosleep(clock, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
    return nowNs(clock) - deadline;
}

struct Lateness {
    std::vector<int64_t> timers;
    std::vector<int64_t> bare;
    int expired = 0;  // callbacks that reported Expired
};

// One sample of the timer: armed for `delay` us, the lateness of its
// callback against the clock the timer counts on; this thread waits for
// the callback meanwhile.
template <typename Clock, typename TimerPtr>
int64_t timerSample(TimerPtr &timer, int delay, int &expired) {
    std::promise<int64_t> late;
    const auto deadline = Clock::now() + std::chrono::microseconds(delay);
    timer->expiresAt(deadline);
    timer->asyncWait([&late, &expired, deadline](Oxad::TimerCallbackCode code) {
        if (code == Oxad::TimerCallbackCode::Expired) ++expired;
        late.set_value(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - deadline).count());
    });
    return late.get_future().get();
}

// For each delay in turn, one sample of the clock's timer and one bare
// sleep on `clock` for the same delay, one after the other (which goes
// first alternates): each wakes alone, and the two see nearly the same
// load of the machine.
template <typename Clock, typename Make>
Lateness timerLoop(Make make, clockid_t clock, const std::vector<int> &delays) {
    auto timer = make();
    Lateness out;
    for (size_t i = 0; i < delays.size(); ++i) {
        const int64_t delayNs = int64_t(delays[i]) * 1000;
        if (i % 2 == 0) out.bare.push_back(bareSleepUntil(clock, nowNs(clock) + delayNs));
        out.timers.push_back(timerSample<Clock>(timer, delays[i], out.expired));
        if (i % 2 == 1) out.bare.push_back(bareSleepUntil(clock, nowNs(clock) + delayNs));
    }
    timer->invalidate();
    return out;
}

void reportTimers(bench::Report &report, const char *name, const Lateness &lateness) {
    report.expect(lateness.expired == static_cast<int>(lateness.timers.size()) &&
                      lateness.bare.size() == lateness.timers.size(),
                  std::string(name) + " timers: " + std::to_string(lateness.expired) + " of " +
                      std::to_string(lateness.timers.size()) + " reported Expired");
    // The p99 of each block of samples, the median over the blocks: a
    // burst of the machine's load falls into one block, not all.
    std::vector<double> timerBlocks, bareBlocks;
    for (size_t at = 0; at + kBlockSamples <= lateness.timers.size(); at += kBlockSamples) {
        timerBlocks.push_back(p99Us({lateness.timers.begin() + at, lateness.timers.begin() + at + kBlockSamples}));
        bareBlocks.push_back(p99Us({lateness.bare.begin() + at, lateness.bare.begin() + at + kBlockSamples}));
    }
    const double t = bench::median(timerBlocks);
    const double b = bench::median(bareBlocks);
    report.compare(std::string("timer lateness p99, ") + name + " clock, median of " + std::to_string(kBlocks) +
                       " blocks (bare clock_nanosleep as peer)",
                   t, std::max(b, 1.0),
                   "us", t / std::max(b, 1.0), bench::atMost(kLatenessTarget));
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

// Tasks per second from submission of the first to the end of the last;
// `ran` counts the tasks that ran.
template <typename Pool>
double throughput(int &ran) {
    std::atomic<int> done{0};
    const auto start = std::chrono::steady_clock::now();
    {
        Pool pool(kPoolThreads);
        for (int i = 0; i < kPoolTasks; ++i) pool.submit([&done] { done.fetch_add(1, std::memory_order_relaxed); });
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ran = done.load();
    return done.load() / seconds;
}

// The run's own device root when none is given, removed when the run
// ends.
class OwnRoot {
public:
    bool make() {
        if (getenv("PORT_ROOT")) return true;
        char folder[] = "/tmp/oxa-bench-XXXXXX";
        if (!mkdtemp(folder)) return false;
        path_ = folder;
        return setenv("PORT_ROOT", folder, 1) == 0;
    }
    ~OwnRoot() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }

private:
    std::string path_;
};

}  // namespace

int main() {
    OwnRoot root;
    if (!root.make()) return 1;
    bench::Report report;
    {
        Oxad::test::EngineRuntime runtime;
        auto timers = Oxad::Vp::get(Oxad::Vp::mtm);
        const std::vector<int> delays = delaysUs();
        reportTimers(report, "boot", timerLoop<Oxad::BootTimeClock>(
                                         [&] { return timers->newSteadyTimer(Oxad::TimerType::HighPrio); },
                                         CLOCK_BOOTTIME, delays));
        reportTimers(report, "steady", timerLoop<std::chrono::steady_clock>(
                                           [&] { return timers->newUpTimer(Oxad::TimerType::HighPrio); },
                                           CLOCK_MONOTONIC, delays));
        reportTimers(report, "system", timerLoop<std::chrono::system_clock>(
                                           [&] { return timers->newSystemTimer(Oxad::TimerType::HighPrio); },
                                           CLOCK_REALTIME, delays));
    }
    double pool = 0, plain = 0;
    for (int round = 0; round < kPoolRounds; ++round) {
        int poolRan = 0, plainRan = 0;
        pool = std::max(pool, throughput<Oxad::ThreadPool>(poolRan));
        plain = std::max(plain, throughput<PlainWorkers>(plainRan));
        report.expect(poolRan == kPoolTasks && plainRan == kPoolTasks, "a pool left tasks unrun");
    }
    report.compare("thread pool, " + std::to_string(kPoolThreads) + " threads, tiny tasks (plain workers on a mutex "
                   "queue as peer; ratio ours / peer)", pool, plain, "tasks/s", pool / plain,
                   bench::atLeast(kThroughputTarget));
    return report.exitCode();
}
