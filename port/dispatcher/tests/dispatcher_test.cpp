#include "ujo_dispatcher.h"

#include "ujo_osal.h"

#include "port/testing/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using port::testing::eventually;

struct Seen {
    std::mutex mutex;
    std::vector<std::string> items;  // "start", or "<event>:<data or null>"
    std::vector<std::thread::id> threads;
    ujoSem_t gate = nullptr;  // when set, the handler waits on it first
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return items.size();
    }
};

int handler(ujoDispatcher_module_t module, uint32_t event, void *data, uint32_t length) {
    auto *seen = static_cast<Seen *>(ujoDispatcher_moduleData(module));
    if (seen->gate) ujoSem_wait(seen->gate);
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->items.push_back(std::to_string(event) + ":" +
                          (data ? std::string(static_cast<char *>(data), length) : std::string("null")));
    seen->threads.push_back(std::this_thread::get_id());
    return 0;
}

int start(ujoDispatcher_t, ujoDispatcher_module_t module, void *raw) {
    auto *seen = static_cast<Seen *>(raw);
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->items.push_back(std::string("start:") + ujoDispatcher_moduleName(module));
    seen->threads.push_back(std::this_thread::get_id());
    return 0;
}

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ujoDispatcher_init(), 0);
        ASSERT_EQ(ujoDispatcher_create(&d_, "test_disp", 4, 4096, prio_config[5]), 0);
        ujoDispatcher_moduleDesc_t desc{};
        std::strcpy(desc.name, "TestModule");
        desc.handler = handler;
        desc.start = start;
        desc.module_data = &seen_;
        ASSERT_EQ(ujoDispatcher_registerModule(d_, &desc, &module_), 0);
    }
    void TearDown() override {
        if (d_) EXPECT_EQ(ujoDispatcher_destroy(d_), 0);
        if (seen_.gate) ujoSem_delete(seen_.gate);
    }
    ujoDispatcher_t d_ = nullptr;
    ujoDispatcher_module_t module_ = nullptr;
    Seen seen_;
};

TEST_F(Dispatcher, DeliversCopiesInPostingOrderOnItsOneThread) {
    char text[] = "abc";
    ASSERT_EQ(ujoDispatcher_post(module_, 7, text, 3), 0);
    text[0] = 'X';  // the dispatcher holds its own copy
    ASSERT_EQ(ujoDispatcher_post(module_, 8, nullptr, 0), 0);
    ASSERT_EQ(ujoDispatcher_post(module_, 9, text, 0), 0);
    std::thread other([&] { ujoDispatcher_post(module_, 10, "zz", 2); });
    other.join();
    ASSERT_TRUE(eventually([&] { return seen_.count() == 5; }));
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ(seen_.items, (std::vector<std::string>{"start:TestModule", "7:abc", "8:null", "9:null", "10:zz"}));
    for (auto id : seen_.threads) EXPECT_EQ(id, seen_.threads[0]);
    EXPECT_NE(seen_.threads[0], std::this_thread::get_id());
}

TEST_F(Dispatcher, FullQueueRefusesTryAndBadArgumentsAreRefused) {
    ASSERT_EQ(ujoSem_new(0, &seen_.gate), 0);
    ASSERT_EQ(ujoDispatcher_post(module_, 1, nullptr, 0), 0);
    ASSERT_TRUE(eventually([&] { return ujoDispatcher_postTry(module_, 2, nullptr, 0) == 0; }));
    // The handler is held on message 1 (or 2); four more fill the queue.
    int accepted = 0;
    while (ujoDispatcher_postTry(module_, 3, nullptr, 0) == 0) ++accepted;
    EXPECT_LE(accepted, 4);
    EXPECT_EQ(ujoDispatcher_postTry(module_, 3, nullptr, 0), -3);
    EXPECT_EQ(ujoDispatcher_post(nullptr, 1, nullptr, 0), -9);
    EXPECT_EQ(ujoDispatcher_post(module_, 1, nullptr, 5), -9);
    ujoDispatcher_moduleDesc_t bad{};
    std::memset(bad.name, 'n', sizeof bad.name);  // not terminated
    bad.handler = handler;
    ujoDispatcher_module_t m = nullptr;
    EXPECT_EQ(ujoDispatcher_registerModule(d_, &bad, &m), -11);
    for (int i = 0; i < accepted + 2; ++i) ujoSem_post(seen_.gate);
}

