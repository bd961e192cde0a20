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

    // Two threads push while the first callable still runs: it runs until
    // every push has returned, so a push that waited for it would not.
    std::vector<std::future<void>> pushers;
    for (int p = 0; p < 2; p++) {
        pushers.push_back(std::async(std::launch::async, [&, p] {
            for (int i = 0; i < 5; i++) queue.push(t.callable(1 + p * 5 + i, 2ms));
        }));
    }
    bool pushed = true;
    for (auto &pusher : pushers) {
        pushed = pushed && pusher.wait_for(port::testing::scaled(30000ms)) == std::future_status::ready;
    }
    release.set_value();
    for (auto &pusher : pushers) pusher.get();
    EXPECT_TRUE(pushed) << "a push waited for the running callable";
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
