// A shutdown while a callable runs, then pushes from several threads: the
// executor keeps one worker, runs callables one at a time in push order, and
// no push waits for the running callable.
#include "vantorutil/QueueExecutor.h"

#include "port/testing/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using corvane::util::QueueExecutor;
using namespace std::chrono_literals;

namespace {

struct Tracker {
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::mutex mutex;
    std::vector<int> order;
    std::function<void()> callable(int id, std::chrono::milliseconds hold = 0ms) {
        return [this, id, hold] {
            if (running.fetch_add(1) != 0) overlaps++;
            std::this_thread::sleep_for(hold);
            {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(id);
            }
            running.fetch_sub(1);
        };
    }
    size_t done() {
        std::lock_guard<std::mutex> lock(mutex);
        return order.size();
    }
};

std::chrono::milliseconds timed(const std::function<void()> &body) {
    auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST(QueueExecutorShutdown, PushesRacingAShutdownKeepOneWorker) {
    Tracker t;
    QueueExecutor queue(QueueExecutor::AUTO_THREAD, 2000ms, true);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> firstStarted{false};
    queue.push([&] {
        if (t.running.fetch_add(1) != 0) t.overlaps++;
        firstStarted = true;
        released.wait();
        {
            std::lock_guard<std::mutex> lock(t.mutex);
            t.order.push_back(0);
        }
        t.running.fetch_sub(1);
    });
    ASSERT_TRUE(port::testing::eventually([&] { return firstStarted.load(); }));
    queue.shutdown();

    // The first callable ends after a second at the latest, so a push that
    // waits for it shows as slow instead of hanging the test.
    std::once_flag releaseOnce;
    auto releaseFirst = [&] { std::call_once(releaseOnce, [&] { release.set_value(); }); };
    std::thread releaser([&] {
        if (released.wait_for(1000ms) == std::future_status::timeout) releaseFirst();
    });

    // Two threads push while the first callable still runs.
    std::chrono::milliseconds slowest{0};
    std::mutex slowestMutex;
    std::vector<std::thread> pushers;
    for (int p = 0; p < 2; p++) {
        pushers.emplace_back([&, p] {
            for (int i = 0; i < 5; i++) {
                auto took = timed([&] { queue.push(t.callable(1 + p * 5 + i, 2ms)); });
                std::lock_guard<std::mutex> lock(slowestMutex);
                slowest = std::max(slowest, took);
            }
        });
    }
    for (auto &th : pushers) th.join();
    EXPECT_LT(slowest.count(), 500) << "a push waited for the running callable";
    releaseFirst();
    releaser.join();
    ASSERT_TRUE(port::testing::eventually([&] { return t.done() == 11; }));
    EXPECT_EQ(t.overlaps.load(), 0);
    // Each pushing thread's callables in its own order, after the first.
    std::lock_guard<std::mutex> lock(t.mutex);
    EXPECT_EQ(t.order.front(), 0);
    for (int p = 0; p < 2; p++) {
        int last = 0;
        for (int id : t.order) {
            if (id < 1 + p * 5 || id > 5 + p * 5) continue;
            EXPECT_GT(id, last);
            last = id;
        }
    }
}

}  // namespace