TEST_F(Dispatcher, PostersWaitingForRoomAreAllDeliveredInTheirOrder) {
    constexpr int kPosters = 3;
    constexpr int kEach = 20;
    ASSERT_EQ(ujoSem_new(0, &seen_.gate), 0);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                const std::string text = std::to_string(i);
                EXPECT_EQ(ujoDispatcher_post(module_, uint32_t(p), text.data(), uint32_t(text.size())), 0);
            }
        });
    }
    // The handler is held until the posters have filled the four places.
    for (int i = 0; i < kPosters * kEach; ++i) ujoSem_post(seen_.gate);
    for (auto &t : posters) t.join();
    ASSERT_TRUE(eventually([&] { return seen_.count() == 1 + kPosters * kEach; }));
    std::lock_guard<std::mutex> lock(seen_.mutex);
    std::vector<int> next(kPosters, 0);
    for (size_t k = 1; k < seen_.items.size(); ++k) {
        const std::string &item = seen_.items[k];
        const int poster = std::stoi(item.substr(0, item.find(':')));
        ASSERT_TRUE(poster >= 0 && poster < kPosters) << item;
        EXPECT_EQ(item, std::to_string(poster) + ":" + std::to_string(next[poster]++));
    }
}

TEST_F(Dispatcher, DeregisteredModuleGetsNothingMore) {
    // The gate stays shut until the module is deregistered: the dispatcher's
    // one thread can then have message 1 in hand at most, never message 2
    // (with the gate open for message 1, a busy machine could run the
    // deregistration only after message 2 was taken too).
    ASSERT_EQ(ujoSem_new(0, &seen_.gate), 0);
    ASSERT_EQ(ujoDispatcher_post(module_, 1, nullptr, 0), 0);
    ASSERT_EQ(ujoDispatcher_post(module_, 2, nullptr, 0), 0);
    ASSERT_EQ(ujoDispatcher_deregisterModule(module_), 0);
    EXPECT_EQ(ujoDispatcher_post(module_, 3, nullptr, 0), -11);
    ujoSem_post(seen_.gate);
    ujoSem_post(seen_.gate);
    ASSERT_EQ(ujoDispatcher_destroy(d_), 0);  // waits for the thread: nothing runs afterwards
    d_ = nullptr;
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_LE(seen_.items.size(), 2u);  // the start, and message 1 when it was already in hand
    for (auto &item : seen_.items) EXPECT_TRUE(item == "start:TestModule" || item == "1:null") << item;
}

TEST_F(Dispatcher, PeriodicWorkFollowsTheClockUntilCancelled) {
    ujoOsal_virtualTimeEnable(1);
    ujoDispatcher_work_t work = nullptr;
    ASSERT_EQ(ujoDispatcher_createWork(&work, module_, 5, "tick", 4), 0);
    ASSERT_EQ(ujoDispatcher_setPeriod(work, 1000, 300000), 0);  // then every five minutes
    ASSERT_EQ(ujoDispatcher_postEx(d_, work), 0);
    ujoOsal_virtualTimeAdvance(999);
    ASSERT_TRUE(eventually([&] { return seen_.count() == 1; }));  // the start only
    ujoOsal_virtualTimeAdvance(1);
    ASSERT_TRUE(eventually([&] { return seen_.count() == 2; }));
    ujoOsal_virtualTimeAdvance(600000);
    ASSERT_TRUE(eventually([&] { return seen_.count() == 4; }));
    ASSERT_EQ(ujoDispatcher_cancel(work), 0);
    ujoOsal_virtualTimeAdvance(900000);
    ujoOsal_virtualTimeEnable(0);
    // A marker posted after the cancel is the next item: no tick slipped in.
    ujoDispatcher_post(module_, 99, nullptr, 0);
    ASSERT_TRUE(eventually([&] { return seen_.count() == 5; }));
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ(seen_.items[1], "5:tick");
    EXPECT_EQ(seen_.items[3], "5:tick");
    EXPECT_EQ(seen_.items[4], "99:null");
}

TEST_F(Dispatcher, JoinReturnsOnceStoppedAndOwnThreadCannotDestroy) {
    std::atomic<int> fromThread{1};
    ujoDispatcher_moduleDesc_t desc{};
    std::strcpy(desc.name, "SelfDestroy");
    desc.module_data = &fromThread;
    desc.handler = [](ujoDispatcher_module_t m, uint32_t, void *, uint32_t) {
        auto *result = static_cast<std::atomic<int> *>(ujoDispatcher_moduleData(m));
        ujoDispatcher_t self = ujoDispatcher_getSystemDispatcher();
        *result = ujoDispatcher_destroy(self) * 100 + ujoDispatcher_join(self);
        return 0;
    };
    ujoDispatcher_module_t m = nullptr;
    ASSERT_EQ(ujoDispatcher_setSystemDispatcher(d_), 0);
    ASSERT_EQ(ujoDispatcher_registerModule(d_, &desc, &m), 0);
    ASSERT_EQ(ujoDispatcher_post(m, 1, nullptr, 0), 0);
    ASSERT_TRUE(eventually([&] { return fromThread.load() != 1; }));
    EXPECT_EQ(fromThread.load(), -11 * 100 - 11);
    std::thread joiner([&] { EXPECT_EQ(ujoDispatcher_join(d_), 0); });
    ASSERT_EQ(ujoDispatcher_stop(d_), 0);
    joiner.join();
    EXPECT_EQ(ujoDispatcher_post(module_, 1, nullptr, 0), -11);
}

}  // namespace
